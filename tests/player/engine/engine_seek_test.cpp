// Seeking on the real engine thread: where a seek lands, what happens to the
// sound, and that the index search and the linear search agree.
#include "tests/player/engine/engine_harness.h"

#include <gtest/gtest.h>

namespace corvexa::test {
namespace {

// 20 s at 25 fps with a key frame every 2 s; 20 bytes of header per frame
// plus payload makes the file about 200 kB.
RecordingPlan seekPlan(uint32_t indexSpan) {
    return {.seconds = 20, .keyInterval = 50, .indexSpan = indexSpan};
}

// Pipe calls between two times (inclusive).
std::vector<PipeCall> pipeCallsBetween(const EngineHarness& h, uint64_t from, uint64_t to) {
    std::vector<PipeCall> out;
    for (const auto& c : h.pipeCalls())
        if (c.t >= from && c.t <= to)
            out.push_back(c);
    return out;
}

TEST(EngineSeek, SeekTargetIsComputedInSinglePrecision) {
    // Each of these differs from the same formula in double precision.
    struct Case {
        uint64_t fileSize;
        int position;
        int64_t target;
    };
    const Case cases[] = {
        {254637, 100, 254637}, // double: 254636, inside the data
        {16777709, 6, 1007124},     {16777709, 43, 7214694},      {123456789, 50, 61728644},
        {987654321, 37, 365432396}, {2000000000, 99, 1979999852}, {1000000, 0, 492},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCorvexa::seekTargetForSliderPosition(c.fileSize, c.position), c.target)
            << c.fileSize << " @ " << c.position;
}

TEST(EngineSeek, PositionReportIsComputedInSinglePrecision) {
    struct Case {
        int64_t cursor;
        uint64_t dataLength;
        uint64_t totalSize;
        int position;
    };
    const Case cases[] = {
        {492 + 20999999, 300000492, 300000492, 7},     // double: 6
        {492 + 89999999, 300000492, 300000492, 30},    // double: 29
        {492 + 129999999, 1000000492, 1000000492, 13}, // double: 12
        {492, 100000, 100000, 0},                      // at the header
        {5000, 492, 100000, 0},                        // too little data
        {99999, 100000, 100000, 99},
        {-1, 100000, 100000, 0}, // no cursor
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCorvexa::positionPercent(c.cursor, c.dataLength, c.totalSize), c.position)
            << c.cursor << " of " << c.totalSize;
}

TEST(EngineSeek, LandsOnTheFirstKeyFrameAtOrAfterTheSecondReachedWithoutItsAudio) {
    const Recording r = makeRecording(seekPlan(4096));
    for (int position : {0, 10, 37, 50, 63, 85}) {
        SCOPED_TRACE(position);
        EngineHarness h;
        ASSERT_TRUE(h.load(r.bytes).loaded);
        h.seekAt(500, position);
        h.play(40000);
        const int64_t target = CCorvexa::seekTargetForSliderPosition(r.bytes.size(), position);
        const auto seeks = h.eventsOf(EngineEvent::Seek);
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0].target, target);
        const int64_t expected = expectedSeekLanding(r, target);
        ASSERT_GT(expected, 0);
        EXPECT_EQ(seeks[0].offset, expected);

        // The landing frame is shown on the tick of the seek.
        const auto frames = h.eventsOf(EngineEvent::Frame);
        auto landed = std::find_if(frames.begin(), frames.end(),
                                   [&](const EngineEvent& f) { return f.t >= seeks[0].t; });
        ASSERT_NE(landed, frames.end());
        EXPECT_EQ(landed->offset, expected);
        EXPECT_EQ(landed->t, seeks[0].t);
        EXPECT_EQ(landed->frameType, kKeyFrameType);

        // The sound is stopped and emptied at the seek; the landing second's
        // audio is never written; the next second's is.
        const auto afterSeek = pipeCallsBetween(h, seeks[0].t, seeks[0].t);
        std::vector<PipeCall::Kind> kinds;
        for (const auto& c : afterSeek)
            kinds.push_back(c.kind);
        EXPECT_EQ(kinds,
                  (std::vector<PipeCall::Kind>{PipeCall::Off, PipeCall::Stop, PipeCall::Flush}));
        const auto seconds = h.eventsOf(EngineEvent::Second);
        auto nextSecond = std::find_if(seconds.begin(), seconds.end(),
                                       [&](const EngineEvent& s) { return s.t > seeks[0].t; });
        const uint64_t nextEntered = nextSecond == seconds.end() ? UINT64_MAX : nextSecond->t;
        for (const auto& c : h.pipeCalls())
            if (c.t > seeks[0].t && c.t < nextEntered)
                ADD_FAILURE() << "pipe call " << c.kind << " at " << c.t
                              << " before the next second";
        if (nextSecond != seconds.end()) {
            EXPECT_EQ(nextSecond->second, landed->second + 1);
            const auto reopened = pipeCallsBetween(h, nextSecond->t, nextSecond->t);
            ASSERT_GE(reopened.size(), 3u);
            EXPECT_EQ(reopened[0].kind, PipeCall::Open);
            EXPECT_EQ(reopened[1].kind, PipeCall::On);
            EXPECT_EQ(reopened[2].kind, PipeCall::Write);
        }
        EXPECT_TRUE(h.finished());
    }
}

