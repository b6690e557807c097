// Several panels on one clock: recordings from our writer, each on the real
// engine thread, all ticking in lockstep on one virtual clock. Frames with the
// same recorded time are shown on the same tick, a recording that starts
// later starts on time, and pause, steps, go-to-time, speed and offsets act on
// the whole group.
#include "player/engine/virtual_clock.h"
#include "player/panel/sync_group.h"
#include "tests/player/engine/engine_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvexa {
namespace {

constexpr uint32_t kStart = 1704067200;
constexpr int64_t kStartMs = int64_t{kStart} * 1000;

struct Shown {
    size_t panel;
    uint64_t t;         // virtual ms since the group started playing
    int64_t recordedMs; // the frame's recorded time
};

// Everything the panels of a group show, with the virtual time they showed it.
class GroupRecorder {
public:
    void frame(size_t panel, uint64_t t, int64_t recordedMs) {
        std::lock_guard lock(m_lock);
        m_shown.push_back({panel, t, recordedMs});
    }
    void navigated(size_t panel, int64_t recordedMs) {
        std::lock_guard lock(m_lock);
        m_lastNavigated[panel] = recordedMs;
        ++m_navigations;
        m_changed.notify_all();
    }
    void finished(size_t panel) {
        std::lock_guard lock(m_lock);
        m_finished[panel] = true;
        m_changed.notify_all();
    }
    // Waits until count navigations in all have been reported.
    void waitForNavigations(int count) {
        std::unique_lock lock(m_lock);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(60),
                                       [&] { return m_navigations >= count; }));
    }
    void waitUntilFinished(size_t panels) {
        std::unique_lock lock(m_lock);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(120), [&] {
            for (size_t p = 0; p < panels; ++p)
                if (!m_finished[p])
                    return false;
            return true;
        }));
    }
    std::vector<Shown> shown() {
        std::lock_guard lock(m_lock);
        return m_shown;
    }
    int64_t lastNavigated(size_t panel) {
        std::lock_guard lock(m_lock);
        return m_lastNavigated[panel];
    }
    int navigations() {
        std::lock_guard lock(m_lock);
        return m_navigations;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Shown> m_shown;
    int64_t m_lastNavigated[4] = {-1, -1, -1, -1};
    bool m_finished[4] = {};
    int m_navigations = 0;
};

// One panel: a session whose view runs reports at once, and its observer.
class SyncedPanel final : public NullPanelView, public IEngineObserver {
public:
    SyncedPanel(size_t index, GroupRecorder& recorder, SharedVirtualClock& clock,
                std::atomic<uint64_t>& playStart)
        : m_index(index), m_recorder(recorder), m_clock(clock), m_playStart(playStart) {
        m_session.engine().setClock(clock, clock.addEngine());
        m_session.engine().setObserver(this);
        m_session.engine().setDiagnosticsToStdout(false);
    }
    ~SyncedPanel() override { m_session.shutdown(); }

    PanelSession& session() { return m_session; }

    void onFramePresented(uint32_t second, uint32_t ms, uint64_t, uint8_t) override {
        m_recorder.frame(m_index, m_clock.nowMs() - m_playStart, int64_t{second} * 1000 + ms);
    }
    void onSecondEntered(uint32_t, uint64_t, uint64_t) override {}
    void onDiagnostic(const std::string&) override {}
    void onSeek(int64_t, int64_t) override {}
    void onResync(int64_t, int64_t) override {}
    void onFinished() override { m_recorder.finished(m_index); }
    void onNavigated(int64_t recordedMs) override { m_recorder.navigated(m_index, recordedMs); }

private:
    size_t m_index;
    GroupRecorder& m_recorder;
    SharedVirtualClock& m_clock;
    std::atomic<uint64_t>& m_playStart; // the test thread sets it while engines run
    PanelSession m_session{*this, nullptr};
};

// Two or more recordings in panels, grouped on one clock.
class SyncFixture {
public:
    explicit SyncFixture(const std::vector<test::RecordingPlan>& plans) {
        for (size_t i = 0; i < plans.size(); ++i) {
            m_panels.push_back(std::make_unique<SyncedPanel>(i, m_recorder, m_clock, m_playStart));
            const auto recording = test::makeRecording(plans[i]);
            m_paths.push_back(test::writeTestFile(recording.bytes, "_" + std::to_string(i)));
            EXPECT_TRUE(m_panels.back()->session().Open(m_paths.back()));
            m_sessions.push_back(&m_panels.back()->session());
        }
        m_group.attach(m_sessions, m_group.earliestStartMs(m_sessions));
    }
    ~SyncFixture() {
        m_group.detach();
        m_panels.clear();
    }

