#include "player/engine/recording_summary.h"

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

} // namespace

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
