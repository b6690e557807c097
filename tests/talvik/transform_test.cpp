// Dequantisation, DC Hadamards, inverse transform and residual add against
// the standard's scaling and transform process (H.264 8.5.9 to 8.5.12) with
// flat weights, written here from the clauses.
#include "talvik/src/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace talvik {
namespace {

using Block = std::array<int, 16>; // raster order, row-major

constexpr int kNormAdjust[6][3] = {{10, 13, 16}, {11, 14, 18}, {13, 16, 20},
                                   {14, 18, 23}, {16, 20, 25}, {18, 23, 29}};

// LevelScale4x4 of 8.5.9 with the flat weight 16.
int levelScale4x4(int m, int i, int j) {
    const int v = (i % 2 == 0 && j % 2 == 0)   ? kNormAdjust[m][0]
                  : (i % 2 == 1 && j % 2 == 1) ? kNormAdjust[m][2]
                                               : kNormAdjust[m][1];
    return 16 * v;
}

// 8.5.12.1, every position (the DC of an Intra16x16 or chroma block is
// replaced afterwards by the caller, as the standard does).
Block scale4x4(const Block& c, int qp) {
    Block d{};
    for (int p = 0; p < 16; p++) {
        const int ls = levelScale4x4(qp % 6, p / 4, p % 4);
        d[p] = qp >= 24 ? (c[p] * ls) << (qp / 6 - 4)
                        : (c[p] * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6);
    }
    return d;
}

// 8.5.12.2: rows, then columns, then (h + 32) >> 6.
Block transform4x4(const Block& d) {
    Block f{}, r{};
    for (int i = 0; i < 4; i++) {
        const int* row = &d[4 * i];
        const int e0 = row[0] + row[2], e1 = row[0] - row[2];
        const int e2 = (row[1] >> 1) - row[3], e3 = row[1] + (row[3] >> 1);
        f[4 * i] = e0 + e3;
        f[4 * i + 1] = e1 + e2;
        f[4 * i + 2] = e1 - e2;
        f[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; j++) {
        const int g0 = f[j] + f[8 + j], g1 = f[j] - f[8 + j];
        const int g2 = (f[4 + j] >> 1) - f[12 + j], g3 = f[4 + j] + (f[12 + j] >> 1);
        r[j] = (g0 + g3 + 32) >> 6;
        r[4 + j] = (g1 + g2 + 32) >> 6;
        r[8 + j] = (g1 - g2 + 32) >> 6;
        r[12 + j] = (g0 - g3 + 32) >> 6;
    }
    return r;
}

// 8.5.10: f = H c H as a matrix product, then scaled.
Block lumaDcStandard(const Block& c, int qp) {
    static constexpr int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    Block f{};
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            int s = 0;
            for (int k = 0; k < 4; k++) {
                for (int l = 0; l < 4; l++)
                    s += H[i][k] * c[4 * k + l] * H[l][j];
            }
            f[4 * i + j] = s;
        }
    }
    const int ls = levelScale4x4(qp % 6, 0, 0);
    for (int& v : f)
        v = qp >= 36 ? (v * ls) << (qp / 6 - 6) : (v * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
    return f;
}

// 8.5.11 for 4:2:0: f = [1 1; 1 -1] c [1 1; 1 -1], dcC = ((f * LS) << (qP / 6)) >> 5.
std::array<int, 4> chromaDcStandard(const std::array<int, 4>& c, int qp) {
    std::array<int, 4> f = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3],
                            c[0] + c[1] - c[2] - c[3], c[0] - c[1] - c[2] + c[3]};
    const int ls = levelScale4x4(qp % 6, 0, 0);
    for (int& v : f)
        v = ((v * ls) << (qp / 6)) >> 5;
    return f;
}

template <size_t N> std::array<int16_t, N> toInt16(const std::array<int, N>& a) {
    std::array<int16_t, N> out{};
    for (size_t i = 0; i < N; i++)
        out[i] = static_cast<int16_t>(a[i]);
    return out;
}

// Levels a conforming stream could carry: every output of the transforms is
// bounded by the sum of the magnitudes of its (scaled) inputs, so keeping that
// sum under 30000 keeps every intermediate inside 16 bits. `scale` is the
// largest factor a level is multiplied by.
template <size_t N> void fillConformingLevels(std::array<int, N>& c, int scale, std::mt19937& rng) {
    const int limit = std::max(1, 2000 / scale);
    int budget = 30000;
    for (size_t i = 0; i < N; i++) {
        const size_t p = (i + rng()) % N; // spend the budget at random positions
        const int v = std::uniform_int_distribution<int>(-limit, limit)(rng);
        if (std::abs(v) * scale <= budget) {
            c[p] = v;
            budget -= std::abs(v) * scale;
        }
    }
}

