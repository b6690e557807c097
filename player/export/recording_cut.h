// The records of a recording between two moments, found by following its
// chains as the player's walk does over an intact file: second records from
// the header's first second onwards, and in each second its video frame chain
// and its audio block chain. The walk stops at the first broken link (a
// record missing, incomplete, without the record magic or not after the one
// that named it) and keeps what it reached before.
#pragma once

#include "player/engine/recording_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::exporting {

struct CutSecond {
    SecondRecord second;
    std::vector<VideoFrameRecord> video; // the frames of this second inside the cut
    std::vector<AudioFrameRecord> audio; // all of this second's sound blocks
};

struct RecordingCut {
    RecordingHeader header;
    std::vector<CutSecond> seconds; // only seconds holding a frame of the cut
    int64_t firstFrameMs = 0;       // recorded times of the first and last frame, ms since 1970
    int64_t lastFrameMs = 0;
    uint64_t frames = 0;
    bool damaged = false; // the cut ends early: the walk stopped at a broken link
};

// A frame's recorded time: its second's time plus its milliseconds.
inline int64_t frameTimeMs(const SecondRecord& s, const VideoFrameRecord& f) {
    return static_cast<int64_t>(s.time) * 1000 + f.milliseconds;
}

// The cut from the key frame at or before fromMs (the first key frame when
// none is) to the last frame at or before toMs; no bound means the whole
// recording. nullopt with error set when there is no frame to export.
std::optional<RecordingCut> cutRecording(const RecordingView& view, std::optional<int64_t> fromMs,
                                         std::optional<int64_t> toMs, std::string& error);

} // namespace corvexa::exporting
