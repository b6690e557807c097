// SSE2 versions of the motion-compensation copies and averages and of the
// half-sample plane tiles. pavgb computes exactly (a + b + 1) >> 1.
#include "talvik/src/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace talvik {
namespace {

// Copies through memcpy, so p needs no alignment and just four bytes are touched. The upper 12
// bytes of the register come back as zero, and store4 writes back the low four alone.
inline __m128i load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4(uint8_t* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

// Reads eight bytes at any alignment into the low half and zeroes the high half, so a row of eight
// never reads beyond its own samples.
inline __m128i load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + 1 - rounding) >> 1: pavgb, minus the carried-in bit when the
// sum is odd and rounding is 1.
inline __m128i average(__m128i a, __m128i b, __m128i roundingMask) {
    // The lowest bit of a ^ b is set when the sum is odd, which is exactly when pavgb rounds up.
    // For a = 3 and b = 4 pavgb gives 4; a mask of 1 takes that back to 3, a mask of 0 leaves 4.
    // An even sum is never changed, and an odd one averages to at least 1, so the subtraction
    // cannot wrap.
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), roundingMask);
    return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

} // namespace

void copyRows_sse2(const uint8_t* src, int widthBytes, int rows, ptrdiff_t srcStride, uint8_t* dst,
                   ptrdiff_t dstStride) {
    switch (widthBytes) {
    case 16:
        for (int y = 0; y < rows; y++, src += srcStride, dst += dstStride)
            store16(dst, load16(src));
        return;
    case 8:
        for (int y = 0; y < rows; y++, src += srcStride, dst += dstStride)
            store8(dst, load8(src));
        return;
    case 4:
        for (int y = 0; y < rows; y++, src += srcStride, dst += dstStride)
            store4(dst, load4(src));
        return;
    // Any other width takes the C version, so the fixed-size moves above never write more than
    // widthBytes per row.
    default:
        copyRows_c(src, widthBytes, rows, srcStride, dst, dstStride);
    }
}

// The fractions are ignored: every vector gets a whole-sample copy. dst advances by a fixed 8
// bytes per row whatever the width, so narrow blocks land inside an 8 x 8 prediction.
void chromaCopy_sse2(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int /*fracX*/,
                     int /*fracY*/, int width, int rows) {
    // One fixed-size move per row; the reference's per-row copy of a
    // variable width goes through a library call.
    switch (width) {
    case 8:
        for (int y = 0; y < rows; y++, src += srcStride, dst += 8)
            store8(dst, load8(src));
        return;
    case 4:
        for (int y = 0; y < rows; y++, src += srcStride, dst += 8)
            store4(dst, load4(src));
        return;
    case 2:
        for (int y = 0; y < rows; y++, src += srcStride, dst += 8)
            std::memcpy(dst, src, 2);
        return;
    default:
        chromaCopy_c(src, srcStride, dst, 0, 0, width, rows);
    }
}

// Rounds halves up, with no rounding argument. W must be 16, 8 or 4, since the last branch handles
// everything else as four bytes.
template <int W, int H>
void average_sse2(const uint8_t* a, const uint8_t* b, ptrdiff_t strideA, ptrdiff_t strideB,
                  uint8_t* dst, ptrdiff_t dstStride) {
    for (int y = 0; y < H; y++, a += strideA, b += strideB, dst += dstStride) {
        if constexpr (W == 16)
            store16(dst, _mm_avg_epu8(load16(a), load16(b)));
        else if constexpr (W == 8)
            store8(dst, _mm_avg_epu8(load8(a), load8(b)));
        else
            store4(dst, _mm_avg_epu8(load4(a), load4(b)));
    }
}

// The template body is visible in this source file alone, so other files can link just the sizes
// instantiated below. A new block size needs its own line here.
template void average_sse2<16, 16>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                                   ptrdiff_t);
template void average_sse2<16, 8>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                                  ptrdiff_t);
template void average_sse2<8, 16>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                                  ptrdiff_t);
template void average_sse2<8, 8>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                                 ptrdiff_t);
template void average_sse2<8, 4>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                                 ptrdiff_t);
template void average_sse2<4, 8>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                                 ptrdiff_t);
template void average_sse2<4, 4>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                                 ptrdiff_t);

// Averages each row with the one below it, so an 8 x 8 tile reads nine source rows. src and dst
// share one stride.
void halfPelVertical_sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int rounding) {
    const __m128i mask = _mm_set1_epi8(static_cast<char>(rounding & 1));
    __m128i above = load8(src);
    for (int y = 0; y < 8; y++) {
        const __m128i below = load8(src + (y + 1) * stride);
        store8(dst + y * stride, average(above, below, mask));
        // The lower row of this pass is the upper row of the next, which saves loading each inner
        // row twice.
        above = below;
    }
}

// Averages each sample with its right neighbour, so a tile reads nine samples per row, the last
// one belonging to the next tile.
void halfPelHorizontal_sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int rounding) {
    const __m128i mask = _mm_set1_epi8(static_cast<char>(rounding & 1));
    for (int y = 0; y < 8; y++) {
        const uint8_t* row = src + y * stride;
        store8(dst + y * stride, average(load8(row), load8(row + 1), mask));
    }
}

} // namespace talvik

#endif
