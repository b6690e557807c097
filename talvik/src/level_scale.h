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

} // namespace talvik
