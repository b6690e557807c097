// The engine thread's life: stopping it while it sits in a decoder, stopping
// and restarting it, and playing against the real 10 ms timer.
#include "player/engine/engine_null_parts.h"
#include "player/engine/system_clock.h"
#include "tests/player/engine/engine_harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace corvexa::test {
namespace {

// A decoder that holds the engine thread inside its first decode call until
// released, then checks that the payload it was given is still intact.
class BlockingDecoders final : public IVideoDecoderFactory, public IVideoDecoder {
public:
    std::unique_ptr<IVideoDecoder> open(uint32_t, int, int, IPictureSink&) override {
        return std::unique_ptr<IVideoDecoder>(new Forward(*this));
    }
    bool decode(const uint8_t* data, size_t length, uint32_t, uint32_t, bool) override {
        std::unique_lock lock(m_mutex);
        if (m_calls++ > 0)
            return true;
        const std::vector<uint8_t> before(data, data + length);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        // The recording buffer must still be there, unchanged.
        m_payloadIntact = std::equal(before.begin(), before.end(), data);
        return true;
    }
    void waitUntilEntered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool payloadIntact() {
        std::lock_guard lock(m_mutex);
        return m_payloadIntact;
    }

private:
    struct Forward final : IVideoDecoder {
        explicit Forward(BlockingDecoders& to) : target(to) {}
        bool decode(const uint8_t* d, size_t n, uint32_t s, uint32_t ms, bool first) override {
            return target.decode(d, n, s, ms, first);
        }
        BlockingDecoders& target;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    bool m_entered = false;
    bool m_released = false;
    bool m_payloadIntact = false;
};

TEST(EngineThread, StopThatOutlastsItsWaitKeepsTheBufferUntilTheThreadHasEnded) {
    const Recording r = makeRecording({.seconds = 2});
    BlockingDecoders decoders;
    EngineHarness h;
    h.engine().setVideoDecoderFactory(&decoders);
    ASSERT_TRUE(h.load(r.bytes).loaded);
    int overdue = 0;
    h.engine().setStopWaitMs(0);
    h.engine().setStopOverdueHandler([&] {
        ++overdue;
        // The thread is still inside the decoder: let it go on only now that
        // the stop has given up waiting and the buffer would be freed next.
        decoders.release();
    });
    h.start();
    decoders.waitUntilEntered();

    h.engine().ResetPlayback();
    EXPECT_EQ(overdue, 1);
    EXPECT_TRUE(decoders.payloadIntact());
    EXPECT_FALSE(h.engine().threadAlive());
    EXPECT_EQ(h.engine().dataLength(), 0u);
    EXPECT_EQ(h.engine().cursorOffset(), -1);
}

TEST(EngineThread, StopWhilePlayingThenLoadAndPlayAgain) {
    const Recording r = makeRecording({.seconds = 3});
    EngineHarness h;
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.start();
    h.engine().StopPlayback();
    EXPECT_FALSE(h.engine().threadAlive());
    EXPECT_EQ(h.engine().playMode(), PlayMode::Idle);
    EXPECT_EQ(h.engine().dataLength(), 0u);
    EXPECT_EQ(h.engine().walkState(), WalkState::AtHeader);

    // Reloading starts again from the header and plays the whole file.
    const size_t before = h.eventsOf(EngineEvent::Frame).size();
    ASSERT_TRUE(h.load(r.bytes).loaded);
    h.play(20000);
    EXPECT_EQ(h.eventsOf(EngineEvent::Frame).size() - before, r.layout.videoFrames.size());
    EXPECT_TRUE(h.finished());
}

// A panel for the real-time run: it only counts frames and waits for the end.
class FinishWatcher final : public NullEngineOwner, public NullEngineObserver {
public:
    void postTimeLabel(const std::string& text) override { lastLabel = text; }
    TotalDuration totalDuration() const override { return {0, 0, 1}; }
    void onFramePresented(uint32_t, uint32_t, uint64_t, uint8_t) override { ++frames; }
    void onFinished() override {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }
    void waitUntilFinished() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_finished; });
    }
    // Written on the engine thread, read after it has stopped.
    int frames = 0;
    std::string lastLabel;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
};

TEST(EngineThread, PlaysToTheEndOnTheRealTimer) {
    const Recording r = makeRecording({.seconds = 1, .fps = 10});
    CCorvexa engine; // the monotonic clock and the timerfd tick
    FinishWatcher watcher;
    engine.setOwner(&watcher);
    engine.setObserver(&watcher);
    const LoadOutcome loaded = LoadRecording(writeTestFile(r.bytes), engine);
    ASSERT_TRUE(loaded.loaded);
    engine.Play();
    watcher.waitUntilFinished();
    engine.StopPlayback();
    EXPECT_EQ(watcher.frames, 10);
    EXPECT_EQ(watcher.lastLabel, "00:01/00:01");
}

} // namespace
} // namespace corvexa::test
