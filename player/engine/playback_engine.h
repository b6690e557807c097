// CCorvexa: the playback engine of one player panel.
//
// A worker thread, paced by a 10 ms periodic tick (sleeping through the ticks
// before a held-back frame is due), walks the records of the
// loaded recording in place: it queues each second's audio when it enters
// the second, hands each video frame to the decoder when the recorded time
// since the last shown frame has passed on the wall clock, reports the
// position to the panel's slider and shows the elapsed time. Damaged records
// are skipped by scanning for the next plausible one, with a diagnostic line
// on standard output for each skipped candidate.
//
// The user-interface thread loads files into the engine (adoptRecording or
// AcquireBuffer, then setLoaded), and sends Play, Pause, StopPlayback and Seek. The engine talks
// to the panel, the decoders and the sound device only through the seams of
// engine_interfaces.h, so it runs just as well with null ones.
#pragma once

#include "common/worker_thread.h"
#include "player/engine/decoded_picture_cache.h"
#include "player/engine/engine_interfaces.h"
#include "player/engine/recording_format.h"
#include "player/engine/recording_loader.h"
#include "player/engine/sync_clock.h"
#include "player/engine/video_decoder_selection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvexa {

enum class WalkState : int {
    AtHeader = 0,       // the walk starts at the file header
    AtSecondRecord = 1, // cursor at a second record
    AtVideoFrame = 2,   // cursor at a video frame waiting to be presented
    Finished = 4,       // nothing left to play
};

enum class PlayMode : int { Idle = 0, Playing = 2, Paused = 3 };

// The diagnostic lines the walk prints about damaged records.
inline constexpr const char* kDiagnosticAudioStartMark = "madBody start_mark %d\n";
inline constexpr const char* kDiagnosticVideoStartMark = "mvdBody start_mark %d\n";
// A 99 99 mark that is no plausible second record was skipped by a scan.
inline constexpr const char* kDiagnosticScanSkip = "sdlldddddd\n";

// What the walk did, for tools and tests that follow playback. Called on the
// worker thread; implementations must not block.
class IEngineObserver {
public:
    virtual ~IEngineObserver() = default;
    // A frame was handed to the decoder (whether or not it decoded).
    virtual void onFramePresented(uint32_t second, uint32_t milliseconds, uint64_t offset,
                                  uint8_t frameType) = 0;
    // A second was entered; audioBytes is the payload written to the pipe.
    virtual void onSecondEntered(uint32_t second, uint64_t offset, uint64_t audioBytes) = 0;
    // One diagnostic line, with its trailing newline.
    virtual void onDiagnostic(const std::string& line) = 0;
    // A seek request was handled: landed is the key frame the walk went to,
    // -1 when the request was dropped or no key frame was found.
    virtual void onSeek(int64_t target, int64_t landed) = 0;
    // The scan to a later second ran off the end of the data.
    virtual void onResync(int64_t from, int64_t landed) = 0;
    virtual void onFinished() = 0;
    // A frame step or a go-to-time request was handled: recordedMs is the
    // recorded time (second * 1000 + ms) of the frame shown, -1 when none.
    virtual void onNavigated(int64_t recordedMs) { (void)recordedMs; }
};

// Playback speeds are powers of two: 1/8x to 16x.
inline constexpr int kMinSpeedLog2 = -3;
inline constexpr int kMaxSpeedLog2 = 4;

class CCorvexa final : public WorkerThread, public RecordingStore {
public:
    static constexpr unsigned kStopWaitMs = 10000;

    CCorvexa();
    ~CCorvexa() override;

    // --- Wiring (user-interface thread, while the worker thread is not running)
    void setOwner(IEngineOwner* owner);
    // The clock and tick source; both must outlive the engine. Without this
    // call the engine uses the monotonic clock and a real 10 ms timer.
    void setClock(IEngineClock& clock, ITickSource& ticks);
    // Video decoders; without one no frame is decoded (frames keep their time).
    void setVideoDecoderFactory(IVideoDecoderFactory* factory);
    // The audio pipe; without one audio is dropped.
    void setAudioPipe(IAudioPipe* pipe);
    void setObserver(IEngineObserver* observer);
    // Diagnostics go to standard output unless switched off here (they always
    // reach the observer).
    void setDiagnosticsToStdout(bool on);

