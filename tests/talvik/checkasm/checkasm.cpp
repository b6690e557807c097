// Every vector kernel of the table against its portable reference, byte for
// byte, on seeded random input and on the edge values of each argument.
// Outputs are compared over whole buffers, guard bytes included. A failure
// prints the seed; CHECKASM_SEED=<n> replays it.
#include "talvik/src/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace talvik {
namespace {

// The environment value wins, so a run can be repeated. Base 0 lets strtoul take decimal, 0x hex
// or leading-zero octal, and text that is not a number gives seed 0.
uint32_t chooseSeed() {
    if (const char* env = std::getenv("CHECKASM_SEED"))
        return static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
    return std::random_device{}();
}

// Gtest builds a new fixture object for each test, so every test starts its own generator from its
// own seed. With CHECKASM_SEED set they all start from the same one, which lets a failing test be
// replayed alone with the same draws. Adding, removing or reordering rng() calls inside a test
// changes what an old seed reproduces.
class Checkasm : public ::testing::Test {
protected:
    void SetUp() override {
        initKernelTable();
        fillReferenceKernels(ref);
        // Puts the seed in the gtest report as well, so it is on record for passing runs too.
        RecordProperty("seed", std::to_string(seed));
    }

    // Random bytes, with runs of the extremes mixed in so that saturation
    // and rounding edges come up often.
    void fillBytes(std::vector<uint8_t>& v) {
        // One style is drawn for the whole buffer, not per byte: uniform noise, only 0 and 255,
        // 250 to 255, or 0 to 5. Neighbouring samples therefore sit at the same end of the range
        // together.
        const int style = static_cast<int>(rng() % 4);
        for (uint8_t& b : v) {
            switch (style) {
            case 0:
                b = static_cast<uint8_t>(rng());
                break;
            case 1:
                b = (rng() & 1) ? 255 : 0;
                break;
            case 2:
                b = static_cast<uint8_t>(250 + rng() % 6);
                break;
            default:
                b = static_cast<uint8_t>(rng() % 6);
            }
        }
    }

    std::vector<uint8_t> randomBytes(size_t n) {
        std::vector<uint8_t> v(n);
        fillBytes(v);
        return v;
    }

    // A quarter of the draws cover the full 16-bit range, a quarter are one of the two extremes
    // and half lie in -1000 to 1000. The cast to int comes before the subtraction because rng() is
    // unsigned and would wrap below zero.
    int16_t randomCoefficient() {
        switch (rng() % 4) {
        case 0:
            return static_cast<int16_t>(rng());
        case 1:
            return (rng() & 1) ? 32767 : -32768;
        default:
            return static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
        }
    }

    // Gtest message for a failing comparison: which kernel, which seed.
    std::string where(const char* kernel, int trial) const {
        return std::string(kernel) + ", trial " + std::to_string(trial) + ", seed " +
               std::to_string(seed) + " (replay with CHECKASM_SEED=" + std::to_string(seed) + ")";
    }

