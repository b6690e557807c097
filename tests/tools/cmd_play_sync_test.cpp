// corvexa-cli play --sync over recordings made by msdmux: one clock in
// recorded time for every file, so frames recorded at the same moment are
// shown on the same tick, a file starts when the clock reaches it, gaps and
// files that do not overlap keep their time, and --offset shifts one file.
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace corvexa {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

constexpr int64_t kStart = 1704067200;

struct FrameEvent {
    int panel;
    int64_t t;
    int64_t recordedMs;
};

std::vector<FrameEvent> frameEvents(const std::string& out) {
    static const std::regex frame(
        R"(\{"t":(\d+),"ev":"frame","panel":(\d+),"second":(\d+),"ms":(\d+),)");
    std::vector<FrameEvent> frames;
    std::istringstream lines(out);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, frame))
            frames.push_back({std::stoi(m[2]), std::stoll(m[1]),
                              std::stoll(m[3]) * 1000 + std::stoll(m[4])});
    return frames;
}

std::string record(const ScratchDir& dir, const std::string& name,
                   const std::vector<std::string>& extra) {
    const std::string path = dir.file(name);
    std::vector<std::string> args = {"--synthetic", "--size", "64x48", "--audio", "g711",
                                     "-o",          path,     "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(runProgram(MSDMUX_PATH, args).status, 0) << name;
    return path;
}

TEST(CliPlaySync, FilesPlayOnOneClock) {
    ScratchDir dir("sync");
    const std::string a = record(dir, "a.msd", {"--fps", "25", "--duration", "6"});
    // 15 frames a second, starting 2 s later, its second second left out.
    const std::string b = record(dir, "b.msd",
                                 {"--fps", "15", "--duration", "5", "--start-time",
                                  std::to_string(kStart + 2), "--gap", "0:1"});
    // Starts after a has ended.
    const std::string c = record(dir, "c.msd",
                                 {"--fps", "10", "--duration", "2", "--start-time",
                                  std::to_string(kStart + 8)});
    const auto r = runProgram(CORVEXA_CLI_PATH,
                              {"play", a, b, c, "--sync", "--virtual-time", "--events"});
    ASSERT_EQ(r.status, 0);
    const auto frames = frameEvents(r.out);
    std::map<int, int> perPanel;
    std::map<int64_t, std::vector<int64_t>> ticksByRecordedTime;
    for (const FrameEvent& f : frames) {
        ++perPanel[f.panel];
        // On the first tick at or after its recorded time on the shared clock.
        const int64_t due = f.recordedMs - kStart * 1000;
        EXPECT_GE(f.t, due) << f.panel << " " << f.recordedMs;
        EXPECT_LE(f.t, due + 10) << f.panel << " " << f.recordedMs;
        ticksByRecordedTime[f.recordedMs].push_back(f.t);
    }
    EXPECT_EQ(perPanel[0], 150);
    EXPECT_EQ(perPanel[1], 75); // 5 s of pictures over 6 s with the gap
    EXPECT_EQ(perPanel[2], 20);
    int shared = 0;
    for (const auto& [recorded, ticks] : ticksByRecordedTime) {
        for (int64_t t : ticks)
            EXPECT_EQ(t, ticks.front()) << "recorded " << recorded;
        shared += ticks.size() > 1 ? 1 : 0;
    }
    EXPECT_GT(shared, 10); // a and b share every 200 ms from their overlap on
}

TEST(CliPlaySync, OffsetShiftsOneFile) {
    ScratchDir dir("sync");
    const std::string a = record(dir, "a.msd", {"--fps", "25", "--duration", "3"});
    const std::string b = record(dir, "b.msd", {"--fps", "25", "--duration", "3"});
    const auto r = runProgram(CORVEXA_CLI_PATH, {"play", a, b, "--sync", "--virtual-time",
                                                 "--events", "--no-decode", "--offset", "1:-40",
                                                 "--offset", "0:1000"});
    ASSERT_EQ(r.status, 0);
    std::map<int, std::map<int64_t, int64_t>> shownAt; // panel -> recorded -> t
    for (const FrameEvent& f : frameEvents(r.out))
        shownAt[f.panel][f.recordedMs] = f.t;
    const int64_t second = kStart * 1000 + 1000;
    ASSERT_TRUE(shownAt[0].count(second) && shownAt[1].count(second));
    // b one frame early, a one second late: 1040 ms apart for the same recorded time.
    EXPECT_EQ(shownAt[0][second] - shownAt[1][second], 1040);
}

TEST(CliPlaySync, RefusesWhatOnlyOneFileCanDo) {
    ScratchDir dir("sync");
    const std::string a = record(dir, "a.msd", {"--duration", "1"});
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", a, a}).status, 2); // two files need --sync
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", a, a, "--sync", "--seek", "50@10"}).status, 2);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", a, "--sync", "--offset", "1:40"}).status, 2);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", a, "--sync", "--offset", "0:x"}).status, 2);
}

} // namespace
} // namespace corvexa