    // Every engine joins the virtual clock before it moves on (their
    // threads start when the group first plays).
    void play() {
        m_clock.hold();
        m_playStart = m_clock.nowMs();
        m_group.Play();
        size_t playing = 0;
        for (PanelSession* session : m_sessions)
            playing += session->playerState() == kPlayerPlaying ? 1 : 0;
        EXPECT_EQ(playing, m_sessions.size());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_clock.armedEngines() < playing && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_clock.armedEngines(), playing);
        m_clock.release();
    }
    // Lets the virtual clock run until it reads at least ms after play().
    void runUntil(uint64_t ms) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_clock.nowMs() - m_playStart < ms && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_GE(m_clock.nowMs() - m_playStart, ms) << "the clock stopped";
    }

    SyncGroup& group() { return m_group; }
    GroupRecorder& recorder() { return m_recorder; }
    PanelSession& session(size_t i) { return *m_sessions[i]; }

private:
    SharedVirtualClock m_clock;
    std::atomic<uint64_t> m_playStart{0};
    GroupRecorder m_recorder;
    SyncGroup m_group{m_clock, [](std::function<void()> task) { task(); }};
    std::vector<std::unique_ptr<SyncedPanel>> m_panels;
    std::vector<std::string> m_paths;
    std::vector<PanelSession*> m_sessions;
};

test::RecordingPlan plan(uint32_t start, int seconds, int fps, std::vector<int> gaps = {}) {
    test::RecordingPlan p;
    p.startTime = start;
    p.seconds = seconds;
    p.fps = fps;
    p.keyInterval = fps;
    p.skippedSeconds = std::move(gaps);
    return p;
}

// Every frame is shown on the first tick after (or at) its recorded time (as
// the shared clock runs from the earliest start) plus its panel's offset.
void expectShownOnTime(const std::vector<Shown>& shown, const std::vector<int64_t>& offsets,
                       int64_t clockStartMs) {
    for (const Shown& s : shown) {
        const int64_t due = s.recordedMs + offsets[s.panel] - clockStartMs;
        EXPECT_GE(static_cast<int64_t>(s.t), due) << "panel " << s.panel << " " << s.recordedMs;
        EXPECT_LE(static_cast<int64_t>(s.t), due + VirtualClock::kTickMs)
            << "panel " << s.panel << " " << s.recordedMs;
    }
}

TEST(SyncGroup, PanelsPlayInStepAndALaterRecordingStartsOnTime) {
    struct Case {
        const char* name;
        std::vector<test::RecordingPlan> plans;
    };
    const Case cases[] = {
        {"7 s apart, 25 and 15 fps", {plan(kStart, 10, 25), plan(kStart + 7, 6, 15)}},
        {"gaps", {plan(kStart, 8, 25, {2, 3}), plan(kStart + 1, 8, 15, {5})}},
        {"no overlap", {plan(kStart, 3, 25), plan(kStart + 6, 2, 15)}},
    };
    for (const Case& c : cases) {
        SyncFixture f(c.plans);
        f.play();
        f.recorder().waitUntilFinished(c.plans.size());
        const auto shown = f.recorder().shown();
        size_t expectedFrames = 0;
        for (const auto& p : c.plans)
            expectedFrames += static_cast<size_t>(p.fps) *
                              static_cast<size_t>(p.seconds - int(p.skippedSeconds.size()));
        EXPECT_EQ(shown.size(), expectedFrames) << c.name;
        SCOPED_TRACE(c.name);
        expectShownOnTime(shown, {0, 0}, kStartMs);
    }
}

TEST(SyncGroup, OffsetsShiftAPanelByExactlyTheirTime) {
    SyncFixture f({plan(kStart, 4, 25), plan(kStart, 4, 15)});
    f.group().setOffsetMs(1, 1000);     // one second later
    f.group().setOffsetMs(0, -40);      // one frame earlier
    f.recorder().waitForNavigations(2); // each offset shows its panel's frame at once
    f.play();
    f.recorder().waitUntilFinished(2);
    // The clock runs from where the group was attached: the recordings' start.
    expectShownOnTime(f.recorder().shown(), {-40, 1000}, kStartMs);
    // Panel 1 shows its frames a second late, panel 0 one frame early.
    const auto shown = f.recorder().shown();
    const auto at = [&](size_t panel, int64_t recordedMs) {
        for (const Shown& s : shown)
            if (s.panel == panel && s.recordedMs == recordedMs)
                return static_cast<int64_t>(s.t);
        return int64_t{-1};
    };
    EXPECT_EQ(at(1, kStartMs + 2000) - at(0, kStartMs + 2000), 1040);
}

