// Runs the real engine thread on a virtual clock over recordings made by our
// writer, and records everything the engine does with the time it did it.
#pragma once

#include "player/engine/playback_engine.h"
#include "player/engine/recording_loader.h"
#include "player/engine/virtual_clock.h"
#include "player/panel/panel_session.h"
#include "tools/msdwriter/msd_writer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::test {

// One thing the engine did, at t ms after Play on the virtual clock.
struct EngineEvent {
    enum Kind { Frame, Second, Label, Slider, Diagnostic, Seek, Resync, Finished };
    Kind kind;
    uint64_t t = 0;
    uint32_t second = 0;       // Frame, Second
    uint32_t milliseconds = 0; // Frame
    int64_t offset = 0;        // Frame, Second; Seek: landed (-1 none); Resync: landed
    int64_t target = 0;        // Seek: the request; Resync: where the scan began
    uint64_t audioBytes = 0;   // Second
    uint8_t frameType = 0;     // Frame
    int position = 0;          // Slider
    std::string text{};        // Label, Diagnostic
};

// What the engine wrote to the audio pipe, in order.
struct PipeCall {
    enum Kind { Open, On, Off, Write, Stop, Flush };
    Kind kind;
    uint64_t t = 0;
    size_t bytes = 0;
    uint32_t tag = 0;
};

// Describes a recording for makeRecording: `seconds` seconds from startTime,
// `fps` frames a second at ms 0, 1000/fps, ...; a key frame every keyInterval
// frames (counted over the whole file); one audio block of audioBytes per second.
struct RecordingPlan {
    int seconds = 5;
    int fps = 25;
    int keyInterval = 25;
    size_t audioBytes = 800;
    uint32_t startTime = 1704067200;
    uint32_t indexSpan = 0;
    // Seconds (counted from 0) left out of the file: a hole in the recording.
    std::vector<int> skippedSeconds{};
    // Seconds written with audio only / video only.
    std::vector<int> audioOnlySeconds{};
    std::vector<int> videoOnlySeconds{};
    size_t framePayload = 300;
};

struct Recording {
    std::vector<uint8_t> bytes;
    msd::MsdLayout layout;
    std::vector<bool> keyFrame;        // per layout.videoFrames entry
    std::vector<uint32_t> frameSecond; // per layout.videoFrames entry
    std::vector<uint16_t> frameMs;     // per layout.videoFrames entry
};

Recording makeRecording(const RecordingPlan& plan);

// The first key frame at or after the second a seek to target reaches: the
// last second record that lies before target (or the first one). -1 if none.
// Worked out from the writer's layout, independently of the engine.
int64_t expectedSeekLanding(const Recording& r, int64_t target);

// Writes bytes to a file of the running test's own name and returns its path.
std::string writeTestFile(const std::vector<uint8_t>& bytes, const std::string& suffix = "");

// A panel session's view that records what the engine reports through it,
// the engine's observer and its audio pipe.
class EngineHarness final : public IPanelView,
                            public IEngineObserver,
                            public IAudioPipe,
                            public IPictureSink {
public:
    EngineHarness();
    ~EngineHarness() override;

    // Loads the file through the real loader into the engine.
    LoadOutcome load(const std::vector<uint8_t>& bytes);
    LoadOutcome loadPath(const std::string& path);

    // Runs fn on the engine thread on the first tick at or after atMs.
    void at(uint64_t atMs, std::function<void()> fn);
    // Pause / resume through the panel session.
    void pauseAt(uint64_t atMs);
    void playAt(uint64_t atMs);
    // A slider release at position 0..100, as the panel computes it.
    void seekAt(uint64_t atMs, int position);
    void seekOffsetAt(uint64_t atMs, int64_t target);

    // Plays until the walk has finished (and lingerMs more) or maxMs have
    // passed, then stops the engine thread. Returns the time it stopped at.
    // Times are counted from this call; events keep accumulating.
    uint64_t play(uint64_t maxMs, uint64_t lingerMs = 100);

    // Starts playing and returns at once; the caller stops the engine.
    void start();

    CCorvexa& engine() { return m_session.engine(); }
    PanelSession& session() { return m_session; }
    VirtualClock& clock() { return m_clock; }
    // The clock's time at the last play() or start(): events' t counts from it.
    uint64_t playStartMs() const { return m_playStart; }
    const std::vector<EngineEvent>& events() const { return m_events; }
    const std::vector<PipeCall>& pipeCalls() const { return m_pipe; }
    std::vector<EngineEvent> eventsOf(EngineEvent::Kind kind) const;
    std::vector<std::string> diagnostics() const;
    bool finished() const;
    const uint8_t* headerCopy() {
        m_headerCopy = m_session.headerCopy();
        return m_headerCopy.data();
    }
    int decodedPictures() const { return m_pictures; }

    // IPanelView: reports run at once, on the engine thread; only what the
    // engine reports is recorded, not what loading a file shows.
    void post(std::function<void()> task) override;
    void showSliderPosition(int position) override;
    void showSliderFill(int) override {}
    void showTimeLabel(const std::string& text) override;
    void showFileName(const std::string&) override {}
    void showBlank() override {}
    void showLatestPicture() override {}
    void showMessage(MessageIcon, const std::string& text) override { m_lastMessage = text; }
    bool saveSnapshot(const SnapshotPicture&) override { return false; }
    void stopped() override {}

    // IPictureSink
    bool OnDecodedPicture(const PictureDescriptor&, uint32_t, uint32_t) override;

    // IEngineObserver
    void onFramePresented(uint32_t second, uint32_t ms, uint64_t offset, uint8_t type) override;
    void onSecondEntered(uint32_t second, uint64_t offset, uint64_t audioBytes) override;
    void onDiagnostic(const std::string& line) override;
    void onSeek(int64_t target, int64_t landed) override;
    void onResync(int64_t from, int64_t landed) override;
    void onFinished() override;

    // IAudioPipe
    bool OpenOutput() override;
    void setOn(bool on) override;
    void WriteBlock(const uint8_t* data, size_t length, uint32_t tag) override;
    void StopOutput() override;
    void FlushQueue() override;

private:
    uint64_t now() { return m_clock.nowMs() - m_playStart; }
    void playFromAnyState();
    void onTick(uint64_t nowMs);

    VirtualClock m_clock;
    uint64_t m_playStart = 0;
    std::array<uint8_t, kHeaderCopySize> m_headerCopy{};
    bool m_inPost = false; // engine thread: a report of the engine's is being shown
    std::string m_lastMessage;
    int m_pictures = 0;

    struct Scheduled {
        uint64_t atMs;
        std::function<void()> fn;
        bool done = false;
    };
    std::vector<Scheduled> m_scheduled;
    uint64_t m_maxMs = 0;
    uint64_t m_lingerMs = 0;
    std::optional<uint64_t> m_finishedAt;
    std::mutex m_doneLock;
    std::condition_variable m_doneChanged;
    bool m_done = false;

    // Written on the engine thread only, read after it has stopped.
    std::vector<EngineEvent> m_events;
    std::vector<PipeCall> m_pipe;

    PanelSession m_session{*this, nullptr}; // last: its engine stops before the rest goes
};

} // namespace corvexa::test
