// Several panel sessions on one clock in recorded wall-clock time: play,
// pause, speed, going to a time and frame steps act on all of them, and each
// panel shows its frame at the shared time less its own offset (for cameras
// whose clocks differ). A recording whose footage starts later joins when the
// clock reaches it; recordings need not overlap at all. No Qt here.
//
// Threads: commands come from the view's thread. A frame step is carried out
// by the stepped panel's engine; the others follow once it reports the frame
// it reached, through the post function (the view's thread).
#pragma once

#include "player/engine/sync_clock.h"
#include "player/panel/panel_session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace corvexa {

// A panel's clock offset moved by frames frames of a recording made at
// framesPerSecond (0: unknown, taken as 25), kept on that recording's frame
// grid: offsets of whole frames, rounded to the millisecond each time from
// the frame count, so fifteen steps at 15 fps add up to exactly a second.
int64_t offsetNudgedByFrames(int64_t offsetMs, int frames, uint32_t framesPerSecond);

class SyncGroup {
public:
    using Post = std::function<void(std::function<void()>)>;

    // wall is the engines' own clock; post runs a task on the view's thread.
    SyncGroup(IEngineClock& wall, Post post);
    ~SyncGroup();
    SyncGroup(const SyncGroup&) = delete;
    SyncGroup& operator=(const SyncGroup&) = delete;

    // The sessions (in panel order) follow the clock from startMs, each with
    // its offset (kept per position across attaches). Nothing plays yet.
    void attach(std::vector<PanelSession*> sessions, int64_t startMs);
    // Every engine paces itself again; the clock stops.
    void detach();
    bool attached() const { return !m_sessions.empty(); }
    const std::vector<PanelSession*>& sessions() const { return m_sessions; }

    // Every session holding a file plays (or pauses), the clock with them.
    void Play();
    void Pause();
    bool playing() { return m_clock.running(); }
    // All panels go exactly to sharedMs (each less its offset).
    void GoToTime(int64_t sharedMs);
    // Steps panel `index` by count frames (pausing all); the others then
    // show their frame at the time it reached.
    void StepFrames(size_t index, int count);
    void setSpeedLog2(int log2);
    int speedLog2() const { return m_speedLog2; }
    // Panel index's recorded time + offset = the shared time it shows at.
    void setOffsetMs(size_t index, int64_t offsetMs);
    int64_t offsetMs(size_t index) const;
    // The shared time now.
    int64_t nowMs() { return m_clock.recordedNowMs(); }
    SyncClock& clock() { return m_clock; }

    // The earliest shared time at which any of sessions' recordings starts
    // (its start time plus its offset); 0 when none holds a file.
    int64_t earliestStartMs(const std::vector<PanelSession*>& sessions) const;

private:
    void follow(size_t index, int64_t recordedMs);

    SyncClock m_clock;
    Post m_post;
    std::vector<PanelSession*> m_sessions;
    std::vector<int64_t> m_offsets; // by panel position; grows as needed
    int m_speedLog2 = 0;
    // Tasks posted by engines check it: the group may be gone by then.
    std::shared_ptr<SyncGroup*> m_self;
};

} // namespace corvexa
