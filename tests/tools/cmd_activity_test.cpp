// corvexa-cli activity over recordings written by the writer library with a
// known content per second: bytes, frames, key frames and sound per second,
// the gaps between recorded seconds, and what a damaged chain leaves.
#include "tests/tools/tool_runner.h"
#include "tools/msdwriter/msd_writer.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvexa {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

// Writes small recordings with MsdWriter, runs the activity command on them as a separate program
// and compares its report with what was written. A plan of seconds drives the first test: the same
// entries produce the records and the expected totals. parseActivity turns the JSON into one field
// map per second plus the raw gaps text, which the intact and damaged cases both check. The last
// test covers exit statuses for a file that cannot be read as a recording and for bad arguments.
struct SecondPlan {
    uint32_t offset; // seconds after t0
    std::vector<size_t> frames;
    int keyFrames;
    std::vector<size_t> audioBlocks;
};

struct Parsed {
    std::vector<std::map<std::string, std::string>> seconds;
    std::string gaps;
};

// Works by pattern, not as a general JSON parser: an object counts as a second only if "time" is
// its first key, and it ends at the first closing brace, so it must stay flat. Quoted values are
// not picked up, only bare numbers and words such as true.
Parsed parseActivity(const std::string& json) {
    Parsed p;
    const std::regex object(R"re(\{("time": [^}]*)\})re");
    const std::regex field(R"re("([a-z_]+)": ([a-z0-9]+))re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), object);
         it != std::sregex_iterator(); ++it) {
        // Must be a named string: the field iterator below keeps pointing into it while it runs.
        const std::string body = (*it)[1];
        std::map<std::string, std::string> fields;
        for (auto f = std::sregex_iterator(body.begin(), body.end(), field);
             f != std::sregex_iterator(); ++f)
            fields[(*f)[1]] = (*f)[2];
        p.seconds.push_back(fields);
    }
    // The pattern is tied to the end of the output, so "gaps" has to be the last key. If it is not
    // found, gaps stays empty, which differs from the "[]" of a report without gaps.
    std::smatch gaps;
    if (std::regex_search(json, gaps, std::regex(R"re("gaps": (\[.*\])\}\s*$)re")))
        p.gaps = gaps[1];
    return p;
}

TEST(CliActivity, EachSecondsRecordsAndTheGapsBetweenThem) {
    const uint32_t t0 = 1704067200;
    // Sizes differ between frames so that a missed or doubled record changes the sum: the first
    // second holds 5000 + 300 + 280 = 5580 video bytes and 1600 sound bytes.
    const std::vector<SecondPlan> plan = {
        {0, {5000, 300, 280}, 1, {800, 800}},
        {1, {420, 410}, 0, {800}},
        {4, {6000}, 1, {}},          // after a gap of two seconds, video only
        {5, {}, 0, {800, 800, 400}}, // sound only
        {9, {7000, 100}, 1, {800}},  // after a gap of three seconds
    };
    msd::MsdWriter w({.deviceName = "Yard", .width = 64, .height = 48, .startTime = t0});
    for (const SecondPlan& s : plan) {
        w.beginSecond(t0 + s.offset);
        // Frames lie 100 ms apart, and the first keyFrames of them are the key frames.
        for (size_t i = 0; i < s.frames.size(); ++i)
            w.addVideoFrame(std::vector<uint8_t>(s.frames[i], 0x11), static_cast<uint16_t>(i * 100),
                            static_cast<int>(i) < s.keyFrames ? kKeyFrameType : 0);
        for (size_t bytes : s.audioBlocks)
            w.addAudioBlock(std::vector<uint8_t>(bytes, 0xff));
    }
    ScratchDir dir("activity");
    const std::string path = dir.file("a.msd");
    ASSERT_TRUE(msd::saveFile(path, w.finish()));

    const auto r = runProgram(CORVEXA_CLI_PATH, {"activity", path, "--json"});
    ASSERT_EQ(r.status, 0);
    const Parsed p = parseActivity(r.out);
    // Five entries, not ten: missing seconds get no entry of their own. This has to stop the test
    // on a mismatch, because the loop indexes both lists together.
    ASSERT_EQ(p.seconds.size(), plan.size()) << r.out;
    for (size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        uint64_t videoBytes = 0, soundBytes = 0;
        for (size_t b : plan[i].frames)
            videoBytes += b;
        for (size_t b : plan[i].audioBlocks)
            soundBytes += b;
        const auto& s = p.seconds[i];
        // at() throws on a missing field, so a renamed key fails the test instead of comparing an
        // empty string.
        EXPECT_EQ(s.at("time"), std::to_string(t0 + plan[i].offset));
        EXPECT_EQ(s.at("video_bytes"), std::to_string(videoBytes));
        EXPECT_EQ(s.at("frames"), std::to_string(plan[i].frames.size()));
        EXPECT_EQ(s.at("key_frames"), std::to_string(plan[i].keyFrames));
        EXPECT_EQ(s.at("sound_bytes"), std::to_string(soundBytes));
        EXPECT_EQ(s.at("intact"), "true");
    }
    // Both ends of a gap are missing seconds. Between recorded seconds 1 and 4 it runs from 2 to
    // 3, and between 5 and 9 from 6 to 8.
    const std::string expectedGaps = "[[" + std::to_string(t0 + 2) + ", " + std::to_string(t0 + 3) +
                                     "], [" + std::to_string(t0 + 6) + ", " +
                                     std::to_string(t0 + 8) + "]]";
    EXPECT_EQ(p.gaps, expectedGaps);

    // The readable form lists the gaps in their place.
    const auto text = runProgram(CORVEXA_CLI_PATH, {"activity", path});
    // t0 is midnight UTC, so the first gap starts at 00:00:02; counting both ends, 2 to 3 makes 2
    // s.
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("2024-01-01 00:00:02  gap until 2024-01-01 00:00:03 (2 s)"),
              std::string::npos)
        << text.out;
}

