// A recording laid out byte by byte here, field by field at the offsets the
// format fixes, without the writer or the readers' layout header, so that a
// field misplaced in both at once still shows: what the loader and the walk
// read from it (times, milliseconds, frame types, offsets, audio lengths,
// the duration) must be what was laid out.
#include "tests/player/engine/engine_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corvexa::test {
namespace {

// Bytes that no reader may look at are filled with this, so that a field read
// from a neighbouring offset comes out wrong rather than zero.
constexpr uint8_t kUnread = 0xEE;

constexpr uint32_t kStart = 1700000000;   // 2023-11-14 22:13:20 UTC
constexpr uint32_t kG723Tag = 0x33323747; // the bytes "G723"

struct VideoItem {
    uint16_t milliseconds;
    uint8_t frameType;
    size_t payload;
};

struct AudioItem {
    size_t payload;
};

// One record of a second, in the order it lies in the file.
struct Item {
    bool video;
    VideoItem v{};
    AudioItem a{};
};

Item video(uint16_t ms, uint8_t type, size_t payload) {
    return {true, {ms, type, payload}, {}};
}

Item audio(size_t payload) {
    return {false, {}, {payload}};
}

struct SecondPlan {
    uint32_t time;
    std::vector<Item> items;
};

// Where each record landed, to compare with what the walk reports.
struct Laid {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> seconds;
    struct Frame {
        uint32_t second;
        uint16_t ms;
        uint8_t type;
        int64_t offset;
    };
    std::vector<Frame> frames;                 // in chain order
    std::vector<size_t> audioLengths;          // in chain order
    std::vector<uint64_t> audioBytesPerSecond; // per second
};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

size_t grow(std::vector<uint8_t>& b, size_t length) {
    const size_t at = b.size();
    b.resize(at + length, kUnread);
    return at;
}

Laid layOut(const std::vector<SecondPlan>& plan) {
    Laid laid;
    auto& b = laid.bytes;
    // Header: 492 bytes.
    grow(b, 492);
    put32(b, 0, 0x00001234);
    std::memset(b.data() + 4, 0, 40);
    std::memcpy(b.data() + 4, "LAYOUT-CAM", 10);
    put32(b, 44, 0);   // index span: no seek index
    put32(b, 52, 16);  // H.264
    put16(b, 60, 320); // width
    put16(b, 62, 192); // height
    put32(b, 64, kG723Tag);
    put32(b, 76, kStart); // start time
    put32(b, 88, 0);      // index count
    std::memset(b.data() + 92, 0, 400);

    for (const SecondPlan& s : plan) {
        const size_t second = grow(b, 44);
        laid.seconds.push_back(int64_t(second));
        put32(b, second, 0x00009999);
        put32(b, second + 4, s.time);
        std::vector<size_t> videos, audios;
        uint64_t audioBytes = 0;
        for (const Item& item : s.items) {
            if (item.video) {
                const size_t at = grow(b, 28 + item.v.payload);
                put32(b, at, 0x00009999);
                put32(b, at + 4, uint32_t(item.v.payload));
                put32(b, at + 8, uint32_t(videos.size())); // order value
                put16(b, at + 14, item.v.milliseconds);
                b[at + 16] = item.v.frameType;
                std::memset(b.data() + at + 28, int(videos.size() + 1), item.v.payload);
                laid.frames.push_back({s.time, item.v.milliseconds, item.v.frameType, int64_t(at)});
                videos.push_back(at);
            } else {
                const size_t at = grow(b, 16 + item.a.payload);
                put32(b, at, 0x00009999);
                put16(b, at + 6, uint16_t(item.a.payload));
                std::memset(b.data() + at + 16, 0x55, item.a.payload);
                laid.audioLengths.push_back(item.a.payload);
                audioBytes += item.a.payload;
                audios.push_back(at);
            }
        }
        laid.audioBytesPerSecond.push_back(audioBytes);
        // The chains: each record names the next; the last one of a second
        // ends its chain with 0 (video) or -1 (audio), both meaning none.
        for (size_t i = 0; i < videos.size(); ++i)
            put32(b, videos[i] + 20, i + 1 < videos.size() ? uint32_t(videos[i + 1]) : 0);
        for (size_t i = 0; i < audios.size(); ++i)
            put32(b, audios[i] + 8, i + 1 < audios.size() ? uint32_t(audios[i + 1]) : 0xFFFFFFFF);
        put32(b, second + 12, videos.empty() ? 0xFFFFFFFF : uint32_t(videos.front()));
        put32(b, second + 16, videos.empty() ? 0xFFFFFFFF : uint32_t(videos.back()));
        put32(b, second + 20, audios.empty() ? 0xFFFFFFFF : uint32_t(audios.front()));
        put32(b, second + 24, audios.empty() ? 0xFFFFFFFF : uint32_t(audios.back()));
    }
    for (size_t i = 0; i < laid.seconds.size(); ++i) {
        const auto at = size_t(laid.seconds[i]);
        put32(b, at + 36, i + 1 < laid.seconds.size() ? uint32_t(laid.seconds[i + 1]) : 0xFFFFFFFF);
        put32(b, at + 40, i > 0 ? uint32_t(laid.seconds[i - 1]) : 0);
    }
    put32(b, 80, uint32_t(laid.seconds.front()));
    put32(b, 84, uint32_t(laid.seconds.back()));
    return laid;
}

// Three seconds with a hole of one second before the last: audio and video
// records interleaved in the file (the chains, not the order in the file,
// link them), frame types 0 to 9, milliseconds up to 1000, G.723 blocks of
// several lengths, the file ending with the last frame's payload.
const std::vector<SecondPlan> kPlan = {
    {kStart, {video(0, 2, 40), audio(24), video(480, 0, 33), audio(48)}},
    {kStart + 1, {audio(72), video(0, 2, 20), video(333, 1, 21), video(1000, 9, 22)}},
    {kStart + 3, {audio(240), video(250, 2, 50)}},
};

TEST(RecordingLayout, LoaderAndWalkReadWhatWasLaidOut) {
    const Laid laid = layOut(kPlan);
    // The loader on its own: the outcome a panel shows.
    LoadedRecording store;
    const LoadOutcome loaded = LoadRecording(writeTestFile(laid.bytes), store);
    ASSERT_TRUE(loaded.loaded) << loaded.message;
    EXPECT_EQ(loaded.fileSize, laid.bytes.size());
    EXPECT_EQ(store.dataLength(), laid.bytes.size());
    // From the start time to the last second's time, both counted: 4 s.
    EXPECT_EQ(loaded.duration.hours, 0);
    EXPECT_EQ(loaded.duration.minutes, 0);
    EXPECT_EQ(loaded.duration.seconds, 4);
    EXPECT_EQ(loaded.timeLabel, "00:00/00:04");
    EXPECT_EQ(std::memcmp(loaded.headerCopy.data(), laid.bytes.data(), 88), 0);

    // The walk over the same bytes.
    EngineHarness h;
    ASSERT_TRUE(h.load(laid.bytes).loaded);
    EXPECT_EQ(std::memcmp(h.headerCopy(), laid.bytes.data(), 88), 0);
    h.play(20000);
    EXPECT_TRUE(h.finished());
    EXPECT_TRUE(h.diagnostics().empty()) << h.diagnostics().front();

    const auto seconds = h.eventsOf(EngineEvent::Second);
    ASSERT_EQ(seconds.size(), kPlan.size());
    for (size_t i = 0; i < seconds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seconds[i].second, kPlan[i].time);
        EXPECT_EQ(seconds[i].offset, laid.seconds[i]);
        EXPECT_EQ(seconds[i].audioBytes, laid.audioBytesPerSecond[i]);
    }

    const auto frames = h.eventsOf(EngineEvent::Frame);
    ASSERT_EQ(frames.size(), laid.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].second, laid.frames[i].second);
        EXPECT_EQ(frames[i].milliseconds, laid.frames[i].ms);
        EXPECT_EQ(frames[i].frameType, laid.frames[i].type);
        EXPECT_EQ(frames[i].offset, laid.frames[i].offset);
    }

    // Every audio block reaches the pipe whole, in chain order, with the
    // header's codec tag.
    std::vector<size_t> written;
    for (const PipeCall& call : h.pipeCalls()) {
        if (call.kind != PipeCall::Write)
            continue;
        written.push_back(call.bytes);
        EXPECT_EQ(call.tag, kG723Tag);
    }
    EXPECT_EQ(written, laid.audioLengths);
}

} // namespace
} // namespace corvexa::test
