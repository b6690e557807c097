// Encodes a picture sequence into picture records the decoder library takes
// whole. libx264 sometimes codes a macroblock of a P picture with a type the
// stream format refuses (Intra_16x16 with coded residual, mb_type above 8);
// every P picture is therefore decoded by libtalvik as it comes out, and a
// refused one is encoded again as a key picture by a fresh encoder, which
// also restarts the key-picture interval there, as a forced IDR would.
#pragma once

#include "tools/talvik-wrap/constrained_encoder.h"
#include "tools/talvik-wrap/transcoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace talvik_wrap {

struct EncodedPicture {
    std::vector<uint8_t> annexB; // the encoder's packet, parameter sets included when new
    WrappedPicture wrapped;
    bool forcedKey; // a key picture put where libx264 made a refused P picture
};

class RecordStreamEncoder {
public:
    explicit RecordStreamEncoder(const EncoderSettings& settings);
    ~RecordStreamEncoder();
    RecordStreamEncoder(const RecordStreamEncoder&) = delete;
    RecordStreamEncoder& operator=(const RecordStreamEncoder&) = delete;

    // Encodes one picture; the encoder has no delay, so exactly one picture
    // comes out. Throws SyntaxError when a key picture is refused too.
    EncodedPicture encode(const YuvPicture& picture);

    int forcedKeyPictures() const { return m_forcedKeys; }

private:
    bool decodes(const WrappedPicture& picture);
    EncodedPicture encodeWith(const YuvPicture& picture);

    EncoderSettings m_settings;
    std::unique_ptr<ConstrainedEncoder> m_encoder;
    Transcoder m_transcoder;
    void* m_checker; // libtalvik decoder fed with every accepted picture
    int m_forcedKeys = 0;
};

} // namespace talvik_wrap
