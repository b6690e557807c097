/*
 * Turns a 4:2:0 picture into a smaller or larger 32-bit one in a single walk down the target rows.
 * PictureScaler::scale first halves a much larger source, writing whole pictures alternately into
 * two buffers, and leaves the last halving to scaledRow. It then builds the taps if a size
 * changed, empties the row cache and, per target row, asks scaledRow for two neighbouring rows of
 * each plane and blends them into pixels. Intermediate rows hold samples times 128, a scale that
 * the column step, the blend and the vector code share. The vector variants are picked by
 * processor checks at run time and hand leftover columns to the plain helpers.
 */
#include "player/video/picture_scaler.h"

#include "player/video/yuv_to_bgr.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace corvexa {

namespace {

// One output row from source rows a and b, columns from x on; the columns
// whose block reaches past the source's last column repeat it.
inline void halveRowTail(uint8_t* out, const uint8_t* a, const uint8_t* b, int x, int inside,
                         int dstWidth, int srcWidth) {
    // With inside at most srcWidth / 2, the index 2 * x + 1 stays within the row. The added 2
    // rounds to nearest: 10, 11, 12, 12 sum to 45, and 47 >> 2 gives 11.
    for (; x < inside; ++x)
        out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    // Reached when the source width is odd: for srcWidth 5 and dstWidth 3, inside is 2, and x = 2
    // reads column 4 twice, since column 5 is held at 4.
    for (; x < dstWidth; ++x) {
        const int x0 = std::min(2 * x, srcWidth - 1);
        const int x1 = std::min(2 * x + 1, srcWidth - 1);
        out[x] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
    }
}

// Row number clamped to the last row, so an odd height pairs its last row with itself. srcHeight
// must be at least 1, or the clamp yields row -1. The cast comes before the multiplication so that
// a large plane's offset is not computed in int.
inline const uint8_t* sourceRow(const uint8_t* src, int srcStride, int row, int srcHeight) {
    return src + static_cast<ptrdiff_t>(std::min(row, srcHeight - 1)) * srcStride;
}

} // namespace

// Runs the tail helper from column 0 over the full width, so the vector versions, which finish
// their rows with the same helper, share its rounding and edge handling.
void HalvePlane_c(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                  int srcStride, int srcWidth, int srcHeight) {
    // Columns whose block lies wholly inside src.
    const int inside = std::min(dstWidth, srcWidth / 2);
    for (int row = 0; row < dstHeight; ++row)
        halveRowTail(dst + static_cast<ptrdiff_t>(row) * dstStride,
                     sourceRow(src, srcStride, 2 * row, srcHeight),
                     sourceRow(src, srcStride, 2 * row + 1, srcHeight), 0, inside, dstWidth,
                     srcWidth);
}

#if defined(__SSE2__)
void HalvePlane_sse2(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                     int srcStride, int srcWidth, int srcHeight) {
    const int inside = std::min(dstWidth, srcWidth / 2);
    // Seen as 16-bit lanes, a register holds the even bytes in the low halves and the odd ones in
    // the high halves. Masking and shifting widen both, and one addition then gives the pair sums
    // without a separate unpack.
    const __m128i lowBytes = _mm_set1_epi16(0x00ff);
    const __m128i two = _mm_set1_epi16(2);
    // Sums of horizontal byte pairs as 16-bit lanes.
    const auto pairSums = [lowBytes](__m128i v) {
        return _mm_add_epi16(_mm_and_si128(v, lowBytes), _mm_srli_epi16(v, 8));
    };
    for (int row = 0; row < dstHeight; ++row) {
        const uint8_t* a = sourceRow(src, srcStride, 2 * row, srcHeight);
        const uint8_t* b = sourceRow(src, srcStride, 2 * row + 1, srcHeight);
        uint8_t* out = dst + static_cast<ptrdiff_t>(row) * dstStride;
        int x = 0;
        // 16 outputs from 32 source bytes of each row, all inside the row.
        for (; x + 16 <= inside; x += 16) {
            const auto load = [](const uint8_t* p) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            };
            // Four bytes add up to at most 1020, and 1022 with the rounding term, so the 16-bit
            // lanes cannot overflow. After the shift the means are at most 255, and the saturating
            // pack changes nothing.
            const __m128i low = _mm_add_epi16(pairSums(load(a + 2 * x)), pairSums(load(b + 2 * x)));
            const __m128i high =
                _mm_add_epi16(pairSums(load(a + 2 * x + 16)), pairSums(load(b + 2 * x + 16)));
            const __m128i lowMean = _mm_srli_epi16(_mm_add_epi16(low, two), 2);
            const __m128i highMean = _mm_srli_epi16(_mm_add_epi16(high, two), 2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_packus_epi16(lowMean, highMean));
        }
        // Takes over at the x where the vector loop stopped: up to 15 columns with whole blocks,
        // then the column that repeats the source's edge.
        halveRowTail(out, a, b, x, inside, dstWidth, srcWidth);
    }
}
#endif

