// The seams between the playback engine (CCorvexa) and everything around it.
//
// The engine walks a recording on its own worker thread and talks to the
// outside only through the small interfaces below, so that it carries no Qt,
// no SDL and no libavcodec, and so that tests can run it with null decoders,
// a null audio pipe and a virtual clock:
//
//   IEngineOwner    the control panel that embeds the engine (player state,
//                   slider, time label, header copy, total duration)
//   IPictureSink    where decoded pictures go (the panel's OnDecodedPicture)
//   IEngineClock    the wall clock the timing rule reads
//   ITickSource     the 10 ms periodic tick plus the wake event (ticks with
//                   nothing to do may be slept through)
//   IVideoDecoder   one open video decoder; IVideoDecoderFactory opens them
//   IAudioPipe      the decoded-audio queue and the sound device
//
// Threads: unless a comment says otherwise, the engine calls these from its
// worker thread. Implementations must never make the worker thread wait for
// the user-interface thread: the user-interface thread may itself be waiting
// for the worker thread to stop.
//
// Lock order, the one place it is written: the engine's decoder lock is taken
// before a panel's picture lock (a decoder hands its picture over inside the
// decode call). The audio pipe's queue lock and codec lock are each taken
// inside the sound output's lock and never one inside the other. No other
// lock nests: the panel's slider lock and header lock are held only by the
// panel, around its own fields, and never while calling out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvexa {

// --- Control panel ---------------------------------------------------------

// The player state of a panel, one 32-bit value written by the user-interface
// thread and read by the worker thread on each tick without a lock.
enum PlayerState : int32_t {
    kPlayerNoFile = 0,
    kPlayerLoaded = 1,
    kPlayerPlaying = 2, // the only state in which the engine walks
    kPlayerPaused = 3,
};

// Total duration of the loaded recording; all 0 when none could be computed.
struct TotalDuration {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};

// One decoded 8-bit 4:2:0 picture as a decoder hands it over. U and V have
// half the width and half the height of Y. The planes belong to the decoder
// and are valid only during the OnDecodedPicture call.
struct PictureDescriptor {
    int width = 0;
    int height = 0;
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
    // Where the decoder can keep its picture past the call: retain(retainContext)
    // returns a hold under which y, u and v stay valid and unchanged until the
    // last copy of it goes, so the picture need not be copied. Null where the
    // planes are valid during the call only.
    std::shared_ptr<const void> (*retain)(const void* retainContext) = nullptr;
    const void* retainContext = nullptr;
    // Where the camera saw motion in this picture, when its payload carried
    // motion areas: one byte per 16 x 16 macroblock in raster order, (width +
    // 15) / 16 to a row, non-zero where motion was seen. Null for a picture
    // without areas (and for every codec but the camera record stream). Valid
    // like the planes.
    const uint8_t* motionMacroblocks = nullptr;
};

// Receives decoded pictures. Called on the worker thread, inside a decode
// call, with the engine's decoder lock held: an implementation may take its
// own picture lock (decoder lock, then picture lock) but must not wait for the
// user-interface thread. second and milliseconds are those of the frame that
// was fed to the decoder. The result is passed back to the decoder and
// otherwise unused.
class IPictureSink {
public:
    virtual ~IPictureSink() = default;
    virtual bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t second,
                                  uint32_t milliseconds) = 0;
};

// What the engine reads and writes in the control panel that embeds it.
class IEngineOwner : public IPictureSink {
public:
    // The panel's player state (PlayerState). Read on every tick, no lock.
    virtual int32_t playerState() const = 0;

    // Where the walk is, 0 to 100. The panel moves its slider there unless
    // the user holds the thumb; the drag flag and its lock are the panel's
    // own. Must not block: post it to the panel's thread.
    virtual void offerSliderPosition(int position) = 0;

    // Shows text in the time label ("02:05/10:00" and the like). Must not
    // block: post it to the panel's thread. Called with no engine lock held.
    virtual void postTimeLabel(const std::string& text) = 0;

    // Stores the first kHeaderCopySize (88) bytes of the recording header in
    // the panel's header copy (device name, start time, last-second offset).
    virtual void storeHeaderCopy(const uint8_t* header88) = 0;

    // The total duration the panel computed when it loaded the file.
    virtual TotalDuration totalDuration() const = 0;
};

// --- Clock and tick -------------------------------------------------------

