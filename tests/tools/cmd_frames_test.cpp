// corvexa-cli frames over recordings made by msdmux: every picture the player
// decodes equals libavcodec's own decode of the recording's video payloads.
#include "player/engine/recording_format.h"
#include "player/engine/recording_loader.h"
#include "tests/player/engine/video_test_streams.h"
#include "tests/tools/recording_payloads.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace corvexa {
namespace {

using testing_tools::readFile;
using testing_tools::runProgram;
using testing_tools::ScratchDir;
using testing_tools::videoPayloads;

// "W H md5" lines as libavcodec alone decodes the payloads.
std::string referenceLines(AVCodecID codecId, const std::vector<std::vector<uint8_t>>& payloads) {
    // Picture order is kept as referenceDecode returns it and each line ends in a newline, so one
    // string comparison with the output of "frames --md5" covers count, order, size and content
    // together.
    std::ostringstream lines;
    for (const auto& p : corvexa::testing::referenceDecode(codecId, payloads))
        lines << p.width << ' ' << p.height << ' ' << p.md5 << '\n';
    return lines.str();
}

// codec goes to msdmux as text and codecId to libavcodec, so both must name the same codec or the
// reference decode reads the payloads as the wrong format.
struct RecordingCase {
    const char* codec;
    AVCodecID codecId;
    const char* size;
};

// Of the four sizes only 202x114 is not a multiple of 16 both ways (202 = 12 * 16 + 10, 114 = 7 *
// 16 + 2). Both codecs code in 16x16 macroblocks, so that case also compares pictures cropped from
// a larger coded area.
TEST(CliFrames, EveryPictureMatchesLibavcodec) {
    const RecordingCase cases[] = {
        {"h264", AV_CODEC_ID_H264, "320x240"},    {"h264", AV_CODEC_ID_H264, "640x352"},
        {"h264", AV_CODEC_ID_H264, "1280x720"},   {"h264", AV_CODEC_ID_H264, "202x114"},
        {"mpeg4", AV_CODEC_ID_MPEG4, "320x240"},  {"mpeg4", AV_CODEC_ID_MPEG4, "640x352"},
        {"mpeg4", AV_CODEC_ID_MPEG4, "1280x720"}, {"mpeg4", AV_CODEC_ID_MPEG4, "202x114"},
    };
    ScratchDir dir("frames");
    for (const RecordingCase& c : cases) {
        const std::string label = std::string(c.codec) + " " + c.size;
        // Codec and size together give each case its own file, such as h264320x240.msd.
        const std::string path = dir.file(std::string(c.codec) + c.size + ".msd");
        ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--codec", c.codec, "--size", c.size,
                                           "--fps", "6", "--keyint", "4", "--duration", "2",
                                           "--audio", "none", "-o", path, "--quiet"})
                      .status,
                  0)
            << label;
        const auto payloads = videoPayloads(readFile(path));
        // 6 frames a second for 2 seconds make 12 payloads; changing --fps or --duration above
        // changes this number.
        ASSERT_EQ(payloads.size(), 12u) << label;
        const std::string expected = referenceLines(c.codecId, payloads);
        // Without this, a reference decode that yields nothing would equal a command that prints
        // nothing.
        ASSERT_FALSE(expected.empty()) << label;

        const auto r = runProgram(CORVEXA_CLI_PATH, {"frames", path, "--md5"});
        // EXPECT rather than ASSERT lets the loop go on to the other codecs and sizes after a
        // mismatch.
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.out, expected) << label;
    }
}

TEST(CliFrames, SizesOnlyWithoutMd5) {
    ScratchDir dir("frames");
    const std::string path = dir.file("r.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--fps", "3", "--duration",
                                       "1", "-o", path, "--quiet"})
                  .status,
              0);
    const auto r = runProgram(CORVEXA_CLI_PATH, {"frames", path});
    EXPECT_EQ(r.status, 0);
    // One second at 3 frames a second gives three lines, and without --md5 a line ends after the
    // height.
    EXPECT_EQ(r.out, "64 48\n64 48\n64 48\n");
}

