/*
 * Builds small recordings with known offsets and plays them through a real session and engine,
 * noting each callback with its time. The harness object itself is the picture observer, the
 * engine observer and the audio pipe, so everything the engine reports ends up in its two lists,
 * events and pipe calls. play starts a run and blocks; the clock's tick hook fires scheduled
 * actions, decides when the run is over, holds the clock and wakes play, which then stops the
 * engine thread. The lists have no lock of their own, so read them after play has returned.
 */
#include "tests/player/engine/engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace corvexa::test {

// keyFrame, frameSecond and frameMs grow by one entry per written frame and so share their index
// with layout.videoFrames. keyInterval must not be zero if frames are written.
Recording makeRecording(const RecordingPlan& plan) {
    msd::MsdWriter writer({.deviceName = "EngineTest",
                           .videoCodecTag = kVideoTagH264,
                           .width = 320,
                           .height = 192,
                           .audioCodecTag = kAudioTagG711,
                           .startTime = plan.startTime,
                           .indexSpan = plan.indexSpan});
    Recording r;
    auto contains = [](const std::vector<int>& v, int x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    // Also counts the frames an audio-only second leaves out, but not those of a skipped second.
    // At 25 fps with second 1 audio-only, the first frame of second 2 has number 50 but index 25
    // in the layout.
    int frameNumber = 0;
    for (int s = 0; s < plan.seconds; ++s) {
        // No record at all is written, which leaves a gap in the times.
        if (contains(plan.skippedSeconds, s))
            continue;
        const uint32_t time = plan.startTime + static_cast<uint32_t>(s);
        writer.beginSecond(time);
        if (!contains(plan.videoOnlySeconds, s) && plan.audioBytes > 0) {
            // Each second gets its own fill byte, 0xfc for second 3, so blocks can be told apart
            // until the value wraps after 256 seconds.
            std::vector<uint8_t> audio(plan.audioBytes, static_cast<uint8_t>(0xff - s));
            writer.addAudioBlock(audio);
        }
        for (int f = 0; f < plan.fps; ++f, ++frameNumber) {
            if (contains(plan.audioOnlySeconds, s))
                continue;
            const bool key = frameNumber % plan.keyInterval == 0;
            // Integer division, staying below 1000: at 25 fps the last frame of a second gets 960.
            const auto ms = static_cast<uint16_t>(f * 1000 / plan.fps);
            // Only the low byte of the number is kept, so frame 256 is filled with 0 again.
            std::vector<uint8_t> payload(plan.framePayload, static_cast<uint8_t>(frameNumber));
            writer.addVideoFrame(payload, ms, key ? kKeyFrameType : 0);
            r.keyFrame.push_back(key);
            r.frameSecond.push_back(time);
            r.frameMs.push_back(ms);
        }
    }
    r.layout = writer.layout();
    r.bytes = writer.finish();
    return r;
}

// Works out from the layout alone where a seek should land, as a check on the engine; -1 means
// there is no key frame to land on. Needs second offsets in ascending order.
int64_t expectedSeekLanding(const Recording& r, int64_t target) {
    const auto& seconds = r.layout.seconds;
    if (seconds.empty())
        return -1;
    size_t reached = 0;
    // Strictly less: with seconds at 100 and 9000, target 9000 stays at the first and 9001 reaches
    // the second. A target before the first second also stays there.
    while (reached + 1 < seconds.size() && seconds[reached + 1] < target)
        ++reached;
    // There is no upper bound, so if the reached second holds no key frame the result is one from
    // a later second.
    for (size_t i = 0; i < r.layout.videoFrames.size(); ++i)
        if (r.layout.videoFrames[i] > seconds[reached] && r.keyFrame[i])
            return r.layout.videoFrames[i];
    return -1;
}

// Must be called while a test is running, as there is no current test info otherwise. A second
// call in the same test overwrites the file unless it passes another suffix.
std::string writeTestFile(const std::vector<uint8_t>& bytes, const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
    // Names of parameterized tests contain slashes, which would otherwise be taken as directories.
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path dir =
        std::filesystem::path(CORVEXA_BINARY_DIR) / "engine_test_files";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".msd")).string();
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(msd::saveFile(path, bytes));
    return path;
}