// A wall-clock reading: whole seconds (low 32 bits) and milliseconds 0..999.
struct WallTime {
    uint32_t seconds = 0;
    uint32_t milliseconds = 0;
};

// The clock the timing rule reads. Monotonic; never goes back.
class IEngineClock {
public:
    virtual ~IEngineClock() = default;
    virtual WallTime now() = 0;
    // Milliseconds since an arbitrary fixed start, for reports and events.
    virtual uint64_t nowMs() = 0;
};

// The engine thread's pacing: a periodic 10 ms tick and a manual-reset wake
// event. arm() and disarm() and wait() are called by the worker thread only;
// wake() may be called from any thread.
class ITickSource {
public:
    enum class Signal { Tick, Wake };

    virtual ~ITickSource() = default;
    // Starts the period: the first tick comes 10 ms from now, then every 10 ms
    // measured from that first one (no drift).
    virtual void arm() = 0;
    // Stops the period. A later arm() starts a new one.
    virtual void disarm() = 0;
    // Blocks until the wake event is set (Wake, which also clears it) or the
    // next tick is due (Tick). When both are pending the wake wins. Ticks that
    // were missed while the thread was busy are delivered as one tick.
    virtual Signal wait() = 0;
    // Sets the wake event: the current or next wait() returns Wake at once.
    virtual void wake() = 0;
    // Worker thread, after a tick: the next count ticks would find nothing to
    // do, so the next wait() may sleep through them and return at the tick
    // after them (still on the period's grid). wake() and hurry() end the
    // skip. A source that cannot skip ignores it: the virtual clocks do, so
    // that their ticks stay the steps the tests count.
    virtual void skipTicks(int count) { (void)count; }
    // Any thread: a command came that the next tick must see; ticks being
    // skipped come back from the next one on (wait() does not return for it).
    virtual void hurry() {}
};

// --- Video decoding -------------------------------------------------------

// One open video decoder. Destroying it closes it.
class IVideoDecoder {
public:
    virtual ~IVideoDecoder() = default;
    // Decodes one payload (a pointer into the recording buffer, valid only
    // during the call). second and milliseconds are the frame's time and go
    // to the picture sink with each picture it produces. firstAfterOpen is
    // true for the first data after the engine opened (or tried to open) the
    // decoder, so an H.264 decoder can feed its sequence header first.
    // Returns true when the data reached the decoder; errors inside the
    // payload are the decoder's business and do not stop later frames.
    virtual bool decode(const uint8_t* data, size_t length, uint32_t second, uint32_t milliseconds,
                        bool firstAfterOpen) = 0;
};

// Opens decoders by the recording header's video codec tag (kVideoTagMpeg4,
// kVideoTagH264, kVideoTagTalvik; any other tag has no decoder). Called by
// the engine's worker thread under its decoder lock.
class IVideoDecoderFactory {
public:
    virtual ~IVideoDecoderFactory() = default;
    // nullptr when the tag has no decoder or opening failed.
    virtual std::unique_ptr<IVideoDecoder> open(uint32_t codecTag, int width, int height,
                                                IPictureSink& sink) = 0;
};

// --- Audio ----------------------------------------------------------------

// The audio pipe: decodes written blocks to PCM, queues them and feeds the
// sound device from its own output thread. The engine calls it from the
// worker thread during the walk and from the user-interface thread in
// ResetPlayback (only after the worker thread has stopped).
class IAudioPipe {
public:
    virtual ~IAudioPipe() = default;
    // Opens the sound device for 16-bit mono PCM at 8000 samples per second.
    virtual bool OpenOutput() = 0;
    // With the pipe off, written blocks are discarded.
    virtual void setOn(bool on) = 0;
    // Decodes one encoded block (a pointer into the recording buffer, valid
    // only during the call) with the codec of the header's audio codec tag
    // (kAudioTagG723, kAudioTagAdpcm, anything else G.711 u-law) and queues
    // the PCM.
    virtual void WriteBlock(const uint8_t* data, size_t length, uint32_t audioCodecTag) = 0;
    // Stops the sound device.
    virtual void StopOutput() = 0;
    // Drops every queued block.
    virtual void FlushQueue() = 0;
    // Plays what is written from now on at tempo times its pace, pitch kept
    // (1/2 to 2); 1 is the recorded pace. A pipe that cannot ignores it.
    virtual void setTempo(double tempo) { (void)tempo; }
};

} // namespace corvexa
