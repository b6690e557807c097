// corvexa-cli info FILE [--json]: what loading a recording shows, and what its
// chains hold.
#include "player/engine/recording_loader.h"
#include "player/engine/recording_summary.h"
#include "tools/cli/command_helpers.h"
#include "tools/cli/commands.h"
#include "tools/cli/json_object.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace corvexa::cli {

namespace {

// Loads a recording and merges three sources into one report: the loader's outcome, the header
// fields and the counts from summarizeRecording. The report goes to stdout either as one JSON
// object or as aligned text, with the helpers here turning raw header fields into readable ones.
// The two forms differ in places, as JSON keeps some raw values that the text names or leaves out.
// A broken chain is reported as a finding and still returns 0; only bad arguments or a failed load
// return 2.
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
        return "camera H.264 subset";
    // Unlike audio, an unknown video tag has no fallback codec. The text report prints the tag
    // number beside this name, so the value is not lost.
    default:
        return "none";
    }
}

std::string deviceName(const RecordingHeader& h) {
    // The length is capped at the field size because a name that fills the field has no
    // terminating zero.
    return std::string(h.deviceName, strnlen(h.deviceName, sizeof h.deviceName));
}

std::string utcText(uint32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The text takes 23 characters and a zero. 32-bit seconds end in the year 2106, so the year
    // stays at four digits.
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
    if (!parseFileAndFlag(argc, argv, "--json", path, json))
        return usage();

    LoadedRecording recording;
    LoadOutcome out;
    if (!loadForCommand(path, json, recording, out))
        return 2;
    // A loaded file is at least a whole header long.
    const RecordingHeader h = *readRecordingHeader(recording.view());
    const RecordingSummary s = summarizeRecording(recording.view());
    const TotalDuration& d = out.duration;
    // This is the loader's duration: 1 h 2 min 3 s gives 3600 + 120 + 3 = 3723. It is reported
    // apart from s.seconds, which comes from the summary, so the two can differ.
    const int durationSeconds = d.hours * 3600 + d.minutes * 60 + d.seconds;

    if (json) {
        const std::string object = JsonObject(JsonObject::Style::Spaced)
                                       .add("file", path)
                                       .add("size", out.fileSize)
                                       .add("device", deviceName(h))
                                       .add("video_codec", h.videoCodecTag)
                                       .add("width", h.width)
                                       .add("height", h.height)
                                       .add("audio_codec", audioCodecName(h.audioCodecTag))
                                       .add("start_time", h.startTime)
                                       .add("duration_seconds", durationSeconds)
                                       .add("label", out.timeLabel)
                                       .add("seconds", s.seconds)
                                       .add("video_frames", s.videoFrames)
                                       .add("key_frames", s.keyFrames)
                                       .add("audio_blocks", s.audioBlocks)
                                       .add("motion_seconds", s.motionSeconds)
                                       .add("chains_intact", s.chainsIntact)
                                       .add("index_span", h.indexSpan)
                                       .add("index_count", h.indexCount)
                                       .str();
        // Passed through %s because the file and device names may contain per cent signs, which
        // printf would read as formats.
        std::printf("%s\n", object.c_str());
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
    // The text shows motion for this codec tag alone, while the JSON object carries motion_seconds
    // for every recording.
    if (h.videoCodecTag == kVideoTagTalvik)
        std::printf("Motion:       %" PRIu64 " s with a motion trigger\n", s.motionSeconds);
    // A span of 0 is what marks a missing index here; indexCount is not consulted. JSON gives both
    // numbers as they stand.
    if (h.indexSpan == 0)
        std::printf("Seek index:   none\n");
    else
        std::printf("Seek index:   %" PRIu32 " entries, span %" PRIu32 " bytes\n", h.indexCount,
                    h.indexSpan);
    return 0;
}

} // namespace corvexa::cli
