// A clock and tick source that run without real waiting: every tick moves
// the clock forward by exactly 10 ms. With it the engine thread walks a
// recording as fast as it can while every timing decision comes out the same
// on every run, which is what tests and `corvexa-cli play --virtual-time` need.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace corvexa {

class VirtualClock final : public IEngineClock, public ITickSource {
public:
    static constexpr uint32_t kTickMs = 10;

    // startMs is the clock's reading before the first tick. It must leave
    // whole seconds above 0, since a wall time of 0 seconds means "no timing
    // reference" to the engine.
    explicit VirtualClock(uint64_t startMs = 100000);

    // Runs on the engine thread right after the clock has moved to nowMs and
    // before the tick reaches the engine. This is where a test or the command
    // line applies what it scheduled for that moment (a seek, a pause), so
    // that it lands on the same tick on every run. A hook that calls hold()
    // ends the run there: that tick reaches the engine as a wake, so the
    // engine does nothing more on it. Set before the thread starts.
    void setTickHook(std::function<void(uint64_t nowMs)> hook);

    // After hold(), wait() no longer produces ticks; it blocks until wake().
    // Lets a finished run stop without spinning through empty ticks.
    void hold();
    // Lets wait() produce ticks again after hold().
    void release();

    WallTime now() override;
    uint64_t nowMs() override;

    void arm() override;
    void disarm() override;
    Signal wait() override;
    void wake() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    uint64_t m_nowMs; // guarded by m_mutex
    bool m_wakeSet = false;
    bool m_held = false;
    std::function<void(uint64_t)> m_hook;
};

} // namespace corvexa
