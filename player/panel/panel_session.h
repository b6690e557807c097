// PanelSession: one playback panel without a screen. It holds the panel's
// rules and state (the player-state table of Play, Pause, Stop, Open, Seek and
// Snapshot), the engine, the picture hand-off with its buffer, the slider's
// drag flag, the header copy and the total duration, and tells a view what to
// show. The window's panel, corvexa-cli, the stress test and the benchmarks
// are all views of this one class, so each rule is written once.
//
// Threads and locks:
//   - Commands come from one thread, the view's (the GUI thread in the
//     window). The engine's worker thread calls the IEngineOwner methods.
//   - The worker never waits for the view: what it reports is handed to the
//     view through IPanelView::post and applied there, unless a Stop or a new
//     file came in between (each post carries the session's generation).
//   - m_sliderLock guards the drag flag; the slider position offered by the
//     engine is applied under it, on the view's thread, only while the user
//     is not dragging.
//   - m_headerLock guards the header copy and the duration.
//   - The hand-off's picture lock guards the picture buffer; it is taken after
//     the engine's decoder lock and never held while calling out.
#pragma once

#include "player/panel/panel_view.h"

#include "player/engine/engine_interfaces.h"
#include "player/engine/playback_engine.h"
#include "player/engine/recording_format.h"
#include "player/video/picture_handoff.h"
#include "player/video/picture_scaler.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvexa {

class PanelSession final : public IEngineOwner, private IPictureDrawTarget {
public:
    // pictureBuffer becomes the session's (kPictureBufferSize bytes); with a
    // null one pictures are decoded but not kept or shown.
    PanelSession(IPanelView& view, std::unique_ptr<uint8_t[]> pictureBuffer);
    ~PanelSession() override;

    PanelSession(const PanelSession&) = delete;
    PanelSession& operator=(const PanelSession&) = delete;

    // Wiring before the first command: the engine's decoders, clock, audio
    // pipe and observer are set on it directly. Pictures also go to this sink
    // (on the worker thread, before they are converted) when one is set.
    CCorvexa& engine() { return m_engine; }
    void setPictureObserver(IPictureSink* observer) { m_pictureObserver = observer; }

    // --- Commands (the view's thread)
    // Play from Loaded or Paused; nothing without a file or while playing.
    void Play();
    // Pause whenever a file is loaded.
    void Pause();
    // Unloads the file: engine and sound stopped, labels cleared, picture blank.
    void Stop();
    // Stops what plays, then loads path. A failure shows its message.
    bool Open(const std::string& path);
    // The user took hold of the slider.
    void beginSliderDrag();
    // The user let the slider go at position (0 to 100): the drag ends and
    // the engine seeks there when a file is loaded.
    void releaseSlider(int position);
    // The user let the slider go and the seek is made elsewhere (panels
    // playing in step go to its time together).
    void endSliderDrag();
    // Saves the picture on screen through the view; false when there is none.
    bool Snapshot();
    // Exact navigation, carried out by the engine's worker (see
    // CCorvexa::StepFrames and GoToTime); nothing without a file.
    // Steps count frames, back when negative, and pause playback.
    // done (optional) runs on the engine's thread once the request has been
    // carried out, with the recorded time of the frame shown (-1 for none).
    void StepFrames(int count, CCorvexa::NavigationDone done = {});
    // Goes to the frame at or before recordedMs (ms since 1970); playback
    // goes on when it was playing, a file not yet played pauses there.
    void GoToTime(int64_t recordedMs);
    // Goes deltaMs from the frame on screen (from the recording's start
    // time when none was shown yet), exactly as GoToTime.
    void SeekBy(int64_t deltaMs);
    // Playback speed as a power of two (kMinSpeedLog2..kMaxSpeedLog2),
    // clamped; returns the speed now set. Kept across files.
    int setSpeedLog2(int log2);
    int speedLog2() const { return m_engine.speedLog2(); }
    // Stops sound and engine for good, before the view goes.
    void shutdown();

    // --- State (any thread)
    int32_t playerState() const override { return m_playerState.load(); }
    bool sliderDragging();
    uint64_t fileSize() const { return m_fileSize.load(); }
    // The recording's start time from its header, seconds since 1970; 0 without a file.
    uint32_t recordingStartTime() const;
    // The first header bytes as the loader and then the walk stored them.
    std::array<uint8_t, kHeaderCopySize> headerCopy() const;
    // The picture on screen; all 0 when none.
    LastPicture lastPicture() { return m_handoff.lastPicture(); }
    // Copies the latest picture (rows of width * 3 bytes, blue-green-red)
    // into dst with dstStride bytes a row. False, with nothing copied, when
    // the picture is no longer width x height: a newer one will be announced.
    // motionMacroblocks, when given, receives the same picture's motion
    // areas (PictureHandoff::motionMacroblocksLocked), read under the same lock.
    bool copyLatestPicture(uint8_t* dst, size_t dstStride, int width, int height,
                           std::vector<uint8_t>* motionMacroblocks = nullptr);
    // Draws the latest picture scaled to dstWidth x dstHeight into dst (rows
    // of dstStride bytes, 4 bytes a pixel: blue, green, red, 255) and returns
    // which picture it was; all 0, with nothing written, when there is none.
    // The view's thread only.
    // motionMacroblocks as for copyLatestPicture.
    LastPicture drawLatestPicture(uint8_t* dst, size_t dstStride, int dstWidth, int dstHeight,
                                  std::vector<uint8_t>* motionMacroblocks = nullptr);

    // --- IEngineOwner (worker thread)
    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t second,
                          uint32_t milliseconds) override;
    void offerSliderPosition(int position) override;
    void postTimeLabel(const std::string& text) override;
    void storeHeaderCopy(const uint8_t* header88) override;
    TotalDuration totalDuration() const override;

private:
    // IPictureDrawTarget (worker thread): both only post to the view.
    void DrawPicture(int width, int height) override;
    void ShowBlank() override;
    // Runs task on the view's thread unless the session moved on (Stop, a new
    // file) after it was posted.
    void postCurrent(std::function<void()> task);
    // The engine and the labels back to no file.
    void unload();

    IPanelView& m_view;
    IPictureSink* m_pictureObserver = nullptr; // set before the first command

    // Read by the worker on every tick without a lock.
    std::atomic<int32_t> m_playerState{kPlayerNoFile};
    // Bumped after the worker has stopped, so that what it posted before is dropped.
    std::atomic<uint64_t> m_generation{0};
    std::atomic<uint64_t> m_fileSize{0};

    std::mutex m_sliderLock;
    bool m_dragging = false; // guarded by m_sliderLock

    std::unique_ptr<uint8_t[]> m_pictureBuffer; // contents under the hand-off's picture lock
    PictureHandoff m_handoff;
    PictureScaler m_scaler; // the view's thread
    std::atomic<bool> m_pictureNoticePending{false};

    mutable std::mutex m_headerLock;
    std::array<uint8_t, kHeaderCopySize> m_headerCopy{}; // guarded by m_headerLock
    TotalDuration m_duration;                            // guarded by m_headerLock

    CCorvexa m_engine; // last member: its thread stops before the rest goes
};

} // namespace corvexa
