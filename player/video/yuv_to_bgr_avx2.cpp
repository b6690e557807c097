// The AVX2 converter: sixteen columns of two rows per step. Each sum of a
// luma and a chroma product comes out of one multiply-add of 16-bit pairs
// (sample minus offset, coefficient) into 32 bits, exactly the reference's
// value; packing with saturation does the clamping. Column pairs that do not
// fill a step use the reference arithmetic.
#include "yuv_to_bgr.h"
#include "yuv_to_bgr_rows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace corvexa {

namespace {

constexpr int kColumnPairsPerStep = 8;

#define CORVEXA_AVX2 __attribute__((target("avx2")))

// pshufb masks that turn, within each 128-bit lane, eight blue and eight green
// bytes (one register) and eight red bytes (another) into 24 interleaved
// bytes: the first 16 and then the last 8.
struct InterleaveMasks {
    alignas(32) uint8_t head[2][32]; // [0]: from blue-green, [1]: from red
    alignas(32) uint8_t tail[2][32];
};

constexpr InterleaveMasks makeInterleaveMasks() {
    InterleaveMasks m{};
    for (int lane = 0; lane < 2; ++lane) {
        for (int i = 0; i < 16; ++i) {
            for (int part = 0; part < 2; ++part) {
                const int k = 16 * part + i; // byte of the lane's 24
                const int pixel = k / 3, channel = k % 3;
                uint8_t fromBlueGreen = 0x80, fromRed = 0x80;
                if (k < 24) {
                    if (channel == 0)
                        fromBlueGreen = static_cast<uint8_t>(pixel);
                    else if (channel == 1)
                        fromBlueGreen = static_cast<uint8_t>(8 + pixel);
                    else
                        fromRed = static_cast<uint8_t>(pixel);
                }
                auto& target = part == 0 ? m.head : m.tail;
                target[0][16 * lane + i] = fromBlueGreen;
                target[1][16 * lane + i] = fromRed;
            }
        }
    }
    return m;
}

constexpr InterleaveMasks kMasks = makeInterleaveMasks();

// Per-pixel chroma of sixteen columns, laid out like the luma: 16-bit samples
// minus 128 (lane 0 columns 0-7, lane 1 columns 8-15), and the green U term in
// 32 bits in the order the multiply-adds produce their sums.
struct ChromaColumns {
    __m256i u, v;
    __m256i uGreenFirst, uGreenLast;
};

CORVEXA_AVX2 inline __m256i load(const void* p) {
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}

// Both halves of a 16-bit multiply-add over (luma, chroma) pairs, shifted.
CORVEXA_AVX2 inline __m256i sumShiftPack(__m256i luma, __m256i chroma, __m256i coefficients) {
    const __m256i first = _mm256_madd_epi16(_mm256_unpacklo_epi16(luma, chroma), coefficients);
    const __m256i last = _mm256_madd_epi16(_mm256_unpackhi_epi16(luma, chroma), coefficients);
    // The unpacks split each lane in two; packing joins them back in order.
    return _mm256_packs_epi32(_mm256_srai_epi32(first, 13), _mm256_srai_epi32(last, 13));
}

CORVEXA_AVX2 inline void convertRow16(uint8_t* out, const uint8_t* y, const ChromaColumns& c) {
    const __m256i luma =
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))),
                         _mm256_set1_epi16(16));
    const __m256i blueCoefficients = _mm256_set1_epi32((16531 << 16) | 9535);
    const __m256i redCoefficients = _mm256_set1_epi32((13074 << 16) | 9535);
    const __m256i greenCoefficients =
        _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-6660) << 16) | 9535));

    const __m256i blue = sumShiftPack(luma, c.u, blueCoefficients);
    const __m256i red = sumShiftPack(luma, c.v, redCoefficients);
    const __m256i yv0 = _mm256_unpacklo_epi16(luma, c.v);
    const __m256i yv1 = _mm256_unpackhi_epi16(luma, c.v);
    const __m256i greenFirst =
        _mm256_sub_epi32(_mm256_madd_epi16(yv0, greenCoefficients), c.uGreenFirst);
    const __m256i greenLast =
        _mm256_sub_epi32(_mm256_madd_epi16(yv1, greenCoefficients), c.uGreenLast);
    const __m256i green =
        _mm256_packs_epi32(_mm256_srai_epi32(greenFirst, 13), _mm256_srai_epi32(greenLast, 13));

    // Unsigned saturation clamps to 0..255. Lane 0 holds columns 0-7, lane 1 8-15.
    const __m256i blueGreen = _mm256_packus_epi16(blue, green);
    const __m256i redRed = _mm256_packus_epi16(red, red);
    const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, load(kMasks.head[0])),
                                         _mm256_shuffle_epi8(redRed, load(kMasks.head[1])));
    const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, load(kMasks.tail[0])),
                                         _mm256_shuffle_epi8(redRed, load(kMasks.tail[1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(tail, 1));
}

// Eight chroma samples, each repeated for its two columns, as 16-bit values minus 128.
CORVEXA_AVX2 inline __m256i spreadChroma(__m128i samples) {
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(samples, samples)),
                            _mm256_set1_epi16(128));
}

// Column pairs [j, j + 8) of one pair of rows.
CORVEXA_AVX2 inline void convertStep(const RowPair& r, int j) {
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.u + j));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.v + j));
    // (U - 128) * 3203 in 32 bits: the sign-extended high halves meet a zero
    // coefficient. Lane 0 holds chroma 0-3, lane 1 chroma 4-7, as the
    // multiply-adds of a row lay out columns 0-3 | 8-11 and 4-7 | 12-15.
    const __m256i u32 = _mm256_sub_epi32(_mm256_cvtepu8_epi32(u8), _mm256_set1_epi32(128));
    const __m256i uGreen = _mm256_madd_epi16(u32, _mm256_set1_epi32(3203));
    const ChromaColumns c{spreadChroma(u8), spreadChroma(v8), _mm256_unpacklo_epi32(uGreen, uGreen),
                          _mm256_unpackhi_epi32(uGreen, uGreen)};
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
