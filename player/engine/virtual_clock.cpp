#include "player/engine/virtual_clock.h"

namespace corvexa {

VirtualClock::VirtualClock(uint64_t startMs) : m_nowMs(startMs) {}

void VirtualClock::setTickHook(std::function<void(uint64_t)> hook) {
    m_hook = std::move(hook);
}

void VirtualClock::hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void VirtualClock::release() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_woken.notify_all();
}

WallTime VirtualClock::now() {
    std::lock_guard lock(m_mutex);
    return {static_cast<uint32_t>(m_nowMs / 1000), static_cast<uint32_t>(m_nowMs % 1000)};
}

uint64_t VirtualClock::nowMs() {
    std::lock_guard lock(m_mutex);
    return m_nowMs;
}

void VirtualClock::arm() {}
void VirtualClock::disarm() {}

ITickSource::Signal VirtualClock::wait() {
    uint64_t tickMs;
    {
        std::unique_lock lock(m_mutex);
        m_woken.wait(lock, [this] { return m_wakeSet || !m_held; });
        if (m_wakeSet) {
            m_wakeSet = false;
            return Signal::Wake;
        }
        m_nowMs += kTickMs;
        tickMs = m_nowMs;
    }
    if (m_hook) {
        m_hook(tickMs);
        std::lock_guard lock(m_mutex);
        if (m_held)
            return Signal::Wake;
    }
    return Signal::Tick;
}

void VirtualClock::wake() {
    std::lock_guard lock(m_mutex);
    m_wakeSet = true;
    m_woken.notify_all();
}

} // namespace corvexa
