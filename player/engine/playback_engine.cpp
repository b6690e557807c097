#include "player/engine/playback_engine.h"

#include "player/engine/system_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace corvexa {

namespace {

class NullVideoDecoderFactory final : public IVideoDecoderFactory {
public:
    std::unique_ptr<IVideoDecoder> open(uint32_t, int, int, IPictureSink&) override {
        return nullptr;
    }
};

// Frames a step forward or back may walk through when it looks for the frames
// before the ones it knows; a guard against walking a whole damaged file.
constexpr size_t kMaxFramesBeforeHistory = size_t{1} << 20;
// Faster than 1x, at most this many frames are presented in one tick.
constexpr int kMaxFramesPerTick = 64;
// The tick's period: how early or late the timing rule lets a frame be shown.
constexpr uint32_t kTickMs = 10;

bool isPlausibleSecondTime(uint32_t time) {
    return time >= kMinSecondTime && time <= kMaxSecondTime;
}

bool isEmptySecond(const SecondRecord& s) {
    return (s.firstVideo < 0 && s.firstAudio < 0) || (s.lastVideo < 0 && s.lastAudio < 0);
}

std::string formatClock(int h, int m, int s, const TotalDuration& total) {
    char text[64];
    if (total.hours == 0)
        std::snprintf(text, sizeof text, "%02d:%02d/%02d:%02d", m, s, total.minutes, total.seconds);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d/%02d:%02d:%02d", h, m, s, total.hours,
                      total.minutes, total.seconds);
    return text;
}

} // namespace

// Between the decoders and the owner: while the walk navigates, pictures are
// kept in the cache, and those of frames passed quietly are not shown.
class CCorvexa::PictureTap final : public IPictureSink {
public:
    explicit PictureTap(CCorvexa& engine) : m_engine(engine) {}

    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t second,
                          uint32_t milliseconds) override {
        CCorvexa& e = m_engine;
        if (e.navigating() && e.m_decodingOffset >= 0)
            e.m_pictureCache.store(e.m_decodingOffset, picture);
        if (e.m_nav == NavMode::Quiet || !e.m_owner)
            return true;
        return e.m_owner->OnDecodedPicture(picture, second, milliseconds);
    }

private:
    CCorvexa& m_engine;
};

CCorvexa::CCorvexa()
    : WorkerThread(false), m_ownClock(std::make_unique<SteadyEngineClock>()),
      m_ownTicks(std::make_unique<PeriodicTickSource>()),
      m_nullDecoders(std::make_unique<NullVideoDecoderFactory>()),
      m_tap(std::make_unique<PictureTap>(*this)) {
    m_clock = m_ownClock.get();
    m_ticks = m_ownTicks.get();
    m_video = std::make_unique<VideoDecoderSelection>(*m_nullDecoders, *m_tap);
}

CCorvexa::~CCorvexa() {
    // The owner stops the thread before it destroys the engine; this is the
    // last guard against a body that still walks the buffer freed below.
    StopThread();
}

// --- Wiring ------------------------------------------------------------------

void CCorvexa::setOwner(IEngineOwner* owner) {
    m_owner = owner;
    m_video = std::make_unique<VideoDecoderSelection>(*m_nullDecoders, *m_tap);
}

void CCorvexa::setClock(IEngineClock& clock, ITickSource& ticks) {
    m_clock = &clock;
    m_ticks = &ticks;
}

void CCorvexa::setVideoDecoderFactory(IVideoDecoderFactory* factory) {
    m_video = std::make_unique<VideoDecoderSelection>(factory ? *factory : *m_nullDecoders, *m_tap);
}

void CCorvexa::setAudioPipe(IAudioPipe* pipe) {
    m_audioPipe = pipe;
}

void CCorvexa::setObserver(IEngineObserver* observer) {
    m_observer = observer;
}

void CCorvexa::setDiagnosticsToStdout(bool on) {
    m_diagnosticsToStdout = on;
}

// --- Commands --------------------------------------------------------------

void CCorvexa::Play() {
    m_playMode.store(PlayMode::Playing, std::memory_order_release);
    m_clearTimingRequest.store(true, std::memory_order_release);
    m_ticks->hurry();
    if (runState() != kRunning) {
        // Cleared here rather than in Run so that a stop requested right
        // after Start cannot be undone by the new thread.
        m_stopFlag.store(0, std::memory_order_release);
        Start();
    }
}

void CCorvexa::Pause() {
    m_playMode.store(PlayMode::Paused, std::memory_order_release);
    m_ticks->hurry();
}

void CCorvexa::StopPlayback() {
    ResetPlayback();
    m_playMode.store(PlayMode::Idle, std::memory_order_release);
}

void CCorvexa::Seek(int64_t targetOffset) {
    m_seekRequest.store(targetOffset, std::memory_order_release);
    m_ticks->hurry();
}

void CCorvexa::StopThread() {
    if (!threadAlive())
        return;
    m_stopFlag.store(1, std::memory_order_release);
    m_ticks->wake();
    // A body that outlives the wait still walks the buffer and may sit in a
    // decoder; everything after this point frees what it uses, so wait on.
    if (!Stop(m_stopWaitMs)) {
        if (m_stopOverdue)
            m_stopOverdue();
        Join();
    }
}

void CCorvexa::ResetPlayback() {
    StopThread();
    stopAudio();
    {
        std::lock_guard lock(m_video->decoderLock());
        m_buffer.reset();
        m_capacity = 0;
        m_dataLength.store(0, std::memory_order_release);
        m_cursor.store(-1, std::memory_order_release);
        m_walkState.store(WalkState::AtHeader, std::memory_order_release);
        m_seekRequest.store(-1, std::memory_order_release);
        clearTimingReference();
        m_heldSecond = -1;
        m_history.clear();
        m_shown = 0;
        m_pictureCache.clear();
        m_shownTimeMs.store(-1, std::memory_order_release);
    }
    {
        std::lock_guard lock(m_navigationLock);
        m_navigationRequests.clear();
    }
    m_video->CloseVideoDecoder();
}

void CCorvexa::adoptRecording(MappedRecording recording) {
    StopThread(); // the loader's caller has done this already; never unmap under the walk
    m_buffer = std::move(recording);
    startNewRecording(m_buffer.size());
}

