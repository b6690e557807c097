// SSE2 versions of the 4x4 dequantisation, the 4x4 inverse transform and the
// clipped residual add. All work in 16-bit lanes with the wrapping
// (dequantisation, transform) and saturating (add) arithmetic of the
// reference.
#include "talvik/src/kernels.h"
#include "talvik/src/level_scale.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace talvik {
namespace {

// Transposes four rows of four int16 (low halves) into four columns.
inline void transpose4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i ab = _mm_unpacklo_epi16(a, b);
    const __m128i cd = _mm_unpacklo_epi16(c, d);
    const __m128i lo = _mm_unpacklo_epi32(ab, cd);
    const __m128i hi = _mm_unpackhi_epi32(ab, cd);
    a = lo;
    b = _mm_unpackhi_epi64(lo, lo);
    c = hi;
    d = _mm_unpackhi_epi64(hi, hi);
}

// One butterfly pass over four vectors, lane by lane.
inline void inverse4(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) {
    const __m128i e0 = _mm_add_epi16(d0, d2);
    const __m128i e1 = _mm_sub_epi16(d0, d2);
    const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d1, 1), d3);
    const __m128i e3 = _mm_add_epi16(d1, _mm_srai_epi16(d3, 1));
    d0 = _mm_add_epi16(e0, e3);
    d1 = _mm_add_epi16(e1, e2);
    d2 = _mm_sub_epi16(e1, e2);
    d3 = _mm_sub_epi16(e0, e3);
}

inline __m128i loadRow(const int16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// A block's levels dequantised at qp, rows 0-1 in top and rows 2-3 in bottom.
inline void dequantHalves(const int16_t* levels, int qp, __m128i& top, __m128i& bottom) {
    const __m128i* scale = reinterpret_cast<const __m128i*>(kShiftedLevelScale.row[qp]);
    top = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels)),
                          _mm_load_si128(scale));
    bottom = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 8)),
                             _mm_load_si128(scale + 1));
}

// The inverse transform of a block held as rows 0-1 (top) and 2-3 (bottom):
// rows first (with the block transposed, each lane is one row), then columns
// (transposed back, each lane is one column), rounded: (x + 32) >> 6.
inline void inverseHalves(__m128i& top, __m128i& bottom) {
    __m128i r0 = top, r1 = _mm_unpackhi_epi64(top, top);
    __m128i r2 = bottom, r3 = _mm_unpackhi_epi64(bottom, bottom);
    transpose4x4(r0, r1, r2, r3);
    inverse4(r0, r1, r2, r3);
    transpose4x4(r0, r1, r2, r3);
    inverse4(r0, r1, r2, r3);
    const __m128i bias = _mm_set1_epi16(32);
    top = _mm_srai_epi16(_mm_add_epi16(_mm_unpacklo_epi64(r0, r1), bias), 6);
    bottom = _mm_srai_epi16(_mm_add_epi16(_mm_unpacklo_epi64(r2, r3), bias), 6);
}

} // namespace

void inverseTransform_sse2(int16_t* values) {
    // Two whole-vector loads, the way dequant4x4 stores the block: loading
    // single rows out of those stores would wait for them to reach the cache.
    __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 8));
    inverseHalves(top, bottom);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 8), bottom);
}

void dequant4x4_sse2(int16_t* values, int qp) {
    const int16_t* scale = kShiftedLevelScale.row[qp];
    // Loaded by rows of four: the block is usually just written row by row.
    for (int half = 0; half < 16; half += 8) {
        const __m128i in = _mm_unpacklo_epi64(loadRow(values + half), loadRow(values + half + 4));
        const __m128i product =
            _mm_mullo_epi16(in, _mm_load_si128(reinterpret_cast<const __m128i*>(scale + half)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + half), product);
    }
}

void residualBlock4x4_sse2(const int16_t* levels, int qp, const uint8_t* pred, uint8_t* dst,
                           ptrdiff_t dstStride) {
    __m128i residualTop, residualBottom;
    dequantHalves(levels, qp, residualTop, residualBottom);
    inverseHalves(residualTop, residualBottom);
    // The prediction's four rows of 4 bytes (GCC merges them in pairs into
    // 8-byte loads; four separate vector loads, which do not wait for the
    // prediction kernels' 4-byte stores, measured within 0.5%).
    int32_t rows[4];
    for (int y = 0; y < 4; y++)
        std::memcpy(&rows[y], pred + 4 * y, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i predTop = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(rows[0]), _mm_cvtsi32_si128(rows[1])), zero);
    const __m128i predBottom = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(rows[2]), _mm_cvtsi32_si128(rows[3])), zero);
    const __m128i out = _mm_packus_epi16(_mm_adds_epi16(predTop, residualTop),
                                         _mm_adds_epi16(predBottom, residualBottom));
    const int32_t out0 = _mm_cvtsi128_si32(out);
    const int32_t out1 = _mm_cvtsi128_si32(_mm_srli_si128(out, 4));
    const int32_t out2 = _mm_cvtsi128_si32(_mm_srli_si128(out, 8));
    const int32_t out3 = _mm_cvtsi128_si32(_mm_srli_si128(out, 12));
    std::memcpy(dst, &out0, 4);
    std::memcpy(dst + dstStride, &out1, 4);
    std::memcpy(dst + 2 * dstStride, &out2, 4);
    std::memcpy(dst + 3 * dstStride, &out3, 4);
}

