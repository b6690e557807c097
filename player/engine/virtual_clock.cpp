/*
 * Runs engines on simulated time: each tick adds 10 ms instead of sleeping. VirtualClock moves
 * inside the wait of its one engine; SharedVirtualClock moves when the last armed member enters
 * wait, when one disarms or when the clock is released, and each member compares m_ticks with its
 * own seenTicks to take a tick once. In both, a mutex guards the time and flags, the tick hook
 * runs with that mutex free so it can call back into the clock, and a pending wake goes out before
 * a tick.
 */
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
    // A reading of 100010 ms gives second 100 and millisecond 10.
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
            // A wake is consumed by one wait and leaves the time alone. Several wakes before it
            // collapse into one.
            m_wakeSet = false;
            return Signal::Wake;
        }
        m_nowMs += kTickMs;
        tickMs = m_nowMs;
    }
    if (m_hook) {
        // tickMs was copied under the lock; the hook may call hold(), which takes the same mutex
        // and would deadlock if it were still locked.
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

namespace corvexa {

class SharedVirtualClock::Member final : public ITickSource {
public:
    explicit Member(SharedVirtualClock& clock) : m_clock(clock) {}

    void arm() override {
        std::lock_guard lock(m_clock.m_mutex);
        armed = true;
        waiting = false;
        // Ticks that passed before arming are not owed to this engine; without this a late joiner
        // would take one at once.
        seenTicks = m_clock.m_ticks;
    }
    void disarm() override {
        std::unique_lock lock(m_clock.m_mutex);
        armed = false;
        waiting = false;
        // The others may have been waiting for this engine alone.
        m_clock.advanceIfAllWait(lock);
    }
    Signal wait() override { return m_clock.wait(*this); }
    void wake() override {
        std::lock_guard lock(m_clock.m_mutex);
        wakeSet = true;
        m_clock.m_changed.notify_all();
    }

    // Guarded by the clock's mutex.
    bool armed = false;
    bool waiting = false;
    bool wakeSet = false;
    uint64_t seenTicks = 0; // the last tick this engine was given

private:
    SharedVirtualClock& m_clock;
};

SharedVirtualClock::SharedVirtualClock(uint64_t startMs) : m_nowMs(startMs) {}

SharedVirtualClock::~SharedVirtualClock() = default;

ITickSource& SharedVirtualClock::addEngine() {
    std::lock_guard lock(m_mutex);
    m_members.push_back(std::make_unique<Member>(*this));
    return *m_members.back();
}

void SharedVirtualClock::setTickHook(std::function<void(uint64_t)> hook) {
    m_hook = std::move(hook);
}

void SharedVirtualClock::hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void SharedVirtualClock::release() {
    std::unique_lock lock(m_mutex);
    m_held = false;
    advanceIfAllWait(lock);
}

size_t SharedVirtualClock::armedEngines() {
    std::lock_guard lock(m_mutex);
    size_t armed = 0;
    for (const auto& member : m_members)
        armed += member->armed ? 1 : 0;
    return armed;
}

WallTime SharedVirtualClock::now() {
    std::lock_guard lock(m_mutex);
    return {static_cast<uint32_t>(m_nowMs / 1000), static_cast<uint32_t>(m_nowMs % 1000)};
}

uint64_t SharedVirtualClock::nowMs() {
    std::lock_guard lock(m_mutex);
    return m_nowMs;
}

// Moves the clock when every armed engine waits for a tick it has not had,
// then runs the hook without the lock (it may steer the engines) while no
// engine takes the new tick yet.
void SharedVirtualClock::advanceIfAllWait(std::unique_lock<std::mutex>& lock) {
    if (m_held || m_inHook)
        return;
    bool any = false;
    for (const auto& member : m_members) {
        if (!member->armed)
            continue;
        // One armed engine still working, or not yet given the current tick, stops the move; that
        // keeps the engines in lockstep.
        if (!member->waiting || member->seenTicks != m_ticks)
            return;
        any = true;
    }
    // With no engine armed the clock stands still.
    if (!any)
        return;
    m_nowMs += VirtualClock::kTickMs;
    ++m_ticks;
    if (m_hook) {
        const uint64_t now = m_nowMs;
        // m_inHook stops a nested call, such as a release() from the hook, from moving the clock
        // again, and keeps the engines in wait blocked on the new tick.
        m_inHook = true;
        lock.unlock();
        m_hook(now);
        lock.lock();
        m_inHook = false;
    }
    m_changed.notify_all();
}

ITickSource::Signal SharedVirtualClock::wait(Member& member) {
    std::unique_lock lock(m_mutex);
    member.waiting = true;
    advanceIfAllWait(lock);
    m_changed.wait(lock,
                   [&] { return member.wakeSet || (m_ticks > member.seenTicks && !m_inHook); });
    member.waiting = false;
    if (member.wakeSet) {
        member.wakeSet = false;
        return ITickSource::Signal::Wake;
    }
    member.seenTicks = m_ticks;
    return ITickSource::Signal::Tick;
}

} // namespace corvexa
