/*
 * Encodes G.711 u-law blocks and also holds the lookup that picks an audio encoder by codec name.
 * Unlike the ADPCM and G.723 encoders, this one carries no state from block to block.
 */
#include "player/engine/recording_format.h"
#include "talvik/include/talvik.h"
#include "tools/msdwriter/adpcm_block_encoder.h"
#include "tools/msdwriter/audio_block_encoder.h"
#include "tools/msdwriter/g723_block_encoder.h"

namespace corvexa::msd {

namespace {

class G711BlockEncoder final : public AudioBlockEncoder {
public:
    explicit G711BlockEncoder(size_t samplesPerBlock) : m_samplesPerBlock(samplesPerBlock) {}

    uint32_t codecTag() const override { return kAudioTagG711; }
    size_t samplesPerBlock() const override { return m_samplesPerBlock; }

    // One byte comes out per sample, so 320 samples give 320 bytes and a short last block needs no
    // padding.
    std::vector<uint8_t> encode(std::span<const int16_t> pcm) override {
        std::vector<uint8_t> out(pcm.size());
        linear2ulaw_blk(pcm.data(), out.data(), static_cast<int>(pcm.size()));
        return out;
    }

private:
    size_t m_samplesPerBlock;
};

} // namespace

std::unique_ptr<AudioBlockEncoder> makeG711Encoder(size_t samplesPerBlock) {
    return std::make_unique<G711BlockEncoder>(samplesPerBlock);
}

// Names have to match exactly, in lower case. Null can also mean a refused block size: adpcm
// rejects 0, and g723 anything but a positive multiple of 8.
std::unique_ptr<AudioBlockEncoder> makeAudioEncoder(std::string_view name, size_t samplesPerBlock) {
    if (name == "g711")
        return makeG711Encoder(samplesPerBlock);
    if (name == "g723")
        return makeG723Encoder(samplesPerBlock);
    if (name == "adpcm")
        return makeAdpcmEncoder(samplesPerBlock);
    return nullptr;
}

} // namespace corvexa::msd
