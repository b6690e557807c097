// Intra prediction kernels: the nine 4x4 modes, the four 16x16 and chroma
// modes, and the DC variants for missing neighbours. The caller picks the
// variant from neighbour availability, so no kernel looks at it.
#include "talvik/src/kernels.h"

#include <algorithm>
#include <cstring>

namespace talvik {
namespace {

// Needed for plane prediction, whose slope can carry corner samples below 0 or above 255; a bare
// cast would wrap them.
inline uint8_t clip1(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Writes one value into a w x h block, four bytes at a time.
inline void fillBlock(uint8_t* dst, ptrdiff_t stride, int w, int h, uint8_t value) {
    for (int y = 0; y < h; y++)
        std::memset(dst + y * stride, value, w);
}

inline void fillRow4(uint8_t* dst, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    dst[0] = a;
    dst[1] = b;
    dst[2] = c;
    dst[3] = d;
}

// The sum is left unrounded so callers can add two edges and round once.
inline int sum(const uint8_t* p, int n) {
    int s = 0;
    for (int i = 0; i < n; i++)
        s += p[i];
    return s;
}

// The weights add up to 4, so byte inputs cannot exceed 255 and need no clipping. Samples 10, 20,
// 40 give (10 + 40 + 40 + 2) >> 2 = 23.
inline uint8_t filter3(int a, int b, int c) {
    return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2);
}
inline uint8_t average2(int a, int b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// top must not overlap the block, because memcpy does not allow it.
void predVertical(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, int size) {
    for (int y = 0; y < size; y++)
        std::memcpy(dst + y * stride, top, size);
}

// left is a packed array with one sample per row, not a column inside the picture, so it is
// indexed by y without the stride.
void predHorizontal(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, int size) {
    for (int y = 0; y < size; y++)
        std::memset(dst + y * stride, left[y], size);
}

// Plane prediction of a square block of `size` (8 or 16): the gradient sums
// run over the outer half of each edge, with the corner top[-1] as sample -1
// of both the top row and the left column.
void predPlane(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t* left, int size) {
    const int half = size / 2;
    // The last pass of the gradient loop asks for index half - 2 - (half - 1) = -1. Going to
    // top[-1] there means left[-1] is never read, while top must have a readable sample before it.
    auto leftAt = [&](int i) { return i < 0 ? top[-1] : left[i]; };
    int h = 0;
    int v = 0;
    for (int i = 0; i < half; i++) {
        // Pairs lie symmetrically around sample half - 1 and are weighted by their distance from
        // it. For size 8 they run from top[4] - top[2] with weight 1 to top[7] - top[-1] with
        // weight 4.
        h += (i + 1) * (top[half + i] - top[half - 2 - i]);
        v += (i + 1) * (leftAt(half + i) - leftAt(half - 2 - i));
    }
    // 16x16: (5 H + 32) >> 6; 8x8 chroma: (34 H + 32) >> 6.
    const int scale = size == 16 ? 5 : 34;
    // b and c are slopes per sample in 1/32 units. A top row rising by 2 per sample at size 8
    // gives h = 4 * (1 + 4 + 9 + 16) = 120 and b = (34 * 120 + 32) >> 6 = 64, which is 2 * 32. At
    // size 16 the same ramp gives h = 816 and, with scale 5, again 64.
    const int b = (scale * h + 32) >> 6;
    const int c = (scale * v + 32) >> 6;
    // Sixteen times the sum of the two far edge samples is 32 times their mean, the same 1/32
    // scale as b and c.
    const int a = 16 * (left[size - 1] + top[size - 1]);
    // Offsets count from sample 3 or 7, the one the gradient pairs are centred on, so the plane
    // takes the value a / 32 there.
    const int centre = half - 1;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++)
            dst[y * stride + x] = clip1((a + b * (x - centre) + c * (y - centre) + 16) >> 5);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// 4x4 (H.264 8.3.1.2.1 to 8.3.1.2.9).

void pred4x4Vertical_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t*) {
    // The kernels all take both edges in the same order, so they are interchangeable to a caller;
    // an edge that is not read has no parameter name.
    predVertical(dst, stride, top, 4);
}

void pred4x4Horizontal_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left) {
    predHorizontal(dst, stride, left, 4);
}

void pred4x4Dc_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t* left) {
    // Eight edge samples are averaged with half the divisor added for rounding. The one-edge
    // variants below divide four samples by 4 instead, so a missing edge does not weigh on the
    // mean.
    fillBlock(dst, stride, 4, 4, static_cast<uint8_t>((sum(top, 4) + sum(left, 4) + 4) >> 3));
}

void pred4x4DcTop_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t*) {
    fillBlock(dst, stride, 4, 4, static_cast<uint8_t>((sum(top, 4) + 2) >> 2));
}

