// SSE2 versions of the 4x4 inverse transform and of the clipped residual add.
// Both work in 16-bit lanes with the wrapping (transform) and saturating
// (add) arithmetic of the reference.
#include "kernels.h"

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

} // namespace

void inverseTransform_sse2(int16_t* values) {
    __m128i r0 = loadRow(values), r1 = loadRow(values + 4);
    __m128i r2 = loadRow(values + 8), r3 = loadRow(values + 12);
    // Rows first: with the block transposed, each lane is one row.
    transpose4x4(r0, r1, r2, r3);
    inverse4(r0, r1, r2, r3);
    // Then columns: transposed back, each lane is one column.
    transpose4x4(r0, r1, r2, r3);
    inverse4(r0, r1, r2, r3);
    const __m128i bias = _mm_set1_epi16(32);
    const __m128i top = _mm_srai_epi16(_mm_add_epi16(_mm_unpacklo_epi64(r0, r1), bias), 6);
    const __m128i bottom = _mm_srai_epi16(_mm_add_epi16(_mm_unpacklo_epi64(r2, r3), bias), 6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 8), bottom);
}

void addResidual_sse2(const int16_t* residual, int blocksAcross, int blocksDown,
                      const uint8_t* pred, uint8_t* dst, ptrdiff_t dstStride) {
    const ptrdiff_t predStride = 4 * blocksAcross;
    const __m128i zero = _mm_setzero_si128();
    for (int by = 0; by < blocksDown; by++) {
        const int16_t* rowBlocks = residual + 16 * by * blocksAcross;
        for (int y = 0; y < 4; y++) {
            const uint8_t* p = pred + (4 * by + y) * predStride;
            uint8_t* d = dst + (4 * by + y) * dstStride;
            int bx = 0;
            // Two blocks side by side make one row of eight samples.
            for (; bx + 1 < blocksAcross; bx += 2) {
                const __m128i r = _mm_unpacklo_epi64(loadRow(rowBlocks + 16 * bx + 4 * y),
                                                     loadRow(rowBlocks + 16 * (bx + 1) + 4 * y));
                const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * bx));
                const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(s, zero), r);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 4 * bx),
                                 _mm_packus_epi16(sum, sum));
            }
            if (bx < blocksAcross) {
                int32_t s4;
                std::memcpy(&s4, p + 4 * bx, 4);
                const __m128i s = _mm_cvtsi32_si128(s4);
                const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(s, zero),
                                                   loadRow(rowBlocks + 16 * bx + 4 * y));
                const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
                std::memcpy(d + 4 * bx, &out, 4);
            }
        }
    }
}

} // namespace talvik

#endif
