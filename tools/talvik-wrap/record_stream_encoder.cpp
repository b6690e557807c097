/*
 * Encodes a picture, wraps the packet as a record and tries that record on a checking decoder
 * before handing it out. Encoder and checker both carry state from picture to picture, so pictures
 * must come in display order, one call each. The transcoder outlives a replaced encoder and takes
 * over the new parameter sets when they arrive.
 */
#include "tools/talvik-wrap/record_stream_encoder.h"

#include "talvik/include/talvik.h"

#include <string>

namespace talvik_wrap {

RecordStreamEncoder::RecordStreamEncoder(const EncoderSettings& settings)
    : m_settings(settings), m_encoder(std::make_unique<ConstrainedEncoder>(settings)),
      m_transcoder(settings.deblocking), m_checker(talvik_open()) {
    if (!m_checker)
        throw SyntaxError("no memory for the checking decoder");
}

RecordStreamEncoder::~RecordStreamEncoder() {
    talvik_close(m_checker);
}

// Not a pure test: the call feeds the checker, so each record must be passed once and in stream
// order.
bool RecordStreamEncoder::decodes(const WrappedPicture& picture) {
    int width, height, stride;
    unsigned char *y, *u, *v;
    return telmor_decodePic(m_checker, picture.record.data(),
                            static_cast<int>(picture.record.size()), nullptr, 0, &width, &height, 0,
                            &y, &u, &v, &stride) == 0;
}

EncodedPicture RecordStreamEncoder::encodeWith(const YuvPicture& picture) {
    const std::vector<std::vector<uint8_t>> packets = m_encoder->encode(picture);
    // Zero packets would mean the encoder is holding the picture back, and the record could no
    // longer be matched to its input.
    if (packets.size() != 1)
        throw SyntaxError("libx264 delayed a picture " + std::to_string(packets.size()));
    std::vector<WrappedPicture> wrapped = m_transcoder.wrapAccessUnit(packets[0]);
    if (wrapped.size() != 1)
        throw SyntaxError("an encoder packet held other than one picture");
    return {packets[0], std::move(wrapped[0]), false};
}

EncodedPicture RecordStreamEncoder::encode(const YuvPicture& picture) {
    constexpr uint32_t kSliceP = 0;
    EncodedPicture encoded = encodeWith(picture);
    if (decodes(encoded.wrapped))
        return encoded;
    // Only a P picture can be replaced; a refused key picture would come out the same way again.
    if (encoded.wrapped.sliceType != kSliceP)
        throw SyntaxError("libtalvik refuses a key picture");
    // The encoder now holds the refused picture as its reference; a fresh one
    // starts from this picture with a key picture.
    m_encoder = std::make_unique<ConstrainedEncoder>(m_settings);
    encoded = encodeWith(picture);
    encoded.forcedKey = true;
    m_forcedKeys++;
    // The second attempt must be a key picture, since a P picture would refer to one the checker
    // never accepted.
    if (encoded.wrapped.sliceType == kSliceP || !decodes(encoded.wrapped))
        throw SyntaxError("libtalvik refuses a key picture");
    return encoded;
}

} // namespace talvik_wrap
