// The two video decoders the engine can open, behind its decoder seam:
// MPEG-4 Visual (tag 9) and H.264 (tag 16), both over libavcodec. Any other
// tag, "H264" (0x34363248) among them, has no decoder.
#pragma once

#include "player/engine/engine_interfaces.h"

namespace corvexa {

class LibavVideoDecoderFactory final : public IVideoDecoderFactory {
public:
    std::unique_ptr<IVideoDecoder> open(uint32_t codecTag, int width, int height,
                                        IPictureSink& sink) override;
};

// The factory every engine of the process can share (it holds no state).
IVideoDecoderFactory& libavVideoDecoderFactory();

} // namespace corvexa