EngineHarness::EngineHarness() {
    m_session.setPictureObserver(this);
    CCorvexa& engine = m_session.engine();
    engine.setObserver(this);
    engine.setAudioPipe(this);
    engine.setDiagnosticsToStdout(false);
    engine.setClock(m_clock, m_clock);
    // The hook captures this, as the registrations above do, so the harness must stay at one
    // address.
    m_clock.setTickHook([this](uint64_t nowMs) { onTick(nowMs); });
}

EngineHarness::~EngineHarness() {
    // Done in the destructor body, while the clock, the lists and the callbacks the engine uses
    // still exist.
    m_session.shutdown();
}

LoadOutcome EngineHarness::load(const std::vector<uint8_t>& bytes) {
    return loadPath(writeTestFile(bytes));
}

LoadOutcome EngineHarness::loadPath(const std::string& path) {
    // The session stops and unloads first, then reads the file in.
    m_lastMessage.clear();
    LoadOutcome out;
    out.loaded = m_session.Open(path);
    out.message = m_lastMessage;
    out.fileSize = m_session.fileSize();
    out.duration = m_session.totalDuration();
    out.playerState = m_session.playerState();
    return out;
}

// Times count from the start of play. Call it before the run, never from a scheduled action:
// onTick is walking this vector without a lock, and growing it would invalidate the loop.
void EngineHarness::at(uint64_t atMs, std::function<void()> fn) {
    m_scheduled.push_back({atMs, std::move(fn)});
}

void EngineHarness::pauseAt(uint64_t atMs) {
    at(atMs, [this] { m_session.Pause(); });
}

void EngineHarness::playAt(uint64_t atMs) {
    at(atMs, [this] { m_session.Play(); });
}

// Takes a slider position and goes through the session, as a released slider would; seekOffsetAt
// hands a file offset straight to the engine.
void EngineHarness::seekAt(uint64_t atMs, int position) {
    at(atMs, [this, position] { m_session.releaseSlider(position); });
}

void EngineHarness::seekOffsetAt(uint64_t atMs, int64_t target) {
    at(atMs, [this, target] { m_session.engine().Seek(target); });
}

void EngineHarness::onTick(uint64_t nowMs) {
    const uint64_t t = nowMs - m_playStart;
    bool pending = false;
    // Actions due on the same tick run in the order they were added, not by their times. Each runs
    // once, on the first tick at or after its time.
    for (auto& s : m_scheduled) {
        if (!s.done && t >= s.atMs) {
            s.done = true;
            s.fn();
        }
        pending = pending || !s.done;
    }
    // The time limit wins over everything. Otherwise waiting actions keep a finished run alive:
    // with the finish at 6000, a linger of 500 and an action at 8000, the run ends on the tick
    // that fires the action.
    const bool over = t >= m_maxMs || (m_finishedAt && !pending && t >= *m_finishedAt + m_lingerMs);
    if (!over)
        return;
    m_clock.hold(); // this tick and any later one do nothing
    // Setting the flag under the lock keeps the wake-up from slipping in between the waiter's
    // check and its sleep.
    std::lock_guard lock(m_doneLock);
    m_done = true;
    m_doneChanged.notify_all();
}

uint64_t EngineHarness::play(uint64_t maxMs, uint64_t lingerMs) {
    // The engine thread is not running here: this thread owns the run state.
    m_maxMs = maxMs;
    m_lingerMs = lingerMs;
    m_finishedAt.reset();
    m_done = false;
    // The previous run left the clock held. It is released after the limits and flags are reset,
    // so that no tick sees old values.
    m_clock.release();
    m_playStart = m_clock.nowMs();
    playFromAnyState();
    {
        std::unique_lock lock(m_doneLock);
        m_doneChanged.wait(lock, [this] { return m_done; });
    }
    // Read before the thread is stopped, while the held clock still shows the time the run ended.
    const uint64_t stoppedAt = now();
    m_session.engine().StopThread();
    return stoppedAt;
}

// Returns at once with the engine running; the limit is out of reach, so a long run is not cut
// off.
void EngineHarness::start() {
    m_maxMs = UINT64_MAX;
    m_playStart = m_clock.nowMs();
    playFromAnyState();
}