class TransformTest : public ::testing::Test {
protected:
    void SetUp() override { initKernelTable(); }
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng{seed};
};

TEST_F(TransformTest, DequantAndInverseTransformMatchTheStandardAtEveryQp) {
    for (int qp = 0; qp <= 51; qp++) {
        for (int trial = 0; trial < 100; trial++) {
            Block c{};
            fillConformingLevels(c, 29 << (qp / 6), rng);
            const Block expected = transform4x4(scale4x4(c, qp));
            auto values = toInt16(c);
            kernelTable.dequant4x4(values.data(), qp);
            kernelTable.inverseTransform(values.data());
            for (int p = 0; p < 16; p++)
                ASSERT_EQ(values[p], expected[p])
                    << "qp " << qp << " pos " << p << " seed " << seed;
        }
    }
}

TEST_F(TransformTest, LumaDcScaledBeforeHadamardEqualsTheStandardFromQp12) {
    for (int qp = 12; qp <= 51; qp++) {
        for (int trial = 0; trial < 50; trial++) {
            Block c{};
            fillConformingLevels(c, 29 << (qp / 6 - 2), rng);
            const Block expected = lumaDcStandard(c, qp);
            auto values = toInt16(c);
            kernelTable.dequantLumaDc(values.data(), qp);
            kernelTable.hadamardLumaDc(values.data());
            for (int p = 0; p < 16; p++)
                ASSERT_EQ(values[p], expected[p])
                    << "qp " << qp << " pos " << p << " seed " << seed;
        }
    }
}

TEST_F(TransformTest, ChromaDcScaledBeforeHadamardEqualsTheStandardFromQp6) {
    for (int qp = 6; qp <= 39; qp++) {
        for (int trial = 0; trial < 50; trial++) {
            std::array<int, 4> c{};
            fillConformingLevels(c, 29 << (qp / 6 - 1), rng);
            const auto expected = chromaDcStandard(c, qp);
            auto values = toInt16(c);
            kernelTable.dequantChromaDc(values.data(), qp);
            kernelTable.hadamardChromaDc(values.data());
            for (int p = 0; p < 4; p++)
                ASSERT_EQ(values[p], expected[p])
                    << "qp " << qp << " pos " << p << " seed " << seed;
        }
    }
}

// Below those quantisers each coefficient is rounded on its own before the
// transform: the documented per-coefficient formulas.
TEST_F(TransformTest, LowQuantiserDcRoundsEachCoefficient) {
    for (int qp = 0; qp < 12; qp++) {
        Block c{};
        for (int& v : c)
            v = std::uniform_int_distribution<int>(-200, 200)(rng);
        auto values = toInt16(c);
        kernelTable.dequantLumaDc(values.data(), qp);
        const int q = qp / 6, s = kNormAdjust[qp % 6][0];
        for (int p = 0; p < 16; p++)
            ASSERT_EQ(values[p], (c[p] * s + (1 << (1 - q))) >> (2 - q)) << "qp " << qp;
    }
    for (int qp = 0; qp < 6; qp++) {
        std::array<int, 4> c = {-7, 3, 255, -256};
        auto values = toInt16(c);
        kernelTable.dequantChromaDc(values.data(), qp);
        for (int p = 0; p < 4; p++)
            ASSERT_EQ(values[p], (c[p] * kNormAdjust[qp][0]) >> 1) << "qp " << qp;
    }
}

// Known values worked by hand: one level at scan position 0.
TEST_F(TransformTest, SingleDcLevelGivesAFlatResidual) {
    struct Case {
        int qp;
        bool lumaDc; // Intra16x16 DC path instead of the block's own DC
        int residual;
    };
    const Case cases[] = {{0, false, 0}, {28, false, 4}, {36, true, 3}};
    for (const Case& k : cases) {
        std::array<int16_t, 16> block{};
        if (k.lumaDc) {
            std::array<int16_t, 16> dc{};
            dc[0] = 1;
            kernelTable.dequantLumaDc(dc.data(), k.qp);
            kernelTable.hadamardLumaDc(dc.data());
            for (int16_t v : dc)
                ASSERT_EQ(v, 160);
            block[0] = dc[5];
        } else {
            block[0] = 1;
            kernelTable.dequant4x4(block.data(), k.qp);
        }
        kernelTable.inverseTransform(block.data());
        for (int16_t v : block)
            EXPECT_EQ(v, k.residual) << "qp " << k.qp;
    }
}

