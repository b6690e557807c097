// corvexa-cli snapshot and play --speed over recordings made by msdmux: the
// picture after going to a time and stepping is libavcodec's decode of the
// same frame, and the recorded timeline runs at the chosen speed.
#include "tests/player/engine/video_test_streams.h"
#include "tests/tools/recording_payloads.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvexa {
namespace {

using testing_tools::readFile;
using testing_tools::runProgram;
using testing_tools::ScratchDir;

TEST(CliSnapshot, PicturesAfterGoingToATimeAndSteppingAreLibavcodecs) {
    ScratchDir dir("snapshot");
    const std::string path = dir.file("r.msd");
    // 10 frames a second (at 0, 100, ... ms), key frames 7 apart.
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "160x96", "--fps", "10", "--keyint",
                                       "7", "--duration", "8", "-o", path, "--quiet"})
                  .status,
              0);
    const auto reference =
        testing::referenceDecode(AV_CODEC_ID_H264, testing_tools::videoPayloads(readFile(path)));
    ASSERT_EQ(reference.size(), 80u);
    const auto line = [&](size_t frame) {
        return std::to_string(reference[frame].width) + " " +
               std::to_string(reference[frame].height) + " " + reference[frame].md5 + "\n";
    };

    struct At {
        const char* time;
        int frame; // the last frame at or before it
    };
    const At times[] = {{"+0", 0}, {"+2.35", 23}, {"+5", 50}, {"+7.95", 79}, {"+100", 79}};
    for (const At& at : times) {
        for (int step = -30; step <= 30; step += at.frame == 23 ? 1 : 7) {
            const auto r = runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", at.time,
                                                         "--step", std::to_string(step), "--md5"});
            const int expected = std::clamp(at.frame + step, 0, 79);
            EXPECT_EQ(r.status, 0) << at.time << " step " << step;
            EXPECT_EQ(r.out, line(static_cast<size_t>(expected))) << at.time << " step " << step;
        }
    }
    // Before the recording: its first frame; UTC and local forms of the same time.
    EXPECT_EQ(
        runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "2023-12-31T23:00:00Z", "--md5"})
            .out,
        line(0));
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH,
                         {"snapshot", path, "--at", "2024-01-01T00:00:03.050Z", "--md5"})
                  .out,
              line(30));
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "+1"}).out, "160 96\n");
}

TEST(CliSnapshot, RefusesWhatItCannotDo) {
    ScratchDir dir("snapshot");
    const std::string path = dir.file("r.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--fps", "5", "--duration",
                                       "1", "-o", path, "--quiet"})
                  .status,
              0);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path}).status, 2); // no --at
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "noon"}).status, 2);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "+0", "--step", "x"}).status,
              2);
    EXPECT_EQ(
        runProgram(CORVEXA_CLI_PATH, {"snapshot", dir.file("missing.msd"), "--at", "+0"}).status,
        1);
}

TEST(CliPlay, SpeedRunsTheRecordedTimelineFasterOrSlower) {
    ScratchDir dir("speed");
    const std::string path = dir.file("r.msd");
    // 20 s at 25 frames a second: 19.96 s from the first frame to the last.
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--duration", "20", "-o",
                                       path, "--quiet"})
                  .status,
              0);
    struct Case {
        const char* speed;
        int expectedMs;
    };
    for (const Case c : {Case{"4", 4990}, Case{"1/2", 39920}, Case{"0.5", 39920}}) {
        const auto r = runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time", "--events",
                                                     "--no-decode", "--speed", c.speed});
        ASSERT_EQ(r.status, 0) << c.speed;
        // The first and the last frame events' times.
        const auto firstAt = r.out.find("\"ev\":\"frame\"");
        const auto lastAt = r.out.rfind("\"ev\":\"frame\"");
        ASSERT_NE(firstAt, std::string::npos);
        const auto timeOf = [&](size_t at) {
            const size_t start = r.out.rfind("{\"t\":", at) + 5;
            return std::stoi(r.out.substr(start));
        };
        EXPECT_NEAR(timeOf(lastAt) - timeOf(firstAt), c.expectedMs, 20) << c.speed;
    }
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", path, "--speed", "3"}).status, 2);
}

} // namespace
} // namespace corvexa
