// The edge filter kernels against the per-line reference of H.264 8.7.2.3
// and 8.7.2.4.
#include "talvik/src/kernels.h"
#include "tests/talvik/deblock_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

namespace talvik {
namespace {

using namespace talvik::test;

struct EdgeCase {
    const char* name;
    bool chroma;
    bool vertical;
};

// The pointers are read from kernelTable at the time of the call, so initKernelTable must have run
// before.
EdgeFilterFn kernelOf(const EdgeCase& c) {
    if (c.chroma)
        return c.vertical ? kernelTable.deblockChromaVertical : kernelTable.deblockChromaHorizontal;
    return c.vertical ? kernelTable.deblockLumaVertical : kernelTable.deblockLumaHorizontal;
}

// The area is 32x32. The 24 positions across the edge and the up to 16 lines, shifted by 4, both
// fit with room to spare, so stray writes near the edge land inside the area and show up in the
// comparison.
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
    // Each line gets its own level and a step of -20 to 20, so neighbouring lines may pass or fail
    // the thresholds independently. The clamp keeps extreme levels at 0 or 255 instead of
    // wrapping.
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
            // The index runs through 0 to 51 while the roughness changes only every 52 trials. The
            // first 312 trials thus pair every index with every roughness from 0 to 5.
            const int index = trial % 52;
            uint8_t strength[4];
            // The four strengths are drawn separately, so one call can mix skipped, normal and
            // strongest segments.
            for (uint8_t& s : strength)
                s = static_cast<uint8_t>(rng() % 5);
            auto area = makeEdgeArea(rng, c.vertical, lines, static_cast<int>(trial / 52 % 6));
            // Starting from a copy of the whole area means that samples the reference does not
            // touch must also come out of the kernel unchanged.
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
            // The kernel receives the address of q0 on the first line and reaches the p side at
            // negative offsets from it.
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
    // At index 30 alpha is 25 and the step of 10 passes. At 10 and 15 alpha is 0, which stops even
    // strength 4. At 51 the thresholds are wide, and strength 0 alone keeps the edge as it is.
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
            // Both sides must move towards each other; the reference formulas give 103 and 107
            // here. Only the direction is checked, as the exact values are covered by the per-line
            // comparison.
            EXPECT_GT(area[at(true, 0, kEdge - 1)], 100);
            EXPECT_LT(area[at(true, 0, kEdge)], 110);
        }
    }
}

} // namespace
} // namespace talvik
