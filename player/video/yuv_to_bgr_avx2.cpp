// The AVX2 converter: sixteen columns of two rows per step, in 32-bit lanes so
// that every sum is exactly the reference's; packing with saturation does the
// clamping. Column pairs that do not fill a step use the reference arithmetic.
#include "yuv_to_bgr.h"
#include "yuv_to_bgr_rows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <array>
#include <immintrin.h>

namespace corvexa {

namespace {

constexpr int kColumnPairsPerStep = 8;

// pshufb masks that spread 16 blue, 16 green and 16 red bytes over the three
// 16-byte blocks of 48 interleaved output bytes.
struct InterleaveMasks {
    alignas(16) uint8_t mask[3][3][16]; // [output block][channel][byte]
};

constexpr InterleaveMasks makeInterleaveMasks() {
    InterleaveMasks m{};
    for (int block = 0; block < 3; ++block)
        for (int channel = 0; channel < 3; ++channel)
            for (int i = 0; i < 16; ++i) {
                const int k = 16 * block + i;
                m.mask[block][channel][i] = static_cast<uint8_t>(k % 3 == channel ? k / 3 : 0x80);
            }
    return m;
}

constexpr InterleaveMasks kMasks = makeInterleaveMasks();

struct ChromaTerms {
    __m256i blue, green, red; // one 32-bit term per pixel of eight columns
};

#define CORVEXA_AVX2 __attribute__((target("avx2")))

// Sixteen 32-bit sums, shifted, as sixteen ordered 16-bit values.
CORVEXA_AVX2 inline __m256i shiftAndPack(__m256i first8, __m256i last8) {
    const __m256i packed =
        _mm256_packs_epi32(_mm256_srai_epi32(first8, 13), _mm256_srai_epi32(last8, 13));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

CORVEXA_AVX2 inline __m128i interleaveBlock(__m128i b, __m128i g, __m128i r, int block) {
    const auto* m = kMasks.mask[block];
    const __m128i fromB =
        _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0])));
    const __m128i fromG =
        _mm_shuffle_epi8(g, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1])));
    const __m128i fromR =
        _mm_shuffle_epi8(r, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2])));
    return _mm_or_si128(_mm_or_si128(fromB, fromG), fromR);
}

CORVEXA_AVX2 inline void convertRow16(uint8_t* out, const uint8_t* y, const ChromaTerms& first,
                                      const ChromaTerms& last) {
    const __m256i lumaScale = _mm256_set1_epi32(9535);
    const __m256i lumaOffset = _mm256_set1_epi32(16);
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m256i lumaFirst =
        _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_cvtepu8_epi32(samples), lumaOffset), lumaScale);
    const __m256i lumaLast = _mm256_mullo_epi32(
        _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(samples, 8)), lumaOffset), lumaScale);

    const __m256i blue = shiftAndPack(_mm256_add_epi32(lumaFirst, first.blue),
                                      _mm256_add_epi32(lumaLast, last.blue));
    const __m256i green = shiftAndPack(_mm256_sub_epi32(lumaFirst, first.green),
                                       _mm256_sub_epi32(lumaLast, last.green));
    const __m256i red =
        shiftAndPack(_mm256_add_epi32(lumaFirst, first.red), _mm256_add_epi32(lumaLast, last.red));
    // Unsigned saturation clamps to 0..255; the permutes undo the per-lane packing.
    const __m256i blueGreen = _mm256_permute4x64_epi64(_mm256_packus_epi16(blue, green), 0xD8);
    const __m256i redRed = _mm256_permute4x64_epi64(_mm256_packus_epi16(red, red), 0xD8);
    const __m128i b = _mm256_castsi256_si128(blueGreen);
    const __m128i g = _mm256_extracti128_si256(blueGreen, 1);
    const __m128i r = _mm256_castsi256_si128(redRed);
    for (int block = 0; block < 3; ++block)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block),
                         interleaveBlock(b, g, r, block));
}

CORVEXA_AVX2 inline __m256i loadChroma8(const uint8_t* p) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(128));
}

// Column pairs [j, j + 8) of one pair of rows.
CORVEXA_AVX2 inline void convertStep(const RowPair& r, int j) {
    const __m256i u = loadChroma8(r.u + j);
    const __m256i v = loadChroma8(r.v + j);
    const __m256i blue = _mm256_mullo_epi32(u, _mm256_set1_epi32(16531));
    const __m256i red = _mm256_mullo_epi32(v, _mm256_set1_epi32(13074));
    const __m256i green = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(6660)),
                                           _mm256_mullo_epi32(u, _mm256_set1_epi32(3203)));
    // Each chroma term serves two neighbouring columns.
    const __m256i firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i lastHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const ChromaTerms first{_mm256_permutevar8x32_epi32(blue, firstHalf),
                            _mm256_permutevar8x32_epi32(green, firstHalf),
                            _mm256_permutevar8x32_epi32(red, firstHalf)};
    const ChromaTerms last{_mm256_permutevar8x32_epi32(blue, lastHalf),
                           _mm256_permutevar8x32_epi32(green, lastHalf),
                           _mm256_permutevar8x32_epi32(red, lastHalf)};
    convertRow16(r.top + 6 * j, r.yTop + 2 * j, first, last);
    convertRow16(r.bottom + 6 * j, r.yBottom + 2 * j, first, last);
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
