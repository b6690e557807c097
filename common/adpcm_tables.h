// The IMA ADPCM step table, index adjustments and the step that applies one
// code, shared by our decoder and the recording writer's encoder so that the
// encoder tracks exactly what the decoder will reconstruct.
#pragma once

#include <array>
#include <cstdint>

namespace corvexa {

inline constexpr int kImaMaxStepIndex = 88;

inline constexpr std::array<int16_t, kImaMaxStepIndex + 1> kImaStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Index change for the three magnitude bits of a code; the sign bit does not
// matter.
inline constexpr std::array<int, 8> kImaIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

// Applies one 4-bit code: adds or subtracts step/8 plus step, step/2 and
// step/4 for its magnitude bits, clamps to 16 bits, then moves the step index.
inline void imaApplyCode(int& predicted, int& stepIndex, int code) {
    const int step = kImaStepTable[size_t(stepIndex)];
    int difference = step >> 3;
    if (code & 4)
        difference += step;
    if (code & 2)
        difference += step >> 1;
    if (code & 1)
        difference += step >> 2;
    predicted += (code & 8) ? -difference : difference;
    predicted = predicted < -32768 ? -32768 : (predicted > 32767 ? 32767 : predicted);
    stepIndex += kImaIndexAdjust[size_t(code & 7)];
    stepIndex = stepIndex < 0 ? 0 : (stepIndex > kImaMaxStepIndex ? kImaMaxStepIndex : stepIndex);
}

} // namespace corvexa