TEST(CliFrames, UnknownVideoTagDecodesNothing) {
    // A recording whose header names the "H264" camera record stream but
    // whose payloads are H.264 Annex B: libtalvik refuses every one (a record
    // header byte of 0), frames keep their time, no picture comes out.
    ScratchDir dir("frames");
    const std::string path = dir.file("r.msd");
    // The four overwrites set bytes 52 to 55 to 72, 50, 54 and 52, the ASCII codes of "H264". Only
    // the tag changes; the payloads stay as msdmux encoded them.
    ASSERT_EQ(
        runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--fps", "3", "--duration", "1",
                                 "--overwrite", "52:1:72", "--overwrite", "53:1:50", "--overwrite",
                                 "54:1:54", "--overwrite", "55:1:52", "-o", path, "--quiet"})
            .status,
        0);
    const auto file = readFile(path);
    // Proves that the overwrites hit the tag field: read as little-endian, the bytes give
    // 0x34363248. Otherwise the empty output below could have another cause.
    ASSERT_EQ(loadLe32(file.data() + 52), kVideoTagTalvik);
    const auto r = runProgram(CORVEXA_CLI_PATH, {"frames", path, "--md5"});
    // Payloads that give no picture are not a failure of the command: it still exits with 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // Each frame still takes its time slot: the walk shows as many frames and
    // ends at the same virtual time as for the same recording tagged H.264.
    const std::string decodable = dir.file("h264.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--fps", "3", "--duration",
                                       "1", "-o", decodable, "--quiet"})
                  .status,
              0);
    // Group 1 is frames shown, group 2 pictures decoded, group 3 the end time in ms.
    const std::regex summary(
        R"re((\d+) frames shown \((\d+) pictures decoded\).* after (\d+) ms)re");
    // An smatch holds iterators into the searched string, so both outputs are kept in named
    // variables that outlive the checks below.
    std::smatch withTalvikTag, withH264Tag;
    const std::string talvikOut =
        runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time"}).out;
    const std::string h264Out =
        runProgram(CORVEXA_CLI_PATH, {"play", decodable, "--virtual-time"}).out;
    ASSERT_TRUE(std::regex_search(talvikOut, withTalvikTag, summary)) << talvikOut;
    ASSERT_TRUE(std::regex_search(h264Out, withH264Tag, summary)) << h264Out;
    EXPECT_EQ(withTalvikTag[1], "3");
    EXPECT_EQ(withTalvikTag[2], "0");
    EXPECT_EQ(withH264Tag[2], "3");
    EXPECT_EQ(withTalvikTag[1], withH264Tag[1]);
    EXPECT_EQ(withTalvikTag[3], withH264Tag[3]);
}

TEST(CliFrames, PlayEventsCarryTheSamePictures) {
    ScratchDir dir("frames");
    const std::string path = dir.file("r.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "320x240", "--fps", "5",
                                       "--duration", "2", "-o", path, "--quiet"})
                  .status,
              0);
    const auto frames = runProgram(CORVEXA_CLI_PATH, {"frames", path, "--md5"});
    const auto play =
        runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time", "--events", "--md5"});
    ASSERT_EQ(play.status, 0);
    // The dot does not match a newline, so a match cannot join the event name of one line to the
    // size of another. Width, height and md5 must stay adjacent and in this order in the event.
    const std::regex frameEvent(
        R"re("ev":"frame".*"width":(\d+),"height":(\d+),"md5":"([0-9a-f]{32})")re");
    std::string fromEvents;
    // Rebuilds the "W H md5" line format from the events, in output order, so that the result
    // compares directly with the text of the frames command.
    for (auto it = std::sregex_iterator(play.out.begin(), play.out.end(), frameEvent);
         it != std::sregex_iterator(); ++it)
        fromEvents += (*it)[1].str() + ' ' + (*it)[2].str() + ' ' + (*it)[3].str() + '\n';
    // 5 frames a second for 2 seconds; the fixed count also keeps two empty outputs from passing
    // as equal.
    EXPECT_EQ(std::count(fromEvents.begin(), fromEvents.end(), '\n'), 10);
    EXPECT_EQ(fromEvents, frames.out);
}

// A file that is not there, a missing argument and an unknown option share exit status 2.
TEST(CliFrames, RefusesWhatItCannotLoad) {
    ScratchDir dir("frames");
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"frames", dir.file("missing.msd")}).status, 2);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"frames"}).status, 2);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"frames", "a.msd", "--bogus"}).status, 2);
}

} // namespace
} // namespace corvexa