uint8_t* CCorvexa::AcquireBuffer(uint64_t size) {
    StopThread(); // the loader's caller has done this already; never free under the walk
    if (!m_buffer.allocate(size)) {
        startNewRecording(0);
        return nullptr;
    }
    startNewRecording(size);
    return m_buffer.writableData();
}

void CCorvexa::startNewRecording(uint64_t size) {
    m_capacity = size;
    m_totalSize.store(size, std::memory_order_release);
    m_cursor.store(-1, std::memory_order_release);
    m_dataLength.store(0, std::memory_order_release);
    m_walkState.store(WalkState::AtHeader, std::memory_order_release);
    m_headerCopy = RecordingHeader{};
    m_heldSecond = -1;
}

void CCorvexa::setLoaded(uint64_t fileSize) {
    // Never more valid bytes than the buffer holds.
    const uint64_t length = m_buffer ? std::min(fileSize, m_capacity) : 0;
    m_dataLength.store(length, std::memory_order_release);
    m_totalSize.store(fileSize, std::memory_order_release);
}

int64_t CCorvexa::seekTargetForSliderPosition(uint64_t fileSize, int position) {
    constexpr int64_t header = kRecordingHeaderSize;
    const float perCent = static_cast<float>(static_cast<int64_t>(fileSize) - header) / 100.0f;
    const float offset = perCent * static_cast<float>(position);
    return header + static_cast<int64_t>(std::trunc(offset));
}

int CCorvexa::positionPercent(int64_t cursor, uint64_t dataLength, uint64_t totalSize) {
    constexpr int64_t header = kRecordingHeaderSize;
    if (cursor <= header || dataLength <= kRecordingHeaderSize || totalSize <= kRecordingHeaderSize)
        return 0;
    const float fraction = static_cast<float>(cursor - header) /
                           static_cast<float>(static_cast<int64_t>(totalSize) - header);
    const float perCent = std::trunc(fraction * 100.0f);
    return static_cast<int>(std::clamp(perCent, 0.0f, 100.0f));
}

// --- The thread ------------------------------------------------------------

void CCorvexa::Run() {
    m_ticks->arm();
    while (runState() == kRunning) {
        const ITickSource::Signal signal = m_ticks->wait();
        const PlayMode mode = m_playMode.load(std::memory_order_acquire);
        if (mode != PlayMode::Idle)
            handleNavigationRequests();
        if (signal == ITickSource::Signal::Tick && mode == PlayMode::Playing) {
            if (m_clearTimingRequest.exchange(false, std::memory_order_acq_rel))
                clearTimingReference();
            applySpeedChange();
            handleSeekRequest();
            // After steps back the walk stands past the frame on screen: it
            // decodes its way back to it and plays on from there.
            if (m_shown + 1 < m_history.size())
                redecodeTo(m_shown);
            uint64_t presented = m_presentedFrames;
            m_frameHeldBack = false;
            step();
            // Faster than 1x several frames may be due within one tick.
            const bool severalPerTick = m_appliedSpeedLog2 > 0 || syncedNowMs();
            for (int more = 0;
                 more < kMaxFramesPerTick && severalPerTick && m_presentedFrames != presented;
                 ++more) {
                presented = m_presentedFrames;
                m_frameHeldBack = false;
                step();
            }
            // After a frame was shown the next one stands under the cursor:
            // when the next tick would hold it back, it is held back now.
            if (!m_frameHeldBack && walkState() == WalkState::AtVideoFrame)
                if (const auto next = plainFrameAtCursor();
                    next && frameMustWait(m_secondCopy.time, next->milliseconds, m_clock->now()))
                    noteHeldBack(next->milliseconds);
            if (const int idle = idleTicksAhead(); idle > 0)
                m_ticks->skipTicks(idle);
        }
        if (m_stopFlag.load(std::memory_order_acquire) == 1)
            break;
    }
    m_ticks->disarm();
}

RecordingView CCorvexa::view() const {
    return {m_buffer.data(), m_dataLength.load(std::memory_order_acquire)};
}

void CCorvexa::recheckRecordingSize() {
    const uint64_t inFile = m_buffer.bytesInFile();
    if (inFile < m_dataLength.load(std::memory_order_acquire))
        m_dataLength.store(inFile, std::memory_order_release);
}

// A link read from the file, as an offset to follow: it must be positive, lie
// inside the data and lead forward from the record it was read from (records
// of a chain are written in file order, and a link that does not move forward
// could send a scan round in circles). -1 when it is no link.
int64_t CCorvexa::linkInData(int64_t link, int64_t from) const {
    if (link <= 0 || link <= from || static_cast<uint64_t>(link) >= view().length)
        return -1;
    return link;
}

bool CCorvexa::nextSecondInData() const {
    const int64_t next = m_secondCopy.nextSecond;
    return next > m_secondCopy.offset && static_cast<uint64_t>(next) < view().length;
}

void CCorvexa::setCursor(int64_t offset, WalkState state) {
    m_cursor.store(offset, std::memory_order_release);
    m_walkState.store(state, std::memory_order_release);
}

void CCorvexa::clearTimingReference() {
    m_timing = TimingReference{};
}

void CCorvexa::diagnostic(const char* text) {
    if (navigating())
        return; // the walk passes records it has reported before
    if (m_diagnosticsToStdout)
        std::fputs(text, stdout);
    if (m_observer)
        m_observer->onDiagnostic(text);
}

void CCorvexa::stopAudio() {
    if (m_audioOpen != 1)
        return;
    m_audioOpen = 0;
    if (m_audioPipe) {
        m_audioPipe->setOn(false);
        m_audioPipe->StopOutput();
        m_audioPipe->FlushQueue();
    }
}

void CCorvexa::openVideoDecoderForHeader() {
    m_video->OpenVideoDecoder(m_headerCopy.videoCodecTag, m_headerCopy.width, m_headerCopy.height);
}

bool CCorvexa::decodeFrame(const VideoFrameRecord& frame) {
    return m_video->DecodeVideoFrame(frame.payload, frame.length, m_secondCopy.time,
                                     frame.milliseconds);
}

// --- Seek --------------------------------------------------------------------

