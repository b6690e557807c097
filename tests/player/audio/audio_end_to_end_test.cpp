// Recordings written by msdmux with each audio codec, played by the real
// engine into the real pipe and output thread: what reaches the device must
// be every decoded block, in order, with silence only where the queue ran
// dry. The synthetic tone changes pitch every second, so a lost or misplaced
// second shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "ccorvexa.h"
#include "engine_null_parts.h"
#include "pipe_sound.h"
#include "recording_audio.h"
#include "recording_format.h"
#include "recording_loader.h"
#include "sdl_wave_out.h"
#include "wait_until.h"

namespace corvexa {
namespace {

using test::decodeDirectly;
using test::readRecordingAudio;

struct CodecCase {
    const char* name;
    uint32_t tag;
};

const CodecCase kCodecs[] = {
    {"g711", kAudioTagG711}, {"g723", kAudioTagG723}, {"adpcm", kAudioTagAdpcm}};

std::string fixture(const char* codec) {
    return std::string(CORVEXA_FIXTURE_DIR) + "/audio_" + codec + ".msd";
}

std::vector<int16_t> readPcm(const std::string& path, size_t skipBytes) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    if (bytes.size() < skipBytes)
        return {};
    std::vector<int16_t> samples((bytes.size() - skipBytes) / 2);
    std::memcpy(samples.data(), bytes.data() + skipBytes, samples.size() * 2);
    return samples;
}

// ctest runs each test in its own process, several at once: every file a
// test writes carries its process id so no two tests share one.
std::string scratchFile(const std::string& name) {
    return testing::TempDir() + "corvexa_" + std::to_string(getpid()) + "_" + name;
}

std::vector<int16_t> withoutZeros(std::vector<int16_t> samples) {
    std::erase(samples, 0);
    return samples;
}

std::string playToWav(const char* codec, const std::string& extraOptions, int playMs) {
    const std::string wav = scratchFile(std::string("audio_") + codec + ".wav");
    std::remove(wav.c_str());
    const std::string command = std::string(CORVEXA_BINARY_DIR) +
                                "/tools/cli/corvexa-cli play --virtual-time --no-decode " +
                                extraOptions + " --max-ms " + std::to_string(playMs) +
                                " --audio-out " + wav + " " + fixture(codec) + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return wav;
}

TEST(AudioEndToEnd, FixturesCarryEachCodec) {
    for (const CodecCase& c : kCodecs) {
        SCOPED_TRACE(c.name);
        const auto audio = readRecordingAudio(fixture(c.name));
        EXPECT_EQ(audio.codecTag, c.tag);
        EXPECT_EQ(audio.blocks.size(), 75u); // 3 seconds of 320-sample blocks
    }
}

// corvexa-cli play --virtual-time --audio-out: the virtual device on the
// virtual clock; what the file holds is the decoded stream, sample for sample.
TEST(AudioEndToEnd, VirtualDeviceFileHoldsEverySampleInOrder) {
    constexpr int kPlayMs = 4500;
    for (const CodecCase& c : kCodecs) {
        SCOPED_TRACE(c.name);
        const std::string wav = playToWav(c.name, "", kPlayMs);
        const auto played = readPcm(wav, 44);
        const auto audio = readRecordingAudio(fixture(c.name));
        // The engine opens the device before it switches the pipe on, so the
        // first three buffers go out unfilled; then every block in order, then
        // the codec's silence. How far the output thread got when the run
        // stopped depends on how busy the machine is, so what played must be
        // a whole-buffer prefix of that stream holding at least the first
        // second of blocks.
        std::vector<int16_t> expected(3000, 0);
        const auto decoded = decodeDirectly(audio, 100);
        expected.insert(expected.end(), decoded.begin(), decoded.end());
        ASSERT_EQ(played.size() % 1000, 0u);
        ASSERT_GE(played.size(), 3000u + 8000u);
        ASSERT_LE(played.size(), expected.size());
        EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin()));
        std::remove(wav.c_str());
    }
}

