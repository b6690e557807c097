// The walk over recordings written by our writer, on the real engine thread
// with a virtual clock: labels, pacing, pause, gaps, audio, the end.
#include "tests/player/engine/engine_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvexa::test {
namespace {

std::vector<EngineEvent> framesOf(const EngineHarness& h) {
    return h.eventsOf(EngineEvent::Frame);
}

const EngineEvent* firstFrameOfSecond(const std::vector<EngineEvent>& frames, uint32_t second) {
    for (const auto& f : frames)
        if (f.second == second)
            return &f;
    return nullptr;
}

const EngineEvent* lastFrameOfSecond(const std::vector<EngineEvent>& frames, uint32_t second) {
    const EngineEvent* last = nullptr;
    for (const auto& f : frames)
        if (f.second == second)
            last = &f;
    return last;
}

TEST(EngineWalk, PlaysEveryFrameInOrderAndQueuesEachSecondsAudioOnce) {
    const Recording r = makeRecording({.seconds = 5});
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.play(20000);

    const auto frames = framesOf(h);
    ASSERT_EQ(frames.size(), r.layout.videoFrames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].offset, r.layout.videoFrames[i]) << i;
        EXPECT_EQ(frames[i].second, r.frameSecond[i]) << i;
        EXPECT_EQ(frames[i].milliseconds, r.frameMs[i]) << i;
    }
    // The last record of the file is a video frame that ends exactly at the
    // end of the data: it is complete, it plays, and the walk finishes.
    EXPECT_EQ(static_cast<uint64_t>(frames.back().offset) + 28 + 300, r.bytes.size());
    EXPECT_TRUE(h.finished());
    EXPECT_EQ(h.engine().walkState(), WalkState::Finished);

    // One write per second, each with the header's audio tag, after one open.
    int writes = 0, opens = 0;
    for (const auto& c : h.pipeCalls()) {
        writes += c.kind == PipeCall::Write;
        opens += c.kind == PipeCall::Open;
        if (c.kind == PipeCall::Write) {
            EXPECT_EQ(c.bytes, 800u);
            EXPECT_EQ(c.tag, kAudioTagG711);
        }
    }
    EXPECT_EQ(writes, 5);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(std::memcmp(h.headerCopy(), r.bytes.data(), kHeaderCopySize), 0);
}

TEST(EngineWalk, ElapsedLabelStartsAtTheSecondSecondAndEndsWithTheTotalTwice) {
    struct Case {
        int seconds;
        int fps;
        std::string firstLabel;
        std::string lastLabel;
        std::vector<std::string> labels{}; // every label the walk shows, when listed
    };
    const Case cases[] = {
        {5,
         25,
         "00:02/00:05",
         "00:05/00:05",
         {"00:02/00:05", "00:03/00:05", "00:04/00:05", "00:05/00:05", "00:05/00:05"}},
        {65, 1, "00:02/01:05", "01:05/01:05"},
        {3601, 1, "00:00:02/01:00:01", "01:00:01/01:00:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const Recording r = makeRecording({.seconds = c.seconds, .fps = c.fps, .keyInterval = 1});
        EngineHarness h;
        ASSERT_TRUE(h.load(r.bytes).loaded);
        h.play(uint64_t(c.seconds) * 1000 + 5000);
        const auto labels = h.eventsOf(EngineEvent::Label);
        const auto seconds = h.eventsOf(EngineEvent::Second);
        ASSERT_EQ(seconds.size(), size_t(c.seconds));
        // No label while in the first second; the second one shows 00:02.
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.front().t, seconds[1].t);
        if (!c.labels.empty()) {
            std::vector<std::string> texts;
            for (const auto& l : labels)
                texts.push_back(l.text);
            EXPECT_EQ(texts, c.labels);
        }
        EXPECT_EQ(labels.front().text, c.firstLabel);
        EXPECT_EQ(labels.back().text, c.lastLabel);
        EXPECT_TRUE(h.finished());
        // The slider stays where the last second put it.
        const auto sliders = h.eventsOf(EngineEvent::Slider);
        ASSERT_FALSE(sliders.empty());
        EXPECT_LE(sliders.back().t, h.eventsOf(EngineEvent::Finished).front().t);
        EXPECT_GE(sliders.back().position, 100 * (c.seconds - 1) / c.seconds - 1);
        for (size_t i = 1; i < sliders.size(); ++i)
            EXPECT_GE(sliders[i].position, sliders[i - 1].position);
    }
}

