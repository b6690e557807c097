// Encoded audio for the pipe tests, made from PCM with libtalvik's and our
// own encoders, and the PCM a correct decoder must give back.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "talvik/include/talvik.h"

namespace corvexa::test {

// samples of a tone that never crosses zero (2000 to 8000), its pitch set by
// index, so a missing, repeated or misplaced piece shows in a comparison and
// zero samples can only be silence.
inline std::vector<int16_t> positiveTone(size_t samples, int index) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = int16_t(5000 + 3000 * std::sin(2 * std::numbers::pi * (200.0 + 50.0 * index) *
                                                double(i) / 8000.0));
    return pcm;
}

inline std::vector<uint8_t> toUlaw(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> codes(pcm.size());
    linear2ulaw_blk(pcm.data(), codes.data(), int(pcm.size()));
    return codes;
}

inline std::vector<int16_t> fromUlaw(const std::vector<uint8_t>& codes) {
    std::vector<int16_t> pcm(codes.size());
    ulaw2linear_blk(codes.data(), pcm.data(), int(codes.size()));
    return pcm;
}

} // namespace corvexa::test
