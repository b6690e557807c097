// Audio encoders for the writer: each turns blocks of 16-bit PCM at 8000
// samples per second into the payload of one audio frame record and names
// the header's audio codec tag it belongs to.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace corvexa::msd {

constexpr int kAudioSampleRate = 8000;

class AudioBlockEncoder {
public:
    virtual ~AudioBlockEncoder() = default;
    // The header's audio codec tag for this codec.
    virtual uint32_t codecTag() const = 0;
    // PCM samples that make one block; encode() takes exactly this many.
    virtual size_t samplesPerBlock() const = 0;
    virtual std::vector<uint8_t> encode(std::span<const int16_t> pcm) = 0;
};

// G.711 u-law, one byte per sample, through libtalvik's linear2ulaw_blk.
std::unique_ptr<AudioBlockEncoder> makeG711Encoder(size_t samplesPerBlock = 320);

// The encoder for a codec name ("g711", "g723", "adpcm"), taking samplesPerBlock samples a
// block; null for names we cannot write. New codecs plug in here.
std::unique_ptr<AudioBlockEncoder> makeAudioEncoder(std::string_view name,
                                                    size_t samplesPerBlock = 320);

} // namespace corvexa::msd
