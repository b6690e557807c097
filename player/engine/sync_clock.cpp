/*
 * Derives recorded time from an anchor pair, a recorded time and the wall time it belongs to,
 * which the steering calls move under the lock.
 */
#include "player/engine/sync_clock.h"

namespace corvexa {

int64_t SyncClock::nowLocked(uint64_t wallMs) const {
    if (!m_running)
        return m_anchorRecordedMs;
    const int64_t elapsed = static_cast<int64_t>(wallMs - m_anchorWallMs);
    // An elapsed 1000 ms adds 4000 at speed 2 and 500 at speed -1.
    const int64_t recorded = m_speedLog2 >= 0 ? elapsed << m_speedLog2 : elapsed >> -m_speedLog2;
    return m_anchorRecordedMs + recorded;
}

int64_t SyncClock::recordedNowMs() {
    const uint64_t wall = m_wall.nowMs();
    std::lock_guard lock(m_lock);
    return nowLocked(wall);
}

void SyncClock::start() {
    const uint64_t wall = m_wall.nowMs();
    std::lock_guard lock(m_lock);
    if (m_running)
        return;
    m_anchorWallMs = wall;
    m_running = true;
}

void SyncClock::pause() {
    const uint64_t wall = m_wall.nowMs();
    std::lock_guard lock(m_lock);
    // Must come before m_running is cleared, after which nowLocked returns the old anchor.
    m_anchorRecordedMs = nowLocked(wall);
    m_running = false;
}

bool SyncClock::running() {
    std::lock_guard lock(m_lock);
    return m_running;
}

void SyncClock::setPosition(int64_t recordedMs) {
    const uint64_t wall = m_wall.nowMs();
    std::lock_guard lock(m_lock);
    m_anchorRecordedMs = recordedMs;
    m_anchorWallMs = wall;
}

void SyncClock::setSpeedLog2(int log2) {
    const uint64_t wall = m_wall.nowMs();
    std::lock_guard lock(m_lock);
    // Banks the time run at the old speed; otherwise the new speed would rescale it and the clock
    // would jump.
    m_anchorRecordedMs = nowLocked(wall);
    m_anchorWallMs = wall;
    m_speedLog2 = log2;
}

} // namespace corvexa