void CCorvexa::handleSeekRequest() {
    const int64_t target = m_seekRequest.exchange(-1, std::memory_order_acq_rel);
    if (target < 0)
        return;
    const RecordingView data = view();
    if (static_cast<uint64_t>(target) >= data.length) {
        if (m_observer)
            m_observer->onSeek(target, -1);
        return;
    }
    if (target <= static_cast<int64_t>(kRecordingHeaderSize)) {
        setCursor(0, WalkState::AtHeader);
        m_heldSecond = -1;
    }
    stopAudio();

    // The search reads the loaded recording's own header, never a copy that
    // may be unfilled (a seek before the first tick) or left from another file.
    int64_t landed = -1;
    SecondRecord second;
    if (const auto header = readRecordingHeader(data)) {
        if (header->magic == kFileMagic && m_headerCopy.magic != kFileMagic) {
            // The walk has not passed this file's header yet: take it now so
            // the frames the seek leads to decode and play their audio tag.
            m_headerCopy = *header;
            openVideoDecoderForHeader();
        }
        if (header->indexSpan != 0 && header->indexCount > 0)
            landed = searchByIndex(*header, target, second);
        else
            landed = searchLinearly(*header, target, second);
    }
    if (landed > 0) {
        m_history.clear();
        m_shown = 0;
        second.firstAudio = -1; // the audio of the second the seek lands in is not played
        m_secondCopy = second;
        m_heldSecond = -1;
        setCursor(landed, WalkState::AtVideoFrame);
    }
    clearTimingReference();
    m_frameCopy.orderValue = 0; // a seek starts like a new second
    if (m_observer)
        m_observer->onSeek(target, landed);
}

int64_t CCorvexa::searchByIndex(const RecordingHeader& header, int64_t target,
                                SecondRecord& second) const {
    const uint64_t span = header.indexSpan;
    const uint64_t spans = static_cast<uint64_t>(target) / span;
    int64_t start = header.firstSecond;
    if (spans > 0) {
        const int count = header.usableIndexCount();
        const uint64_t k = std::min<uint64_t>(spans - 1, static_cast<uint64_t>(count - 1));
        const int32_t entry = static_cast<int32_t>(header.seekIndex[k]);
        // An empty entry starts from the first second, which then also
        // decides the direction.
        if (entry > 0)
            start = entry;
    }
    return walkToTarget(start, target, second);
}

int64_t CCorvexa::searchLinearly(const RecordingHeader& header, int64_t target,
                                 SecondRecord& second) const {
    if (header.magic != kFileMagic)
        return -1;
    return walkToTarget(header.firstSecond, target, second);
}

int64_t CCorvexa::walkToTarget(int64_t start, int64_t target, SecondRecord& second) const {
    const RecordingView data = view();
    auto record = readSecondRecord(data, start);
    if (!record || record->magic != kRecordMagic)
        return -1;
    if (start < target) {
        for (;;) {
            const int64_t next = record->nextSecond;
            if (next <= 0 || next >= target || next <= record->offset)
                break;
            record = readSecondRecord(data, next);
            if (!record || record->magic != kRecordMagic)
                return -1;
        }
    } else {
        for (;;) {
            const int64_t previous = record->previousSecond;
            if (previous <= 0 || previous < target || previous >= record->offset)
                break;
            record = readSecondRecord(data, previous);
            if (!record || record->magic != kRecordMagic)
                return -1;
        }
    }
    return findKeyFrameFrom(record->offset, second);
}

// The first key frame at or after the second record at secondOffset, following
// the video chains and then the next-second links. -1 when there is none.
int64_t CCorvexa::findKeyFrameFrom(int64_t secondOffset, SecondRecord& second) const {
    const RecordingView data = view();
    auto sec = readSecondRecord(data, secondOffset);
    if (!sec)
        return -1;
    int64_t v = sec->firstVideo;
    if (v <= 0)
        return -1;
    auto frame = readVideoFrameRecord(data, v);
    if (!frame || frame->magic != kRecordMagic)
        return -1;
    for (;;) {
        if (frame->frameType == kKeyFrameType) {
            second = *sec;
            return v;
        }
        const int64_t nextVideo = frame->nextVideo;
        if (nextVideo > v) {
            v = nextVideo;
        } else {
            const int64_t nextSecond = sec->nextSecond;
            if (nextSecond <= sec->offset)
                return -1;
            sec = readSecondRecord(data, nextSecond);
            if (!sec || sec->magic != kRecordMagic)
                return -1;
            // Video lies after its second record; anything else is no link.
            if (sec->firstVideo <= sec->offset)
                return -1;
            v = sec->firstVideo;
        }
        frame = readVideoFrameRecord(data, v);
        if (!frame || frame->magic != kRecordMagic)
            return -1;
    }
}

// --- The walk ------------------------------------------------------------------

void CCorvexa::step() {
    if (!m_owner || m_owner->playerState() != kPlayerPlaying)
        return;
    if (!m_buffer || view().length == 0)
        return;
    stepWalk();
}

void CCorvexa::stepWalk() {
    switch (walkState()) {
    case WalkState::AtHeader:
        stepAtHeader();
        break;
    case WalkState::AtSecondRecord:
        stepAtSecondRecord();
        break;
    case WalkState::AtVideoFrame:
        stepAtVideoFrame();
        break;
    case WalkState::Finished:
        break;
    }
}

void CCorvexa::stepAtHeader() {
    const RecordingView data = view();
    const auto header = readRecordingHeader(data);
    if (!header)
        return;
    m_headerCopy = *header;
    clearTimingReference();
    // A new walk compares second times against this file only.
    m_secondCopy = SecondRecord{};
    m_heldSecond = -1;
    const uint32_t first = header->firstSecond;
    if (header->magic != kFileMagic || first == 0 || first >= kMaxFirstSecondOffset) {
        setCursor(0, WalkState::AtHeader);
        return;
    }
    if (m_owner)
        m_owner->storeHeaderCopy(data.data);
    openVideoDecoderForHeader();

    const auto second = readSecondRecord(data, first);
    if (!second) {
        // The first second runs past the end of the data, which never grows.
        setCursor(first, WalkState::AtSecondRecord);
        finish();
        return;
    }
    // An empty or damaged first second is handled as any later one: skipped
    // to the next second, or scanned past to a later one.
    if (second->magic != kRecordMagic || isEmptySecond(*second)) {
        setCursor(first, WalkState::AtSecondRecord);
        return;
    }
    setCursor(first, WalkState::AtSecondRecord);
    // Synchronised, the walk at the second record enters it when its time comes.
    if (const auto synced = syncedNowMs();
        synced && !navigating() && int64_t{second->time} * 1000 > *synced + kTickMs)
        return;
    m_secondCopy = *second;
    m_frameCopy = VideoFrameRecord{};
    // The first second is entered without a label update.
    enterSecond();
}

