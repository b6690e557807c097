// The real clock and tick source: the monotonic clock read as whole seconds
// and milliseconds, and a 10 ms periodic timer with a wake event, built on
// timerfd, eventfd and poll so that the period does not drift and a stop
// request interrupts the wait at once.
#pragma once

#include "player/engine/engine_interfaces.h"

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

private:
    int m_timerFd = -1; // exists only between arm() and disarm()
    int m_wakeFd = -1;  // the wake event, for the object's whole life
};

} // namespace corvexa