namespace {

// src halved into storage (resized as needed): a 4:2:0 picture of half the
// size, chroma halved alongside.
PicturePlanes halvePicture(const PicturePlanes& src, std::vector<uint8_t>& storage) {
    // The returned planes point into storage, so they last only until it is resized or refilled,
    // and src must not lie in the same storage. Sizes round up: 101 x 51 becomes 51 x 26 with 26 x
    // 13 chroma, which is also what halving the source's 51 x 26 chroma gives.
    PicturePlanes half;
    half.width = (src.width + 1) / 2;
    half.height = (src.height + 1) / 2;
    half.yStride = half.width;
    half.uvStride = (half.width + 1) / 2;
    const int chromaHeight = (half.height + 1) / 2;
    const size_t luma = static_cast<size_t>(half.yStride) * half.height;
    const size_t chroma = static_cast<size_t>(half.uvStride) * chromaHeight;
    // One block holds Y, then U, then V without padding. The pointers are taken after the resize
    // because it may move the data.
    storage.resize(luma + 2 * chroma);
    uint8_t* y = storage.data();
    uint8_t* u = y + luma;
    uint8_t* v = u + chroma;
    const int srcChromaWidth = (src.width + 1) / 2;
    const int srcChromaHeight = (src.height + 1) / 2;
    HalvePlane(y, half.yStride, half.width, half.height, src.y, src.yStride, src.width, src.height);
    HalvePlane(u, half.uvStride, half.uvStride, chromaHeight, src.u, src.uvStride, srcChromaWidth,
               srcChromaHeight);
    HalvePlane(v, half.uvStride, half.uvStride, chromaHeight, src.v, src.uvStride, srcChromaWidth,
               srcChromaHeight);
    half.y = y;
    half.u = u;
    half.v = v;
    return half;
}

} // namespace

void BilinearTaps(int srcSize, int dstSize, std::vector<int32_t>& index,
                  std::vector<int32_t>& weights) {
    index.resize(static_cast<size_t>(dstSize));
    weights.resize(static_cast<size_t>(dstSize));
    // Highest position allowed, with 16 fraction bits. Its fraction is zero, which is what gives
    // the last sample's neighbour no weight.
    const int64_t last = static_cast<int64_t>(srcSize - 1) << 16;
    for (int i = 0; i < dstSize; ++i) {
        // Target pixel i's centre in source pixels, 16 fraction bits:
        // (i + 1/2) * srcSize / dstSize - 1/2.
        const int64_t centre =
            ((2 * int64_t(i) + 1) * srcSize << 16) / (2 * int64_t(dstSize)) - (int64_t(1) << 15);
        // Enlarging puts the outer centres outside the source: for 2 samples to 4, position 0 is
        // -0.25 and is held at 0, while position 3 is 1.25 and is held at 1.
        const int64_t position = std::clamp<int64_t>(centre, 0, last);
        const int32_t fraction = static_cast<int32_t>((position & 0xffff) >> 9);
        index[size_t(i)] = static_cast<int32_t>(position >> 16);
        // The halves add up to 128, so a flat area keeps its value. For 3 samples to 2, the
        // positions are 0.25 and 1.75: index 0 with weights 96 and 32, then index 1 with weights
        // 32 and 96. The packing lets vector code load the weights directly as pairs of 16-bit
        // factors.
        weights[size_t(i)] = (128 - fraction) | (fraction << 16);
    }
}

