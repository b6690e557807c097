// LoadRecording over recordings made by our writer: messages, state, the
// mapping it leaves behind, the total duration and its label.
#include "player/engine/recording_loader.h"
#include "tools/msdwriter/msd_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvexa {
namespace {

namespace fs = std::filesystem;
using msd::MsdWriter;

constexpr uint32_t kStart = 1700000000; // 2023-11-14

class TempDir {
public:
    TempDir() {
        m_path = fs::temp_directory_path() /
                 ("corvexa-loader-" + std::to_string(getpid()) + "-" + std::to_string(s_next++));
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string p = (m_path / name).string();
        EXPECT_TRUE(msd::saveFile(p, bytes));
        return p;
    }
    fs::path path() const { return m_path; }

private:
    static inline int s_next = 0;
    fs::path m_path;
};

// A small recording: each listed second holds a key frame, a second frame
// and two audio blocks.
std::vector<uint8_t> makeRecording(const std::vector<uint32_t>& secondTimes,
                                   msd::MsdLayout* layout = nullptr) {
    MsdWriter w({.deviceName = "Gate", .width = 64, .height = 48, .indexSpan = 256});
    const std::vector<uint8_t> frame(40, 0xab), audio(320, 0xff);
    for (uint32_t t : secondTimes) {
        w.beginSecond(t);
        EXPECT_TRUE(w.addVideoFrame(frame, 0, kKeyFrameType));
        EXPECT_TRUE(w.addAudioBlock(audio));
        EXPECT_TRUE(w.addVideoFrame(frame, 500, 0));
        EXPECT_TRUE(w.addAudioBlock(audio));
    }
    if (layout)
        *layout = w.layout();
    return w.finish();
}

void expectRefused(const LoadOutcome& out, const char* message) {
    EXPECT_FALSE(out.loaded);
    EXPECT_EQ(out.message, message);
    EXPECT_EQ(out.icon, MessageIcon::Error);
    EXPECT_EQ(out.playerState, kPlayerNoFile);
    EXPECT_TRUE(out.timeLabel.empty());
}

struct DurationCase {
    uint32_t lastSecondAfterStart; // last second's time minus the start time
    TotalDuration expected;
    const char* label;
};

class DurationLabel : public testing::TestWithParam<DurationCase> {};

TEST_P(DurationLabel, FollowsTheLastSecondRecord) {
    const DurationCase& c = GetParam();
    std::vector<uint32_t> times{kStart};
    if (c.lastSecondAfterStart > 0)
        times.push_back(kStart + c.lastSecondAfterStart); // a gap up to the last second
    const std::vector<uint8_t> bytes = makeRecording(times);
    TempDir dir;
    const std::string path = dir.file("d.msd", bytes);

    LoadedRecording store;
    const LoadOutcome out = LoadRecording(path, store);
    ASSERT_TRUE(out.loaded) << out.message;
    EXPECT_TRUE(out.message.empty());
    EXPECT_EQ(out.icon, MessageIcon::None);
    EXPECT_EQ(out.playerState, kPlayerLoaded);
    EXPECT_EQ(out.fileName, path);
    EXPECT_EQ(out.duration.hours, c.expected.hours);
    EXPECT_EQ(out.duration.minutes, c.expected.minutes);
    EXPECT_EQ(out.duration.seconds, c.expected.seconds);
    EXPECT_EQ(out.timeLabel, c.label);

    // The whole file, one spare byte, and the first 88 header bytes copied.
    EXPECT_EQ(store.capacity(), bytes.size() + 1);
    EXPECT_EQ(store.dataLength(), bytes.size());
    EXPECT_EQ(store.totalSize(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), store.data()));
    EXPECT_TRUE(std::equal(out.headerCopy.begin(), out.headerCopy.end(), bytes.begin()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DurationLabel,
                         testing::Values(DurationCase{0, {0, 0, 1}, "00:00/00:01"},
                                         DurationCase{3598, {0, 59, 59}, "00:00/59:59"},
                                         DurationCase{3599, {1, 0, 0}, "00:00:00/01:00:00"},
                                         DurationCase{3600 + 61, {1, 1, 2}, "00:00:00/01:01:02"},
                                         DurationCase{
                                             100 * 3600, {100, 0, 1}, "00:00:00/100:00:01"}));

// The last-second offset must lie strictly below S - 44, hold a record magic
// and name a time not before the start; otherwise the file loads with 0:0:0.
TEST(LoadRecording, LastSecondOffsetOutOfRangeLoadsWithoutDuration) {
    msd::MsdLayout layout;
    const std::vector<uint8_t> good = makeRecording({kStart, kStart + 1, kStart + 2}, &layout);
    const uint32_t size = static_cast<uint32_t>(good.size());
    struct Case {
        const char* what;
        uint32_t lastSecond;
    };
    const Case cases[] = {
        {"zero", 0},
        {"S - 44", size - 44},
        {"S - 2", size - 2},
        {"S", size},
        {"far beyond", 0xfffffff0u},
        {"not a record", 200},
        {"a video frame record", static_cast<uint32_t>(layout.videoFrames[0])},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        msd::setLastSecondOffset(bytes, c.lastSecond);
        LoadedRecording store;
        const LoadOutcome out = LoadRecording(dir.file("l.msd", bytes), store);
        EXPECT_TRUE(out.loaded);
        EXPECT_EQ(out.duration.hours + out.duration.minutes + out.duration.seconds, 0);
        EXPECT_EQ(out.timeLabel, "00:00/00:00");
        EXPECT_EQ(store.dataLength(), bytes.size());
    }
}

// A last second with no frames ends the file: its record sits at exactly
// S - 44, which is out of range. One trailing byte brings it into range.
TEST(LoadRecording, LastSecondRecordEndingTheFileIsOutOfRange) {
    MsdWriter w({.deviceName = "Gate"});
    w.beginSecond(kStart);
    w.beginSecond(kStart + 9);
    std::vector<uint8_t> bytes = w.finish();
    TempDir dir;
    LoadedRecording store;
    EXPECT_EQ(LoadRecording(dir.file("a.msd", bytes), store).timeLabel, "00:00/00:00");
    bytes.push_back(0);
    EXPECT_EQ(LoadRecording(dir.file("b.msd", bytes), store).timeLabel, "00:00/00:10");
}

TEST(LoadRecording, LastSecondBeforeTheStartTimeGivesNoDuration) {
    MsdWriter w({.deviceName = "Gate", .startTime = kStart + 100});
    const std::vector<uint8_t> frame(10, 1);
    w.beginSecond(kStart);
    w.addVideoFrame(frame, 0, kKeyFrameType);
    TempDir dir;
    LoadedRecording store;
    const LoadOutcome out = LoadRecording(dir.file("a.msd", w.finish()), store);
    EXPECT_TRUE(out.loaded);
    EXPECT_EQ(out.timeLabel, "00:00/00:00");
}

TEST(LoadRecording, WrongFileMagicIsRefusedEvenWhenTheRestIsValid) {
    TempDir dir;
    for (uint32_t magic : {0u, 0x00001235u, 0x34120000u, kRecordMagic}) {
        std::vector<uint8_t> bytes = makeRecording({kStart, kStart + 1});
        msd::setFileMagic(bytes, magic);
        LoadedRecording store;
        const LoadOutcome out = LoadRecording(dir.file("m.msd", bytes), store);
        expectRefused(out, kMessageWrongVersion);
        // The engine keeps the buffer it allocated, with nothing valid in it.
        EXPECT_EQ(store.capacity(), bytes.size() + 1);
        EXPECT_EQ(store.dataLength(), 0u);
    }
}

// Files too short for the header never play; none of them may be read past
// their end (AddressSanitizer builds check the reads).
TEST(LoadRecording, FilesShorterThanTheHeaderAreRefused) {
    TempDir dir;
    const std::vector<uint8_t> full = makeRecording({kStart});
    for (size_t size : {0, 3, 4, 87, 88, 100, 491}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(size));
        LoadedRecording store;
        expectRefused(LoadRecording(dir.file("s.msd", bytes), store), kMessageWrongVersion);
        EXPECT_EQ(store.capacity(), size + 1);
    }
    // Exactly the header (no seconds at all) is a recording.
    std::vector<uint8_t> headerOnly(full.begin(), full.begin() + kRecordingHeaderSize);
    LoadedRecording store;
    EXPECT_TRUE(LoadRecording(dir.file("h.msd", headerOnly), store).loaded);
}

TEST(LoadRecording, FilesThatCannotBeOpenedAreRefused) {
    TempDir dir;
    LoadedRecording store;
    expectRefused(LoadRecording((dir.path() / "missing.msd").string(), store), kMessageOpenFailed);
    expectRefused(LoadRecording(dir.path().string(), store), kMessageOpenFailed);
    // A named pipe nobody writes to must not hang the load.
    const std::string fifo = (dir.path() / "pipe.msd").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    expectRefused(LoadRecording(fifo, store), kMessageOpenFailed);
    expectRefused(LoadRecording("/dev/null", store), kMessageOpenFailed);
    EXPECT_EQ(store.capacity(), 0u);
}

// Loads path with the address space capped just above what the process
// uses; exits 0 when the memory message showed and nothing was kept.
[[noreturn]] void loadWithCappedAddressSpace(const std::string& path) {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    const rlim_t cap = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + (uint64_t{256} << 20);
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    LoadedRecording store;
    const LoadOutcome out = LoadRecording(path, store);
    std::exit(out.message == kMessageNoMemory && store.capacity() == 0 ? 0 : 1);
}

// Without address space for the mapping the memory message shows (in a child
// process, whose address space is capped).
TEST(LoadRecordingDeathTest, NoAddressSpaceForTheMappingIsTheMemoryMessage) {
    TempDir dir;
    const std::string path = dir.file("r.msd", makeRecording({kStart, kStart + 1}));
    fs::resize_file(path, uint64_t{1} << 32); // sparse: no disk used
    EXPECT_EXIT(loadWithCappedAddressSpace(path), testing::ExitedWithCode(0), "");
}

// The byte after the file reads 0 whether the file ends inside a page or on
// a page boundary (where the mapping alone would stop).
TEST(LoadRecording, TheByteAfterTheFileReadsZero) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    for (uint64_t size : {uint64_t{kRecordingHeaderSize}, page - 1, page, page + 1, 3 * page}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = makeRecording({kStart});
        bytes.resize(size, 0xee);
        TempDir dir;
        LoadedRecording store;
        ASSERT_TRUE(LoadRecording(dir.file("p.msd", bytes), store).loaded);
        EXPECT_EQ(store.capacity(), size + 1);
        EXPECT_EQ(store.dataLength(), size);
        EXPECT_EQ(store.data()[size - 1], bytes.back());
        EXPECT_EQ(store.data()[size], 0);
    }
}

