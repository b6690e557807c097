// The SSE4.1 converter, for processors without AVX2: the AVX2 converter's
// arithmetic on one 128-bit lane, eight columns of two rows per step. Exact
// 32-bit sums from multiply-adds of 16-bit pairs; see yuv_to_bgr_avx2.cpp.
#include "player/video/yuv_to_bgr.h"
#include "player/video/yuv_to_bgr_rows.h"
#include "player/video/yuv_to_bgr_simd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

namespace corvexa {

namespace {

// The attribute enables SSE4.1 per function, so the file can be built for a plainer x86 target;
// each function here that uses the intrinsics carries it.
#define CORVEXA_SSE41 __attribute__((target("sse4.1")))

constexpr int kColumnPairsPerStep = 4;

// Blue and red are added to the luma product and green is subtracted from it, so the luma offset
// is folded in with opposite signs.
struct ChromaTerms {
    __m128i blue, green, red; // one per column pair, luma offset folded in
};

// The address must be 16-byte aligned, which the alignas(32) mask tables guarantee.
CORVEXA_SSE41 inline __m128i load(const void* p) {
    return _mm_load_si128(static_cast<const __m128i*>(p));
}

// The pack leaves columns in the order 0, 2, 4, 6, 1, 3, 5, 7, which kInterleaveMasks expects. Its
// signed 16-bit saturation cannot change the later clamp to 0..255.
CORVEXA_SSE41 inline __m128i shiftAndPack(__m128i even, __m128i odd) {
    return _mm_packs_epi32(_mm_srai_epi32(even, 13), _mm_srai_epi32(odd, 13));
}

CORVEXA_SSE41 inline void convertRow8(uint8_t* out, const uint8_t* y, const ChromaTerms& c) {
    const __m128i samples = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
    // Each 32-bit lane holds two neighbouring samples. A coefficient in the low word picks the
    // even column, one in the high word the odd column. With neutral chroma, Y = 235 gives
    // (2240725 - 152560) >> 13 = 254.
    const __m128i even = _mm_madd_epi16(samples, _mm_set1_epi32(9535));
    const __m128i odd = _mm_madd_epi16(samples, _mm_set1_epi32(9535 << 16));
    const __m128i blue = shiftAndPack(_mm_add_epi32(even, c.blue), _mm_add_epi32(odd, c.blue));
    const __m128i green = shiftAndPack(_mm_sub_epi32(even, c.green), _mm_sub_epi32(odd, c.green));
    const __m128i red = shiftAndPack(_mm_add_epi32(even, c.red), _mm_add_epi32(odd, c.red));
    const __m128i blueGreen = _mm_packus_epi16(blue, green);
    // The masks read only the low eight red bytes, so the upper copy is just filler.
    const __m128i redRed = _mm_packus_epi16(red, red);
    const auto& m = kInterleaveMasks;
    const __m128i head = _mm_or_si128(_mm_shuffle_epi8(blueGreen, load(m.head[0])),
                                      _mm_shuffle_epi8(redRed, load(m.head[1])));
    const __m128i tail = _mm_or_si128(_mm_shuffle_epi8(blueGreen, load(m.tail[0])),
                                      _mm_shuffle_epi8(redRed, load(m.tail[1])));
    // The two stores write 16 + 8 = 24 bytes, exactly eight pixels, so nothing past the step is
    // touched.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), tail);
}

// Four chroma samples minus 128 in 32-bit lanes.
CORVEXA_SSE41 inline __m128i loadChroma4(const uint8_t* p) {
    // Copying through an integer reads exactly four bytes at any alignment, staying within the
    // chroma the step covers.
    int32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)), _mm_set1_epi32(128));
}

CORVEXA_SSE41 inline void convertStep(const RowPair& r, int j) {
    const __m128i u = loadChroma4(r.u + j);
    const __m128i v = loadChroma4(r.v + j);
    const __m128i offset = _mm_set1_epi32(kLumaOffsetTerm);
    // The coefficients leave the high word zero, so the multiply-add ignores the sign-extension
    // word of each chroma lane and yields the exact 32-bit product.
    const ChromaTerms c{_mm_sub_epi32(_mm_madd_epi16(u, _mm_set1_epi32(16531)), offset),
                        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(v, _mm_set1_epi32(6660)),
                                                    _mm_madd_epi16(u, _mm_set1_epi32(3203))),
                                      offset),
                        _mm_sub_epi32(_mm_madd_epi16(v, _mm_set1_epi32(13074)), offset)};
    convertRow8(r.top + 6 * j, r.yTop + 2 * j, c);
    convertRow8(r.bottom + 6 * j, r.yBottom + 2 * j, c);
}

struct PairKernelSse41 {
    const YuvToBgrTables* tables;

    CORVEXA_SSE41 void operator()(const RowPair& rows, int columnPairs) const {
        int j = 0;
        for (; j + kColumnPairsPerStep <= columnPairs; j += kColumnPairsPerStep)
            convertStep(rows, j);
        // The scalar code finishes the pairs that don't fill a step: for width 14, seven pairs,
        // the vector step takes 0 to 3 and this call 4 to 6.
        convertColumnPairs_c(rows, *tables, j, columnPairs);
    }
};

} // namespace

void ConvertYuv420ToBgr24_sse41(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                                const uint8_t* v, int yStride, int uvStride, int width,
                                int height) {
    walkRowPairs(dst, dstWidth, y, u, v, yStride, uvStride, width, height,
                 PairKernelSse41{&yuvToBgrTables()});
}

} // namespace corvexa

#else

namespace corvexa {

void ConvertYuv420ToBgr24_sse41(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                                const uint8_t* v, int yStride, int uvStride, int width,
                                int height) {
    ConvertYuv420ToBgr24_c(dst, dstWidth, y, u, v, yStride, uvStride, width, height);
}

} // namespace corvexa

#endif
