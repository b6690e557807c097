// Dequantisation, DC Hadamards, the 4x4 inverse transform and the clipped
// residual add.
//
// The arithmetic is 16-bit throughout, as the vector versions compute it: a
// value driven out of range by a damaged stream wraps instead of growing, and
// the final add saturates and clips. Conforming streams never wrap.
#include "talvik/src/kernels.h"
#include "talvik/src/level_scale.h"

#include <algorithm>

namespace talvik {
namespace {

inline int16_t wrap16(int v) {
    return static_cast<int16_t>(v);
}

// One row or column of the inverse transform, in place over stride s.
inline void inverse4(int16_t* d, int s) {
    const int16_t e0 = wrap16(d[0] + d[2 * s]);
    const int16_t e1 = wrap16(d[0] - d[2 * s]);
    const int16_t e2 = wrap16((d[s] >> 1) - d[3 * s]);
    const int16_t e3 = wrap16(d[s] + (d[3 * s] >> 1));
    d[0] = wrap16(e0 + e3);
    d[s] = wrap16(e1 + e2);
    d[2 * s] = wrap16(e1 - e2);
    d[3 * s] = wrap16(e0 - e3);
}

// One row or column of the unscaled Hadamard with rows (1 1 1 1), (1 1 -1 -1),
// (1 -1 -1 1), (1 -1 1 -1).
inline void hadamard4(int16_t* d, int s) {
    const int16_t a = wrap16(d[0] + d[s]);
    const int16_t b = wrap16(d[0] - d[s]);
    const int16_t c = wrap16(d[2 * s] + d[3 * s]);
    const int16_t e = wrap16(d[2 * s] - d[3 * s]);
    d[0] = wrap16(a + c);
    d[s] = wrap16(a - c);
    d[2 * s] = wrap16(b - e);
    d[3 * s] = wrap16(b + e);
}

} // namespace

void dequant4x4_c(int16_t* values, int qp) {
    const int16_t* scale = kLevelScale.row[qp % 6];
    const int shift = qp / 6;
    for (int p = 0; p < 16; p++)
        values[p] = wrap16(wrap16(values[p] * scale[p]) << shift);
}

void dequantLumaDc_c(int16_t* values, int qp) {
    const int s = kLevelScale.row[qp % 6][0];
    const int q = qp / 6;
    for (int i = 0; i < 16; i++) {
        if (q >= 2)
            values[i] = wrap16(values[i] * wrap16(s << (q - 2)));
        else
            values[i] = wrap16(wrap16(wrap16(values[i] * s) + (1 << (1 - q))) >> (2 - q));
    }
}

void dequantChromaDc_c(int16_t* values, int qp) {
    const int s = kLevelScale.row[qp % 6][0];
    const int q = qp / 6;
    for (int i = 0; i < 4; i++) {
        if (q >= 1)
            values[i] = wrap16(values[i] * wrap16(s << (q - 1)));
        else
            values[i] = wrap16(wrap16(values[i] * s) >> 1);
    }
}

void hadamardChromaDc_c(int16_t* c) {
    const int16_t s01 = wrap16(c[0] + c[1]), d01 = wrap16(c[0] - c[1]);
    const int16_t s23 = wrap16(c[2] + c[3]), d23 = wrap16(c[2] - c[3]);
    c[0] = wrap16(s01 + s23);
    c[1] = wrap16(d01 + d23);
    c[2] = wrap16(s01 - s23);
    c[3] = wrap16(d01 - d23);
}

void hadamardLumaDc_c(int16_t* values) {
    for (int row = 0; row < 4; row++)
        hadamard4(values + 4 * row, 1);
    for (int col = 0; col < 4; col++)
        hadamard4(values + col, 4);
}

void inverseTransform_c(int16_t* values) {
    for (int row = 0; row < 4; row++)
        inverse4(values + 4 * row, 1);
    for (int col = 0; col < 4; col++)
        inverse4(values + col, 4);
    for (int p = 0; p < 16; p++)
        values[p] = wrap16(wrap16(values[p] + 32) >> 6);
}

void flatResidual(int16_t* values, int dc) {
    // A lone DC passes both transform passes unchanged, so every sample
    // gets the same rounded value.
    const int16_t sample = wrap16(wrap16(wrap16(dc) + 32) >> 6);
    for (int p = 0; p < 16; p++)
        values[p] = sample;
}

void dcOnlyResidual(int16_t* values, int level, int qp) {
    flatResidual(values, wrap16(wrap16(level * kLevelScale.row[qp % 6][0]) << (qp / 6)));
}

void addResidual_c(const int16_t* residual, int blocksAcross, int blocksDown, const uint8_t* pred,
                   uint8_t* dst, ptrdiff_t dstStride) {
    const ptrdiff_t predStride = 4 * blocksAcross;
    for (int by = 0; by < blocksDown; by++) {
        for (int bx = 0; bx < blocksAcross; bx++) {
            const int16_t* r = residual + 16 * (by * blocksAcross + bx);
            const uint8_t* p = pred + 4 * by * predStride + 4 * bx;
            uint8_t* d = dst + 4 * by * dstStride + 4 * bx;
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 4; x++)
                    d[y * dstStride + x] = static_cast<uint8_t>(
                        std::clamp(p[y * predStride + x] + r[4 * y + x], 0, 255));
            }
        }
    }
}

void residualBlock4x4_c(const int16_t* levels, int qp, const uint8_t* pred, uint8_t* dst,
                        ptrdiff_t dstStride) {
    int16_t block[16];
    std::copy(levels, levels + 16, block);
    dequant4x4_c(block, qp);
    inverseTransform_c(block);
    addResidual_c(block, 1, 1, pred, dst, dstStride);
}

void acBlockWithDc_c(const int16_t* levels, int dc, int qp, int16_t* residual) {
    std::copy(levels, levels + 16, residual);
    dequant4x4_c(residual, qp);
    residual[0] = static_cast<int16_t>(dc);
    inverseTransform_c(residual);
}

} // namespace talvik
