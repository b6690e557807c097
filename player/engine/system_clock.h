// The real clock and tick source: the monotonic clock read as whole seconds
// and milliseconds, and a 10 ms periodic timer with a wake event, built on
// timerfd, eventfd and poll so that the period does not drift and a stop
// request interrupts the wait at once. Skipped ticks (skipTicks) are not
// woken for at all: the timer is set to the tick after them, on the same
// grid, and a hurry() (its own eventfd) sets it back to the next tick.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <cstdint>

namespace corvexa {

class SteadyEngineClock final : public IEngineClock {
public:
    WallTime now() override;
    uint64_t nowMs() override;
};

class PeriodicTickSource final : public ITickSource {
public:
    static constexpr int kPeriodMs = 10;

    PeriodicTickSource();
    ~PeriodicTickSource() override;
    PeriodicTickSource(const PeriodicTickSource&) = delete;
    PeriodicTickSource& operator=(const PeriodicTickSource&) = delete;

    void arm() override;
    void disarm() override;
    Signal wait() override;
    void wake() override;
    void skipTicks(int count) override;
    void hurry() override;

private:
    // Sets the timer's next expiry to tick `ticksAhead` of the grid after
    // now (1: the next one), every period after it.
    void setNextTick(int ticksAhead);
    // A skip in progress ends: the timer back at the next tick.
    void endSkip();

    int m_timerFd = -1;      // exists only between arm() and disarm()
    int m_wakeFd = -1;       // the wake event, for the object's whole life
    int m_hurryFd = -1;      // hurry()'s event, likewise
    uint64_t m_gridNs = 0;   // when the period started (worker thread)
    bool m_skipping = false; // the timer is set past the next tick (worker thread)
};

} // namespace corvexa
