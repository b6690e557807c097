// G.711 u-law converters against the standard's formulas, over every input value.
#include "talvik/include/talvik.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

namespace {

// G.711 expansion in 14-bit units, (2m + 33) * 2^e - 33, times 4.
int expectedLinear(unsigned char u) {
    // The cast drops the upper bits that the complement sets after promotion to int. For 0xCE, v
    // is 0x31, so e = 3 and m = 1, and (35 * 8 - 33) * 4 = 988.
    const unsigned v = static_cast<unsigned char>(~u);
    const int e = (v >> 4) & 7;
    const int m = v & 15;
    const int magnitude = ((2 * m + 33) * (1 << e) - 33) * 4;
    return (v & 0x80) ? -magnitude : magnitude;
}

// The compression rule stated through the position of the magnitude's top bit.
unsigned char expectedUlaw(int x) {
    // Working in int lets -32768 be negated without overflow. The bias of 132 puts the top bit at
    // position 7 or higher, so segment 0 starts there.
    const int magnitude = x < 0 ? 132 - x : x + 132;
    const int mask = x < 0 ? 0x7F : 0xFF;
    // Magnitudes past 15 bits saturate. Otherwise their top bit would give segment 8, which spills
    // into the sign bit of the code.
    if (magnitude > 0x7FFF)
        return static_cast<unsigned char>(0x7F ^ mask);
    // For 1000 the biased magnitude is 1132 with top bit 10, so the segment is 3 and the mantissa
    // (1132 >> 6) & 15 = 1. The code is 0x31 ^ 0xFF = 0xCE.
    const int topBit = std::bit_width(static_cast<unsigned>(magnitude)) - 1;
    const int segment = topBit < 8 ? 0 : topBit - 7;
    const int mantissa = (magnitude >> (segment + 3)) & 15;
    return static_cast<unsigned char>(((segment << 4) | mantissa) ^ mask);
}

TEST(G711, BothDecodersMatchExpansionForEveryByte) {
    std::array<unsigned char, 256> in{};
    for (int i = 0; i < 256; ++i)
        in[i] = static_cast<unsigned char>(i);
    std::array<short, 256> bySegment{};
    std::array<short, 256> byFormula{};
    AUDIO_g711Decode(in.data(), bySegment.data(), 256);
    ulaw2linear_blk(in.data(), byFormula.data(), 256);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bySegment[i], expectedLinear(in[i]));
        EXPECT_EQ(byFormula[i], expectedLinear(in[i]));
    }
}

TEST(G711, KnownValues) {
    struct Expansion {
        unsigned char u;
        short linear;
    };
    for (const auto& c : {Expansion{0xFF, 0}, Expansion{0x7F, 0}, Expansion{0x80, 32124},
                          Expansion{0x00, -32124}, Expansion{0xCE, 988}}) {
        // Starting at 1 shows that the decoders really write the zeros expected for 0xFF and 0x7F.
        short a = 1, b = 1;
        AUDIO_g711Decode(&c.u, &a, 1);
        ulaw2linear_blk(&c.u, &b, 1);
        EXPECT_EQ(a, c.linear) << int(c.u);
        EXPECT_EQ(b, c.linear) << int(c.u);
    }
    struct Compression {
        short linear;
        unsigned char u;
    };
    for (const auto& c : {Compression{0, 0xFF}, Compression{-1, 0x7F}, Compression{1000, 0xCE},
                          Compression{32767, 0x80}, Compression{-32768, 0x00}}) {
        unsigned char u = 0x55;
        linear2ulaw_blk(&c.linear, &u, 1);
        EXPECT_EQ(u, c.u) << c.linear;
    }
}

TEST(G711, CompressesEverySampleBySegmentRule) {
    std::vector<short> in(65536);
    for (int i = 0; i < 65536; ++i)
        in[i] = static_cast<short>(i - 32768);
    std::vector<unsigned char> out(in.size());
    // All 65536 samples go through in one call, so this count must not be cut to its low 16 bits
    // as in AUDIO_g711Decode.
    linear2ulaw_blk(in.data(), out.data(), static_cast<int>(in.size()));
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(out[i], expectedUlaw(in[i])) << "sample " << in[i];
}

// The segment rule truncates: just inside a segment's lower edge the level
// chosen is not the nearest one. The rule is kept as G.711 states it, so
// exactly this many samples must come back from a farther level.
TEST(G711, SegmentRuleIsKeptWhereItIsNotNearest) {
    std::array<int, 256> level{};
    for (int u = 0; u < 256; ++u)
        level[u] = expectedLinear(static_cast<unsigned char>(u));
    int notNearest = 0;
    for (int x = -32768; x <= 32767; ++x) {
        const short s = static_cast<short>(x);
        unsigned char u;
        linear2ulaw_blk(&s, &u, 1);
        int best = std::abs(level[0] - x);
        for (int v : level)
            best = std::min(best, std::abs(v - x));
        // Ties do not count. In segment 3, samples 892 to 899 become 924 although 876 is nearer,
        // which is 8 samples. Segments 1 to 7 give 2 + 4 + ... + 128 = 254, and both signs
        // together 508.
        if (std::abs(level[u] - x) > best)
            ++notNearest;
    }
    EXPECT_EQ(notNearest, 508);
}

TEST(G711, RoundTripKeepsEveryCodeButNegativeZero) {
    for (int u = 0; u < 256; ++u) {
        const unsigned char in = static_cast<unsigned char>(u);
        short linear;
        unsigned char back;
        ulaw2linear_blk(&in, &linear, 1);
        linear2ulaw_blk(&linear, &back, 1);
        // 0x7F expands to 0, and a short has no negative zero, so the sign is lost and compression
        // returns 0xFF.
        EXPECT_EQ(back, u == 0x7F ? 0xFF : u) << u;
    }
}

TEST(G711, CountRules) {
    // 0x80 expands to 32124, which cannot be mistaken for the filler 7 in the output.
    std::vector<unsigned char> in(65537, 0x80);
    std::vector<short> out(65537, 7);

    AUDIO_g711Decode(in.data(), out.data(), 65536); // low 16 bits are 0
    EXPECT_EQ(out[0], 7);

    AUDIO_g711Decode(in.data(), out.data(), 65537); // low 16 bits are 1
    EXPECT_EQ(out[0], 32124);
    EXPECT_EQ(out[1], 7);

    // The call before wrote to out[0], so the filler is restored before zero and negative counts
    // are tried.
    std::fill(out.begin(), out.end(), 7);
    ulaw2linear_blk(in.data(), out.data(), 0);
    ulaw2linear_blk(in.data(), out.data(), -5);
    EXPECT_EQ(out[0], 7);

    const short samples[2] = {1000, 1000};
    unsigned char codes[2] = {0x11, 0x11};
    linear2ulaw_blk(samples, codes, -1);
    EXPECT_EQ(codes[0], 0x11);
    linear2ulaw_blk(samples, codes, 1);
    EXPECT_EQ(codes[0], 0xCE);
    EXPECT_EQ(codes[1], 0x11);
}

} // namespace
