// The output thread with the virtual device: real thread, real message
// queue, buffers handed back on demand. After each hand-back the test waits
// for the output thread to have handled it (sync), so every check sees a
// settled state.
#include "player/audio/sound_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "player/audio/pipe_sound.h"
#include "player/audio/virtual_wave_out.h"
#include "player/engine/recording_format.h"
#include "tests/player/audio/audio_test_signals.h"

namespace corvexa {
namespace {

using test::fromUlaw;
using test::positiveTone;
using test::toUlaw;

class SoundOutTest : public testing::Test {
protected:
    SoundOutTest() {
        m_device->setPlayedSink([this](const uint8_t* data, size_t length) {
            m_playedLengths.push_back(length);
            const auto* samples = reinterpret_cast<const int16_t*>(data);
            m_played.insert(m_played.end(), samples, samples + length / 2);
        });
    }

    // Writes a G.711 block of samples samples and returns what it decodes to.
    std::vector<int16_t> writeBlock(size_t samples) {
        const auto ulaw = toUlaw(positiveTone(samples, m_blocks++));
        m_pipe->WriteBlock(ulaw.data(), ulaw.size(), kAudioTagG711);
        return fromUlaw(ulaw);
    }

    void play(size_t buffers) {
        for (size_t i = 0; i < buffers; ++i) {
            ASSERT_EQ(m_device->playBuffers(1), 1u);
            m_pipe->output().sync();
        }
    }

