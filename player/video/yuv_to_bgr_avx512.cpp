// The AVX-512 converter (BW and VBMI): 64 columns of two rows per step, in
// 16-bit lanes, still exactly the reference's sums.
//
// The reference shifts the 32-bit sum Y * 9535 + C right by 13, C being a
// chroma term with the luma offset folded in. Split both parts at bit 13:
// Y * 9535 = 8192 a + r and C = 8192 q + s with r, s in 0..8191. Then
//   (Y * 9535 + C) >> 13 = a + q + (r + s >= 8192),
// and every piece fits a 16-bit lane: a is the high half of (8 Y) * 9535,
// 8 r the low half of Y * 10744 (9535 * 8 modulo 65536), and C shifted left
// by 3 holds q in its high word and 8 s in its low word. The carry is
// 8 r + 8 s >= 65536, that is 8 s > ~(8 r), one unsigned compare. The chroma
// words are computed once per 2 x 2 block and spread to both columns.
// Saturating packs clamp to 0..255; byte permutes across the whole register
// interleave blue, green and red. A step that runs past the row's end loads
// and stores under masks, so every width takes the same path.
#include "player/video/yuv_to_bgr.h"
#include "player/video/yuv_to_bgr_rows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// g++ 12's AVX-512 headers fill "undefined" registers by initialising a
// variable with itself, which -Wuninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace corvexa {

namespace {

#define CORVEXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

constexpr int kColumnPairsPerStep = 32;

// After packing two registers of 32 words, byte 16 L + i of the result holds
// column 8 L + i of the first (i < 8) or 32 + 8 L + i - 8 of the second.
constexpr int packedPosition(int column) {
    const int half = column / 32, within = column % 32;
    return 16 * (within / 8) + 8 * half + within % 8;
}

// Byte i of output register k is channel (64 k + i) % 3 of column (64 k + i) / 3.
// Blue and green come from one two-register permute, red is merged in by a
// masked permute of its own register.
struct InterleaveTables {
    alignas(64) uint8_t blueGreen[3][64];
    alignas(64) uint8_t red[3][64];
    uint64_t redMask[3];
};

constexpr InterleaveTables makeInterleaveTables() {
    InterleaveTables t{};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 64; ++i) {
            const int byte = 64 * k + i, column = byte / 3, channel = byte % 3;
            const auto position = static_cast<uint8_t>(packedPosition(column));
            t.red[k][i] = position;
            t.blueGreen[k][i] = channel == 1 ? static_cast<uint8_t>(64 + position) : position;
            if (channel == 2)
                t.redMask[k] |= uint64_t{1} << i;
        }
    }
    return t;
}

constexpr InterleaveTables kInterleave = makeInterleaveTables();

// pshufb masks that copy the low or the high word of every 32-bit lane into
// both of its words.
constexpr uint8_t spreadMask(int byte, int word) {
    return static_cast<uint8_t>(byte / 4 * 4 + 2 * word + byte % 2);
}

struct SpreadMasks {
    alignas(64) uint8_t lowWord[64];
    alignas(64) uint8_t highWord[64];
};

constexpr SpreadMasks makeSpreadMasks() {
    SpreadMasks m{};
    for (int i = 0; i < 64; ++i) {
        m.lowWord[i] = spreadMask(i % 16, 0);
        m.highWord[i] = spreadMask(i % 16, 1);
    }
    return m;
}

constexpr SpreadMasks kSpread = makeSpreadMasks();

// Both parts of one channel's chroma term for 32 columns, one word per column.
struct ChromaParts {
    __m512i quotient; // q: the term >> 13
    __m512i rest8;    // 8 s: (the term & 8191) << 3
};

CORVEXA_AVX512 inline __m512i load64(const void* p) {
    return _mm512_load_si512(p);
}

CORVEXA_AVX512 inline __mmask64 firstBits(int count) {
    if (count <= 0)
        return 0;
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// Two 16-bit multiply-add coefficients in one 32-bit lane.
constexpr int32_t wordPair(int low, int high) {
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | static_cast<uint16_t>(low));
}

// 16 chroma terms in 32-bit lanes, split and spread over the 32 columns.
CORVEXA_AVX512 inline ChromaParts splitTerm(__m512i term) {
    const __m512i shifted = _mm512_slli_epi32(term, 3);
    return {_mm512_shuffle_epi8(shifted, load64(kSpread.highWord)),
            _mm512_shuffle_epi8(shifted, load64(kSpread.lowWord))};
}

struct ChromaHalf {
    ChromaParts blue, green, red;
};

// Chroma of 16 column pairs: samples minus 128 from the sign-extended bytes
// xor 128. With 16 in the high word, one multiply-add also subtracts the
// luma offset 16 * 9535.
CORVEXA_AVX512 inline ChromaHalf chromaHalf(__m128i uBytes, __m128i vBytes) {
    const __m512i u = _mm512_cvtepi8_epi32(uBytes);
    const __m512i v = _mm512_cvtepi8_epi32(vBytes);
    const __m512i lowWord = _mm512_set1_epi32(0xffff), sixteenHigh = _mm512_set1_epi32(16 << 16);
    constexpr int kAndOr = 0xEA; // (a & b) | c
    const __m512i uOffset = _mm512_ternarylogic_epi32(u, lowWord, sixteenHigh, kAndOr);
    const __m512i vOffset = _mm512_ternarylogic_epi32(v, lowWord, sixteenHigh, kAndOr);
    const __m512i blue = _mm512_madd_epi16(uOffset, _mm512_set1_epi32(wordPair(16531, -9535)));
    const __m512i red = _mm512_madd_epi16(vOffset, _mm512_set1_epi32(wordPair(13074, -9535)));
    const __m512i green =
        _mm512_add_epi32(_mm512_madd_epi16(u, _mm512_set1_epi32(wordPair(-3203, 0))),
                         _mm512_madd_epi16(vOffset, _mm512_set1_epi32(wordPair(-6660, -9535))));
    return {splitTerm(blue), splitTerm(green), splitTerm(red)};
}