void CCorvexa::stepAtSecondRecord() {
    const int64_t p = cursorOffset();
    if (p == m_heldSecond) {
        holdAudioOnlySecond();
        return;
    }
    const RecordingView data = view();
    const auto second = readSecondRecord(data, p);
    if (!second) {
        // A second record that runs past the end of the data: the data never
        // grows, so the recording ends here.
        finish();
        return;
    }
    if (second->magic != kRecordMagic) {
        resyncToLaterSecond(p);
        return;
    }
    if (isEmptySecond(*second)) {
        const int64_t next = second->nextSecond;
        if (next <= 0 || static_cast<uint64_t>(next) >= data.length)
            finish();
        else if (next <= p)
            resyncToLaterSecond(p + static_cast<int64_t>(kSecondRecordSize)); // would loop
        else
            setCursor(next, WalkState::AtSecondRecord);
        return;
    }
    // A link back to the current second or before it would play the same
    // seconds again and again; the scan finds the next later second instead.
    if (second->time < m_secondCopy.time || (m_secondCopy.offset > 0 && p <= m_secondCopy.offset)) {
        resyncToLaterSecond(p);
        return;
    }
    // Synchronised, a second is entered (its sound queued) when the shared
    // clock comes within a tick of it: a recording that starts later than the
    // others starts on time.
    if (const auto synced = syncedNowMs();
        synced && !navigating() && int64_t{second->time} * 1000 > *synced + kTickMs)
        return;
    // The whole second is not waited for: data that never grows will not
    // bring the rest, so what is there plays and a record cut off by the end
    // of the data ends the recording when the walk reaches it.
    m_secondCopy = *second;
    updateElapsedLabel();
    m_frameCopy = VideoFrameRecord{};
    enterSecond();
}

std::optional<VideoFrameRecord> CCorvexa::plainFrameAtCursor() const {
    auto frame = readVideoFrameRecord(view(), cursorOffset());
    if (!frame || frame->magic != kRecordMagic || frame->orderValue < m_frameCopy.orderValue ||
        frame->length > kMaxWalkableVideoLength || !frame->payload)
        return std::nullopt;
    return frame;
}

void CCorvexa::stepAtVideoFrame() {
    int64_t p = cursorOffset();
    if (const auto plain = plainFrameAtCursor()) {
        m_frameCopy = *plain;
        presentFrame(p, *plain, m_clock->now(), true);
        return;
    }
    const RecordingView data = view();
    auto frame = readVideoFrameRecord(data, p);
    if (!frame) {
        finish();
        return;
    }
    // A payload that runs past the end of the data is the end of a cut-off
    // recording, unless the next second lies inside the data: then the
    // length is damaged and the frame is skipped like any broken one.
    const bool cutOff = !frame->payload && !nextSecondInData();
    if (frame->magic != kRecordMagic || frame->orderValue < m_frameCopy.orderValue ||
        frame->length > kMaxWalkableVideoLength || (!frame->payload && !cutOff)) {
        const Landing landing = landAfterBadFrame(p);
        if (!moveTo(landing))
            return;
        p = landing.offset;
        frame = landing.frame;
    }
    m_frameCopy = *frame;
    if (!frame->payload) {
        // Cut off by the end of the data, which never grows: the recording ends.
        finish();
        return;
    }
    presentFrame(p, *frame, m_clock->now(), true);
}

// A damaged frame at `at`: the walk scans the rest of the second for the next
// plausible frame header and goes on there, or goes to the next second when
// there is none (or the one found runs backwards in the second's order), or
// finishes when there is no next second.
CCorvexa::Landing CCorvexa::landAfterBadFrame(int64_t at) const {
    const int64_t nextSecond = m_secondCopy.nextSecond;
    if (nextSecond <= 0)
        return {Landing::Finish};
    const RecordingView data = view();
    const int64_t found = nextSecond > at ? findPlausibleVideoFrame(data, at, nextSecond - at) : -1;
    if (found < 0)
        return {Landing::NextSecond, nextSecond};
    // The scan only finds frames that lie wholly inside the data.
    const auto frame = readVideoFrameRecord(data, found);
    if (!frame)
        return {Landing::Finish};
    if (frame->orderValue < m_frameCopy.orderValue)
        return {Landing::NextSecond, nextSecond};
    return {Landing::Frame, found, *frame};
}

bool CCorvexa::moveTo(const Landing& landing) {
    switch (landing.kind) {
    case Landing::Finish:
        finish();
        return false;
    case Landing::NextSecond:
        setCursor(landing.offset, WalkState::AtSecondRecord);
        return false;
    case Landing::Frame:
        setCursor(landing.offset, WalkState::AtVideoFrame);
        return true;
    }
    return false;
}

// The media gap dm and the wall gap dw from the timing reference to a frame
// at (s, m) shown at now, in unsigned 32-bit arithmetic. The wall gap always
// spans whole seconds: within one recorded second the wall clock may still
// have passed into its next second, and its milliseconds alone would then
// hold the frame back for good. A reference ahead of now (see
// setTimingReference) gives a wall gap of 0.
void CCorvexa::timingGaps(uint32_t s, uint32_t m, WallTime now, uint32_t& dm, uint32_t& dw) const {
    const TimingReference& r = m_timing;
    const int64_t wallGap =
        static_cast<int64_t>(static_cast<int32_t>(now.seconds - r.wallSecond)) * 1000 +
        now.milliseconds - r.wallMs;
    const uint32_t wall =
        wallGap > 0 ? static_cast<uint32_t>(std::min<int64_t>(wallGap, UINT32_MAX)) : 0;
    const uint32_t scaled = scaleWallGap(wall);
    dm = 0;
    dw = 0;
    if (s > r.mediaSecond) {
        dm = (s - r.mediaSecond) * 1000u - r.mediaMs + m;
        dw = scaled;
    } else if (s == r.mediaSecond) {
        dm = m > r.mediaMs ? m - r.mediaMs : 0;
        dw = scaled;
    }
}

bool CCorvexa::haveTimingReference() const {
    return m_timing.mediaSecond != 0 && m_timing.wallSecond != 0;
}

bool CCorvexa::frameMustWait(uint32_t s, uint32_t m, WallTime now) const {
    if (const auto synced = syncedNowMs())
        return int64_t{s} * 1000 + m > *synced;
    if (!haveTimingReference())
        return false;
    uint32_t dm, dw;
    timingGaps(s, m, now, dm, dw);
    return (dm < 1000 || dw < 500) && dm > dw + earlyTolerance();
}

