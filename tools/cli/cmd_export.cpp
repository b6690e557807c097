// corvexa-cli export IN.msd [--from TIME] [--to TIME] -o OUT.mkv|OUT.mp4|OUT.msd
// [--manifest] [--quiet]: a clip of a recording with its pictures copied, not
// re-encoded, from the key frame at or before --from to the last frame at or
// before --to; with --manifest its proof files beside it.
#include "corvexa_version.h"
#include "player/engine/recording_loader.h"
#include "tools/cli/commands.h"
#include "tools/cli/export_container.h"
#include "tools/cli/export_proof.h"
#include "tools/cli/msd_clip.h"
#include "tools/cli/recording_cut.h"
#include "tools/cli/time_argument.h"
#include "tools/msdwriter/msd_writer.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace corvexa::cli {

namespace {

int usage() {
    std::fprintf(
        stderr,
        "Usage: corvexa-cli export IN.msd [--from TIME] [--to TIME] -o OUT.mkv|OUT.mp4|OUT.msd\n"
        "                          [--manifest] [--quiet]\n"
        "  TIME: +SECONDS from the recording's start, YYYY-MM-DDTHH:MM:SS[.mmm]Z (UTC),\n"
        "        or the same without Z (local time)\n"
        "  --manifest  write OUT.sha256, OUT.framemd5 and OUT.log.txt beside the export\n"
        "  --quiet     print nothing but errors\n");
    return 2;
}

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string recordedTime(int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return out;
}

// The device name as text for the log: printable ASCII only.
std::string deviceText(const RecordingHeader& h) {
    std::string name;
    for (size_t k = 0; k < sizeof h.deviceName && h.deviceName[k]; ++k) {
        const auto c = static_cast<unsigned char>(h.deviceName[k]);
        name += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return name;
}

void showProgress(size_t done, size_t total) {
    const int width = 40;
    const int filled = total ? static_cast<int>(done * width / total) : width;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 width - filled, "", total ? static_cast<int>(done * 100 / total) : 100);
    if (done == total)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool writeManifest(const std::string& source, const std::string& out, const RecordingCut& cut,
                   const RecordingCut* msdCut, uint64_t sourceSize, int argc, char** argv,
                   std::string& error) {
    const auto sourceHash = sha256OfFile(source);
    const auto exportHash = sha256OfFile(out);
    if (!sourceHash || !exportHash) {
        error = "cannot hash the files";
        return false;
    }
    const std::string absoluteSource =
        std::filesystem::absolute(source).lexically_normal().string();
    {
        std::ofstream sums(out + ".sha256");
        sums << *exportHash << "  " << std::filesystem::path(out).filename().string() << "\n"
             << *sourceHash << "  " << absoluteSource << "\n";
        if (!sums) {
            error = "cannot write " + out + ".sha256";
            return false;
        }
    }
    if (!writeFrameMd5(out, msdCut, out + ".framemd5", error))
        return false;
    std::ofstream log(out + ".log.txt");
    log << "source: " << absoluteSource << "\n"
        << "source size: " << sourceSize << " bytes\n"
        << "source sha256: " << *sourceHash << "\n"
        << "device: " << deviceText(cut.header) << "\n"
        << "first frame: " << recordedTime(cut.firstFrameMs) << "\n"
        << "last frame: " << recordedTime(cut.lastFrameMs) << "\n"
        << "frames: " << cut.frames << "\n"
        << "export: " << std::filesystem::path(out).filename().string() << "\n"
        << "export sha256: " << *exportHash << "\n"
        << "program: corvexa-cli " << CORVEXA_VERSION << "\n"
        << "command: corvexa-cli";
    for (int i = 0; i < argc; ++i)
        log << ' ' << argv[i];
    log << "\n";
    if (!log) {
        error = "cannot write " + out + ".log.txt";
        return false;
    }
    return true;
}

} // namespace

int runExport(int argc, char** argv) {
    std::string in, out;
    const char* fromText = nullptr;
    const char* toText = nullptr;
    bool manifest = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--from") && i + 1 < argc)
            fromText = argv[++i];
        else if (!std::strcmp(argv[i], "--to") && i + 1 < argc)
            toText = argv[++i];
        else if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--manifest"))
            manifest = true;
        else if (!std::strcmp(argv[i], "--quiet"))
            quiet = true;
        else if (argv[i][0] == '-' || !in.empty())
            return usage();
        else
            in = argv[i];
    }
    if (in.empty() || out.empty())
        return usage();
    const std::string ext = lowerExtension(out);
    if (ext != ".mkv" && ext != ".mp4" && ext != ".msd") {
        std::fprintf(stderr, "corvexa-cli export: %s: the output must end in .mkv, .mp4 or .msd\n",
                     out.c_str());
        return 2;
    }

