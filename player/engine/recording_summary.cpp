/*
 * Follows the offset links of a recording view and turns them into per-second facts and totals.
 * activityBySecond walks the second records, hands each one's links to addVideo and addAudio, and
 * takes its motion from motionIn. summarizeRecording adds up that result, and gapsBetween compares
 * neighbouring times in it; motionBySecond is a separate walk for motion alone. Each walk needs
 * strictly rising offsets, so a chain that points back ends instead of looping.
 */
#include "player/engine/recording_summary.h"

#include "talvik/include/talvik.h"

#include <climits>

namespace corvexa {

namespace {

// Adds one second's video frames; false when its chain is broken.
bool addVideo(const RecordingView& v, int64_t offset, SecondActivity& a) {
    int64_t previous = 0;
    while (isLink(offset)) {
        const auto frame = readVideoFrameRecord(v, offset);
        // previous starts at 0, so a first offset of 0 or below is refused too; after that a link
        // must point past the record just read.
        if (offset <= previous || !frame || frame->magic != kRecordMagic || !frame->payload)
            return false;
        ++a.frames;
        // The old value of keyFrames is 0 only for the first key frame, so with key frames at
        // offsets 500 and 900 the second keeps 500.
        if (frame->frameType == kKeyFrameType && a.keyFrames++ == 0) {
            a.keyFrameOffset = offset;
            a.keyFrameMilliseconds = frame->milliseconds;
        }
        a.videoBytes += frame->length;
        previous = offset;
        offset = frame->nextVideo;
    }
    return true;
}

// Fills the audio counters by the same rules as addVideo. On a broken chain the blocks counted
// before the break stay in a.
bool addAudio(const RecordingView& v, int64_t offset, SecondActivity& a) {
    int64_t previous = 0;
    while (isLink(offset)) {
        const auto block = readAudioFrameRecord(v, offset);
        if (offset <= previous || !block || block->magic != kRecordMagic || !block->payload)
            return false;
        ++a.audioBlocks;
        a.soundBytes += block->length;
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
        // telmor_isMotionTriggered takes an int length, so a larger payload ends this walk,
        // although addVideo would count it. Motion found before the break is kept.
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

std::vector<SecondActivity> activityBySecond(const RecordingView& v, bool* chainsIntact) {
    std::vector<SecondActivity> seconds;
    bool intact = true;
    const auto header = readRecordingHeader(v);
    if (!header || header->firstSecond == 0 || header->firstSecond >= kMaxFirstSecondOffset) {
        if (chainsIntact)
            *chainsIntact = header && header->firstSecond == 0xffffffffu; // no seconds at all
        return seconds;
    }
    const bool motionRecords = header->videoCodecTag == kVideoTagTalvik;
    int64_t offset = header->firstSecond;
    int64_t previous = 0;
    while (isLink(offset)) {
        const auto second = readSecondRecord(v, offset);
        if (offset <= previous || !second || second->magic != kRecordMagic) {
            intact = false;
            break;
        }
        SecondActivity a;
        a.time = second->time;
        // The tag is tested first, so motionIn is not run on another codec's payloads; motion then
        // stays false.
        a.motion = motionRecords && motionIn(v, *second).motion;
        // A broken frame chain leaves the second's audio uncounted too.
        a.intact = addVideo(v, second->firstVideo, a) && addAudio(v, second->firstAudio, a);
        intact = intact && a.intact;
        // A second with a broken frame or block chain is still listed with its partial counts, and
        // the walk goes on, since the next second is linked from the second record itself.
        seconds.push_back(a);
        previous = offset;
        offset = second->nextSecond;
    }
    if (chainsIntact)
        *chainsIntact = intact;
    return seconds;
}

std::vector<std::pair<uint32_t, uint32_t>> gapsBetween(const std::vector<SecondActivity>& seconds) {
    std::vector<std::pair<uint32_t, uint32_t>> gaps;
    for (size_t i = 1; i < seconds.size(); ++i) {
        const uint32_t before = seconds[i - 1].time;
        const uint32_t after = seconds[i].time;
        // Testing after > before first keeps the unsigned subtraction from wrapping. Times 100 and
        // 104 give [101, 103]; 100 and 101 give nothing.
        if (after > before && after - before > 1)
            gaps.emplace_back(before + 1, after - 1);
    }
    return gaps;
}

RecordingSummary summarizeRecording(const RecordingView& v) {
    RecordingSummary s;
    const std::vector<SecondActivity> seconds = activityBySecond(v, &s.chainsIntact);
    for (const SecondActivity& a : seconds) {
        s.videoFrames += a.frames;
        s.keyFrames += a.keyFrames;
        s.audioBlocks += a.audioBlocks;
        s.motionSeconds += a.motion ? 1 : 0;
    }
    s.seconds = seconds.size();
    if (!seconds.empty()) {
        s.firstTime = seconds.front().time;
        s.lastTime = seconds.back().time;
    }
    return s;
}

} // namespace corvexa