void EngineHarness::playFromAnyState() {
    // A run that ended while playing left the session in Playing, where Play
    // does nothing: pause first, as a user would press Pause then Play.
    m_session.Pause();
    m_session.Play();
}

std::vector<EngineEvent> EngineHarness::eventsOf(EngineEvent::Kind kind) const {
    std::vector<EngineEvent> out;
    std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(out),
                 [kind](const EngineEvent& e) { return e.kind == kind; });
    return out;
}

std::vector<std::string> EngineHarness::diagnostics() const {
    std::vector<std::string> out;
    for (const auto& e : eventsOf(EngineEvent::Diagnostic))
        out.push_back(e.text);
    return out;
}

// play does not empty the event list, so after a second run this can still answer for the first.
bool EngineHarness::finished() const {
    return !eventsOf(EngineEvent::Finished).empty();
}

// Runs the task at once on the calling thread. The flag lets the two show methods below record
// only what arrives through a post; posts must not nest, because the inner one would clear it
// early.
void EngineHarness::post(std::function<void()> task) {
    m_inPost = true;
    task();
    m_inPost = false;
}

void EngineHarness::showSliderPosition(int position) {
    if (m_inPost)
        m_events.push_back({.kind = EngineEvent::Slider, .t = now(), .position = position});
}

void EngineHarness::showTimeLabel(const std::string& text) {
    if (m_inPost)
        m_events.push_back({.kind = EngineEvent::Label, .t = now(), .text = text});
}

bool EngineHarness::OnDecodedPicture(const PictureDescriptor&, uint32_t, uint32_t) {
    ++m_pictures;
    return true;
}

// The offset is stored signed, like those of the layout, so tests can compare the two directly.
void EngineHarness::onFramePresented(uint32_t second, uint32_t ms, uint64_t offset, uint8_t type) {
    m_events.push_back({.kind = EngineEvent::Frame,
                        .t = now(),
                        .second = second,
                        .milliseconds = ms,
                        .offset = static_cast<int64_t>(offset),
                        .frameType = type});
}

void EngineHarness::onSecondEntered(uint32_t second, uint64_t offset, uint64_t audioBytes) {
    m_events.push_back({.kind = EngineEvent::Second,
                        .t = now(),
                        .second = second,
                        .offset = static_cast<int64_t>(offset),
                        .audioBytes = audioBytes});
}

void EngineHarness::onDiagnostic(const std::string& line) {
    m_events.push_back({.kind = EngineEvent::Diagnostic, .t = now(), .text = line});
}

void EngineHarness::onSeek(int64_t target, int64_t landed) {
    m_events.push_back({.kind = EngineEvent::Seek, .t = now(), .offset = landed, .target = target});
}

// Stored like a seek: offset is where the scan landed, negative for nowhere, and target is where
// it started.
void EngineHarness::onResync(int64_t from, int64_t landed) {
    m_events.push_back({.kind = EngineEvent::Resync, .t = now(), .offset = landed, .target = from});
}

void EngineHarness::onFinished() {
    // The first finish counts, so a later one, say after a seek, does not extend the linger time.
    if (!m_finishedAt)
        m_finishedAt = now();
    m_events.push_back({.kind = EngineEvent::Finished, .t = now()});
}

// Reports success, so the engine behaves as if a sound device were present.
bool EngineHarness::OpenOutput() {
    m_pipe.push_back({.kind = PipeCall::Open, .t = now()});
    return true;
}

void EngineHarness::setOn(bool on) {
    m_pipe.push_back({.kind = on ? PipeCall::On : PipeCall::Off, .t = now()});
}

// Keeps length and tag but not the data. All pipe calls share one list, which preserves their
// order relative to each other.
void EngineHarness::WriteBlock(const uint8_t*, size_t length, uint32_t tag) {
    m_pipe.push_back({.kind = PipeCall::Write, .t = now(), .bytes = length, .tag = tag});
}

void EngineHarness::StopOutput() {
    m_pipe.push_back({.kind = PipeCall::Stop, .t = now()});
}

void EngineHarness::FlushQueue() {
    m_pipe.push_back({.kind = PipeCall::Flush, .t = now()});
}

} // namespace corvexa::test