// One frame of offset is one frame of that recording, and whole frames add
// up without drift.
TEST(SyncGroup, OffsetNudgesStayOnTheRecordingsFrameGrid) {
    struct Case {
        int64_t from;
        int frames;
        uint32_t fps;
        int64_t to;
    };
    const Case cases[] = {
        {0, 1, 25, 40},    {0, -1, 25, -40},    {0, 1, 15, 67},      {67, 1, 15, 133},
        {133, 1, 15, 200}, {0, -1, 15, -67},    {-67, -1, 15, -133}, {1000, 1, 15, 1067},
        {0, 1, 6, 167},    {167, 1, 6, 333},    {0, 1, 30, 33},      {0, 1, 0, 40},
        {30, 1, 25, 80},   {-960, 1, 25, -920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " + " << c.frames << " at " << c.fps);
        EXPECT_EQ(offsetNudgedByFrames(c.from, c.frames, c.fps), c.to);
    }
    for (const uint32_t fps : {15u, 6u, 30u, 12u, 25u}) {
        int64_t offset = 0;
        for (uint32_t i = 0; i < fps; ++i)
            offset = offsetNudgedByFrames(offset, 1, fps);
        EXPECT_EQ(offset, 1000) << fps;
        for (uint32_t i = 0; i < 3 * fps; ++i)
            offset = offsetNudgedByFrames(offset, -1, fps);
        EXPECT_EQ(offset, -2000) << fps;
    }
}

TEST(SyncGroup, PauseStepsGoToAndSpeedActOnEveryPanel) {
    SyncFixture f({plan(kStart, 10, 25), plan(kStart + 2, 8, 15)});
    f.play();
    f.runUntil(3000);
    f.group().Pause();
    EXPECT_EQ(f.session(0).playerState(), kPlayerPaused);
    EXPECT_EQ(f.session(1).playerState(), kPlayerPaused);

    // A step of panel 0 moves panel 1 to its frame at that time.
    int navigations = f.recorder().navigations();
    f.group().GoToTime(kStartMs + 4000);
    f.recorder().waitForNavigations(navigations += 2);
    EXPECT_EQ(f.recorder().lastNavigated(0), kStartMs + 4000);
    EXPECT_EQ(f.recorder().lastNavigated(1), kStartMs + 4000); // 15 fps: 2000 ms into it
    f.group().StepFrames(0, 1);
    f.recorder().waitForNavigations(navigations += 2);
    EXPECT_EQ(f.recorder().lastNavigated(0), kStartMs + 4040);
    EXPECT_EQ(f.recorder().lastNavigated(1), kStartMs + 4000);
    f.group().StepFrames(1, 1); // panel 1's next frame: 66 ms on
    f.recorder().waitForNavigations(navigations += 2);
    EXPECT_EQ(f.recorder().lastNavigated(1), kStartMs + 4066);
    EXPECT_EQ(f.recorder().lastNavigated(0), kStartMs + 4040);
    EXPECT_EQ(f.group().nowMs(), kStartMs + 4066);

    // Twice the speed from there: both panels at twice the pace, in step.
    f.group().setSpeedLog2(1);
    const size_t before = f.recorder().shown().size();
    f.play();
    f.runUntil(1000);
    f.group().Pause();
    const auto all = f.recorder().shown();
    const std::vector<Shown> after(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    ASSERT_FALSE(after.empty());
    for (const Shown& s : after) {
        // The clock ran from 4066 at twice the wall clock's pace.
        const int64_t due = (s.recordedMs - (kStartMs + 4066)) / 2;
        EXPECT_GE(static_cast<int64_t>(s.t), due - 1) << s.panel << " " << s.recordedMs;
        EXPECT_LE(static_cast<int64_t>(s.t), due + VirtualClock::kTickMs)
            << s.panel << " " << s.recordedMs;
    }
    const int64_t reached = after.back().recordedMs;
    EXPECT_GT(reached, kStartMs + 4066 + 1800);
}

} // namespace
} // namespace corvexa
