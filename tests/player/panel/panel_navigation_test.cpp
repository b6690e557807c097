// Exact navigation through the panel session: frame steps both ways, going to
// a recorded time, and playback speeds. Steps and go-to-time run the real
// engine thread and decoders over recordings written by msdmux; pictures are
// compared by MD5 with libavcodec's decode and with the walk's own forward
// steps. Speeds run the engine on the virtual clock.
#include "player/engine/picture_md5.h"
#include "player/engine/video_decoders.h"
#include "player/panel/panel_session.h"
#include "tests/player/engine/engine_harness.h"
#include "tests/player/engine/video_test_streams.h"
#include "tests/tools/recording_payloads.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace corvexa {
namespace {

using testing_tools::readFile;
using testing_tools::runProgram;
using testing_tools::ScratchDir;

// A panel without a screen that records the picture shown after each request.
class NavigationPanel final : public NullPanelView, public IEngineObserver, public IPictureSink {
public:
    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t second,
                          uint32_t milliseconds) override {
        std::lock_guard lock(m_lock);
        ++m_pictures;
        m_md5 = pictureMd5(picture);
        m_pictureMs = int64_t{second} * 1000 + milliseconds;
        return true;
    }

    void onFramePresented(uint32_t, uint32_t, uint64_t, uint8_t) override {}
    void onSecondEntered(uint32_t, uint64_t, uint64_t) override {}
    void onDiagnostic(const std::string&) override {}
    void onSeek(int64_t, int64_t) override {}
    void onResync(int64_t, int64_t) override {}
    void onFinished() override {}
    void onNavigated(int64_t recordedMs) override {
        std::lock_guard lock(m_lock);
        ++m_navigations;
        m_shownMs = recordedMs;
        m_changed.notify_all();
    }

    struct Shown {
        bool newPicture = false; // the request showed a picture
        int64_t ms = -1;         // the recorded time of the frame shown
        std::string md5;
    };

    // Runs request and waits until the engine has carried it out.
    template <typename Request> Shown navigate(Request request) {
        int navigations, pictures;
        {
            std::lock_guard lock(m_lock);
            navigations = m_navigations;
            pictures = m_pictures;
        }
        request();
        std::unique_lock lock(m_lock);
        EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::minutes(1),
                                       [&] { return m_navigations > navigations; }));
        Shown shown;
        shown.newPicture = m_pictures > pictures;
        shown.ms = m_shownMs;
        shown.md5 = m_md5;
        if (shown.newPicture) {
            EXPECT_EQ(m_pictureMs, m_shownMs) << "the picture is the frame reported";
        }
        return shown;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_navigations = 0;
    int m_pictures = 0;
    int64_t m_shownMs = -1;
    int64_t m_pictureMs = -1;
    std::string m_md5;
};

// One panel session over one file, with the player's decoders.
class NavigatedPanel {
public:
    explicit NavigatedPanel(const std::string& path) {
        m_session.engine().setVideoDecoderFactory(&m_decoders);
        m_session.engine().setObserver(&m_panel);
        m_session.engine().setDiagnosticsToStdout(false);
        m_session.setPictureObserver(&m_panel);
        EXPECT_TRUE(m_session.Open(path));
    }
    ~NavigatedPanel() { m_session.shutdown(); }

    NavigationPanel::Shown step(int count) {
        return m_panel.navigate([&] { m_session.StepFrames(count); });
    }
    NavigationPanel::Shown goTo(int64_t ms) {
        return m_panel.navigate([&] { m_session.GoToTime(ms); });
    }
    NavigationPanel::Shown seekBy(int64_t deltaMs) {
        return m_panel.navigate([&] { m_session.SeekBy(deltaMs); });
    }
    PanelSession& session() { return m_session; }

private:
    PlayerVideoDecoderFactory m_decoders;
    NavigationPanel m_panel;
    PanelSession m_session{m_panel, nullptr};
};

struct Frame {
    int64_t ms;
    std::string md5;
};

// The frames of the walk, stepping forward one at a time from a fresh load.
std::vector<Frame> stepThrough(const std::string& path) {
    NavigatedPanel panel(path);
    std::vector<Frame> frames;
    for (int i = 0; i < 500; ++i) {
        const auto shown = panel.step(1);
        if (!shown.newPicture)
            break;
        frames.push_back({shown.ms, shown.md5});
    }
    return frames;
}