// A frame chain broken in the second second: that second is marked damaged
// and counts what came before the break; the seconds after it still count.
TEST(CliActivity, BrokenFrameChainMarksItsSecond) {
    const uint32_t t0 = 1704067200;
    msd::MsdWriter w({.deviceName = "Yard", .width = 64, .height = 48, .startTime = t0});
    for (uint32_t s = 0; s < 3; ++s) {
        w.beginSecond(t0 + s);
        for (int f = 0; f < 3; ++f)
            w.addVideoFrame(std::vector<uint8_t>(100, 0x22), static_cast<uint16_t>(f * 300),
                            f == 0 ? kKeyFrameType : 0);
        w.addAudioBlock(std::vector<uint8_t>(800, 0xff));
    }
    // Gives the file offsets of the frame records in writing order. With three frames a second,
    // entries 3 to 5 belong to the second second, so entry 4 is its middle frame.
    const msd::MsdLayout layout = w.layout();
    std::vector<uint8_t> file = w.finish();
    // The second second's second frame loses its record magic.
    file[static_cast<size_t>(layout.videoFrames[4])] = 0;
    ScratchDir dir("activity");
    const std::string path = dir.file("d.msd");
    ASSERT_TRUE(msd::saveFile(path, file));

    const auto r = runProgram(CORVEXA_CLI_PATH, {"activity", path, "--json"});
    // Damage inside a second is reported in the output, not through the exit status.
    ASSERT_EQ(r.status, 0);
    const Parsed p = parseActivity(r.out);
    ASSERT_EQ(p.seconds.size(), 3u) << r.out;
    EXPECT_EQ(p.seconds[0].at("intact"), "true");
    EXPECT_EQ(p.seconds[1].at("intact"), "false");
    // Frames are reached through the link in the one before, so the third is lost along with the
    // second although its own bytes are unchanged.
    EXPECT_EQ(p.seconds[1].at("frames"), "1");
    // Seconds are linked to each other apart from their frames, so the walk gets past the broken
    // one.
    EXPECT_EQ(p.seconds[2].at("intact"), "true");
    EXPECT_EQ(p.seconds[2].at("frames"), "3");
    EXPECT_EQ(p.seconds[2].at("sound_bytes"), "800");
    // A damaged second still counts as recorded and opens no gap.
    EXPECT_EQ(p.gaps, "[]");
}

TEST(CliActivity, RefusedFileAndBadCommandLines) {
    ScratchDir dir("activity");
    const std::string path = dir.file("short.msd");
    ASSERT_TRUE(msd::saveFile(path, std::vector<uint8_t>(100, 0)));
    // A hundred zero bytes hold no usable header. With --json the refusal is still reported as an
    // "error" field in the output, next to status 2.
    const auto refused = runProgram(CORVEXA_CLI_PATH, {"activity", path, "--json"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.out.find("\"error\": "), std::string::npos);
    // A missing path and an unknown option end with the same status as a refused file.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"activity"}, {"activity", path, "--bogus"}})
        EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, args).status, 2);
}

} // namespace
} // namespace corvexa
