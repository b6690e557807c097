/*
 * Adapts the callback-style decoder libraries to the engine's IVideoDecoder and picks one by codec
 * tag. The sink travels through each library as the void* user argument, and the callbacks here
 * turn it back into an IPictureSink and pass it a PictureDescriptor. The player factory answers
 * the record stream's tag itself and leaves every other tag to the shared libav factory, which
 * returns null for a tag it does not know or a decoder that fails to open.
 */
#include "player/engine/video_decoders.h"

#include "player/engine/canned_h264_headers.h"
#include "player/engine/h264_decoder.h"
#include "player/engine/mpeg4_decoder.h"
#include "player/engine/recording_format.h"
#include "player/engine/talvik_video_decoder.h"

namespace corvexa {

namespace {

// Both adapters hand the picture to the panel with the U stride standing for
// both chroma planes, as the converter takes one chroma stride.
uint8_t OnMpeg4Picture(uint32_t, uint32_t, int width, int height, const uint8_t* y,
                       const uint8_t* u, const uint8_t* v, int yStride, int uvStride,
                       uint32_t second, uint32_t milliseconds, uint32_t, void* user) {
    const PictureDescriptor picture{width, height, y, u, v, yStride, uvStride, uvStride};
    // The cast is valid because open hands over &sink, already an IPictureSink*; a pointer to a
    // derived class passed as void* could come back with a wrong address.
    return static_cast<IPictureSink*>(user)->OnDecodedPicture(picture, second, milliseconds);
}

int OnH264Picture(const PictureDescriptor* decoded, int /*bytesConsumed*/, void* user,
                  uint32_t second, uint32_t milliseconds, int /*extra*/) {
    // Copied because the library's descriptor is const and the V stride has to change.
    PictureDescriptor picture = *decoded;
    picture.vStride = picture.uStride;
    return static_cast<IPictureSink*>(user)->OnDecodedPicture(picture, second, milliseconds);
}

class Mpeg4VideoDecoder final : public IVideoDecoder {
public:
    // Takes over the handle from MPEG4_Open; the destructor is what closes it.
    explicit Mpeg4VideoDecoder(Mpeg4Decoder* decoder) : m_decoder(decoder) {}
    ~Mpeg4VideoDecoder() override { MPEG4_Close(m_decoder); }

    bool decode(const uint8_t* data, size_t length, uint32_t second, uint32_t milliseconds,
                bool) override {
        MPEG4_AddData(m_decoder, data, static_cast<int>(length), second, milliseconds, 0);
        return true;
    }

private:
    Mpeg4Decoder* m_decoder;
};

class H264VideoDecoder final : public IVideoDecoder {
public:
    H264VideoDecoder(H264Decoder* decoder, int width) : m_decoder(decoder), m_width(width) {}
    ~H264VideoDecoder() override { CloseH264Decoder(m_decoder); }

    bool decode(const uint8_t* data, size_t length, uint32_t second, uint32_t milliseconds,
                bool firstAfterOpen) override {
        // Camera streams carry no parameter sets: the first data after an
        // open gets the canned header for the width, unless it brings its own.
        const auto header = h264HeaderToInject(m_width, firstAfterOpen, data, length);
        // The header goes in as its own call ahead of the payload, with the payload's time, so the
        // decoder knows the picture size and coding settings before the first slice.
        if (!header.empty())
            DecodeH264(m_decoder, header.data(), static_cast<int>(header.size()), second,
                       milliseconds, 0);
        DecodeH264(m_decoder, data, static_cast<int>(length), second, milliseconds, 0);
        return true;
    }

private:
    H264Decoder* m_decoder;
    int m_width;
};

} // namespace

std::unique_ptr<IVideoDecoder> LibavVideoDecoderFactory::open(uint32_t codecTag, int width,
                                                              int height, IPictureSink& sink) {
    if (codecTag == kVideoTagMpeg4) {
        if (Mpeg4Decoder* d = MPEG4_Open(OnMpeg4Picture, &sink, width, height))
            return std::make_unique<Mpeg4VideoDecoder>(d);
    } else if (codecTag == kVideoTagH264) {
        if (H264Decoder* d = OpenH264Decoder(OnH264Picture, &sink))
            return std::make_unique<H264VideoDecoder>(d, width);
    }
    return nullptr;
}

std::unique_ptr<IVideoDecoder> PlayerVideoDecoderFactory::open(uint32_t codecTag, int width,
                                                               int height, IPictureSink& sink) {
    // The decoder gets m_deblocking by reference, so a later setDeblocking reaches it, while the
    // observer pointer is the one set at this moment.
    if (codecTag == kVideoTagTalvik)
        return openTalvikVideoDecoder(sink, m_deblocking, m_motionObserver);
    return libavVideoDecoderFactory().open(codecTag, width, height, sink);
}

IVideoDecoderFactory& libavVideoDecoderFactory() {
    static LibavVideoDecoderFactory factory;
    return factory;
}

PlayerVideoDecoderFactory& playerVideoDecoderFactory() {
    static PlayerVideoDecoderFactory factory;
    return factory;
}

} // namespace corvexa
