// CAVLC residual parsing. Every code is read by peeking a fixed number of bits
// and one or two table lookups; the lookup tables are built at compile time
// from the standard's code tables (lengths and code values), kept below.
#include "talvik/src/cavlc.h"

#include "talvik/src/block_order.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace talvik {
namespace {

// ---------------------------------------------------------------------------
// coeff_token (Table 9-5), indexed [4 * TotalCoeff + TrailingOnes].

constexpr uint8_t kCoeffTokenLength[3][4 * 17] = {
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

constexpr uint8_t kCoeffTokenCode[3][4 * 17] = {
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

// Chroma DC coeff_token (nC = -1), indexed like the above for TotalCoeff 0-4.
constexpr uint8_t kChromaDcTokenLength[4 * 5] = {2, 0, 0, 0, 6, 1, 0, 0, 6, 6,
                                                 3, 0, 6, 7, 7, 6, 6, 8, 8, 7};
constexpr uint8_t kChromaDcTokenCode[4 * 5] = {1, 0, 0, 0, 7, 1, 0, 0, 4, 6,
                                               1, 0, 3, 3, 2, 5, 2, 3, 2, 0};

// total_zeros for 4x4 blocks (Tables 9-7, 9-8), [tzVlcIndex - 1][total_zeros].
constexpr uint8_t kTotalZerosLength[15][16] = {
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
constexpr uint8_t kTotalZerosCode[15][16] = {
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

// total_zeros for the 2x2 chroma DC block (Table 9-9a).
constexpr uint8_t kChromaDcTotalZerosLength[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
constexpr uint8_t kChromaDcTotalZerosCode[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};

// run_before (Table 9-10), [min(zerosLeft, 7) - 1][run_before].
constexpr uint8_t kRunBeforeLength[7][15] = {
    {1, 1},
    {1, 2, 2},
    {2, 2, 2, 2},
    {2, 2, 2, 3, 3},
    {2, 2, 3, 3, 3, 3},
    {2, 3, 3, 3, 3, 3, 3},
    {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};
constexpr uint8_t kRunBeforeCode[7][15] = {
    {1, 0},
    {1, 1, 0},
    {3, 2, 1, 0},
    {3, 2, 1, 1, 0},
    {3, 2, 3, 2, 1, 0},
    {3, 0, 1, 3, 2, 5, 4},
    {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

// ---------------------------------------------------------------------------
// Lookup tables.

// One decoded symbol; length 0 marks a bit pattern that is no code.
struct Symbol {
    uint8_t length;
    uint8_t value;
};

// Indexed directly by the next kBits bits of the stream.
template <int kBits> struct DirectTable { Symbol entry[1 << kBits]; };

template <int kBits>
constexpr DirectTable<kBits> buildDirectTable(const uint8_t* lengths, const uint8_t* codes,
                                              int count) {
    DirectTable<kBits> table{};
    for (int value = 0; value < count; value++) {
        const int length = lengths[value];
        if (length == 0)
            continue;
        const int spare = kBits - length;
        for (int tail = 0; tail < (1 << spare); tail++)
            table.entry[(codes[value] << spare) | tail] = {static_cast<uint8_t>(length),
                                                           static_cast<uint8_t>(value)};
    }
    return table;
}

// coeff_token codes of one nC range, classified by the number of leading zero
// bits z of the stream; the four bits after the first 1 select the entry.
// Codes have at most 4 bits after their first 1, so a shorter code fills all
// the entries its bits begin. The symbol's value is 4 x TotalCoeff +
// TrailingOnes. Taking four bits whatever z is saves looking up how many
// bits z's codes have before the entry can be read. The entry's length
// counts the TrailingOnes sign bits after the code too, so that the block
// parser consumes token and signs with one shift.
struct CoeffTokenTable {
    Symbol entry[16][16];
};

constexpr CoeffTokenTable buildCoeffTokenTable(const uint8_t* lengths, const uint8_t* codes) {
    CoeffTokenTable table{};
    for (int value = 0; value < 4 * 17; value++) {
        const int length = lengths[value];
        if (length == 0)
            continue;
        const int zeros = length - std::bit_width(static_cast<unsigned>(codes[value]));
        const int suffix = length - zeros - 1;
        const int spare = 4 - suffix;
        const int suffixValue = codes[value] & ((1 << suffix) - 1);
        for (int tail = 0; tail < (1 << spare); tail++)
            table.entry[zeros][(suffixValue << spare) | tail] = {
                static_cast<uint8_t>(length + (value & 3)), static_cast<uint8_t>(value)};
    }
    return table;
}

constexpr CoeffTokenTable kCoeffTokenTables[3] = {
    buildCoeffTokenTable(kCoeffTokenLength[0], kCoeffTokenCode[0]),
    buildCoeffTokenTable(kCoeffTokenLength[1], kCoeffTokenCode[1]),
    buildCoeffTokenTable(kCoeffTokenLength[2], kCoeffTokenCode[2]),
};

// Leading zero bits from which a window holds no coeff_token of the range,
// and the error each range reports.
constexpr int kCoeffTokenZeroLimit[3] = {15, 13, 10};
constexpr int kCoeffTokenError[3] = {kErrorCoeffToken0, kErrorCoeffToken2, kErrorCoeffToken4};

// Its lengths count the sign bits too, as the other ranges' do.
constexpr DirectTable<8> withSignBits(DirectTable<8> table) {
    for (Symbol& symbol : table.entry)
        if (symbol.length != 0)
            symbol.length = static_cast<uint8_t>(symbol.length + (symbol.value & 3));
    return table;
}
constexpr DirectTable<8> kChromaDcTokenTable =
    withSignBits(buildDirectTable<8>(kChromaDcTokenLength, kChromaDcTokenCode, 4 * 5));

// total_zeros by tzVlcIndex, each table as wide as its longest code: 9 bits
// for tzVlcIndex 1, at most 6 for the others, so the fifteen take 2.8 KB
// instead of 15 KB beside the level tables in the first-level cache. Every
// table is read from the next kTotalZerosBits bits shifted down to its width.
constexpr int kTotalZerosBits = 9;
constexpr int totalZerosWidth(int index) {
    int width = 0;
    for (int v = 0; v < 16 - index; v++)
        width = std::max(width, static_cast<int>(kTotalZerosLength[index][v]));
    return width;
}
struct TotalZerosTables {
    uint16_t start[15]; // first entry of each table
    uint8_t shift[15];  // kTotalZerosBits - its width
    Symbol entry[(1 << kTotalZerosBits) + 14 * 64];
};
constexpr TotalZerosTables buildTotalZerosTables() {
    TotalZerosTables t{};
    int start = 0;
    for (int i = 0; i < 15; i++) {
        const int width = totalZerosWidth(i);
        if (i > 0 && width > 6)
            throw "a total_zeros table wider than its space";
        t.start[i] = static_cast<uint16_t>(start);
        t.shift[i] = static_cast<uint8_t>(kTotalZerosBits - width);
        for (int value = 0; value < 16 - i; value++) {
            const int length = kTotalZerosLength[i][value];
            const int spare = width - length;
            for (int tail = 0; tail < (1 << spare); tail++)
                t.entry[start + ((kTotalZerosCode[i][value] << spare) | tail)] = {
                    static_cast<uint8_t>(length), static_cast<uint8_t>(value)};
        }
        start += 1 << width;
    }
    return t;
}
constexpr TotalZerosTables kTotalZeros = buildTotalZerosTables();

constexpr DirectTable<3> kChromaDcTotalZeros[3] = {
    buildDirectTable<3>(kChromaDcTotalZerosLength[0], kChromaDcTotalZerosCode[0], 4),
    buildDirectTable<3>(kChromaDcTotalZerosLength[1], kChromaDcTotalZerosCode[1], 3),
    buildDirectTable<3>(kChromaDcTotalZerosLength[2], kChromaDcTotalZerosCode[2], 2),
};

// run_before by zerosLeft 0-6 (3-bit tables; every bit pattern is a code
// there) and 7 or more (11 bits). With no zeros left there is no code: run
// 0 of length 0, looked up like the others so the parser need not test for
// it, a test whose outcome changes at no predictable point.
constexpr DirectTable<3> kRunBeforeShort[7] = {
    DirectTable<3>{},
    buildDirectTable<3>(kRunBeforeLength[0], kRunBeforeCode[0], 2),
    buildDirectTable<3>(kRunBeforeLength[1], kRunBeforeCode[1], 3),
    buildDirectTable<3>(kRunBeforeLength[2], kRunBeforeCode[2], 4),
    buildDirectTable<3>(kRunBeforeLength[3], kRunBeforeCode[3], 5),
    buildDirectTable<3>(kRunBeforeLength[4], kRunBeforeCode[4], 6),
    buildDirectTable<3>(kRunBeforeLength[5], kRunBeforeCode[5], 7),
};
constexpr DirectTable<11> kRunBeforeLong =
    buildDirectTable<11>(kRunBeforeLength[6], kRunBeforeCode[6], 15);

// Two consecutive run_before codes by zerosLeft 0-6 and the next 6 bits: the
// first read with zerosLeft, the second with what the first leaves. Both
// take at most 3 bits there, so 6 bits hold them, and one lookup replaces
// two dependent ones on the chain from each run to the next zerosLeft.
struct RunPair {
    uint8_t first;       // first run
    uint8_t second;      // second run
    uint8_t firstLength; // bits of the first code
    uint8_t bothLength;  // bits of both codes
    // The entry of the row of the zeros left after both runs, 64 x zerosLeft:
    // the next lookup's row comes from this one's load in one step, not
    // counted down from the runs.
    uint16_t nextRow;
    uint16_t unused; // eight bytes an entry, one scaled index
};
struct RunPairTable {
    RunPair entry[7][64];
};
constexpr RunPairTable buildRunPairTable() {
    RunPairTable t{};
    for (int zerosLeft = 0; zerosLeft <= 6; zerosLeft++) {
        for (int bits = 0; bits < 64; bits++) {
            const Symbol first = kRunBeforeShort[zerosLeft].entry[bits >> 3];
            const int after = (bits << first.length) & 63;
            const Symbol second = kRunBeforeShort[zerosLeft - first.value].entry[after >> 3];
            t.entry[zerosLeft][bits] = {
                first.value,
                second.value,
                first.length,
                static_cast<uint8_t>(first.length + second.length),
                static_cast<uint16_t>(64 * (zerosLeft - first.value - second.value)),
                0};
        }
    }
    return t;
}
constexpr RunPairTable kRunPairs = buildRunPairTable();

// suffixLength after a level: at least 1, and one more (up to 6) when the
// magnitude (levelCode + 2) / 2 exceeds 3 << (suffixLength - 1), which is
// levelCode >= 3 << suffixLength. Both looked up by the suffixLength the level
// was read with, so the comparison is the only step after levelCode.
// Raster position of each scan position, by the block's kind: a 4x4 block's
// zig-zag is undone as its levels are stored, so reconstruction reads them
// in place. A 15-level block's levels start at scan and raster position 1,
// the chroma DC block's 2x2 scan is its raster order.
constexpr uint8_t kRasterOf16[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kRasterOf15[15] = {0, 3, 7, 4, 1, 2, 5, 8, 11, 12, 9, 6, 10, 13, 14};
constexpr uint8_t kRasterOfChromaDc[4] = {0, 1, 2, 3};
static_assert([] {
    for (int s = 0; s < 16; s++)
        if (kRasterOf16[s] != kZigzag4x4[s] || (s > 0 && kRasterOf15[s - 1] != kZigzag4x4[s] - 1))
            return false;
    return true;
}());

constexpr uint8_t kNextSuffixLength[7] = {1, 1, 2, 3, 4, 5, 6};
constexpr int kSuffixStep[7] = {3 << 1, 3 << 1, 3 << 2, 3 << 3, 3 << 4, 3 << 5, 0x7FFFFFFF};

// Levels (level_prefix and level_suffix) looked up two at a time by the
// next kLevelPairBits bits: one load gives the first level, the second
// (read with the suffixLength the first leaves, where its code fits too),
// the bits they take and the suffixLength after them, so one load stands
// for two levels on the chain from level to level, instead of counting each
// prefix, cutting the suffix out by suffixLength and comparing the code
// against the step. Table t < 7 reads with suffixLength t; tables 7 and 8
// read the first level after fewer than three trailing ones (its code sent
// 2 lower) with suffixLength 0 and 1. Where not even the first code fits
// (about 3 in 100 levels in camera pictures) the entry is 0 and the level
// takes the long way.
//
// Fields, each one operation away: the bits both levels take in bits 0-3
// (bits 4-5 clear, so a 64-bit shift takes its count from the entry), the
// levels read (1 or 2) in bits 6-7, the next table as its first entry's
// index in bits 9-12, the first level's bits in 13-16, the first level in
// bits 17-24 and the second in 25-31 (levels of codes this short fit).
constexpr int kLevelTableCount = 9;
constexpr int kBumpedLevelTables = 7;
constexpr int kLevelPairBits = 9;
constexpr uint32_t kPairTakenMask = 0xF;
constexpr int kPairCountShift = 6;
constexpr uint32_t kPairNextMask = 0x1E00;
constexpr int kPairFirstLengthShift = 13;
constexpr int kPairFirstLevelShift = 17;
constexpr int kPairSecondLevelShift = 25;
static_assert(kLevelTableCount << kLevelPairBits <= kPairNextMask + (1 << kLevelPairBits));
struct LevelPairTables {
    uint32_t entry[kLevelTableCount << kLevelPairBits];
};
constexpr int suffixLengthOfTable(int table) {
    return table < kBumpedLevelTables ? table : table - kBumpedLevelTables;
}
constexpr int bumpOfTable(int table) {
    return table < kBumpedLevelTables ? 0 : 2;
}
// The level of levelCode and the suffixLength after it (clause 9.2.2.1).
constexpr int levelOfCode(int levelCode) {
    const int magnitude = (levelCode + 2) >> 1;
    return levelCode & 1 ? -magnitude : magnitude;
}
constexpr int suffixLengthAfter(int suffixLength, int levelCode) {
    return kNextSuffixLength[suffixLength] + (levelCode >= kSuffixStep[suffixLength]);
}
struct ShortLevel {
    int length; // 0: no code of at most `bits` bits
    int level;
    int next;
};
// The level whose code starts the `bits` low bits of window, read with table.
constexpr ShortLevel shortLevel(int table, uint32_t window, int bits) {
    if (window == 0)
        return {};
    const int suffixLength = suffixLengthOfTable(table);
    const int prefix = bits - std::bit_width(window);
    const int length = prefix + 1 + suffixLength;
    if (length > bits)
        return {};
    const int suffix = static_cast<int>(window >> (bits - length)) & ((1 << suffixLength) - 1);
    const int levelCode = (prefix << suffixLength) + suffix + bumpOfTable(table);
    return {length, levelOfCode(levelCode), suffixLengthAfter(suffixLength, levelCode)};
}
constexpr LevelPairTables buildLevelPairTables() {
    LevelPairTables t{};
    constexpr uint32_t kMask = (1u << kLevelPairBits) - 1;
    for (int table = 0; table < kLevelTableCount; table++) {
        for (uint32_t bits = 0; bits <= kMask; bits++) {
            const ShortLevel first = shortLevel(table, bits, kLevelPairBits);
            if (first.length == 0)
                continue;
            const int rest = kLevelPairBits - first.length;
            const ShortLevel second = shortLevel(first.next, bits & ((1u << rest) - 1), rest);
            const int count = second.length == 0 ? 1 : 2;
            const int taken = first.length + second.length;
            const int next = second.length == 0 ? first.next : second.next;
            if (first.level < -128 || first.level > 127 || second.level < -64 || second.level > 63)
                throw "a level of a short code outside its field";
            t.entry[(static_cast<uint32_t>(table) << kLevelPairBits) | bits] =
                static_cast<uint32_t>(second.level & 0x7F) << kPairSecondLevelShift |
                static_cast<uint32_t>(first.level & 0xFF) << kPairFirstLevelShift |
                static_cast<uint32_t>(first.length) << kPairFirstLengthShift |
                static_cast<uint32_t>(next) << kLevelPairBits |
                static_cast<uint32_t>(count) << kPairCountShift | static_cast<uint32_t>(taken);
        }
    }
    return t;
}
constexpr LevelPairTables kLevelPairs = buildLevelPairTables();

// The innermost readers, inlined into parseResidualBlock; the named
// readers below call them for the tests. They consume their code without
// topping up the reader: the caller refills before each group of codes.
inline int readLevelPrefixNoRefill(DecoderContext* decoder, BitReader* reader) {
    const uint32_t window = peekBits(reader, 16);
    if (window == 0)
        raiseError(decoder, kErrorLevelPrefix);
    const int prefix = std::countl_zero(window) - 16;
    dropBits(reader, prefix + 1);
    return prefix;
}

inline int readRunBeforeNoRefill(DecoderContext* decoder, BitReader* reader, int zerosLeft) {
    Symbol symbol;
    if (zerosLeft <= 6) {
        symbol = kRunBeforeShort[zerosLeft].entry[peekBits(reader, 3)];
    } else {
        symbol = kRunBeforeLong.entry[peekBits(reader, 11)];
        if (symbol.length == 0)
            raiseError(decoder, kErrorRunBefore);
    }
    dropBits(reader, symbol.length);
    return symbol.value;
}

// A coeff_token, not consumed: the bits it takes with the TrailingOnes sign
// bits after it are in codeLength, so the block parser consumes both with
// one shift, and reads the signs from the cache the token came from.
struct TokenCode {
    CoeffToken token;
    int codeLength; // coeff_token and sign bits
};

inline TokenCode peekCoeffToken(DecoderContext* decoder, const BitReader* reader, int nC) {
    if (nC >= 8) {
        // Six-bit fixed-length code xxxxyy: TotalCoeff - 1 and TrailingOnes.
        const uint32_t code = peekBits(reader, 6);
        if (code == 3)
            return {{0, 0}, 6};
        const int trailingOnes = code & 3;
        const int totalCoeff = static_cast<int>(code >> 2) + 1;
        if (trailingOnes > totalCoeff)
            raiseError(decoder, kErrorCoeffToken8);
        return {{trailingOnes, totalCoeff}, 6 + trailingOnes};
    }
    // Counted rather than chosen: nC changes from block to block, and a
    // branch on its range fails to predict at no fixed point.
    const int range = static_cast<int>(nC >= 2) + static_cast<int>(nC >= 4);
    const CoeffTokenTable& table = kCoeffTokenTables[range];
    // At most 14 zeros, the first 1 and four more bits: a 32-bit window holds
    // them, and it is never all zero once the zero count is checked. The
    // window's lowest bit is set for the count, which stays the same where
    // it is below 31, so the count needs no test for an all-zero window
    // (the limit check then fails it).
    const uint32_t window = peekBits(reader, 32);
    const int zeros = std::countl_zero(window | 1);
    if (zeros >= kCoeffTokenZeroLimit[range])
        raiseError(decoder, kCoeffTokenError[range]);
    const Symbol symbol = table.entry[zeros][(window << zeros << 1) >> 28];
    if (symbol.length == 0)
        raiseError(decoder, kCoeffTokenError[range]);
    return {{symbol.value & 3, symbol.value >> 2}, symbol.length};
}

inline TokenCode peekChromaDcCoeffToken(DecoderContext* decoder, const BitReader* reader) {
    const Symbol symbol = kChromaDcTokenTable.entry[peekBits(reader, 8)];
    if (symbol.length == 0)
        raiseError(decoder, kErrorCoeffToken0);
    return {{symbol.value & 3, symbol.value >> 2}, symbol.length};
}

// The code is looked up in `bits`, the reader's cache or the same before a
// refill that has the code's bits already, and consumed from the reader.
inline int readTotalZerosNoRefill(DecoderContext* decoder, BitReader* reader, int tzVlcIndex,
                                  bool chromaDc, uint64_t bits) {
    Symbol symbol;
    if (chromaDc) {
        symbol = kChromaDcTotalZeros[tzVlcIndex - 1].entry[bits >> (64 - 3)];
    } else {
        // The table's first entry and the shift that takes its width of bits
        // from the cache depend on TotalCoeff only; the bits reach the load
        // with one shift, as an index to a pointer (the empty asm keeps the
        // compiler from folding the start back into the index).
        const Symbol* table = kTotalZeros.entry + kTotalZeros.start[tzVlcIndex - 1];
        asm("" : "+r"(table));
        symbol = table[bits >> (64 - kTotalZerosBits + kTotalZeros.shift[tzVlcIndex - 1])];
    }
    if (symbol.length == 0)
        raiseError(decoder, kErrorTotalZeros);
    dropBits(reader, symbol.length);
    return symbol.value;
}

} // namespace

CoeffToken readCoeffToken(DecoderContext* decoder, int nC) {
    const TokenCode code = peekCoeffToken(decoder, decoder->bitReader, nC);
    dropBits(decoder->bitReader, code.codeLength - code.token.trailingOnes);
    refillReader(decoder->bitReader);
    return code.token;
}

CoeffToken readChromaDcCoeffToken(DecoderContext* decoder) {
    const TokenCode code = peekChromaDcCoeffToken(decoder, decoder->bitReader);
    dropBits(decoder->bitReader, code.codeLength - code.token.trailingOnes);
    refillReader(decoder->bitReader);
    return code.token;
}

int readLevelPrefix(DecoderContext* decoder) {
    const int prefix = readLevelPrefixNoRefill(decoder, decoder->bitReader);
    refillReader(decoder->bitReader);
    return prefix;
}

int readTotalZeros(DecoderContext* decoder, int tzVlcIndex, bool chromaDc) {
    const int totalZeros = readTotalZerosNoRefill(decoder, decoder->bitReader, tzVlcIndex, chromaDc,
                                                  decoder->bitReader->cache);
    refillReader(decoder->bitReader);
    return totalZeros;
}

int readRunBefore(DecoderContext* decoder, int zerosLeft) {
    const int run = readRunBeforeNoRefill(decoder, decoder->bitReader, zerosLeft);
    refillReader(decoder->bitReader);
    return run;
}

namespace {

// A level the tables do not hold (its code longer than their bits), read
// with table from the cache's first bits. It takes the cache by value and
// leaves the consuming to the caller, so that the caller's reader never
// has its address taken and stays in registers. level_prefix and
// level_suffix together take at most 16 + 12 bits, so one 32-bit window
// holds both.
[[gnu::noinline]] ShortLevel readLongLevel(DecoderContext* decoder, uint64_t cache, int table) {
    const uint32_t window = static_cast<uint32_t>(cache >> 32);
    if (window < 0x10000)
        raiseError(decoder, kErrorLevelPrefix);
    const int suffixLength = suffixLengthOfTable(table);
    const int prefix = std::countl_zero(window);
    int levelCode = prefix << suffixLength;
    int suffixSize = suffixLength;
    if (prefix >= 14) {
        if (prefix == 15) {
            suffixSize = 12;
            if (suffixLength == 0)
                levelCode += 15;
        } else if (suffixLength == 0) {
            suffixSize = 4;
        }
    }
    // A 64-bit shift, so that a zero-length suffix reads as 0.
    const uint32_t afterPrefix = window << (prefix + 1);
    levelCode += static_cast<int>(uint64_t{afterPrefix} >> (32 - suffixSize));
    levelCode += bumpOfTable(table);
    return {prefix + 1 + suffixSize, levelOfCode(levelCode),
            suffixLengthAfter(suffixLength, levelCode)};
}

// Bits in the cache as a block starts: a block follows a refill, and
// coeff_token with its sign bits (16 + 3) and one level-pair lookup leave
// enough for the lookup after them, and the lookups (refilled every fourth)
// leave enough for total_zeros, each read from the cache as it was before
// the refill that precedes it.
constexpr int kBlockStartBits = 56;
static_assert(kBlockStartBits - 16 - 3 - kLevelPairBits >= kLevelPairBits &&
              56 - 4 * kLevelPairBits >= kTotalZerosBits &&
              16 + 12 + kLevelPairBits <= 56 - kLevelPairBits);

// One residual block through the caller's local copy of the reader (see
// parseResidualBlock), which it leaves topped up. Inlined into the single
// block parser and the run parser, so that a run of blocks keeps the reader
// in registers from the first block to the last. One copy per block size
// (4: chroma DC, 15, 16), whose scan table and counts are then constants:
// with a table chosen at run time the run loop is one register short, and
// the compiler keeps the reader's cache in memory there, on the chain from
// one run_before code to the next.
template <int kMaxNumCoeff>
[[gnu::always_inline]] inline void parseBlock(DecoderContext* decoder, BitReader* reader,
                                              const ResidualBlock& block, int16_t* levels) {
    static_assert(kMaxNumCoeff == 4 || kMaxNumCoeff == 15 || kMaxNumCoeff == 16);
    constexpr bool kChromaDc = kMaxNumCoeff == 4;
    constexpr int maxNumCoeff = kMaxNumCoeff;
    // The cache is refilled once per group of codes, unconditionally: with
    // at least 56 bits after a refill, coeff_token and the trailing ones'
    // signs (16 + 3 bits), one level (16 + 12), total_zeros (9) and one
    // run_before (11) each fit.
    const TokenCode code = kChromaDc
                               ? peekChromaDcCoeffToken(decoder, reader)
                               : peekCoeffToken(decoder, reader, predictTotalCoeff(decoder, block));
    const int totalCoeff = code.token.totalCoeff;
    const int trailingOnes = code.token.trailingOnes;
    // The trailing ones' sign bits follow the token; taken from the cache
    // before both are consumed, they are off the chain from the token to
    // the first level.
    const uint32_t signs =
        static_cast<uint32_t>((reader->cache << (code.codeLength - trailingOnes)) >> (64 - 3));
    dropBits(reader, code.codeLength);

    if (block.countSlot != kNoCountSlot) {
        (&decoder->countCache[0][0])[block.countEntry] = static_cast<uint8_t>(totalCoeff);
        decoder->curMb.coeffCount[block.countSlot] = static_cast<uint8_t>(totalCoeff);
    }
    if (totalCoeff == 0) {
        refillReader(reader);
        return;
    }
    if (totalCoeff > maxNumCoeff)
        raiseError(decoder, kErrorTooManyCoeffs);

    // Levels, highest frequency first (clause 9.2.2).
    int level[17]; // one more, for a lookup reading past the last
    // The trailing ones' sign bits, first level first. All three possible
    // signs are decoded, without a branch: levels past the trailing ones are
    // overwritten below.
    level[0] = 1 - 2 * static_cast<int>(signs >> 2);
    level[1] = 1 - 2 * static_cast<int>((signs >> 1) & 1);
    level[2] = 1 - 2 * static_cast<int>(signs & 1);
    // suffixLength starts at 1 in blocks of more than ten levels with fewer
    // than three trailing ones; the first level after fewer than three
    // trailing ones cannot be +-1, so its code is sent 2 lower (the bumped
    // tables).
    //
    // Levels two at a time, also when one is left: a lookup that then reads
    // two has its second code given back after the loop, which saves a
    // branch on whether the last lookup had one level or two to read, an
    // outcome that changes at no predictable point. A lookup the table
    // answers takes at most kLevelPairBits bits, so one refill (56 bits or
    // more) serves four; a long code (up to 16 + 12 bits) is read after a
    // refill of its own, and the lookup after it refills again, so the bits
    // the lookups count on are there. The first lookup needs no refill
    // before it: the block starts with kBlockStartBits, of which
    // coeff_token and the trailing ones' signs take at most 16 + 3, so the
    // first refill is not on the chain from the token to the first level.
    //
    // The table is kept as a pointer to its first entry, so that the lookup
    // adds the bits to it in the load's address and no add stands between
    // the shift and the load on the chain from one lookup to the next (the
    // empty asm keeps the compiler from folding it back into an index).
    const auto tableAt = [](uint32_t first) {
        const uint32_t* table = kLevelPairs.entry + first;
        asm("" : "+r"(table));
        return table;
    };
    const uint32_t* table =
        tableAt(static_cast<uint32_t>(trailingOnes < 3 ? kBumpedLevelTables + (totalCoeff > 10) : 0)
                << kLevelPairBits);
    static_assert(4 * kLevelPairBits <= 56 - kLevelPairBits);
    int i = trailingOnes;
    uint64_t lastCache = reader->cache; // before the last lookup
    uint32_t lastEntry = 0;             // the last lookup's entry (0: a long code)
    for (unsigned lookup = 0; i < totalCoeff; lookup++) {
        // The lookup's bits are taken from the cache before a refill: the
        // refill only fills in below the valid bits, and at least
        // kLevelPairBits are valid there (see kBlockStartBits), so the load
        // does not wait for it.
        const uint64_t bits = reader->cache;
        if ((lookup & 3) == 1)
            refillReader(reader);
        lastCache = reader->cache;
        const uint32_t entry = table[bits >> (64 - kLevelPairBits)];
        lastEntry = entry;
        if ((entry & kPairTakenMask) != 0) [[likely]] {
            // Bits 4-5 are clear: the shift takes the entry as its count,
            // without waiting for the mask.
            reader->cache <<= entry & 63;
            reader->cached -= static_cast<int>(entry & kPairTakenMask);
            level[i] = static_cast<int8_t>(entry >> kPairFirstLevelShift);
            level[i + 1] = static_cast<int32_t>(entry) >> kPairSecondLevelShift;
            i += static_cast<int>(entry >> kPairCountShift) & 3;
            table = tableAt(entry & kPairNextMask);
            continue;
        }
        refillReader(reader);
        const ShortLevel code =
            readLongLevel(decoder, reader->cache,
                          static_cast<int>((table - kLevelPairs.entry) >> kLevelPairBits));
        dropBits(reader, code.length);
        level[i] = code.level;
        table = tableAt(static_cast<uint32_t>(code.next) << kLevelPairBits);
        i++;
        lookup = 0; // the next lookup refills first
    }
    // One level more than the block has: the last lookup read a second code
    // that is not a level; only its first code counts.
    const int firstLength = static_cast<int>(lastEntry >> kPairFirstLengthShift) & 15;
    const int secondLength = static_cast<int>(lastEntry & kPairTakenMask) - firstLength;
    // Selected by masks, not by a branch on the outcome.
    const uint64_t over = uint64_t{0} - uint64_t{i > totalCoeff};
    reader->cache = (reader->cache & ~over) | ((lastCache << firstLength) & over);
    reader->cached += secondLength & static_cast<int>(over);

    // total_zeros from the cache before the refill, which holds its at most
    // 9 bits already (see kBlockStartBits).
    const uint64_t beforeRefill = reader->cache;
    refillReader(reader);
    int totalZeros = 0;
    if (totalCoeff < maxNumCoeff)
        totalZeros = readTotalZerosNoRefill(decoder, reader, totalCoeff, kChromaDc, beforeRefill);
    // A damaged block can claim more positions than it has; refuse it rather
    // than place a level outside the block.
    if (totalZeros + totalCoeff > maxNumCoeff)
        raiseError(decoder, kErrorTooManyCoeffs);

    // Each level is stored as soon as the run of zeros below it is known,
    // from the highest scan position down. With at most 6 zeros left two
    // runs come from one lookup; when only one run is left the second level
    // stored is the last, already at its place, and only the first code is
    // consumed. Once no zeros are left the runs are 0 and take no bits: the
    // levels left fill the positions below one by one, without lookups (the
    // many blocks with no zeros at all, or few, spend most of their levels
    // there).
    const uint8_t* raster = kChromaDc           ? kRasterOfChromaDc
                            : maxNumCoeff == 16 ? kRasterOf16
                                                : kRasterOf15;
    int zerosLeft = totalZeros;
    int coeffNum = totalCoeff + totalZeros - 1;
    const int runCount = totalCoeff - 1;
    // All of a block's run_before codes fit in what the refill before
    // total_zeros leaves (56 - 9 bits), so none is refilled for: a code
    // takes at most 3 bits while 6 or fewer zeros are left, otherwise 3 bits
    // for runs up to 6 and run - 3 bits beyond (up to 11 for run 14), at
    // most 3 + run either way. The runs add up to at most total_zeros, and
    // TotalCoeff + total_zeros is at most 16, so the codes take at most
    // 3 x (TotalCoeff - 1) + total_zeros <= 43 bits (TotalCoeff 15, one zero).
    int k = 0;
    // zerosLeft only falls: the codes of 7 or more zeros left come first,
    // one run per lookup, then the pairs, whose loop need not test for them.
    for (; zerosLeft > 6 && k < runCount; k++) {
        levels[raster[coeffNum]] = static_cast<int16_t>(level[k]);
        const int run = readRunBeforeNoRefill(decoder, reader, zerosLeft);
        if (run > zerosLeft)
            raiseError(decoder, kErrorRunTooLong);
        zerosLeft -= run;
        coeffNum -= run + 1;
    }
    // The pairs follow zerosLeft as its row in the table. Where only one
    // run was left, the row after the pair is not the zeros left, but then
    // the loop ends with every level placed and nothing reads them.
    const RunPair* const pairs = &kRunPairs.entry[0][0];
    unsigned row = 64 * static_cast<unsigned>(zerosLeft);
    while (row != 0 && k < runCount) {
        levels[raster[coeffNum]] = static_cast<int16_t>(level[k]);
        const RunPair pair = pairs[row + peekBits(reader, 6)];
        coeffNum -= pair.first + 1;
        levels[raster[coeffNum]] = static_cast<int16_t>(level[k + 1]);
        const bool both = k + 1 < runCount;
        const int second = both ? pair.second : 0;
        dropBits(reader, both ? pair.bothLength : pair.firstLength);
        row = pair.nextRow;
        coeffNum -= both ? second + 1 : 0;
        k += 2;
    }
    // Level k (if any is left) goes to coeffNum, the ones after it below.
    for (; k < totalCoeff; k++, coeffNum--)
        levels[raster[coeffNum]] = static_cast<int16_t>(level[k]);
    refillReader(reader);
}

} // namespace

void parseResidualBlock(DecoderContext* decoder, const ResidualBlock& block, int16_t* levels,
                        int maxNumCoeff) {
    // The block is read through a local copy of the reader, written back at
    // the end: the level and count stores may alias the reader in memory,
    // which would force every cache access through it. A raised error
    // leaves the reader behind, but then the picture fails anyway.
    BitReader bits = *decoder->bitReader;
    refillReader(&bits); // kBlockStartBits
    if (block.chromaDc)
        parseBlock<4>(decoder, &bits, block, levels);
    else if (maxNumCoeff == 16)
        parseBlock<16>(decoder, &bits, block, levels);
    else
        parseBlock<15>(decoder, &bits, block, levels);
    writeBack(decoder->bitReader, bits);
}

void parseResidualBlocks(DecoderContext* decoder, ResidualBlockId first, int count,
                         int16_t (*blocks)[16], int firstPosition, uint32_t coded8x8) {
    BitReader bits = *decoder->bitReader;
    refillReader(&bits); // kBlockStartBits
    if (firstPosition == 0) {
        for (int k = 0; k < count; k++)
            if ((coded8x8 >> (k >> 2)) & 1)
                parseBlock<16>(decoder, &bits, kResidualBlocks[first + k], blocks[k]);
    } else {
        for (int k = 0; k < count; k++)
            if ((coded8x8 >> (k >> 2)) & 1)
                parseBlock<15>(decoder, &bits, kResidualBlocks[first + k], blocks[k] + 1);
    }
    writeBack(decoder->bitReader, bits);
}

void parseChromaResidualBlocks(DecoderContext* decoder, bool withAc) {
    BitReader bits = *decoder->bitReader;
    refillReader(&bits); // kBlockStartBits
    parseBlock<4>(decoder, &bits, kResidualBlocks[kCbDcBlock], decoder->dcCb);
    parseBlock<4>(decoder, &bits, kResidualBlocks[kCrDcBlock], decoder->dcCr);
    for (int k = 0; withAc && k < 8; k++) {
        int16_t* levels = k < 4 ? decoder->coeffCb[k] : decoder->coeffCr[k - 4];
        parseBlock<15>(decoder, &bits, kResidualBlocks[kCbAcBlock0 + k], levels + 1);
    }
    writeBack(decoder->bitReader, bits);
}

} // namespace talvik
