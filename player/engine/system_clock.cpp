/*
 * Reads the monotonic clock and joins a timerfd and two eventfds into one wait loop that reports
 * ticks and wakes. arm() fixes the grid's origin, and setNextTick places each expiry on that grid,
 * whether for the next tick or past skipped ones. wake() and hurry() only write to their eventfd;
 * the change to the skip and timer state that they call for happens later, inside wait().
 */
#include "player/engine/system_clock.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace corvexa {

namespace {

// An eventfd's count set, and read back to zero (the waiter's manual reset).
void signalEvent(int fd) {
    const uint64_t one = 1;
    if (fd >= 0)
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

void clearEvent(int fd) {
    uint64_t count;
    // The first read returns the count and resets it to 0; the next one fails because the
    // descriptor is non-blocking, which ends the loop.
    while (read(fd, &count, sizeof count) > 0) {
    }
}

uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

WallTime SteadyEngineClock::now() {
    const uint64_t ns = monotonicNs();
    return {static_cast<uint32_t>(ns / 1000000000u),
            static_cast<uint32_t>(ns % 1000000000u / 1000000u)};
}

uint64_t SteadyEngineClock::nowMs() {
    return monotonicNs() / 1000000u;
}

PeriodicTickSource::PeriodicTickSource() {
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_hurryFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PeriodicTickSource::~PeriodicTickSource() {
    disarm();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    if (m_hurryFd >= 0)
        close(m_hurryFd);
}

void PeriodicTickSource::arm() {
    if (m_timerFd < 0)
        m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_timerFd < 0)
        return;
    m_gridNs = monotonicNs();
    m_skipping = false;
    setNextTick(1);
}

void PeriodicTickSource::disarm() {
    if (m_timerFd >= 0) {
        close(m_timerFd);
        m_timerFd = -1;
    }
    m_skipping = false;
}

void PeriodicTickSource::setNextTick(int ticksAhead) {
    constexpr uint64_t kPeriodNs = uint64_t{kPeriodMs} * 1000000u;
    const uint64_t now = monotonicNs();
    const uint64_t passed = now > m_gridNs ? (now - m_gridNs) / kPeriodNs : 0;
    // At 25 ms after the grid's start passed is 2, so ticksAhead 1 gives 30 ms and 4 gives 60 ms.
    // The expiry is absolute, so a delay before the timer call does not shift the grid.
    const uint64_t next = m_gridNs + (passed + static_cast<uint64_t>(ticksAhead)) * kPeriodNs;
    itimerspec period{};
    period.it_value.tv_sec = static_cast<time_t>(next / 1000000000u);
    period.it_value.tv_nsec = static_cast<long>(next % 1000000000u);
    period.it_interval.tv_nsec = static_cast<long>(kPeriodNs);
    timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &period, nullptr);
}

void PeriodicTickSource::endSkip() {
    // Without a skip the timer already stands at the next tick (and setting
    // it again could drop one that is due but not yet read).
    if (m_skipping && m_timerFd >= 0) {
        m_skipping = false;
        setNextTick(1);
    }
}

ITickSource::Signal PeriodicTickSource::wait() {
    for (;;) {
        pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {m_hurryFd, POLLIN, 0}, {m_timerFd, POLLIN, 0}};
        const int n = poll(fds, m_timerFd >= 0 ? 3 : 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Without a working poll there is nothing to pace by; report a
            // wake so the caller checks its stop flag instead of spinning.
            return Signal::Wake;
        }
        // Handled before the tick but without returning: a hurry only moves the timer, and the
        // wait goes on.
        if (fds[1].revents & POLLIN) {
            clearEvent(m_hurryFd);
            endSkip();
        }
        if (fds[0].revents & POLLIN) {
            clearEvent(m_wakeFd);
            endSkip();
            return Signal::Wake;
        }
        if (m_timerFd >= 0 && (fds[2].revents & POLLIN)) {
            uint64_t expirations;
            // Resetting the timer in endSkip can leave nothing to read although poll reported it;
            // the non-blocking read then fails and the loop polls again. Several expirations since
            // the last read come out as one Tick.
            if (read(m_timerFd, &expirations, sizeof expirations) > 0) {
                m_skipping = false;
                return Signal::Tick;
            }
        }
    }
}

void PeriodicTickSource::wake() {
    signalEvent(m_wakeFd);
}

void PeriodicTickSource::skipTicks(int count) {
    if (count <= 0 || m_timerFd < 0)
        return;
    m_skipping = true;
    // A count of 3 sets the timer to the fourth tick ahead, so three pass without a wakeup.
    setNextTick(count + 1);
}

void PeriodicTickSource::hurry() {
    signalEvent(m_hurryFd);
}

} // namespace corvexa
