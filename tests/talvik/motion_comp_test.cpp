// Motion-compensation kernels against their sample formulas: copies, rounded
// averages of each block size, the whole-sample chroma copy and the
// half-sample plane tiles. Every destination sits in a larger buffer whose
// guard bytes must survive.
#include "talvik/src/kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace talvik {
namespace {

// Runs kernels through kernelTable on random source bytes and recomputes the expected destination
// with plain scalar arithmetic. The fixture fills the table before each test body and supplies the
// random planes. Each test then walks its whole destination buffer, so one comparison loop checks
// both the block's pixels and the guard bytes around it. A byte outside the block must still equal
// kGuard, which catches a kernel that writes too wide or too far down.
constexpr uint8_t kGuard = 0xA5;

class MotionCompTest : public ::testing::Test {
protected:
    void SetUp() override { initKernelTable(); }
    std::vector<uint8_t> randomPlane(size_t size) {
        std::vector<uint8_t> p(size);
        for (uint8_t& v : p)
            v = static_cast<uint8_t>(rng());
        return p;
    }
    // Must stay declared before rng: members initialise in declaration order, and rng is built
    // from this value. It is kept as a member so that failure messages can print it.
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng{seed};
};

TEST_F(MotionCompTest, CopyRowsCopiesExactlyTheBlock) {
    struct Size {
        int width, rows;
    };
    for (Size s : {Size{16, 16}, Size{16, 8}, Size{8, 16}, Size{8, 4}, Size{4, 8}, Size{4, 4}}) {
        // The destination keeps 8 guard columns beside the widest block, and its 17 rows leave one
        // guard row under the tallest. The odd source stride shifts the alignment from one row to
        // the next.
        constexpr int kSrcStride = 37, kDstStride = 16 + 8;
        const auto src = randomPlane(kSrcStride * 18);
        std::vector<uint8_t> dst(kDstStride * 17, kGuard);
        // The block starts at row 1, column 3 of the source, so the expected value below reads row
        // y + 1 and column 3 + x.
        kernelTable.copyRows(src.data() + kSrcStride + 3, s.width, s.rows, kSrcStride, dst.data(),
                             kDstStride);
        for (int y = 0; y < 17; y++) {
            for (int x = 0; x < kDstStride; x++) {
                const int expected =
                    (x < s.width && y < s.rows) ? src[(y + 1) * kSrcStride + 3 + x] : kGuard;
                ASSERT_EQ(dst[y * kDstStride + x], expected) << s.width << "x" << s.rows;
            }
        }
    }
}

TEST_F(MotionCompTest, EveryAverageSlotRoundsUpOverItsBlock) {
    struct Case {
        int slot, width, height;
    };
    const Case cases[] = {{kAverage16x16, 16, 16}, {kAverage16x8, 16, 8}, {kAverage8x16, 8, 16},
                          {kAverage8x8, 8, 8},     {kAverage8x4, 8, 4},   {kAverage4x8, 4, 8},
                          {kAverage4x4, 4, 4}};
    for (const Case& c : cases) {
        // Ties the size lookup to the slot; the call below then checks that the slot holds a
        // kernel of that size.
        ASSERT_EQ(averageSlotFor(c.width, c.height), c.slot);
        // The three strides differ, so a kernel that mixes them up reads or writes the wrong rows.
        // A 16-wide block fills the whole destination row and is guarded only by the rows beneath
        // it.
        constexpr int kStrideA = 48, kStrideB = 33, kDstStride = 16;
        auto a = randomPlane(kStrideA * 17);
        auto b = randomPlane(kStrideB * 17);
        a[0] = 255; // the largest sum must not overflow a byte
        b[0] = 255;
        // 0 and 1 average to (0 + 1 + 1) / 2 = 1, where truncation would give 0.
        a[1] = 0;
        b[1] = 1;
        std::vector<uint8_t> dst(kDstStride * 18, kGuard);
        kernelTable.averageFor(static_cast<KernelSlot>(c.slot))(a.data(), b.data(), kStrideA,
                                                                kStrideB, dst.data(), kDstStride);
        for (int y = 0; y < 18; y++) {
            for (int x = 0; x < kDstStride; x++) {
                const int expected = (x < c.width && y < c.height)
                                         ? (a[y * kStrideA + x] + b[y * kStrideB + x] + 1) / 2
                                         : kGuard;
                ASSERT_EQ(dst[y * kDstStride + x], expected)
                    << "slot " << c.slot << " at " << x << "," << y << " seed " << seed;
            }
        }
        EXPECT_EQ(dst[0], 255);
        EXPECT_EQ(dst[1], 1);
    }
}

TEST_F(MotionCompTest, ChromaCopyTakesWholeSamplesAndIgnoresTheFractions) {
    constexpr int kSrcStride = 29;
    const auto src = randomPlane(kSrcStride * 10);
    for (int width : {2, 4, 8}) {
        for (int rows : {2, 4, 8}) {
            for (int frac : {0, 3, 7}) {
                std::vector<uint8_t> dst(8 * 9, kGuard);
                // The fraction pairs are (0, 7), (3, 4) and (7, 0). The expected bytes are the
                // same for all three, so any interpolation would show.
                kernelTable.chromaCopy(src.data() + 1, kSrcStride, dst.data(), frac, 7 - frac,
                                       width, rows);
                for (int y = 0; y < 9; y++) {
                    for (int x = 0; x < 8; x++) {
                        const int expected =
                            (x < width && y < rows) ? src[y * kSrcStride + 1 + x] : kGuard;
                        ASSERT_EQ(dst[y * 8 + x], expected) << width << "x" << rows;
                    }
                }
            }
        }
    }
}

TEST_F(MotionCompTest, HalfPelTilesAverageTheirNeighbourWithTheChosenRounding) {
    constexpr int kStride = 40;
    const auto src = randomPlane(kStride * 12);
    for (bool vertical : {false, true}) {
        for (int rounding : {0, 1}) {
            std::vector<uint8_t> dst(kStride * 12, kGuard);
            // Places the 8x8 tile at row 1, column 8, which leaves guard bytes on all four sides.
            // The vertical kernel reads one source row past the tile, row 9, still inside the 12
            // rows.
            const int origin = kStride + 8;
            const HalfPelFn kernel =
                vertical ? kernelTable.halfPelVertical : kernelTable.halfPelHorizontal;
            kernel(dst.data() + origin, src.data() + origin, kStride, rounding);
            for (int y = 0; y < 12; y++) {
                for (int x = 0; x < kStride; x++) {
                    const int tx = x - 8, ty = y - 1;
                    int expected = kGuard;
                    if (tx >= 0 && tx < 8 && ty >= 0 && ty < 8) {
                        const int here = src[y * kStride + x];
                        const int next =
                            vertical ? src[(y + 1) * kStride + x] : src[y * kStride + x + 1];
                        // Neighbours 10 and 11 give (10 + 11 + 1) >> 1 = 11 with rounding 0, and
                        // (10 + 11) >> 1 = 10 with rounding 1. Even sums come out the same either
                        // way.
                        expected = (here + next + 1 - rounding) >> 1;
                    }
                    ASSERT_EQ(dst[y * kStride + x], expected)
                        << (vertical ? "vertical" : "horizontal") << " rounding " << rounding
                        << " seed " << seed;
                }
            }
        }
    }
}

} // namespace
} // namespace talvik