// a + q + carry for 32 columns of one channel.
CORVEXA_AVX512 inline __m512i channel(__m512i lumaQuotient, __m512i lumaRest8Inverted,
                                      const ChromaParts& c) {
    const __m512i sum = _mm512_add_epi16(lumaQuotient, c.quotient);
    const __mmask32 carry = _mm512_cmpgt_epu16_mask(c.rest8, lumaRest8Inverted);
    return _mm512_mask_add_epi16(sum, carry, sum, _mm512_set1_epi16(1));
}

struct ChannelWords {
    __m512i blue, green, red;
};

CORVEXA_AVX512 inline ChannelWords convert32(__m256i lumaBytes, const ChromaHalf& c) {
    const __m512i y = _mm512_cvtepu8_epi16(lumaBytes);
    const __m512i quotient = _mm512_mulhi_epu16(_mm512_slli_epi16(y, 3), _mm512_set1_epi16(9535));
    const __m512i rest8Inverted =
        _mm512_andnot_si512(_mm512_mullo_epi16(y, _mm512_set1_epi16(10744)), _mm512_set1_epi16(-1));
    return {channel(quotient, rest8Inverted, c.blue), channel(quotient, rest8Inverted, c.green),
            channel(quotient, rest8Inverted, c.red)};
}

// One output row: up to 64 columns, storing the first 3 * columns bytes.
CORVEXA_AVX512 inline void convertRow64(uint8_t* out, const uint8_t* y, const ChromaHalf& left,
                                        const ChromaHalf& right, int columns) {
    const __m512i luma = _mm512_maskz_loadu_epi8(firstBits(columns), y);
    const ChannelWords a = convert32(_mm512_castsi512_si256(luma), left);
    const ChannelWords b = convert32(_mm512_extracti64x4_epi64(luma, 1), right);
    const __m512i blue = _mm512_packus_epi16(a.blue, b.blue);
    const __m512i green = _mm512_packus_epi16(a.green, b.green);
    const __m512i red = _mm512_packus_epi16(a.red, b.red);
    const int bytes = 3 * columns;
    for (int k = 0; k < 3; ++k) {
        __m512i part = _mm512_permutex2var_epi8(blue, load64(kInterleave.blueGreen[k]), green);
        part = _mm512_mask_permutexvar_epi8(part, kInterleave.redMask[k],
                                            load64(kInterleave.red[k]), red);
        _mm512_mask_storeu_epi8(out + 64 * k, firstBits(bytes - 64 * k), part);
    }
}

// Column pairs [j, j + pairs) of one pair of rows, pairs <= 32.
CORVEXA_AVX512 inline void convertStep(const RowPair& r, int j, int pairs) {
    const __mmask64 chromaMask = firstBits(pairs);
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i u = _mm512_xor_si512(_mm512_maskz_loadu_epi8(chromaMask, r.u + j), flip);
    const __m512i v = _mm512_xor_si512(_mm512_maskz_loadu_epi8(chromaMask, r.v + j), flip);
    const ChromaHalf left = chromaHalf(_mm512_castsi512_si128(u), _mm512_castsi512_si128(v));
    const ChromaHalf right =
        chromaHalf(_mm512_extracti32x4_epi32(u, 1), _mm512_extracti32x4_epi32(v, 1));
    convertRow64(r.top + 6 * j, r.yTop + 2 * j, left, right, 2 * pairs);
    convertRow64(r.bottom + 6 * j, r.yBottom + 2 * j, left, right, 2 * pairs);
}

struct PairKernelAvx512 {
    CORVEXA_AVX512 void operator()(const RowPair& rows, int columnPairs) const {
        int j = 0;
        for (; j + kColumnPairsPerStep <= columnPairs; j += kColumnPairsPerStep)
            convertStep(rows, j, kColumnPairsPerStep);
        if (j < columnPairs)
            convertStep(rows, j, columnPairs - j);
    }
};

} // namespace

void ConvertYuv420ToBgr24_avx512(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                                 const uint8_t* v, int yStride, int uvStride, int width,
                                 int height) {
    walkRowPairs(dst, dstWidth, y, u, v, yStride, uvStride, width, height, PairKernelAvx512{});
}

} // namespace corvexa

#else

namespace corvexa {

// Without x86 vectors the reference does the work; cpuHasAvx512Vbmi() is false anyway.
void ConvertYuv420ToBgr24_avx512(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                                 const uint8_t* v, int yStride, int uvStride, int width,
                                 int height) {
    ConvertYuv420ToBgr24_c(dst, dstWidth, y, u, v, yStride, uvStride, width, height);
}

} // namespace corvexa

#endif
