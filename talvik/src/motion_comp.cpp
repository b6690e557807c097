// Motion-compensation kernels: block copies, rounded averages of two
// predictions, the whole-sample chroma copy and the 8x8 tiles of the
// half-sample planes. Positions are always inside the padded reference, so
// none of them clips coordinates.
#include "kernels.h"

#include <cstring>

namespace talvik {

void copyRows_c(const uint8_t* src, int widthBytes, int rows, ptrdiff_t srcStride, uint8_t* dst,
                ptrdiff_t dstStride) {
    for (int y = 0; y < rows; y++)
        std::memcpy(dst + y * dstStride, src + y * srcStride, widthBytes);
}

template <int W, int H>
void average_c(const uint8_t* a, const uint8_t* b, ptrdiff_t strideA, ptrdiff_t strideB,
               uint8_t* dst, ptrdiff_t dstStride) {
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++)
            dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
        a += strideA;
        b += strideB;
        dst += dstStride;
    }
}

template void average_c<16, 16>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                                ptrdiff_t);
template void average_c<16, 8>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                               ptrdiff_t);
template void average_c<8, 16>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                               ptrdiff_t);
template void average_c<8, 8>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                              ptrdiff_t);
template void average_c<8, 4>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                              ptrdiff_t);
template void average_c<4, 8>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                              ptrdiff_t);
template void average_c<4, 4>(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*,
                              ptrdiff_t);

void chromaCopy_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int /*fracX*/,
                  int /*fracY*/, int width, int rows) {
    for (int y = 0; y < rows; y++)
        std::memcpy(dst + 8 * y, src + y * srcStride, width);
}

void halfPelVertical_c(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int rounding) {
    const int bias = 1 - rounding;
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++)
            dst[y * stride + x] =
                static_cast<uint8_t>((src[y * stride + x] + src[(y + 1) * stride + x] + bias) >> 1);
    }
}

void halfPelHorizontal_c(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int rounding) {
    const int bias = 1 - rounding;
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++)
            dst[y * stride + x] =
                static_cast<uint8_t>((src[y * stride + x] + src[y * stride + x + 1] + bias) >> 1);
    }
}

} // namespace talvik
