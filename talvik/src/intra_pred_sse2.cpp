// SSE2 versions of the directional 4x4 intra modes. Each builds the edge it
// reads as one row of bytes, filters it (two-tap averages, three-tap
// filters) once, and takes every row of the block from shifts of the
// filtered rows: Diagonal_Down_Left and Vertical_Left from the top row and its
// top-right continuation, Diagonal_Down_Right, Vertical_Right and
// Horizontal_Down from the edge that runs up the left column, through the
// corner and along the top, Horizontal_Up from the left column alone.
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

inline void storeRow4(uint8_t* dst, uint32_t row) {
    std::memcpy(dst, &row, 4);
}

inline uint32_t load4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The edge from the bottom-left sample to the top row's last: l3 l2 l1 l0,
// the corner t[-1], t0 t1 t2 t3 in bytes 0-8.
inline __m128i leftCornerTop(const uint8_t* t, const uint8_t* l) {
    const uint64_t low =
        uint64_t{__builtin_bswap32(load4(l))} | uint64_t{t[-1]} << 32 | uint64_t{load4(t)} << 40;
    return _mm_insert_epi16(_mm_cvtsi64_si128(static_cast<int64_t>(low)), t[3], 4);
}

// Byte i of the result: the three-tap filter of edge bytes i, i + 1, i + 2.
inline __m128i filtered3(__m128i edge) {
    return filter3(edge, _mm_srli_si128(edge, 1), _mm_srli_si128(edge, 2));
}

inline uint64_t low64(__m128i v) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(v));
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

// Sample (x, y) is filtered edge byte 3 + x - y.
void pred4x4DiagonalDownRight_sse2(uint8_t* dst, ptrdiff_t stride, const uint8_t* t,
                                   const uint8_t* l) {
    const uint64_t d = low64(filtered3(leftCornerTop(t, l)));
    storeRow4(dst, static_cast<uint32_t>(d >> 24));
    storeRow4(dst + stride, static_cast<uint32_t>(d >> 16));
    storeRow4(dst + 2 * stride, static_cast<uint32_t>(d >> 8));
    storeRow4(dst + 3 * stride, static_cast<uint32_t>(d));
}

// Rows 0 and 1: the averages and the filtered edge from the corner on; rows 2
// and 3 repeat them one sample to the right, after a filtered left sample.
void pred4x4VerticalRight_sse2(uint8_t* dst, ptrdiff_t stride, const uint8_t* t, const uint8_t* l) {
    const __m128i edge = leftCornerTop(t, l);
    const uint64_t a = low64(_mm_avg_epu8(edge, _mm_srli_si128(edge, 1)));
    const uint64_t d = low64(filtered3(edge));
    const uint32_t row0 = static_cast<uint32_t>(a >> 32);
    const uint32_t row1 = static_cast<uint32_t>(d >> 24);
    storeRow4(dst, row0);
    storeRow4(dst + stride, row1);
    storeRow4(dst + 2 * stride, row0 << 8 | static_cast<uint8_t>(d >> 16));
    storeRow4(dst + 3 * stride, row1 << 8 | static_cast<uint8_t>(d >> 8));
}

// The averages and filtered samples interleaved walk the left column upwards
// two bytes a row; row 0 ends on the filtered top row.
void pred4x4HorizontalDown_sse2(uint8_t* dst, ptrdiff_t stride, const uint8_t* t,
                                const uint8_t* l) {
    const __m128i edge = leftCornerTop(t, l);
    const __m128i d = filtered3(edge);
    const uint64_t pairs = low64(_mm_unpacklo_epi8(_mm_avg_epu8(edge, _mm_srli_si128(edge, 1)), d));
    storeRow4(dst, static_cast<uint32_t>(pairs >> 48) |
                       (static_cast<uint32_t>(low64(d) >> 32) & 0xffff) << 16);
    storeRow4(dst + stride, static_cast<uint32_t>(pairs >> 32));
    storeRow4(dst + 2 * stride, static_cast<uint32_t>(pairs >> 16));
    storeRow4(dst + 3 * stride, static_cast<uint32_t>(pairs));
}

// The left column followed by copies of l3: the averages and filtered samples
// interleaved walk down it two bytes a row; row 3 is l3 alone.
void pred4x4HorizontalUp_sse2(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* l) {
    const uint32_t fill = l[3] * 0x01010101u;
    const __m128i edge =
        _mm_cvtsi64_si128(static_cast<int64_t>(uint64_t{load4(l)} | uint64_t{fill} << 32));
    const uint64_t pairs =
        low64(_mm_unpacklo_epi8(_mm_avg_epu8(edge, _mm_srli_si128(edge, 1)), filtered3(edge)));
    storeRow4(dst, static_cast<uint32_t>(pairs));
    storeRow4(dst + stride, static_cast<uint32_t>(pairs >> 16));
    storeRow4(dst + 2 * stride, static_cast<uint32_t>(pairs >> 32));
    storeRow4(dst + 3 * stride, fill);
}

} // namespace talvik

#endif