// Sizes stay 64-bit from the file to the store: a sparse 5 GiB file is mapped
// whole, not what is left after 32 bits, and its bytes past the recording
// read as the zeros the file holds.
TEST(LoadRecording, LargeFilesAreMappedWhole) {
    TempDir dir;
    const std::vector<uint8_t> bytes = makeRecording({kStart, kStart + 1});
    const std::string path = dir.file("large.msd", bytes);
    const uint64_t size = (uint64_t{5} << 30) + 7;
    try {
        fs::resize_file(path, size);
    } catch (const fs::filesystem_error& e) {
        GTEST_SKIP() << "no sparse 5 GiB file here: " << e.what();
    }
    LoadedRecording store;
    const LoadOutcome out = LoadRecording(path, store);
    ASSERT_TRUE(out.loaded) << out.message;
    EXPECT_EQ(out.fileSize, size);
    EXPECT_EQ(store.dataLength(), size);
    EXPECT_EQ(store.totalSize(), size);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), store.data()));
    EXPECT_EQ(store.data()[(uint64_t{4} << 30) + 3], 0);
    EXPECT_EQ(store.data()[size - 1], 0);
    EXPECT_EQ(store.data()[size], 0);
}

// Another program cuts the file short while it is mapped: the lost pages
// read as zeros instead of ending the process, and the size check reports
// what the file still holds.
TEST(LoadRecording, PagesCutFromTheFileReadAsZeros) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<uint8_t> bytes = makeRecording({kStart});
    bytes.resize(4 * page, 0x5a);
    TempDir dir;
    const std::string path = dir.file("cut.msd", bytes);
    MappedRecording mapped;
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(mapped.mapFile(fd, bytes.size()));
        ::close(fd);
    }
    EXPECT_EQ(mapped.data()[3 * page], 0x5a);
    EXPECT_EQ(mapped.bytesInFile(), bytes.size());
    fs::resize_file(path, page + 10);
    const uint64_t before = MappedRecording::zeroPagesPlaced();
    EXPECT_EQ(mapped.bytesInFile(), page + 10);
    EXPECT_EQ(mapped.data()[page + 9], 0x5a); // still in the file
    EXPECT_EQ(mapped.data()[page + 10], 0);   // the rest of its last page
    for (uint64_t at : {2 * page, 3 * page + page / 2, 4 * page - 1, 4 * page})
        EXPECT_EQ(mapped.data()[at], 0) << at;
    EXPECT_EQ(MappedRecording::zeroPagesPlaced() - before, 2u);
}

