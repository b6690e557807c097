// IMA ADPCM for the writer: the state starts where the player's decoder
// starts (predicted 0, step index 20) and runs on from block to block, two
// codes a byte with the low nibble first.
#include "tools/msdwriter/adpcm_block_encoder.h"

#include "common/adpcm_tables.h"
#include "player/engine/recording_format.h"

namespace corvexa::msd {

namespace {

// The step index the player's decoder is created with.
constexpr int kPlayerInitialStepIndex = 20;

class AdpcmBlockEncoder final : public AudioBlockEncoder {
public:
    explicit AdpcmBlockEncoder(size_t samplesPerBlock) : m_samplesPerBlock(samplesPerBlock) {}

    uint32_t codecTag() const override { return kAudioTagAdpcm; }
    size_t samplesPerBlock() const override { return m_samplesPerBlock; }

    // An odd count is padded with one zero sample to fill the last byte.
    std::vector<uint8_t> encode(std::span<const int16_t> pcm) override {
        std::vector<uint8_t> out((pcm.size() + 1) / 2);
        for (size_t i = 0; i < pcm.size(); i += 2) {
            const int low = encodeSample(pcm[i]);
            const int high = i + 1 < pcm.size() ? encodeSample(pcm[i + 1]) : encodeSample(0);
            out[i / 2] = uint8_t(low | (high << 4));
        }
        return out;
    }

private:
    // The reference quantiser: the code whose reconstruction comes closest
    // from below in the step's binary steps, then the decoder's own update.
    int encodeSample(int sample) {
        int difference = sample - m_predicted;
        int code = 0;
        if (difference < 0) {
            code = 8;
            difference = -difference;
        }
        int step = kImaStepTable[size_t(m_stepIndex)];
        for (int bit = 4; bit > 0; bit >>= 1) {
            if (difference >= step) {
                code |= bit;
                difference -= step;
            }
            step >>= 1;
        }
        imaApplyCode(m_predicted, m_stepIndex, code);
        return code;
    }

    size_t m_samplesPerBlock;
    int m_predicted = 0;
    int m_stepIndex = kPlayerInitialStepIndex;
};

} // namespace

std::unique_ptr<AudioBlockEncoder> makeAdpcmEncoder(size_t samplesPerBlock) {
    if (samplesPerBlock == 0)
        return nullptr;
    return std::make_unique<AdpcmBlockEncoder>(samplesPerBlock);
}

} // namespace corvexa::msd