    std::error_code sameError;
    if (std::filesystem::equivalent(in, out, sameError)) {
        std::fprintf(stderr, "corvexa-cli export: %s: the export would overwrite its source\n",
                     out.c_str());
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR); // the encoders' statistics are not for the user

    LoadedRecording recording;
    const LoadOutcome loaded = LoadRecording(in, recording);
    if (!loaded.loaded) {
        std::fprintf(stderr, "corvexa-cli export: %s: %s\n", in.c_str(), loaded.message.c_str());
        return 2;
    }
    const RecordingHeader header = *readRecordingHeader(recording.view());
    std::optional<int64_t> fromMs, toMs;
    if (fromText && !(fromMs = parseTimeArgument(fromText, header.startTime))) {
        std::fprintf(stderr, "corvexa-cli export: bad --from time '%s'\n", fromText);
        return 2;
    }
    if (toText && !(toMs = parseTimeArgument(toText, header.startTime))) {
        std::fprintf(stderr, "corvexa-cli export: bad --to time '%s'\n", toText);
        return 2;
    }
    if (ext != ".msd" && header.videoCodecTag == kVideoTagTalvik) {
        std::fprintf(stderr,
                     "corvexa-cli export: %s holds the camera record stream (tag H264), which "
                     "Matroska and MP4 cannot carry without re-encoding; export it as .msd\n",
                     in.c_str());
        return 2;
    }
    if (ext != ".msd" && header.videoCodecTag != kVideoTagH264 &&
        header.videoCodecTag != kVideoTagMpeg4) {
        std::fprintf(stderr, "corvexa-cli export: %s: no video this export can copy\n", in.c_str());
        return 2;
    }

    std::string error;
    const auto cut = cutRecording(recording.view(), fromMs, toMs, error);
    if (!cut) {
        std::fprintf(stderr, "corvexa-cli export: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    if (!quiet) {
        std::printf("start: key frame at %s (+%.3f s)\n", recordedTime(cut->firstFrameMs).c_str(),
                    static_cast<double>(cut->firstFrameMs - int64_t(header.startTime) * 1000) /
                        1000);
        std::printf("end: frame at %s, %" PRIu64 " frames\n",
                    recordedTime(cut->lastFrameMs).c_str(), cut->frames);
        if (cut->damaged)
            std::printf("the recording is damaged: the export ends where its records break\n");
        std::fflush(stdout);
    }

    const bool bar = !quiet && isatty(STDERR_FILENO);
    const auto progress = [bar](size_t done, size_t total) {
        if (bar)
            showProgress(done, total);
    };
    if (ext == ".msd") {
        const std::vector<uint8_t> clip = buildMsdClip(recording.view(), *cut);
        if (!msd::saveFile(out, clip)) {
            std::fprintf(stderr, "corvexa-cli export: cannot write %s\n", out.c_str());
            return 1;
        }
        progress(1, 1);
    } else if (!writeContainer(out, ext == ".mkv" ? ContainerKind::Matroska : ContainerKind::Mp4,
                               *cut, progress, error)) {
        std::fprintf(stderr, "corvexa-cli export: %s\n", error.c_str());
        return 1;
    }
    if (manifest && !writeManifest(in, out, *cut, ext == ".msd" ? &*cut : nullptr, loaded.fileSize,
                                   argc, argv, error)) {
        std::fprintf(stderr, "corvexa-cli export: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace corvexa::cli
