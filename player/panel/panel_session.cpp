/*
 * Runs one playback panel: commands on the view's thread change the player state, drive the engine
 * and tell the view what to show. Reports travel the other way, as the engine's worker calls the
 * owner methods, which store data under a lock or post a task to the view. Decoded pictures pass
 * through the hand-off, and the view fetches them from there when a notice tells it to. Stop, Open
 * and shutdown raise the generation once the engine call that halts playback has returned, and
 * reports carrying an older number are then dropped.
 */
#include "player/panel/panel_session.h"

#include "player/engine/recording_loader.h"

#include <cstring>
#include <vector>

namespace corvexa {

namespace {
constexpr int kSliderFilled = 100;
} // namespace

PanelSession::PanelSession(IPanelView& view, std::unique_ptr<uint8_t[]> pictureBuffer)
    : m_view(view), m_pictureBuffer(std::move(pictureBuffer)) {
    // The hand-off gets only a raw pointer. The session keeps ownership, and because the buffer is
    // declared before the hand-off it is also destroyed after it.
    m_handoff.setPictureBuffer(m_pictureBuffer.get());
    m_handoff.setDrawTarget(this);
    m_engine.setOwner(this);
}

// Playback has to end here, while the overrides the worker calls and the members they use still
// exist.
PanelSession::~PanelSession() {
    shutdown();
}

// --- Commands ----------------------------------------------------------------

void PanelSession::Play() {
    const int32_t state = m_playerState.load();
    if (state == kPlayerNoFile || state == kPlayerPlaying)
        return;
    // The state is stored before the engine starts, because the worker reads it without a lock and
    // should find Playing from its first look.
    m_playerState = kPlayerPlaying;
    m_engine.Play();
}

void PanelSession::Pause() {
    if (m_playerState.load() == kPlayerNoFile)
        return;
    m_playerState = kPlayerPaused;
    m_engine.Pause();
}

// Runs without a state check, so a Stop with no file still clears the labels and calls stopped().
// The engine halts before the last picture is cleared, otherwise the worker could store another
// one afterwards.
void PanelSession::Stop() {
    m_playerState = kPlayerNoFile;
    m_engine.StopPlayback();
    ++m_generation;
    m_fileSize = 0;
    m_view.showFileName(std::string());
    m_view.showTimeLabel(std::string());
    m_view.showBlank();
    m_handoff.clearLastPicture();
    m_view.stopped();
}

bool PanelSession::Open(const std::string& path) {
    // The running engine stops before its buffer is replaced.
    m_playerState = kPlayerNoFile;
    m_engine.ResetPlayback();
    ++m_generation;
    // A zero size makes recordingStartTime() answer 0 during the load and after a failed one,
    // although the old header bytes are still in place.
    m_fileSize = 0;
    m_view.showBlank();
    m_handoff.clearLastPicture();
    m_view.showSliderPosition(0);
    m_view.showSliderFill(0);
    m_view.showTimeLabel(std::string());

    const LoadOutcome outcome = LoadRecording(path, m_engine);
    if (!outcome.loaded) {
        m_playerState = outcome.playerState;
        m_view.showMessage(outcome.icon, outcome.message);
        return false;
    }
    m_view.showFileName(outcome.fileName);
    {
        std::lock_guard lock(m_headerLock);
        m_headerCopy = outcome.headerCopy;
        m_duration = outcome.duration;
    }
    // Published after the header copy, so a reader that sees the new size also finds the new start
    // time.
    m_fileSize = outcome.fileSize;
    m_playerState = kPlayerLoaded;
    m_view.showSliderPosition(0);
    m_view.showSliderFill(kSliderFilled);
    m_view.showTimeLabel(outcome.timeLabel);
    return true;
}

void PanelSession::beginSliderDrag() {
    std::lock_guard lock(m_sliderLock);
    m_dragging = true;
}

void PanelSession::releaseSlider(int position) {
    std::lock_guard lock(m_sliderLock);
    m_dragging = false;
    // The seek is requested before the lock is released, so a slider report that finds the drag
    // over cannot run ahead of that request.
    const uint64_t size = m_engine.totalSize();
    if (size > 0 && m_engine.dataLength() > 0)
        m_engine.Seek(CCorvexa::seekTargetForSliderPosition(size, position));
}

void PanelSession::endSliderDrag() {
    std::lock_guard lock(m_sliderLock);
    m_dragging = false;
}

bool PanelSession::sliderDragging() {
    std::lock_guard lock(m_sliderLock);
    return m_dragging;
}

// Converts the picture into a local buffer under the picture lock, then saves it with no lock
// held, so slow file writing does not hold up the worker. A second of 0 counts as no picture, just
// like a width of 0.
bool PanelSession::Snapshot() {
    SnapshotPicture picture;
    std::vector<uint8_t> bgr;
    {
        std::lock_guard lock(m_handoff.pictureLock());
        const LastPicture& last = m_handoff.lastPictureLocked();
        if (last.second == 0 || last.width == 0)
            return false;
        // Widened to size_t before multiplying; 1920 x 1080 needs 6,220,800 bytes.
        bgr.resize(static_cast<size_t>(last.width) * last.height * 3);
        m_handoff.convertLatestLocked(bgr.data(), static_cast<size_t>(last.width) * 3);
        picture.width = last.width;
        picture.height = last.height;
        picture.second = last.second;
        picture.milliseconds = last.milliseconds;
    }
    std::array<uint8_t, kHeaderDeviceNameBytes> deviceName{};
    {
        std::lock_guard lock(m_headerLock);
        std::memcpy(deviceName.data(), m_headerCopy.data() + kHeaderDeviceNameOffset,
                    deviceName.size());
    }
    // These pointers refer to locals of this call, so the view must finish with them before
    // saveSnapshot returns. The name travels with its length because no terminator is added to the
    // copied bytes.
    picture.bgr = bgr.data();
    picture.deviceName = deviceName.data();
    picture.deviceNameBytes = deviceName.size();
    return m_view.saveSnapshot(picture);
}

// When there is no file or count is 0, done is dropped without being called, so a caller must not
// wait for it.
void PanelSession::StepFrames(int count, CCorvexa::NavigationDone done) {
    if (m_playerState.load() == kPlayerNoFile || count == 0)
        return;
    m_playerState = kPlayerPaused;
    m_engine.Pause();
    m_engine.StepFrames(count, std::move(done));
}

void PanelSession::GoToTime(int64_t recordedMs) {
    const int32_t state = m_playerState.load();
    if (state == kPlayerNoFile)
        return;
    // A file still in Loaded moves to Paused, so a later Play is accepted. Playing and Paused keep
    // their state.
    if (state == kPlayerLoaded) {
        m_playerState = kPlayerPaused;
        m_engine.Pause();
    }
    m_engine.GoToTime(recordedMs);
}

void PanelSession::SeekBy(int64_t deltaMs) {
    if (m_playerState.load() == kPlayerNoFile)
        return;
    // A negative time means no frame has been shown. The start time is widened before the
    // multiplication, since 1,700,000,000 seconds times 1000 does not fit in 32 bits.
    int64_t from = m_engine.shownTimeMs();
    if (from < 0)
        from = int64_t{recordingStartTime()} * 1000;
    GoToTime(from + deltaMs);
}

int PanelSession::setSpeedLog2(int log2) {
    m_engine.setSpeedLog2(log2);
    // Read back from the engine, so the caller gets the speed in force and not the one it asked
    // for.
    return m_engine.speedLog2();
}

uint32_t PanelSession::recordingStartTime() const {
    // The lock is not recursive, so this must not be called by code already holding m_headerLock.
    std::lock_guard lock(m_headerLock);
    if (m_fileSize.load() == 0)
        return 0;
    return loadLe32(m_headerCopy.data() + header_field::kStartTime);
}

// Unlike Stop, makes no calls to the view. The destructor runs it again after an explicit call.
void PanelSession::shutdown() {
    m_playerState = kPlayerNoFile;
    m_engine.StopPlayback(); // sound first, then the worker thread and the recording
    ++m_generation;
}

bool PanelSession::copyLatestPicture(uint8_t* dst, size_t dstStride, int width, int height,
                                     std::vector<uint8_t>* motionMacroblocks) {
    // The size check and the conversion share one lock; otherwise a picture of another size could
    // arrive between them and no longer fit dst.
    std::lock_guard lock(m_handoff.pictureLock());
    const LastPicture& last = m_handoff.lastPictureLocked();
    if (last.width == 0 || last.width != width || last.height != height)
        return false;
    m_handoff.convertLatestLocked(dst, dstStride);
    if (motionMacroblocks)
        *motionMacroblocks = m_handoff.motionMacroblocksLocked();
    return true;
}

LastPicture PanelSession::drawLatestPicture(uint8_t* dst, size_t dstStride, int dstWidth,
                                            int dstHeight,
                                            std::vector<uint8_t>* motionMacroblocks) {
    std::lock_guard lock(m_handoff.pictureLock());
    // When scaling fails, motionMacroblocks keeps its previous contents, so the caller has to
    // check the returned picture first.
    if (!m_scaler.scale(m_handoff.latestPlanesLocked(), dst, dstStride, dstWidth, dstHeight))
        return {};
    if (motionMacroblocks)
        *motionMacroblocks = m_handoff.motionMacroblocksLocked();
    return m_handoff.lastPictureLocked();
}

// --- The engine's reports ------------------------------------------------------

void PanelSession::postCurrent(std::function<void()> task) {
    // Taken on the posting thread and compared on the view's. A label posted at generation 4 is
    // dropped if Stop has made it 5 by the time the task runs.
    const uint64_t generation = m_generation.load();
    m_view.post([this, generation, task = std::move(task)] {
        if (generation == m_generation.load())
            task();
    });
}

bool PanelSession::OnDecodedPicture(const PictureDescriptor& picture, uint32_t second,
                                    uint32_t milliseconds) {
    // The observer runs first and on the same thread, so time spent in it delays the hand-off.
    if (m_pictureObserver)
        m_pictureObserver->OnDecodedPicture(picture, second, milliseconds);
    return m_handoff.OnDecodedPicture(
        picture.width, picture.height, picture.y, picture.u, picture.v, picture.yStride,
        picture.uStride, second, milliseconds,
        picture.retain ? picture.retain(picture.retainContext) : nullptr,
        picture.motionMacroblocks);
}

// Posted without the generation check on purpose: a dropped task would never reset the flag, and
// no later picture would be announced.
void PanelSession::DrawPicture(int, int) {
    // One notice at a time: the view always shows the newest picture.
    if (!m_pictureNoticePending.exchange(true))
        m_view.post([this] {
            // Reset before showing, so a picture that arrives while the view is drawing gets a
            // notice of its own.
            m_pictureNoticePending = false;
            m_view.showLatestPicture();
        });
}

void PanelSession::ShowBlank() {
    postCurrent([this] { m_view.showBlank(); });
}

void PanelSession::offerSliderPosition(int position) {
    postCurrent([this, position] {
        // The user may have taken the thumb since the engine offered it.
        if (!sliderDragging())
            m_view.showSliderPosition(position);
    });
}

void PanelSession::postTimeLabel(const std::string& text) {
    postCurrent([this, text] { m_view.showTimeLabel(text); });
}

void PanelSession::storeHeaderCopy(const uint8_t* header88) {
    // Reads exactly kHeaderCopySize bytes, so header88 must point to at least that many. It is not
    // needed after the call.
    std::lock_guard lock(m_headerLock);
    std::memcpy(m_headerCopy.data(), header88, kHeaderCopySize);
}

std::array<uint8_t, kHeaderCopySize> PanelSession::headerCopy() const {
    std::lock_guard lock(m_headerLock);
    return m_headerCopy;
}

TotalDuration PanelSession::totalDuration() const {
    std::lock_guard lock(m_headerLock);
    return m_duration;
}

} // namespace corvexa
