// What a loaded recording holds, found by following its chains the way a
// reader does: second records from the header's first second onwards, and in
// each second its video frame chain and audio block chain.
#pragma once

#include "player/engine/recording_format.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace corvexa {

struct RecordingSummary {
    uint64_t seconds = 0; // second records reached
    uint64_t videoFrames = 0;
    uint64_t keyFrames = 0;
    uint64_t audioBlocks = 0;
    // Seconds in which a video payload's motion record reports motion; only
    // camera record streams (kVideoTagTalvik) carry motion records.
    uint64_t motionSeconds = 0;
    uint32_t firstTime = 0; // times of the first and last second reached
    uint32_t lastTime = 0;
    // False when a link led to a record that is missing, incomplete, lacks the
    // record magic, or lies not after the record that named it.
    bool chainsIntact = true;
};

// What one second reached holds, following its chains as far as they are intact.
struct SecondActivity {
    uint32_t time = 0; // the second record's time
    uint64_t videoBytes = 0;
    uint32_t frames = 0;
    uint32_t keyFrames = 0;
    uint32_t audioBlocks = 0;
    uint64_t soundBytes = 0;
    bool motion = false; // a motion record reported motion (camera record streams)
    bool intact = true;  // its frame and block chains were whole
    // Its first key frame record (offset and milliseconds), -1 when it has none.
    int64_t keyFrameOffset = -1;
    uint16_t keyFrameMilliseconds = 0;
};

// One entry per second reached from the header, in chain order; the walk stops
// where the second chain breaks. chainsIntact, when given, tells whether every
// chain was whole (as RecordingSummary::chainsIntact).
std::vector<SecondActivity> activityBySecond(const RecordingView& view,
                                             bool* chainsIntact = nullptr);

// The seconds missing between recorded seconds that follow each other in
// time, as [first missing, last missing]. A second whose time goes back
// (damage) starts no gap.
std::vector<std::pair<uint32_t, uint32_t>> gapsBetween(const std::vector<SecondActivity>& seconds);

// Counts the records reachable from the header. Never reads outside the view;
// links must move forwards, so damaged links cannot make it loop.
RecordingSummary summarizeRecording(const RecordingView& view);

// The motion state of one second reached, from the motion records of its
// video payloads: motion is reported when any record in the second reports it.
struct MotionSecond {
    uint32_t time = 0;    // the second record's time
    bool motion = false;  // a record's flag was set
    bool inAreas = false; // and named areas (its area mask was nonzero)
};

// One entry per second reached in a camera record stream recording, in chain
// order (empty for any other video tag); follows the chains as
// summarizeRecording does and stops where they break.
std::vector<MotionSecond> motionBySecond(const RecordingView& view);

} // namespace corvexa