TEST(EngineWalk, FramesFortyMillisecondsApartKeepTheirSpacingWithoutDrift) {
    // 10 s at 25 fps crosses many wall-clock seconds, in and between
    // recorded seconds.
    const Recording r = makeRecording({.seconds = 10});
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.play(30000);
    const auto frames = framesOf(h);
    ASSERT_EQ(frames.size(), 250u);
    for (size_t k = 1; k < frames.size(); ++k) {
        const int64_t spacing = int64_t(frames[k].t) - int64_t(frames[k - 1].t);
        EXPECT_GE(spacing, 30) << k;
        EXPECT_LE(spacing, 50) << k;
        const int64_t drift = int64_t(frames[k].t) - int64_t(frames[0].t) - int64_t(40 * k);
        EXPECT_LE(std::abs(drift), 10) << k;
    }
}

TEST(EngineWalk, AHoleOfFiveSecondsTakesHalfASecond) {
    // Seconds 2 and 7 are consecutive second records, 5 s apart.
    const Recording r = makeRecording({.seconds = 10, .skippedSeconds = {3, 4, 5, 6}});
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.play(30000);
    const auto frames = framesOf(h);
    const uint32_t t0 = 1704067200;
    const EngineEvent* before = lastFrameOfSecond(frames, t0 + 2);
    const EngineEvent* after = firstFrameOfSecond(frames, t0 + 7);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->milliseconds, 960u);
    EXPECT_NEAR(double(after->t - before->t), 500.0, 10.0);
    // Timing goes on from the frame after the hole.
    const EngineEvent* next = after + 1;
    EXPECT_EQ(next->second, t0 + 7);
    EXPECT_NEAR(double(next->t - after->t), 40.0, 10.0);
    // Entering the second after the hole shows its own elapsed time.
    bool sawLabel = false;
    for (const auto& l : h.eventsOf(EngineEvent::Label))
        sawLabel = sawLabel || l.text == "00:08/00:10";
    EXPECT_TRUE(sawLabel);
}

TEST(EngineWalk, PauseHoldsTheWalkAndResumeShowsTheNextFrameAtOnce) {
    const Recording r = makeRecording({.seconds = 4});
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.pauseAt(1000);
    h.playAt(61000);
    h.play(100000);
    const auto frames = framesOf(h);
    ASSERT_EQ(frames.size(), 100u);
    size_t resumed = 0;
    while (resumed < frames.size() && frames[resumed].t < 1000)
        ++resumed;
    ASSERT_LT(resumed, frames.size());
    EXPECT_EQ(frames[resumed].t, 61000u) << "nothing between pause and resume, then at once";
    for (size_t k = resumed + 1; k < frames.size(); ++k) {
        const int64_t drift =
            int64_t(frames[k].t) - int64_t(frames[resumed].t) - int64_t(40 * (k - resumed));
        EXPECT_LE(std::abs(drift), 10) << k;
    }
}

TEST(EngineWalk, SecondWithAudioOnlyQueuesItOnceAndLastsItsRecordedTime) {
    const Recording r = makeRecording({.seconds = 4, .audioOnlySeconds = {1}});
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.play(20000);
    const uint32_t t0 = 1704067200;
    int writes = 0;
    for (const auto& c : h.pipeCalls())
        writes += c.kind == PipeCall::Write;
    EXPECT_EQ(writes, 4);
    const auto seconds = h.eventsOf(EngineEvent::Second);
    ASSERT_EQ(seconds.size(), 4u);
    EXPECT_EQ(seconds[1].second, t0 + 1);
    EXPECT_EQ(seconds[1].audioBytes, 800u);

    const auto frames = framesOf(h);
    const EngineEvent* before = lastFrameOfSecond(frames, t0);
    const EngineEvent* after = firstFrameOfSecond(frames, t0 + 2);
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(double(after->t - before->t), 1040.0, 10.0);
    EXPECT_TRUE(h.finished());
}

