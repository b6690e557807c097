// IMA/DVI ADPCM decoding in the reference bit-by-bit form (imaApplyCode).
#include "common/adpcm.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/adpcm_tables.h"

// Decodes ADPCM through a heap-allocated state that adpcm_dec_init creates, adpcm_decode advances
// one nibble at a time and adpcm_close deletes.
struct adpcm_state {
    int predicted = 0;
    int stepIndex = 0;
};

namespace {

short decodeNibble(adpcm_state& state, int code) {
    corvexa::imaApplyCode(state.predicted, state.stepIndex, code);
    // The cast loses nothing, because imaApplyCode has just clamped the value to 16 bits.
    return static_cast<short>(state.predicted);
}

} // namespace

extern "C" adpcm_state* adpcm_dec_init(int initialStepIndex) {
    // imaApplyCode indexes the step table before it clamps, so a bad starting index must be
    // refused here.
    if (initialStepIndex < 0 || initialStepIndex > corvexa::kImaMaxStepIndex)
        return nullptr;
    auto* state = new (std::nothrow) adpcm_state;
    if (state)
        state->stepIndex = initialStepIndex;
    return state;
}

extern "C" int adpcm_decode(adpcm_state* state, short* out, const unsigned char* in, int inLength,
                            int outCapacity) {
    if (!state || !out || !in || inLength <= 0 || outCapacity <= 0)
        return 0;
    // Each input byte becomes four output bytes: a capacity of 10 admits 2 input bytes, giving 4
    // samples in 8 bytes.
    const int bytes = std::min(inLength, outCapacity / 4);
    for (int i = 0; i < bytes; ++i) {
        out[2 * i] = decodeNibble(*state, in[i] & 0x0F);
        out[2 * i + 1] = decodeNibble(*state, in[i] >> 4);
    }
    return 2 * bytes;
}

extern "C" void adpcm_silent(adpcm_state*, short* out, int samples) {
    if (out && samples > 0)
        std::memset(out, 0, size_t(samples) * sizeof(short));
}

extern "C" void adpcm_close(adpcm_state* state) {
    delete state;
}
