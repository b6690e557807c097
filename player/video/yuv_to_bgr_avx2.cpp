// The AVX2 converter: sixteen columns of two rows per step, in 32-bit lanes
// so that every sum is exactly the reference's. Multiply-adds of 16-bit pairs
// with one zero coefficient split each row into its even and odd columns
// without any shuffling; even column 2i and odd column 2i + 1 share chroma i,
// so one 32-bit chroma term per lane serves both. Packing with saturation does
// the clamping, and the final byte shuffles undo the even/odd split while
// interleaving blue, green and red. Column pairs that do not fill a step use
// the reference arithmetic.
#include "player/video/yuv_to_bgr.h"
#include "player/video/yuv_to_bgr_rows.h"
#include "player/video/yuv_to_bgr_simd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace corvexa {

namespace {

constexpr int kColumnPairsPerStep = 8;

#define CORVEXA_AVX2 __attribute__((target("avx2")))

// The chroma terms of eight column pairs, one per 32-bit lane in the order
// the luma multiply-adds produce columns (pairs 0-3 in lane 0, 4-7 in lane 1),
// each with the luma offset folded in.
struct ChromaTerms {
    __m256i blue, green, red;
};

CORVEXA_AVX2 inline __m256i load(const void* p) {
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}

CORVEXA_AVX2 inline __m256i shiftAndPack(__m256i even, __m256i odd) {
    return _mm256_packs_epi32(_mm256_srai_epi32(even, 13), _mm256_srai_epi32(odd, 13));
}

CORVEXA_AVX2 inline void convertRow16(uint8_t* out, const uint8_t* y, const ChromaTerms& c) {
    const __m256i samples =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    // Y * 9535 of the even and of the odd columns, exact in 32 bits.
    const __m256i even = _mm256_madd_epi16(samples, _mm256_set1_epi32(9535));
    const __m256i odd = _mm256_madd_epi16(samples, _mm256_set1_epi32(9535 << 16));

    const __m256i blue =
        shiftAndPack(_mm256_add_epi32(even, c.blue), _mm256_add_epi32(odd, c.blue));
    const __m256i green =
        shiftAndPack(_mm256_sub_epi32(even, c.green), _mm256_sub_epi32(odd, c.green));
    const __m256i red = shiftAndPack(_mm256_add_epi32(even, c.red), _mm256_add_epi32(odd, c.red));

    // Unsigned saturation clamps to 0..255. Lane 0 holds columns 0-7, lane 1 8-15.
    const __m256i blueGreen = _mm256_packus_epi16(blue, green);
    const __m256i redRed = _mm256_packus_epi16(red, red);
    const __m256i head =
        _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, load(kInterleaveMasks.head[0])),
                        _mm256_shuffle_epi8(redRed, load(kInterleaveMasks.head[1])));
    const __m256i tail =
        _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, load(kInterleaveMasks.tail[0])),
                        _mm256_shuffle_epi8(redRed, load(kInterleaveMasks.tail[1])));
    // 48 bytes as three 16-byte blocks: lane 0's 24 bytes, then lane 1's.
    const __m128i headLow = _mm256_castsi256_si128(head);
    const __m128i headHigh = _mm256_extracti128_si256(head, 1);
    const __m128i tailLow = _mm256_castsi256_si128(tail);
    const __m128i tailHigh = _mm256_extracti128_si256(tail, 1);
    auto* blocks = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(blocks, headLow);
    _mm_storeu_si128(blocks + 1, _mm_unpacklo_epi64(tailLow, headHigh));
    _mm_storeu_si128(blocks + 2, _mm_alignr_epi8(tailHigh, headHigh, 8));
}

// Eight chroma samples minus 128 in 32-bit lanes. Multiply-adds with a
// coefficient whose high half is 0 then give exact 32-bit products, the
// sign-extended high halves meeting the zero.
CORVEXA_AVX2 inline __m256i loadChroma8(const uint8_t* p) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(128));
}

// Column pairs [j, j + 8) of one pair of rows.
CORVEXA_AVX2 inline void convertStep(const RowPair& r, int j) {
    const __m256i u = loadChroma8(r.u + j);
    const __m256i v = loadChroma8(r.v + j);
    const __m256i offset = _mm256_set1_epi32(kLumaOffsetTerm);
    const ChromaTerms c{
        _mm256_sub_epi32(_mm256_madd_epi16(u, _mm256_set1_epi32(16531)), offset),
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(v, _mm256_set1_epi32(6660)),
                                          _mm256_madd_epi16(u, _mm256_set1_epi32(3203))),
                         offset),
        _mm256_sub_epi32(_mm256_madd_epi16(v, _mm256_set1_epi32(13074)), offset)};
    convertRow16(r.top + 6 * j, r.yTop + 2 * j, c);
    convertRow16(r.bottom + 6 * j, r.yBottom + 2 * j, c);
}

struct PairKernelAvx2 {
    const YuvToBgrTables* tables;

    CORVEXA_AVX2 void operator()(const RowPair& rows, int columnPairs) const {
        int j = 0;
        for (; j + kColumnPairsPerStep <= columnPairs; j += kColumnPairsPerStep)
            convertStep(rows, j);
        convertColumnPairs_c(rows, *tables, j, columnPairs);
    }
};

} // namespace

void ConvertYuv420ToBgr24_avx2(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                               const uint8_t* v, int yStride, int uvStride, int width, int height) {
    walkRowPairs(dst, dstWidth, y, u, v, yStride, uvStride, width, height,
                 PairKernelAvx2{&yuvToBgrTables()});
}

} // namespace corvexa

#else

namespace corvexa {

// Without x86 vectors the reference does the work; cpuHasAvx2() is false anyway.
void ConvertYuv420ToBgr24_avx2(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                               const uint8_t* v, int yStride, int uvStride, int width, int height) {
    ConvertYuv420ToBgr24_c(dst, dstWidth, y, u, v, yStride, uvStride, width, height);
}

} // namespace corvexa

#endif
