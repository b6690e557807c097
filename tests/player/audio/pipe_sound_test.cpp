/*
 * Feeds encoded blocks to a CPipeSound and checks the samples, the codec it reports and the number
 * of blocks it queues. Expected samples come from calling the codecs directly on the same bytes,
 * so random input serves as well as real sound. The G.723 and ADPCM decoders carry state from call
 * to call, so the pipe and the direct decoder must be given the same bytes in the same order from
 * a fresh start.
 */
#include "player/audio/pipe_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/adpcm.h"
#include "common/g723_24.h"
#include "player/audio/virtual_wave_out.h"
#include "player/engine/recording_format.h"
#include "tests/player/audio/audio_test_signals.h"

namespace corvexa {
namespace {

using test::fromUlaw;
using test::positiveTone;
using test::toUlaw;

// Names none of the codecs, so the pipe is expected to decode it as G.711 and to report G.711, as
// it does for tag 0.
constexpr uint32_t kAudioTagOther = 0x58585858; // "XXXX"

// A block's length is in bytes, two to a sample: 320 bytes give 160 samples.
std::vector<int16_t> samplesOf(const PcmBlock& block) {
    return {block.samples.get(), block.samples.get() + block.length / 2};
}

std::vector<uint8_t> randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// Three bytes hold eight 3-bit codes, so 120 bytes need 320 samples; the 8 extra are room to
// spare. The decoder is told the room in bytes but returns a count of samples, which trims the
// vector.
std::vector<int16_t> decodeG723Directly(g723_24_state* state, const std::vector<uint8_t>& in) {
    std::vector<int16_t> out(in.size() * 8 / 3 + 8);
    out.resize(
        size_t(g723_24_decode(state, out.data(), in.data(), int(in.size()), int(2 * out.size()))));
    return out;
}

std::vector<int16_t> decodeAdpcmDirectly(adpcm_state* state, const std::vector<uint8_t>& in) {
    std::vector<int16_t> out(in.size() * 2);
    out.resize(
        size_t(adpcm_decode(state, out.data(), in.data(), int(in.size()), int(2 * out.size()))));
    return out;
}

class PipeSoundTest : public testing::Test {
protected:
    // Declared before the pipe because members are built in this order and the pipe is built from
    // it.
    std::shared_ptr<VirtualWaveOut> m_device = std::make_shared<VirtualWaveOut>();
    CPipeSound m_pipe{m_device};
};

TEST_F(PipeSoundTest, DecodedLengthFollowsTheHeaderTag) {
    struct Case {
        uint32_t tag;
        size_t inputBytes;
        size_t pcmBytes;
    };
    // G.711 gives one sample a byte, ADPCM two, and G.723 eight for three bytes. 100 bytes of
    // G.723 are 800 bits, or 266 whole codes with 2 bits over: 532 bytes of PCM.
    const Case cases[] = {
        {0, 160, 320},
        {kAudioTagG711, 160, 320},
        {kAudioTagOther, 160, 320},
        {kAudioTagG723, 300, 1600},
        {kAudioTagG723, 100, 532},
        {kAudioTagAdpcm, 80, 320},
        {kAudioTagG711, 70000, 140000}, // more than one G.711 call takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag << std::dec << " " << c.inputBytes);
        const auto input = randomBytes(c.inputBytes, 7);
        EXPECT_EQ(m_pipe.DecodeAudioBlock(input.data(), input.size(), c.tag).length, c.pcmBytes);
        EXPECT_EQ(m_pipe.currentCodec(),
                  c.tag == kAudioTagG723 || c.tag == kAudioTagAdpcm ? c.tag : kAudioTagG711);
    }
    EXPECT_EQ(m_pipe.DecodeAudioBlock(nullptr, 10, 0).length, 0u);
    const uint8_t one = 0;
    EXPECT_EQ(m_pipe.DecodeAudioBlock(&one, 0, 0).length, 0u);
}

TEST_F(PipeSoundTest, BlocksDecodeLikeOneContinuousStream) {
    const auto tone = positiveTone(70000, 1);
    const auto ulaw = toUlaw(tone);
    EXPECT_EQ(samplesOf(m_pipe.DecodeAudioBlock(ulaw.data(), ulaw.size(), kAudioTagG711)),
              fromUlaw(ulaw));

    struct Case {
        uint32_t tag;
        size_t blockBytes;
    };
    for (const Case c : {Case{kAudioTagG723, 120}, Case{kAudioTagAdpcm, 160}}) {
        SCOPED_TRACE(c.tag);
        const auto stream = randomBytes(c.blockBytes * 5, 11);
        std::vector<int16_t> viaPipe;
        // The pipe gets five blocks one at a time, the direct decoder all of them in one call, so
        // a state lost between blocks shows. A G.723 block of 120 bytes ends on a whole code, so
        // no bits are left over at the joins.
        for (size_t start = 0; start < stream.size(); start += c.blockBytes) {
            const auto block =
                samplesOf(m_pipe.DecodeAudioBlock(stream.data() + start, c.blockBytes, c.tag));
            viaPipe.insert(viaPipe.end(), block.begin(), block.end());
        }
        std::vector<int16_t> direct;
        if (c.tag == kAudioTagG723) {
            g723_24_state* state = g723_24_initialize();
            direct = decodeG723Directly(state, stream);
            g723_24_close(state);
        } else {
            adpcm_state* state = adpcm_dec_init(20);
            direct = decodeAdpcmDirectly(state, stream);
            adpcm_close(state);
        }
        EXPECT_EQ(viaPipe, direct);
    }
}

TEST_F(PipeSoundTest, CodecChangeStartsAFreshState) {
    const auto g723 = randomBytes(120, 21);
    const auto apcm = randomBytes(80, 22);
    // Two blocks move the G.723 state away from its start, so a state kept through the ADPCM block
    // below would show when G.723 comes back.
    m_pipe.DecodeAudioBlock(g723.data(), g723.size(), kAudioTagG723);
    m_pipe.DecodeAudioBlock(g723.data(), g723.size(), kAudioTagG723);
    ASSERT_EQ(m_pipe.currentCodec(), kAudioTagG723);

    adpcm_state* fresh = adpcm_dec_init(20);
    EXPECT_EQ(samplesOf(m_pipe.DecodeAudioBlock(apcm.data(), apcm.size(), kAudioTagAdpcm)),
              decodeAdpcmDirectly(fresh, apcm));
    adpcm_close(fresh);
    EXPECT_EQ(m_pipe.currentCodec(), kAudioTagAdpcm);

    g723_24_state* freshG723 = g723_24_initialize();
    EXPECT_EQ(samplesOf(m_pipe.DecodeAudioBlock(g723.data(), g723.size(), kAudioTagG723)),
              decodeG723Directly(freshG723, g723));
    g723_24_close(freshG723);

    m_pipe.CloseAudioCodec();
    EXPECT_EQ(m_pipe.currentCodec(), 0u);
}

TEST_F(PipeSoundTest, SilenceIsThatOfTheCurrentCodec) {
    EXPECT_FALSE(m_pipe.MakeSilence(2000).samples) << "no codec yet, no silence";

    const auto ulaw = toUlaw(positiveTone(320, 0));
    m_pipe.DecodeAudioBlock(ulaw.data(), ulaw.size(), kAudioTagG711);
    const auto g711Silence = samplesOf(m_pipe.MakeSilence(2000));
    EXPECT_EQ(g711Silence, std::vector<int16_t>(1000, 0));

    const auto apcm = randomBytes(80, 31);
    m_pipe.DecodeAudioBlock(apcm.data(), apcm.size(), kAudioTagAdpcm);
    EXPECT_EQ(samplesOf(m_pipe.MakeSilence(2000)), std::vector<int16_t>(1000, 0));

    // G.723 silence is the decoder's answer to 375 filler bytes, and it moves
    // the decoder on: the next silence continues from there. It settles to
    // true silence after the tone has died away.
    const auto g723 = randomBytes(120, 32);
    m_pipe.DecodeAudioBlock(g723.data(), g723.size(), kAudioTagG723);
    // The pipe last decoded ADPCM, so its G.723 state started afresh with this block. The direct
    // state must decode the same block first, its samples thrown away, to answer the filler alike.
    g723_24_state* state = g723_24_initialize();
    decodeG723Directly(state, g723);
    const std::vector<uint8_t> filler(375, CPipeSound::kG723SilenceByte);
    std::vector<int16_t> last;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const PcmBlock silence = m_pipe.MakeSilence(2000);
        ASSERT_EQ(silence.length, 2000u);
        last = samplesOf(silence);
        EXPECT_EQ(last, decodeG723Directly(state, filler));
    }
    EXPECT_EQ(last, std::vector<int16_t>(1000, 0));
    g723_24_close(state);
}

TEST_F(PipeSoundTest, PipeOffDiscardsAndRefuses) {
    const auto ulaw = toUlaw(positiveTone(320, 0));
    // A new pipe is off, so this block is dropped.
    m_pipe.WriteBlock(ulaw.data(), ulaw.size(), kAudioTagG711);
    EXPECT_EQ(m_pipe.queuedCount(), 0);
    m_pipe.setOn(true);
    m_pipe.WriteBlock(ulaw.data(), ulaw.size(), kAudioTagG711);
    EXPECT_EQ(m_pipe.queuedCount(), 1);
    // Switching off refuses new blocks but keeps the one already queued. FillBuffer does not hand
    // it out, and FlushQueue then removes it.
    m_pipe.setOn(false);
    m_pipe.WriteBlock(ulaw.data(), ulaw.size(), kAudioTagG711);
    EXPECT_EQ(m_pipe.queuedCount(), 1);
    CSoundBuffer buffer(2000);
    buffer.owns = true;
    EXPECT_FALSE(m_pipe.FillBuffer(buffer));
    m_pipe.FlushQueue();
    EXPECT_EQ(m_pipe.queuedCount(), 0);
}

// The pipe is on, but with no block queued and no codec chosen it has neither sound nor silence to
// give.
TEST_F(PipeSoundTest, NothingWrittenYetGivesNoData) {
    m_pipe.setOn(true);
    CSoundBuffer buffer(2000);
    buffer.owns = true;
    EXPECT_FALSE(m_pipe.FillBuffer(buffer));
}

} // namespace
} // namespace corvexa