    // --- Commands (user-interface thread)
    // Play mode Playing, thread started when not running, timing reference cleared.
    void Play();
    void Pause();
    // The Stop command: ResetPlayback, then play mode Idle.
    void StopPlayback();
    // Stores a target byte offset; the next tick in Playing handles it. A
    // second request before that tick replaces the first.
    void Seek(int64_t targetOffset);
    // Exact navigation. Requests are handled by the worker thread in the
    // order they came, whether playing or paused (the thread is started when
    // it does not run); each ends with IEngineObserver::onNavigated. What the
    // walk passes on the way is decoded without being shown and its sound is
    // not played.
    //
    // Steps count frames in walk order, back when negative; the picture of
    // the frame reached is shown, and repeated steps over the frames of the
    // current group are served from a cache of decoded pictures. A step back
    // goes over a second boundary, a gap or a damaged frame as the forward
    // walk did, through the same frames.
    // done, when given, is called on the worker thread once this request
    // has been carried out, with the recorded time of the frame shown (-1
    // when none), after the observer; it must not block.
    using NavigationDone = std::function<void(int64_t recordedMs)>;
    void StepFrames(int count, NavigationDone done = {});
    // Goes to the key frame at or before recordedMs (ms since 1970: the
    // second's time * 1000 + the frame's milliseconds), decodes forward and
    // shows the last frame whose recorded time is at or before it; the first
    // frame when recordedMs lies before it.
    void GoToTime(int64_t recordedMs, NavigationDone done = {});
    // The recorded timeline runs 2^log2 times as fast (clamped to
    // kMinSpeedLog2..kMaxSpeedLog2). Sound plays from 1/2x to 2x (the pipe
    // time-stretches it away from 1x) and is dropped beyond.
    void setSpeedLog2(int log2);
    int speedLog2() const { return m_speedLog2.load(std::memory_order_acquire); }
    // The recorded time (ms since 1970) of the frame shown last; -1 when none.
    int64_t shownTimeMs() const { return m_shownTimeMs.load(std::memory_order_acquire); }

    // Synchronised playback: with a clock set, a frame is shown once the
    // clock has reached its recorded time plus offsetMs, and a second is
    // entered (its sound queued) only once its time has come, instead of
    // pacing frames against each other. nullptr goes back to the engine's
    // own pacing. Any thread; the clock must outlive its use.
    void setSyncClock(SyncClock* clock) {
        m_syncClock.store(clock, std::memory_order_release);
        m_ticks->hurry();
    }
    void setSyncOffsetMs(int64_t offsetMs) {
        m_syncOffsetMs.store(offsetMs, std::memory_order_release);
        m_ticks->hurry();
    }
    int64_t syncOffsetMs() const { return m_syncOffsetMs.load(std::memory_order_acquire); }

    // Stops the thread, drops the audio, frees the recording and closes the
    // decoder. Waits for the thread to end even beyond kStopWaitMs, since the
    // buffer it walks is freed here.
    void ResetPlayback();
    // Asks the worker thread to end and waits for it (see ResetPlayback).
    void StopThread();
    // How long StopThread lets the thread end on its own before it says so
    // (kStopWaitMs unless changed); it waits on either way.
    void setStopWaitMs(unsigned ms) { m_stopWaitMs = ms; }
    // Called once when StopThread found the thread still running after the
    // wait and goes on waiting for it (user-interface thread).
    void setStopOverdueHandler(std::function<void()> handler) {
        m_stopOverdue = std::move(handler);
    }

    // RecordingStore: the loader hands the engine the mapped file. Frees the
    // previous recording; data length and cursor become 0 and none.
    void adoptRecording(MappedRecording recording) override;
    // For bytes made in memory: frees the previous recording and returns
    // size + 1 zeroed bytes to fill; data length and cursor become 0 and none.
    uint8_t* AcquireBuffer(uint64_t size);
    void setLoaded(uint64_t fileSize) override;

    // --- State, for the panel, tools and tests
    WalkState walkState() const { return m_walkState.load(std::memory_order_acquire); }
    PlayMode playMode() const { return m_playMode.load(std::memory_order_acquire); }
    int64_t seekRequest() const { return m_seekRequest.load(std::memory_order_acquire); }
    int64_t cursorOffset() const { return m_cursor.load(std::memory_order_acquire); }
    uint64_t dataLength() const { return m_dataLength.load(std::memory_order_acquire); }
    uint64_t totalSize() const { return m_totalSize.load(std::memory_order_acquire); }

    // The slider-position request the panel makes for a slider position of 0
    // to 100 in a file of fileSize bytes: 492 + trunc(((S - 492) / 100) * pos),
    // in single precision as the panel computes it.
    static int64_t seekTargetForSliderPosition(uint64_t fileSize, int position);
    // The position in per cent the engine reports for a cursor offset.
    static int positionPercent(int64_t cursor, uint64_t dataLength, uint64_t totalSize);

protected:
    void Run() override;

private:
    struct TimingReference {
        uint32_t mediaSecond = 0;
        uint32_t mediaMs = 0;
        uint32_t wallSecond = 0;
        uint32_t wallMs = 0;
        uint32_t wallFraction = 0; // faster than 1x: 2^-speed ms units past wallMs
    };

