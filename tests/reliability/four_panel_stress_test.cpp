// Four panels' engines on real recordings, driven from one user-interface
// thread by a seeded random sequence of Open, Play, Pause, Seek, Stop and
// Snapshot at real speed: real 10 ms timers, libavcodec decoding, the
// pictures converted into each panel's picture buffer by the real hand-off,
// snapshots written as JPEG files by the panel's snapshot object, audio pipes
// on the SDL device layer (the dummy driver in tests). A watchdog aborts the
// run if a command stops coming back, so a deadlock fails loudly instead of
// hanging; the sanitizer builds add leaks, bad reads and data races.
#include "player/audio/pipe_sound.h"
#include "player/audio/sdl_wave_out.h"
#include "player/engine/video_decoders.h"
#include "player/panel/panel_session.h"
#include "player/snapshot/snapshot_saver.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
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

// A panel without a screen: the real panel session (its rules, engine, slider
// and picture hand-off into a picture buffer) with a view that runs what the
// session posts on the user-interface thread, copies each announced picture
// out as a window would, and saves snapshots with the panel's snapshot object.
class Panel final : public IPanelView, public IPictureSink {
public:
    explicit Panel(std::shared_ptr<WaveOutBackend> sound) : m_pipe(std::move(sound)) {
        m_session.setPictureObserver(this);
        CCorvexa& engine = m_session.engine();
        engine.setDiagnosticsToStdout(false);
        engine.setAudioPipe(&m_pipe);
        engine.setVideoDecoderFactory(&libavVideoDecoderFactory());
    }
    ~Panel() override { m_session.shutdown(); }

    void open(const std::string& path) { ASSERT_TRUE(m_session.Open(path)) << m_message; }
    void play() { m_session.Play(); }
    void pause() { m_session.Pause(); }
    void stop() { m_session.Stop(); }
    void seek(int position) {
        m_session.beginSliderDrag();
        m_session.releaseSlider(position);
    }
    void snapshot() {
        if (m_session.Snapshot())
            ++m_snapshots;
    }
    // Runs what the engine thread posted since the last call.
    void runPosted() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_postLock);
            tasks.swap(m_posted);
        }
        for (auto& task : tasks)
            task();
    }
    uint64_t pictures() const { return m_pictures.load(); }
    int snapshots() const { return m_snapshots; }
    int picturesCopied() const { return m_copied; }

    // IPanelView
    void post(std::function<void()> task) override {
        std::lock_guard lock(m_postLock);
        m_posted.push_back(std::move(task));
    }
    void showSliderPosition(int) override {}
    void showSliderFill(int) override {}
    void showTimeLabel(const std::string&) override {}
    void showFileName(const std::string&) override {}
    void showBlank() override {}
    void showLatestPicture() override {
        const LastPicture last = m_session.lastPicture();
        if (last.width == 0)
            return;
        m_screen.resize(static_cast<size_t>(last.width) * last.height * 3);
        if (m_session.copyLatestPicture(m_screen.data(), static_cast<size_t>(last.width) * 3,
                                        last.width, last.height))
            ++m_copied;
    }
    void showMessage(MessageIcon, const std::string& text) override { m_message = text; }
    bool saveSnapshot(const SnapshotPicture& picture) override {
        m_snapshot.SetPicture(picture.bgr, picture.width, picture.height, picture.second,
                              picture.milliseconds);
        m_snapshot.SetNamePrefix(picture.deviceName, picture.deviceNameBytes);
        const bool saved = m_snapshot.SaveSnapshot(0, 0) == SnapShotDlg::Result::Saved;
        EXPECT_TRUE(saved);
        return saved;
    }
    void stopped() override {}

    // IPictureSink (engine thread): every decoded picture.
    bool OnDecodedPicture(const PictureDescriptor&, uint32_t, uint32_t) override {
        m_pictures.fetch_add(1);
        return true;
    }

private:
    SnapShotDlg m_snapshot; // user-interface thread
    std::atomic<uint64_t> m_pictures{0};
    int m_snapshots = 0;
    int m_copied = 0;
    std::vector<uint8_t> m_screen;
    std::string m_message;
    std::mutex m_postLock;
    std::deque<std::function<void()>> m_posted; // under m_postLock
    CPipeSound m_pipe; // declared before the session, whose engine keeps a pointer to it
    PanelSession m_session{*this, std::make_unique<uint8_t[]>(kPictureBufferSize)};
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
        for (auto& p : panels)
            p->runPosted();
        watchdog.progress(kNames[command]);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % (kMaxCommandGapMs + 1)));
    }
    for (auto& panel : panels) {
        panel->stop();
        panel->runPosted();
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
    int copied = 0;
    for (const auto& panel : panels)
        copied += panel->picturesCopied();
    EXPECT_GT(copied, 0) << "announced pictures were copied out as a window does";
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
