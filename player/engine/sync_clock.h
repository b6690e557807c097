// One clock in recorded time for several panels: every engine that follows it
// shows a frame once the clock has reached the frame's recorded time (plus
// the panel's offset), so cameras recorded at the same moment play in step.
// Runs from a position at a speed while started, stands still while paused.
// Thread-safe: the user-interface thread steers it, engine threads read it.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <cstdint>
#include <mutex>

namespace corvexa {

class SyncClock {
public:
    // wall must outlive the clock (the engines' own clock).
    explicit SyncClock(IEngineClock& wall) : m_wall(wall) {}

    // The recorded time now, ms since 1970.
    int64_t recordedNowMs();
    // Runs on from where it stands.
    void start();
    // Stands still where it is.
    void pause();
    bool running();
    // Jumps to a recorded time; runs on from there when running.
    void setPosition(int64_t recordedMs);
    // The recorded time runs 2^log2 times as fast as the wall clock.
    void setSpeedLog2(int log2);

private:
    int64_t nowLocked(uint64_t wallMs) const;

    IEngineClock& m_wall;
    std::mutex m_lock;
    int64_t m_anchorRecordedMs = 0; // guarded by m_lock
    uint64_t m_anchorWallMs = 0;
    bool m_running = false;
    int m_speedLog2 = 0;
};

} // namespace corvexa
