// msdmux's command line: what to read, how to encode it, and the damage to do
// to the finished file (for tests of how readers cope with broken recordings).
#pragma once

#include "tools/msdmux/video_encoder.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::msdmux {

struct ByteOverwrite {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint8_t value = 0;
};

struct TimeGap {
    int afterSecond = 0; // index of the second after which time jumps
    int seconds = 0;     // seconds left out
};

// A header offset given as a number or relative to the finished file's size.
struct OffsetSpec {
    bool fromEnd = false; // value counts back from the file size
    uint32_t value = 0;
    uint32_t resolve(uint64_t fileSize) const {
        return fromEnd ? static_cast<uint32_t>(fileSize - value) : value;
    }
};

struct Damage {
    std::optional<uint64_t> truncateAt;
    std::vector<ByteOverwrite> overwrites;
    std::vector<TimeGap> gaps;
    std::vector<int> audioOnlySeconds;
    std::vector<int> videoOnlySeconds;
    std::optional<int> brokenNextSecond; // index of the second whose link breaks
    std::optional<int32_t> brokenNextValue;
    std::optional<uint32_t> fileMagic;
    std::optional<OffsetSpec> lastSecondOffset;
};

struct MuxOptions {
    std::string input; // empty with synthetic
    bool synthetic = false;
    std::string output;
    VideoCodec codec = VideoCodec::H264;
    int width = 0; // 0: the input's size (640 x 352 for the synthetic picture)
    int height = 0;
    int fps = 25;
    int keyInterval = 0; // 0: one key frame per second
    std::string device = "Camera";
    uint32_t startTime = 1704067200; // 2024-01-01 00:00:00 UTC
    uint32_t indexSpan = 65536;
    int durationSeconds = 0;    // 0: the whole input (10 s for the synthetic picture)
    std::string audio = "g711"; // or "none"
    int audioBlockSamples = 320;
    bool quiet = false;
    // --talvik: seconds (from 0) whose payloads get a motion record, whether
    // pictures that changed a lot get one too, and where the transcoder's
    // original H.264 stream goes (empty: nowhere).
    std::vector<int> motionSeconds;
    bool motionOnChange = false;
    std::string originalH264;
    Damage damage;
};

// Parses argv (argv[0] is the program). On a usage error returns nullopt and
// sets error; help is set for --help.
std::optional<MuxOptions> parseMuxOptions(int argc, char** argv, std::string& error, bool& help);

void printMuxUsage(std::FILE* to);

} // namespace corvexa::msdmux