// The ticks before a held-back frame is due find the walk as it stands: the
// same frame under the cursor, held back again (the rule only ever lets a
// frame go at a later time, never at an earlier one). Tick k comes k periods
// after this one, and now, read after this tick's work, is no earlier than
// this tick's own reading; so a frame held back at now + k ticks is held back
// at tick k too, and the tick source may sleep through ticks 1 to k. Commands
// that change what a tick does (play, pause, seeks, speeds, navigation, a
// shared clock) end the skip (hurry, wake). On a shared clock the group's
// time decides: nothing is skipped.
void CCorvexa::noteHeldBack(uint32_t milliseconds) {
    m_frameHeldBack = true;
    m_heldBackSecond = m_secondCopy.time;
    m_heldBackMs = milliseconds;
}

int CCorvexa::idleTicksAhead() const {
    constexpr int kMaxIdleTicks = 100;
    if (!m_frameHeldBack || syncedNowMs())
        return 0;
    const WallTime now = m_clock->now();
    const auto later = [now](uint32_t ms) {
        const uint32_t total = now.milliseconds + ms;
        return WallTime{now.seconds + total / 1000, total % 1000};
    };
    int ticks = 0;
    while (ticks < kMaxIdleTicks &&
           frameMustWait(m_heldBackSecond, m_heldBackMs,
                         later(static_cast<uint32_t>(ticks + 1) * kTickMs)))
        ++ticks;
    return ticks;
}

// Records the frame at (s, m) as shown at now. A frame shown on time, up to
// one tick early or late, takes the wall time it was due at as its reference
// instead of now: otherwise the up-to-10-ms early showing the rule allows
// would add up frame after frame (40 ms frames on 10 ms ticks would play
// every 30 ms, a quarter too fast, leaving the sound ever further behind).
// After a hole in the recording, without a reference, or when the walk fell
// behind, timing restarts from now.
void CCorvexa::setTimingReference(uint32_t s, uint32_t m, WallTime now) {
    uint32_t dm = 0, dw = 0;
    const bool haveReference = haveTimingReference();
    if (haveReference)
        timingGaps(s, m, now, dm, dw);
    const bool onSchedule =
        haveReference && s >= m_timing.mediaSecond && dm < 1000 &&
        dw <= dm + std::max(kTickMs, scaleWallGap(kTickMs)); // late by at most one tick
    if (onSchedule) {
        // The recorded gap takes 1/speed of it on the wall clock.
        // The recorded gap takes 1/speed of it on the wall clock; faster than
        // 1x the part of a millisecond left over is carried to the next frame.
        const int k = m_appliedSpeedLog2;
        uint64_t wallDm = uint64_t{dm} << std::max(-k, 0);
        uint32_t fraction = 0;
        if (k > 0) {
            const uint64_t units = uint64_t{dm} + m_timing.wallFraction;
            wallDm = units >> k;
            fraction = static_cast<uint32_t>(units & ((1u << k) - 1));
        }
        const uint64_t due =
            static_cast<uint64_t>(m_timing.wallSecond) * 1000 + m_timing.wallMs + wallDm;
        m_timing = {s, m, static_cast<uint32_t>(due / 1000), static_cast<uint32_t>(due % 1000),
                    fraction};
    } else {
        m_timing = {s, m, now.seconds, now.milliseconds};
    }
}

bool CCorvexa::presentFrame(int64_t offset, const VideoFrameRecord& frame, WallTime now,
                            bool withEndOfSecondCheck) {
    if (m_nav == NavMode::Peek) {
        m_peekHit = true;
        return false;
    }
    if (!navigating() && frameMustWait(m_secondCopy.time, frame.milliseconds, now)) {
        noteHeldBack(frame.milliseconds);
        return false;
    }
    if (m_nav != NavMode::Skip) {
        m_decodingOffset = offset;
        decodeFrame(frame);
        m_decodingOffset = -1;
        const WalkPosition position{offset, m_secondCopy, frame};
        if (!navigating()) {
            // The timed walk keeps only the frame on screen as its history.
            m_history.clear();
            ++m_presentedFrames;
            m_shownTimeMs.store(position.timeMs(), std::memory_order_release);
            if (m_observer)
                m_observer->onFramePresented(m_secondCopy.time, frame.milliseconds,
                                             static_cast<uint64_t>(offset), frame.frameType);
        }
        m_history.push_back(position);
        m_shown = m_history.size() - 1;
    }
    if (!navigating())
        setTimingReference(m_secondCopy.time, frame.milliseconds, now);
    const int64_t nextVideo = linkInData(frame.nextVideo, offset);
    if (nextVideo > 0)
        setCursor(nextVideo, WalkState::AtVideoFrame);
    else
        moveToNextSecondOrFinish(withEndOfSecondCheck);
    return true;
}

void CCorvexa::moveToNextSecondOrFinish(bool withEndOfSecondCheck) {
    const int64_t next = m_secondCopy.nextSecond;
    if (next <= 0 || static_cast<uint64_t>(next) >= view().length) {
        finish();
        return;
    }
    setCursor(next, WalkState::AtSecondRecord);
    if (withEndOfSecondCheck)
        endOfSecondCheck();
}

void CCorvexa::enterSecond() {
    recheckRecordingSize();
    if (navigating()) {
        walkIntoSecond();
        return;
    }
    uint64_t audioBytes = 0;
    queueAudioOfSecond(audioBytes);
    if (m_observer)
        m_observer->onSecondEntered(m_secondCopy.time, static_cast<uint64_t>(m_secondCopy.offset),
                                    audioBytes);
    walkIntoSecond();
    // Where the walk is after entering a second is reported once, wherever it went.
    reportPosition();
}