void ColumnTaps::build(int srcSize, int dstSize) {
    srcWidth = srcSize;
    dstWidth = dstSize;
    BilinearTaps(srcSize, dstSize, index, weights);
    const int groups = dstSize / 4;
    // A shuffle byte with its top bit set writes zero, so bytes left at 0x80 become the high
    // halves of the widened samples. Up to three pixels beyond the last whole group get no
    // shuffle.
    shuffles.assign(static_cast<size_t>(groups) * 16, 0x80);
    for (int g = 0; g < groups; ++g) {
        uint8_t* shuffle = shuffles.data() + static_cast<size_t>(g) * 16;
        // Indices never decrease, so the group's first pixel has the lowest one and its offsets
        // cannot be negative.
        const int first = index[size_t(4 * g)];
        // The last pixel's right sample must lie in the 16 bytes, and those in the row.
        if (index[size_t(4 * g + 3)] + 1 - first > 15 || first + 16 > srcSize) {
            // Usable groups have 0 here, the first pixel's own offset, so 0xff cannot be mistaken
            // for one. Groups near the row's end, or spread too wide by strong shrinking, are
            // marked this way and take the plain path.
            shuffle[0] = 0xff;
            continue;
        }
        // Each pixel's pair as two 16-bit lanes (the high bytes stay 0x80: zero).
        for (int k = 0; k < 4; ++k) {
            // When shrinking by 1.5 the first group has indices 0, 1, 3, 4, so its pairs are bytes
            // 0 and 1, 1 and 2, 3 and 4, 4 and 5.
            const int offset = index[size_t(4 * g + k)] - first;
            shuffle[4 * k] = static_cast<uint8_t>(offset);
            shuffle[4 * k + 2] = static_cast<uint8_t>(offset + 1);
        }
    }
}

namespace {

// Pixels [x, end) of ScaleColumns. The last sample's neighbour weighs 0 and
// is not read.
inline void scaleColumnsTail(uint16_t* out, const uint8_t* src, const ColumnTaps& taps, int x,
                             int end) {
    for (; x < end; ++x) {
        const int32_t i = taps.index[size_t(x)];
        const int32_t w = taps.weights[size_t(x)];
        const int32_t next = std::min(i + 1, taps.srcWidth - 1);
        // The sum is at most 255 * 128 = 32640. That fits the output type and also stays below
        // 32768, which the signed multiplication in blend8 relies on.
        out[x] = static_cast<uint16_t>(src[i] * (w & 0xffff) + src[next] * (w >> 16));
    }
}

// One pixel of BlendToBgra through the converter's tables.
inline void blendPixel(uint8_t* pixel, int32_t y, int32_t u, int32_t v) {
    // y, u and v index the tables directly, so they must be 0 to 255; blend delivers that range
    // when its weights add up to 128.
    const YuvToBgrTables& t = yuvToBgrTables();
    // Table values carry 13 fraction bits. The shift drops them before clamping, so a negative sum
    // ends as 0 and one too bright as 255.
    const auto clamp = [](int32_t value) {
        return static_cast<uint8_t>(std::clamp(value >> 13, 0, 255));
    };
    const int32_t luma = t.luma[y];
    pixel[0] = clamp(luma + t.uToBlue[u]);
    pixel[1] = clamp(luma - (t.vToGreen[v] + t.uToGreen[u]));
    pixel[2] = clamp(luma + t.vToRed[v]);
    pixel[3] = 255;
}

// Both scaling steps multiply by 128, so 14 bits come off here, with 8192 as the rounding half. A
// flat 100 arrives as 12800, becomes 1638400 and returns to exactly 100.
inline int32_t blend(const uint16_t* a, const uint16_t* b, int x, int32_t weights) {
    return (a[x] * (weights & 0xffff) + b[x] * (weights >> 16) + 8192) >> 14;
}

inline void blendTail(uint8_t* out, int x, int width, const uint16_t* y0, const uint16_t* y1,
                      int32_t lumaWeights, const uint16_t* u0, const uint16_t* u1,
                      const uint16_t* v0, const uint16_t* v1, int32_t chromaWeights) {
    // The sample rows are indexed by the same x as the pixels, chroma included, because chroma has
    // already been scaled to the full target width.
    for (; x < width; ++x)
        blendPixel(out + 4 * x, blend(y0, y1, x, lumaWeights), blend(u0, u1, x, chromaWeights),
                   blend(v0, v1, x, chromaWeights));
}

} // namespace

