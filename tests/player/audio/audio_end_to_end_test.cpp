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
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "player/audio/pipe_sound.h"
#include "player/audio/sdl_wave_out.h"
#include "player/engine/engine_null_parts.h"
#include "player/engine/playback_engine.h"
#include "player/engine/recording_format.h"
#include "player/engine/recording_loader.h"
#include "tests/player/audio/recording_audio.h"
#include "tests/player/audio/wait_until.h"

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

std::string playToWav(const char* codec, const std::string& extraOptions, int playMs,
                      const std::string& output = "/dev/null") {
    const std::string wav = scratchFile(std::string("audio_") + codec + ".wav");
    std::remove(wav.c_str());
    const std::string command = std::string(CORVEXA_BINARY_DIR) +
                                "/tools/cli/corvexa-cli play --virtual-time --no-decode " +
                                extraOptions + " --max-ms " + std::to_string(playMs) +
                                " --audio-out " + wav + " " + fixture(codec) + " > " + output;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return wav;
}

// One line of corvexa-cli play --events: its virtual time, its kind and,
// for the audio of a second, which second.
struct PlayEvent {
    uint64_t t = 0;
    std::string kind;
    uint64_t second = 0;
};

uint64_t numberAfter(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + key.size() + 3));
}

struct PlayRun {
    std::vector<int16_t> samples; // the WAV file's
    std::vector<PlayEvent> events;
};

// corvexa-cli play --virtual-time --events --audio-out: the file and the
// events, both on the virtual clock.
PlayRun playWithEvents(const char* codec, const std::string& extraOptions, int playMs) {
    const std::string events = scratchFile(std::string("events_") + codec + ".jsonl");
    const std::string wav = playToWav(codec, "--events " + extraOptions, playMs, events);
    PlayRun run;
    run.samples = readPcm(wav, 44);
    std::ifstream lines(events);
    for (std::string line; std::getline(lines, line);) {
        const size_t kind = line.find("\"ev\":\"");
        if (kind == std::string::npos)
            continue;
        const size_t end = line.find('"', kind + 6);
        run.events.push_back({numberAfter(line, "t"), line.substr(kind + 6, end - kind - 6),
                              numberAfter(line, "second")});
    }
    std::remove(wav.c_str());
    std::remove(events.c_str());
    return run;
}

// What one virtual device plays, worked out from the output's rules: it
// opens with three buffers that go out unfilled (the pipe is switched on
// after the open); each buffer that comes back is refilled with the rest of
// the oldest queued block, at most one buffer's worth, or with the codec's
// next buffer of silence when nothing is queued; buffers play back to back at 8 samples a
// millisecond, and those that have ended when the device stops are played.
// A second's blocks are queued at the time its audio event reports; in these
// recordings they never arrive at the moment a buffer comes back, so the
// output thread's ticks do not matter.
struct QueuedSecond {
    uint64_t t;
    std::vector<std::vector<int16_t>> blocks;
};

std::vector<int16_t> devicePlays(uint64_t openMs, uint64_t stopMs,
                                 const std::vector<QueuedSecond>& queued,
                                 const std::vector<int16_t>& silence) {
    constexpr size_t kBufferSamples = 1000;
    std::deque<std::pair<double, std::vector<int16_t>>> out; // end time, samples
    double cursor = double(openMs);
    for (int i = 0; i < 3; ++i) {
        cursor += kBufferSamples / 8.0;
        out.emplace_back(cursor, std::vector<int16_t>(kBufferSamples, 0));
    }
    std::deque<std::vector<int16_t>> queue;
    size_t nextSecond = 0, playedOfHead = 0, silenceUsed = 0;
    std::vector<int16_t> played;
    while (!out.empty() && out.front().first <= double(stopMs)) {
        const auto [end, samples] = out.front();
        out.pop_front();
        played.insert(played.end(), samples.begin(), samples.end());
        while (nextSecond < queued.size() && double(queued[nextSecond].t) < end) {
            for (const auto& block : queued[nextSecond].blocks)
                queue.push_back(block);
            ++nextSecond;
        }
        std::vector<int16_t> refill;
        if (queue.empty()) {
            if (silenceUsed + kBufferSamples > silence.size())
                break; // longer than the test's silence: reported as a size mismatch
            refill.assign(silence.begin() + long(silenceUsed),
                          silence.begin() + long(silenceUsed + kBufferSamples));
            silenceUsed += kBufferSamples;
        } else {
            const auto& head = queue.front();
            const size_t count = std::min(head.size() - playedOfHead, kBufferSamples);
            refill.assign(head.begin() + long(playedOfHead),
                          head.begin() + long(playedOfHead + count));
            playedOfHead += count;
            if (playedOfHead == head.size()) {
                queue.pop_front();
                playedOfHead = 0;
            }
        }
        cursor += double(refill.size()) / 8.0;
        out.emplace_back(cursor, std::move(refill));
    }
    return played;
}

// The decoded blocks of a fixture, 25 to a second, and the silence the codec
// gives after them. Decoded as one stream (G.723 carries state from block to
// block and into its silence) and cut where the blocks end, all blocks being
// of one length.
struct DecodedFixture {
    std::vector<std::vector<std::vector<int16_t>>> bySecond;
    std::vector<int16_t> silence; // buffer after buffer
};