void CCorvexa::walkIntoSecond() {
    const RecordingView data = view();
    const int64_t v = linkInData(m_secondCopy.firstVideo, m_secondCopy.offset);
    if (v < 0) {
        // A second with audio only: its audio is queued; the walk now holds
        // the second for its recorded time, as a frame at millisecond 0.
        m_heldSecond = m_secondCopy.offset;
        m_heldSecondStarted = false;
        setCursor(m_secondCopy.offset, WalkState::AtSecondRecord);
        holdAudioOnlySecond();
        return;
    }
    int64_t at = v;
    auto frame = readVideoFrameRecord(data, v);
    if (!frame) {
        setCursor(v, WalkState::AtVideoFrame);
        finish();
        return;
    }
    if (frame->magic != kRecordMagic) {
        const Landing landing = landAfterBadFrame(v);
        if (!moveTo(landing))
            return;
        at = landing.offset;
        frame = landing.frame;
    }
    m_frameCopy = *frame;
    // A frame that must wait stays under the cursor for the next tick; one
    // presented here moves on without the end-of-second check. A frame whose
    // payload runs past the data stays under the cursor too: the walk at the
    // frame decides whether the data ends there or the frame is damaged.
    setCursor(at, WalkState::AtVideoFrame);
    if (frame->payload)
        presentFrame(at, *frame, m_clock->now(), false);
}

void CCorvexa::queueAudioOfSecond(uint64_t& bytesWritten) {
    if (std::abs(m_appliedSpeedLog2) > 1)
        return; // sound plays from 1/2x to 2x only, time-stretched away from 1x
    const RecordingView data = view();
    int64_t offset = m_secondCopy.firstAudio;
    while (offset > 0) {
        const auto block = readAudioFrameRecord(data, offset);
        if (!block || block->magic != kRecordMagic)
            break;
        // A block cut off by the end of the data ends the second's audio.
        if (!block->payload)
            break;
        if (m_audioOpen == 0) {
            if (m_audioPipe) {
                m_audioPipe->OpenOutput();
                m_audioPipe->setOn(true);
            }
            m_audioOpen = 1;
        }
        if (m_audioPipe)
            m_audioPipe->WriteBlock(block->payload, block->length, m_headerCopy.audioCodecTag);
        bytesWritten += block->length;
        // Only forward links: a chain that loops back would queue forever.
        if (block->nextAudio <= offset)
            break;
        offset = block->nextAudio;
    }
}

// A second without video begins when a frame at its millisecond 0 would be
// due, and ends when a frame at its millisecond 1000 would be. Its end is
// not cut short as a hole in the recording is: the second has its sound.
//
// Pause and a seek that lands nowhere clear the timing reference while the
// second is held; measured against no reference, its end would lie as far
// away as the recorded time itself. The second then goes on from the part of
// it already played, so it lasts the rest of its recorded time.
void CCorvexa::holdAudioOnlySecond() {
    if (navigating()) {
        // Navigation passes seconds without pictures at once.
        m_heldSecond = -1;
        moveToNextSecondOrFinish(false);
        return;
    }
    const WallTime now = m_clock->now();
    const uint32_t s = m_secondCopy.time;
    if (const auto synced = syncedNowMs()) {
        // Held until the shared clock has passed the whole second.
        if (int64_t{s} * 1000 + 1000 > *synced)
            return;
        m_heldSecond = -1;
        moveToNextSecondOrFinish(false);
        return;
    }
    if (!m_heldSecondStarted) {
        if (frameMustWait(s, 0, now))
            return;
        setTimingReference(s, 0, now);
        m_heldSecondStarted = true;
        m_heldPlayedMs = 0;
    } else if (!haveTimingReference()) {
        setTimingReference(s, m_heldPlayedMs, now);
    }
    uint32_t dm, dw;
    timingGaps(s, 1000, now, dm, dw);
    if (dm > dw + earlyTolerance()) {
        m_heldPlayedMs = 1000 - (dm - dw);
        return;
    }
    setTimingReference(s, 1000, now);
    m_heldSecond = -1;
    moveToNextSecondOrFinish(false);
}

void CCorvexa::endOfSecondCheck() {
    const RecordingView data = view();
    const SecondRecord& s = m_secondCopy;
    char line[64];
    if (s.lastAudio > s.lastVideo) {
        const auto dword = data.u32(s.lastAudio);
        if (dword && *dword != kRecordMagic) {
            std::snprintf(line, sizeof line, kDiagnosticAudioStartMark,
                          static_cast<int32_t>(*dword));
            diagnostic(line);
        }
        return;
    }
    const auto dword = data.u32(s.lastVideo);
    if (!dword)
        return;
    if (*dword != kRecordMagic) {
        std::snprintf(line, sizeof line, kDiagnosticVideoStartMark, static_cast<int32_t>(*dword));
        diagnostic(line);
        return;
    }
    const auto lengthField =
        data.u32(static_cast<int64_t>(s.lastVideo) + static_cast<int64_t>(video_field::kLength));
    if (!lengthField)
        return;
    // What follows the second's last frame should be the next record.
    int64_t e = static_cast<int64_t>(s.lastVideo) + static_cast<int64_t>(kVideoFrameHeaderSize) +
                *lengthField;
    if (const auto atEnd = data.u32(e); atEnd && *atEnd == kRecordMagic)
        return;
    std::snprintf(line, sizeof line, kDiagnosticVideoStartMark, static_cast<int32_t>(kRecordMagic));
    diagnostic(line);
    for (e = findRecordMark(data, e); e >= 0; e = findRecordMark(data, e)) {
        const auto time = secondTimeAt(data, e);
        if (!time || !isPlausibleSecondTime(*time)) {
            diagnostic(kDiagnosticScanSkip);
            ++e;
        } else if (*time == s.time) {
            e += 2;
        } else {
            setCursor(e, WalkState::AtSecondRecord);
            return;
        }
    }
}

void CCorvexa::resyncToLaterSecond(int64_t from) {
    const RecordingView data = view();
    for (int64_t q = findRecordMark(data, from); q >= 0; q = findRecordMark(data, q)) {
        const auto magic = data.u32(q);
        const auto time = secondTimeAt(data, q);
        if (magic && time && *magic == kRecordMagic && isPlausibleSecondTime(*time)) {
            if (*time > m_secondCopy.time) {
                setCursor(q, WalkState::AtSecondRecord);
                if (m_observer && !navigating())
                    m_observer->onResync(from, q);
                return;
            }
            q += 2;
        } else {
            diagnostic(kDiagnosticScanSkip);
            ++q;
        }
    }
    // Off the end of the data: finished, with the label as it was.
    m_walkState.store(WalkState::Finished, std::memory_order_release);
    if (m_observer && !navigating()) {
        m_observer->onResync(from, -1);
        m_observer->onFinished();
    }
}