TEST(EngineSeek, TargetAtOrBeyondTheDataIsIgnored) {
    const Recording r = makeRecording(seekPlan(4096));
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.seekAt(500, 100); // 492 + (S - 492) = S
    h.seekOffsetAt(900, static_cast<int64_t>(r.bytes.size()) + 1000);
    h.play(40000);
    const auto seeks = h.eventsOf(EngineEvent::Seek);
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[0].offset, -1);
    EXPECT_EQ(seeks[1].offset, -1);
    // Playback goes on undisturbed: every frame once, in order, sound untouched.
    const auto frames = h.eventsOf(EngineEvent::Frame);
    ASSERT_EQ(frames.size(), r.layout.videoFrames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].offset, r.layout.videoFrames[i]);
    for (const auto& c : h.pipeCalls())
        EXPECT_NE(c.kind, PipeCall::Flush);
}

TEST(EngineSeek, IndexSearchAndLinearSearchLandOnTheSameKeyFrame) {
    // The same records with an index, without one, and with every index
    // entry emptied (which starts the search at the first second).
    const Recording indexed = makeRecording(seekPlan(4096));
    const Recording plain = makeRecording(seekPlan(0));
    Recording emptied = indexed;
    for (int k = 0; k < kSeekIndexCapacity; ++k)
        msd::storeLe32(emptied.bytes, 92 + 4 * k, 0);
    ASSERT_EQ(indexed.layout.videoFrames, plain.layout.videoFrames);

    std::vector<int64_t> targets;
    for (int64_t t = 0; t < static_cast<int64_t>(plain.bytes.size()); t += 1777)
        targets.push_back(t);
    // Seek backwards too: from the end to the start.
    targets.insert(targets.end(), targets.rbegin(), targets.rend());

    auto landings = [&](const Recording& r) {
        EngineHarness h;
        EXPECT_TRUE(h.load(r.bytes).loaded);
        for (size_t i = 0; i < targets.size(); ++i)
            h.seekOffsetAt(100 + 20 * i, targets[i]);
        h.play(100 + 20 * targets.size() + 100, 0);
        std::vector<int64_t> out;
        for (const auto& s : h.eventsOf(EngineEvent::Seek))
            out.push_back(s.offset);
        return out;
    };
    const std::vector<int64_t> byIndex = landings(indexed);
    const std::vector<int64_t> linear = landings(plain);
    const std::vector<int64_t> fromEmptyEntries = landings(emptied);
    ASSERT_EQ(byIndex.size(), targets.size());
    EXPECT_EQ(byIndex, linear);
    EXPECT_EQ(fromEmptyEntries, linear);
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(linear[i], expectedSeekLanding(plain, targets[i])) << targets[i];
}

TEST(EngineSeek, NoKeyFrameLaterInTheFileLeavesPlaybackWhereItWas) {
    // Only the very first frame is a key frame.
    const Recording r = makeRecording({.seconds = 6, .keyInterval = 100000});
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.seekAt(1500, 50);
    h.play(20000);
    const auto seeks = h.eventsOf(EngineEvent::Seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].offset, -1);
    const auto frames = h.eventsOf(EngineEvent::Frame);
    ASSERT_EQ(frames.size(), r.layout.videoFrames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].offset, r.layout.videoFrames[i]);
    // The sound was stopped and emptied, and came back with the next second.
    const auto atSeek = pipeCallsBetween(h, seeks[0].t, seeks[0].t);
    ASSERT_EQ(atSeek.size(), 3u);
    EXPECT_EQ(atSeek[2].kind, PipeCall::Flush);
    int writesAfter = 0;
    for (const auto& c : h.pipeCalls())
        writesAfter += c.kind == PipeCall::Write && c.t > seeks[0].t;
    EXPECT_EQ(writesAfter, 4); // seconds 2 to 5
}