DecodedFixture decodeFixture(const test::RecordingAudio& audio) {
    constexpr int kSilenceBuffers = 40;
    const auto decoded = decodeDirectly(audio, kSilenceBuffers);
    const size_t blockSamples = decoded.size() - kSilenceBuffers * 1000;
    const size_t perBlock = blockSamples / audio.blocks.size();
    DecodedFixture fixture;
    fixture.bySecond.resize((audio.blocks.size() + 24) / 25);
    for (size_t i = 0; i < audio.blocks.size(); ++i)
        fixture.bySecond[i / 25].emplace_back(decoded.begin() + long(i * perBlock),
                                              decoded.begin() + long((i + 1) * perBlock));
    fixture.silence.assign(decoded.begin() + long(blockSamples), decoded.end());
    return fixture;
}

// The seconds' blocks queued at the times of the run's audio events from
// `from` on, up to a seek.
std::vector<QueuedSecond>
queuedSeconds(const PlayRun& run, size_t from,
              const std::vector<std::vector<std::vector<int16_t>>>& bySecond,
              uint64_t firstSecond) {
    std::vector<QueuedSecond> queued;
    for (size_t i = from; i < run.events.size() && run.events[i].kind != "seek"; ++i)
        if (run.events[i].kind == "audio")
            queued.push_back({run.events[i].t, bySecond.at(run.events[i].second - firstSecond)});
    return queued;
}

// Where two sample streams first differ, for the failure message.
std::string firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at sample " + std::to_string(mismatch.first - a.begin());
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
// virtual clock, the output thread brought up to date on every tick. What
// the file holds is exactly what the device plays by the end of the run:
// its three unfilled buffers, every decoded block in order, then silence,
// the same on every run however busy the machine is.
TEST(AudioEndToEnd, VirtualDeviceFileHoldsEverySampleInOrder) {
    constexpr int kPlayMs = 4500;
    for (const CodecCase& c : kCodecs) {
        SCOPED_TRACE(c.name);
        const PlayRun run = playWithEvents(c.name, "", kPlayMs);
        const auto audio = readRecordingAudio(fixture(c.name));
        const DecodedFixture decoded = decodeFixture(audio);
        const auto& bySecond = decoded.bySecond;
        ASSERT_FALSE(run.events.empty());
        const auto firstAudio = std::find_if(run.events.begin(), run.events.end(),
                                             [](const PlayEvent& e) { return e.kind == "audio"; });
        ASSERT_NE(firstAudio, run.events.end());
        const auto queued = queuedSeconds(run, size_t(firstAudio - run.events.begin()), bySecond,
                                          firstAudio->second);
        ASSERT_EQ(queued.size(), 3u);
        const auto expected = devicePlays(firstAudio->t, kPlayMs, queued, decoded.silence);
        // All of the sound and some silence after it.
        ASSERT_GT(expected.size(), 3000u + 75u * bySecond[0][0].size());
        EXPECT_TRUE(run.samples == expected) << firstDifference(run.samples, expected);
    }
}

// A seek stops the device at once and the landing second's audio opens a new
// one while the old one may still be handing back its buffers. What plays is
// the start of the recording up to the moment of the seek, then the seconds
// after the landing point, each part behind the three unfilled buffers of its
// device, then silence: exactly, since the output follows the virtual clock.
TEST(AudioEndToEnd, SeekStopsOneDeviceAndStartsTheNext) {
    constexpr int kPlayMs = 4500;
    const PlayRun run = playWithEvents("g711", "--seek 40@500", kPlayMs);
    const auto audio = readRecordingAudio(fixture("g711"));
    const DecodedFixture decoded = decodeFixture(audio);
    const auto& bySecond = decoded.bySecond;
    // G.711 has no state: silence is the same before and after a seek.
    ASSERT_EQ(audio.codecTag, kAudioTagG711);

    std::vector<size_t> audioEvents;
    size_t seek = run.events.size();
    for (size_t i = 0; i < run.events.size(); ++i) {
        if (run.events[i].kind == "audio")
            audioEvents.push_back(i);
        if (run.events[i].kind == "seek" && seek == run.events.size())
            seek = i;
    }
    ASSERT_LT(seek, run.events.size());
    ASSERT_FALSE(audioEvents.empty());
    const PlayEvent& first = run.events[audioEvents.front()];
    const auto landing =
        std::find_if(audioEvents.begin(), audioEvents.end(), [&](size_t i) { return i > seek; });
    ASSERT_NE(landing, audioEvents.end()) << "nothing after the seek played";
    const PlayEvent& resumed = run.events[*landing];
    EXPECT_GT(resumed.second, first.second + 1) << "the seek skips forward";

    std::vector<int16_t> expected = devicePlays(
        first.t, run.events[seek].t,
        queuedSeconds(run, audioEvents.front(), bySecond, first.second), decoded.silence);
    // Blocks of the first second played before the seek.
    ASSERT_GT(expected.size(), 3000u);
    const auto after = devicePlays(
        resumed.t, kPlayMs, queuedSeconds(run, *landing, bySecond, first.second), decoded.silence);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_TRUE(run.samples == expected) << firstDifference(run.samples, expected);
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
