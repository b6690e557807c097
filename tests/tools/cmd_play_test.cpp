// corvexa-cli play over recordings made by msdmux: the real engine thread,
// real H.264 decoding, the virtual clock, the JSON events and damaged files.
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace corvexa {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

// One --events line: its number fields and its string fields.
struct Event {
    // Only fields whose value is an integer land here, so at("landed") throws for a seek that
    // reports null; landedNull records that case separately.
    std::map<std::string, int64_t> numbers;
    std::map<std::string, std::string> strings;
    bool landedNull = false;
    std::string ev() const { return strings.count("ev") ? strings.at("ev") : ""; }
    int64_t t() const { return numbers.at("t"); }
};

// Splits the output by hand so that a last line without a newline is still parsed: find() then
// gives npos, substr() clips to the end, and start jumps to out.size() to end the loop.
std::vector<Event> parseEvents(const std::string& out) {
    std::vector<Event> events;
    const std::regex number(R"re("([a-z]+)":(-?[0-9]+))re");
    const std::regex text(R"re("([a-z]+)":"([^"]*)")re");
    // The whole line must fit this shape: t first, ev second, then lowercase keys holding an
    // integer, a string without quotes in it, or null. A new event field with a decimal, a boolean
    // or an escaped quote would fail here until the pattern is widened.
    const std::regex line(
        R"re(\{"t":[0-9]+,"ev":"[a-z]+"(,"[a-z]+":(-?[0-9]+|"[^"]*"|null))*\})re");
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string l = out.substr(start, end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        // A malformed line is reported but parsing goes on, since ASSERT macros need a function
        // returning void.
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        Event e;
        for (auto it = std::sregex_iterator(l.begin(), l.end(), number);
             it != std::sregex_iterator(); ++it)
            e.numbers[(*it)[1]] = std::stoll((*it)[2]);
        for (auto it = std::sregex_iterator(l.begin(), l.end(), text); it != std::sregex_iterator();
             ++it)
            e.strings[(*it)[1]] = (*it)[2];
        e.landedNull = l.find("\"landed\":null") != std::string::npos;
        events.push_back(e);
    }
    return events;
}

// Makes a 3 s recording. No frame rate is given, and the callers' counts rest on msdmux's default
// of 25 a second (3 x 25 = 75 frames). The extra options go last, after the fixed ones.
std::string makeRecording(const ScratchDir& dir, const std::string& name,
                          const std::vector<std::string>& extra = {}) {
    const std::string path = dir.file(name);
    std::vector<std::string> args = {"--synthetic", "--size", "320x192", "--duration",
                                     "3",           "-o",     path,      "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(runProgram(MSDMUX_PATH, args).status, 0);
    return path;
}

TEST(CliPlay, PlaysAndDecodesEveryFrameOnTheVirtualClock) {
    ScratchDir dir("play");
    const std::string path = makeRecording(dir, "r.msd");
    const auto r = runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("75 frames shown (75 pictures decoded), 3 seconds entered, "
                         "0 diagnostics, 0 resyncs, finished"),
              std::string::npos)
        << r.out;
}

TEST(CliPlay, EventsFollowTheWalkWithSeekAndPause) {
    ScratchDir dir("play");
    const std::string path = makeRecording(dir, "r.msd");
    // The pause starts at 500 ms and lasts 2000 ms, so it ends at 2500 ms; the seek asks for 50
    // percent at 1000 ms, inside the pause.
    const auto r = runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time", "--events",
                                                 "--pause", "500:2000", "--seek", "50@1000"});
    ASSERT_EQ(r.status, 0);
    const auto events = parseEvents(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().ev(), "finished");

    const Event* seek = nullptr;
    int64_t lastFrameT = -1;
    bool frameAfterSeek = false;
    std::vector<std::string> labels;
    for (const Event& e : events) {
        if (e.ev() == "frame") {
            // Frames fall on the clock's 10 ms ticks. Two frames may share a tick, so the order
            // check allows equal times.
            EXPECT_EQ(e.t() % 10, 0);
            EXPECT_GE(e.t(), lastFrameT);
            EXPECT_FALSE(e.t() > 500 && e.t() < 2500) << "a frame while paused at " << e.t();
            // The first frame after the seek must be the one the seek says it landed on, shown on
            // the same tick. Later frames are only held to the general checks above.
            if (seek && !frameAfterSeek) {
                frameAfterSeek = true;
                EXPECT_EQ(e.numbers.at("offset"), seek->numbers.at("landed"));
                EXPECT_EQ(e.numbers.at("type"), 2);
                EXPECT_EQ(e.t(), seek->t());
            }
            lastFrameT = e.t();
        } else if (e.ev() == "seek") {
            // Points into events, which is const and outlives the loop, so it can still be read
            // below.
            seek = &e;
        } else if (e.ev() == "label") {
            labels.push_back(e.strings.at("text"));
        }
    }
    // The seek request is released at 1000 ms while paused and handled on
    // the first tick after the pause.
    ASSERT_NE(seek, nullptr);
    EXPECT_EQ(seek->t(), 2500);
    EXPECT_FALSE(seek->landedNull);
    EXPECT_TRUE(frameAfterSeek);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back(), "00:03/00:03");
}

