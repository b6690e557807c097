// corvexa-cli play --audio-out over msdmux recordings that end with sound:
// the command stays until the queued sound has played, so the WAV file holds
// every decoded sample of the recording, in walk order.
#include "tests/tools/tool_runner.h"

#include "tests/player/audio/recording_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvexa {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

std::vector<int16_t> wavSamplesWithoutZeros(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    if (bytes.size() < 44)
        return {};
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    std::erase(samples, 0);
    return samples;
}

TEST(CliPlayAudio, WavHoldsEveryDecodedSampleUpToTheEnd) {
    struct Case {
        const char* codec;
        std::vector<std::string> shape; // msdmux damage options
    };
    // The pipe fills a dry queue with the codec's silence, which runs through
    // the G.723 decoder's state: where the queue runs dry mid-recording (a
    // hole, a second without sound) a fresh decode of the blocks is no longer
    // the oracle for that codec, so its gapped case keeps the sound flowing.
    const Case cases[] = {
        {"g711", {}},
        {"g723", {}},
        {"adpcm", {}},
        {"g711", {"--gap", "1:2", "--audio-only", "3", "--video-only", "4"}},
        {"adpcm", {"--gap", "1:2", "--audio-only", "3", "--video-only", "4"}},
        {"g723", {"--audio-only", "2"}},
    };
    ScratchDir dir("cmd_play_audio");
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::string(c.codec) + "_" + std::to_string(n++);
        SCOPED_TRACE(name);
        const std::string recording = dir.file(name + ".msd");
        std::vector<std::string> args = {"--synthetic", "--size",  "176x144", "--duration",
                                         "7",           "--audio", c.codec,   "-o",
                                         recording,     "--quiet"};
        args.insert(args.end(), c.shape.begin(), c.shape.end());
        ASSERT_EQ(runProgram(MSDMUX_PATH, args).status, 0);

        const std::string wav = dir.file(name + ".wav");
        ASSERT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", "--virtual-time", "--no-decode",
                                                "--audio-out", wav, recording})
                      .status,
                  0);
        const auto audio = test::readRecordingAudio(recording);
        ASSERT_FALSE(audio.blocks.empty());
        auto expected = test::decodeDirectly(audio, 0);
        std::erase(expected, 0);
        const auto played = wavSamplesWithoutZeros(wav);
        // Whatever silence follows the last block; the blocks themselves whole.
        ASSERT_GE(played.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
    }
}

} // namespace
} // namespace corvexa