void CCorvexa::finish() {
    m_walkState.store(WalkState::Finished, std::memory_order_release);
    if (navigating())
        return; // the frame shown, not the end, is what navigation reports
    if (m_owner) {
        const TotalDuration total = m_owner->totalDuration();
        m_owner->postTimeLabel(formatClock(total.hours, total.minutes, total.seconds, total));
    }
    if (m_observer)
        m_observer->onFinished();
}

void CCorvexa::updateElapsedLabel() {
    if (!navigating())
        updateElapsedLabel(m_secondCopy.time);
}

void CCorvexa::updateElapsedLabel(uint32_t t) {
    if (!m_owner)
        return;
    const uint32_t t0 = m_headerCopy.startTime;
    if (t < t0)
        return;
    const uint32_t elapsed = t - t0 + 1;
    const int h = static_cast<int>(elapsed / 3600);
    const int m = static_cast<int>(elapsed % 3600 / 60);
    const int s = static_cast<int>(elapsed % 60);
    m_owner->postTimeLabel(formatClock(h, m, s, m_owner->totalDuration()));
}

void CCorvexa::reportPosition() {
    if (!m_owner || navigating())
        return;
    const int position = m_buffer ? positionPercent(cursorOffset(), view().length, totalSize()) : 0;
    m_owner->offerSliderPosition(position);
}

// --- Exact navigation ------------------------------------------------------------

void CCorvexa::StepFrames(int count, NavigationDone done) {
    {
        std::lock_guard lock(m_navigationLock);
        m_navigationRequests.push_back({NavigationRequest::Steps, count, std::move(done)});
    }
    ensureThreadForNavigation();
}

void CCorvexa::GoToTime(int64_t recordedMs, NavigationDone done) {
    {
        std::lock_guard lock(m_navigationLock);
        m_navigationRequests.push_back({NavigationRequest::ToTime, recordedMs, std::move(done)});
    }
    ensureThreadForNavigation();
}

void CCorvexa::setSpeedLog2(int log2) {
    m_speedLog2.store(std::clamp(log2, kMinSpeedLog2, kMaxSpeedLog2), std::memory_order_release);
    m_ticks->hurry();
}

void CCorvexa::ensureThreadForNavigation() {
    // A file that was loaded but never played navigates while paused.
    PlayMode idle = PlayMode::Idle;
    m_playMode.compare_exchange_strong(idle, PlayMode::Paused, std::memory_order_acq_rel);
    if (runState() != kRunning) {
        m_stopFlag.store(0, std::memory_order_release);
        Start();
    }
    m_ticks->wake();
}

std::optional<int64_t> CCorvexa::syncedNowMs() const {
    SyncClock* clock = m_syncClock.load(std::memory_order_acquire);
    if (!clock)
        return std::nullopt;
    return clock->recordedNowMs() - m_syncOffsetMs.load(std::memory_order_acquire);
}

void CCorvexa::applySpeedChange() {
    const int speed = speedLog2();
    if (speed == m_appliedSpeedLog2)
        return;
    m_appliedSpeedLog2 = speed;
    // Queued sound belongs to the old speed; timing restarts at the next frame.
    stopAudio();
    clearTimingReference();
    if (m_audioPipe)
        m_audioPipe->setTempo(std::abs(speed) <= 1 ? std::ldexp(1.0, speed) : 1.0);
}

// How much recorded time early a frame may be shown: one tick at 1x and
// slower; faster, never more than at 1x, since the walk then presents every
// frame due within the tick in one go.
uint32_t CCorvexa::earlyTolerance() const {
    return std::min(kTickMs, scaleWallGap(kTickMs));
}

// A wall-clock gap as recorded time at the current speed.
uint32_t CCorvexa::scaleWallGap(uint32_t wallMs) const {
    const int k = m_appliedSpeedLog2;
    const uint64_t scaled = k >= 0 ? uint64_t{wallMs} << k : uint64_t{wallMs} >> -k;
    return static_cast<uint32_t>(std::min<uint64_t>(scaled, UINT32_MAX));
}

void CCorvexa::handleNavigationRequests() {
    std::vector<NavigationRequest> requests;
    {
        std::lock_guard lock(m_navigationLock);
        requests.swap(m_navigationRequests);
    }
    for (const NavigationRequest& request : requests) {
        const RecordingView data = view();
        if (data.length > 0) {
            // Frames decoded on the way need this file's decoder, even
            // before the walk has read the header.
            if (m_headerCopy.magic != kFileMagic) {
                if (const auto header = readRecordingHeader(data);
                    header && header->magic == kFileMagic) {
                    m_headerCopy = *header;
                    if (m_owner)
                        m_owner->storeHeaderCopy(data.data);
                    openVideoDecoderForHeader();
                }
            }
            stopAudio();
            if (request.kind == NavigationRequest::Steps)
                navigateSteps(static_cast<int>(request.value));
            else
                navigateToTime(request.value);
            clearTimingReference();
            reportShownFrame();
        }
        const int64_t shownMs = m_history.empty() ? -1 : m_history[m_shown].timeMs();
        if (m_observer)
            m_observer->onNavigated(shownMs);
        if (request.done)
            request.done(shownMs);
    }
}

void CCorvexa::navigateSteps(int count) {
    bool moved = false;
    for (int i = 0; i < std::abs(count); ++i) {
        if (!(count > 0 ? stepForwardOnce() : stepBackOnce()))
            break;
        moved = true;
    }
    if (moved)
        showHistoryPicture(m_shown);
}

bool CCorvexa::stepForwardOnce() {
    if (m_shown + 1 < m_history.size()) {
        ++m_shown;
        return true;
    }
    // The walk stands right after the frame on screen.
    if (!peekNextFrame())
        return false;
    presentPeekedFrame(NavMode::Quiet);
    return true;
}

bool CCorvexa::stepBackOnce() {
    if (m_history.empty())
        return false;
    if (m_shown == 0 && !extendHistoryBack())
        return false;
    --m_shown;
    return true;
}

void CCorvexa::navigateToTime(int64_t recordedMs) {
    WalkPosition start;
    if (findKeyFrameAtOrBefore(recordedMs, start))
        restoreTo(start);
    else
        restoreToStart();
    m_history.clear();
    m_shown = 0;
    bool presented = false;
    while (peekNextFrame()) {
        const int64_t t = int64_t{m_secondCopy.time} * 1000 + m_frameCopy.milliseconds;
        if (presented && t > recordedMs)
            break; // the walk stands before the first frame after the target
        presentPeekedFrame(NavMode::Quiet);
        presented = true;
        if (t > recordedMs)
            break; // the target lies before the first frame
    }
    if (!m_history.empty())
        showHistoryPicture(m_shown);
}

