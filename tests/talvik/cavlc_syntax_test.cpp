// CAVLC code readers and residual blocks on bit strings written here from the
// standard's code tables (H.264 Tables 9-5 to 9-10), including the damaged
// cases that must fail the picture instead of writing outside a block.
#include "talvik/src/block_order.h"
#include "talvik/src/cavlc.h"
#include "talvik/src/decoder_context.h"
#include "talvik/src/macroblock.h"

#include "talvik/include/talvik.h"
#include "tools/talvik-wrap/bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace talvik {
namespace {

std::vector<uint8_t> bitsFrom(const std::string& text) {
    talvik_wrap::BitWriter writer;
    writer.putBitString(text.c_str());
    return writer.bytes();
}

class Cavlc : public ::testing::Test {
protected:
    void SetUp() override { d = static_cast<DecoderContext*>(talvik_open()); }
    void TearDown() override { talvik_close(d); }

    void feed(const std::string& bits) {
        data = bitsFrom(bits);
        initReader(d->bitReader, data.data(), static_cast<int32_t>(data.size()));
    }
    template <typename Body> int raisedBy(Body body) {
        try {
            ErrorScope scope(d);
            body();
        } catch (const DecodeError& e) {
            return e.code;
        }
        return 0;
    }
    uint64_t consumed() const { return bitsConsumed(d->bitReader); }

