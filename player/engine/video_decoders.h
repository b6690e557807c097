// The video decoders the engine can open, behind its decoder seam: MPEG-4
// Visual (tag 9) and H.264 (tag 16) over libavcodec, and the camera record
// stream (tag "H264", 0x34363248) over libtalvik. Any other tag has no decoder.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <atomic>

namespace corvexa {
class IMotionObserver;
}

namespace corvexa {

class LibavVideoDecoderFactory final : public IVideoDecoderFactory {
public:
    std::unique_ptr<IVideoDecoder> open(uint32_t codecTag, int width, int height,
                                        IPictureSink& sink) override;
};

// The factory every engine of the process can share (it holds no state).
IVideoDecoderFactory& libavVideoDecoderFactory();

// The player's decoders: libavcodec's for tags 9 and 16, libtalvik's for the
// camera record stream. The record stream's deblocking post-filter starts
// off, so pictures are exactly what the stream codes; setDeblocking may be
// called from any thread and applies to the decoders already open from their
// next picture.
class PlayerVideoDecoderFactory final : public IVideoDecoderFactory {
public:
    std::unique_ptr<IVideoDecoder> open(uint32_t codecTag, int width, int height,
                                        IPictureSink& sink) override;

    void setDeblocking(bool on) { m_deblocking.store(on, std::memory_order_relaxed); }
    bool deblocking() const { return m_deblocking.load(std::memory_order_relaxed); }

    // Where the record stream decoders opened from now on report the motion
    // records they read (talvik_video_decoder.h); null for nowhere. Set it
    // while no engine using this factory plays; it must outlive the decoders.
    void setMotionObserver(IMotionObserver* observer) { m_motionObserver = observer; }

private:
    std::atomic<bool> m_deblocking{false};
    IMotionObserver* m_motionObserver = nullptr;
};

// The player factory the window's panels share: its deblocking setting is the
// window's.
PlayerVideoDecoderFactory& playerVideoDecoderFactory();

} // namespace corvexa