void ScaleColumns_c(uint16_t* out, const uint8_t* src, const ColumnTaps& taps) {
    scaleColumnsTail(out, src, taps, 0, taps.dstWidth);
}

void BlendToBgra_c(uint8_t* out, int width, const uint16_t* y0, const uint16_t* y1,
                   int32_t lumaWeights, const uint16_t* u0, const uint16_t* u1, const uint16_t* v0,
                   const uint16_t* v1, int32_t chromaWeights) {
    blendTail(out, 0, width, y0, y1, lumaWeights, u0, u1, v0, v1, chromaWeights);
}

#if defined(__x86_64__) || defined(__i386__)
// These attributes allow the instructions in single functions without requiring them of the whole
// build. Helpers using such intrinsics need the attribute too, and callers must check the
// processor first.
#define CORVEXA_SSE41 __attribute__((target("sse4.1")))
#define CORVEXA_AVX2 __attribute__((target("avx2")))

namespace {
CORVEXA_AVX2 inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
} // namespace

// 32 outputs from 64 source bytes of each row: each byte pair summed by one
// multiply-add with ones (the pixel unsigned, the one signed), the two rows'
// sums added, rounded and packed; the pack works per 128-bit lane, so a
// permute puts the outputs back in order.
CORVEXA_AVX2 void HalvePlane_avx2(uint8_t* dst, int dstStride, int dstWidth, int dstHeight,
                                  const uint8_t* src, int srcStride, int srcWidth, int srcHeight) {
    const int inside = std::min(dstWidth, srcWidth / 2);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    for (int row = 0; row < dstHeight; ++row) {
        const uint8_t* a = sourceRow(src, srcStride, 2 * row, srcHeight);
        const uint8_t* b = sourceRow(src, srcStride, 2 * row + 1, srcHeight);
        uint8_t* out = dst + static_cast<ptrdiff_t>(row) * dstStride;
        int x = 0;
        for (; x + 32 <= inside; x += 32) {
            // Each byte pair gives at most 510, far from the signed saturation limit of this
            // multiply-add.
            const __m256i low = _mm256_add_epi16(_mm256_maddubs_epi16(load(a + 2 * x), ones),
                                                 _mm256_maddubs_epi16(load(b + 2 * x), ones));
            const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(load(a + 2 * x + 32), ones),
                                                  _mm256_maddubs_epi16(load(b + 2 * x + 32), ones));
            // The pack leaves the 64-bit quarters as low, high, low, high; selector 0xd8 picks
            // quarters 0, 2, 1, 3, so the 32 means come out in column order.
            const __m256i packed =
                _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(low, two), 2),
                                    _mm256_srli_epi16(_mm256_add_epi16(high, two), 2));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_permute4x64_epi64(packed, 0xd8));
        }
        halveRowTail(out, a, b, x, inside, dstWidth, srcWidth);
    }
}

// Four pixels per shuffle: the 16 bytes at the group's first index hold all
// their samples; the shuffle spreads each pixel's pair into two 16-bit lanes
// and one multiply-add weighs them.
namespace {

// Four pixels' sums from the group at x, in 32-bit lanes.
CORVEXA_SSE41 inline __m128i scaleGroup(const uint8_t* src, const int32_t* index,
                                        const int32_t* weights, const uint8_t* shuffles, int x) {
    // Reads 16 bytes whatever the offsets are, so the caller must first see that build did not
    // mark this group.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + index[x]));
    // x must be a multiple of 4: group x / 4 has its 16 shuffle bytes at 4 * x.
    const __m128i pairs = _mm_shuffle_epi8(
        bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffles + 4 * x)));
    return _mm_madd_epi16(pairs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + x)));
}

} // namespace