// Pause and a seek that finds no key frame both clear the timing reference
// while a sound-only second is held: the second must then last the rest of
// its recorded time (not wait against the missing reference for good), and
// the walk goes on to the end.
TEST(EngineWalk, SecondWithAudioOnlyResumesAfterPauseOrFruitlessSeek) {
    struct Case {
        const char* name;
        uint64_t pauseMs; // 0: a seek that lands nowhere instead of a pause
    };
    const Case cases[] = {{"pause 0.5 s", 500}, {"pause 2 s", 2000}, {"seek lands nowhere", 0}};
    // One key frame at the very start: a seek past it finds none.
    const Recording r = makeRecording({.seconds = 4, .keyInterval = 1000, .audioOnlySeconds = {1}});
    const uint32_t t0 = 1704067200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        ASSERT_TRUE(h.load(r.bytes).loaded);
        // The held second begins about 1000 ms after Play; 300 ms of it play first.
        if (c.pauseMs > 0) {
            h.pauseAt(1300);
            h.playAt(1300 + c.pauseMs);
        } else {
            h.seekOffsetAt(1300, r.layout.videoFrames.back());
        }
        h.play(20000);
        ASSERT_TRUE(h.finished());
        if (c.pauseMs == 0) {
            const auto seeks = h.eventsOf(EngineEvent::Seek);
            ASSERT_EQ(seeks.size(), 1u);
            EXPECT_EQ(seeks[0].offset, -1);
        }
        const auto frames = framesOf(h);
        EXPECT_EQ(frames.size(), r.layout.videoFrames.size());
        const EngineEvent* before = lastFrameOfSecond(frames, t0);
        const EngineEvent* after = firstFrameOfSecond(frames, t0 + 2);
        ASSERT_TRUE(before && after);
        EXPECT_NEAR(double(after->t - before->t), 1040.0 + double(c.pauseMs), 20.0);
    }
}

TEST(EngineWalk, SecondWhoseTimeGoesBackIsSkippedByTheScanToALaterSecond) {
    const uint32_t t0 = 1704067200;
    msd::MsdWriter w({.width = 320, .height = 192, .startTime = t0});
    std::vector<uint8_t> payload(200, 0x11);
    const uint32_t times[] = {t0, t0 + 1, t0 - 5, t0 + 2, t0 + 3};
    for (uint32_t time : times) {
        w.beginSecond(time);
        for (int f = 0; f < 5; ++f)
            w.addVideoFrame(payload, static_cast<uint16_t>(f * 200), f == 0 ? kKeyFrameType : 0);
    }
    const msd::MsdLayout layout = w.layout();
    const std::vector<uint8_t> file = w.finish();
    EngineHarness h;
    ASSERT_TRUE(h.load(file).loaded);
    h.play(20000);

    std::vector<uint32_t> shownSeconds;
    for (const auto& f : framesOf(h))
        if (shownSeconds.empty() || shownSeconds.back() != f.second)
            shownSeconds.push_back(f.second);
    EXPECT_EQ(shownSeconds, (std::vector<uint32_t>{t0, t0 + 1, t0 + 2, t0 + 3}));
    const auto resyncs = h.eventsOf(EngineEvent::Resync);
    ASSERT_EQ(resyncs.size(), 1u);
    EXPECT_EQ(resyncs[0].target, layout.seconds[2]);
    EXPECT_EQ(resyncs[0].offset, layout.seconds[3]);
    // Each video frame header inside the skipped second starts with 99 99 but
    // holds a length where a second record holds its time.
    const auto diags = h.diagnostics();
    EXPECT_EQ(std::count(diags.begin(), diags.end(), "sdlldddddd\n"), 5);
    EXPECT_TRUE(h.finished());
}

TEST(EngineWalk, EmptyFirstSecondIsSkippedLikeAnyEmptySecond) {
    const uint32_t t0 = 1704067200;
    msd::MsdWriter w({.width = 320, .height = 192, .startTime = t0});
    std::vector<uint8_t> payload(100, 0x22);
    w.beginSecond(t0); // nothing in it
    for (uint32_t s = 1; s < 3; ++s) {
        w.beginSecond(t0 + s);
        for (int f = 0; f < 4; ++f)
            w.addVideoFrame(payload, static_cast<uint16_t>(f * 250), f == 0 ? kKeyFrameType : 0);
    }
    const std::vector<uint8_t> file = w.finish();
    EngineHarness h;
    ASSERT_TRUE(h.load(file).loaded);
    h.play(20000);
    EXPECT_EQ(framesOf(h).size(), 8u);
    EXPECT_TRUE(h.finished());
}