    // Must stay declared above rng: members are initialised in declaration order, and rng is built
    // from this value.
    const uint32_t seed = chooseSeed();
    std::mt19937 rng{seed};
    KernelTable ref{};
};

// Trials per kernel or slot. Tests scale it to their needs: 20 times for the transform and
// dequantiser (10000), 4 times for the edge filters (2000), a fifth for packYuyv (100).
constexpr int kTrials = 500;
// Both output buffers are prefilled with this value, so a byte that only one of the two kernels
// writes outside its block shows up as a difference.
constexpr uint8_t kGuard = 0xA5;

// Every 4x4 intra slot that has a vector version, on random neighbours
// (the corner, eight top samples and four left ones) with runs of extremes.
TEST_F(Checkasm, Intra4x4Prediction) {
    bool any = false;
    // Walks the slots as one inclusive range, so a new 4x4 mode is covered only if its enumerator
    // lies between these two.
    for (int slot = kPred4x4Vertical; slot <= kPred4x4Dc128; slot++) {
        // Equal pointers mean the table holds the reference itself, and comparing a function with
        // itself would prove nothing.
        if (kernelTable.intraPred[slot] == ref.intraPred[slot])
            continue;
        any = true;
        for (int trial = 0; trial < kTrials; trial++) {
            const auto top = randomBytes(9); // top[0] is the corner
            const auto left = randomBytes(4);
            const int stride = 4 + static_cast<int>(rng() % 16);
            // Six rows with the block starting at row 1, column 1 leave guard bytes on both sides
            // of it. At the smallest stride, 4, the block's last byte is at offset 4 + 1 + 3 * 4 +
            // 3 = 20 of 24.
            std::vector<uint8_t> a(static_cast<size_t>(stride) * 6, kGuard), b = a;
            ref.intraPred[slot](a.data() + stride + 1, stride, top.data() + 1, left.data());
            kernelTable.intraPred[slot](b.data() + stride + 1, stride, top.data() + 1, left.data());
            ASSERT_EQ(a, b) << where("intraPred", trial) << " slot " << slot;
        }
    }
    if (!any)
        GTEST_SKIP() << "no vector version in this build";
}

TEST_F(Checkasm, CopyRows) {
    if (kernelTable.copyRows == ref.copyRows)
        GTEST_SKIP() << "no vector version in this build";
    for (int trial = 0; trial < kTrials; trial++) {
        // Every third trial takes any width from 1 to 16, the others 4, 8 or 16, so odd tails and
        // the common sizes are both met.
        const int width = trial % 3 == 0 ? 1 + static_cast<int>(rng() % 16) : 4 << (rng() % 3);
        const int rows = 1 + static_cast<int>(rng() % 16);
        const int srcStride = 16 + static_cast<int>(rng() % 48);
        // Two rows more than the largest copy needs. With stride 16, width 16 and 16 rows starting
        // at offset 1, the last byte copied is at 256 of 288.
        const auto src = randomBytes(static_cast<size_t>(srcStride) * 18);
        // The destination stride of 24 leaves 8 guard bytes between rows even at width 16, and the
        // start at offset 3 makes the rows unaligned.
        std::vector<uint8_t> a(24 * 18, kGuard), b = a;
        ref.copyRows(src.data() + 1, width, rows, srcStride, a.data() + 3, 24);
        kernelTable.copyRows(src.data() + 1, width, rows, srcStride, b.data() + 3, 24);
        ASSERT_EQ(a, b) << where("copyRows", trial) << " width " << width << " rows " << rows;
    }
}

// Every width and row count the slot accepts, with the (ignored) fractions
// random; the rows land 8 bytes apart, guard bytes between them.
TEST_F(Checkasm, ChromaCopy) {
    if (kernelTable.chromaCopy == ref.chromaCopy)
        GTEST_SKIP() << "no vector version in this build";
    for (int trial = 0; trial < kTrials; trial++) {
        const int width = 2 << (rng() % 3);
        const int rows = 2 << (rng() % 3);
        // Separate declarators are evaluated left to right, so fracX always gets the earlier draw.
        // As two function arguments the order would be unspecified and a seed might not replay.
        const int fracX = static_cast<int>(rng() % 8), fracY = static_cast<int>(rng() % 8);
        const int srcStride = 8 + static_cast<int>(rng() % 48);
        const auto src = randomBytes(static_cast<size_t>(srcStride) * 10);
        // The slot takes no destination stride. At width 8 the rows touch, so the guards are then
        // only the 3 bytes in front and the 13 behind the last row.
        std::vector<uint8_t> a(8 * 10, kGuard), b = a;
        ref.chromaCopy(src.data() + 1, srcStride, a.data() + 3, fracX, fracY, width, rows);
        kernelTable.chromaCopy(src.data() + 1, srcStride, b.data() + 3, fracX, fracY, width, rows);
        ASSERT_EQ(a, b) << where("chromaCopy", trial) << " width " << width << " rows " << rows;
    }
}

TEST_F(Checkasm, Averages) {
    const int slots[] = {kAverage16x16, kAverage16x8, kAverage8x16, kAverage8x8,
                         kAverage8x4,   kAverage4x8,  kAverage4x4};
    int checked = 0;
    for (int slot : slots) {
        const AverageFn simd = kernelTable.averageFor(static_cast<KernelSlot>(slot));
        const AverageFn c = ref.averageFor(static_cast<KernelSlot>(slot));
        if (simd == c)
            continue;
        checked++;
        for (int trial = 0; trial < kTrials; trial++) {
            const int strideA = 16 + static_cast<int>(rng() % 64);
            const int strideB = 16 + static_cast<int>(rng() % 64);
            // The first source starts one byte into its buffer and the second at the very start,
            // so the two inputs differ in alignment.
            const auto srcA = randomBytes(static_cast<size_t>(strideA) * 17);
            const auto srcB = randomBytes(static_cast<size_t>(strideB) * 17);
            // Rows are 20 bytes apart and the block starts at row 1, column 2, so a 16x16 block
            // has two guard bytes on each side and a guard row above and below.
            std::vector<uint8_t> a(20 * 18, kGuard), b = a;
            c(srcA.data() + 1, srcB.data(), strideA, strideB, a.data() + 20 + 2, 20);
            simd(srcA.data() + 1, srcB.data(), strideA, strideB, b.data() + 20 + 2, 20);
            ASSERT_EQ(a, b) << where("average", trial) << " slot " << slot;
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "no vector version in this build";
}

TEST_F(Checkasm, HalfPelTiles) {
    struct Kernel {
        const char* name;
        HalfPelFn c, simd;
    };
    const Kernel kernels[] = {
        {"halfPelVertical", ref.halfPelVertical, kernelTable.halfPelVertical},
        {"halfPelHorizontal", ref.halfPelHorizontal, kernelTable.halfPelHorizontal}};
    // Counts the kernels that differ from the reference. The test is skipped only when none does,
    // so one vector version is enough to make it run.
    int checked = 0;
    for (const Kernel& k : kernels) {
        if (k.c == k.simd)
            continue;
        checked++;
        for (int trial = 0; trial < kTrials; trial++) {
            const int stride = 16 + static_cast<int>(rng() % 48);
            // Alternates between 0 and 1, giving each rounding mode 250 trials.
            const int rounding = trial & 1;
            const auto src = randomBytes(static_cast<size_t>(stride) * 11);
            std::vector<uint8_t> a(static_cast<size_t>(stride) * 11, kGuard), b = a;
            // Source and destination share one stride and the same start at row 1, column 1, so
            // there is readable data before the tile for filter taps that reach back.
            k.c(a.data() + stride + 1, src.data() + stride + 1, stride, rounding);
            k.simd(b.data() + stride + 1, src.data() + stride + 1, stride, rounding);
            ASSERT_EQ(a, b) << where(k.name, trial) << " rounding " << rounding;
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "no vector version in this build";
}

TEST_F(Checkasm, InverseTransform) {
    if (kernelTable.inverseTransform == ref.inverseTransform)
        GTEST_SKIP() << "no vector version in this build";
    for (int trial = 0; trial < 20 * kTrials; trial++) {
        // The kernel works in place, so each side gets its own copy: 16 random coefficients
        // followed by 8 guard values.
        int16_t a[16 + 8];
        int16_t b[16 + 8];
        for (int i = 0; i < 24; i++)
            a[i] = i < 16 ? randomCoefficient() : 0x5A5A;
        std::copy(std::begin(a), std::end(a), b);
        // Steps of one int16_t move the start through all eight even offsets within 16 bytes. At
        // start 7 the block is entries 7 to 22: the seven coefficients before it act as guards,
        // and its last seven inputs are 0x5A5A, the same on both sides.
        const int start = trial % 8; // any alignment; the values past the block are guards
        ref.inverseTransform(a + start);
        kernelTable.inverseTransform(b + start);
        // Compares all 24 entries, so a write before or after the block fails as well.
        ASSERT_TRUE(std::equal(std::begin(a), std::end(a), b)) << where("inverseTransform", trial);
    }
}

// Every qp, so each scale row and shift is met; the coefficients include the
// extremes, whose products and shifts wrap.
TEST_F(Checkasm, Dequant4x4) {
    if (kernelTable.dequant4x4 == ref.dequant4x4)
        GTEST_SKIP() << "no vector version in this build";
    for (int trial = 0; trial < 20 * kTrials; trial++) {
        // Runs through 0 to 51 in turn, so 10000 trials give each qp at least 192 rounds.
        const int qp = trial % 52;
        int16_t a[16 + 8];
        int16_t b[16 + 8];
        for (int i = 0; i < 24; i++)
            a[i] = i < 16 ? randomCoefficient() : 0x5A5A;
        std::copy(std::begin(a), std::end(a), b);
        const int start = trial % 8; // any alignment; the values past the block are guards
        ref.dequant4x4(a + start, qp);
        kernelTable.dequant4x4(b + start, qp);
        ASSERT_TRUE(std::equal(std::begin(a), std::end(a), b))
            << where("dequant4x4", trial) << " qp " << qp;
    }
}

TEST_F(Checkasm, AddResidual) {
    if (kernelTable.addResidual == ref.addResidual)
        GTEST_SKIP() << "no vector version in this build";
    for (int trial = 0; trial < kTrials; trial++) {
        // Both counts run from 1 to 4, while the buffers are always sized for 4x4, so smaller
        // shapes leave more of the destination as guard bytes.
        const int across = 1 + static_cast<int>(rng() % 4), down = 1 + static_cast<int>(rng() % 4);
        alignas(16) int16_t residual[256];
        for (int16_t& r : residual)
            r = randomCoefficient();
        const auto pred = randomBytes(256);
        const int stride = 16 + static_cast<int>(rng() % 32);
        std::vector<uint8_t> a(static_cast<size_t>(stride) * 18, kGuard), b = a;
        ref.addResidual(residual, across, down, pred.data(), a.data() + stride + 1, stride);
        kernelTable.addResidual(residual, across, down, pred.data(), b.data() + stride + 1, stride);
        ASSERT_EQ(a, b) << where("addResidual", trial) << " " << across << "x" << down;
    }
}

// The whole-block residual path on random levels at every qp, random
// predictions and destination strides; the bytes around the block must stay.
TEST_F(Checkasm, ResidualBlock4x4) {
    if (kernelTable.residualBlock4x4 == ref.residualBlock4x4)
        GTEST_SKIP() << "no vector version in this build";
    for (int trial = 0; trial < kTrials; trial++) {
        const int qp = trial % 52;
        alignas(16) int16_t levels[16];
        // Half of the levels come from the wide coefficient mix and half from -32 to 32, so small
        // values and overflowing ones meet in the same block.
        for (int16_t& l : levels)
            l = rng() % 2 ? randomCoefficient()
                          : static_cast<int16_t>(static_cast<int>(rng() % 65) - 32);
        // Both kernels read the same levels array, so a kernel that changed it would also alter
        // the input of the other. This copy is what the check at the end compares against.
        const int16_t before[16] = {levels[0],  levels[1],  levels[2],  levels[3],
                                    levels[4],  levels[5],  levels[6],  levels[7],
                                    levels[8],  levels[9],  levels[10], levels[11],
                                    levels[12], levels[13], levels[14], levels[15]};
        const auto pred = randomBytes(16);
        const int stride = 4 + static_cast<int>(rng() % 32);
        std::vector<uint8_t> a(static_cast<size_t>(stride) * 6, kGuard), b = a;
        ref.residualBlock4x4(levels, qp, pred.data(), a.data() + stride + 1, stride);
        kernelTable.residualBlock4x4(levels, qp, pred.data(), b.data() + stride + 1, stride);
        ASSERT_EQ(a, b) << where("residualBlock4x4", trial) << " qp " << qp;
        ASSERT_TRUE(std::equal(std::begin(levels), std::end(levels), before))
            << where("residualBlock4x4", trial);
    }
}

// A block's AC levels with a separately transformed DC, at every qp: random
// levels of any size and random DC values; the levels must stay.
TEST_F(Checkasm, AcBlockWithDc) {
    if (kernelTable.acBlockWithDc == ref.acBlockWithDc)
        GTEST_SKIP() << "no vector version in this build";
    for (int trial = 0; trial < kTrials; trial++) {
        const int qp = trial % 52;
        alignas(16) int16_t levels[16];
        for (int16_t& l : levels)
            l = rng() % 2 ? randomCoefficient()
                          : static_cast<int16_t>(static_cast<int>(rng() % 65) - 32);
        int16_t before[16];
        std::copy(std::begin(levels), std::end(levels), before);
        const int dc = randomCoefficient();
        // These arrays start uninitialised and have no guards: the comparison relies on both
        // kernels writing all 16 values.
        alignas(16) int16_t a[16], b[16];
        ref.acBlockWithDc(levels, dc, qp, a);
        kernelTable.acBlockWithDc(levels, dc, qp, b);
        ASSERT_TRUE(std::equal(std::begin(a), std::end(a), b))
            << where("acBlockWithDc", trial) << " qp " << qp << " dc " << dc;
        ASSERT_TRUE(std::equal(std::begin(levels), std::end(levels), before))
            << where("acBlockWithDc", trial);
    }
}

TEST_F(Checkasm, PackYuyv) {
    if (kernelTable.packYuyv == ref.packYuyv)
        GTEST_SKIP() << "no vector version in this build";
    for (int trial = 0; trial < kTrials / 5; trial++) {
        // Always a multiple of 8, from 8 to 192, whereas the height may be odd.
        const int width = 8 * (1 + static_cast<int>(rng() % 24));
        const int height = 1 + static_cast<int>(rng() % 12);
        // Width plus an even amount stays even, so the chroma stride is exactly half of it.
        const int lumaStride = width + 2 * static_cast<int>(rng() % 20);
        const int chromaStride = lumaStride / 2;
        const int outStride = 2 * width + static_cast<int>(rng() % 9);
        const auto y = randomBytes(static_cast<size_t>(lumaStride) * height);
        // Chroma has half the luma rows, rounded up: height 5 needs 3 rows.
        const auto u = randomBytes(static_cast<size_t>(chromaStride) * ((height + 1) / 2));
        const auto v = randomBytes(static_cast<size_t>(chromaStride) * ((height + 1) / 2));
        // Each row takes two bytes per pixel, and up to 8 bytes of stride padding plus the 16
        // bytes at the end serve as guards.
        std::vector<uint8_t> a(static_cast<size_t>(outStride) * height + 16, kGuard), b = a;
        ref.packYuyv(a.data(), outStride, y.data(), u.data(), v.data(), lumaStride, chromaStride,
                     width, height);
        kernelTable.packYuyv(b.data(), outStride, y.data(), u.data(), v.data(), lumaStride,
                             chromaStride, width, height);
        ASSERT_EQ(a, b) << where("packYuyv", trial) << " " << width << "x" << height
                        << " outStride " << outStride;
    }
}

TEST_F(Checkasm, EdgeFilters) {
    struct Kernel {
        const char* name;
        EdgeFilterFn c, simd;
        // Tells which way the edge runs, and so whether the step is laid across columns or across
        // rows, and where q0 lies.
        bool vertical;
    };
    const Kernel kernels[] = {
        {"deblockLumaVertical", ref.deblockLumaVertical, kernelTable.deblockLumaVertical, true},
        {"deblockLumaHorizontal", ref.deblockLumaHorizontal, kernelTable.deblockLumaHorizontal,
         false},
        {"deblockChromaVertical", ref.deblockChromaVertical, kernelTable.deblockChromaVertical,
         true},
        {"deblockChromaHorizontal", ref.deblockChromaHorizontal,
         kernelTable.deblockChromaHorizontal, false},
    };
    int checked = 0;
    for (const Kernel& k : kernels) {
        if (k.c == k.simd)
            continue;
        checked++;
        constexpr int kStride = 32;
        for (int trial = 0; trial < 4 * kTrials; trial++) {
            // Smooth areas with a step across the edge so that every filter
            // branch runs; pure noise mostly fails the thresholds.
            std::vector<uint8_t> area(kStride * 28);
            // The random fill stays around the smooth patch and takes the place of guard bytes,
            // since both copies start from the same area.
            fillBytes(area);
            const int base = static_cast<int>(rng() % 256);
            const int step = static_cast<int>(rng() % 81) - 40;
            const int noise = static_cast<int>(rng() % 8);
            // Every fourth trial keeps the pure random fill. The others get a patch of 16 lines, 8
            // samples across the edge, with the step starting at the fifth sample.
            if (trial % 4 != 0) {
                for (int line = 0; line < 16; line++) {
                    for (int pos = 0; pos < 8; pos++) {
                        // The step is -40 to 40 and the noise is symmetric: noise 3 draws 0 to 6
                        // and subtracts 3. With noise 0 nothing is drawn and both sides are flat.
                        const int value =
                            base + (pos >= 4 ? step : 0) +
                            (noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0);
                        // For a vertical edge the patch is rows 6 to 21, columns 8 to 15; for a
                        // horizontal one it is rows 6 to 13, columns 8 to 23.
                        const size_t at = k.vertical
                                              ? static_cast<size_t>(line + 6) * kStride + 8 + pos
                                              : static_cast<size_t>(pos + 6) * kStride + 8 + line;
                        // Clamping keeps the step in its direction near the ends of the range:
                        // base 250 with step 40 gives 255, where a plain cast would wrap to 34.
                        area[at] = static_cast<uint8_t>(std::clamp(value, 0, 255));
                    }
                }
            }
            uint8_t strength[4];
            for (uint8_t& s : strength)
                s = static_cast<uint8_t>(rng() % 5);
            const int index = static_cast<int>(rng() % 52);
            auto a = area, b = area;
            const size_t q0 = k.vertical ? 6 * kStride + 12 : 10 * kStride + 8;
            k.c(a.data() + q0, kStride, index, strength);
            k.simd(b.data() + q0, kStride, index, strength);
            // The unary plus promotes each strength to int, since a uint8_t would be printed as a
            // character.
            ASSERT_EQ(a, b) << where(k.name, trial) << " index " << index << " strengths "
                            << +strength[0] << +strength[1] << +strength[2] << +strength[3];
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "no vector version in this build";
}

} // namespace
} // namespace talvik
