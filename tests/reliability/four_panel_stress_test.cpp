// Four panels' engines on real recordings, driven from one user-interface
// thread by a seeded random sequence of Open, Play, Pause, Seek, Stop and
// Snapshot at real speed: real 10 ms timers, libavcodec decoding, the
// pictures converted into each panel's picture buffer by the real hand-off,
// snapshots written as JPEG files by the panel's snapshot object, audio pipes
// on the SDL device layer (the dummy driver in tests). A watchdog aborts the
// run if a command stops coming back, so a deadlock fails loudly instead of
// hanging; the sanitizer builds add leaks, bad reads and data races.
#include "../tools/tool_runner.h"
#include "ccorvexa.h"
#include "picture_handoff.h"
#include "pipe_sound.h"
#include "recording_loader.h"
#include "sdl_wave_out.h"
#include "snapshot_dlg.h"
#include "video_decoders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace corvexa {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

constexpr int kPanels = 4;
constexpr int kCommands = 300;
// Pause between two commands: up to this many milliseconds, so that the
// engines walk, decode and play sound in between.
constexpr int kMaxCommandGapMs = 25;
constexpr auto kWatchdogLimit = std::chrono::seconds(60);

// Fails the run when the user-interface thread has not finished a command for
// too long: every engine call it makes must come back.
class Watchdog {
public:
    Watchdog()
        : m_thread([this] {
              std::unique_lock lock(m_mutex);
              while (!m_done) {
                  const uint64_t seen = m_progress;
                  if (!m_changed.wait_for(lock, kWatchdogLimit,
                                          [&] { return m_done || m_progress != seen; })) {
                      std::fprintf(stderr, "watchdog: command %s did not come back\n", m_what);
                      std::abort();
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void progress(const char* what) {
        std::lock_guard lock(m_mutex);
        ++m_progress;
        m_what = what;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_progress = 0;
    const char* m_what = "start";
    bool m_done = false;
    std::thread m_thread;
};

// The video window stand-in: the picture is in the buffer; nothing is painted.
class UnpaintedWindow final : public IPictureDrawTarget {
public:
    void DrawPicture(int, int, const uint8_t*) override {}
    void ShowBlank() override {}
};

// A panel without a screen: the player state, the slider lock, the picture
// buffer the decoder callbacks fill under the picture lock, and the snapshot
// object that copies the last picture from it and saves it.
class Panel final : public IEngineOwner, public IEngineObserver {
public:
    explicit Panel(std::shared_ptr<WaveOutBackend> sound)
        : m_buffer(std::make_unique<uint8_t[]>(kPictureBufferSize)), m_pipe(std::move(sound)) {
        m_handoff.setPictureBuffer(m_buffer.get());
        m_handoff.setDrawTarget(&m_window);
        const uint8_t deviceName[] = "stress";
        m_snapshot.SetNamePrefix(deviceName, sizeof deviceName);
        m_engine.setOwner(this);
        m_engine.setObserver(this);
        m_engine.setDiagnosticsToStdout(false);
        m_engine.setAudioPipe(&m_pipe);
        m_engine.setVideoDecoderFactory(&libavVideoDecoderFactory());
    }
    ~Panel() override { m_engine.ResetPlayback(); }

    void open(const std::string& path) {
        m_engine.ResetPlayback();
        const LoadOutcome outcome = LoadRecording(path, m_engine);
        ASSERT_TRUE(outcome.loaded) << outcome.message;
        m_fileSize = outcome.fileSize;
        m_state = kPlayerLoaded;
    }
    void play() {
        if (m_state == kPlayerNoFile)
            return;
        m_state = kPlayerPlaying;
        m_engine.Play();
    }
    void pause() {
        if (m_state != kPlayerPlaying)
            return;
        m_state = kPlayerPaused;
        m_engine.Pause();
    }
    void stop() {
        if (m_state == kPlayerNoFile)
            return;
        m_engine.StopPlayback();
        m_handoff.clearLastPicture();
        m_state = kPlayerNoFile;
    }
    void seek(int position) {
        if (m_state != kPlayerNoFile)
            m_engine.Seek(CCorvexa::seekTargetForSliderPosition(m_fileSize, position));
    }
    // As the Snapshot button does: the last picture is copied under the
    // picture lock, then written as a JPEG file outside it.
    void snapshot() {
        {
            std::lock_guard lock(m_handoff.pictureLock());
            const LastPicture last = m_handoff.lastPictureLocked();
            if (last.width == 0)
                return;
            m_snapshot.SetPicture(m_handoff.pictureBuffer(), last.width, last.height, last.second,
                                  last.milliseconds);
        }
        ASSERT_EQ(m_snapshot.SaveSnapshot(0, 0), SnapShotDlg::Result::Saved);
        ++m_snapshots;
    }
    uint64_t pictures() const { return m_pictures.load(); }
    int snapshots() const { return m_snapshots; }

    // IEngineOwner
    int32_t playerState() const override { return m_state.load(); }
    std::mutex& sliderLock() override { return m_sliderLock; }
    bool sliderDragging() const override { return false; }
    void postSliderPosition(int) override {}
    void postTimeLabel(const std::string&) override {}
    void storeHeaderCopy(const uint8_t*) override {}
    TotalDuration totalDuration() const override { return {}; }
    bool OnDecodedPicture(const PictureDescriptor& p, uint32_t second,
                          uint32_t milliseconds) override {
        m_pictures.fetch_add(1);
        return m_handoff.OnDecodedPicture(p.width, p.height, p.y, p.u, p.v, p.yStride, p.uStride,
                                          second, milliseconds);
    }

    // IEngineObserver
    void onFramePresented(uint32_t, uint32_t, uint64_t, uint8_t) override {}
    void onSecondEntered(uint32_t, uint64_t, uint64_t) override {}
    void onDiagnostic(const std::string&) override {}
    void onSeek(int64_t, int64_t) override {}
    void onResync(int64_t, int64_t) override {}
    void onFinished() override {}

private:
    std::atomic<int32_t> m_state{kPlayerNoFile};
    std::mutex m_sliderLock;
    std::unique_ptr<uint8_t[]> m_buffer;
    UnpaintedWindow m_window;
    PictureHandoff m_handoff;
    SnapShotDlg m_snapshot; // user-interface thread
    std::atomic<uint64_t> m_pictures{0};
    int m_snapshots = 0;
    uint64_t m_fileSize = 0;
    CPipeSound m_pipe; // declared before the engine, which keeps a pointer to it
    CCorvexa m_engine;
};

TEST(FourPanelStress, RandomCommandsOnFourPlayingPanels) {
    int argc = 1;
    char name[] = "four_panel_stress_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ScratchDir dir("stress");
    // Snapshots are written into the current folder.
    const QString previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.file(""))));
    const std::vector<std::vector<std::string>> variants = {
        {"--audio", "g711"},
        {"--codec", "mpeg4", "--audio", "g723"},
        {"--camera", "--audio", "adpcm"},
        {"--audio", "g711", "--keyint", "5", "--gap", "1:2"},
    };
    std::vector<std::string> recordings;
    for (size_t i = 0; i < variants.size(); ++i) {
        recordings.push_back(dir.file("r" + std::to_string(i) + ".msd"));
        std::vector<std::string> args = {"--synthetic", "--size",  "320x192", "--duration",
                                         "4",           "--quiet", "-o",      recordings.back()};
        args.insert(args.end(), variants[i].begin(), variants[i].end());
        ASSERT_EQ(runProgram(MSDMUX_PATH, args).status, 0);
    }

    std::shared_ptr<WaveOutBackend> sound = makeSdlWaveOut();
    std::vector<std::unique_ptr<Panel>> panels;
    for (int i = 0; i < kPanels; ++i)
        panels.push_back(std::make_unique<Panel>(sound));

    Watchdog watchdog;
    std::mt19937 random(20261215);
    for (int i = 0; i < kPanels; ++i) {
        panels[i]->open(recordings[i]);
        panels[i]->play();
    }
    enum Command { Open, Play, Pause, Seek, Stop, Snapshot, kCommandKinds };
    static const char* const kNames[] = {"Open", "Play", "Pause", "Seek", "Stop", "Snapshot"};
    for (int n = 0; n < kCommands; ++n) {
        Panel& panel = *panels[random() % kPanels];
        // Play, Seek and Snapshot come more often than the others, so that
        // the panels spend most of the run playing.
        static const Command kWeighted[] = {Open, Play, Play, Play,     Pause,   Seek,
                                            Seek, Seek, Stop, Snapshot, Snapshot};
        const Command command = kWeighted[random() % std::size(kWeighted)];
        switch (command) {
        case Open:
            panel.open(recordings[random() % recordings.size()]);
            break;
        case Play:
            panel.play();
            break;
        case Pause:
            panel.pause();
            break;
        case Seek:
            panel.seek(static_cast<int>(random() % 101));
            break;
        case Stop:
            panel.stop();
            break;
        case Snapshot:
            panel.snapshot();
            break;
        case kCommandKinds:
            break;
        }
        QCoreApplication::processEvents();
        watchdog.progress(kNames[command]);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % (kMaxCommandGapMs + 1)));
    }
    for (auto& panel : panels) {
        panel->stop();
        watchdog.progress("final Stop");
    }

    uint64_t pictures = 0;
    int snapshots = 0;
    for (const auto& panel : panels) {
        pictures += panel->pictures();
        snapshots += panel->snapshots();
    }
    // The panels really played: pictures were decoded and some were saved,
    // each file a whole JPEG picture of the recordings' size.
    EXPECT_GT(pictures, 0u);
    EXPECT_GT(snapshots, 0);
    panels.clear();
    const QStringList files = QDir().entryList({QStringLiteral("*.jpg")}, QDir::Files);
    EXPECT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        const QImage image(file, "JPEG");
        EXPECT_EQ(image.size(), QSize(320, 192)) << file.toStdString();
    }
    QDir::setCurrent(previousFolder);
}

} // namespace
} // namespace corvexa