// The video frame records in file order, following the chains.
std::vector<int64_t> frameOffsets(const std::vector<uint8_t>& file) {
    const RecordingView view{file.data(), file.size()};
    std::vector<int64_t> offsets;
    const auto header = readRecordingHeader(view);
    for (int64_t s = header ? header->firstSecond : -1; isLink(s);) {
        const auto second = readSecondRecord(view, s);
        if (!second || second->magic != kRecordMagic)
            break;
        for (int64_t f = second->firstVideo; isLink(f);) {
            const auto frame = readVideoFrameRecord(view, f);
            if (!frame || !frame->payload)
                break;
            offsets.push_back(f);
            f = frame->nextVideo;
        }
        s = second->nextSecond;
    }
    return offsets;
}

struct NavigationCase {
    const char* name;
    std::vector<std::string> writerArgs;
    int damagedFrame = -1; // this frame's record mark is overwritten: the walk skips it
};

std::string writeCase(const ScratchDir& dir, const NavigationCase& c) {
    const std::string path = dir.file(std::string(c.name) + ".msd");
    std::vector<std::string> args = {"--synthetic", "--size", "160x96", "--audio",
                                     "g711",        "-o",     path,     "--quiet"};
    args.insert(args.end(), c.writerArgs.begin(), c.writerArgs.end());
    EXPECT_EQ(runProgram(MSDMUX_PATH, args).status, 0) << c.name;
    if (c.damagedFrame >= 0) {
        const auto offsets = frameOffsets(readFile(path));
        EXPECT_GT(offsets.size(), static_cast<size_t>(c.damagedFrame));
        const std::string damage = std::to_string(offsets[c.damagedFrame]) + ":4:0";
        std::vector<std::string> again = args;
        // Rewrite the same recording with the frame's record mark zeroed.
        again.insert(again.end(), {"--overwrite", damage});
        EXPECT_EQ(runProgram(MSDMUX_PATH, again).status, 0) << c.name;
    }
    return path;
}

const std::vector<NavigationCase>& navigationCases() {
    static const std::vector<NavigationCase> cases = {
        // Groups of 4 at 6 frames a second: groups straddle second boundaries.
        {"seconds", {"--fps", "6", "--keyint", "4", "--duration", "4"}},
        // Seconds 2 and 3 left out: a group runs across the hole.
        {"gap", {"--fps", "5", "--keyint", "7", "--duration", "6", "--gap", "1:2"}},
        // One frame without its record mark inside a group: the walk scans past it.
        {"damaged", {"--fps", "6", "--keyint", "5", "--duration", "3"}, 7},
    };
    return cases;
}

TEST(PanelNavigation, ForwardStepsDecodeLikeLibavcodec) {
    ScratchDir dir("navigation");
    for (const NavigationCase& c : navigationCases()) {
        if (c.damagedFrame >= 0)
            continue; // libavcodec alone would decode the damaged frame too
        const std::string path = writeCase(dir, c);
        const auto reference = testing::referenceDecode(
            AV_CODEC_ID_H264, testing_tools::videoPayloads(readFile(path)));
        const auto frames = stepThrough(path);
        ASSERT_EQ(frames.size(), reference.size()) << c.name;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].md5, reference[i].md5) << c.name << " frame " << i;
    }
}

TEST(PanelNavigation, StepsBackRetraceTheForwardWalk) {
    ScratchDir dir("navigation");
    for (const NavigationCase& c : navigationCases()) {
        const std::string path = writeCase(dir, c);
        const auto frames = stepThrough(path);
        ASSERT_GE(frames.size(), 12u) << c.name;
        const size_t last = frames.size() - 1;

        // Back from the end over everything, one frame at a time, then forward again.
        {
            NavigatedPanel panel(path);
            for (size_t i = 0; i <= last; ++i)
                panel.step(1);
            for (size_t i = last; i-- > 0;) {
                const auto shown = panel.step(-1);
                EXPECT_EQ(shown.md5, frames[i].md5) << c.name << " back to " << i;
                EXPECT_EQ(shown.ms, frames[i].ms) << c.name << " back to " << i;
            }
            EXPECT_FALSE(panel.step(-1).newPicture) << c.name << ": nothing before the first";
            for (size_t i = 1; i <= last; ++i)
                EXPECT_EQ(panel.step(1).md5, frames[i].md5) << c.name << " forward to " << i;
        }
        // After going to the last frame the panel knows only its group: steps
        // back find the frames before it as the walk does.
        {
            NavigatedPanel panel(path);
            EXPECT_EQ(panel.goTo(frames[last].ms).md5, frames[last].md5) << c.name;
            for (size_t i = last; i-- > 0;)
                EXPECT_EQ(panel.step(-1).md5, frames[i].md5) << c.name << " back to " << i;
        }
        // Several frames in one request, both ways.
        {
            NavigatedPanel panel(path);
            panel.goTo(frames[last].ms);
            EXPECT_EQ(panel.step(-9).md5, frames[last - 9].md5) << c.name;
            EXPECT_EQ(panel.step(4).md5, frames[last - 5].md5) << c.name;
            EXPECT_EQ(panel.step(-1000).md5, frames[0].md5) << c.name;
            EXPECT_EQ(panel.step(1000).md5, frames[last].md5) << c.name;
        }
    }
}