    std::shared_ptr<VirtualWaveOut> m_device = std::make_shared<VirtualWaveOut>();
    std::vector<size_t> m_playedLengths; // written by the played sink, on the test thread
    std::vector<int16_t> m_played;
    std::unique_ptr<CPipeSound> m_pipe = std::make_unique<CPipeSound>(m_device);
    int m_blocks = 0;
};

TEST_F(SoundOutTest, MixedBlockLengthsReachTheDeviceWholeAndInOrder) {
    m_pipe->setOn(true);
    std::vector<int16_t> expected;
    for (size_t samples : {320, 640, 150, 2500, 320}) {
        const auto block = writeBlock(samples);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    // The third queued block opened the device.
    ASSERT_TRUE(m_pipe->output().isOpen());
    EXPECT_EQ(m_device->openCount(), 1);
    EXPECT_EQ(m_device->lastFormat().samplesPerSec, 8000u);
    EXPECT_EQ(m_device->lastFormat().avgBytesPerSec, 16000u);
    EXPECT_EQ(m_pipe->output().buffersOut(), 3);

    play(9);
    // The buffer that carried the 300-byte block carries 2000 bytes again
    // later; the 5000-byte block spans three buffers.
    EXPECT_EQ(m_playedLengths,
              (std::vector<size_t>{640, 1280, 300, 2000, 2000, 1000, 640, 2000, 2000}));
    expected.resize(expected.size() + 2000, 0); // the queue ran dry: G.711 silence
    EXPECT_EQ(m_played, expected);
    EXPECT_TRUE(m_pipe->output().isOpen());
    EXPECT_EQ(m_pipe->output().buffersOut(), 3);
}

TEST_F(SoundOutTest, StopWithThreeBuffersOutTakesThemAllBackAndCloses) {
    m_pipe->setOn(true);
    for (int i = 0; i < 3; ++i)
        writeBlock(320);
    ASSERT_TRUE(m_pipe->output().isOpen());
    ASSERT_EQ(m_pipe->output().buffersOut(), 3);
    ASSERT_EQ(m_device->writtenCount(), 3u);

    m_pipe->setOn(false);
    m_pipe->StopOutput();
    m_pipe->FlushQueue();
    EXPECT_FALSE(m_pipe->output().isOpen());
    m_pipe->output().sync();
    EXPECT_EQ(m_device->writtenCount(), 0u);
    EXPECT_EQ(m_pipe->output().devicesAlive(), 0);
    EXPECT_EQ(m_device->liveDeviceCount(), 0);
    EXPECT_EQ(m_device->takeBacksAtClose(), std::vector<int>{3}) << "closed after the third";
    EXPECT_TRUE(m_playedLengths.empty()) << "a reset buffer is not played";
}

TEST_F(SoundOutTest, StopThenOpenAtOnceKeepsTheDevicesApart) {
    m_pipe->setOn(true);
    for (int i = 0; i < 3; ++i)
        writeBlock(320);
    ASSERT_TRUE(m_pipe->output().isOpen());
    m_pipe->StopOutput();
    m_pipe->FlushQueue();
    const auto next = writeBlock(400);
    // Whether or not the output thread has taken back the old buffers yet,
    // the new device gets its own three and nothing of the old one.
    ASSERT_TRUE(m_pipe->OpenOutput());
    m_pipe->output().sync();
    EXPECT_EQ(m_device->openCount(), 2);
    EXPECT_EQ(m_device->liveDeviceCount(), 1);
    EXPECT_EQ(m_device->writtenCount(), 3u);
    EXPECT_EQ(m_pipe->output().buffersOut(), 3);

    play(2);
    EXPECT_EQ(m_playedLengths, (std::vector<size_t>{800, 2000}));
    EXPECT_EQ(std::vector<int16_t>(m_played.begin(), m_played.begin() + 400), next);
}

TEST_F(SoundOutTest, OpeningTwiceFailsWithoutEffect) {
    m_pipe->setOn(true);
    writeBlock(320);
    ASSERT_TRUE(m_pipe->OpenOutput());
    EXPECT_FALSE(m_pipe->OpenOutput());
    EXPECT_EQ(m_device->openCount(), 1);
    EXPECT_EQ(m_device->writtenCount(), 3u);
}

TEST_F(SoundOutTest, EmptyPipeStopsTheDeviceUntilEnoughIsQueued) {
    // Opened before any audio: the three buffers go out unfilled (zeros) and
    // the first one back finds no codec, which stops the device.
    m_pipe->setOn(true);
    ASSERT_TRUE(m_pipe->OpenOutput());
    play(1);
    EXPECT_FALSE(m_pipe->output().isOpen());
    m_pipe->output().sync();
    EXPECT_EQ(m_device->liveDeviceCount(), 0);
    EXPECT_EQ(m_playedLengths, (std::vector<size_t>{2000}));

    // Three queued blocks open it again.
    writeBlock(320);
    writeBlock(320);
    EXPECT_FALSE(m_pipe->output().isOpen());
    writeBlock(320);
    EXPECT_TRUE(m_pipe->output().isOpen());
    EXPECT_EQ(m_device->openCount(), 2);
}

TEST_F(SoundOutTest, WithoutASoundDevicePlaybackGoesOnSilently) {
    m_device->setOpenFails(true);
    m_pipe->setOn(true);
    EXPECT_FALSE(m_pipe->OpenOutput());
    for (int i = 0; i < 5; ++i)
        writeBlock(320);
    EXPECT_EQ(m_pipe->queuedCount(), 0) << "nothing would ever take the blocks";
    EXPECT_EQ(m_pipe->currentCodec(), kAudioTagG711);

    m_device->setOpenFails(false);
    EXPECT_TRUE(m_pipe->OpenOutput());
    writeBlock(320);
    EXPECT_EQ(m_pipe->queuedCount(), 1);
}

// A device that appears later is found while blocks keep coming, tried at
// most once a second; the block that finds it is queued and played.
TEST_F(SoundOutTest, MissingDeviceIsTriedAgainOnceASecondWhileBlocksArrive) {
    uint64_t nowMs = 5000;
    m_pipe->setRetryClock([&nowMs] { return nowMs; });
    m_device->setOpenFails(true);
    m_pipe->setOn(true);
    EXPECT_FALSE(m_pipe->OpenOutput());
    // 40 ms blocks for 2.5 s: the first try was at 5000, then 6000 and 7000.
    for (int i = 0; i < 63; ++i) {
        writeBlock(320);
        nowMs += 40;
    }
    EXPECT_EQ(m_device->failedOpenCount(), 3);
    EXPECT_EQ(m_pipe->queuedCount(), 0);

    m_device->setOpenFails(false);
    writeBlock(320); // 7520: under a second since the last try
    EXPECT_FALSE(m_pipe->output().isOpen());
    nowMs = 8000;
    const auto found = writeBlock(320);
    ASSERT_TRUE(m_pipe->output().isOpen());
    EXPECT_EQ(m_device->openCount(), 1);
    m_pipe->output().sync();
    // The device's three first buffers are filled before the block is queued
    // or after it; within four buffers the block that found it has played.
    play(4);
    EXPECT_NE(std::search(m_played.begin(), m_played.end(), found.begin(), found.end()),
              m_played.end());
}

TEST_F(SoundOutTest, VirtualTimeHandsBuffersBackAfterTheirPlayTime) {
    m_pipe->setOn(true);
    for (int i = 0; i < 3; ++i)
        writeBlock(800); // 1600 bytes: 100 ms each
    ASSERT_TRUE(m_pipe->output().isOpen());
    m_device->advanceTo(99);
    EXPECT_EQ(m_device->writtenCount(), 3u);
    m_device->advanceTo(200);
    m_pipe->output().sync();
    EXPECT_EQ(m_playedLengths, (std::vector<size_t>{1600, 1600}));
}

// Decoding on the writing thread and silence on the output thread share one
// G.723 state; run under ThreadSanitizer this shows any access outside the
// codec lock. Every buffer handed back is refilled, with data or silence.
TEST_F(SoundOutTest, WritingAndRefillingRunTogether) {
    m_pipe->setOn(true);
    std::vector<uint8_t> block(120);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 37 + 5);
    for (int i = 0; i < 3; ++i)
        m_pipe->WriteBlock(block.data(), block.size(), kAudioTagG723);
    ASSERT_TRUE(m_pipe->output().isOpen());

    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            m_pipe->WriteBlock(block.data(), block.size(), kAudioTagG723);
    });
    size_t handedBack = 0;
    for (int i = 0; i < 300; ++i) {
        handedBack += m_device->playBuffers(1);
        m_pipe->output().sync();
    }
    writer.join();
    EXPECT_EQ(handedBack, 300u);
    EXPECT_EQ(m_pipe->output().refillCount(), 300u);
    EXPECT_EQ(m_pipe->output().buffersOut(), 3);
}

TEST_F(SoundOutTest, DestroyingThePipeWithTheDeviceOpenClosesEverything) {
    m_pipe->setOn(true);
    for (int i = 0; i < 4; ++i)
        writeBlock(320);
    ASSERT_TRUE(m_pipe->output().isOpen());
    play(1);
    m_pipe.reset();
    EXPECT_EQ(m_device->liveDeviceCount(), 0);
}

} // namespace
} // namespace corvexa