void pred4x4DcLeft_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left) {
    fillBlock(dst, stride, 4, 4, static_cast<uint8_t>((sum(left, 4) + 2) >> 2));
}

void pred4x4Dc128_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t*) {
    // 128 is the middle of the sample range, and neither edge is read.
    fillBlock(dst, stride, 4, 4, 128);
}

void pred4x4DiagonalDownLeft_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* t, const uint8_t*) {
    // Sample (x, y) depends on x + y only; the last one repeats t[7].
    uint8_t d[7];
    // Reads run up to t[7], so the top edge must supply eight samples: the four above the block
    // and the four to their right.
    for (int i = 0; i < 6; i++)
        d[i] = filter3(t[i], t[i + 1], t[i + 2]);
    d[6] = filter3(t[6], t[7], t[7]);
    // Row y starts one entry further along, which makes the diagonals lean down to the left; the
    // last row ends at d[6].
    for (int y = 0; y < 4; y++)
        std::memcpy(dst + y * stride, d + y, 4);
}

void pred4x4DiagonalDownRight_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* t,
                                const uint8_t* l) {
    // Edge samples from bottom-left to top-right: l3 l2 l1 l0 corner t0 t1 t2 t3.
    const int e[9] = {l[3], l[2], l[1], l[0], t[-1], t[0], t[1], t[2], t[3]};
    // d[3] is centred on the corner sample: filter3(l[0], t[-1], t[0]). Lower indices move down
    // the left edge and higher ones along the top, so both edges and the corner must be available.
    uint8_t d[7];
    for (int i = 0; i < 7; i++)
        d[i] = filter3(e[i], e[i + 1], e[i + 2]);
    // Sample (x, y) depends on x - y: d[3] on the diagonal.
    for (int y = 0; y < 4; y++)
        std::memcpy(dst + y * stride, d + 3 - y, 4);
}

void pred4x4VerticalRight_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* t, const uint8_t* l) {
    // q is the corner sample above and to the left of the block, read from the top row's index -1.
    const int q = t[-1];
    const uint8_t a0 = average2(q, t[0]), a1 = average2(t[0], t[1]);
    const uint8_t a2 = average2(t[1], t[2]), a3 = average2(t[2], t[3]);
    const uint8_t f0 = filter3(l[0], q, t[0]), f1 = filter3(q, t[0], t[1]);
    const uint8_t f2 = filter3(t[0], t[1], t[2]), f3 = filter3(t[1], t[2], t[3]);
    const uint8_t g0 = filter3(q, l[0], l[1]), g1 = filter3(l[0], l[1], l[2]);
    fillRow4(dst, a0, a1, a2, a3);
    fillRow4(dst + stride, f0, f1, f2, f3);
    // Row 2 is row 0 moved right by one sample and row 3 is row 1 moved likewise, each with a
    // value from the left edge entering in front. l[3] is not needed.
    fillRow4(dst + 2 * stride, g0, a0, a1, a2);
    fillRow4(dst + 3 * stride, g1, f0, f1, f2);
}

void pred4x4HorizontalDown_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* t, const uint8_t* l) {
    const int q = t[-1];
    const uint8_t a0 = average2(q, l[0]), a1 = average2(l[0], l[1]);
    const uint8_t a2 = average2(l[1], l[2]), a3 = average2(l[2], l[3]);
    const uint8_t f0 = filter3(l[0], q, t[0]), f1 = filter3(q, t[0], t[1]);
    const uint8_t f2 = filter3(t[0], t[1], t[2]);
    const uint8_t g0 = filter3(q, l[0], l[1]), g1 = filter3(l[0], l[1], l[2]);
    const uint8_t g2 = filter3(l[1], l[2], l[3]);
    fillRow4(dst, a0, f0, f1, f2);
    // Each row is the one above moved right by two samples, with a new average and filtered pair
    // from further down the left edge in front. The top row contributes only up to t[2].
    fillRow4(dst + stride, a1, g0, a0, f0);
    fillRow4(dst + 2 * stride, a2, g1, a1, g0);
    fillRow4(dst + 3 * stride, a3, g2, a2, g1);
}

void pred4x4VerticalLeft_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* t, const uint8_t*) {
    uint8_t a[5];
    uint8_t f[5];
    // Five entries are needed because the lower two rows start at index 1. The last pass reads
    // t[4] to t[6], so this mode also depends on samples to the top right, though not on t[7].
    for (int i = 0; i < 5; i++) {
        a[i] = average2(t[i], t[i + 1]);
        f[i] = filter3(t[i], t[i + 1], t[i + 2]);
    }
    std::memcpy(dst, a, 4);
    std::memcpy(dst + stride, f, 4);
    std::memcpy(dst + 2 * stride, a + 1, 4);
    std::memcpy(dst + 3 * stride, f + 1, 4);
}

