// The walk shared by every converter: which source rows feed which output
// rows, for both signs of height. Each implementation supplies only the
// kernel that converts one pair of rows.
#pragma once

#include "player/video/yuv_to_bgr.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace corvexa {

struct RowPair {
    uint8_t* top;
    uint8_t* bottom;
    const uint8_t* yTop;
    const uint8_t* yBottom;
    const uint8_t* u;
    const uint8_t* v;
};

inline uint8_t clampToByte(int32_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// One pixel: the chroma terms are shared by the four pixels of a 2 x 2 block.
// The arithmetic shift of a negative sum rounds towards minus infinity.
inline void storePixel(uint8_t* out, int32_t luma, int32_t blueTerm, int32_t greenTerm,
                       int32_t redTerm) {
    out[0] = clampToByte((luma + blueTerm) >> 13);
    out[1] = clampToByte((luma - greenTerm) >> 13);
    out[2] = clampToByte((luma + redTerm) >> 13);
}

// The reference arithmetic for column pairs [begin, end) of one pair of rows.
// Internal linkage keeps every converter's copy compiled for its own target.
static inline void convertColumnPairs_c(const RowPair& r, const YuvToBgrTables& t, int begin,
                                        int end) {
    for (int j = begin; j < end; ++j) {
        const int32_t blueTerm = t.uToBlue[r.u[j]];
        const int32_t greenTerm = t.vToGreen[r.v[j]] + t.uToGreen[r.u[j]];
        const int32_t redTerm = t.vToRed[r.v[j]];
        storePixel(r.top + 6 * j, t.luma[r.yTop[2 * j]], blueTerm, greenTerm, redTerm);
        storePixel(r.top + 6 * j + 3, t.luma[r.yTop[2 * j + 1]], blueTerm, greenTerm, redTerm);
        storePixel(r.bottom + 6 * j, t.luma[r.yBottom[2 * j]], blueTerm, greenTerm, redTerm);
        storePixel(r.bottom + 6 * j + 3, t.luma[r.yBottom[2 * j + 1]], blueTerm, greenTerm,
                   redTerm);
    }
}

// Calls convertPair(rows, columnPairs) for every pair of output rows, top-down.
// With a negative height the source is read bottom-up: the upper output row of
// pair k is luma row H - 1 - 2k and its chroma row is H/2 - 1 - k.
template <typename PairKernel>
inline void walkRowPairs(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, int yStride, int uvStride, int width, int height,
                         PairKernel convertPair) {
    const int rows = std::abs(height);
    const int pairs = rows / 2;
    const int columnPairs = width / 2;
    if (pairs <= 0 || columnPairs <= 0)
        return;
    const ptrdiff_t dstRow = static_cast<ptrdiff_t>(dstWidth) * 3;
    ptrdiff_t yStep = 2 * static_cast<ptrdiff_t>(yStride);
    ptrdiff_t uvStep = uvStride;
    ptrdiff_t yNext = yStride; // from the upper output row's luma row to the lower one's
    if (height < 0) {
        y += static_cast<ptrdiff_t>(rows - 1) * yStride;
        u += static_cast<ptrdiff_t>(pairs - 1) * uvStride;
        v += static_cast<ptrdiff_t>(pairs - 1) * uvStride;
        yStep = -yStep;
        uvStep = -uvStep;
        yNext = -yNext;
    }
    for (int k = 0; k < pairs; ++k) {
        convertPair(RowPair{dst, dst + dstRow, y, y + yNext, u, v}, columnPairs);
        dst += 2 * dstRow;
        y += yStep;
        u += uvStep;
        v += uvStep;
    }
}

} // namespace corvexa
