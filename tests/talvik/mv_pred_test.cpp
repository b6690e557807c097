// Motion vector prediction against the standard's derivation (H.264 8.4.1.1
// and 8.4.1.3 with 6.4.11.7), worked here on the picture's grid of 4x4 blocks
// with a "decoded yet" mark per block, independently of the neighbour cache
// the decoder reads. Plus the hand-worked cases.
#include "talvik/src/mv_pred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace talvik {
namespace {

// Checks predictMv and predictSkipMv against a second derivation that works on a small picture of
// 4 by 3 macroblocks. Grid holds the picture's records and decoded marks, standardPredictor and
// standardSkip derive the expected vector from it, and loadDecoder copies the same neighbours into
// a DecoderContext. The random test goes through the partitions in decoding order and stores each
// chosen vector in both the grid and the decoder's cache before the next prediction, because later
// partitions use earlier ones as neighbours. If the two stores drift apart, the comparison means
// nothing.
constexpr int kMbWidth = 4, kMbHeight = 3;

// Coordinates count 4x4 blocks across the whole picture, while records and the vectors inside them
// are in raster order. Block (6, 5) lies in record 1 * 4 + 1 = 5, at vector 4 * 1 + 2 = 6.
// recordAt and mvAt check no bounds, so ask isDecoded first.
struct Grid {
    std::vector<MbRecord> records = std::vector<MbRecord>(kMbWidth * kMbHeight);
    std::vector<bool> decoded = std::vector<bool>(16 * kMbWidth * kMbHeight, false);
    MbRecord& recordAt(int bx, int by) { return records[(by / 4) * kMbWidth + bx / 4]; }
    MotionVector& mvAt(int bx, int by) { return recordAt(bx, by).mv[4 * (by % 4) + bx % 4]; }
    bool isDecoded(int bx, int by) const {
        // Callers pass -1 at the left and top edges. The range test has to come before the lookup,
        // since a negative bx would otherwise land in the previous row's marks.
        if (bx < 0 || by < 0 || bx >= 4 * kMbWidth || by >= 4 * kMbHeight)
            return false;
        return decoded[by * 4 * kMbWidth + bx];
    }
    void markDecoded(int bx, int by) { decoded[by * 4 * kMbWidth + bx] = true; }
};

struct Neighbour {
    bool available;
    bool refIdxZero;
    MotionVector mv;
};

// Separates three cases: a missing block, an intra block that is available but matches no
// reference, and an inter block with its vector. The first two both carry a zero vector, so
// callers must look at the flags to tell them apart.
Neighbour neighbourAt(Grid& g, int bx, int by) {
    if (!g.isDecoded(bx, by))
        return {false, false, {0, 0}};
    if (g.recordAt(bx, by).mbKind != kMbInter)
        return {true, false, {0, 0}};
    return {true, true, g.mvAt(bx, by)};
}

// For 1, 3, 2 the smaller of the first pair is 1 and the larger is 3; min(3, 2) = 2 and max(1, 2)
// = 2.
int medianOf(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// 8.4.1.3 for the partition at absolute block (bx, by), w blocks wide.
MotionVector standardPredictor(Grid& g, int bx, int by, int w, int mbType, int firstBlock) {
    Neighbour a = neighbourAt(g, bx - 1, by);
    Neighbour b = neighbourAt(g, bx, by - 1);
    Neighbour c = neighbourAt(g, bx + w, by - 1);
    // C may lie outside the picture or simply not be decoded yet, as happens to the right of a
    // lower partition. This must run before the next test, which looks at C after the replacement.
    if (!c.available)
        c = neighbourAt(g, bx - 1, by - 1); // 6.4.11.7: D replaces C
    if (!b.available && !c.available && a.available)
        b = c = a; // 8.4.1.3.1
    // Block 8 starts the lower 16x8 half and block 2 the right 8x16 half. Each half has one
    // preferred neighbour; if that one does not match, the general rule below decides.
    if (mbType == 1 && firstBlock == 0 && b.refIdxZero)
        return b.mv;
    if (mbType == 1 && firstBlock == 8 && a.refIdxZero)
        return a.mv;
    if (mbType == 2 && firstBlock == 0 && a.refIdxZero)
        return a.mv;
    if (mbType == 2 && firstBlock == 2 && c.refIdxZero)
        return c.mv;
    // A single match wins outright. Otherwise the median runs over all three, with non-matching
    // neighbours counting as zero: (7, -3), (5, 1) and an intra block give (5, 0).
    const int zeros = a.refIdxZero + b.refIdxZero + c.refIdxZero;
    if (zeros == 1)
        return a.refIdxZero ? a.mv : b.refIdxZero ? b.mv : c.mv;
    return {static_cast<int16_t>(medianOf(a.mv.x, b.mv.x, c.mv.x)),
            static_cast<int16_t>(medianOf(a.mv.y, b.mv.y, c.mv.y))};
}

// 8.4.1.1.
MotionVector standardSkip(Grid& g, int mbX, int mbY) {
    const Neighbour a = neighbourAt(g, 4 * mbX - 1, 4 * mbY);
    const Neighbour b = neighbourAt(g, 4 * mbX, 4 * mbY - 1);
    if (!a.available || !b.available)
        return {0, 0};
    // The refIdxZero tests matter because an intra neighbour also reports a zero vector, and that
    // must not force a zero skip vector.
    if ((a.refIdxZero && a.mv.x == 0 && a.mv.y == 0) ||
        (b.refIdxZero && b.mv.x == 0 && b.mv.y == 0))
        return {0, 0};
    return standardPredictor(g, 4 * mbX, 4 * mbY, 4, 0, 0);
}

// The decoder's view of the current macroblock: its record, position bits
// and the neighbour cache laid out as the parser loads it.
void loadDecoder(DecoderContext& d, Grid& g, int mbX, int mbY) {
    // Clears whatever an earlier case left behind, including the macroblock type, so callers set
    // curMb.mbType after this call.
    d = DecoderContext{};
    // The records are shared with the grid, but the vectors below are copied. A later change to a
    // neighbour's vector reaches the cache only through another loadDecoder call.
    d.mbRecords = g.records.data();
    d.mbWidth = kMbWidth;
    d.mbHeight = kMbHeight;
    d.mbStride = kMbWidth;
    d.mbIndex = static_cast<int16_t>(mbY * kMbWidth + mbX);
    d.curMb.mbX = static_cast<int16_t>(mbX);
    d.curMb.mbY = static_cast<int16_t>(mbY);
    d.curMb.mbKind = kMbInter;
    d.curMb.mbAvail = (mbX > 0 ? 1u : 0u) | (mbY > 0 ? 6u : 0u);
    const int index = d.mbIndex;
    if (mbY > 0) {
        // Cache row 0 takes the bottom row of the macroblock above and column 0 the right column
        // of the one to the left. The current macroblock's block (x, y) therefore sits at [y +
        // 1][x + 1].
        for (int i = 0; i < 4; i++)
            d.mvCache[0][1 + i] = g.records[index - kMbWidth].mv[12 + i];
        if (mbX < kMbWidth - 1)
            d.mvCache[0][5] = g.records[index - kMbWidth + 1].mv[12];
    }
    if (mbX > 0) {
        for (int i = 0; i < 4; i++)
            d.mvCache[1 + i][0] = g.records[index - 1].mv[4 * i + 3];
        if (mbY > 0)
            d.mvCache[0][0] = g.records[index - kMbWidth - 1].mv[15];
    }
}

struct Part {
    int firstBlock, width, height;
};

// Lists partitions in decoding order, with sizes in 4x4 blocks and firstBlock as a raster index.
// Any type other than 0 to 2 is split into quarters, each with its own shape.
std::vector<Part> partitionsOf(int mbType, const int shapes[4]) {
    switch (mbType) {
    case 0:
        return {{0, 4, 4}};
    case 1:
        return {{0, 4, 2}, {8, 4, 2}};
    case 2:
        return {{0, 2, 4}, {2, 2, 4}};
    }
    std::vector<Part> parts;
    for (int q = 0; q < 4; q++) {
        // Gives 0, 2, 8 and 10 for the four quarters; adding 1 moves one block right and adding 4
        // one row down.
        const int r0 = 8 * (q / 2) + 2 * (q % 2);
        switch (shapes[q]) {
        case 0:
            parts.push_back({r0, 2, 2});
            break;
        case 1:
            parts.push_back({r0, 2, 1});
            parts.push_back({r0 + 4, 2, 1});
            break;
        case 2:
            parts.push_back({r0, 1, 2});
            parts.push_back({r0 + 1, 1, 2});
            break;
        default:
            for (int b : {r0, r0 + 1, r0 + 4, r0 + 5})
                parts.push_back({b, 1, 1});
        }
    }
    return parts;
}

TEST(MvPrediction, EveryPartitionMatchesTheStandardOnRandomPictures) {
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    auto randomMv = [&] {
        return MotionVector{static_cast<int16_t>(static_cast<int>(rng() % 41) - 20),
                            static_cast<int16_t>(static_cast<int>(rng() % 41) - 20)};
    };
    for (int trial = 0; trial < 3000; trial++) {
        Grid g;
        const int current = static_cast<int>(rng() % (kMbWidth * kMbHeight));
        const int mbX = current % kMbWidth, mbY = current / kMbWidth;
        // Only macroblocks before the current one in raster order are filled and marked, so
        // everything after it counts as unavailable.
        for (int i = 0; i < current; i++) {
            MbRecord& r = g.records[i];
            r.mbKind = rng() % 4 == 0 ? kMbIntra4x4 : kMbInter;
            // Intra records carry leftovers: they must not count as vectors.
            const bool sameVector = rng() % 3 == 0;
            const MotionVector shared = randomMv();
            for (MotionVector& mv : r.mv)
                mv = sameVector ? shared : randomMv();
            for (int b = 0; b < 16; b++)
                g.markDecoded(4 * (i % kMbWidth) + b % 4, 4 * (i / kMbWidth) + b / 4);
        }
        DecoderContext d;
        loadDecoder(d, g, mbX, mbY);
        // Without this the grid would not treat the current macroblock's own earlier partitions as
        // inter neighbours.
        g.records[current].mbKind = kMbInter;

        const bool skip = trial % 5 == 0;
        if (skip) {
            const MotionVector expected = standardSkip(g, mbX, mbY);
            const MotionVector got = predictSkipMv(&d);
            ASSERT_EQ(got.x, expected.x) << "skip at " << mbX << "," << mbY << " seed " << seed;
            ASSERT_EQ(got.y, expected.y) << "skip at " << mbX << "," << mbY << " seed " << seed;
            continue;
        }
        const int mbType = static_cast<int>(rng() % 4);
        d.curMb.mbType = static_cast<uint8_t>(mbType);
        int shapes[4];
        for (int& s : shapes)
            s = static_cast<int>(rng() % 4);
        for (const Part& p : partitionsOf(mbType, shapes)) {
            const int x = p.firstBlock % 4, y = p.firstBlock / 4;
            const MotionVector expected =
                standardPredictor(g, 4 * mbX + x, 4 * mbY + y, p.width, mbType, p.firstBlock);
            const MotionVector got = predictMv(&d, p.firstBlock, p.width);
            ASSERT_EQ(got.x, expected.x) << "mb " << mbX << "," << mbY << " type " << mbType
                                         << " block " << p.firstBlock << " seed " << seed;
            ASSERT_EQ(got.y, expected.y) << "mb " << mbX << "," << mbY << " type " << mbType
                                         << " block " << p.firstBlock << " seed " << seed;
            // The partition's vector goes to its blocks, in the picture and in the cache.
            const MotionVector mv = randomMv();
            // The stored vector is random, not the predicted one, so later partitions see
            // neighbours that differ from the prediction. Marking happens only after the
            // comparison, because a partition must not be its own neighbour.
            for (int by = 0; by < p.height; by++) {
                for (int bx = 0; bx < p.width; bx++) {
                    g.mvAt(4 * mbX + x + bx, 4 * mbY + y + by) = mv;
                    g.markDecoded(4 * mbX + x + bx, 4 * mbY + y + by);
                    d.mvCache[y + by + 1][x + bx + 1] = mv;
                }
            }
        }
    }
}

// Worked by hand: the median of three matching neighbours, and a 16x8 bottom
// partition whose left macroblock is intra.
TEST(MvPrediction, HandWorkedCases) {
    Grid g;
    for (MbRecord& r : g.records)
        r.mbKind = kMbInter;
    DecoderContext d;
    // Macroblock (1, 1): A from the left (1, 5), B from the top (3, -2), C
    // from the top right (2, 9).
    for (int b = 0; b < 16; b++) {
        // Record kMbWidth is macroblock (0, 1), record 1 is (1, 0) and record 2 is (2, 0). The
        // medians are 2 from 1, 3, 2 and 5 from 5, -2, 9.
        g.records[kMbWidth].mv[b] = {1, 5};
        g.records[1].mv[b] = {3, -2};
        g.records[2].mv[b] = {2, 9};
    }
    loadDecoder(d, g, 1, 1);
    d.curMb.mbType = 0;
    MotionVector mv = predictMv(&d, 0, 4);
    EXPECT_EQ(mv.x, 2);
    EXPECT_EQ(mv.y, 5);
    EXPECT_EQ(neighbourAvail(&d, 0, 4), 15u);

    // 16x8 bottom with an intra left neighbour: B (the top partition)
    // matches, C is missing and D (the left macroblock) does not match.
    g.records[kMbWidth].mbKind = kMbIntra16x16;
    g.records[kMbWidth].mv[3] = g.records[kMbWidth].mv[7] = {0, 0};
    g.records[kMbWidth].mv[11] = g.records[kMbWidth].mv[15] = {0, 0};
    loadDecoder(d, g, 1, 1);
    d.curMb.mbType = 1;
    // Cache entry [2][1] is block 4, directly above block 8, where the bottom partition starts.
    d.mvCache[2][1] = {7, -3}; // the top partition's vector, as the parser leaves it
    EXPECT_EQ(neighbourAvail(&d, 8, 4), unsigned{kAvailLeft | kAvailTop | kAvailTopLeft});
    // The intra left neighbour rules out the preferred A, leaving B as the only match, so its
    // vector is taken whole. A median with two zero vectors would give (0, 0).
    mv = predictMv(&d, 8, 4);
    EXPECT_EQ(mv.x, 7);
    EXPECT_EQ(mv.y, -3);
}

TEST(MvPrediction, SkipIsZeroAtTheEdgesAndNextToAStillNeighbour) {
    Grid g;
    for (MbRecord& r : g.records) {
        r.mbKind = kMbInter;
        for (MotionVector& v : r.mv)
            v = {6, 6};
    }
    DecoderContext d;
    // The neighbours that do exist here hold (6, 6), so a zero result can come only from the
    // missing one.
    for (int mb : {0, 1, 2, kMbWidth}) { // top row and left column
        loadDecoder(d, g, mb % kMbWidth, mb / kMbWidth);
        const MotionVector v = predictSkipMv(&d);
        EXPECT_EQ(v.x, 0);
        EXPECT_EQ(v.y, 0);
    }
    loadDecoder(d, g, 1, 1);
    // With all neighbours inside the picture and equal, the median is their common vector.
    EXPECT_EQ(predictSkipMv(&d).x, 6);
    g.records[kMbWidth].mv[3] = {0, 0}; // the left neighbour's block beside block 0
    loadDecoder(d, g, 1, 1);
    EXPECT_EQ(predictSkipMv(&d).x, 0);
}

} // namespace
} // namespace talvik
