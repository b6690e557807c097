/*
 * Turns a recording and two optional bounds into the list of records to export. The chains of the
 * whole file are walked first, keeping only seconds whose video and sound chains are both intact.
 * The start is then moved to a key frame, because later frames cannot be decoded without one, and
 * seconds are gathered until a frame or a second lies past the end. A cut that is returned has at
 * least one second, and its first and last seconds both hold a picture.
 */
#include "player/export/recording_cut.h"

namespace corvexa::exporting {

namespace {

// One second with its whole chains, as far as they are intact.
struct WalkedSecond {
    SecondRecord second;
    std::vector<VideoFrameRecord> video;
    std::vector<AudioFrameRecord> audio;
};

// Offsets must strictly rise, which also ensures that the walk ends: a chain 500, 900, 500 fails
// at the third step instead of looping. True means the chain reached its normal end, so an empty
// chain is intact. On false, out still holds the frames before the break.
bool walkVideo(const RecordingView& v, int64_t offset, std::vector<VideoFrameRecord>& out) {
    int64_t previous = 0;
    while (isLink(offset)) {
        const auto frame = readVideoFrameRecord(v, offset);
        if (offset <= previous || !frame || frame->magic != kRecordMagic || !frame->payload ||
            frame->length > kMaxWalkableVideoLength)
            return false;
        out.push_back(*frame);
        previous = offset;
        offset = frame->nextVideo;
    }
    return true;
}

bool walkAudio(const RecordingView& v, int64_t offset, std::vector<AudioFrameRecord>& out) {
    int64_t previous = 0;
    while (isLink(offset)) {
        const auto block = readAudioFrameRecord(v, offset);
        if (offset <= previous || !block || block->magic != kRecordMagic || !block->payload)
            return false;
        out.push_back(*block);
        previous = offset;
        offset = block->nextAudio;
    }
    return true;
}

// Returns the seconds before the first break: if the third second has a broken sound chain, two
// are returned and damaged is true. A first-second offset of 0 or out of range gives no seconds
// without counting as damage.
std::vector<WalkedSecond> walkSeconds(const RecordingView& v, const RecordingHeader& h,
                                      bool& damaged) {
    std::vector<WalkedSecond> seconds;
    damaged = false;
    if (h.firstSecond == 0 || h.firstSecond >= kMaxFirstSecondOffset)
        return seconds;
    int64_t previous = 0;
    for (int64_t offset = h.firstSecond; isLink(offset);) {
        const auto second = readSecondRecord(v, offset);
        if (offset <= previous || !second || second->magic != kRecordMagic) {
            damaged = true;
            break;
        }
        WalkedSecond w{*second, {}, {}};
        const bool videoIntact = walkVideo(v, second->firstVideo, w.video);
        const bool audioIntact = walkAudio(v, second->firstAudio, w.audio);
        // A second whose chains break is dropped whole: the walk stops before it.
        if (!videoIntact || !audioIntact) {
            damaged = true;
            break;
        }
        seconds.push_back(std::move(w));
        previous = offset;
        offset = second->nextSecond;
    }
    return seconds;
}

} // namespace

std::optional<RecordingCut> cutRecording(const RecordingView& view, std::optional<int64_t> fromMs,
                                         std::optional<int64_t> toMs, std::string& error) {
    const auto header = readRecordingHeader(view);
    if (!header || header->magic != kFileMagic) {
        error = "not a recording";
        return std::nullopt;
    }
    RecordingCut cut;
    cut.header = *header;
    bool walkBroke = false;
    const std::vector<WalkedSecond> seconds = walkSeconds(view, *header, walkBroke);

    // The start: the last key frame at or before fromMs; the first key frame
    // when there is none or no fromMs.
    struct Position {
        size_t second, frame;
    };
    std::optional<Position> firstKey, keyBefore;
    for (size_t s = 0; s < seconds.size(); ++s) {
        for (size_t f = 0; f < seconds[s].video.size(); ++f) {
            const VideoFrameRecord& frame = seconds[s].video[f];
            if (frame.frameType != kKeyFrameType)
                continue;
            if (!firstKey)
                firstKey = Position{s, f};
            // Later matches replace earlier ones. With key frames at 10000, 12000 and 14000 ms, a
            // fromMs of 13000 starts at 12000, and a fromMs of 9000 matches none and falls back to
            // 10000.
            if (fromMs && frameTimeMs(seconds[s].second, frame) <= *fromMs)
                keyBefore = Position{s, f};
        }
    }
    if (!firstKey) {
        error = "no key frame to start from";
        return std::nullopt;
    }
    const Position start = keyBefore ? *keyBefore : *firstKey;
    const size_t startSecond = start.second, startFrame = start.frame;

    bool ended = false;
    for (size_t s = startSecond; s < seconds.size() && !ended; ++s) {
        CutSecond c{seconds[s].second, {}, {}};
        // Only the first second skips frames, those before the starting key frame; later seconds
        // begin at frame 0.
        for (size_t f = s == startSecond ? startFrame : 0; f < seconds[s].video.size(); ++f) {
            const VideoFrameRecord& frame = seconds[s].video[f];
            const int64_t t = frameTimeMs(seconds[s].second, frame);
            // A frame exactly at toMs is kept. The break leaves only the frame loop, so this
            // second can still be added below with the frames before the end.
            if (toMs && t > *toMs) {
                ended = true;
                break;
            }
            if (cut.frames == 0)
                cut.firstFrameMs = t;
            cut.lastFrameMs = t;
            ++cut.frames;
            c.video.push_back(frame);
        }
        // Keeps out a second that starts after the end, including one with sound only, which the
        // frame loop cannot catch. With toMs at 5500, the second at 5000 stays with all its sound
        // and the one at 6000 is left out.
        if (toMs && static_cast<int64_t>(seconds[s].second.time) * 1000 > *toMs) {
            ended = true;
            break;
        }
        // A second with sound and no pictures inside the cut keeps its sound.
        c.audio = seconds[s].audio;
        cut.seconds.push_back(std::move(c));
    }
    // Damage matters only when the cut runs into it.
    cut.damaged = walkBroke && !ended;
    // Seconds after the last frame hold no picture of the cut.
    while (!cut.seconds.empty() && cut.seconds.back().video.empty())
        cut.seconds.pop_back();
    // Happens when toMs lies before the starting key frame, such as an end of 9000 with the first
    // key frame at 10000. buildMsdClip and frameMd5OfCut take the first second without a test and
    // rely on this check.
    if (cut.frames == 0) {
        error = "no frame between the start and the end";
        return std::nullopt;
    }
    return cut;
}

} // namespace corvexa::exporting
