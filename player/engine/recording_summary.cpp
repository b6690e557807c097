#include "player/engine/recording_summary.h"

#include "talvik/include/talvik.h"

#include <climits>

namespace corvexa {

namespace {

// Counts one second's video frames; false when its chain is broken.
bool countVideo(const RecordingView& v, int64_t offset, RecordingSummary& s) {
    int64_t previous = 0;
    while (isLink(offset)) {
        const auto frame = readVideoFrameRecord(v, offset);
        if (offset <= previous || !frame || frame->magic != kRecordMagic || !frame->payload)
            return false;
        ++s.videoFrames;
        s.keyFrames += frame->frameType == kKeyFrameType ? 1 : 0;
        previous = offset;
        offset = frame->nextVideo;
    }
    return true;
}

bool countAudio(const RecordingView& v, int64_t offset, RecordingSummary& s) {
    int64_t previous = 0;
    while (isLink(offset)) {
        const auto block = readAudioFrameRecord(v, offset);
        if (offset <= previous || !block || block->magic != kRecordMagic || !block->payload)
            return false;
        ++s.audioBlocks;
        previous = offset;
        offset = block->nextAudio;
    }
    return true;
}

// The motion reported by the video payloads of one second, as far as its
// frame chain is intact.
MotionSecond motionIn(const RecordingView& v, const SecondRecord& second) {
    MotionSecond m;
    m.time = second.time;
    int64_t previous = 0;
    for (int64_t offset = second.firstVideo; isLink(offset);) {
        const auto frame = readVideoFrameRecord(v, offset);
        if (offset <= previous || !frame || frame->magic != kRecordMagic || !frame->payload ||
            frame->length > INT_MAX)
            break;
        const int state = telmor_isMotionTriggered(frame->payload, static_cast<int>(frame->length));
        m.motion = m.motion || state != TALVIK_MOTION_NONE;
        m.inAreas = m.inAreas || state == TALVIK_MOTION_IN_AREAS;
        previous = offset;
        offset = frame->nextVideo;
    }
    return m;
}

} // namespace

std::vector<MotionSecond> motionBySecond(const RecordingView& v) {
    std::vector<MotionSecond> seconds;
    const auto header = readRecordingHeader(v);
    if (!header || header->videoCodecTag != kVideoTagTalvik || header->firstSecond == 0 ||
        header->firstSecond >= kMaxFirstSecondOffset)
        return seconds;
    int64_t previous = 0;
    for (int64_t offset = header->firstSecond; isLink(offset);) {
        const auto second = readSecondRecord(v, offset);
        if (offset <= previous || !second || second->magic != kRecordMagic)
            break;
        seconds.push_back(motionIn(v, *second));
        previous = offset;
        offset = second->nextSecond;
    }
    return seconds;
}

RecordingSummary summarizeRecording(const RecordingView& v) {
    RecordingSummary s;
    const auto header = readRecordingHeader(v);
    if (!header || header->firstSecond == 0 || header->firstSecond >= kMaxFirstSecondOffset) {
        s.chainsIntact = header && header->firstSecond == 0xffffffffu; // no seconds at all
        return s;
    }
    int64_t offset = header->firstSecond;
    int64_t previous = 0;
    while (isLink(offset)) {
        const auto second = readSecondRecord(v, offset);
        if (offset <= previous || !second || second->magic != kRecordMagic) {
            s.chainsIntact = false;
            break;
        }
        if (s.seconds == 0)
            s.firstTime = second->time;
        if (header->videoCodecTag == kVideoTagTalvik && motionIn(v, *second).motion)
            ++s.motionSeconds;
        s.lastTime = second->time;
        ++s.seconds;
        if (!countVideo(v, second->firstVideo, s) || !countAudio(v, second->firstAudio, s))
            s.chainsIntact = false;
        previous = offset;
        offset = second->nextSecond;
    }
    return s;
}

} // namespace corvexa
