/*
 * Runs one export from loaded recording to finished output, and supplies the names, times and file
 * paths that go with it. exportRecording loads the source, checks that its video suits the format,
 * cuts the wanted span, then writes either an MSD clip or a container and, on request, the proof
 * files beside it. planExport goes through the same loading, checking and cutting but writes
 * nothing, so both fill their summary through the same helper. Once writing may have begun, a
 * failure or cancel goes through one exit that removes the output together with its proof files.
 */
#include "player/export/export_job.h"

#include "corvexa_version.h"
#include "player/engine/recording_loader.h"
#include "player/export/export_container.h"
#include "player/export/export_proof.h"
#include "player/export/msd_clip.h"
#include "player/export/recording_cut.h"
#include "player/snapshot/device_name.h"
#include "tools/msdwriter/msd_writer.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace corvexa::exporting {

namespace {

namespace fs = std::filesystem;

// The device name as text for the log: printable ASCII only.
std::string deviceText(const RecordingHeader& h) {
    // The name may fill the whole field with no terminating zero, so the loop is bounded by the
    // field size as well as by the first zero. Bytes outside 0x20..0x7e become '?', which keeps
    // control characters from breaking the log's lines.
    std::string name;
    for (size_t k = 0; k < sizeof h.deviceName && h.deviceName[k]; ++k) {
        const auto c = static_cast<unsigned char>(h.deviceName[k]);
        name += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return name;
}

// Writes the checksum list, the per-frame digests and the log next to the export. Both files are
// hashed from disk, so the export must be completely written and closed before this is called. On
// false, files written so far stay behind; the caller removes them through removeExportFiles.
bool writeProofFiles(const ExportRequest& request, const RecordingCut& cut, uint64_t sourceSize,
                     std::string& error) {
    const std::string& source = request.source;
    const std::string& out = request.output;
    const auto sourceHash = sha256OfFile(source);
    const auto exportHash = sha256OfFile(out);
    if (!sourceHash || !exportHash) {
        error = "cannot hash the files";
        return false;
    }
    // Normalising is purely textual: "/a/x/../b.msd" becomes "/a/b.msd" without resolving symbolic
    // links.
    const std::string absoluteSource = fs::absolute(source).lexically_normal().string();
    {
        // Hash, two spaces and name is the layout sha256sum reads. The export is listed by bare
        // name, so its line still holds when the folder is moved, while the source keeps its
        // absolute path.
        std::ofstream sums(out + ".sha256");
        sums << *exportHash << "  " << fs::path(out).filename().string() << "\n"
             << *sourceHash << "  " << absoluteSource << "\n";
        if (!sums) {
            error = "cannot write " + out + ".sha256";
            return false;
        }
    }
    const RecordingCut* msdCut = request.format == ExportFormat::MsdClip ? &cut : nullptr;
    if (!writeFrameMd5(out, msdCut, out + ".framemd5", error))
        return false;
    std::ofstream log(out + ".log.txt");
    log << "source: " << absoluteSource << "\n"
        << "source size: " << sourceSize << " bytes\n"
        << "source sha256: " << *sourceHash << "\n"
        << "device: " << deviceText(cut.header) << "\n"
        << "first frame: " << recordedTimeText(cut.firstFrameMs) << "\n"
        << "last frame: " << recordedTimeText(cut.lastFrameMs) << "\n"
        << "frames: " << cut.frames << "\n"
        << "export: " << fs::path(out).filename().string() << "\n"
        << "export sha256: " << *exportHash << "\n"
        << "program: " << request.program << " " << CORVEXA_VERSION << "\n"
        << "command: " << request.command << "\n";
    if (!log) {
        error = "cannot write " + out + ".log.txt";
        return false;
    }
    return true;
}

// The refusals that need only the header.
bool formatFits(const RecordingHeader& header, ExportFormat format, const std::string& source,
                std::string& error) {
    // An MSD clip accepts any video codec; the containers need H.264, MPEG-4 or a stream that
    // containerReencodes accepts.
    if (format != ExportFormat::MsdClip && header.videoCodecTag != kVideoTagH264 &&
        header.videoCodecTag != kVideoTagMpeg4 && !containerReencodes(header)) {
        error = source + ": no video this export can copy";
        return false;
    }
    return true;
}

// The re-encoded mark depends on the format too: the same cut is marked for Matroska or MP4 but
// not for an MSD clip.
ExportSummary summaryOf(const RecordingCut& cut, uint64_t sourceSize, ExportFormat format) {
    ExportSummary s;
    s.header = cut.header;
    s.firstFrameMs = cut.firstFrameMs;
    s.lastFrameMs = cut.lastFrameMs;
    s.frames = cut.frames;
    s.sourceSize = sourceSize;
    s.damaged = cut.damaged;
    s.reencoded = format != ExportFormat::MsdClip && containerReencodes(cut.header);
    return s;
}

} // namespace

const char* exportExtension(ExportFormat format) {
    switch (format) {
    case ExportFormat::Matroska:
        return ".mkv";
    case ExportFormat::Mp4:
        return ".mp4";
    case ExportFormat::MsdClip:
        break;
    }
    return ".msd";
}

// Letter case is ignored: "cut.MKV" gives ".MKV", then ".mkv", then "mkv", hence Matroska. The
// empty check must come first, because substr(1) on an empty view throws.
std::optional<ExportFormat> exportFormatOfPath(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext.empty() ? std::nullopt : exportFormatByName(std::string_view(ext).substr(1));
}

// Expects the name in lower case and without a dot; anything else gives no format.
std::optional<ExportFormat> exportFormatByName(std::string_view name) {
    if (name == "mkv")
        return ExportFormat::Matroska;
    if (name == "mp4")
        return ExportFormat::Mp4;
    if (name == "msd")
        return ExportFormat::MsdClip;
    return std::nullopt;
}

// Joins the device name, the local start date and time, and the end time, for example
// "_20240305_140709-141500.mkv" after the name. The end carries no date, so a cut running past
// midnight can show an end smaller than its start. Milliseconds are dropped.
std::string exportFileName(const RecordingHeader& header, int64_t firstMs, int64_t lastMs,
                           ExportFormat format) {
    const std::string device = deviceNameForFileUtf8(
        reinterpret_cast<const uint8_t*>(header.deviceName), sizeof header.deviceName);
    const auto local = [](int64_t ms) {
        const std::time_t t = static_cast<std::time_t>(ms / 1000);
        std::tm tm{};
        localtime_r(&t, &tm);
        return tm;
    };
    const std::tm a = local(firstMs), b = local(lastMs);
    char text[64];
    std::snprintf(text, sizeof text, "_%04d%02d%02d_%02d%02d%02d-%02d%02d%02d", a.tm_year + 1900,
                  a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec, b.tm_hour, b.tm_min,
                  b.tm_sec);
    return device + text + exportExtension(format);
}

// Tries the plain name first, then "cut-2.mkv", "cut-3.mkv" and so on. Entries in taken are
// compared as whole path strings, so they must be spelled as this function returns them. The file
// is not created, so names handed out earlier but not yet written must be in taken.
std::string unusedExportPath(const std::string& folder, const std::string& name,
                             const std::set<std::string>& taken) {
    const fs::path base(name);
    const std::string stem = base.stem().string(), ext = base.extension().string();
    for (int n = 1;; ++n) {
        const std::string candidate =
            (fs::path(folder) / (n == 1 ? name : stem + "-" + std::to_string(n) + ext)).string();
        std::error_code ignored;
        // symlink_status does not follow links, so a dangling link also counts as an occupied
        // name.
        if (!taken.count(candidate) && !fs::exists(fs::symlink_status(candidate, ignored)))
            return candidate;
    }
}

// Formats milliseconds since the epoch in UTC: 1500 gives "1970-01-01T00:00:01.500Z".
std::string recordedTimeText(int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return out;
}

// The suffixes must match those writeProofFiles uses, or a stopped export would leave files
// behind. A file that was never written is no error here.
void removeExportFiles(const std::string& output) {
    std::error_code ignored;
    for (const char* suffix : {"", ".sha256", ".framemd5", ".log.txt"})
        fs::remove(output + suffix, ignored);
}

std::optional<ExportSummary> planExport(const std::string& source, std::optional<int64_t> fromMs,
                                        std::optional<int64_t> toMs, ExportFormat format,
                                        std::string& error) {
    LoadedRecording recording;
    const LoadOutcome loaded = LoadRecording(source, recording);
    if (!loaded.loaded) {
        error = source + ": " + loaded.message;
        return std::nullopt;
    }
    const auto cut = cutRecording(recording.view(), fromMs, toMs, error);
    if (!cut) {
        error = source + ": " + error;
        return std::nullopt;
    }
    if (!formatFits(cut->header, format, source, error))
        return std::nullopt;
    return summaryOf(*cut, loaded.fileSize, format);
}

// Refused and a failed cut return before the output is touched. The planned callback runs once,
// after the cut is known and before writing starts.
ExportResult exportRecording(const ExportRequest& request, const ExportControl& control,
                             const std::function<void(const ExportSummary&)>& planned) {
    ExportResult result;
    std::error_code sameError;
    // Compares file identity rather than spelling, so a link to the source is caught too. With the
    // error code, an output that does not exist yet gives false instead of an exception.
    if (fs::equivalent(request.source, request.output, sameError)) {
        result.status = ExportStatus::Refused;
        result.error = request.output + ": the export would overwrite its source";
        return result;
    }
    LoadedRecording recording;
    const LoadOutcome loaded = LoadRecording(request.source, recording);
    if (!loaded.loaded) {
        result.status = ExportStatus::Refused;
        result.error = request.source + ": " + loaded.message;
        return result;
    }
    const RecordingHeader header = *readRecordingHeader(recording.view());
    if (!formatFits(header, request.format, request.source, result.error)) {
        result.status = ExportStatus::Refused;
        return result;
    }
    const auto cut = cutRecording(recording.view(), request.fromMs, request.toMs, result.error);
    if (!cut) {
        result.status = ExportStatus::Failed;
        result.error = request.source + ": " + result.error;
        return result;
    }
    result.summary = summaryOf(*cut, loaded.fileSize, request.format);
    if (planned)
        planned(*result.summary);

    // A set cancel flag overrides the status passed in: writeContainer returns false when
    // cancelled, and the resulting stop(Failed) is then reported as Cancelled. Otherwise
    // result.error must already hold the reason.
    const auto stop = [&](ExportStatus status) {
        removeExportFiles(request.output);
        result.status = control.cancelled() ? ExportStatus::Cancelled : status;
        if (result.status == ExportStatus::Cancelled)
            result.error = "cancelled: " + request.output + " removed";
        return result;
    };
    if (control.cancelled())
        return stop(ExportStatus::Cancelled);
    if (request.format == ExportFormat::MsdClip) {
        // The clip is built whole in memory before saving, so cancelling is checked around the
        // build and progress is reported once, at the end.
        const std::vector<uint8_t> clip = buildMsdClip(recording.view(), *cut);
        if (control.cancelled())
            return stop(ExportStatus::Cancelled);
        if (!msd::saveFile(request.output, clip)) {
            result.error = "cannot write " + request.output;
            return stop(ExportStatus::Failed);
        }
        control.report(1.0);
    } else if (!writeContainer(request.output,
                               request.format == ExportFormat::Matroska ? ContainerKind::Matroska
                                                                        : ContainerKind::Mp4,
                               *cut, control, result.error)) {
        return stop(ExportStatus::Failed);
    }
    // The flag is tested first so that a cancelled export skips hashing. Failing to write the
    // proof files fails the whole export and removes it.
    if (request.proofFiles &&
        (control.cancelled() || !writeProofFiles(request, *cut, loaded.fileSize, result.error)))
        return stop(ExportStatus::Failed);
    // Catches a cancel that arrived while the proof files were being written; past this point the
    // files stay.
    if (control.cancelled())
        return stop(ExportStatus::Cancelled);
    result.status = ExportStatus::Done;
    return result;
}

} // namespace corvexa::exporting
