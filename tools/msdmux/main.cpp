// msdmux: makes .msd camera recordings from video files or a synthetic test
// picture, optionally damaged on purpose for testing players.
#include "corvexa_version.h"
#include "tools/msdmux/msdmux_options.h"
#include "tools/msdmux/recording_mux.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cinttypes>
#include <cstdio>
#include <cstring>

// The exit status is what scripts can rely on: 0 for a finished recording, for help and for the
// version, 1 when the recording could not be made, 2 when the command line was wrong.
int main(int argc, char** argv) {
    using namespace corvexa::msdmux;
    av_log_set_level(AV_LOG_ERROR); // the encoders' statistics are noise here
    // Matched here, and only as the sole argument, because parseMuxOptions has no entry for it.
    if (argc == 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v"))) {
        std::printf("msdmux %s\n", CORVEXA_VERSION);
        return 0;
    }
    std::string error;
    bool help = false;
    const std::optional<MuxOptions> options = parseMuxOptions(argc, argv, error, help);
    // Help has to be tested before options, because parseMuxOptions returns nullopt for it too,
    // but then leaves error unset.
    if (help) {
        printMuxUsage(stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "msdmux: %s\n", error.c_str());
        printMuxUsage(stderr);
        return 2;
    }
    MuxReport report;
    if (!muxRecording(*options, report, error)) {
        std::fprintf(stderr, "msdmux: %s\n", error.c_str());
        return 1;
    }
    if (!options->quiet)
        std::printf("msdmux: wrote %s: %d seconds, %" PRId64 " video frames (%" PRId64
                    " key), %" PRId64 " audio blocks, %" PRIu64 " bytes\n",
                    options->output.c_str(), report.seconds, report.videoFrames, report.keyFrames,
                    report.audioBlocks, report.bytes);
    return 0;
}