    // Tick work (worker thread).
    void handleSeekRequest();
    void step();
    // One step of the walk from where it stands (header, second, frame).
    void stepWalk();
    void stepAtHeader();
    void stepAtSecondRecord();
    void stepAtVideoFrame();
    // The frame under the cursor when the walk would present it as it stands
    // (whole, plausible, in order); nullopt for anything else.
    std::optional<VideoFrameRecord> plainFrameAtCursor() const;
    void enterSecond();
    void walkIntoSecond();
    void queueAudioOfSecond(uint64_t& bytesWritten);
    void holdAudioOnlySecond();
    // Presents the frame when its time has come; false when it must wait.
    bool presentFrame(int64_t offset, const VideoFrameRecord& frame, WallTime now,
                      bool withEndOfSecondCheck);
    bool frameMustWait(uint32_t second, uint32_t milliseconds, WallTime now) const;
    // The frame at `milliseconds` of the current second is held back by the
    // timing rule (what idleTicksAhead reads).
    void noteHeldBack(uint32_t milliseconds);
    // After a tick: how many of the coming ticks the tick source may sleep
    // through (see the definition); 0 when the next one may have work.
    int idleTicksAhead() const;
    void timingGaps(uint32_t second, uint32_t milliseconds, WallTime now, uint32_t& dm,
                    uint32_t& dw) const;
    void setTimingReference(uint32_t second, uint32_t milliseconds, WallTime now);
    void moveToNextSecondOrFinish(bool endOfSecondCheck);
    void endOfSecondCheck();
    void resyncToLaterSecond(int64_t from);
    // Where the walk goes from a frame it cannot show.
    struct Landing {
        enum Kind { Frame, NextSecond, Finish } kind;
        int64_t offset = -1;         // Frame: the frame found; NextSecond: the second record
        VideoFrameRecord frame = {}; // Frame
    };
    Landing landAfterBadFrame(int64_t at) const;
    // Puts the cursor where landing says (or finishes); true at a frame to show.
    bool moveTo(const Landing& landing);
    void finish();
    void reportPosition();
    void updateElapsedLabel();
    void updateElapsedLabel(uint32_t secondTime);
    void diagnostic(const char* text);
    void stopAudio();
    void openVideoDecoderForHeader();
    bool decodeFrame(const VideoFrameRecord& frame);

    // Seek search (worker thread).
    int64_t findKeyFrameFrom(int64_t secondOffset, SecondRecord& second) const;
    int64_t searchByIndex(const RecordingHeader& header, int64_t target,
                          SecondRecord& second) const;
    int64_t searchLinearly(const RecordingHeader& header, int64_t target,
                           SecondRecord& second) const;
    int64_t walkToTarget(int64_t start, int64_t target, SecondRecord& second) const;

    // Exact navigation (worker thread).
    // Where the walk stands just before it presents a frame: restoring it
    // and walking on presents that frame and the ones after it again.
    struct WalkPosition {
        int64_t offset = -1; // the frame record
        SecondRecord second;
        VideoFrameRecord frame;
        int64_t timeMs() const { return int64_t{second.time} * 1000 + frame.milliseconds; }
    };
    // How the walk treats frames while it navigates: Peek stops before the
    // next frame to present; Skip passes frames without decoding them; Quiet
    // decodes them into the picture cache only; Show also shows them.
    enum class NavMode { Off, Peek, Skip, Quiet, Show };
    class PictureTap;
    void ensureThreadForNavigation();
    void handleNavigationRequests();
    void navigateSteps(int count);
    void navigateToTime(int64_t recordedMs);
    bool stepForwardOnce();
    bool stepBackOnce();
    // Walks on without timing to the next frame to present and stops before
    // it; false at the end of the recording.
    bool peekNextFrame();
    // Presents the frame under the cursor (after peekNextFrame) in mode.
    void presentPeekedFrame(NavMode mode);
    void restoreTo(const WalkPosition& position);
    void restoreToStart();
    // Decodes quietly from the key frame at or before history index `index`
    // up to it and shows it; the walk then goes on after it.
    void redecodeTo(size_t index);
    // Puts the frames the walk presents before the first one of the history
    // in front of it; false when there are none.
    bool extendHistoryBack();
    // The latest key frame whose recorded time is at or before recordedMs,
    // found along the second chain; false when there is none.
    bool findKeyFrameAtOrBefore(int64_t recordedMs, WalkPosition& found) const;
    // Shows the picture of history index `index` from the cache (or the
    // nearest earlier one kept) and reports where the walk stands.
    void showHistoryPicture(size_t index);
    void deliverCachedPicture(size_t index);
    void reportShownFrame();
    bool navigating() const { return m_nav != NavMode::Off; }
    void applySpeedChange();
    // Synchronised: the shared clock's time less this panel's offset, the
    // recorded time this panel has reached; nullopt when not synchronised.
    std::optional<int64_t> syncedNowMs() const;
    uint32_t scaleWallGap(uint32_t wallMs) const;
    uint32_t earlyTolerance() const;