CORVEXA_SSE41 void ScaleColumns_sse41(uint16_t* out, const uint8_t* src, const ColumnTaps& taps) {
    // Locals: the stores to out must not make the taps' arrays be read again.
    const int32_t* index = taps.index.data();
    const int32_t* weights = taps.weights.data();
    const uint8_t* shuffles = taps.shuffles.data();
    const int width = taps.dstWidth;
    int x = 0;
    // Handles two groups per turn because eight 16-bit results fill one register. If either group
    // is marked, all eight pixels go through the plain helper, which computes the same sums.
    for (; x + 8 <= width; x += 8) {
        if (shuffles[4 * x] != 0xff && shuffles[4 * x + 16] != 0xff)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_packus_epi32(scaleGroup(src, index, weights, shuffles, x),
                                              scaleGroup(src, index, weights, shuffles, x + 4)));
        else
            scaleColumnsTail(out, src, taps, x, x + 8);
    }
    // Up to seven pixels remain, and even a whole group among them is done plainly.
    scaleColumnsTail(out, src, taps, x, width);
}

namespace {

// Eight blended samples, rounded to 8 bits, in 32-bit lanes.
CORVEXA_AVX2 inline __m256i blend8(const uint16_t* a, const uint16_t* b, __m256i weights) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    // Interleaving puts each sample beside its partner from the other row, matching the weight
    // pairs. Working on 128-bit halves before joining them keeps the eight pixels in order, so no
    // permute is needed afterwards.
    const __m256i pairs =
        _mm256_set_m128i(_mm_unpackhi_epi16(top, bottom), _mm_unpacklo_epi16(top, bottom));
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(pairs, weights), _mm256_set1_epi32(8192)), 14);
}

// The arithmetic shift keeps the sign, so negative colours reach the lower bound instead of
// turning into large values.
CORVEXA_AVX2 inline __m256i clampShifted(__m256i value) {
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(value, 13), _mm256_setzero_si256()),
                            _mm256_set1_epi32(255));
}

} // namespace

CORVEXA_AVX2 void BlendToBgra_avx2(uint8_t* out, int width, const uint16_t* y0, const uint16_t* y1,
                                   int32_t lumaWeights, const uint16_t* u0, const uint16_t* u1,
                                   const uint16_t* v0, const uint16_t* v1, int32_t chromaWeights) {
    // Repeats the packed weight pair across the register, so one multiply-add weighs both rows.
    const __m256i lw = _mm256_set1_epi32(lumaWeights);
    const __m256i cw = _mm256_set1_epi32(chromaWeights);
    // Narrower rows would make width - 8 negative and the loads would run past the sample rows.
    if (width < 8) {
        blendTail(out, 0, width, y0, y1, lumaWeights, u0, u1, v0, v1, chromaWeights);
        return;
    }
    // The last eight pixels overlap the ones before (the same values written
    // again) instead of a plain tail.
    for (int x = 0;; x = std::min(x + 8, width - 8)) {
        // The converter's tables as products: (Y - 16) * 9535, (U - 128) * 16531, ...
        const __m256i luma =
            _mm256_mullo_epi32(_mm256_sub_epi32(blend8(y0 + x, y1 + x, lw), _mm256_set1_epi32(16)),
                               _mm256_set1_epi32(9535));
        const __m256i cu = _mm256_sub_epi32(blend8(u0 + x, u1 + x, cw), _mm256_set1_epi32(128));
        const __m256i cv = _mm256_sub_epi32(blend8(v0 + x, v1 + x, cw), _mm256_set1_epi32(128));
        const __m256i blue =
            clampShifted(_mm256_add_epi32(luma, _mm256_mullo_epi32(cu, _mm256_set1_epi32(16531))));
        // For Y 81, U 90, V 240, luma is 619775 and the chroma terms come to 624206. The
        // difference, -4431, shifts to -1 and is clamped to 0.
        const __m256i green = clampShifted(_mm256_sub_epi32(
            luma, _mm256_add_epi32(_mm256_mullo_epi32(cv, _mm256_set1_epi32(6660)),
                                   _mm256_mullo_epi32(cu, _mm256_set1_epi32(3203)))));
        const __m256i red =
            clampShifted(_mm256_add_epi32(luma, _mm256_mullo_epi32(cv, _mm256_set1_epi32(13074))));
        // The channels must already be within 0 to 255, or their bits would spill into a
        // neighbour. Blue sits in the lowest byte, so in little-endian memory the order is blue,
        // green, red, 255.
        const __m256i pixels = _mm256_or_si256(
            _mm256_or_si256(blue, _mm256_slli_epi32(green, 8)),
            _mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_set1_epi32(int32_t(0xff000000u))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), pixels);
        // The step is capped at width - 8, so x is certain to land there: a width of 20 runs at 0,
        // 8 and 12. Without this exit the last block would repeat endlessly.
        if (x == width - 8)
            break;
    }
}
#else
// On other processors these two names forward to the plain code, so the selections in scaledRow
// and scale compile unchanged.
void ScaleColumns_sse41(uint16_t* out, const uint8_t* src, const ColumnTaps& taps) {
    ScaleColumns_c(out, src, taps);
}
void BlendToBgra_avx2(uint8_t* out, int width, const uint16_t* y0, const uint16_t* y1,
                      int32_t lumaWeights, const uint16_t* u0, const uint16_t* u1,
                      const uint16_t* v0, const uint16_t* v1, int32_t chromaWeights) {
    BlendToBgra_c(out, width, y0, y1, lumaWeights, u0, u1, v0, v1, chromaWeights);
}
#endif

