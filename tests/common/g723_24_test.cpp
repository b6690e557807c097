/*
 * Tests the 24 kbit/s decoder against libavcodec and against fixed sample counts. The stream
 * comparisons encode a tone with libavcodec and pass it through decodeInBlocks, which carries one
 * decoder state from block to block. The remaining tests call the decoder directly to pin down its
 * limits: output capacity, leftover bits and missing arguments. Input lengths and capacities are
 * in bytes, while the decoder returns a count of samples.
 */
#include "common/g723_24.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/common/libav_audio.h"

using corvexa::test::libavDecode;
using corvexa::test::libavEncode;
using corvexa::test::makeTone;
using corvexa::test::snrDb;

namespace {

constexpr int kBitRate = 24000;
constexpr int kBitsPerCode = 3;

// Decodes stream cut into blocks of blockBytes with one state, as the pipe
// does with a recording's audio frames.
std::vector<int16_t> decodeInBlocks(const std::vector<uint8_t>& stream, size_t blockBytes) {
    g723_24_state* state = g723_24_initialize();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
    // return void.
    EXPECT_NE(state, nullptr);
    std::vector<int16_t> pcm;
    for (size_t start = 0; start < stream.size(); start += blockBytes) {
        const int length = int(std::min(blockBytes, stream.size() - start));
        // Three stream bytes hold eight codes, so they become 16 bytes of PCM. A 120-byte block
        // gets 16 * 120 / 3 + 100 = 740 bytes, room for 370 samples where 320 are due, so capacity
        // never cuts a block short here.
        const int capacity = 16 * length / 3 + 100;
        std::vector<int16_t> out(size_t(capacity) / 2);
        const int samples =
            g723_24_decode(state, out.data(), stream.data() + start, length, capacity);
        pcm.insert(pcm.end(), out.begin(), out.begin() + samples);
    }
    g723_24_close(state);
    return pcm;
}

TEST(G723_24, BlockwiseDecodingKeepsStateAcrossBlocks) {
    const auto tone = makeTone(8000, 440, 8000);
    const auto stream = libavEncode("g726le", tone, kBitRate);
    ASSERT_EQ(stream.size(), tone.size() * 3 / 8);

    const auto whole = libavDecode("g726le", stream, kBitsPerCode);
    // 120-byte blocks are what our recorder writes (320 samples); 3 bytes is
    // the smallest whole group.
    for (size_t blockBytes : {size_t(120), size_t(3), size_t(1026)}) {
        // Each size is a multiple of 3, so no code straddles two blocks. The 3000-byte stream
        // leaves a shorter last block of 948 bytes at size 1026, also whole groups.
        SCOPED_TRACE(blockBytes);
        EXPECT_EQ(decodeInBlocks(stream, blockBytes), whole);
    }
}

TEST(G723_24, DecodesLeastSignificantBitsFirstThreeBitCodes) {
    // Only the right code size and bit order bring the tone back; any other
    // reading of the codes gives noise.
    const auto tone = makeTone(8000, 300, 6000);
    const auto pcm = decodeInBlocks(libavEncode("g726le", tone, kBitRate), 120);
    // Checked first because snrDb compares only the length both signals share and would not notice
    // missing samples.
    ASSERT_EQ(pcm.size(), tone.size());
    EXPECT_GT(snrDb(tone, pcm), 12.0);
}

TEST(G723_24, OutputStopsAtCapacity) {
    const std::vector<uint8_t> codes(300, 0x5A);
    struct Case {
        int capacityBytes;
        int expectedSamples;
    };
    // 300 bytes carry 800 samples; 1700 bytes is the pipe's capacity for them.
    for (const Case c : {Case{1700, 800}, Case{1000, 500}, Case{7, 3}}) {
        SCOPED_TRACE(c.capacityBytes);
        g723_24_state* state = g723_24_initialize();
        ASSERT_NE(state, nullptr);
        // The 16 extra samples are a guard area, filled with a pattern that shows any write past
        // the capacity.
        std::vector<int16_t> out(size_t(c.capacityBytes) / 2 + 16, 0x7777);
        EXPECT_EQ(
            g723_24_decode(state, out.data(), codes.data(), int(codes.size()), c.capacityBytes),
            c.expectedSamples);
        // An odd capacity rounds down: 7 bytes hold 3 samples, so the guard starts at index 3.
        EXPECT_TRUE(std::all_of(out.begin() + c.capacityBytes / 2, out.end(),
                                [](int16_t s) { return s == 0x7777; }));
        g723_24_close(state);
    }
}

TEST(G723_24, BlockNotOnGroupBoundaryDecodesWholeCodes) {
    g723_24_state* state = g723_24_initialize();
    ASSERT_NE(state, nullptr);
    const std::vector<uint8_t> codes(100, 0x80);
    std::vector<int16_t> out(1000);
    // 100 bytes are 800 bits, which is 266 codes and 2 bits over. The capacity of 1000 samples is
    // not what limits the count.
    EXPECT_EQ(g723_24_decode(state, out.data(), codes.data(), 100, 2000), 266);
    g723_24_close(state);
}

TEST(G723_24, RejectsMissingArguments) {
    g723_24_state* state = g723_24_initialize();
    ASSERT_NE(state, nullptr);
    const uint8_t codes[3] = {1, 2, 3};
    short out[8];
    // Each call spoils one argument of an otherwise valid set: 3 bytes give 8 samples, exactly the
    // 16 bytes of out.
    EXPECT_EQ(g723_24_decode(nullptr, out, codes, 3, 16), 0);
    EXPECT_EQ(g723_24_decode(state, nullptr, codes, 3, 16), 0);
    EXPECT_EQ(g723_24_decode(state, out, nullptr, 3, 16), 0);
    EXPECT_EQ(g723_24_decode(state, out, codes, 0, 16), 0);
    EXPECT_EQ(g723_24_decode(state, out, codes, 3, 0), 0);
    g723_24_close(state);
    g723_24_close(nullptr);
}

} // namespace