    RecordingView view() const;
    // Shortens the data to what the file still holds when it has shrunk
    // since it was mapped (worker thread, on entering a second).
    void recheckRecordingSize();
    // Points the walk at the start of a newly taken recording of size bytes.
    void startNewRecording(uint64_t size);
    int64_t linkInData(int64_t link, int64_t from) const;
    void setCursor(int64_t offset, WalkState state);
    // The current second's next-second link leads forward to a record that
    // starts inside the data.
    bool nextSecondInData() const;
    void clearTimingReference();
    bool haveTimingReference() const;

    // Wiring: set before the thread starts, read by it.
    IEngineOwner* m_owner = nullptr;
    IEngineClock* m_clock = nullptr;
    ITickSource* m_ticks = nullptr;
    IAudioPipe* m_audioPipe = nullptr;
    IEngineObserver* m_observer = nullptr;
    bool m_diagnosticsToStdout = true;
    unsigned m_stopWaitMs = kStopWaitMs;
    std::function<void()> m_stopOverdue;
    std::unique_ptr<IEngineClock> m_ownClock;
    std::unique_ptr<ITickSource> m_ownTicks;
    std::unique_ptr<IVideoDecoderFactory> m_nullDecoders;
    std::unique_ptr<VideoDecoderSelection> m_video;
    std::unique_ptr<PictureTap> m_tap; // between the decoders and the owner

    // Written by the user-interface thread, read by the worker on each tick.
    std::atomic<int> m_stopFlag{0};
    std::atomic<PlayMode> m_playMode{PlayMode::Idle};
    std::atomic<int64_t> m_seekRequest{-1};
    // Play clears the timing reference from the user-interface thread; the
    // worker applies the request before it next reads the reference.
    std::atomic<bool> m_clearTimingRequest{false};
    std::atomic<int> m_speedLog2{0};
    std::atomic<SyncClock*> m_syncClock{nullptr};
    std::atomic<int64_t> m_syncOffsetMs{0};

    // Navigation requests, from the user-interface thread to the worker.
    struct NavigationRequest {
        enum Kind { Steps, ToTime } kind;
        int64_t value;
        NavigationDone done;
    };
    std::mutex m_navigationLock;
    std::vector<NavigationRequest> m_navigationRequests; // guarded by m_navigationLock
    std::atomic<int64_t> m_shownTimeMs{-1};

    // The recording. Taken and freed by the user-interface thread only
    // while the worker thread is not running (ResetPlayback waits for it).
    MappedRecording m_buffer;
    uint64_t m_capacity = 0; // bytes the recording holds, the spare byte not counted
    // Set by the user-interface thread while the worker does not run; the
    // worker only ever lowers it, when the file shrinks under the mapping.
    std::atomic<uint64_t> m_dataLength{0};
    std::atomic<uint64_t> m_totalSize{0};

    // Walk state: written by the worker thread while it runs, by the
    // user-interface thread only while it does not.
    std::atomic<int64_t> m_cursor{-1}; // offset into the buffer; -1 = none
    std::atomic<WalkState> m_walkState{WalkState::AtHeader};
    int m_audioOpen = 0;
    RecordingHeader m_headerCopy;
    SecondRecord m_secondCopy;
    VideoFrameRecord m_frameCopy; // its order value is the order reference
    TimingReference m_timing;
    // An entered second without video whose audio is queued and whose
    // recorded time has not yet passed; -1 when none.
    int64_t m_heldSecond = -1;
    bool m_heldSecondStarted = false; // its millisecond 0 has been reached
    uint32_t m_heldPlayedMs = 0;      // how much of it had played at the last tick

    // Navigation state: worker thread, or the user-interface thread while it
    // does not run. The walk always stands right after the last history entry.
    NavMode m_nav = NavMode::Off;
    bool m_peekHit = false;
    std::vector<WalkPosition> m_history; // frames presented, in walk order
    size_t m_shown = 0;                  // the history entry on screen
    int64_t m_decodingOffset = -1;       // the frame being decoded, for the cache
    DecodedPictureCache m_pictureCache;
    int m_appliedSpeedLog2 = 0;
    uint64_t m_presentedFrames = 0; // frames presented by the timed walk
    // The tick's last step ended at a frame the timing rule held back: the
    // frame's time (m_secondCopy's second, its milliseconds).
    bool m_frameHeldBack = false;
    uint32_t m_heldBackSecond = 0;
    uint32_t m_heldBackMs = 0;
};

} // namespace corvexa
