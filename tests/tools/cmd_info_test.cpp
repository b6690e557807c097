// corvexa-cli info over recordings made by msdmux and by the writer library.
#include "player/engine/recording_loader.h"
#include "tests/tools/tool_runner.h"
#include "tools/msdwriter/msd_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace corvexa {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

// The top-level fields of the one-line JSON object info prints: numbers and
// booleans as written, strings with their quotes.
std::map<std::string, std::string> jsonFields(const std::string& json) {
    // Not a full JSON parser. A key needs lower-case letters or underscores, then a colon and
    // exactly one space. In a string, a backslash is taken together with the next character, so an
    // escaped quote does not end the value. Bare values hold digits, lower-case letters and minus
    // signs only, so 1.5 would be stored as 1. If a key comes twice, the later value wins.
    std::map<std::string, std::string> fields;
    const std::regex field(R"re("([a-z_]+)": ("(?:[^"\\]|\\.)*"|[-0-9a-z]+))re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), field);
         it != std::sregex_iterator(); ++it)
        fields[(*it)[1]] = (*it)[2];
    return fields;
}

TEST(CliInfo, JsonDescribesAMsdmuxRecording) {
    ScratchDir dir("info");
    const std::string path = dir.file("r.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size",       "96x64", "--fps",
                                       "10",          "--keyint",     "5",     "--duration",
                                       "3",           "--device",     "Yard",  "--start-time",
                                       "1600000000",  "--index-span", "4096",  "--gap",
                                       "1:2",         "-o",           path,    "--quiet"})
                  .status,
              0);
    const auto r = runProgram(CORVEXA_CLI_PATH, {"info", path, "--json"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.front(), '{');
    const auto f = jsonFields(r.out);
    // The counts follow from the options: 10 frames a second over 3 recorded seconds are 30
    // frames, and a key frame every 5 makes 6. The 75 audio blocks are 25 for each recorded
    // second. The gap adds to the duration (3 + 2 = 5) but not to "seconds", which counts recorded
    // ones.
    const std::map<std::string, std::string> expected = {
        {"file", "\"" + path + "\""},
        {"size", std::to_string(std::filesystem::file_size(path))},
        {"device", "\"Yard\""},
        {"video_codec", "16"},
        {"width", "96"},
        {"height", "64"},
        {"audio_codec", "\"G711\""},
        {"start_time", "1600000000"},
        {"duration_seconds", "5"}, // 3 seconds recorded, 2 left out
        {"label", "\"00:00/00:05\""},
        {"seconds", "3"},
        {"video_frames", "30"},
        {"key_frames", "6"},
        {"audio_blocks", "75"},
        {"chains_intact", "true"},
        {"index_span", "4096"},
    };
    // Looking the key up with count first turns an absent field into a readable "(missing)"
    // mismatch, where at() alone would throw and end the test.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(f.count(key) ? f.at(key) : "(missing)", value) << key;
    // Only a positive count is required here, not an exact one. The ASSERT comes first because
    // at() throws on an absent key.
    ASSERT_TRUE(f.count("index_count"));
    EXPECT_GT(std::stoi(f.at("index_count")), 0);

    // The readable form tells the same.
    const auto text = runProgram(CORVEXA_CLI_PATH, {"info", path});
    EXPECT_EQ(text.status, 0);
    // These are fragments searched for anywhere in the text, so other lines may be added, but the
    // spacing after each label is part of the check.
    for (const char* line : {"Device:       Yard", "H.264 (tag 16), 96 x 64", "00:00/00:05 (5 s)",
                             "Video frames: 30 (6 key frames)", "Audio blocks: 75"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line;
}

// A camera record stream with motion records in two known seconds.
TEST(CliInfo, CameraRecordStreamCountsItsMotionSeconds) {
    ScratchDir dir("info-motion");
    const std::string path = dir.file("r.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--talvik", "--size", "176x144", "--fps", "4",
                                       "--duration", "6", "--motion", "2", "--motion", "5", "-o",
                                       path, "--quiet"})
                  .status,
              0);
    const auto r = runProgram(CORVEXA_CLI_PATH, {"info", path, "--json"});
    ASSERT_EQ(r.status, 0);
    const auto f = jsonFields(r.out);
    // The tag 875967048 is 0x34363248, the bytes of "H264" read as little-endian. 4 frames a
    // second for 6 seconds make 24 frames, and the two --motion options make 2 motion seconds.
    const std::map<std::string, std::string> expected = {
        {"video_codec", "875967048"},
        {"width", "176"},
        {"height", "144"},
        {"seconds", "6"},
        {"video_frames", "24"},
        {"motion_seconds", "2"},
        {"chains_intact", "true"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(f.count(key) ? f.at(key) : "(missing)", value) << key;
    const auto text = runProgram(CORVEXA_CLI_PATH, {"info", path});
    for (const char* line : {"camera H.264 subset (tag 875967048), 176 x 144",
                             "Motion:       2 s with a motion trigger"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

    // Other recordings have no motion records.
    const std::string h264 = dir.file("h264.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--duration", "2", "-o",
                                       h264, "--quiet"})
                  .status,
              0);
    // The two forms differ here: JSON keeps the motion_seconds field with the value 0, while the
    // readable text leaves the Motion line out.
    EXPECT_EQ(
        jsonFields(runProgram(CORVEXA_CLI_PATH, {"info", h264, "--json"}).out).at("motion_seconds"),
        "0");
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"info", h264}).out.find("Motion:"), std::string::npos);
}

