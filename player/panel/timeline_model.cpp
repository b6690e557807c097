/*
 * Turns the per-second activity of a recording into an array with one slot for each second of the
 * span, plus a list of key frames, and answers lookups on both. buildTimeline puts a walked second
 * at the index of its time minus firstTime, and divides activities by the median only once the
 * seconds are in. The lookups lean on that layout: secondAt and column compute an index directly,
 * and nearestKeyFrame needs the key frames in ascending time.
 */
#include "player/panel/timeline_model.h"

#include "player/engine/recording_summary.h"

#include <algorithm>

namespace corvexa {

namespace {

// column() keeps the kind with the higher rank. The enum's own values cannot serve, as SoundOnly
// comes after Video there.
int rank(TimelineKind kind) {
    switch (kind) {
    case TimelineKind::Damaged:
        return 3;
    case TimelineKind::Video:
        return 2;
    case TimelineKind::SoundOnly:
        return 1;
    case TimelineKind::Gap:
        break;
    }
    return 0;
}

TimelineKind kindOf(const SecondActivity& a) {
    // Damage is tested first, so a second that has frames but is not intact still counts as
    // damaged.
    if (!a.intact)
        return TimelineKind::Damaged;
    if (a.frames > 0)
        return TimelineKind::Video;
    return a.audioBlocks > 0 ? TimelineKind::SoundOnly : TimelineKind::Gap;
}

// The time of the second record the header names as the last, when it holds one.
std::optional<uint32_t> headerLastTime(const RecordingView& v) {
    const auto header = readRecordingHeader(v);
    if (!header || !isLink(header->lastSecond))
        return std::nullopt;
    const auto last = readSecondRecord(v, header->lastSecond);
    if (!last || last->magic != kRecordMagic)
        return std::nullopt;
    return last->time;
}

// Taken by value because nth_element reorders its input. An even count gives the upper middle
// value: for 10, 20, 30, 40 the index is 4 / 2 = 2, so 30.
uint64_t medianOf(std::vector<uint64_t> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

const TimelineSecond* TimelineModel::secondAt(int64_t recordedMs) const {
    // This check also keeps the index below in range; an empty model has equal start and end and
    // gives null for every time.
    if (recordedMs < startMs() || recordedMs >= endMs())
        return nullptr;
    return &seconds[static_cast<size_t>((recordedMs - startMs()) / 1000)];
}

TimelineColumn TimelineModel::column(int64_t fromMs, int64_t toMs) const {
    TimelineColumn c;
    const int64_t first = std::max<int64_t>(fromMs - startMs(), 0) / 1000;
    // Rounded up so that a partly covered second counts: from 1500 to 2001 ms after the start,
    // first is 1 and last is 3, which takes seconds 1 and 2.
    const int64_t last =
        std::min<int64_t>((toMs - startMs() + 999) / 1000, static_cast<int64_t>(seconds.size()));
    for (int64_t i = first; i < last; ++i) {
        const TimelineSecond& s = seconds[static_cast<size_t>(i)];
        if (rank(s.kind) > rank(c.kind))
            c.kind = s.kind;
        c.motion = c.motion || s.motion;
        c.activity = std::max(c.activity, s.activity);
    }
    return c;
}

std::optional<TimelineKeyFrame> TimelineModel::nearestKeyFrame(int64_t recordedMs) const {
    if (keyFrames.empty())
        return std::nullopt;
    const auto after =
        std::lower_bound(keyFrames.begin(), keyFrames.end(), recordedMs,
                         [](const TimelineKeyFrame& k, int64_t ms) { return k.recordedMs < ms; });
    if (after == keyFrames.begin())
        return *after;
    const auto before = std::prev(after);
    // The end test must come first, since after cannot be dereferenced there.
    if (after == keyFrames.end() ||
        recordedMs - before->recordedMs <= after->recordedMs - recordedMs)
        return *before;
    return *after;
}

TimelineModel buildTimeline(const RecordingView& view) {
    TimelineModel model;
    const std::vector<SecondActivity> walked = activityBySecond(view);
    if (walked.empty())
        return model;
    model.firstTime = walked.front().time;

    // Seconds in chain order; one whose time does not move forwards (or
    // jumps beyond the longest span) cannot be placed: the second after the
    // last one placed, where it stands in the chain, shows the damage.
    std::vector<uint64_t> videoBytes;
    std::vector<uint64_t> frameCounts;
    uint32_t lastTime = model.firstTime;
    auto secondFor = [&](uint32_t time) -> TimelineSecond& {
        // Callers pass times from firstTime on, so the subtraction does not wrap. Growing the
        // array leaves skipped seconds as Gap: 103 after 100 makes slots 1 and 2 gaps. The
        // returned reference holds only until the array grows again.
        const size_t index = time - model.firstTime;
        if (index >= model.seconds.size())
            model.seconds.resize(index + 1);
        return model.seconds[index];
    };
    for (size_t i = 0; i < walked.size(); ++i) {
        const SecondActivity& a = walked[i];
        // The first second is accepted as the base. Testing against lastTime first keeps the
        // subtraction from wrapping.
        if (i > 0 && (a.time <= lastTime || a.time - model.firstTime >= kMaxTimelineSeconds)) {
            const bool room = lastTime + 1 - model.firstTime < kMaxTimelineSeconds;
            secondFor(room ? lastTime + 1 : lastTime).kind = TimelineKind::Damaged;
            // lastTime stays as it was, so one wild time does not make the sane seconds after it
            // look late.
            continue;
        }
        lastTime = a.time;
        TimelineSecond& s = secondFor(a.time);
        s.kind = kindOf(a);
        s.motion = a.motion;
        if (a.frames > 0) {
            videoBytes.push_back(a.videoBytes);
            frameCounts.push_back(a.frames);
            s.activity = static_cast<float>(a.videoBytes); // over the median below
        }
        if (a.keyFrameOffset > 0)
            model.keyFrames.push_back(
                {int64_t(a.time) * 1000 + a.keyFrameMilliseconds, a.keyFrameOffset});
    }

    // The walk ended before the header's last second: what lies between was
    // not reached (a broken link) and is damage.
    if (const auto end = headerLastTime(view);
        end && *end > lastTime && *end - model.firstTime < kMaxTimelineSeconds) {
        // The span check above bounds how many slots this can add.
        for (uint32_t t = lastTime + 1; t <= *end; ++t)
            secondFor(t).kind = TimelineKind::Damaged;
    }

    model.medianVideoBytes = medianOf(videoBytes);
    model.framesPerSecond = static_cast<uint32_t>(medianOf(std::move(frameCounts)));
    // At least 1, so that a recording without video does not divide by zero.
    const float median = static_cast<float>(std::max<uint64_t>(model.medianVideoBytes, 1));
    for (TimelineSecond& s : model.seconds)
        s.activity /= median;
    return model;
}

} // namespace corvexa
