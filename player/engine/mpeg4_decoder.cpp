#include "player/engine/mpeg4_decoder.h"

#include "player/engine/libav_picture_decoder.h"

#include <new>

namespace corvexa {

struct Mpeg4Decoder {
    Mpeg4PictureCallback callback = nullptr;
    void* user = nullptr;
    LibavPictureDecoder codec;
    // Valid during one MPEG4_AddData call.
    uint32_t second = 0;
    uint32_t milliseconds = 0;
};

namespace {

void handPictureOn(const PictureDescriptor& p, void* context) {
    auto* decoder = static_cast<Mpeg4Decoder*>(context);
    if (decoder->callback)
        decoder->callback(0, 0, p.width, p.height, p.y, p.u, p.v, p.yStride, p.uStride,
                          decoder->second, decoder->milliseconds, 0, decoder->user);
}

} // namespace

Mpeg4Decoder* MPEG4_Open(Mpeg4PictureCallback callback, void* user, int width, int height) {
    auto* decoder = new (std::nothrow) Mpeg4Decoder;
    if (!decoder)
        return nullptr;
    decoder->callback = callback;
    decoder->user = user;
    // Each payload is one whole picture, decoded at once: no truncated input,
    // which would hold every picture back by one payload.
    if (!decoder->codec.open(LibavCodec::Mpeg4, width, height, false)) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

int MPEG4_AddData(Mpeg4Decoder* decoder, const uint8_t* data, int length, uint32_t second,
                  uint32_t milliseconds, int /*flags*/) {
    if (!decoder)
        return -1;
    decoder->second = second;
    decoder->milliseconds = milliseconds;
    return decoder->codec.decode(data, length, handPictureOn, decoder);
}

void MPEG4_Close(Mpeg4Decoder* decoder) {
    delete decoder;
}

} // namespace corvexa