// The demo recording the build makes for scripts/run.
TEST(CliInfo, DemoRecordingIsThirtySecondsOfH264WithSound) {
    const auto r =
        runProgram(CORVEXA_CLI_PATH, {"info", CORVEXA_FIXTURE_DIR "/demo.msd", "--json"});
    ASSERT_EQ(r.status, 0);
    const auto f = jsonFields(r.out);
    // 750 frames and 750 audio blocks over 30 seconds are 25 of each per second. These values are
    // tied to how the build makes demo.msd, so the two must change together.
    const std::map<std::string, std::string> expected = {
        {"device", "\"Demo\""},    {"video_codec", "16"},       {"width", "640"},
        {"height", "352"},         {"audio_codec", "\"G711\""}, {"duration_seconds", "30"},
        {"seconds", "30"},         {"video_frames", "750"},     {"audio_blocks", "750"},
        {"chains_intact", "true"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(f.count(key) ? f.at(key) : "(missing)", value) << key;
}

TEST(CliInfo, RefusedFilesPrintTheLoadMessage) {
    ScratchDir dir("info-refused");
    // Starts from a recording finished by the writer and changes only its magic, so the magic is
    // what causes the refusal.
    msd::MsdWriter w({.deviceName = "Cam"});
    w.beginSecond(1600000000);
    std::vector<uint8_t> wrongMagic = w.finish();
    msd::setFileMagic(wrongMagic, 0x4321);
    const std::vector<uint8_t> hundredBytes(100, 0x34);
    ASSERT_TRUE(msd::saveFile(dir.file("magic.msd"), wrongMagic));
    ASSERT_TRUE(msd::saveFile(dir.file("short.msd"), hundredBytes));
    // A file too short to be a recording gets the same message as one with a wrong magic; only a
    // file that cannot be opened has its own.
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {dir.file("magic.msd"), kMessageWrongVersion},
        {dir.file("short.msd"), kMessageWrongVersion},
        {dir.file("missing.msd"), kMessageOpenFailed},
    };
    for (const auto& c : cases) {
        // The option stands before the path here and after it in the other tests, so both orders
        // have to work.
        const auto r = runProgram(CORVEXA_CLI_PATH, {"info", "--json", c.path});
        EXPECT_EQ(r.status, 2);
        // With --json a refusal is still one JSON object on one line, with error as its only
        // field, and the exit status is 2 as in the readable form.
        EXPECT_EQ(r.out, std::string("{\"error\": \"") + c.message + "\"}\n");
        EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"info", c.path}).status, 2);
    }
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"info"}).status, 2);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"info", "a.msd", "--bogus"}).status, 2);
}

// Odd device names and broken chains still give valid, truthful JSON.
TEST(CliInfo, JsonStaysValidForOddRecordings) {
    ScratchDir dir("info-odd");
    // A Big5 device name (not UTF-8), a quote and a control character.
    msd::MsdWriter w({.deviceName = "\xa4\x6a\xaa\xf9\"\x01",
                      .videoCodecTag = 0x34363248,
                      .audioCodecTag = kAudioTagAdpcm});
    // The payload is 30 bytes of value 7, not real video; info has to describe the recording all
    // the same.
    const std::vector<uint8_t> frame(30, 7);
    for (uint32_t s = 0; s < 3; ++s) {
        w.beginSecond(1600000000 + s);
        w.addVideoFrame(frame, 0, kKeyFrameType);
    }
    const msd::MsdLayout layout = w.layout();
    std::vector<uint8_t> bytes = w.finish();
    // Points the first second's link 3 bytes past the start of the second one, so following it
    // does not land on a second. The layout offsets were taken before finish() and index the
    // finished bytes.
    msd::setNextSecondLink(bytes, layout.seconds[0], static_cast<int32_t>(layout.seconds[1] + 3));
    const std::string path = dir.file("odd.msd");
    ASSERT_TRUE(msd::saveFile(path, bytes));

    const auto r = runProgram(CORVEXA_CLI_PATH, {"info", path, "--json"});
    ASSERT_EQ(r.status, 0);
    const auto f = jsonFields(r.out);
    EXPECT_EQ(f.at("device"), R"("\u00a4j\u00aa\u00f9\"\u0001")");
    EXPECT_EQ(f.at("video_codec"), std::to_string(0x34363248));
    EXPECT_EQ(f.at("audio_codec"), "\"APCM\"");
    // Three seconds were written, but the walk stops at the broken link after the first, and
    // chains_intact reports it.
    EXPECT_EQ(f.at("seconds"), "1");
    EXPECT_EQ(f.at("chains_intact"), "false");
    EXPECT_EQ(f.at("label"), "\"00:00/00:03\""); // the header still names the last second
}

} // namespace
} // namespace corvexa
