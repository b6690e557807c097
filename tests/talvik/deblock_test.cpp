// The edge filter kernels against H.264 8.7.2.3 and 8.7.2.4 (filter offsets
// 0, chromaStyleFilteringFlag for chroma), with the thresholds of Tables
// 8-16 and 8-17 written out again here.
#include "kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

namespace talvik {
namespace {

// Table 8-16, indexA / indexB 16..51 (all zero below 16).
constexpr int kAlphaFrom16[36] = {4,  4,  5,   6,   7,   8,   9,   10,  12,  13,  15,  17,
                                  20, 22, 25,  28,  32,  36,  40,  45,  50,  56,  63,  71,
                                  80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr int kBetaFrom16[36] = {2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  6,  6,
                                 7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12,
                                 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Table 8-17, indexA 17..51 for bS = 1, 2, 3 (all zero below 17).
constexpr int kTc0From17[35][3] = {
    {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 1, 1},    {0, 1, 1},    {1, 1, 1},
    {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},    {1, 1, 2},    {1, 1, 2},
    {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},    {2, 3, 4},    {3, 3, 5},
    {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},   {4, 6, 9},    {5, 7, 10},   {6, 8, 11},
    {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

int alphaOf(int index) {
    return index < 16 ? 0 : kAlphaFrom16[index - 16];
}
int betaOf(int index) {
    return index < 16 ? 0 : kBetaFrom16[index - 16];
}
int tc0Of(int index, int bS) {
    return index < 17 ? 0 : kTc0From17[index - 17][bS - 1];
}

int clip3(int lo, int hi, int v) {
    return std::clamp(v, lo, hi);
}

// One line: s[0..3] = p3 p2 p1 p0, s[4..7] = q0 q1 q2 q3 (chroma uses p1..q1).
std::array<int, 8> filterLineReference(std::array<int, 8> s, int bS, int index, bool chroma) {
    const int p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3];
    const int q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
    const int alpha = alphaOf(index), beta = betaOf(index);
    const bool filterSamplesFlag = bS != 0 && std::abs(p0 - q0) < alpha &&
                                   std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
    if (!filterSamplesFlag)
        return s;
    const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
    if (bS < 4) {
        const int tc0 = tc0Of(index, bS);
        const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
        const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        s[3] = clip3(0, 255, p0 + delta);
        s[4] = clip3(0, 255, q0 - delta);
        if (!chroma && ap < beta)
            s[2] = p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1);
        if (!chroma && aq < beta)
            s[5] = q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1);
        return s;
    }
    if (!chroma && ap < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
        s[3] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
        s[2] = (p2 + p1 + p0 + q0 + 2) >> 2;
        s[1] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
    } else {
        s[3] = (2 * p1 + p0 + q1 + 2) >> 2;
    }
    if (!chroma && aq < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
        s[4] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
        s[5] = (p0 + q0 + q1 + q2 + 2) >> 2;
        s[6] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
    } else {
        s[4] = (2 * q1 + q0 + p1 + 2) >> 2;
    }
    return s;
}

struct EdgeCase {
    const char* name;
    bool chroma;
    bool vertical;
};

EdgeFilterFn kernelOf(const EdgeCase& c) {
    if (c.chroma)
        return c.vertical ? kernelTable.deblockChromaVertical : kernelTable.deblockChromaHorizontal;
    return c.vertical ? kernelTable.deblockLumaVertical : kernelTable.deblockLumaHorizontal;
}

constexpr int kStride = 32;
constexpr int kEdge = 12; // the edge lies between samples 11 and 12 across it

// Address of sample `pos` across the edge (0..23) on `line` along it.
size_t at(bool vertical, int line, int pos) {
    return vertical ? static_cast<size_t>(line + 4) * kStride + pos
                    : static_cast<size_t>(pos) * kStride + line + 4;
}

// Smooth lines with a step across the edge, so that the thresholds pass often
// and every branch runs; `roughness` scales the noise.
std::vector<uint8_t> makeEdgeArea(std::mt19937& rng, bool vertical, int lines, int roughness) {
    std::vector<uint8_t> area(kStride * kStride);
    for (uint8_t& v : area)
        v = static_cast<uint8_t>(rng());
    for (int line = 0; line < lines; line++) {
        const int base = static_cast<int>(rng() % 256);
        const int step = static_cast<int>(rng() % 41) - 20;
        for (int pos = 0; pos < 24; pos++) {
            const int noise =
                roughness ? static_cast<int>(rng() % (2 * roughness + 1)) - roughness : 0;
            area[at(vertical, line, pos)] =
                static_cast<uint8_t>(std::clamp(base + noise + (pos >= kEdge ? step : 0), 0, 255));
        }
    }
    return area;
}

TEST(DeblockKernels, EveryEdgeKernelMatchesTheStandardPerLine) {
    initKernelTable();
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    const EdgeCase cases[] = {{"luma vertical", false, true},
                              {"luma horizontal", false, false},
                              {"chroma vertical", true, true},
                              {"chroma horizontal", true, false}};
    for (const EdgeCase& c : cases) {
        const int lines = c.chroma ? 8 : 16;
        for (int trial = 0; trial < 600; trial++) {
            const int index = trial % 52;
            uint8_t strength[4];
            for (uint8_t& s : strength)
                s = static_cast<uint8_t>(rng() % 5);
            auto area = makeEdgeArea(rng, c.vertical, lines, static_cast<int>(trial / 52 % 6));
            auto expected = area;
            for (int line = 0; line < lines; line++) {
                std::array<int, 8> s{};
                for (int i = 0; i < 8; i++)
                    s[i] = area[at(c.vertical, line, kEdge - 4 + i)];
                const int bS = strength[line / (lines / 4)];
                s = filterLineReference(s, bS, index, c.chroma);
                for (int i = 0; i < 8; i++)
                    expected[at(c.vertical, line, kEdge - 4 + i)] = static_cast<uint8_t>(s[i]);
            }
            kernelOf(c)(area.data() + at(c.vertical, 0, kEdge), kStride, index, strength);
            ASSERT_EQ(area, expected)
                << c.name << " index " << index << " strengths " << +strength[0] << +strength[1]
                << +strength[2] << +strength[3] << " seed " << seed;
        }
    }
}

// A flat step of 10 between two areas: smoothed at index 30 with strength 2,
// untouched at index 10 (alpha 0) and with strength 0.
TEST(DeblockKernels, StepIsSmoothedOnlyAboveTheThreshold) {
    initKernelTable();
    struct Case {
        int index;
        uint8_t bS;
        bool changes;
    };
    for (Case k : {Case{30, 2, true}, Case{10, 2, false}, Case{15, 4, false}, Case{51, 0, false}}) {
        std::vector<uint8_t> area(kStride * kStride);
        for (int line = 0; line < 16; line++) {
            for (int pos = 0; pos < 24; pos++)
                area[at(true, line, pos)] = pos < kEdge ? 100 : 110;
        }
        const auto before = area;
        const uint8_t strength[4] = {k.bS, k.bS, k.bS, k.bS};
        kernelTable.deblockLumaVertical(area.data() + at(true, 0, kEdge), kStride, k.index,
                                        strength);
        EXPECT_EQ(area != before, k.changes) << "index " << k.index << " bS " << +k.bS;
        if (k.changes) {
            EXPECT_GT(area[at(true, 0, kEdge - 1)], 100);
            EXPECT_LT(area[at(true, 0, kEdge)], 110);
        }
    }
}

} // namespace
} // namespace talvik
