// The writer's audio encoders against the player's decoders: what the
// encoders write must decode back to the tone it was made from, block after
// block with the decoder state running on, as the player decodes it.
#include "tools/msdwriter/audio_block_encoder.h"

#include <gtest/gtest.h>

#include "common/adpcm.h"
#include "common/g723_24.h"
#include "player/engine/recording_format.h"
#include "talvik/include/talvik.h"
#include "tests/common/libav_audio.h"

namespace corvexa::msd {
namespace {

using test::makeTone;
using test::snrDb;

// Feeds synthetic tones to the encoders from makeAudioEncoder in 320-sample blocks and checks
// block sizes, the sound that comes back and which settings are refused. decodeBlock picks the
// decoder by codec tag, and the round-trip test joins its output and measures it against the tone.
// G.723 and ADPCM blocks must be decoded in order with the same state, because the caller's state
// carries over from one block to the next. The G.723 stream is also compared byte for byte with
// libavcodec's.
std::vector<int16_t> decodeBlock(uint32_t tag, const std::vector<uint8_t>& block,
                                 g723_24_state* g723, adpcm_state* adpcm) {
    // Eight samples per byte is more than these codecs yield: G.723 gives 8/3, ADPCM 2 and G.711
    // 1. The decoders take the capacity in bytes, hence 2 * out.size() below.
    std::vector<int16_t> out(block.size() * 8);
    int samples = 0;
    if (tag == kAudioTagG723)
        samples =
            g723_24_decode(g723, out.data(), block.data(), int(block.size()), int(2 * out.size()));
    else if (tag == kAudioTagAdpcm)
        samples =
            adpcm_decode(adpcm, out.data(), block.data(), int(block.size()), int(2 * out.size()));
    else
        ulaw2linear_blk(block.data(), out.data(), samples = int(block.size()));
    out.resize(size_t(samples));
    return out;
}

TEST(AudioBlockEncoder, EachCodecDecodesBackToTheTone) {
    struct Case {
        const char* name;
        uint32_t tag;
        // At 8, 3 and 4 bits a sample, 320 samples make 320, 120 and 160 bytes.
        size_t blockBytes; // for 320 samples
        double minSnrDb;
    };
    const Case cases[] = {
        {"g711", kAudioTagG711, 320, 30},
        {"g723", kAudioTagG723, 120, 12},
        {"adpcm", kAudioTagAdpcm, 160, 20},
    };
    // The length must be a multiple of 320, since the loop takes full blocks without a bounds
    // check: 8000 / 320 = 25.
    const auto tone = makeTone(8000, 440, 8000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoder = makeAudioEncoder(c.name, 320);
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->codecTag(), c.tag);
        // Created once per codec, outside the block loop: fresh states for each block would lose
        // step with the encoder, which runs on.
        g723_24_state* g723 = g723_24_initialize();
        adpcm_state* adpcm = adpcm_dec_init(20);
        std::vector<int16_t> decoded;
        for (size_t at = 0; at < tone.size(); at += 320) {
            const auto block = encoder->encode({tone.data() + at, 320});
            ASSERT_EQ(block.size(), c.blockBytes);
            const auto pcm = decodeBlock(c.tag, block, g723, adpcm);
            decoded.insert(decoded.end(), pcm.begin(), pcm.end());
        }
        g723_24_close(g723);
        adpcm_close(adpcm);
        ASSERT_EQ(decoded.size(), tone.size());
        EXPECT_GT(snrDb(tone, decoded), c.minSnrDb);
    }
}

TEST(AudioBlockEncoder, G723BlocksJoinIntoLibavcodecsOwnStream) {
    const auto tone = makeTone(2560, 300, 6000);
    auto encoder = makeAudioEncoder("g723", 320);
    ASSERT_TRUE(encoder);
    std::vector<uint8_t> joined;
    for (size_t at = 0; at < tone.size(); at += 320) {
        const auto block = encoder->encode({tone.data() + at, 320});
        joined.insert(joined.end(), block.begin(), block.end());
    }
    // 8000 samples a second at 3 bits are 24000 bits a second. Equality over eight blocks also
    // shows that no state is reset and no bits are padded at block borders.
    EXPECT_EQ(joined, test::libavEncode("g726le", tone, 24000));
}

TEST(AudioBlockEncoder, ShortLastBlocksAndUnusableSizes) {
    const auto tone = makeTone(101, 440, 8000);
    auto g723 = makeAudioEncoder("g723", 320);
    ASSERT_TRUE(g723);
    // 101 samples round up to a multiple of 8: 104 * 3 / 8 = 39 bytes.
    EXPECT_EQ(g723->encode(tone).size(), 39u) << "padded to 104 samples";
    auto adpcm = makeAudioEncoder("adpcm", 320);
    ASSERT_TRUE(adpcm);
    // Two samples share a byte, so 101 rounds up to 102 and gives 51 bytes.
    EXPECT_EQ(adpcm->encode(tone).size(), 51u) << "padded to 102 samples";

    // A G.723 block must end on a byte: whole groups of 8 samples.
    EXPECT_FALSE(makeAudioEncoder("g723", 100));
    // A block size of zero and an unknown codec name also give no encoder.
    EXPECT_FALSE(makeAudioEncoder("adpcm", 0));
    EXPECT_FALSE(makeAudioEncoder("g729", 320));
}

} // namespace
} // namespace corvexa::msd