TEST(PanelNavigation, GoToTimeShowsTheLastFrameAtOrBeforeIt) {
    ScratchDir dir("navigation");
    for (const NavigationCase& c : navigationCases()) {
        const std::string path = writeCase(dir, c);
        const auto frames = stepThrough(path);
        ASSERT_FALSE(frames.empty()) << c.name;
        NavigatedPanel panel(path);
        struct Target {
            int64_t ms;
            size_t expected;
        };
        std::vector<Target> targets = {
            {frames.front().ms - 5000, 0},
            {frames.back().ms + 60000, frames.size() - 1},
        };
        for (size_t i = 0; i < frames.size(); ++i) {
            targets.push_back({frames[i].ms, i});
            // Between this frame and the next (a gap included).
            if (i + 1 < frames.size() && frames[i + 1].ms > frames[i].ms + 1)
                targets.push_back({(frames[i].ms + frames[i + 1].ms) / 2, i});
        }
        // Backwards too, so that every landing is decoded from its key frame.
        for (auto t = targets.rbegin(); t != targets.rend(); ++t) {
            const auto shown = panel.goTo(t->ms);
            EXPECT_EQ(shown.ms, frames[t->expected].ms) << c.name << " at " << t->ms;
            EXPECT_EQ(shown.md5, frames[t->expected].md5) << c.name << " at " << t->ms;
        }
    }
}

TEST(PanelNavigation, SeekByGoesFromTheFrameOnScreen) {
    ScratchDir dir("navigation");
    const std::string path = writeCase(dir, navigationCases()[0]); // 6 frames a second
    NavigatedPanel panel(path);
    const int64_t start = int64_t{panel.session().recordingStartTime()} * 1000;
    // Nothing shown yet: from the recording's start time.
    EXPECT_EQ(panel.seekBy(1000).ms, start + 1000);
    EXPECT_EQ(panel.seekBy(1000).ms, start + 2000);
    EXPECT_EQ(panel.seekBy(-1500).ms, start + 500);
    EXPECT_EQ(panel.seekBy(100).ms, start + 500); // the next frame is at 666
    EXPECT_EQ(panel.step(1).ms, start + 666);
    EXPECT_EQ(panel.seekBy(-60000).ms, start);
    EXPECT_EQ(panel.seekBy(60000).ms, start + 3833);
}

// Speeds on the virtual clock, with the engine's own null decoders.
TEST(PanelSpeed, TheRecordedTimelineRunsAtTheChosenSpeed) {
    struct Case {
        int log2;
        uint64_t expectedMs;
    };
    const Case cases[] = {{0, 20000}, {2, 5000}, {-1, 40000}, {4, 1250}, {-3, 160000}};
    test::RecordingPlan plan;
    plan.seconds = 20;
    const test::Recording recording = test::makeRecording(plan);
    for (const Case& c : cases) {
        test::EngineHarness harness;
        ASSERT_TRUE(harness.load(recording.bytes).loaded);
        EXPECT_EQ(harness.session().setSpeedLog2(c.log2), c.log2);
        harness.play(c.expectedMs * 2 + 5000);
        const auto frames = harness.eventsOf(test::EngineEvent::Frame);
        ASSERT_EQ(frames.size(), 20u * 25u) << "every frame is presented at speed " << c.log2;
        // From the first frame to the last: 20 s less one frame of recorded time.
        const uint64_t span = frames.back().t - frames.front().t;
        const uint64_t recorded = 20000 - 40;
        const int64_t expected = c.log2 >= 0 ? recorded >> c.log2 : recorded << -c.log2;
        EXPECT_NEAR(static_cast<double>(span), static_cast<double>(expected),
                    40.0 + (c.log2 > 0 ? 10.0 : 0.0))
            << "speed 2^" << c.log2;
        // Sound from 1/2x to 2x (time-stretched by the pipe), none beyond.
        const bool sound =
            std::any_of(harness.pipeCalls().begin(), harness.pipeCalls().end(),
                        [](const test::PipeCall& p) { return p.kind == test::PipeCall::Write; });
        EXPECT_EQ(sound, std::abs(c.log2) <= 1) << "speed 2^" << c.log2;
    }
    EXPECT_EQ(test::EngineHarness().session().setSpeedLog2(9), kMaxSpeedLog2);
}

} // namespace
} // namespace corvexa
