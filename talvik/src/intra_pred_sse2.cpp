// SSE2 versions of the two 4x4 intra modes that read only the top row and
// its top-right continuation, the most frequent directional modes: every
// sample of a row comes from one shift of the filtered top row.
#include "talvik/src/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace talvik {
namespace {

// (a + 2b + c + 2) >> 2 in unsigned bytes without widening: the rounded
// average of a and c, less the rounding bit, is (a + c) >> 1, and the
// rounded average of that with b is the three-tap result.
inline __m128i filter3(__m128i a, __m128i b, __m128i c) {
    const __m128i roundingBit = _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1));
    return _mm_avg_epu8(b, _mm_sub_epi8(_mm_avg_epu8(a, c), roundingBit));
}

inline void storeRow4(uint8_t* dst, __m128i v) {
    const int32_t row = _mm_cvtsi128_si32(v);
    std::memcpy(dst, &row, 4);
}

} // namespace

void pred4x4DiagonalDownLeft_sse2(uint8_t* dst, ptrdiff_t stride, const uint8_t* t,
                                  const uint8_t*) {
    const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t));
    // t[0..7] followed by a copy of t[7]: the last filter tap repeats it.
    const __m128i extended = _mm_or_si128(top, _mm_slli_si128(_mm_srli_si128(top, 7), 8));
    const __m128i d = filter3(extended, _mm_srli_si128(extended, 1), _mm_srli_si128(extended, 2));
    // Sample (x, y) depends on x + y only.
    storeRow4(dst, d);
    storeRow4(dst + stride, _mm_srli_si128(d, 1));
    storeRow4(dst + 2 * stride, _mm_srli_si128(d, 2));
    storeRow4(dst + 3 * stride, _mm_srli_si128(d, 3));
}

void pred4x4VerticalLeft_sse2(uint8_t* dst, ptrdiff_t stride, const uint8_t* t, const uint8_t*) {
    const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t));
    const __m128i next = _mm_srli_si128(top, 1);
    const __m128i average = _mm_avg_epu8(top, next);
    const __m128i filtered = filter3(top, next, _mm_srli_si128(top, 2));
    storeRow4(dst, average);
    storeRow4(dst + stride, filtered);
    storeRow4(dst + 2 * stride, _mm_srli_si128(average, 1));
    storeRow4(dst + 3 * stride, _mm_srli_si128(filtered, 1));
}

} // namespace talvik

#endif
