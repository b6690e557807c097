// Every intra prediction kernel of the table against the standard's sample
// formulas (H.264 8.3.1.2, 8.3.3, 8.3.4), written here over a neighbour
// function p(x, y) exactly as the standard states them.
#include "talvik/src/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace talvik {
namespace {

// Neighbours of one block: p(x, -1) for x = -1..15 (corner, top, top-right)
// and p(-1, y) for y = 0..15.
struct Neighbours {
    // The shift by one makes room for the corner: top[0] is p(-1, -1) and top[16] is p(15, -1).
    std::array<uint8_t, 17> top{}; // index x + 1
    std::array<uint8_t, 16> left{};
    // A negative y picks the top row, so p(-1, -1) gives the corner. For other y the x is ignored.
    // Nothing checks the range, so callers stay within -1..15.
    int p(int x, int y) const { return y < 0 ? top[x + 1] : left[y]; }
};

using Reference = std::function<int(const Neighbours&, int x, int y)>;

int clip1(int v) {
    return std::clamp(v, 0, 255);
}

// Starts at sample `from`, so that chroma can sum the edge of one 4x4 block: from 4, count 4 adds
// p(4, -1) to p(7, -1).
int sumTop(const Neighbours& n, int from, int count) {
    int s = 0;
    for (int x = from; x < from + count; x++)
        s += n.p(x, -1);
    return s;
}

int sumLeft(const Neighbours& n, int from, int count) {
    int s = 0;
    for (int y = from; y < from + count; y++)
        s += n.p(-1, y);
    return s;
}

// 8.3.1.2.1 - 8.3.1.2.9, with the DC variants of 8.3.1.2.3.
int ref4x4(int mode, const Neighbours& n, int x, int y) {
    auto p = [&](int px, int py) { return n.p(px, py); };
    switch (mode) {
    case kPred4x4Vertical:
        return p(x, -1);
    case kPred4x4Horizontal:
        return p(-1, y);
    case kPred4x4Dc:
        // Eight samples are averaged; adding half the divisor before the shift rounds to nearest.
        // The one-edge variants do the same with four samples.
        return (sumTop(n, 0, 4) + sumLeft(n, 0, 4) + 4) >> 3;
    case kPred4x4DcTop:
        return (sumTop(n, 0, 4) + 2) >> 2;
    case kPred4x4DcLeft:
        return (sumLeft(n, 0, 4) + 2) >> 2;
    case kPred4x4Dc128:
        return 128;
    case kPred4x4DiagonalDownLeft:
        // The general form would need p(8, -1) here, one past the eight samples above and above
        // right, so p(7, -1) takes that weight too and counts three times.
        if (x == 3 && y == 3)
            return (p(6, -1) + 3 * p(7, -1) + 2) >> 2;
        return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case kPred4x4DiagonalDownRight:
        // Above the diagonal the taps lie on the top row, below it on the left column. Next to the
        // diagonal the outer tap is the corner: x - y = 1 starts at p(-1, -1).
        if (x > y)
            return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
        if (x < y)
            return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
        return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case kPred4x4VerticalRight: {
        // z runs from -3 to 6. Even values from 0 take two taps and odd ones three, -1 bends round
        // the corner, and lower ones go down the left column: (0, 3) has z = -3 and uses p(-1, 2),
        // p(-1, 1) and p(-1, 0).
        const int z = 2 * x - y;
        if (z >= 0 && (z & 1) == 0)
            return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
        if (z >= 0)
            return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) +
                    2) >>
                   2;
        if (z == -1)
            return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
        return (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
    }
    case kPred4x4HorizontalDown: {
        // The vertical-right case with x and y swapped: (3, 0) has z = -3 and uses p(2, -1), p(1,
        // -1) and p(0, -1).
        const int z = 2 * y - x;
        if (z >= 0 && (z & 1) == 0)
            return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
        if (z >= 0)
            return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) +
                    2) >>
                   2;
        if (z == -1)
            return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
        return (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
    }
    case kPred4x4VerticalLeft:
        // Even rows lie between two samples, odd rows are centred on one. The furthest read is
        // p(6, -1) at (3, 3), so the top-right neighbours matter.
        if (y == 0 || y == 2)
            return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
        return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >>
               2;
    case kPred4x4HorizontalUp: {
        // Only left[0..3] belong to the block. At z = 5 the third tap would be p(-1, 4), so p(-1,
        // 3) counts three times; beyond that only p(-1, 3) is left.
        const int z = x + 2 * y;
        if (z > 5)
            return p(-1, 3);
        if (z == 5)
            return (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
        if ((z & 1) == 0)
            return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
        return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >>
               2;
    }
    }
    // No uint8_t sample equals -1, so a slot without a formula fails the comparison instead of
    // passing by chance.
    return -1;
}

