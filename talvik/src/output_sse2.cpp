// SSE2 YUYV packer: 16 luma samples of two rows per step, each chroma pair
// interleaved once and used for both rows.
#include "talvik/src/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace talvik {

void packYuyv_sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, ptrdiff_t lumaStride, ptrdiff_t chromaStride, int width,
                   int height) {
    // Width rounded down to a multiple of 16. A width of 40 gives 32 here and leaves 8 columns to
    // the C packer.
    const int vectorWidth = width & ~15;
    // Takes complete row pairs; the last row of an odd height is handled after the loop.
    for (int row = 0; row + 1 < height; row += 2) {
        const uint8_t* y0 = y + row * lumaStride;
        const uint8_t* y1 = y0 + lumaStride;
        const uint8_t* cu = u + (row / 2) * chromaStride;
        const uint8_t* cv = v + (row / 2) * chromaStride;
        uint8_t* d0 = dst + row * dstStride;
        uint8_t* d1 = d0 + dstStride;
        // Each step reads 16 luma samples from both rows and 8 samples from each chroma plane, and
        // writes 32 bytes per row, hence x / 2 for chroma and 2 * x for output.
        for (int x = 0; x < vectorWidth; x += 16) {
            const __m128i uu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cu + x / 2));
            const __m128i vv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cv + x / 2));
            const __m128i uv = _mm_unpacklo_epi8(uu, vv); // U0 V0 U1 V1 ...
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + x));
            auto* o0 = reinterpret_cast<__m128i*>(d0 + 2 * x);
            auto* o1 = reinterpret_cast<__m128i*>(d1 + 2 * x);
            // Interleaving luma with uv gives Y0 U0 Y1 V0 and so on: the low half holds the first
            // 8 pixels, the high half the next 8.
            _mm_storeu_si128(o0, _mm_unpacklo_epi8(a, uv));
            _mm_storeu_si128(o0 + 1, _mm_unpackhi_epi8(a, uv));
            _mm_storeu_si128(o1, _mm_unpacklo_epi8(b, uv));
            _mm_storeu_si128(o1 + 1, _mm_unpackhi_epi8(b, uv));
        }
        if (vectorWidth < width) {
            // The rest of the row pair, at matching positions in every plane.
            packYuyv_c(d0 + 2 * vectorWidth, dstStride, y0 + vectorWidth, cu + vectorWidth / 2,
                       cv + vectorWidth / 2, lumaStride, chromaStride, width - vectorWidth, 2);
        }
    }
    // The last row has an even index, so it starts a chroma row of its own: height 5 gives row 4
    // and chroma row 2. A height of 1 makes the C packer leave out its second row.
    if (height & 1) {
        const int last = height - 1;
        packYuyv_c(dst + last * dstStride, dstStride, y + last * lumaStride,
                   u + (last / 2) * chromaStride, v + (last / 2) * chromaStride, lumaStride,
                   chromaStride, width, 1);
    }
}

} // namespace talvik

#endif
