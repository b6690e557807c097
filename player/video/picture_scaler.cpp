#include "player/video/picture_scaler.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libswscale/swscale.h>
}

namespace corvexa {

namespace {

// One output row from source rows a and b, columns from x on; the columns
// whose block reaches past the source's last column repeat it.
inline void halveRowTail(uint8_t* out, const uint8_t* a, const uint8_t* b, int x, int inside,
                         int dstWidth, int srcWidth) {
    for (; x < inside; ++x)
        out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    for (; x < dstWidth; ++x) {
        const int x0 = std::min(2 * x, srcWidth - 1);
        const int x1 = std::min(2 * x + 1, srcWidth - 1);
        out[x] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
    }
}

inline const uint8_t* sourceRow(const uint8_t* src, int srcStride, int row, int srcHeight) {
    return src + static_cast<ptrdiff_t>(std::min(row, srcHeight - 1)) * srcStride;
}

} // namespace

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
            const __m128i low = _mm_add_epi16(pairSums(load(a + 2 * x)), pairSums(load(b + 2 * x)));
            const __m128i high =
                _mm_add_epi16(pairSums(load(a + 2 * x + 16)), pairSums(load(b + 2 * x + 16)));
            const __m128i lowMean = _mm_srli_epi16(_mm_add_epi16(low, two), 2);
            const __m128i highMean = _mm_srli_epi16(_mm_add_epi16(high, two), 2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_packus_epi16(lowMean, highMean));
        }
        halveRowTail(out, a, b, x, inside, dstWidth, srcWidth);
    }
}
#endif

void HalvePlane(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                int srcStride, int srcWidth, int srcHeight) {
#if defined(__SSE2__)
    HalvePlane_sse2(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth, srcHeight);
#else
    HalvePlane_c(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth, srcHeight);
#endif
}

namespace {

// src halved into storage (resized as needed): a 4:2:0 picture of half the
// size, chroma halved alongside.
PicturePlanes halvePicture(const PicturePlanes& src, std::vector<uint8_t>& storage) {
    PicturePlanes half;
    half.width = (src.width + 1) / 2;
    half.height = (src.height + 1) / 2;
    half.yStride = half.width;
    half.uvStride = (half.width + 1) / 2;
    const int chromaHeight = (half.height + 1) / 2;
    const size_t luma = static_cast<size_t>(half.yStride) * half.height;
    const size_t chroma = static_cast<size_t>(half.uvStride) * chromaHeight;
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

PictureScaler::~PictureScaler() {
    sws_freeContext(m_context);
}

bool PictureScaler::scale(const PicturePlanes& src, uint8_t* dst, size_t dstStride, int dstWidth,
                          int dstHeight) {
    if (!src.y || src.width <= 0 || src.height <= 0 || !dst || dstWidth <= 0 || dstHeight <= 0)
        return false;
    PicturePlanes from = src;
    for (int turn = 0; from.width >= 2 * dstWidth && from.height >= 2 * dstHeight; turn ^= 1)
        from = halvePicture(from, m_halves[turn]);
    // Area averaging where the picture shrinks (the usual case: four panels
    // in one window), bilinear where it grows; the context is reused for as
    // long as both sizes stay.
    const int flags = (dstWidth < from.width || dstHeight < from.height) ? SWS_AREA : SWS_BILINEAR;
    m_context =
        sws_getCachedContext(m_context, from.width, from.height, AV_PIX_FMT_YUV420P, dstWidth,
                             dstHeight, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    if (!m_context)
        return false;
    const uint8_t* const planes[4] = {from.y, from.u, from.v, nullptr};
    const int strides[4] = {from.yStride, from.uvStride, from.uvStride, 0};
    uint8_t* const out[4] = {dst, nullptr, nullptr, nullptr};
    const int outStrides[4] = {static_cast<int>(dstStride), 0, 0, 0};
    return sws_scale(m_context, planes, strides, 0, from.height, out, outStrides) == dstHeight;
}

} // namespace corvexa
