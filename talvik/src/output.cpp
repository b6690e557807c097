// Output conversion kernels: the 4:2:0 to packed YUYV packer and the
// end-of-section operation.
#include "talvik/src/kernels.h"

namespace talvik {

// Two output rows per pass share one chroma row: rows 2k and 2k + 1 both take
// chroma row k, without vertical interpolation.
void packYuyv_c(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* y, const uint8_t* u,
                const uint8_t* v, ptrdiff_t lumaStride, ptrdiff_t chromaStride, int width,
                int height) {
    for (int row = 0; row < height; row += 2) {
        const uint8_t* y0 = y + row * lumaStride;
        const uint8_t* y1 = y0 + lumaStride;
        const uint8_t* cu = u + (row / 2) * chromaStride;
        const uint8_t* cv = v + (row / 2) * chromaStride;
        uint8_t* d0 = dst + row * dstStride;
        uint8_t* d1 = d0 + dstStride;
        const bool secondRow = row + 1 < height;
        for (int i = 0; i < width / 2; i++) {
            d0[4 * i] = y0[2 * i];
            d0[4 * i + 1] = cu[i];
            d0[4 * i + 2] = y0[2 * i + 1];
            d0[4 * i + 3] = cv[i];
            if (secondRow) {
                d1[4 * i] = y1[2 * i];
                d1[4 * i + 1] = cu[i];
                d1[4 * i + 2] = y1[2 * i + 1];
                d1[4 * i + 3] = cv[i];
            }
        }
    }
}

// Vector registers on x86-64 are separate from the floating-point stack, so
// there is no state to leave.
void endSection_c() {}

} // namespace talvik
