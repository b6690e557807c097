// The timeline of a recording: one entry per second of its time span, read
// from the records without decoding (activityBySecond), for the bar under a
// panel's slider. Each second is video, sound only, a gap (no second record
// for that time) or damaged (its chains were broken, its time went back, or
// the second chain broke before the header's last second); video seconds
// carry their activity (video bytes against the recording's median: cameras'
// encoders spend more bytes when things move) and the camera record stream's
// motion flag. Building one is a plain pass over the records; it is done off
// the window's thread all the same.
#pragma once

#include "player/engine/recording_format.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvexa {

enum class TimelineKind : uint8_t { Gap, Video, SoundOnly, Damaged };

struct TimelineSecond {
    TimelineKind kind = TimelineKind::Gap;
    bool motion = false;
    // Video bytes over the recording's median of video seconds (1: a median
    // second); 0 without video.
    float activity = 0;
};

// A key frame a picture can be decoded from alone.
struct TimelineKeyFrame {
    int64_t recordedMs = 0; // second * 1000 + milliseconds
    int64_t offset = 0;     // its video frame record in the recording
};

// What a stretch of seconds shows when drawn as one column: the strongest
// kind (damaged, then video, then sound only, then gap), the highest
// activity and whether any second had motion.
struct TimelineColumn {
    TimelineKind kind = TimelineKind::Gap;
    bool motion = false;
    float activity = 0;
};

struct TimelineModel {
    uint32_t firstTime = 0; // the first second's time; seconds[i] is firstTime + i
    std::vector<TimelineSecond> seconds;
    std::vector<TimelineKeyFrame> keyFrames; // in time order
    uint64_t medianVideoBytes = 0;
    // The median of the video seconds' frame counts: the camera's frame rate
    // as recorded (0 without video).
    uint32_t framesPerSecond = 0;

    bool empty() const { return seconds.empty(); }
    // The span in recorded milliseconds: [startMs, endMs).
    int64_t startMs() const { return int64_t(firstTime) * 1000; }
    int64_t endMs() const { return startMs() + int64_t(seconds.size()) * 1000; }
    // The second at a recorded time, or null outside the span.
    const TimelineSecond* secondAt(int64_t recordedMs) const;
    // The seconds that overlap [fromMs, toMs), summed up as one column.
    TimelineColumn column(int64_t fromMs, int64_t toMs) const;
    // The key frame nearest in time to recordedMs (the earlier one on a tie).
    std::optional<TimelineKeyFrame> nearestKeyFrame(int64_t recordedMs) const;
};

// The longest span a timeline covers; seconds beyond it count as damage
// (a time field that jumped years ahead must not allocate years of seconds).
constexpr uint32_t kMaxTimelineSeconds = 7 * 24 * 3600;

// Builds the timeline of the recording in view. Never reads outside it.
TimelineModel buildTimeline(const RecordingView& view);

} // namespace corvexa