    DecoderContext* d = nullptr;
    std::vector<uint8_t> data;
};

TEST_F(Cavlc, CoeffTokenInEveryRange) {
    struct Case {
        int nC;
        const char* bits;
        int trailingOnes;
        int totalCoeff;
    };
    const Case cases[] = {
        {0, "1", 0, 0},
        {1, "01", 1, 1},
        {0, "000101", 0, 1},
        {0, "001", 2, 2},
        {0, "00011", 3, 3},
        {0, "0000 0000 0000 1111", 0, 13},
        {0, "0000 0000 0000 001", 1, 13},
        {0, "0000 0000 0000 1000", 3, 16},
        {2, "11", 0, 0},
        {3, "10", 1, 1},
        {2, "011", 2, 2},
        {2, "0000 0000 0001 01", 2, 16},
        {2, "0000 0000 0000 1", 3, 15},
        {4, "1111", 0, 0},
        {5, "1110", 1, 1},
        {7, "1101", 2, 2},
        {4, "0000 0000 01", 0, 16},
        {4, "0000 0000 10", 3, 16},
        {8, "000011", 0, 0},
        {8, "000000", 0, 1},
        {9, "000001", 1, 1},
        {16, "111111", 3, 16},
        {12, "001010", 2, 3},
    };
    for (const Case& c : cases) {
        feed(std::string(c.bits) + "1");
        CoeffToken token{};
        ASSERT_EQ(raisedBy([&] { token = readCoeffToken(d, c.nC); }), 0) << c.bits;
        EXPECT_EQ(token.trailingOnes, c.trailingOnes) << c.bits;
        EXPECT_EQ(token.totalCoeff, c.totalCoeff) << c.bits;
        std::string digits(c.bits);
        std::erase(digits, ' ');
        EXPECT_EQ(consumed(), digits.size()) << c.bits;
    }
}

TEST_F(Cavlc, ChromaDcCoeffToken) {
    struct Case {
        const char* bits;
        int trailingOnes;
        int totalCoeff;
    };
    const Case cases[] = {{"01", 0, 0},     {"1", 1, 1},       {"001", 2, 2},
                          {"000111", 0, 1}, {"000010", 0, 4},  {"0000000", 3, 4},
                          {"000101", 3, 3}, {"00000010", 2, 4}};
    for (const Case& c : cases) {
        feed(std::string(c.bits) + "1");
        const CoeffToken token = readChromaDcCoeffToken(d);
        EXPECT_EQ(token.trailingOnes, c.trailingOnes) << c.bits;
        EXPECT_EQ(token.totalCoeff, c.totalCoeff) << c.bits;
        EXPECT_EQ(consumed(), std::strlen(c.bits)) << c.bits;
    }
}

TEST_F(Cavlc, MalformedCodesRaiseTheirCodes) {
    struct Case {
        const char* bits;
        int nC;
        int code;
    };
    const Case cases[] = {
        {"0000 0000 0000 0001", 0, kErrorCoeffToken0},
        {"0000 0000 0000 0111", 2, kErrorCoeffToken2},
        {"0000 0000 0011", 5, kErrorCoeffToken4},
        {"000010", 8, kErrorCoeffToken8},
        {"000111", 10, kErrorCoeffToken8},
        // Nothing but zeros in the whole 32-bit window the token is read from.
        {"0000 0000 0000 0000 0000 0000 0000 0000 0", 1, kErrorCoeffToken0},
        {"0000 0000 0000 0000 0000 0000 0000 0000 0", 3, kErrorCoeffToken2},
        {"0000 0000 0000 0000 0000 0000 0000 0000 0", 7, kErrorCoeffToken4},
    };
    for (const Case& c : cases) {
        feed(c.bits);
        EXPECT_EQ(raisedBy([&] { readCoeffToken(d, c.nC); }), c.code) << c.bits;
        EXPECT_EQ(d->errorHandler, nullptr);
    }
    feed("0000 0000 0000 0000 1");
    EXPECT_EQ(raisedBy([&] { readLevelPrefix(d); }), kErrorLevelPrefix);
    feed("0000 0000 0");
    EXPECT_EQ(raisedBy([&] { readTotalZeros(d, 1, false); }), kErrorTotalZeros);
    feed("0000 0000 000");
    EXPECT_EQ(raisedBy([&] { readRunBefore(d, 9); }), kErrorRunBefore);
}

TEST_F(Cavlc, LevelPrefixCountsLeadingZeros) {
    for (int prefix : {0, 1, 7, 13, 14, 15}) {
        feed(std::string(prefix, '0') + "1" + "1010");
        EXPECT_EQ(readLevelPrefix(d), prefix);
        EXPECT_EQ(consumed(), uint64_t(prefix) + 1);
    }
}

TEST_F(Cavlc, TotalZerosAndRunBefore) {
    struct TzCase {
        int index;
        bool chromaDc;
        const char* bits;
        int value;
    };
    const TzCase tz[] = {{1, false, "1", 0},        {1, false, "0000 0000 1", 15},
                         {1, false, "0000 11", 7},  {2, false, "111", 0},
                         {2, false, "0000 00", 14}, {6, false, "0000 01", 0},
                         {10, false, "0000 1", 0},  {14, false, "1", 2},
                         {15, false, "0", 0},       {15, false, "1", 1},
                         {1, true, "1", 0},         {1, true, "000", 3},
                         {2, true, "00", 2},        {3, true, "0", 1}};
    for (const TzCase& c : tz) {
        feed(std::string(c.bits) + "1");
        EXPECT_EQ(readTotalZeros(d, c.index, c.chromaDc), c.value) << c.index << " " << c.bits;
    }
    struct RunCase {
        int zerosLeft;
        const char* bits;
        int run;
    };
    const RunCase runs[] = {{1, "1", 0},
                            {1, "0", 1},
                            {2, "00", 2},
                            {3, "00", 3},
                            {4, "000", 4},
                            {5, "000", 5},
                            {6, "001", 2},
                            {6, "000", 1},
                            {6, "100", 6},
                            {7, "111", 0},
                            {7, "001", 6},
                            {9, "0001", 7},
                            {14, "0000 0000 001", 14}};
    for (const RunCase& c : runs) {
        feed(std::string(c.bits) + "1");
        EXPECT_EQ(readRunBefore(d, c.zerosLeft), c.run) << c.zerosLeft << " " << c.bits;
    }
}

TEST_F(Cavlc, PredictedTotalCoeffFromNeighbours) {
    struct Case {
        int left;
        int top;
        int nC;
    };
    const Case cases[] = {{0x80, 0x80, 0}, {0x80, 5, 5}, {3, 0x80, 3}, {1, 2, 2}, {4, 7, 6}};
    for (const Case& c : cases) {
        std::memset(d->countCache, 0, sizeof d->countCache);
        // Luma blkIdx 0, U block 16 and V block 20 read their own neighbours.
        d->countCache[1][0] = static_cast<uint8_t>(c.left);
        d->countCache[0][1] = static_cast<uint8_t>(c.top);
        d->countCache[1][5] = static_cast<uint8_t>(c.left);
        d->countCache[0][6] = static_cast<uint8_t>(c.top);
        d->countCache[4][5] = static_cast<uint8_t>(c.left);
        d->countCache[3][6] = static_cast<uint8_t>(c.top);
        EXPECT_EQ(predictTotalCoeff(d, kResidualBlocks[0]), c.nC);
        EXPECT_EQ(predictTotalCoeff(d, kResidualBlocks[16]), c.nC);
        EXPECT_EQ(predictTotalCoeff(d, kResidualBlocks[20]), c.nC);
    }
    // Inside the macroblock a block's neighbours are its decoded siblings:
    // blkIdx 3 (column 1, row 1) reads blkIdx 2 on its left and 1 above.
    std::memset(d->countCache, 0, sizeof d->countCache);
    d->countCache[2][1] = 1;
    d->countCache[1][2] = 2;
    EXPECT_EQ(predictTotalCoeff(d, kResidualBlocks[3]), 2);
}

// A residual block of one level with level_prefix 14 and 15 while
// suffixLength is 0: a 4-bit suffix, then a 12-bit suffix with 15 added.
TEST_F(Cavlc, EscapedLevelsWithSuffixLengthZero) {
    struct Case {
        const char* bits;
        int level;
    };
    // coeff_token 000101 (TotalCoeff 1, TrailingOnes 0), the level, total_zeros 1 (0).
    const Case cases[] = {
        {"000101 0000 0000 0000 001 0101 1", -11},           // levelCode 14 + 5 + 2
        {"000101 0000 0000 0000 0001 0000 0110 0100 1", 67}, // 15 + 100 + 15 + 2
        {"000101 1 1", 2},                                   // levelCode 0 + 2
        {"000101 01 1", -2},                                 // levelCode 1 + 2
    };
    for (const Case& c : cases) {
        feed(c.bits);
        std::memset(d->countCache, 0x80, sizeof d->countCache);
        int16_t levels[16] = {};
        ASSERT_EQ(raisedBy([&] { parseResidualBlock(d, kResidualBlocks[0], levels, 16); }), 0)
            << c.bits;
        EXPECT_EQ(levels[0], c.level) << c.bits;
        EXPECT_EQ(d->curMb.coeffCount[0], 1);
    }
}

// Escaped levels after suffixLength has grown to 2: the first level (prefix
// 15, levelCode 15 + 100 + 15 + 2 = 132, +67) raises it from 0 to 2, so the
// second one's prefix 15 or 14 keeps a 12-bit or a 2-bit suffix.
TEST_F(Cavlc, EscapedLevelsWithGrownSuffixLength) {
    struct Case {
        const char* secondLevel;
        int level;
    };
    const Case cases[] = {
        {"0000 0000 0000 0001 0000 0000 0101", -33}, // levelCode (15 << 2) + 5
        {"0000 0000 0000 001 10", 30},               // levelCode (14 << 2) + 2
        {"001 11", -6},                              // levelCode (2 << 2) + 3
    };
    for (const Case& c : cases) {
        // coeff_token TotalCoeff 2, TrailingOnes 0; total_zeros 0 is "111".
        feed(std::string("0000 0111 0000 0000 0000 0001 0000 0110 0100 ") + c.secondLevel + " 111");
        std::memset(d->countCache, 0x80, sizeof d->countCache);
        int16_t levels[16] = {};
        ASSERT_EQ(raisedBy([&] { parseResidualBlock(d, kResidualBlocks[0], levels, 16); }), 0)
            << c.secondLevel;
        EXPECT_EQ(levels[0], c.level) << c.secondLevel;
        EXPECT_EQ(levels[1], 67) << c.secondLevel;
    }
}

// TotalCoeff 3 with two trailing ones and zeros spread by run_before: the
// levels land at their raster positions, highest frequency first in the code.
TEST_F(Cavlc, LevelsPlacedByRuns) {
    // coeff_token nC 0..1: TotalCoeff 3, TrailingOnes 2 -> "0000 101".
    // signs: +1 (0), -1 (1); third level: prefix 1 ("01") -> levelCode 1 + 2 = 3 -> -2.
    // total_zeros (index 3) 2 -> "110"; run_before zerosLeft 2: 1 -> "01", zerosLeft 1: 0 -> "1".
    feed("0000101 0 1 01 110 01 1");
    std::memset(d->countCache, 0x80, sizeof d->countCache);
    int16_t levels[16] = {};
    ASSERT_EQ(raisedBy([&] { parseResidualBlock(d, kResidualBlocks[5], levels, 16); }), 0);
    // Highest frequency (+1) at scan position 4, then -1 at 2 and -2 at 1
    // (runs 1, 0, remaining 1), stored at their raster positions 5, 4, 1.
    const int16_t expected[16] = {0, -2, 0, 0, -1, 1};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(levels[i], expected[i]) << i;
    EXPECT_EQ(d->curMb.coeffCount[kBlkToRaster[5]], 3);
}

// Writes residual blocks at a given nC (0-7: a coeff_token of its range's
// table; 8 or more: the fixed-length code) from the code tables below, for
// parsing back: 16-level blocks, or 15-level ones (first 1) whose scan
// position 0 is not coded. Up to three +-1 levels at the
// highest positions are sent as trailing ones, as an encoder sends them.
// The writer's code tables are its own copy of the standard's, kept apart
// from the parser's on purpose: a wrong entry in either shows as a mismatch
// instead of being written and read back the same wrong way.
class ResidualWriter {
public:
    void block(const int16_t (&levels)[16], int first, int nC) {
        std::vector<int> positions; // scan positions of the levels, highest first
        for (int p = 15; p >= first; p--)
            if (levels[p] != 0)
                positions.push_back(p);
        const int totalCoeff = static_cast<int>(positions.size());
        int trailingOnes = 0;
        while (trailingOnes < std::min(totalCoeff, 3) &&
               std::abs(levels[positions[trailingOnes]]) == 1)
            trailingOnes++;
        if (nC >= 8) {
            writer.putBits(static_cast<uint32_t>((totalCoeff - 1) << 2 | trailingOnes), 6);
        } else {
            const int range = nC < 2 ? 0 : nC < 4 ? 1 : 2;
            const int token = 4 * totalCoeff + trailingOnes;
            writer.putBits(kCoeffTokenCode[range][token], kCoeffTokenLength[range][token]);
        }
        for (int i = 0; i < trailingOnes; i++)
            writer.putBit(levels[positions[i]] < 0);
        int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
        for (int i = trailingOnes; i < totalCoeff; i++) {
            const int level = levels[positions[i]];
            int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
            const int coded = i == trailingOnes && trailingOnes < 3 ? levelCode - 2 : levelCode;
            // level_prefix up to 13 (or 14 in the same code space), else the
            // escape with a 12-bit suffix.
            const int escapeFrom = suffixLength == 0 ? 30 : 15 << suffixLength;
            if (coded >= escapeFrom) {
                writer.putZeros(15);
                writer.putBit(true);
                writer.putBits(static_cast<uint32_t>(coded - escapeFrom), 12);
            } else if (suffixLength == 0 && coded >= 14) {
                writer.putZeros(14);
                writer.putBit(true);
                writer.putBits(static_cast<uint32_t>(coded - 14), 4);
            } else {
                writer.putZeros(coded >> suffixLength);
                writer.putBit(true);
                if (suffixLength > 0)
                    writer.putBits(static_cast<uint32_t>(coded & ((1 << suffixLength) - 1)),
                                   suffixLength);
            }
            if (suffixLength == 0)
                suffixLength = 1;
            if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6)
                suffixLength++;
        }
        if (totalCoeff == 16 - first)
            return;
        const int totalZeros = positions.front() + 1 - first - totalCoeff;
        writer.putBits(kTotalZerosCode[totalCoeff - 1][totalZeros],
                       kTotalZerosLength[totalCoeff - 1][totalZeros]);
        int zerosLeft = totalZeros;
        for (int i = 0; i + 1 < totalCoeff && zerosLeft > 0; i++) {
            const int run = positions[i] - positions[i + 1] - 1;
            const int row = std::min(zerosLeft, 7) - 1;
            writer.putBits(kRunBeforeCode[row][run], kRunBeforeLength[row][run]);
            zerosLeft -= run;
        }
    }