TEST(EngineSeek, SeekToTheStartBeforeTheFirstTickAndAfterAnotherFile) {
    // File A: with an index; file B: a different layout without one. A seek
    // in B released before its first tick must use B's own header, not the
    // header copy left from A (or none at all).
    const Recording a = makeRecording({.seconds = 8, .keyInterval = 10, .indexSpan = 1000});
    const Recording b =
        makeRecording({.seconds = 12, .keyInterval = 75, .audioBytes = 1600, .framePayload = 700});
    EngineHarness h;
    ASSERT_TRUE(h.load(a.bytes).loaded);
    h.play(20000);
    ASSERT_TRUE(h.finished());

    EngineHarness fresh; // a seek before any tick of a first file
    for (EngineHarness* harness : {&h, &fresh}) {
        ASSERT_TRUE(harness->load(b.bytes).loaded);
        const int64_t target = static_cast<int64_t>(b.bytes.size() * 2 / 3);
        harness->engine().Seek(target);
        const size_t before = harness->events().size();
        const size_t pipeBefore = harness->pipeCalls().size();
        harness->play(20000);
        std::vector<EngineEvent> seeks;
        for (size_t i = before; i < harness->events().size(); ++i)
            if (harness->events()[i].kind == EngineEvent::Seek)
                seeks.push_back(harness->events()[i]);
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0].offset, expectedSeekLanding(b, target));
        // The audio after it is written with B's codec tag.
        bool wrote = false;
        const auto& calls = harness->pipeCalls();
        for (auto c = calls.begin() + static_cast<std::ptrdiff_t>(pipeBefore); c != calls.end();
             ++c)
            if (c->kind == PipeCall::Write && c->t > seeks[0].t) {
                EXPECT_EQ(c->bytes, 1600u);
                EXPECT_EQ(c->tag, kAudioTagG711);
                wrote = true;
            }
        EXPECT_TRUE(wrote);
    }
}

TEST(EngineSeek, ToPositionZeroRestartsFromTheFirstKeyFrame) {
    const Recording r = makeRecording(seekPlan(4096));
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.seekAt(3000, 0);
    h.play(40000);
    const auto seeks = h.eventsOf(EngineEvent::Seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].offset, r.layout.videoFrames[0]);
    // From the restart, the whole file plays again.
    const auto frames = h.eventsOf(EngineEvent::Frame);
    auto restart = std::find_if(frames.begin(), frames.end(),
                                [&](const EngineEvent& f) { return f.t >= seeks[0].t; });
    ASSERT_EQ(size_t(frames.end() - restart), r.layout.videoFrames.size());
}

TEST(EngineSeek, ToPositionZeroWithoutAnyKeyFrameRestartsAtTheHeader) {
    Recording r = makeRecording({.seconds = 3, .keyInterval = 100000});
    r.bytes[static_cast<size_t>(r.layout.videoFrames[0]) + 16] = 0; // no key frame at all
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.seekAt(1500, 0);
    h.play(20000);
    const auto seeks = h.eventsOf(EngineEvent::Seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].offset, -1);
    EXPECT_EQ(h.engine().walkState(), WalkState::Finished);
    // The walk went back to the header and played the file from its start.
    const auto frames = h.eventsOf(EngineEvent::Frame);
    auto restart = std::find_if(frames.begin(), frames.end(),
                                [&](const EngineEvent& f) { return f.t >= seeks[0].t; });
    ASSERT_NE(restart, frames.end());
    EXPECT_EQ(restart->offset, r.layout.videoFrames[0]);
    EXPECT_EQ(size_t(frames.end() - restart), r.layout.videoFrames.size());
}

TEST(EngineSeek, KeyFrameSearchTreatsAVideoLinkOfZeroAsTheEndOfTheChain) {
    // Every second's last frame links to 0; the key frame lies in a later
    // second than the one the seek reaches.
    Recording r = makeRecording({.seconds = 8, .keyInterval = 100});
    for (size_t i = 0; i < r.layout.videoFrames.size(); ++i)
        if (r.frameMs[i] == 960)
            msd::storeLe32(r.bytes, static_cast<uint64_t>(r.layout.videoFrames[i]) + 20, 0);
    const int64_t target = r.layout.seconds[1] + 10;
    const int64_t expected = expectedSeekLanding(r, target);
    ASSERT_EQ(expected, r.layout.videoFrames[100]);
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.seekOffsetAt(200, target);
    h.play(20000);
    const auto seeks = h.eventsOf(EngineEvent::Seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].offset, expected);
    // The walk itself also ends each second at the 0 link and goes on.
    EXPECT_TRUE(h.finished());
    EXPECT_EQ(h.eventsOf(EngineEvent::Frame).back().offset, r.layout.videoFrames.back());
}

} // namespace
} // namespace corvexa::test