// 8.3.3.
int ref16x16(int slot, const Neighbours& n, int x, int y) {
    switch (slot) {
    case kPred16x16Vertical:
        return n.p(x, -1);
    case kPred16x16Horizontal:
        return n.p(-1, y);
    case kPred16x16Dc:
        return (sumTop(n, 0, 16) + sumLeft(n, 0, 16) + 16) >> 5;
    case kPred16x16DcTop:
        return (sumTop(n, 0, 16) + 8) >> 4;
    case kPred16x16DcLeft:
        return (sumLeft(n, 0, 16) + 8) >> 4;
    case kPred16x16Dc128:
        return 128;
    case kPred16x16Plane: {
        int h = 0, v = 0;
        for (int i = 0; i <= 7; i++) {
            // At i = 7 the index 6 - i is -1, so both gradients take the corner with weight 8.
            h += (i + 1) * (n.p(8 + i, -1) - n.p(6 - i, -1));
            v += (i + 1) * (n.p(-1, 8 + i) - n.p(-1, 6 - i));
        }
        // The 16 cancels most of the final shift by 5, leaving the mean of the two end samples.
        // With all neighbours at 200 the gradients are 0, a is 6400 and (6400 + 16) >> 5 gives
        // 200.
        const int a = 16 * (n.p(-1, 15) + n.p(15, -1));
        const int b = (5 * h + 32) >> 6;
        const int c = (5 * v + 32) >> 6;
        return clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
    }
    }
    return -1;
}

// 8.3.4 for 4:2:0: DC per 4x4 chroma block by its position, with the
// availability-reduced forms of the DC variants.
int refChroma(int slot, const Neighbours& n, int x, int y) {
    const int bx = x / 4, by = y / 4;
    const int top = sumTop(n, 4 * bx, 4), left = sumLeft(n, 4 * by, 4);
    switch (slot) {
    case kPredChromaDc:
        // The blocks on the diagonal average both edges; the top-right one uses only its top
        // samples and the bottom-left one only its left samples. Sample (5, 2) has bx = 1, by = 0
        // and so averages p(4, -1) to p(7, -1).
        if (bx == by)
            return (top + left + 4) >> 3;
        return bx == 1 ? (top + 2) >> 2 : (left + 2) >> 2;
    case kPredChromaDcTop:
        return (top + 2) >> 2;
    case kPredChromaDcLeft:
        return (left + 2) >> 2;
    case kPredChromaDc128:
        return 128;
    case kPredChromaHorizontal:
        return n.p(-1, y);
    case kPredChromaVertical:
        return n.p(x, -1);
    case kPredChromaPlane: {
        int h = 0, v = 0;
        for (int i = 0; i <= 3; i++) {
            // The corner enters at i = 3, where 2 - i is -1.
            h += (i + 1) * (n.p(4 + i, -1) - n.p(2 - i, -1));
            v += (i + 1) * (n.p(-1, 4 + i) - n.p(-1, 2 - i));
        }
        const int a = 16 * (n.p(-1, 7) + n.p(7, -1));
        const int b = (34 * h + 32) >> 6;
        const int c = (34 * v + 32) >> 6;
        return clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
    }
    }
    return -1;
}

struct IntraCase {
    int slot;
    int size;
    int (*reference)(int, const Neighbours&, int, int);
};

std::vector<IntraCase> allIntraCases() {
    std::vector<IntraCase> cases;
    // Walks consecutive slot numbers, so each family must stay contiguous in the enum, with the
    // named slots as its ends.
    for (int s = kPred4x4Vertical; s <= kPred4x4Dc128; s++)
        cases.push_back({s, 4, ref4x4});
    for (int s = kPredChromaDc; s <= kPredChromaDc128; s++)
        cases.push_back({s, 8, refChroma});
    for (int s = kPred16x16Vertical; s <= kPred16x16Dc128; s++)
        cases.push_back({s, 16, ref16x16});
    return cases;
}

