// A clock and tick source that run without real waiting: every tick moves
// the clock forward by exactly 10 ms. With it the engine thread walks a
// recording as fast as it can while every timing decision comes out the same
// on every run, which is what tests and `corvexa-cli play --virtual-time` need.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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

namespace corvexa {

// One virtual clock for several engines that tick in lockstep: the clock
// moves on by 10 ms only once every engine whose tick source is armed waits
// for its next tick, so that what the engines do at one moment happens on the
// same tick on every run, whichever thread gets there first.
class SharedVirtualClock final : public IEngineClock {
public:
    explicit SharedVirtualClock(uint64_t startMs = 100000);
    ~SharedVirtualClock() override;

    // A tick source for one engine; it belongs to the clock.
    ITickSource& addEngine();

    // Runs, on the thread that moves the clock, right after each move and
    // before any engine sees the tick. Set before any engine runs.
    void setTickHook(std::function<void(uint64_t nowMs)> hook);
    // After hold() the clock no longer moves; waits block until a wake or
    // release(), which lets it move again (for engines to join first).
    void hold();
    void release();
    // How many engines' tick sources are armed (their threads run).
    size_t armedEngines();

    WallTime now() override;
    uint64_t nowMs() override;

private:
    class Member;
    friend class Member;

    ITickSource::Signal wait(Member& member);
    void advanceIfAllWait(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_nowMs;     // guarded by m_mutex
    uint64_t m_ticks = 0; // ticks so far
    bool m_held = false;
    bool m_inHook = false; // the hook runs: no engine takes the new tick yet
    std::vector<std::unique_ptr<Member>> m_members;
    std::function<void(uint64_t)> m_hook;
};

} // namespace corvexa