TEST(CliPlay, DamagedRecordingsPlayToTheirEnd) {
    struct Case {
        std::vector<std::string> damage;
        std::string summary; // a regular expression the summary must match
    };
    // Each case adds its options to the 3 s recording. An audio-only second costs its 25 pictures
    // but is still entered, hence 50 frames and 3 seconds. Where bytes are cut off or overwritten,
    // the number of surviving frames depends on encoded sizes, so only reaching the end is
    // required.
    const Case cases[] = {
        {{"--truncate", "50000"}, "finished"},
        {{"--overwrite", "30000:2000:153"}, "finished"},
        {{"--gap", "1:3"}, "75 frames shown .*finished"},
        {{"--audio-only", "1"}, "50 frames shown .*3 seconds entered.*finished"},
        {{"--video-only", "1"}, "75 frames shown .*finished"},
        {{"--break-next", "1"}, "50 frames shown .*[1-9][0-9]* diagnostics, 1 resyncs, finished"},
        {{"--last-second", "end-10"}, "75 frames shown .*finished"},
    };
    ScratchDir dir("play");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage[0]);
        const std::string path = makeRecording(dir, "d.msd", c.damage);
        const auto r = runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(std::regex_search(r.out, std::regex(c.summary))) << r.out;
    }
    // Unlike the damage above, a wrong file magic is refused outright with status 2.
    const std::string refused = makeRecording(dir, "m.msd", {"--file-magic", "5"});
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", refused, "--virtual-time"}).status, 2);
}

TEST(CliPlay, MaxMsStopsThePlayerAndBadArgumentsAreRefused) {
    ScratchDir dir("play");
    const std::string path = makeRecording(dir, "r.msd");
    const auto r =
        runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time", "--max-ms", "1000"});
    ASSERT_EQ(r.status, 0);
    // At 25 frames a second they are due at 0, 40, ... 960 ms, which makes 25; the one due at 1000
    // ms is not shown.
    EXPECT_NE(r.out.find("25 frames shown"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stopped after 1000 ms"), std::string::npos) << r.out;

    // The recording itself is valid, so each status 2 comes from the arguments: no file, a
    // percentage above 100, a seek without its time, a pause start that is no number, an option
    // without its value, and two files without --sync.
    const std::vector<std::vector<std::string>> bad = {
        {"play"},
        {"play", path, "--seek", "101@5"},
        {"play", path, "--seek", "50"},
        {"play", path, "--pause", "x:5"},
        {"play", path, "--max-ms"},
        {"play", path, path},
    };
    for (const auto& args : bad)
        EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, args).status, 2) << args.back();
}

} // namespace
} // namespace corvexa
