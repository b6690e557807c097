// Motion compensation: the partition walk of an inter macroblock and its
// kernels (block copies, rounded averages of two predictions, the
// whole-sample chroma copy and the 8x8 tiles of the half-sample planes).
// Positions are always inside the padded reference, so nothing clips
// coordinates.
#include "talvik/src/motion_comp.h"

#include "talvik/src/kernels.h"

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

namespace {

enum HalfPelPlane : uint8_t { kPlaneF, kPlaneH, kPlaneV, kPlaneHV };

// One entry per quarter-sample position fx + 4 fy: the two planes whose
// rounded average is the prediction, each with a whole-sample offset. The
// positions are those of the standard's luma sample grid (G, a..s), with the
// half-sample values taken from the precomputed planes.
struct QuarterSample {
    HalfPelPlane first;
    int8_t dx1, dy1;
    HalfPelPlane second;
    int8_t dx2, dy2;
};

constexpr QuarterSample kQuarterSample[16] = {
    {kPlaneF, 0, 0, kPlaneF, 0, 0},   // G
    {kPlaneF, 0, 0, kPlaneH, 0, 0},   // a
    {kPlaneH, 0, 0, kPlaneH, 0, 0},   // b
    {kPlaneH, 0, 0, kPlaneF, 1, 0},   // c
    {kPlaneF, 0, 0, kPlaneV, 0, 0},   // d
    {kPlaneH, 0, 0, kPlaneV, 0, 0},   // e
    {kPlaneH, 0, 0, kPlaneHV, 0, 0},  // f
    {kPlaneH, 0, 0, kPlaneV, 1, 0},   // g
    {kPlaneV, 0, 0, kPlaneV, 0, 0},   // h
    {kPlaneV, 0, 0, kPlaneHV, 0, 0},  // i
    {kPlaneHV, 0, 0, kPlaneHV, 0, 0}, // j
    {kPlaneHV, 0, 0, kPlaneV, 1, 0},  // k
    {kPlaneV, 0, 0, kPlaneF, 0, 1},   // n
    {kPlaneV, 0, 0, kPlaneH, 0, 1},   // p
    {kPlaneHV, 0, 0, kPlaneH, 0, 1},  // q
    {kPlaneH, 0, 1, kPlaneV, 1, 0},   // r
};

// A partition: its first raster 4x4 block (which holds its vector) and its
// size in luma samples.
struct Partition {
    int block;
    int width, height;
};

// Calls fn for each partition of the macroblock in decoding order.
template <typename Fn> void forEachPartition(const MbRecord& mb, Fn&& fn) {
    switch (mb.mbType) {
    case 0:
        fn(Partition{0, 16, 16});
        return;
    case 1:
        fn(Partition{0, 16, 8});
        fn(Partition{8, 16, 8});
        return;
    case 2:
        fn(Partition{0, 8, 16});
        fn(Partition{2, 8, 16});
        return;
    case 3:
    case 4:
        for (int quadrant = 0; quadrant < 4; quadrant++) {
            const int first = 8 * (quadrant / 2) + 2 * (quadrant % 2);
            switch (mb.subShape[first]) {
            case kSubShape8x8:
                fn(Partition{first, 8, 8});
                break;
            case kSubShape8x4:
                fn(Partition{first, 8, 4});
                fn(Partition{first + 4, 8, 4});
                break;
            case kSubShape4x8:
                fn(Partition{first, 4, 8});
                fn(Partition{first + 1, 4, 8});
                break;
            case kSubShape4x4:
                fn(Partition{first, 4, 4});
                fn(Partition{first + 1, 4, 4});
                fn(Partition{first + 4, 4, 4});
                fn(Partition{first + 5, 4, 4});
                break;
            default:
                break; // unknown shape: the quadrant stays unpredicted
            }
        }
        return;
    default:
        return;
    }
}

} // namespace

void predictInterLuma(const DecoderContext* d, uint8_t* dst, ptrdiff_t dstStride) {
    const MbRecord& mb = d->curMb;
    const ptrdiff_t stride = d->lumaStride;
    const uint8_t* planes[4] = {d->refPlanes.y, d->halfPelH, d->halfPelV, d->halfPelHV};
    forEachPartition(mb, [&](const Partition& p) {
        const int bx = 4 * (p.block % 4), by = 4 * (p.block / 4);
        const int cx = clampMvComponent(mb.mv[p.block].x);
        const int cy = clampMvComponent(mb.mv[p.block].y);
        const int x = 16 * mb.mbX + bx + (cx >> 2);
        const int y = 16 * mb.mbY + by + (cy >> 2);
        const QuarterSample& q = kQuarterSample[(cx & 3) + 4 * (cy & 3)];
        uint8_t* out = dst + by * dstStride + bx;
        const uint8_t* a = planes[q.first] + (y + q.dy1) * stride + x + q.dx1;
        if (q.first == q.second && q.dx1 == q.dx2 && q.dy1 == q.dy2) {
            kernelTable.copyRows(a, p.width, p.height, stride, out, dstStride);
            return;
        }
        const uint8_t* b = planes[q.second] + (y + q.dy2) * stride + x + q.dx2;
        kernelTable.averageFor(static_cast<KernelSlot>(averageSlotFor(p.width, p.height)))(
            a, b, stride, stride, out, dstStride);
    });
}

void predictInterChroma(const DecoderContext* d, uint8_t* dstU, uint8_t* dstV) {
    const MbRecord& mb = d->curMb;
    const ptrdiff_t stride = d->chromaStride;
    forEachPartition(mb, [&](const Partition& p) {
        const int bx = 2 * (p.block % 4), by = 2 * (p.block / 4);
        const int cx = clampMvComponent(mb.mv[p.block].x);
        const int cy = clampMvComponent(mb.mv[p.block].y);
        // Whole chroma samples: the eighth-sample fraction is dropped.
        const ptrdiff_t source =
            (8 * mb.mbY + by + (cy >> 3)) * stride + 8 * mb.mbX + bx + (cx >> 3);
        const int offset = 8 * by + bx;
        kernelTable.chromaCopy(d->refPlanes.u + source, stride, dstU + offset, cx & 7, cy & 7,
                               p.width / 2, p.height / 2);
        kernelTable.chromaCopy(d->refPlanes.v + source, stride, dstV + offset, cx & 7, cy & 7,
                               p.width / 2, p.height / 2);
    });
}

} // namespace talvik
