// IMA/DVI ADPCM decoding, the reference bit-by-bit form: each 4-bit code adds
// or subtracts step/8 plus step, step/2 and step/4 for its magnitude bits,
// then moves the step index by the code's index adjustment.
#include "adpcm.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "adpcm_tables.h"

struct adpcm_state {
    int predicted = 0;
    int stepIndex = 0;
};

namespace {

short decodeNibble(adpcm_state& state, int code) {
    const int step = corvexa::kImaStepTable[state.stepIndex];
    int difference = step >> 3;
    if (code & 4)
        difference += step;
    if (code & 2)
        difference += step >> 1;
    if (code & 1)
        difference += step >> 2;
    const int predicted = (code & 8) ? state.predicted - difference : state.predicted + difference;
    state.predicted = std::clamp(predicted, -32768, 32767);
    state.stepIndex = std::clamp(state.stepIndex + corvexa::kImaIndexAdjust[code & 7], 0,
                                 corvexa::kImaMaxStepIndex);
    return static_cast<short>(state.predicted);
}

} // namespace

extern "C" adpcm_state* adpcm_dec_init(int initialStepIndex) {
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