TEST(EngineWalk, EmptySecondWithANextLinkOfZeroEndsTheWalk) {
    // 0 names no record: the walk must finish, not go back to the header
    // and play the file again.
    const uint32_t t0 = 1704067200;
    msd::MsdWriter w({.width = 320, .height = 192, .startTime = t0});
    std::vector<uint8_t> payload(100, 0x22);
    for (uint32_t s = 0; s < 4; ++s) {
        w.beginSecond(t0 + s);
        if (s != 2)
            for (int f = 0; f < 4; ++f)
                w.addVideoFrame(payload, static_cast<uint16_t>(f * 250),
                                f == 0 ? kKeyFrameType : 0);
    }
    const int64_t emptySecond = w.layout().seconds[2];
    std::vector<uint8_t> file = w.finish();
    msd::setNextSecondLink(file, emptySecond, 0);
    EngineHarness h;
    ASSERT_TRUE(h.load(file).loaded);
    h.play(20000);
    EXPECT_EQ(framesOf(h).size(), 8u);
    EXPECT_TRUE(h.finished());
    EXPECT_EQ(h.eventsOf(EngineEvent::Label).back().text, "00:04/00:04");
}

// The virtual clock's ticks, with the ticks the engine asks to sleep through
// written down (and not skipped: every tick still comes).
class SkipRecordingTicks final : public ITickSource {
public:
    explicit SkipRecordingTicks(VirtualClock& clock) : m_clock(clock) {}
    void arm() override { m_clock.arm(); }
    void disarm() override { m_clock.disarm(); }
    Signal wait() override { return m_clock.wait(); }
    void wake() override { m_clock.wake(); }
    void skipTicks(int count) override { skips.push_back({m_clock.nowMs(), count}); }

    struct Skip {
        uint64_t atMs;
        int count;
    };
    std::vector<Skip> skips; // engine thread; read once it has stopped

private:
    VirtualClock& m_clock;
};

// The ticks the engine would sleep through are ticks at which nothing
// happens: playing on the virtual clock, which still ticks every 10 ms, no
// frame is shown and no second entered at any tick a skip covers, at 25, 15
// and 10 frames a second, at 1/2x, 1x and 2x, over a hole and a second with
// sound only; and most ticks between frames are slept through.
TEST(EngineWalk, TicksSleptThroughAreTicksWithNothingToDo) {
    struct Case {
        int fps;
        int speedLog2;
    };
    for (const Case c : {Case{25, 0}, Case{15, 0}, Case{10, 0}, Case{25, -1}, Case{25, 1},
                         Case{15, 1}, Case{10, -1}}) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, speed 2^" << c.speedLog2);
        const Recording r = makeRecording(
            {.seconds = 6, .fps = c.fps, .skippedSeconds = {2}, .audioOnlySeconds = {4}});
        EngineHarness h;
        SkipRecordingTicks ticks(h.clock());
        h.engine().setClock(h.clock(), ticks);
        ASSERT_TRUE(h.load(r.bytes).loaded);
        h.session().setSpeedLog2(c.speedLog2);
        h.play(60000);
        ASSERT_TRUE(h.finished());

        const auto frames = h.eventsOf(EngineEvent::Frame);
        const auto seconds = h.eventsOf(EngineEvent::Second);
        ASSERT_FALSE(frames.empty());
        uint64_t skipped = 0;
        for (const auto& skip : ticks.skips) {
            ASSERT_GT(skip.count, 0);
            skipped += uint64_t(skip.count);
            const uint64_t from = skip.atMs - h.playStartMs();
            const uint64_t to = from + uint64_t(skip.count) * 10;
            for (const auto* events : {&frames, &seconds})
                for (const auto& e : *events)
                    EXPECT_FALSE(e.t > from && e.t <= to)
                        << "event at " << e.t << " within the skip of " << skip.count
                        << " ticks after " << from;
        }
        // Between two frames (20 ms apart at 2x and 25 fps, 200 ms at 1/2x
        // and 10 fps) ticks are slept through.
        EXPECT_GE(2 * skipped, frames.size());
    }
}

TEST(EngineWalk, SliderIsNotMovedWhileTheUserDragsIt) {
    const Recording r = makeRecording({.seconds = 3});
    EngineHarness h;
    h.session().beginSliderDrag();
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.play(20000);
    EXPECT_EQ(framesOf(h).size(), 75u);
    EXPECT_TRUE(h.eventsOf(EngineEvent::Slider).empty());
}

} // namespace
} // namespace corvexa::test
