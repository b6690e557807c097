// The SDL2 device for real: SDL's disk driver plays into a file at the pace
// of a sound card, through SDL's own audio thread and our callback.
#include "player/audio/sdl_wave_out.h"
#include "tests/player/audio/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include "player/audio/pipe_sound.h"
#include "player/engine/recording_format.h"
#include "tests/player/audio/audio_test_signals.h"

namespace corvexa {
namespace {

using test::fromUlaw;
using test::positiveTone;
using test::toUlaw;

std::vector<int16_t> readSamples(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(SdlWaveOut, DiskDriverPlaysEveryQueuedSampleInOrder) {
    const std::string path =
        testing::TempDir() + "corvexa_sdl_disk_audio_" + std::to_string(getpid()) + ".raw";
    std::remove(path.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);

    std::vector<int16_t> expected;
    {
        CPipeSound pipe(makeSdlWaveOut());
        pipe.setOn(true);
        for (int block = 0; block < 12; ++block) {
            const auto ulaw = toUlaw(positiveTone(320, block));
            pipe.WriteBlock(ulaw.data(), ulaw.size(), kAudioTagG711);
            const auto pcm = fromUlaw(ulaw);
            expected.insert(expected.end(), pcm.begin(), pcm.end());
        }
        ASSERT_TRUE(pipe.output().isOpen()) << "the disk driver should open";
        ASSERT_TRUE(test::eventually([&] { return pipe.queuedCount() == 0; }));
        // Once all three buffers have come back again the last block has
        // gone through SDL's callback.
        const uint64_t refills = pipe.output().refillCount();
        ASSERT_TRUE(test::eventually([&] { return pipe.output().refillCount() >= refills + 3; }));
        pipe.setOn(false);
        pipe.StopOutput();
    } // closing the device ends SDL's audio thread and closes the file

    auto played = readSamples(path);
    // Zeros are G.711 silence or SDL waiting for a buffer; the tone has none.
    std::erase(played, 0);
    EXPECT_EQ(played, expected);
    std::remove(path.c_str());
}

TEST(SdlWaveOut, NoSoundDeviceMeansSilentPlayback) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    CPipeSound pipe(makeSdlWaveOut());
    EXPECT_FALSE(pipe.OpenOutput());
    pipe.setOn(true);
    const auto ulaw = toUlaw(positiveTone(320, 0));
    for (int i = 0; i < 4; ++i)
        pipe.WriteBlock(ulaw.data(), ulaw.size(), kAudioTagG711);
    EXPECT_FALSE(pipe.output().isOpen());
    EXPECT_EQ(pipe.queuedCount(), 0);
}

} // namespace
} // namespace corvexa