void acBlockWithDc_sse2(const int16_t* levels, int dc, int qp, int16_t* residual) {
    __m128i top, bottom;
    dequantHalves(levels, qp, top, bottom);
    top = _mm_insert_epi16(top, dc, 0); // the DC in a register: no load waits on its store
    inverseHalves(top, bottom);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8), bottom);
}

namespace {

// Adds one row of four residual samples to four prediction samples.
inline void addRow4(const int16_t* residual, const uint8_t* pred, uint8_t* dst) {
    int32_t s4;
    std::memcpy(&s4, pred, 4);
    const __m128i s = _mm_cvtsi32_si128(s4);
    const __m128i sum =
        _mm_adds_epi16(_mm_unpacklo_epi8(s, _mm_setzero_si128()), loadRow(residual));
    const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    std::memcpy(dst, &out, 4);
}

// Adds one row of two side-by-side blocks (eight samples).
inline void addRow8(const int16_t* left, const int16_t* right, const uint8_t* pred, uint8_t* dst) {
    const __m128i r = _mm_unpacklo_epi64(loadRow(left), loadRow(right));
    const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred));
    const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(s, _mm_setzero_si128()), r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(sum, sum));
}

// The whole add for a shape known at compile time: the loops unroll, so the
// shapes the decoder uses (one block, the chroma 2x2, the luma 4x4) take no
// loop branches, whose counts change from call to call.
template <int kAcross, int kDown>
inline void addResidualFixed(const int16_t* residual, const uint8_t* pred, uint8_t* dst,
                             ptrdiff_t dstStride) {
    constexpr ptrdiff_t kPredStride = 4 * kAcross;
    for (int by = 0; by < kDown; by++) {
        const int16_t* rowBlocks = residual + 16 * by * kAcross;
        for (int y = 0; y < 4; y++) {
            const uint8_t* p = pred + (4 * by + y) * kPredStride;
            uint8_t* d = dst + (4 * by + y) * dstStride;
            int bx = 0;
            for (; bx + 1 < kAcross; bx += 2)
                addRow8(rowBlocks + 16 * bx + 4 * y, rowBlocks + 16 * (bx + 1) + 4 * y, p + 4 * bx,
                        d + 4 * bx);
            if (bx < kAcross)
                addRow4(rowBlocks + 16 * bx + 4 * y, p + 4 * bx, d + 4 * bx);
        }
    }
}

} // namespace

void addResidual_sse2(const int16_t* residual, int blocksAcross, int blocksDown,
                      const uint8_t* pred, uint8_t* dst, ptrdiff_t dstStride) {
    if (blocksAcross == blocksDown) {
        switch (blocksAcross) {
        case 1:
            return addResidualFixed<1, 1>(residual, pred, dst, dstStride);
        case 2:
            return addResidualFixed<2, 2>(residual, pred, dst, dstStride);
        case 4:
            return addResidualFixed<4, 4>(residual, pred, dst, dstStride);
        default:
            break;
        }
    }
    const ptrdiff_t predStride = 4 * blocksAcross;
    for (int by = 0; by < blocksDown; by++) {
        const int16_t* rowBlocks = residual + 16 * by * blocksAcross;
        for (int y = 0; y < 4; y++) {
            const uint8_t* p = pred + (4 * by + y) * predStride;
            uint8_t* d = dst + (4 * by + y) * dstStride;
            int bx = 0;
            // Two blocks side by side make one row of eight samples.
            for (; bx + 1 < blocksAcross; bx += 2)
                addRow8(rowBlocks + 16 * bx + 4 * y, rowBlocks + 16 * (bx + 1) + 4 * y, p + 4 * bx,
                        d + 4 * bx);
            if (bx < blocksAcross)
                addRow4(rowBlocks + 16 * bx + 4 * y, p + 4 * bx, d + 4 * bx);
        }
    }
}

} // namespace talvik

#endif
