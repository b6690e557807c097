// The dequantisation scale of each position of a 4x4 block, shared by the
// portable and the vector dequantisation kernels.
#pragma once

#include <cstdint>

namespace talvik {

// LevelScale(m, position) for flat scaling, rows m = 0..5 in raster order of
// the 4x4 block: the first value of the standard's triple where both
// coordinates are even, the third where both are odd, the second elsewhere.
constexpr int16_t levelScaleAt(int v0, int v1, int v2, int position) {
    const int x = position & 3;
    const int y = position >> 2;
    if ((x & 1) == 0 && (y & 1) == 0)
        return static_cast<int16_t>(v0);
    if ((x & 1) == 1 && (y & 1) == 1)
        return static_cast<int16_t>(v2);
    return static_cast<int16_t>(v1);
}

struct LevelScaleTable {
    int16_t row[6][16];
};

constexpr LevelScaleTable makeLevelScale() {
    constexpr int triples[6][3] = {{10, 13, 16}, {11, 14, 18}, {13, 16, 20},
                                   {14, 18, 23}, {16, 20, 25}, {18, 23, 29}};
    LevelScaleTable t{};
    for (int m = 0; m < 6; m++) {
        for (int p = 0; p < 16; p++)
            t.row[m][p] = levelScaleAt(triples[m][0], triples[m][1], triples[m][2], p);
    }
    return t;
}

inline constexpr LevelScaleTable kLevelScale = makeLevelScale();

// The scales of each qp 0..51 with its shift applied: LevelScale(qp % 6, p)
// << (qp / 6), at most 29 << 8, so it fits 16 bits. In wrapping 16-bit
// arithmetic level * (scale << shift) equals (level * scale) << shift, so a
// vector kernel multiplies once and neither divides qp by 6 nor shifts.
struct ShiftedLevelScaleTable {
    alignas(16) int16_t row[52][16];
};

constexpr ShiftedLevelScaleTable makeShiftedLevelScale() {
    ShiftedLevelScaleTable t{};
    for (int qp = 0; qp < 52; qp++) {
        for (int p = 0; p < 16; p++)
            t.row[qp][p] = static_cast<int16_t>(kLevelScale.row[qp % 6][p] << (qp / 6));
    }
    return t;
}

inline constexpr ShiftedLevelScaleTable kShiftedLevelScale = makeShiftedLevelScale();

} // namespace talvik
