// Damaged recordings played to their end by `corvexa-cli play` on the virtual
// clock: every damage msdmux can do and seeded random byte corruption of real
// recordings of each codec. Each run must end normally (no crash; a watchdog
// kills a run that hangs), must finish within a bound of ticks per recorded
// second, and a refused file must be refused with its exact message. Under
// the sanitizer build the same runs check that no read leaves the data.
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace corvexa {
namespace {

using testing_tools::ScratchDir;
using testing_tools::shellQuote;

constexpr int kRecordedSeconds = 3;
// The walk may take at most this long per recorded second, plus the slack
// below, on the virtual clock (10 ms a tick): the scheduled seeks replay part
// of the file, and a damaged second may last up to a full second.
constexpr int kMaxMsPerRecordedSecond = 4000;
constexpr int kSlackMs = 2000;
// Real seconds before the watchdog kills a run that stopped answering.
constexpr int kWatchdogSeconds = 120;

const char* const kVersionMessage = "corvexa-cli play: 對不起，文件版本不正確，不能播放！\n";
const char* const kOpenMessage = "corvexa-cli play: 對不起，打開文件失敗！\n";

struct Run {
    int status = -1; // exit status; 124/137 when the watchdog fired, -1 on a signal
    std::string out, err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Run runWatched(const ScratchDir& dir, const std::string& program,
               const std::vector<std::string>& args) {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    std::string command =
        "timeout -s KILL " + std::to_string(kWatchdogSeconds) + " " + shellQuote(program);
    for (const std::string& a : args)
        command += " " + shellQuote(a);
    command += " >" + shellQuote(out) + " 2>" + shellQuote(err);
    const int status = std::system(command.c_str());
    Run r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

struct Base {
    const char* name;
    std::vector<std::string> options;
};

// One short recording per video codec and audio codec the player knows.
const Base kBases[] = {
    {"h264_g711", {"--audio", "g711"}},
    {"mpeg4_g723", {"--codec", "mpeg4", "--audio", "g723", "--keyint", "5"}},
    {"camera_adpcm", {"--camera", "--audio", "adpcm", "--index-span", "4096"}},
};

std::string makeRecording(const ScratchDir& dir, const std::string& name,
                          const std::vector<std::string>& options) {
    const std::string path = dir.file(name);
    std::vector<std::string> args = {"--synthetic",
                                     "--size",
                                     "320x192",
                                     "--fps",
                                     "10",
                                     "--duration",
                                     std::to_string(kRecordedSeconds),
                                     "--quiet",
                                     "-o",
                                     path};
    args.insert(args.end(), options.begin(), options.end());
    const Run r = runWatched(dir, MSDMUX_PATH, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

enum class Outcome {
    Finished,     // the walk reaches the end of the recording
    StaysAtStart, // a header that fails the walk's checks: nothing is shown, ever
};

// Plays path with two seeks on the way (forward, then back to the start),
// stopping after a bound of virtual time, and checks how the run ended.
void expectPlays(const ScratchDir& dir, const std::string& path,
                 Outcome outcome = Outcome::Finished) {
    const int boundMs = kRecordedSeconds * kMaxMsPerRecordedSecond + kSlackMs;
    const Run r = runWatched(dir, CORVEXA_CLI_PATH,
                             {"play", path, "--virtual-time", "--seek", "70@600", "--seek",
                              "0@1500", "--max-ms", std::to_string(boundMs)});
    ASSERT_EQ(r.status, 0) << "stderr: " << r.err;
    static const std::regex finished(
        R"(: [0-9]+ frames shown \([0-9]+ pictures decoded\), [0-9]+ seconds entered, [0-9]+ )"
        R"(diagnostics, [0-9]+ resyncs, finished after [0-9]+ ms\n$)");
    const std::string atStart = ": 0 frames shown (0 pictures decoded), 0 seconds entered, 0 "
                                "diagnostics, 0 resyncs, stopped after " +
                                std::to_string(boundMs) + " ms\n";
    if (outcome == Outcome::Finished)
        EXPECT_TRUE(std::regex_search(r.out, finished))
            << "no end within " << boundMs << " ms of virtual time:\n"
            << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
    else
        EXPECT_TRUE(r.out.ends_with(atStart)) << r.out;
}

void expectRefused(const ScratchDir& dir, const std::string& path, const char* message) {
    const Run r = runWatched(dir, CORVEXA_CLI_PATH, {"play", path, "--virtual-time"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
}

TEST(DamagedRecordings, EveryDamageOfTheWriterPlaysToItsEnd) {
    ScratchDir dir("damaged");
    struct Damage {
        std::vector<std::string> options;
        Outcome outcome = Outcome::Finished;
    };
    const Damage damages[] = {
        {{"--truncate", "492"}},
        {{"--truncate", "540"}},
        {{"--truncate", "20000"}},
        {{"--truncate", "end-1"}},
        {{"--overwrite", "492:44:255"}},
        {{"--overwrite", "492:200:0"}},
        {{"--overwrite", "8000:3000:153"}},
        {{"--overwrite", "100:392:0"}},
        {{"--overwrite", "48:444:255"}, Outcome::StaysAtStart},
        {{"--gap", "0:2"}},
        {{"--gap", "1:30"}},
        {{"--audio-only", "0"}},
        {{"--audio-only", "2"}},
        {{"--video-only", "1"}},
        {{"--break-next", "0"}},
        {{"--break-next", "1:-1"}},
        {{"--break-next", "0:0"}},
        {{"--break-next", "1:492"}},
        {{"--break-next", "0:2147483647"}},
        {{"--last-second", "0"}},
        {{"--last-second", "1"}},
        {{"--last-second", "end-1"}},
        {{"--last-second", "end-44"}},
        {{"--last-second", "4294967295"}},
    };
    for (const Base& base : kBases) {
        for (const auto& damage : damages) {
            std::string label = base.name;
            for (const auto& word : damage.options)
                label += " " + word;
            SCOPED_TRACE(label);
            std::vector<std::string> options = base.options;
            const auto& words = damage.options;
            if (words[0] == "--truncate" && words[1] == "end-1") {
                // The writer's cut takes a size; one byte short of the whole file.
                const std::string whole = makeRecording(dir, "whole.msd", base.options);
                options.insert(
                    options.end(),
                    {"--truncate", std::to_string(std::filesystem::file_size(whole) - 1)});
            } else {
                options.insert(options.end(), words.begin(), words.end());
            }
            expectPlays(dir, makeRecording(dir, "damaged.msd", options), damage.outcome);
        }
    }
}

TEST(DamagedRecordings, RandomByteCorruptionPlaysToItsEnd) {
    ScratchDir dir("corrupted");
    constexpr int kSeedsPerBase = 25;
    for (const Base& base : kBases) {
        const std::string original = readFile(makeRecording(dir, "base.msd", base.options));
        ASSERT_GT(original.size(), 492u);
        for (int seed = 0; seed < kSeedsPerBase; ++seed) {
            SCOPED_TRACE(std::string(base.name) + " seed " + std::to_string(seed));
            std::mt19937 random(static_cast<uint32_t>(seed) * 7919u + 1);
            std::string damaged = original;
            // Mostly a few bytes, sometimes many; the magic stays so that the
            // walk, not the loader's check, meets the damage. Every fourth
            // seed also cuts the file short.
            const int flips = seed % 5 == 0 ? 400 : 1 + static_cast<int>(random() % 24);
            std::uniform_int_distribution<size_t> where(4, damaged.size() - 1);
            for (int i = 0; i < flips; ++i)
                damaged[where(random)] = static_cast<char>(random());
            if (seed % 4 == 3)
                damaged.resize(where(random));
            const std::string path = dir.file("corrupted.msd");
            std::ofstream(path, std::ios::binary)
                .write(damaged.data(), std::streamsize(damaged.size()));
            expectPlays(dir, path);
        }
    }
}

TEST(DamagedRecordings, RefusedFilesGetTheirExactMessage) {
    ScratchDir dir("refused");
    const std::string whole = makeRecording(dir, "whole.msd", {});
    const std::string content = readFile(whole);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", kVersionMessage},
        {"magic only", content.substr(0, 4), kVersionMessage},
        {"header less one byte", content.substr(0, 491), kVersionMessage},
        {"other magic", "\x35\x12" + content.substr(2), kVersionMessage},
        {"byte-swapped magic", std::string("\x00\x00\x12\x34", 4) + content.substr(4),
         kVersionMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("refused.msd");
        std::ofstream(path, std::ios::binary)
            .write(c.bytes.data(), std::streamsize(c.bytes.size()));
        expectRefused(dir, path, c.message);
    }
    expectRefused(dir, makeRecording(dir, "magic.msd", {"--file-magic", "39321"}), kVersionMessage);
    expectRefused(dir, dir.file("missing.msd"), kOpenMessage);
}

} // namespace
} // namespace corvexa