void HalvePlane(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                int srcStride, int srcWidth, int srcHeight) {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    // The processor is asked once, at the first call, and the chosen function is kept for later
    // ones.
    static const auto halve = cpuHasAvx2() ? HalvePlane_avx2 : HalvePlane_sse2;
    halve(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth, srcHeight);
#elif defined(__SSE2__)
    HalvePlane_sse2(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth, srcHeight);
#else
    HalvePlane_c(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth, srcHeight);
#endif
}

// The cache knows a row only by plane and number, so source must describe the same picture until
// the indices are reset. The returned pointer holds until another row of the same parity is
// requested for that plane.
const uint16_t* PictureScaler::scaledRow(int plane, const SourcePlane& source, int row) {
    static const auto scaleColumns = cpuHasSse41() ? ScaleColumns_sse41 : ScaleColumns_c;
    const int slot = row & 1;
    std::vector<uint16_t>& scaled = m_scaledRows[plane][slot];
    if (m_scaledRowIndex[plane][slot] != row) {
        // Both chroma planes have the same size and share one set of taps, though their scaled
        // rows are cached apart.
        const ColumnTaps& taps = plane == 0 ? m_lumaColumns : m_chromaColumns;
        scaled.resize(static_cast<size_t>(taps.dstWidth));
        const uint8_t* pixels;
        if (source.halve) {
            // The halved row from its two source rows (the last standing in
            // for the one past it, as HalvePlane does for a whole plane).
            const int first = 2 * row;
            // When halving, the taps were built for the halved width, so taps.srcWidth is the
            // length of this row. The buffer can serve all three planes because its content is
            // scaled across before the next use.
            m_halvedRow.resize(static_cast<size_t>(taps.srcWidth));
            // Passing only the remaining rows makes the edge repeat work: with a source height of
            // 5, halved row 2 starts at row 4 and gets height 1, so row 4 is averaged with itself.
            HalvePlane(m_halvedRow.data(), taps.srcWidth, taps.srcWidth, 1,
                       source.pixels + static_cast<ptrdiff_t>(first) * source.stride, source.stride,
                       source.width, std::min(2, source.height - first));
            pixels = m_halvedRow.data();
        } else {
            pixels = source.pixels + static_cast<ptrdiff_t>(row) * source.stride;
        }
        scaleColumns(scaled.data(), pixels, taps);
        m_scaledRowIndex[plane][slot] = row;
    }
    return scaled.data();
}