// Fields the player does not read may hold anything.
TEST(LoadRecording, UnreadFieldsDoNotChangeTheOutcome) {
    msd::MsdLayout layout;
    const std::vector<uint8_t> clean = makeRecording({kStart, kStart + 5, kStart + 70}, &layout);
    std::vector<uint8_t> noisy = clean;
    msd::scrambleUnreadFields(noisy, layout, 7);
    ASSERT_NE(clean, noisy);
    TempDir dir;
    LoadedRecording a, b;
    const LoadOutcome outA = LoadRecording(dir.file("a.msd", clean), a);
    const LoadOutcome outB = LoadRecording(dir.file("b.msd", noisy), b);
    EXPECT_TRUE(outB.loaded);
    EXPECT_EQ(outA.timeLabel, "00:00/01:11");
    EXPECT_EQ(outB.timeLabel, outA.timeLabel);
}

TEST(LoadRecording, LoadingAgainReplacesTheBuffer) {
    TempDir dir;
    const std::vector<uint8_t> big = makeRecording({kStart, kStart + 1, kStart + 2});
    const std::vector<uint8_t> small = makeRecording({kStart});
    LoadedRecording store;
    ASSERT_TRUE(LoadRecording(dir.file("big.msd", big), store).loaded);
    ASSERT_TRUE(LoadRecording(dir.file("small.msd", small), store).loaded);
    EXPECT_EQ(store.dataLength(), small.size());
    EXPECT_EQ(store.capacity(), small.size() + 1);
}

} // namespace
} // namespace corvexa
