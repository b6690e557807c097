// corvexa-cli activity FILE [--json]: what each recorded second holds, read
// from the records without decoding (video bytes, frames, key frames, sound
// bytes, motion), and the gaps between recorded seconds. Cameras' encoders
// spend more bytes when things move, so the video bytes show the busy minutes.
#include "player/engine/recording_loader.h"
#include "player/engine/recording_summary.h"
#include "tools/cli/command_helpers.h"
#include "tools/cli/commands.h"
#include "tools/cli/json_object.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace corvexa::cli {

namespace {

// Writes to stderr, so stdout carries nothing but results, and returns the exit status for the
// caller to pass on.
int usage() {
    std::fprintf(stderr, "Usage: corvexa-cli activity FILE [--json]\n");
    return 2;
}

// Takes seconds since 1970 and formats them in UTC, so the output does not depend on the machine's
// time zone. 0 gives 1970-01-01 00:00:00.
std::string utcClock(uint32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

} // namespace

// Returns 2 for bad arguments or a file that does not load. Damaged seconds are reported in the
// output and still give 0.
int runActivity(int argc, char** argv) {
    const char* path = nullptr;
    bool json = false;
    if (!parseFileAndFlag(argc, argv, "--json", path, json))
        return usage();

    LoadedRecording recording;
    LoadOutcome out;
    if (!loadForCommand(path, json, recording, out))
        return 2;
    const std::vector<SecondActivity> seconds = activityBySecond(recording.view());
    const auto gaps = gapsBetween(seconds);

    if (json) {
        std::string list = "[";
        for (const SecondActivity& a : seconds) {
            // The text starts as "[", so a length above 1 means an element is already there and
            // needs a comma.
            if (list.size() > 1)
                list += ", ";
            list += JsonObject(JsonObject::Style::Spaced)
                        .add("time", a.time)
                        .add("video_bytes", a.videoBytes)
                        .add("frames", a.frames)
                        .add("key_frames", a.keyFrames)
                        .add("sound_bytes", a.soundBytes)
                        .add("motion", a.motion)
                        .add("intact", a.intact)
                        .str();
        }
        list += "]";
        std::string gapList = "[";
        for (const auto& [from, to] : gaps) {
            if (gapList.size() > 1)
                gapList += ", ";
            gapList += "[" + std::to_string(from) + ", " + std::to_string(to) + "]";
        }
        gapList += "]";
        // addRaw, because both lists are finished JSON and must not be quoted as strings.
        std::printf("%s\n", JsonObject(JsonObject::Style::Spaced)
                                .addRaw("seconds", list)
                                .addRaw("gaps", gapList)
                                .str()
                                .c_str());
        return 0;
    }
    size_t nextGap = 0;
    for (const SecondActivity& a : seconds) {
        // Merges the gaps into the seconds by time, printing each before the first later second.
        // With seconds 100 and 105 and a gap from 101 to 104, the gap line comes just before 105.
        while (nextGap < gaps.size() && gaps[nextGap].first < a.time) {
            const auto& [from, to] = gaps[nextGap++];
            // Both ends belong to the gap, hence the + 1: 101 to 104 is 4 s.
            std::printf("%s  gap until %s (%" PRIu32 " s)\n", utcClock(from).c_str(),
                        utcClock(to).c_str(), to - from + 1);
        }
        // Fixed widths keep the columns aligned; the motion and damaged marks come last because
        // they may be absent.
        std::printf("%s  video %8" PRIu64 " B %3" PRIu32 " frames %2" PRIu32 " key  sound %6" PRIu64
                    " B%s%s\n",
                    utcClock(a.time).c_str(), a.videoBytes, a.frames, a.keyFrames, a.soundBytes,
                    a.motion ? "  motion" : "", a.intact ? "" : "  damaged");
    }
    return 0;
}

} // namespace corvexa::cli