bool PictureScaler::scale(const PicturePlanes& src, uint8_t* dst, size_t dstStride, int dstWidth,
                          int dstHeight) {
    // Positive sizes are a precondition for what follows: the taps need a last sample to clamp to,
    // and with both target sizes at zero the halving loop would never end.
    if (!src.y || src.width <= 0 || src.height <= 0 || !dst || dstWidth <= 0 || dstHeight <= 0)
        return false;
    // Every halving but the last goes through whole planes; the last is done
    // row by row as the rows are scaled, so that its picture is never
    // written out and read back.
    PicturePlanes from = src;
    bool halveRows = false;
    // For 1920 x 1080 shown at 400 x 200, the first turn makes a whole 960 x 540 picture. The next
    // half, 480 x 270, is no longer twice the target, so it is left to the rows, and the taps
    // scale 480 x 270 to 400 x 200.
    for (int turn = 0; from.width >= 2 * dstWidth && from.height >= 2 * dstHeight; turn ^= 1) {
        const int halfWidth = (from.width + 1) / 2;
        const int halfHeight = (from.height + 1) / 2;
        if (halfWidth < 2 * dstWidth || halfHeight < 2 * dstHeight) {
            halveRows = true;
            break;
        }
        // Alternating buffers keeps the picture being read apart from the one being written. The
        // buffer overwritten on a third turn holds a picture that is no longer needed.
        from = halvePicture(from, m_halves[turn]);
    }
    const int fromChromaWidth = (from.width + 1) / 2;
    const int fromChromaHeight = (from.height + 1) / 2;
    const SourcePlane luma{from.y, from.yStride, from.width, from.height, halveRows};
    const SourcePlane u{from.u, from.uvStride, fromChromaWidth, fromChromaHeight, halveRows};
    const SourcePlane v{from.v, from.uvStride, fromChromaWidth, fromChromaHeight, halveRows};
    // The picture the taps scale: from, or from halved.
    const int width = halveRows ? (from.width + 1) / 2 : from.width;
    const int height = halveRows ? (from.height + 1) / 2 : from.height;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    // The taps depend on these four sizes alone, not on strides or pixels, so playback at a steady
    // size skips this work.
    if (width != m_fromWidth || height != m_fromHeight || dstWidth != m_dstWidth ||
        dstHeight != m_dstHeight) {
        m_lumaColumns.build(width, dstWidth);
        // Chroma goes straight from its own width to the full target width, giving one U and one V
        // sample per pixel for the blend.
        m_chromaColumns.build(chromaWidth, dstWidth);
        BilinearTaps(height, dstHeight, m_lumaRows, m_lumaRowWeights);
        BilinearTaps(chromaHeight, dstHeight, m_chromaRows, m_chromaRowWeights);
        m_fromWidth = width;
        m_fromHeight = height;
        m_dstWidth = dstWidth;
        m_dstHeight = dstHeight;
    }
    // A new picture reuses the same row numbers for other pixels, so rows from the last call must
    // not match. This also covers the first call, where the zeroed indices would claim that row 0
    // is cached in empty buffers.
    for (auto& slots : m_scaledRowIndex)
        slots[0] = slots[1] = -1;
    static const auto blendToBgra = cpuHasAvx2() ? BlendToBgra_avx2 : BlendToBgra_c;
    for (int r = 0; r < dstHeight; ++r) {
        // The row after the last is never weighed (f = 0): the last stands in.
        const int ly = m_lumaRows[size_t(r)];
        // At the last source row both numbers are equal, so scaledRow returns the same row twice
        // and the blend reads nothing beyond the plane.
        const int ly1 = std::min(ly + 1, height - 1);
        const int cy = m_chromaRows[size_t(r)];
        const int cy1 = std::min(cy + 1, chromaHeight - 1);
        // The compiler may evaluate these scaledRow calls in any order: two different neighbouring
        // rows use different slots, so neither pointer is overwritten before the blend. When the
        // next target row moves down by one source row, its upper row is already cached.
        blendToBgra(dst + static_cast<ptrdiff_t>(r) * static_cast<ptrdiff_t>(dstStride), dstWidth,
                    scaledRow(0, luma, ly), scaledRow(0, luma, ly1), m_lumaRowWeights[size_t(r)],
                    scaledRow(1, u, cy), scaledRow(1, u, cy1), scaledRow(2, v, cy),
                    scaledRow(2, v, cy1), m_chromaRowWeights[size_t(r)]);
    }
    return true;
}

} // namespace corvexa
