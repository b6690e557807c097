// corvexa-cli info FILE [--json]: what loading a recording shows, and what its
// chains hold.
#include "commands.h"
#include "recording_loader.h"
#include "recording_summary.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace corvexa::cli {

namespace {

// JSON string contents. Bytes that are not valid UTF-8 (a device name in a
// legacy code page) are kept as the code points of the same values.
std::string jsonEscape(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        char hex[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Length of a well-formed UTF-8 sequence starting here, 0 if none.
            size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            if (length && i + length <= n) {
                for (size_t k = 1; k < length; ++k)
                    if ((p[i + k] & 0xc0) != 0x80)
                        length = 0;
            } else {
                length = 0;
            }
            if (length) {
                out.append(text, i, length);
                i += length - 1;
            } else {
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            }
        }
    }
    return out;
}

const char* audioCodecName(uint32_t tag) {
    if (tag == kAudioTagG723)
        return "G723";
    if (tag == kAudioTagAdpcm)
        return "APCM";
    return "G711"; // any other tag plays as G.711 u-law
}

const char* videoCodecName(uint32_t tag) {
    switch (tag) {
    case kVideoTagMpeg4:
        return "MPEG-4 Visual";
    case kVideoTagH264:
        return "H.264";
    case kVideoTagTalvik:
        return "camera H.264 subset (not shown)";
    default:
        return "none";
    }
}

std::string deviceName(const RecordingHeader& h) {
    return std::string(h.deviceName, strnlen(h.deviceName, sizeof h.deviceName));
}

std::string utcText(uint32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

int usage() {
    std::fprintf(stderr, "Usage: corvexa-cli info FILE [--json]\n");
    return 2;
}

} // namespace

int runInfo(int argc, char** argv) {
    const char* path = nullptr;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--json"))
            json = true;
        else if (!path && argv[i][0] != '-')
            path = argv[i];
        else
            return usage();
    }
    if (!path)
        return usage();

    LoadedRecording recording;
    const LoadOutcome out = LoadRecording(path, recording);
    if (!out.loaded) {
        if (json)
            std::printf("{\"error\": \"%s\"}\n", jsonEscape(out.message).c_str());
        else
            std::fprintf(stderr, "corvexa-cli: %s: %s\n", path, out.message.c_str());
        return 2;
    }
    // A loaded file is at least a whole header long.
    const RecordingHeader h = *readRecordingHeader(recording.view());
    const RecordingSummary s = summarizeRecording(recording.view());
    const TotalDuration& d = out.duration;
    const int durationSeconds = d.hours * 3600 + d.minutes * 60 + d.seconds;

    if (json) {
        std::printf("{\"file\": \"%s\", \"size\": %" PRIu64 ", \"device\": \"%s\", "
                    "\"video_codec\": %" PRIu32 ", \"width\": %d, \"height\": %d, "
                    "\"audio_codec\": \"%s\", \"start_time\": %" PRIu32
                    ", \"duration_seconds\": %d, \"label\": \"%s\", \"seconds\": %" PRIu64
                    ", \"video_frames\": %" PRIu64 ", \"key_frames\": %" PRIu64
                    ", \"audio_blocks\": %" PRIu64
                    ", \"chains_intact\": %s, \"index_span\": %" PRIu32
                    ", \"index_count\": %" PRIu32 "}\n",
                    jsonEscape(path).c_str(), out.fileSize, jsonEscape(deviceName(h)).c_str(),
                    h.videoCodecTag, h.width, h.height, audioCodecName(h.audioCodecTag),
                    h.startTime, durationSeconds, jsonEscape(out.timeLabel).c_str(), s.seconds,
                    s.videoFrames, s.keyFrames, s.audioBlocks, s.chainsIntact ? "true" : "false",
                    h.indexSpan, h.indexCount);
        return 0;
    }
    std::printf("File:         %s\n", path);
    std::printf("Size:         %" PRIu64 " bytes\n", out.fileSize);
    std::printf("Device:       %s\n", deviceName(h).c_str());
    std::printf("Video:        %s (tag %" PRIu32 "), %d x %d\n", videoCodecName(h.videoCodecTag),
                h.videoCodecTag, h.width, h.height);
    std::printf("Audio:        %s\n", audioCodecName(h.audioCodecTag));
    std::printf("Start:        %s (%" PRIu32 ")\n", utcText(h.startTime).c_str(), h.startTime);
    std::printf("Duration:     %s (%d s)\n", out.timeLabel.c_str(), durationSeconds);
    std::printf("Seconds:      %" PRIu64 "%s\n", s.seconds,
                s.chainsIntact ? "" : " (a chain is broken)");
    std::printf("Video frames: %" PRIu64 " (%" PRIu64 " key frames)\n", s.videoFrames, s.keyFrames);
    std::printf("Audio blocks: %" PRIu64 "\n", s.audioBlocks);
    if (h.indexSpan == 0)
        std::printf("Seek index:   none\n");
    else
        std::printf("Seek index:   %" PRIu32 " entries, span %" PRIu32 " bytes\n", h.indexCount,
                    h.indexSpan);
    return 0;
}

} // namespace corvexa::cli