void pred4x4HorizontalUp_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* l) {
    // zHU = x + 2y walks the left column in half steps, then sticks at l3.
    const uint8_t s[10] = {average2(l[0], l[1]),
                           filter3(l[0], l[1], l[2]),
                           average2(l[1], l[2]),
                           filter3(l[1], l[2], l[3]),
                           average2(l[2], l[3]),
                           filter3(l[2], l[3], l[3]),
                           l[3],
                           l[3],
                           l[3],
                           l[3]};
    // Each row starts two entries after the one above, so row 1 takes s[2] to s[5] and row 3 takes
    // s[6] to s[9], all equal to l[3]. That is why s has ten entries.
    for (int y = 0; y < 4; y++)
        std::memcpy(dst + y * stride, s + 2 * y, 4);
}

// ---------------------------------------------------------------------------
// Chroma 8x8 (8.3.4).

void predChromaDc_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t* left) {
    // Each 4x4 quarter has its own DC: the diagonal ones use both edges, the
    // top-right one only its top, the bottom-left one only its left.
    const int t0 = sum(top, 4), t1 = sum(top + 4, 4);
    const int l0 = sum(left, 4), l1 = sum(left + 4, 4);
    // Two edges make eight samples: sums of 40 and 80 give (40 + 80 + 4) >> 3 = 15. The quarters
    // fed by a single edge divide by 4.
    fillBlock(dst, stride, 4, 4, static_cast<uint8_t>((t0 + l0 + 4) >> 3));
    fillBlock(dst + 4, stride, 4, 4, static_cast<uint8_t>((t1 + 2) >> 2));
    fillBlock(dst + 4 * stride, stride, 4, 4, static_cast<uint8_t>((l1 + 2) >> 2));
    fillBlock(dst + 4 * stride + 4, stride, 4, 4, static_cast<uint8_t>((t1 + l1 + 4) >> 3));
}

void predChromaDcTop_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t*) {
    const uint8_t left = static_cast<uint8_t>((sum(top, 4) + 2) >> 2);
    const uint8_t right = static_cast<uint8_t>((sum(top + 4, 4) + 2) >> 2);
    // Each half keeps its own mean over the full height, since without a left edge the lower
    // quarters have only the top samples to use.
    fillBlock(dst, stride, 4, 8, left);
    fillBlock(dst + 4, stride, 4, 8, right);
}

void predChromaDcLeft_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left) {
    // Here the split is by rows: left samples 0-3 fill the upper four rows across the full width
    // and samples 4-7 the lower four.
    fillBlock(dst, stride, 8, 4, static_cast<uint8_t>((sum(left, 4) + 2) >> 2));
    fillBlock(dst + 4 * stride, stride, 8, 4, static_cast<uint8_t>((sum(left + 4, 4) + 2) >> 2));
}

void predChromaDc128_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t*) {
    fillBlock(dst, stride, 8, 8, 128);
}

void predChromaHorizontal_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left) {
    predHorizontal(dst, stride, left, 8);
}

void predChromaVertical_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t*) {
    predVertical(dst, stride, top, 8);
}

void predChromaPlane_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t* left) {
    // Besides both edges of eight samples, this reads the corner top[-1], so all three neighbours
    // must exist.
    predPlane(dst, stride, top, left, 8);
}

// ---------------------------------------------------------------------------
// 16x16 (8.3.3).

void pred16x16Vertical_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t*) {
    predVertical(dst, stride, top, 16);
}

void pred16x16Horizontal_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left) {
    predHorizontal(dst, stride, left, 16);
}

void pred16x16Dc_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t* left) {
    // The 32 samples sum to at most 8160, and (8160 + 16) >> 5 is 255, so the cast loses nothing.
    fillBlock(dst, stride, 16, 16, static_cast<uint8_t>((sum(top, 16) + sum(left, 16) + 16) >> 5));
}

void pred16x16DcTop_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t*) {
    fillBlock(dst, stride, 16, 16, static_cast<uint8_t>((sum(top, 16) + 8) >> 4));
}

void pred16x16DcLeft_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left) {
    fillBlock(dst, stride, 16, 16, static_cast<uint8_t>((sum(left, 16) + 8) >> 4));
}

void pred16x16Dc128_c(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t*) {
    fillBlock(dst, stride, 16, 16, 128);
}

void pred16x16Plane_c(uint8_t* dst, ptrdiff_t stride, const uint8_t* top, const uint8_t* left) {
    // As with the chroma plane mode, the corner top[-1] is read along with sixteen samples of each
    // edge.
    predPlane(dst, stride, top, left, 16);
}

} // namespace talvik
