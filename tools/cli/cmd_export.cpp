// corvexa-cli export IN.msd [--from TIME] [--to TIME] -o OUT.mkv|OUT.mp4|OUT.msd
// [--manifest] [--quiet]: a clip of a recording from the key frame at or
// before --from to the last frame at or before --to; with --manifest its proof
// files beside it. With --sync, several recordings cut to one recorded span,
// each into a folder under a name of its device and times. The work itself is
// player/export's; this is the command line around it.
#include "player/engine/recording_loader.h"
#include "player/export/export_container.h"
#include "player/export/export_job.h"
#include "tools/cli/commands.h"
#include "player/panel/time_argument.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvexa::cli {

namespace {

using namespace corvexa::exporting;

// Turns the arguments into one Options, then runs either a single export or a loop over several
// recordings. Both paths settle the format, the headers and the time bounds before the first
// export starts, because a +SECONDS bound needs a start time from a header. Each recording then
// goes to exportRecording with two callbacks, one drawing the progress bar and one printing the
// plan. Plans go to stdout, errors and the bar to stderr. The exit status is 0 for success, 2 for
// unusable arguments or input, and 1 for an export that broke off.
int usage() {
    std::fprintf(
        stderr,
        "Usage: corvexa-cli export IN.msd [--from TIME] [--to TIME] -o OUT.mkv|OUT.mp4|OUT.msd\n"
        "                          [--manifest] [--quiet]\n"
        "       corvexa-cli export A.msd B.msd... --sync [--from TIME] [--to TIME]\n"
        "                          [--format mkv|mp4|msd] -o FOLDER [--manifest] [--quiet]\n"
        "  TIME: +SECONDS from the recording's start, YYYY-MM-DDTHH:MM:SS[.mmm]Z (UTC),\n"
        "        or the same without Z (local time)\n"
        "  --manifest  write OUT.sha256, OUT.framemd5 and OUT.log.txt beside the export\n"
        "  --quiet     print nothing but errors\n"
        "  --sync      the same recorded span from every recording into FOLDER, each named\n"
        "              DEVICE_YYYYMMDD_HHMMSS-HHMMSS.EXT (its first and last frame, local time;\n"
        "              a name taken gets -2, -3, ...: nothing is overwritten). +SECONDS counts\n"
        "              from the earliest recording's start. Without --from each recording\n"
        "              starts at its first key frame, without --to it runs to its end: the span\n"
        "              is the union of all, each file cut to what it holds\n"
        "  --format    the container of --sync exports (default mkv)\n"
        "  The camera record stream (tag H264) goes into .mkv and .mp4 re-encoded by libx264\n"
        "  (visually lossless); .msd clips copy every recording byte for byte.\n");
    return 2;
}

void showProgress(double fraction) {
    const int width = 40;
    // A fraction from 0 to 1 is expected. 0.5 gives filled = 20: the precision prints 20 hashes
    // and the empty string is padded to the other 20 columns, so the bar keeps its width.
    const int filled = static_cast<int>(fraction * width);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 width - filled, "", static_cast<int>(fraction * 100));
    // The carriage return keeps redrawing one line, so only the finished bar ends it. Otherwise
    // the next message would be printed over it.
    if (fraction >= 1.0)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The progress bar, on a terminal only, redrawn when its per cent changes.
ExportControl progressBar(bool show) {
    // When show is false, progress keeps the value ExportControl gives it.
    ExportControl control;
    if (show)
        control.progress = [last = -1](double fraction) mutable {
            const int percent = static_cast<int>(fraction * 100);
            if (percent != last) {
                // last lives in the lambda and starts at -1, so that even 0% is drawn once. The
                // cut to whole per cents means 0.121 and 0.129 both give 12, and the second draws
                // nothing.
                last = percent;
                showProgress(fraction);
            }
        };
    return control;
}

// The recording header of path without reading the whole file.
std::optional<RecordingHeader> headerOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(kRecordingHeaderSize);
    // A file that did not open and one shorter than a header both fail here, so the bytes parsed
    // below are always a full header's worth.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return std::nullopt;
    const auto header = readRecordingHeader(RecordingView{bytes.data(), bytes.size()});
    // Length alone does not make a recording: a long enough file of another kind is turned away by
    // its magic.
    if (!header || header->magic != kFileMagic)
        return std::nullopt;
    return header;
}