// The shortcuts for blocks whose only level is the DC against the full
// dequantisation and transform, over every qp and levels up to the 16-bit wrap.
TEST_F(TransformTest, DcOnlyResidualEqualsTheFullTransform) {
    std::uniform_int_distribution<int> anyLevel(-32768, 32767), smallLevel(-300, 300);
    for (int qp = 0; qp <= 51; qp++) {
        for (int trial = 0; trial < 40; trial++) {
            const int level = trial < 3   ? (trial == 0   ? 1
                                             : trial == 1 ? -32768
                                                          : 32767)
                              : trial % 2 ? anyLevel(rng)
                                          : smallLevel(rng);
            std::array<int16_t, 16> full{};
            full[0] = static_cast<int16_t>(level);
            dequant4x4_c(full.data(), qp);
            inverseTransform_c(full.data());
            std::array<int16_t, 16> shortcut{};
            dcOnlyResidual(shortcut.data(), level, qp);
            ASSERT_EQ(shortcut, full) << "qp " << qp << " level " << level;
            // The same for a DC that the Hadamard stage made (any 16-bit value).
            std::array<int16_t, 16> lone{};
            lone[0] = static_cast<int16_t>(level);
            inverseTransform_c(lone.data());
            std::array<int16_t, 16> flat{};
            flatResidual(flat.data(), static_cast<int16_t>(level));
            ASSERT_EQ(flat, lone) << "dc " << level;
        }
    }
}

TEST_F(TransformTest, OutOfRangeLevelsWrapInSixteenBits) {
    std::array<int16_t, 16> values{};
    values.fill(32767);
    values[5] = -32768;
    kernelTable.dequant4x4(values.data(), 51);
    for (int p = 0; p < 16; p++) {
        const int c = p == 5 ? -32768 : 32767;
        const int exact = (c * (levelScale4x4(3, p / 4, p % 4) / 16)) << 8;
        ASSERT_EQ(values[p], static_cast<int16_t>(exact)) << "pos " << p;
    }
    kernelTable.inverseTransform(values.data()); // wraps, must not trap
}

TEST_F(TransformTest, AddResidualClipsAndKeepsTheBlockLayout) {
    struct Shape {
        int across, down;
    };
    for (Shape shape : {Shape{1, 1}, Shape{2, 2}, Shape{4, 4}}) {
        const int w = 4 * shape.across, h = 4 * shape.down;
        const int blocks = shape.across * shape.down;
        alignas(16) int16_t residual[16 * 16];
        uint8_t pred[16 * 16];
        constexpr int kStride = 40;
        uint8_t dst[kStride * 17];
        std::fill(std::begin(dst), std::end(dst), 0xA5);
        for (int i = 0; i < 16 * blocks; i++)
            residual[i] = static_cast<int16_t>(i % 7 == 0 ? (i % 2 ? 32767 : -32768)
                                                          : static_cast<int>(rng() % 601) - 300);
        for (int i = 0; i < w * h; i++)
            pred[i] = static_cast<uint8_t>(rng());
        // The two hand-worked ends of the range.
        residual[1] = 10;
        pred[1] = 250;
        residual[2] = -10;
        pred[2] = 3;
        kernelTable.addResidual(residual, shape.across, shape.down, pred, dst, kStride);
        for (int y = 0; y < 17; y++) {
            for (int x = 0; x < kStride; x++) {
                int expected = 0xA5;
                if (x < w && y < h) {
                    const int block = (y / 4) * shape.across + x / 4;
                    const int r = residual[16 * block + 4 * (y % 4) + x % 4];
                    expected = std::clamp(pred[y * w + x] + r, 0, 255);
                }
                ASSERT_EQ(dst[y * kStride + x], expected)
                    << shape.across << "x" << shape.down << " at " << x << "," << y << " seed "
                    << seed;
            }
        }
        EXPECT_EQ(dst[1], 255);
        EXPECT_EQ(dst[2], 0);
    }
}

} // namespace
} // namespace talvik
