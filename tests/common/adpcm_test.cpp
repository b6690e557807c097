/*
 * Checks the ADPCM decoder against libavcodec's output and against hand-computed first samples,
 * output limits and silence. Compressed bytes come from a seeded generator or an encoded tone, and
 * a helper feeds them to one decoder state block by block and joins the PCM. That state carries
 * the decoding position between calls, so the same stream must give the same samples however it is
 * cut. Each state is created, used and then closed within its test.
 */
#include "common/adpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/common/libav_audio.h"

namespace {

// libavcodec's "adpcm_ima_ssi" is headerless IMA ADPCM with the reference
// expansion and a zero start state, high nibble first: our stream with the
// nibbles swapped.
std::vector<uint8_t> swapNibbles(std::vector<uint8_t> bytes) {
    // The shift works on an int and the cast drops the bits above eight: 0x7A becomes 0x7A7, then
    // 0xA7.
    for (auto& b : bytes)
        b = uint8_t((b << 4) | (b >> 4));
    return bytes;
}

// The standard fixes mt19937's output for a given seed, so a failure repeats with the same bytes
// on every platform.
std::vector<uint8_t> randomCodes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

std::vector<int16_t> decodeInBlocks(adpcm_state* state, const std::vector<uint8_t>& stream,
                                    size_t blockBytes) {
    std::vector<int16_t> pcm;
    for (size_t start = 0; start < stream.size(); start += blockBytes) {
        const int length = int(std::min(blockBytes, stream.size() - start));
        // Capacity is in bytes: one code byte yields two 16-bit samples, hence 4 * length, and the
        // extra 100 keeps the limit from cutting a block short. A block of 160 gives 740 bytes, or
        // 370 samples of room for 320.
        const int capacity = 4 * length + 100;
        std::vector<int16_t> out(size_t(capacity) / 2);
        const int samples =
            adpcm_decode(state, out.data(), stream.data() + start, length, capacity);
        pcm.insert(pcm.end(), out.begin(), out.begin() + samples);
    }
    return pcm;
}

TEST(Adpcm, MatchesReferenceDecoderAcrossBlocks) {
    // Random codes reach clamping at both ends of the sample range and of the
    // step table; a tone keeps to the middle.
    const std::vector<std::vector<uint8_t>> streams = {
        randomCodes(4000, 1), randomCodes(4000, 2),
        corvexa::test::libavEncode("adpcm_ima_ssi", corvexa::test::makeTone(8000, 440, 12000), 0)};
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        const auto ours = swapNibbles(streams[i]);
        const auto reference = corvexa::test::libavDecode("adpcm_ima_ssi", streams[i], 0);
        // One-byte blocks force the state to survive a call after every second sample, while 4000
        // takes a whole random stream in one call.
        for (size_t blockBytes : {size_t(160), size_t(1), size_t(4000)}) {
            SCOPED_TRACE(blockBytes);
            adpcm_state* state = adpcm_dec_init(0);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(decodeInBlocks(state, ours, blockBytes), reference);
            adpcm_close(state);
        }
    }
}

TEST(Adpcm, InitialStepIndexSetsFirstStep) {
    // Code 7 adds step/8 + step + step/2 + step/4: 50 at index 20 gives
    // 6 + 50 + 25 + 12 = 93; at index 0 (step 7) 0 + 7 + 3 + 1 = 11.
    struct Case {
        int index;
        int16_t first;
    };
    // At index 88 the step is 32767, so the sum passes the 16-bit maximum and the first sample
    // must clamp to 32767.
    for (const Case c : {Case{20, 93}, Case{0, 11}, Case{88, 32767}}) {
        SCOPED_TRACE(c.index);
        adpcm_state* state = adpcm_dec_init(c.index);
        ASSERT_NE(state, nullptr);
        // The low nibble is decoded first, so the 7 makes out[0] and the zero high nibble makes
        // out[1], which goes unchecked.
        const uint8_t code = 0x07;
        short out[2];
        ASSERT_EQ(adpcm_decode(state, out, &code, 1, 4), 2);
        EXPECT_EQ(out[0], c.first);
        adpcm_close(state);
    }
    EXPECT_EQ(adpcm_dec_init(-1), nullptr);
    EXPECT_EQ(adpcm_dec_init(89), nullptr);
}

TEST(Adpcm, OutputStopsAtCapacityOnWholeBytes) {
    const auto codes = randomCodes(80, 3);
    struct Case {
        int capacityBytes;
        int expectedSamples;
    };
    // 420 is the pipe's capacity for an 80-byte block.
    for (const Case c : {Case{420, 160}, Case{100, 50}, Case{6, 2}, Case{3, 0}}) {
        SCOPED_TRACE(c.capacityBytes);
        adpcm_state* state = adpcm_dec_init(20);
        // Eight spare samples past the capacity keep the fill value, so a write beyond the limit
        // shows up.
        std::vector<int16_t> out(size_t(c.capacityBytes) / 2 + 8, 0x7777);
        EXPECT_EQ(adpcm_decode(state, out.data(), codes.data(), int(codes.size()), c.capacityBytes),
                  c.expectedSamples);
        EXPECT_TRUE(std::all_of(out.begin() + c.expectedSamples, out.end(),
                                [](int16_t s) { return s == 0x7777; }));
        adpcm_close(state);
    }
}

TEST(Adpcm, SilenceIsZeroAndLeavesTheStreamWhereItWas) {
    const auto codes = randomCodes(200, 4);
    adpcm_state* continuous = adpcm_dec_init(20);
    const auto expected = decodeInBlocks(continuous, codes, 200);
    adpcm_close(continuous);

    adpcm_state* state = adpcm_dec_init(20);
    auto pcm = decodeInBlocks(state, {codes.begin(), codes.begin() + 100}, 100);
    // The nonzero fill proves that the zeros were written by the call.
    std::vector<int16_t> silence(50, 0x5555);
    adpcm_silent(state, silence.data(), 50);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](int16_t s) { return s == 0; }));
    // Decoding resumes at byte 100 with the same state; had the silence reset the predictor or
    // step index, the joined PCM would differ from the uninterrupted run.
    const auto rest = decodeInBlocks(state, {codes.begin() + 100, codes.end()}, 100);
    pcm.insert(pcm.end(), rest.begin(), rest.end());
    EXPECT_EQ(pcm, expected);
    adpcm_close(state);
}

} // namespace