// The loader's own message for a file whose header cannot be read.
std::string unreadable(const std::string& path) {
    // Runs the full load just for its message, so it is called only once headerOfFile has failed.
    // If the loader accepts the file all the same, there is no message to pass on and a fixed text
    // stands in.
    LoadedRecording recording;
    const LoadOutcome outcome = LoadRecording(path, recording);
    return outcome.loaded ? "not a recording" : outcome.message;
}

void printPlan(const ExportSummary& s, const std::string& in) {
    // startTime is in seconds and is widened before the multiplication, which would overflow 32
    // bits. A start of 1700000000 and a first frame at 1700000002500 ms print +2.500 s.
    std::printf("start: key frame at %s (+%.3f s)\n", recordedTimeText(s.firstFrameMs).c_str(),
                static_cast<double>(s.firstFrameMs - int64_t(s.header.startTime) * 1000) / 1000);
    std::printf("end: frame at %s, %" PRIu64 " frames\n", recordedTimeText(s.lastFrameMs).c_str(),
                s.frames);
    if (s.damaged)
        std::printf("the recording is damaged: the export ends where its records break\n");
    // Stdout is usually fully buffered when piped. Flushing puts the plan out ahead of the note
    // and the progress bar on stderr.
    std::fflush(stdout);
    if (s.reencoded)
        std::fprintf(stderr,
                     "corvexa-cli export: %s: the camera record stream is re-encoded with libx264 "
                     "(crf %d, preset %s): Matroska and MP4 cannot carry it as recorded\n",
                     in.c_str(), kReencodeCrf, kReencodePreset);
}

std::string commandLine(int argc, char** argv) {
    // Starts at argv[0], which runExport skips when parsing, so the text holds the subcommand word
    // as well as its arguments.
    std::string text = "corvexa-cli";
    for (int i = 0; i < argc; ++i)
        text += std::string(" ") + argv[i];
    return text;
}

int exitStatus(const ExportResult& r) {
    // Without a default label, compilers that warn about unhandled enumerators will point here
    // when a status is added.
    switch (r.status) {
    case ExportStatus::Done:
        return 0;
    case ExportStatus::Refused:
        return 2;
    case ExportStatus::Failed:
    case ExportStatus::Cancelled:
        break;
    }
    return 1;
}

// The text pointers refer into argv, and null means the option was not given. exportOne and
// exportSync depend on the checks in runExport, above all that inputs is not empty.
struct Options {
    std::vector<std::string> inputs;
    std::string out;
    const char* fromText = nullptr;
    const char* toText = nullptr;
    const char* formatText = nullptr;
    bool manifest = false, quiet = false, sync = false;
};

// Parses --from and --to against base (seconds since 1970). False after printing the error.
bool parseBounds(const Options& o, uint32_t base, std::optional<int64_t>& fromMs,
                 std::optional<int64_t>& toMs) {
    // The assignment inside the condition stores the parsed time and tests it at once. An option
    // not given leaves its bound empty, which is not an error.
    if (o.fromText && !(fromMs = parseTimeArgument(o.fromText, base))) {
        std::fprintf(stderr, "corvexa-cli export: bad --from time '%s'\n", o.fromText);
        return false;
    }
    if (o.toText && !(toMs = parseTimeArgument(o.toText, base))) {
        std::fprintf(stderr, "corvexa-cli export: bad --to time '%s'\n", o.toText);
        return false;
    }
    return true;
}

int exportOne(const Options& o, int argc, char** argv) {
    const std::string& in = o.inputs.front();
    const auto format = exportFormatOfPath(o.out);
    if (!format) {
        std::fprintf(stderr, "corvexa-cli export: %s: the output must end in .mkv, .mp4 or .msd\n",
                     o.out.c_str());
        return 2;
    }
    // Read ahead of the export because startTime is the base for +SECONDS in parseBounds.
    const auto header = headerOfFile(in);
    if (!header) {
        std::fprintf(stderr, "corvexa-cli export: %s: %s\n", in.c_str(), unreadable(in).c_str());
        return 2;
    }
    ExportRequest request;
    if (!parseBounds(o, header->startTime, request.fromMs, request.toMs))
        return 2;
    request.source = in;
    request.output = o.out;
    request.format = *format;
    request.proofFiles = o.manifest;
    request.command = commandLine(argc, argv);
    const ExportResult r = exportRecording(request, progressBar(!o.quiet && isatty(STDERR_FILENO)),
                                           [&](const ExportSummary& s) {
                                               if (!o.quiet)
                                                   printPlan(s, in);
                                           });
    // Printed even with --quiet, which silences only the plan and the bar.
    if (r.status != ExportStatus::Done)
        std::fprintf(stderr, "corvexa-cli export: %s\n", r.error.c_str());
    return exitStatus(r);
}

