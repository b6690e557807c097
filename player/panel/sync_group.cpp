/*
 * Keeps several sessions on one shared clock by translating between shared time and each panel's
 * recorded time through a per-position offset. Commands set the clock and then pass the matching
 * time to the sessions. A frame step goes the other way: one panel moves first, its engine reports
 * where it landed, and a task on the view's thread moves the clock and the other panels there.
 */
#include "player/panel/sync_group.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvexa {

SyncGroup::SyncGroup(IEngineClock& wall, Post post)
    : m_clock(wall), m_post(std::move(post)), m_self(std::make_shared<SyncGroup*>(this)) {}

// Sessions are held as raw pointers and are touched here once more, so those still attached must
// outlive the group.
SyncGroup::~SyncGroup() {
    detach();
    *m_self = nullptr;
}

void SyncGroup::attach(std::vector<PanelSession*> sessions, int64_t startMs) {
    detach();
    m_sessions = std::move(sessions);
    // The list only grows, so attaching fewer panels does not lose the offsets of the later
    // positions.
    if (m_offsets.size() < m_sessions.size())
        m_offsets.resize(m_sessions.size(), 0);
    m_clock.pause();
    m_clock.setPosition(startMs);
    m_clock.setSpeedLog2(m_speedLog2);
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        CCorvexa& engine = m_sessions[i]->engine();
        // The offset goes in before the clock, so the engine never follows the clock with an
        // offset left from earlier.
        engine.setSyncOffsetMs(m_offsets[i]);
        engine.setSyncClock(&m_clock);
        m_sessions[i]->setSpeedLog2(m_speedLog2);
    }
}

void SyncGroup::detach() {
    for (PanelSession* session : m_sessions)
        session->engine().setSyncClock(nullptr);
    m_sessions.clear();
    m_clock.pause();
}

void SyncGroup::Play() {
    for (PanelSession* session : m_sessions)
        session->Play();
    // Started last, so shared time does not run on while the sessions are still being told to
    // play. Pause uses the reverse order.
    m_clock.start();
}

void SyncGroup::Pause() {
    m_clock.pause();
    for (PanelSession* session : m_sessions)
        session->Pause();
}

void SyncGroup::GoToTime(int64_t sharedMs) {
    m_clock.setPosition(sharedMs);
    // With the shared time at 10,000 and an offset of 2,000, the panel goes to 8,000 in its own
    // recording.
    for (size_t i = 0; i < m_sessions.size(); ++i)
        m_sessions[i]->GoToTime(sharedMs - m_offsets[i]);
}

void SyncGroup::StepFrames(size_t index, int count) {
    if (index >= m_sessions.size())
        return;
    Pause();
    // The callback may outlive the group, so it captures a weak handle and a copy of the post
    // function instead of this.
    std::weak_ptr<SyncGroup*> self = m_self;
    const Post post = m_post;
    // Called on the stepped panel's engine thread once this step is done:
    // the rest is the view thread's.
    m_sessions[index]->StepFrames(count, [self, post, index](int64_t recordedMs) {
        post([self, index, recordedMs] {
            if (const auto alive = self.lock(); alive && *alive)
                (*alive)->follow(index, recordedMs);
        });
    });
}

// The index is checked again because the sessions may have changed since the step was asked for.
// If panel 0 with offset 1,000 lands on 5,040, the shared time is 6,040 and a panel with offset
// -500 goes to 6,540.
void SyncGroup::follow(size_t index, int64_t recordedMs) {
    if (index >= m_sessions.size() || recordedMs < 0)
        return;
    const int64_t shared = recordedMs + m_offsets[index];
    m_clock.setPosition(shared);
    for (size_t j = 0; j < m_sessions.size(); ++j)
        if (j != index)
            m_sessions[j]->GoToTime(shared - m_offsets[j]);
}

void SyncGroup::setSpeedLog2(int log2) {
    m_speedLog2 = std::clamp(log2, kMinSpeedLog2, kMaxSpeedLog2);
    m_clock.setSpeedLog2(m_speedLog2);
    for (PanelSession* session : m_sessions)
        session->setSpeedLog2(m_speedLog2);
}

// An index with no session yet is accepted; its offset waits for a later attach.
void SyncGroup::setOffsetMs(size_t index, int64_t offsetMs) {
    if (m_offsets.size() <= index)
        m_offsets.resize(index + 1, 0);
    m_offsets[index] = offsetMs;
    if (index >= m_sessions.size())
        return;
    m_sessions[index]->engine().setSyncOffsetMs(offsetMs);
    // The panel shows at once what the shared time now means for it.
    m_sessions[index]->GoToTime(m_clock.recordedNowMs() - offsetMs);
}

int64_t offsetNudgedByFrames(int64_t offsetMs, int frames, uint32_t framesPerSecond) {
    const double rate = framesPerSecond > 0 ? framesPerSecond : 25.0;
    // Works in whole frames so rounding does not build up: at 15 fps, 67 ms is frame 1, and one
    // step more gives 2000 / 15, or 133 ms. An offset off the grid is snapped to it even when
    // frames is 0.
    const double nearestFrame = std::round(static_cast<double>(offsetMs) * rate / 1000.0);
    return static_cast<int64_t>(std::llround((nearestFrame + frames) * 1000.0 / rate));
}

int64_t SyncGroup::offsetMs(size_t index) const {
    return index < m_offsets.size() ? m_offsets[index] : 0;
}

int64_t SyncGroup::earliestStartMs(const std::vector<PanelSession*>& sessions) const {
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < sessions.size(); ++i) {
        // Skipped because an empty panel reports start time 0, which would otherwise win as the
        // earliest.
        if (sessions[i]->playerState() == kPlayerNoFile)
            continue;
        earliest =
            std::min(earliest, int64_t{sessions[i]->recordingStartTime()} * 1000 + offsetMs(i));
    }
    return earliest == std::numeric_limits<int64_t>::max() ? 0 : earliest;
}

} // namespace corvexa
