// The engine over mapped recordings: a file cut short by another program
// while it plays, a sparse file larger than 32-bit offsets, and a 2 GiB file
// that opens and plays without being read into memory.
#include "tests/player/engine/engine_harness.h"
#include "tools/msdwriter/msd_repeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace corvexa::test {
namespace {

namespace fs = std::filesystem;

// Removes a large test file when the test ends, however it ends.
class ScratchFile {
public:
    explicit ScratchFile(std::string path) : m_path(std::move(path)) {}
    ~ScratchFile() {
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

struct CutCase {
    const char* name;
    uint64_t atMs;  // when the file is cut, on the engine thread
    int second;     // the second the cut falls in
    int frameInCut; // the cut lies at the page boundary at or before this frame of that second
                    // (-1: just after that second's record starts, cutting it in half)
};

class EngineMappingCut : public testing::TestWithParam<CutCase> {};

// The walk ends cleanly at the cut: no frame or second past it is shown, the
// walk finishes, and nothing crashes whether the cut is seen by the size
// check at a second's entry or by a read of a lost page inside a second.
TEST_P(EngineMappingCut, FileCutShortWhilePlayingEndsTheWalkAtTheCut) {
    const CutCase& c = GetParam();
    const Recording r = makeRecording({.seconds = 12, .framePayload = 6000});
    int64_t cut = r.layout.seconds[static_cast<size_t>(c.second)] + 10;
    if (c.frameInCut >= 0) {
        const size_t frame = static_cast<size_t>(c.second * 25 + c.frameInCut);
        const int64_t page = sysconf(_SC_PAGESIZE);
        cut = r.layout.videoFrames[frame] / page * page;
        ASSERT_GT(cut, r.layout.seconds[static_cast<size_t>(c.second)]);
    }
    ScratchFile file(writeTestFile(r.bytes));
    EngineHarness h;
    ASSERT_TRUE(h.loadPath(file.path()).loaded);
    h.at(c.atMs, [&] { fs::resize_file(file.path(), static_cast<uintmax_t>(cut)); });
    const uint64_t zeroPagesBefore = MappedRecording::zeroPagesPlaced();
    h.play(30000);
    // A cut inside the second being played is met by reading a lost page.
    if (c.frameInCut >= 0) {
        EXPECT_GT(MappedRecording::zeroPagesPlaced(), zeroPagesBefore);
    }

    EXPECT_TRUE(h.finished());
    const auto frames = h.eventsOf(EngineEvent::Frame);
    const auto seconds = h.eventsOf(EngineEvent::Second);
    ASSERT_FALSE(frames.empty());
    for (const EngineEvent& e : frames)
        EXPECT_LT(e.offset, cut) << "a frame past the cut was shown";
    for (const EngineEvent& e : seconds)
        EXPECT_LT(e.offset, cut) << "a second past the cut was entered";
    // Everything before the cut was played.
    EXPECT_GE(seconds.size(), static_cast<size_t>(c.second));
    EXPECT_LE(h.engine().dataLength(), r.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineMappingCut,
                         testing::Values(CutCase{"second_record_cut_in_half", 2500, 6, -1},
                                         CutCase{"inside_the_second_playing", 6100, 6, 15}),
                         [](const testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

// A sparse file of 5 GiB whose recording fills its start opens whole (its
// size past 32 bits) and a seek near its end lands on the last second's key
// frame, the one the writer's layout names.
TEST(EngineMapping, SparseFileBeyond4GiBOpensAndSeeksToItsEnd) {
    const Recording r = makeRecording({.seconds = 6});
    ScratchFile file(writeTestFile(r.bytes));
    const uint64_t size = uint64_t{5} << 30;
    try {
        fs::resize_file(file.path(), size);
    } catch (const fs::filesystem_error& e) {
        GTEST_SKIP() << "no sparse 5 GiB file here: " << e.what();
    }
    EngineHarness h;
    const LoadOutcome loaded = h.loadPath(file.path());
    ASSERT_TRUE(loaded.loaded) << loaded.message;
    EXPECT_EQ(loaded.fileSize, size);
    EXPECT_EQ(h.engine().totalSize(), size);
    EXPECT_EQ(h.engine().dataLength(), size);
    h.seekAt(300, 99);
    h.play(30000);

    const int64_t target = CCorvexa::seekTargetForSliderPosition(size, 99);
    ASSERT_GT(target, int64_t{1} << 32);
    const auto seeks = h.eventsOf(EngineEvent::Seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].target, target);
    EXPECT_EQ(seeks[0].offset, expectedSeekLanding(r, target));
    // The walk went on from there to the end of the recording.
    EXPECT_GT(h.eventsOf(EngineEvent::Frame).back().offset, r.layout.seconds.back());
    EXPECT_TRUE(h.finished());
}

// 2 GiB of a recording's seconds repeated: opening it and playing a few
// seconds keeps resident memory far below the file's size.
TEST(EngineMapping, TwoGiBRecordingOpensWithoutBeingReadIn) {
    // The folder the test files go to; the empty probe file is removed at once.
    const fs::path dir = fs::path(ScratchFile(writeTestFile({})).path()).parent_path();
    const uint64_t target = (uint64_t{2} << 30) - 1;
    if (fs::space(dir).available < target + (uint64_t{1} << 30))
        GTEST_SKIP() << "less than 3 GiB free in " << dir;
    const Recording source = makeRecording({.seconds = 10, .framePayload = 40000});
    ScratchFile file((dir / "EngineMapping_2GiB.msd").string());
    const msd::RepeatedRecording big =
        msd::writeRepeatedRecording(source.bytes, file.path(), target);
    ASSERT_GT(big.bytes, target - (uint64_t{16} << 20));

    const uint64_t before = residentBytes();
    EngineHarness h;
    const LoadOutcome loaded = h.loadPath(file.path());
    ASSERT_TRUE(loaded.loaded) << loaded.message;
    EXPECT_EQ(loaded.fileSize, big.bytes);
    // The duration comes from the last second, at the far end of the file.
    EXPECT_EQ(uint64_t(loaded.duration.hours) * 3600 + loaded.duration.minutes * 60 +
                  loaded.duration.seconds,
              big.seconds);
    h.play(3000, 0);
    EXPECT_GE(h.eventsOf(EngineEvent::Second).size(), 3u);
    const uint64_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, uint64_t{128} << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
}

} // namespace
} // namespace corvexa::test
