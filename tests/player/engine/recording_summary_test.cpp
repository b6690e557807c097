// Following a recording's chains over damaged data: counts stay truthful,
// links that loop or lead outside the data end the walk.
#include "player/engine/recording_summary.h"
#include "tools/msdwriter/msd_writer.h"

#include <gtest/gtest.h>

#include <random>

namespace corvexa {
namespace {

// Builds one small recording and checks what summarizeRecording counts when it is whole, when a
// single link is overwritten, and when bytes are damaged or cut off. makeRecording also hands back
// the offset of each record, which the broken-link cases use to find the field to overwrite.
// Damage goes into a fresh copy each time, so it never adds up. The expected counts follow from
// the shape makeRecording writes and must change with it.
constexpr uint32_t kStart = 1600000000;

std::vector<uint8_t> makeRecording(msd::MsdLayout& layout) {
    msd::MsdWriter w({.deviceName = "Hall"});
    const std::vector<uint8_t> frame(60, 0x11), audio(80, 0x22);
    for (uint32_t s = 0; s < 4; ++s) {
        w.beginSecond(kStart + s);
        for (int i = 0; i < 3; ++i) {
            w.addVideoFrame(frame, static_cast<uint16_t>(i * 333), i == 0 ? kKeyFrameType : 0);
            w.addAudioBlock(audio);
        }
    }
    // Offsets in the layout index into the bytes finish() returns. videoFrames runs across
    // seconds, three per second, so entry 4 is second 1's middle frame.
    layout = w.layout();
    return w.finish();
}

TEST(RecordingSummary, CountsAnIntactRecording) {
    msd::MsdLayout layout;
    const std::vector<uint8_t> file = makeRecording(layout);
    const RecordingSummary s = summarizeRecording({file.data(), file.size()});
    EXPECT_TRUE(s.chainsIntact);
    EXPECT_EQ(s.seconds, 4u);
    EXPECT_EQ(s.videoFrames, 12u);
    EXPECT_EQ(s.keyFrames, 4u);
    EXPECT_EQ(s.audioBlocks, 12u);
    EXPECT_EQ(s.firstTime, kStart);
    // The last second's own time, without the extra second that the loader's duration includes.
    EXPECT_EQ(s.lastTime, kStart + 3);
}

// Links that point back, at themselves, into a record or past the data.
TEST(RecordingSummary, BrokenLinksEndTheWalk) {
    msd::MsdLayout layout;
    const std::vector<uint8_t> clean = makeRecording(layout);
    const int64_t second1 = layout.seconds[1];
    const int64_t frame4 = layout.videoFrames[4]; // second 1's second frame
    struct Case {
        const char* what;
        int64_t field;
        int64_t value;
        uint64_t seconds, videoFrames;
    };
    // A bad second link still leaves seconds 0 and 1 counted with their 3 frames each: 2 and 6. A
    // bad video link at frame 4 loses only frame 5, so 11 of 12 frames remain and all 4 seconds
    // are still walked.
    const Case cases[] = {
        {"next second points back", second1 + 36, layout.seconds[0], 2, 6},
        {"next second points at itself", second1 + 36, second1, 2, 6},
        {"next second inside a record", second1 + 36, layout.seconds[2] + 1, 2, 6},
        {"next second past the data", second1 + 36, static_cast<int64_t>(clean.size()) - 20, 2, 6},
        {"next video points back", frame4 + 20, layout.videoFrames[3], 4, 11},
        {"next video points at itself", frame4 + 20, frame4, 4, 11},
        {"first second far beyond", 80, 0x0fffff, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = clean;
        msd::storeLe32(file, static_cast<uint64_t>(c.field), static_cast<uint32_t>(c.value));
        const RecordingSummary s = summarizeRecording({file.data(), file.size()});
        EXPECT_FALSE(s.chainsIntact);
        EXPECT_EQ(s.seconds, c.seconds);
        EXPECT_EQ(s.videoFrames, c.videoFrames);
    }
}

// Random damage anywhere, and every truncation: the walk ends, and never
// counts more records than the file can hold. (AddressSanitizer builds check
// that nothing outside the data is read.)
TEST(RecordingSummary, SurvivesRandomDamageAndTruncation) {
    msd::MsdLayout layout;
    const std::vector<uint8_t> clean = makeRecording(layout);
    // The fixed seed repeats the same damage on every run.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> file = clean;
        const int hits = 1 + static_cast<int>(random() % 8);
        for (int h = 0; h < hits; ++h)
            file[random() % file.size()] = static_cast<uint8_t>(random());
        // The + 1 lets the full length come up too. The header always stays whole here; shorter
        // lengths are left to the loop below.
        file.resize(kRecordingHeaderSize + random() % (file.size() - kRecordingHeaderSize + 1));
        const RecordingSummary s = summarizeRecording({file.data(), file.size()});
        // Payload bytes are left out of the sum, so the bound is loose, but a walk going round a
        // loop would soon exceed it.
        EXPECT_LE(s.seconds * kSecondRecordSize + s.videoFrames * kVideoFrameHeaderSize +
                      s.audioBlocks * kAudioFrameHeaderSize,
                  file.size());
    }
    for (size_t size = 0; size <= clean.size(); ++size) {
        const RecordingSummary s = summarizeRecording({clean.data(), size});
        // Losing just the final byte, part of the last audio block's data, must already count as
        // broken.
        EXPECT_EQ(s.chainsIntact, size == clean.size()) << size;
    }
}

} // namespace
} // namespace corvexa