// A seek stops the device at once and the next second's audio opens a new
// one while the old one may still be handing back its buffers. What plays is
// the start of the recording up to the seek, then the seconds after the
// landing point, each part behind the three unfilled buffers of its device.
TEST(AudioEndToEnd, SeekStopsOneDeviceAndStartsTheNext) {
    const std::string wav = playToWav("g711", "--seek 40@500", 4500);
    const auto played = readPcm(wav, 44);
    std::remove(wav.c_str());
    const auto audio = readRecordingAudio(fixture("g711"));
    std::vector<std::vector<int16_t>> blocks;
    for (const auto& block : audio.blocks)
        blocks.push_back(decodeDirectly({audio.codecTag, {block}}, 0));

    size_t at = 0;
    auto takeZeros = [&](size_t count) {
        const bool zeros = at + count <= played.size() &&
                           std::all_of(played.begin() + long(at), played.begin() + long(at + count),
                                       [](int16_t s) { return s == 0; });
        at += count;
        return zeros;
    };
    auto takeBlock = [&](size_t index) {
        const auto& block = blocks[index];
        if (at + block.size() > played.size() ||
            !std::equal(block.begin(), block.end(), played.begin() + long(at)))
            return false;
        at += block.size();
        return true;
    };

    ASSERT_TRUE(takeZeros(3000));
    size_t beforeSeek = 0;
    while (beforeSeek < blocks.size() && takeBlock(beforeSeek))
        ++beforeSeek;
    EXPECT_GT(beforeSeek, 0u);
    ASSERT_TRUE(takeZeros(3000)) << "the new device's unfilled buffers; " << beforeSeek
                                 << " blocks before the seek, " << played.size() << " samples";
    size_t landing = beforeSeek;
    while (landing < blocks.size() && !takeBlock(landing))
        ++landing;
    ASSERT_LT(landing, blocks.size()) << "nothing after the seek played";
    EXPECT_GT(landing, beforeSeek) << "the seek skips forward";
    EXPECT_EQ(landing % 25, 0u) << "the audio after a seek starts with a second";
    for (size_t next = landing + 1; next < blocks.size(); ++next)
        ASSERT_TRUE(takeBlock(next)) << next;
    EXPECT_TRUE(takeZeros(played.size() - at)) << "then G.711 silence";
}

// A panel that only waits for the walk to end.
class QuietPanel final : public NullEngineOwner, public NullEngineObserver {
public:
    void onFinished() override {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    bool waitFinished() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_finished; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
};

// The same through SDL's disk driver in real time: SDL's own audio thread
// pulls from our callback at a sound card's pace. Zeros may appear wherever
// SDL found no buffer ready; apart from them, the file is the decoded blocks
// in order, then the codec's silence.
TEST(AudioEndToEnd, SdlDiskDriverPlaysEverySampleInOrder) {
    for (const CodecCase& c : kCodecs) {
        SCOPED_TRACE(c.name);
        const std::string raw = scratchFile(std::string("audio_") + c.name + ".raw");
        std::remove(raw.c_str());
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
        {
            QuietPanel panel;
            CPipeSound pipe(makeSdlWaveOut());
            CCorvexa engine;
            engine.setOwner(&panel);
            engine.setObserver(&panel);
            engine.setDiagnosticsToStdout(false);
            engine.setAudioPipe(&pipe);
            ASSERT_TRUE(LoadRecording(fixture(c.name), engine).loaded);
            engine.Play();
            ASSERT_TRUE(panel.waitFinished());
            ASSERT_TRUE(test::eventually([&] { return pipe.queuedCount() == 0; }));
            const uint64_t refills = pipe.output().refillCount();
            ASSERT_TRUE(
                test::eventually([&] { return pipe.output().refillCount() >= refills + 3; }));
            engine.StopPlayback();
        }
        const auto audio = readRecordingAudio(fixture(c.name));
        const auto expected = withoutZeros(decodeDirectly(audio, 0));
        const auto played = withoutZeros(readPcm(raw, 0));
        ASSERT_GE(played.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
        std::remove(raw.c_str());
    }
}

} // namespace
} // namespace corvexa