int exportSync(const Options& o, int argc, char** argv) {
    const auto format = exportFormatByName(o.formatText ? o.formatText : "mkv");
    if (!format) {
        std::fprintf(stderr, "corvexa-cli export: --format must be mkv, mp4 or msd\n");
        return 2;
    }
    std::error_code folderError;
    // The error_code overload makes a failed lookup return false, where the other overload would
    // throw. Every such failure ends in the same message.
    if (!std::filesystem::is_directory(o.out, folderError)) {
        std::fprintf(stderr, "corvexa-cli export: %s: not a folder\n", o.out.c_str());
        return 2;
    }
    // The largest value lets the first header win the min. All headers are read before anything is
    // exported, so one unreadable file stops the run with nothing written.
    uint32_t earliest = UINT32_MAX;
    for (const std::string& in : o.inputs) {
        const auto header = headerOfFile(in);
        if (!header) {
            std::fprintf(stderr, "corvexa-cli export: %s: %s\n", in.c_str(),
                         unreadable(in).c_str());
            return 2;
        }
        earliest = std::min(earliest, header->startTime);
    }
    // One request serves every recording: bounds, format, proof setting and command are set once,
    // and the loop changes only source and output. With starts at 1000 and 1030, --from +10 counts
    // from 1000 for both.
    ExportRequest request;
    if (!parseBounds(o, earliest, request.fromMs, request.toMs))
        return 2;
    request.format = *format;
    request.proofFiles = o.manifest;
    request.command = commandLine(argc, argv);
    int status = 0;
    std::set<std::string> written;
    for (const std::string& in : o.inputs) {
        std::string error;
        // Planned ahead of the export because the file name needs the times of the first and last
        // frame. A recording that cannot be planned sets status 1 and the loop goes on to the
        // next.
        const auto plan = planExport(in, request.fromMs, request.toMs, *format, error);
        if (!plan) {
            std::fprintf(stderr, "corvexa-cli export: %s\n", error.c_str());
            status = std::max(status, 1);
            continue;
        }
        request.source = in;
        request.output = unusedExportPath(
            o.out, exportFileName(plan->header, plan->firstFrameMs, plan->lastFrameMs, *format),
            written);
        if (!o.quiet)
            std::printf("%s -> %s\n", in.c_str(), request.output.c_str());
        const ExportResult r = exportRecording(
            request, progressBar(!o.quiet && isatty(STDERR_FILENO)), [&](const ExportSummary& s) {
                if (!o.quiet)
                    printPlan(s, in);
            });
        if (r.status != ExportStatus::Done) {
            std::fprintf(stderr, "corvexa-cli export: %s\n", r.error.c_str());
            // Keeps the highest status seen: a failed export (1) followed by a refused one (2)
            // returns 2, and later successes do not lower it.
            status = std::max(status, exitStatus(r));
            continue;
        }
        // Only finished exports are entered, so that unusedExportPath knows the names this run has
        // already produced.
        written.insert(request.output);
    }
    return status;
}

} // namespace

int runExport(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but stands last fails the i + 1 test, falls through to the
        // '-' branch and ends in usage. Otherwise the next word is taken as the value whatever it
        // begins with, and a repeated option replaces the earlier one.
        if (!std::strcmp(argv[i], "--from") && i + 1 < argc)
            o.fromText = argv[++i];
        else if (!std::strcmp(argv[i], "--to") && i + 1 < argc)
            o.toText = argv[++i];
        else if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
            o.out = argv[++i];
        else if (!std::strcmp(argv[i], "--format") && i + 1 < argc)
            o.formatText = argv[++i];
        else if (!std::strcmp(argv[i], "--manifest"))
            o.manifest = true;
        else if (!std::strcmp(argv[i], "--quiet"))
            o.quiet = true;
        else if (!std::strcmp(argv[i], "--sync"))
            o.sync = true;
        else if (argv[i][0] == '-')
            return usage();
        else
            o.inputs.push_back(argv[i]);
    }
    // Without --sync there must be exactly one input and no --format, since the extension of the
    // output decides the container. With --sync a single input is accepted too.
    if (o.inputs.empty() || o.out.empty() || (!o.sync && (o.inputs.size() > 1 || o.formatText)))
        return usage();
    av_log_set_level(AV_LOG_ERROR); // the encoders' statistics are not for the user
    return o.sync ? exportSync(o, argc, argv) : exportOne(o, argc, argv);
}

} // namespace corvexa::cli