    talvik_wrap::BitWriter writer;

private:
    static constexpr uint8_t kCoeffTokenLength[3][4 * 17] = {
        // 0 <= nC < 2
        {1,  0,  0,  0,  6,  2,  0,  0,  8,  6,  3,  0,  9,  8,  7,  5,  10, 9,  8,  6,  11, 10, 9,
         7,  13, 11, 10, 8,  13, 13, 11, 9,  13, 13, 13, 10, 14, 14, 13, 11, 14, 14, 14, 13, 15, 15,
         14, 14, 15, 15, 15, 14, 16, 15, 15, 15, 16, 16, 16, 15, 16, 16, 16, 16, 16, 16, 16, 16},
        // 2 <= nC < 4
        {2,  0,  0,  0,  6,  2,  0,  0,  6,  5,  3,  0,  7,  6,  6,  4,  8,  6,  6,  4,  8,  7,  7,
         5,  9,  8,  8,  6,  11, 9,  9,  6,  11, 11, 11, 7,  12, 11, 11, 9,  12, 12, 12, 11, 12, 12,
         12, 11, 13, 13, 13, 12, 13, 13, 13, 13, 13, 14, 13, 13, 14, 14, 14, 13, 14, 14, 14, 14},
        // 4 <= nC < 8
        {4, 0, 0, 0, 6, 4, 0,  0, 6, 5, 4,  0,  6,  5,  5,  4,  7,  5,  5,  4,  7,  5, 5,
         4, 7, 6, 6, 4, 7, 6,  6, 4, 8, 7,  7,  5,  8,  8,  7,  6,  9,  8,  8,  7,  9, 9,
         8, 8, 9, 9, 9, 8, 10, 9, 9, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
    };

    static constexpr uint8_t kCoeffTokenCode[3][4 * 17] = {
        {1, 0,  0,  0,  5,  1,  0,  0, 7, 4,  1,  0,  7,  6,  5,  3,  7, 6,  5,  3,  7,  6,  5,
         4, 15, 6,  5,  4,  11, 14, 5, 4, 8,  10, 13, 4,  15, 14, 9,  4, 11, 10, 13, 12, 15, 14,
         9, 12, 11, 10, 13, 8,  15, 1, 9, 12, 11, 14, 13, 8,  7,  10, 9, 12, 4,  6,  5,  8},
        {3, 0, 0,  0,  11, 2,  0,  0,  7, 7,  3,  0,  7, 10, 9,  5, 7,  6,  5,  4,  4,  6, 5,
         6, 7, 6,  5,  8,  15, 6,  5,  4, 11, 14, 13, 4, 15, 10, 9, 4,  11, 14, 13, 12, 8, 10,
         9, 8, 15, 14, 13, 12, 11, 10, 9, 12, 7,  11, 6, 8,  9,  8, 10, 1,  7,  6,  5,  4},
        {15, 0,  0,  0,  15, 14, 0,  0, 11, 15, 13, 0,  8,  12, 14, 12, 15, 10, 11, 11, 11, 8,  9,
         10, 9,  14, 13, 9,  8,  10, 9, 8,  15, 14, 13, 13, 11, 14, 10, 12, 15, 10, 13, 12, 11, 14,
         9,  12, 8,  10, 13, 8,  13, 7, 9,  12, 9,  12, 11, 10, 5,  8,  7,  6,  1,  4,  3,  2},
    };
    static constexpr uint8_t kTotalZerosLength[15][16] = {
        {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9},
        {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
        {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},
        {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
        {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},
        {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
        {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},
        {6, 4, 5, 3, 2, 2, 3, 3, 6},
        {6, 6, 4, 2, 2, 3, 2, 5},
        {5, 5, 3, 2, 2, 2, 4},
        {4, 4, 3, 3, 1, 3},
        {4, 4, 2, 1, 3},
        {3, 3, 1, 2},
        {2, 2, 1},
        {1, 1},
    };
    static constexpr uint8_t kTotalZerosCode[15][16] = {
        {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1},
        {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
        {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},
        {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
        {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},
        {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
        {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},
        {1, 1, 1, 3, 3, 2, 2, 1, 0},
        {1, 0, 1, 3, 2, 1, 1, 1},
        {1, 0, 1, 3, 2, 1, 1},
        {0, 1, 1, 2, 1, 3},
        {0, 1, 1, 1, 1},
        {0, 1, 1, 1},
        {0, 1, 1},
        {0, 1},
    };
    static constexpr uint8_t kRunBeforeLength[7][15] = {
        {1, 1},
        {1, 2, 2},
        {2, 2, 2, 2},
        {2, 2, 2, 3, 3},
        {2, 2, 3, 3, 3, 3},
        {2, 3, 3, 3, 3, 3, 3},
        {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    };
    static constexpr uint8_t kRunBeforeCode[7][15] = {
        {1, 0},
        {1, 1, 0},
        {3, 2, 1, 0},
        {3, 2, 1, 1, 0},
        {3, 2, 3, 2, 1, 0},
        {3, 0, 1, 3, 2, 5, 4},
        {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    };
};

// Random blocks of every coefficient count, their levels anywhere in the
// block, their coeff_token from each nC range in turn (set through the
// neighbours' counts), written back to back: each parsed block puts every level at the
// raster position of its scan position, and the reader ends each block where the next begins, so
// any run or code length read wrongly shows up in that block or the next.
TEST_F(Cavlc, RandomBlocksPlaceEveryLevel) {
    std::mt19937 random(7);
    auto firstOf = [](int n) { return n % 5 == 4 ? 1 : 0; }; // every fifth a 15-level block
    // nC of block n: both neighbours' counts set to it give it back.
    auto nCOf = [](int n) {
        constexpr int kNc[] = {0, 1, 2, 3, 4, 7, 8, 13};
        return kNc[n / 5 % 8];
    };
    std::vector<std::array<int16_t, 16>> blocks;
    ResidualWriter out;
    for (int n = 0; n < 3000; n++) {
        const int first = firstOf(n);
        const int totalCoeff = 1 + n % (16 - first);
        std::array<int, 16> order;
        std::iota(order.begin(), order.end(), first);
        // Levels spread over the whole block, or packed into its low positions,
        // which makes the short runs and zerosLeft 1-6 common.
        const int span = std::min(16 - first, n % 3 == 0 ? 16 : totalCoeff + int(random() % 7));
        std::shuffle(order.begin(), order.begin() + span, random);
        int16_t levels[16] = {};
        // Mostly small magnitudes, the short codes; some large ones, which
        // raise suffixLength and take escapes; +-1 levels too, which become
        // trailing ones at the highest positions (0 to 3 of them, each count
        // changing how the next level is coded).
        for (int i = 0; i < totalCoeff; i++) {
            const int magnitude = random() % 8 == 0   ? 2 + static_cast<int>(random() % 2000)
                                  : random() % 3 == 0 ? 1
                                                      : 2 + static_cast<int>(random() % 6);
            levels[order[i]] = static_cast<int16_t>(random() % 2 ? magnitude : -magnitude);
        }
        out.block(levels, first, nCOf(n));
        std::array<int16_t, 16> copy;
        std::copy(std::begin(levels), std::end(levels), copy.begin());
        blocks.push_back(copy);
    }
    out.writer.putBits(1, 1);
    data = out.writer.bytes();
    initReader(d->bitReader, data.data(), static_cast<int32_t>(data.size()));
    for (size_t n = 0; n < blocks.size(); n++) {
        const int first = firstOf(static_cast<int>(n));
        std::memset(d->countCache, nCOf(static_cast<int>(n)), sizeof d->countCache);
        int16_t levels[16] = {};
        ASSERT_EQ(raisedBy([&] {
                      parseResidualBlock(d, kResidualBlocks[0], levels + first, 16 - first);
                  }),
                  0)
            << n;
        for (int s = 0; s < 16; s++)
            ASSERT_EQ(levels[kZigzag4x4[s]], blocks[n][s]) << "block " << n << " position " << s;
    }
    EXPECT_EQ(consumed() + 1, out.writer.bitCount());
}

// Blocks read from a reader that holds only the kMinCachedBits it promises,
// with nothing but zeros below them in its cache, as a reader may be handed
// on: the parser reads some codes from the cache as it was before a refill,
// which holds them only once the block has started from a refill of its own.
TEST_F(Cavlc, BlocksReadFromAReaderWithFewCachedBits) {
    // Long tokens (TotalCoeff 14-16 at nC 0, up to 16 bits) and levels of
    // short codes, so that the first lookups reach past the promised bits.
    std::mt19937 random(11);
    for (int n = 0; n < 200; n++) {
        const int totalCoeff = 14 + n % 3;
        int16_t levels[16] = {};
        for (int i = 0; i < totalCoeff; i++) {
            const int magnitude = 2 + static_cast<int>(random() % 4);
            levels[15 - i] = static_cast<int16_t>(random() % 2 ? magnitude : -magnitude);
        }
        ResidualWriter out;
        out.block(levels, 0, 0);
        out.writer.putBits(0, 32);
        data = out.writer.bytes();
        initReader(d->bitReader, data.data(), static_cast<int32_t>(data.size()));
        // The first 32 bits in the cache, nothing after them, the next load
        // from the byte after them.
        d->bitReader->cache &= ~uint64_t{0xFFFFFFFF};
        d->bitReader->cached = kMinCachedBits;
        d->bitReader->loadOffset = kMinCachedBits / 8;
        ASSERT_EQ(consumed(), 0u);
        std::memset(d->countCache, 0, sizeof d->countCache);
        int16_t parsed[16] = {};
        ASSERT_EQ(raisedBy([&] { parseResidualBlock(d, kResidualBlocks[0], parsed, 16); }), 0) << n;
        for (int s = 0; s < 16; s++)
            ASSERT_EQ(parsed[kZigzag4x4[s]], levels[s]) << "block " << n << " position " << s;
        EXPECT_EQ(consumed() + 32, out.writer.bitCount()) << n;
    }
}

// Damaged blocks that claim more positions than they have fail the picture
// and leave the memory after the block alone.
TEST_F(Cavlc, OverlongBlocksFailWithoutWritingPastTheBlock) {
    struct Case {
        const char* bits;
        int code;
    };
    const Case cases[] = {
        // TotalCoeff 1, level 2, total_zeros 15 in a 15-level AC block.
        {"000101 1 0000 0000 1", kErrorTooManyCoeffs},
        // TotalCoeff 2 (two trailing ones), total_zeros 7, run_before 14.
        {"001 0 0 0011 0000 0000 001", kErrorRunTooLong},
    };
    for (const Case& c : cases) {
        feed(c.bits);
        std::memset(d->countCache, 0x80, sizeof d->countCache);
        int16_t block[17];
        std::fill(std::begin(block), std::end(block), int16_t{0x5A5A});
        EXPECT_EQ(raisedBy([&] { parseResidualBlock(d, kResidualBlocks[0], block + 1, 15); }),
                  c.code)
            << c.bits;
        EXPECT_EQ(block[0], 0x5A5A);
        EXPECT_EQ(block[16], 0x5A5A);
    }
}

} // namespace
} // namespace talvik
