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
}

PeriodicTickSource::~PeriodicTickSource() {
    disarm();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void PeriodicTickSource::arm() {
    if (m_timerFd < 0)
        m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_timerFd < 0)
        return;
    itimerspec period{};
    period.it_value.tv_nsec = kPeriodMs * 1000000L;
    period.it_interval.tv_nsec = kPeriodMs * 1000000L;
    timerfd_settime(m_timerFd, 0, &period, nullptr);
}

void PeriodicTickSource::disarm() {
    if (m_timerFd >= 0) {
        close(m_timerFd);
        m_timerFd = -1;
    }
}

ITickSource::Signal PeriodicTickSource::wait() {
    for (;;) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_timerFd, POLLIN, 0}};
        const int n = poll(fds, m_timerFd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Without a working poll there is nothing to pace by; report a
            // wake so the caller checks its stop flag instead of spinning.
            return Signal::Wake;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Reading clears the event: a manual reset done by the waiter.
            while (read(m_wakeFd, &count, sizeof count) > 0) {
            }
            return Signal::Wake;
        }
        if (m_timerFd >= 0 && (fds[1].revents & POLLIN)) {
            uint64_t expirations;
            if (read(m_timerFd, &expirations, sizeof expirations) > 0)
                return Signal::Tick;
        }
    }
}

void PeriodicTickSource::wake() {
    const uint64_t one = 1;
    if (m_wakeFd >= 0)
        while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

} // namespace corvexa
