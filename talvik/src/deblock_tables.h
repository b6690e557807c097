// Thresholds of the deblocking filter, indexed by the quantiser index 0..51
// (H.264 Tables 8-16 and 8-17 with both filter offsets 0).
#pragma once

#include <cstdint>

namespace talvik {

extern const uint8_t kDeblockAlpha[52];
extern const uint8_t kDeblockBeta[52];
extern const uint8_t kDeblockTc0[52][3]; // [index][strength - 1], strengths 1..3

} // namespace talvik