// Neighbour patterns: random, the extremes, and ramps steep enough to drive
// plane prediction past both ends of the sample range.
Neighbours makeNeighbours(int pattern, std::mt19937& rng) {
    Neighbours n;
    for (int i = 0; i < 17; i++) {
        switch (pattern) {
        case 0:
            n.top[i] = static_cast<uint8_t>(rng());
            break;
        case 1:
            n.top[i] = 0;
            break;
        case 2:
            n.top[i] = 255;
            break;
        default:
            // The cap matters at i = 16, where 256 would wrap to 0 in the cast.
            n.top[i] = static_cast<uint8_t>(std::min(255, i * 16));
        }
    }
    for (int i = 0; i < 16; i++) {
        switch (pattern) {
        case 0:
            n.left[i] = static_cast<uint8_t>(rng());
            break;
        case 1:
            n.left[i] = 0;
            break;
        case 2:
            n.left[i] = 255;
            break;
        default:
            n.left[i] = static_cast<uint8_t>(std::min(255, i * 17));
        }
    }
    return n;
}

TEST(IntraPred, EveryKernelMatchesTheStandardFormulas) {
    initKernelTable();
    // Printed with each failure, so that a random failure can be repeated by seeding the generator
    // with that value.
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    constexpr int kStride = 24; // wider than any block: the guard bytes must survive
    for (const IntraCase& c : allIntraCases()) {
        for (int trial = 0; trial < 200; trial++) {
            // Trials 0 to 3 take patterns 1 to 4, of which 3 and 4 both give the ramp; the other
            // 196 are random.
            const int pattern = trial < 4 ? trial + 1 : 0;
            const Neighbours n = makeNeighbours(pattern, rng);
            // One spare row below the block, plus the columns right of it, hold the guard value; a
            // write there shows up as a mismatch.
            std::vector<uint8_t> out(kStride * (c.size + 1), 0xA5);
            // The top pointer skips the corner, which a kernel then finds at index -1.
            kernelTable.intraPred[c.slot](out.data(), kStride, n.top.data() + 1, n.left.data());
            for (int y = 0; y <= c.size; y++) {
                for (int x = 0; x < kStride; x++) {
                    const int expected =
                        (x < c.size && y < c.size) ? c.reference(c.slot, n, x, y) : 0xA5;
                    ASSERT_EQ(out[y * kStride + x], expected)
                        << "slot " << c.slot << " at (" << x << ", " << y << "), pattern "
                        << pattern << ", seed " << seed;
                }
            }
        }
    }
}

TEST(IntraPred, PlaneRampClipsAtBothEnds) {
    initKernelTable();
    // A steep rising ramp along the top and left: the far corner overshoots
    // 255 and the near one undershoots 0.
    Neighbours n;
    for (int i = 0; i < 17; i++)
        n.top[i] = static_cast<uint8_t>(std::clamp((i - 8) * 40 + 128, 0, 255));
    // No corner slot here, hence 7 instead of 8: both edges pass 128 at coordinate 7.
    for (int i = 0; i < 16; i++)
        n.left[i] = static_cast<uint8_t>(std::clamp((i - 7) * 40 + 128, 0, 255));
    uint8_t out[16 * 16];
    kernelTable.intraPred[kPred16x16Plane](out, 16, n.top.data() + 1, n.left.data());
    // Both gradients come to 685 and a to 8160, so the unclipped values are -45 at (0, 0) and 598
    // at (15, 15).
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[255], 255);
    // Chroma: the top rises and the left falls, so the top-right corner
    // overshoots and the bottom-left one undershoots.
    Neighbours c;
    // The loop below starts at x = 0, so the corner is set by hand.
    c.top[0] = 128;
    for (int x = 0; x < 8; x++)
        c.top[x + 1] = static_cast<uint8_t>(std::clamp(128 + 40 * (x - 3), 0, 255));
    for (int y = 0; y < 8; y++)
        c.left[y] = static_cast<uint8_t>(std::clamp(128 - 40 * (y - 3), 0, 255));
    uint8_t chroma[8 * 8];
    kernelTable.intraPred[kPredChromaPlane](chroma, 8, c.top.data() + 1, c.left.data());
    // Index 7 is (7, 0), where the unclipped value is 317; index 56 is (0, 7), where it is -62.
    EXPECT_EQ(chroma[7], 255);
    EXPECT_EQ(chroma[56], 0);
}

} // namespace
} // namespace talvik