bool CCorvexa::peekNextFrame() {
    const NavMode saved = m_nav;
    m_nav = NavMode::Peek;
    m_peekHit = false;
    while (!m_peekHit) {
        const WalkState state = walkState();
        if (state == WalkState::Finished)
            break;
        const int64_t cursor = cursorOffset();
        stepWalk();
        // A header that cannot be walked leaves the walk where it was.
        if (!m_peekHit && walkState() == state && cursorOffset() == cursor)
            break;
    }
    m_nav = saved;
    return m_peekHit;
}

void CCorvexa::presentPeekedFrame(NavMode mode) {
    const NavMode saved = m_nav;
    m_nav = mode;
    stepAtVideoFrame();
    m_nav = saved;
}

void CCorvexa::restoreTo(const WalkPosition& position) {
    m_secondCopy = position.second;
    m_frameCopy = position.frame;
    m_heldSecond = -1;
    setCursor(position.offset, WalkState::AtVideoFrame);
}

void CCorvexa::restoreToStart() {
    m_secondCopy = SecondRecord{};
    m_frameCopy = VideoFrameRecord{};
    m_heldSecond = -1;
    setCursor(0, WalkState::AtHeader);
}

void CCorvexa::redecodeTo(size_t index) {
    if (index >= m_history.size())
        return;
    const std::vector<WalkPosition> known(m_history.begin(),
                                          m_history.begin() + static_cast<ptrdiff_t>(index) + 1);
    size_t key = index;
    while (key > 0 && known[key].frame.frameType != kKeyFrameType)
        --key;
    restoreTo(known[key]);
    m_history.resize(key);
    while (m_history.size() <= index && peekNextFrame() &&
           cursorOffset() == known[m_history.size()].offset)
        presentPeekedFrame(NavMode::Quiet);
    if (m_history.empty())
        return;
    m_shown = m_history.size() - 1;
    deliverCachedPicture(m_shown);
}

bool CCorvexa::extendHistoryBack() {
    const WalkPosition first = m_history.front();
    const WalkPosition last = m_history.back();
    std::vector<WalkPosition> before;
    bool reached = false;
    // From the key frame before the first known frame; when the walk from
    // there does not lead to it, from the start of the recording.
    WalkPosition key;
    const bool haveKey =
        findKeyFrameAtOrBefore(first.timeMs() - 1, key) && key.offset != first.offset;
    for (int attempt = haveKey ? 0 : 1; attempt < 2 && !reached; ++attempt) {
        if (attempt == 0)
            restoreTo(key);
        else
            restoreToStart();
        before.clear();
        while (before.size() < kMaxFramesBeforeHistory && peekNextFrame()) {
            if (cursorOffset() == first.offset) {
                reached = true;
                break;
            }
            before.push_back({cursorOffset(), m_secondCopy, m_frameCopy});
            presentPeekedFrame(NavMode::Skip);
        }
    }
    // Back to where the walk stood: right after the last frame it presented.
    restoreTo(last);
    if (peekNextFrame())
        presentPeekedFrame(NavMode::Skip);
    if (!reached || before.empty())
        return false;
    // Only the frames from the last key frame on are needed to decode them.
    size_t from = before.size() - 1;
    while (from > 0 && before[from].frame.frameType != kKeyFrameType)
        --from;
    m_history.insert(m_history.begin(), before.begin() + static_cast<ptrdiff_t>(from),
                     before.end());
    m_shown += before.size() - from;
    return true;
}

bool CCorvexa::findKeyFrameAtOrBefore(int64_t recordedMs, WalkPosition& found) const {
    const RecordingView data = view();
    const auto header = readRecordingHeader(data);
    if (!header || header->magic != kFileMagic)
        return false;
    // The seconds up to the target along the second chain, then back
    // through them to the first holding a key frame at or before it.
    std::vector<SecondRecord> seconds;
    int64_t at = header->firstSecond;
    int64_t previous = 0;
    while (at > previous && static_cast<uint64_t>(at) < data.length) {
        const auto second = readSecondRecord(data, at);
        if (!second || second->magic != kRecordMagic)
            break;
        if (int64_t{second->time} * 1000 > recordedMs)
            break;
        seconds.push_back(*second);
        previous = at;
        at = second->nextSecond;
    }
    for (auto second = seconds.rbegin(); second != seconds.rend(); ++second) {
        bool have = false;
        int64_t v = second->firstVideo;
        int64_t from = second->offset;
        while (v > from && static_cast<uint64_t>(v) < data.length) {
            const auto frame = readVideoFrameRecord(data, v);
            if (!frame || frame->magic != kRecordMagic || !frame->payload)
                break;
            const WalkPosition position{v, *second, *frame};
            if (position.timeMs() > recordedMs)
                break;
            if (frame->frameType == kKeyFrameType) {
                found = position;
                have = true;
            }
            from = v;
            v = frame->nextVideo;
        }
        if (have)
            return true;
    }
    return false;
}

void CCorvexa::showHistoryPicture(size_t index) {
    if (index >= m_history.size())
        return;
    PictureDescriptor picture;
    if (m_pictureCache.find(m_history[index].offset, picture))
        deliverCachedPicture(index);
    else
        redecodeTo(index); // decoded before the cache kept it, or pushed out since
}

void CCorvexa::deliverCachedPicture(size_t index) {
    // A frame the decoder gave no picture for leaves the nearest earlier one.
    PictureDescriptor picture;
    while (!m_pictureCache.find(m_history[index].offset, picture)) {
        if (index == 0)
            return;
        --index;
    }
    const WalkPosition& shown = m_history[index];
    {
        std::lock_guard lock(m_video->decoderLock());
        if (m_owner)
            m_owner->OnDecodedPicture(picture, shown.second.time, shown.frame.milliseconds);
    }
    m_shownTimeMs.store(shown.timeMs(), std::memory_order_release);
}

void CCorvexa::reportShownFrame() {
    if (m_history.empty() || !m_owner)
        return;
    const WalkPosition& shown = m_history[m_shown];
    updateElapsedLabel(shown.second.time);
    m_owner->offerSliderPosition(positionPercent(shown.offset, view().length, totalSize()));
}

} // namespace corvexa
