// The writer library's own guarantees: what it refuses, and the links of the
// records it writes as an independent reader sees them.
#include "tools/msdwriter/msd_writer.h"

#include <gtest/gtest.h>

namespace corvexa::msd {
namespace {

TEST(MsdWriter, RefusesRecordsNoValidFileHolds) {
    MsdWriter w({.deviceName = "Cam"});
    // The sizes sit on both sides of each limit: one byte over the largest video payload and
    // 0x10000 bytes of audio are refused, while the largest payload and 0xffff bytes are accepted
    // at the end of the test.
    const std::vector<uint8_t> small(10, 1), huge(kMaxVideoPayload + 1, 1),
        largest(kMaxVideoPayload, 1), longAudio(0x10000, 1);
    EXPECT_FALSE(w.addVideoFrame(small, 0, kKeyFrameType)) << "no second begun";
    EXPECT_FALSE(w.addAudioBlock(small)) << "no second begun";
    w.beginSecond(1600000000);
    // Taken after beginSecond, which may itself write, so that any growth could only come from the
    // four refused calls.
    const uint64_t before = w.size();
    EXPECT_FALSE(w.addVideoFrame(huge, 0, kKeyFrameType));
    EXPECT_FALSE(w.addVideoFrame(small, 1001, 0));
    EXPECT_FALSE(w.addVideoFrame(small, 0, 10));
    EXPECT_FALSE(w.addAudioBlock(longAudio));
    EXPECT_EQ(w.size(), before) << "a refused record writes nothing";
    // The highest values allowed, together in one frame: 1000 ms and type 9, where 1001 and 10
    // were refused above.
    EXPECT_TRUE(w.addVideoFrame(largest, 1000, 9));
    EXPECT_TRUE(w.addAudioBlock(std::vector<uint8_t>(0xffff, 2)));
}

TEST(MsdWriter, LinksReadBackThroughTheFormatReaders) {
    MsdWriter w({.deviceName = "A very long device name that cannot fit in forty bytes",
                 .width = 320,
                 .height = 192});
    const std::vector<uint8_t> frame(5, 9), audio(8, 3);
    w.beginSecond(1600000000);
    w.addAudioBlock(audio);
    w.addVideoFrame(frame, 0, kKeyFrameType, 40);
    w.addVideoFrame(frame, 500, 0, 40);
    w.addAudioBlock(audio);
    w.beginSecond(1600000001); // a second with nothing in it
    // Taken before finish(), yet the offsets must hold in the finished bytes: everything below
    // looks records up by them.
    const MsdLayout layout = w.layout();
    const std::vector<uint8_t> file = w.finish();

    const RecordingView v{file.data(), file.size()};
    const RecordingHeader h = *readRecordingHeader(v);
    EXPECT_EQ(h.magic, kFileMagic);
    EXPECT_STREQ(h.deviceName, "A very long device name that cannot fit"); // 39 bytes and a NUL
    EXPECT_EQ(h.startTime, 1600000000u) << "0 takes the first second's time";
    EXPECT_EQ(h.firstSecond, layout.seconds[0]);
    EXPECT_EQ(h.lastSecond, layout.seconds[1]);
    EXPECT_EQ(h.indexCount, 0u);

    const SecondRecord first = *readSecondRecord(v, layout.seconds[0]);
    // The first second's back link is 0, while the other absent links in these records are -1.
    EXPECT_EQ(first.previousSecond, 0);
    EXPECT_EQ(first.nextSecond, layout.seconds[1]);
    EXPECT_EQ(first.firstVideo, layout.videoFrames[0]);
    EXPECT_EQ(first.lastVideo, layout.videoFrames[1]);
    EXPECT_EQ(first.firstAudio, layout.audioBlocks[0]);
    EXPECT_EQ(first.lastAudio, layout.audioBlocks[1]);
    const VideoFrameRecord f0 = *readVideoFrameRecord(v, layout.videoFrames[0]);
    EXPECT_EQ(f0.nextVideo, layout.videoFrames[1]);
    EXPECT_EQ(f0.orderValue, 40u);
    EXPECT_EQ(f0.frameType, kKeyFrameType);
    const VideoFrameRecord f1 = *readVideoFrameRecord(v, layout.videoFrames[1]);
    EXPECT_EQ(f1.milliseconds, 500);
    EXPECT_EQ(f1.nextVideo, -1);
    // Audio and video form separate chains. The blocks were added before and after the two frames,
    // so this link has to pass over both of them.
    EXPECT_EQ(readAudioFrameRecord(v, layout.audioBlocks[0])->nextAudio, layout.audioBlocks[1]);
    EXPECT_EQ(readAudioFrameRecord(v, layout.audioBlocks[1])->nextAudio, -1);

    const SecondRecord empty = *readSecondRecord(v, layout.seconds[1]);
    EXPECT_EQ(empty.previousSecond, layout.seconds[0]);
    EXPECT_EQ(empty.nextSecond, -1);
    for (int32_t link : {empty.firstVideo, empty.lastVideo, empty.firstAudio, empty.lastAudio})
        EXPECT_EQ(link, -1);
}

TEST(MsdWriter, SeekIndexEntries) {
    // Second records at these offsets; span 100: boundaries 100, 200, ...
    const std::vector<int64_t> seconds{492, 600, 650, 1000, 1450};
    EXPECT_EQ(buildSeekIndex(seconds, 0), std::vector<uint32_t>{});
    EXPECT_EQ(buildSeekIndex(seconds, 100),
              (std::vector<uint32_t>{492, 492, 492, 492, 492, 600, 650, 650, 650, 1000, 1000, 1000,
                                     1000, 1000}));
    EXPECT_EQ(buildSeekIndex(seconds, 500), (std::vector<uint32_t>{492, 1000}));
    // A span of 1 would otherwise call for an entry at every offset up to 600000.
    EXPECT_EQ(buildSeekIndex({492, 600000}, 1).size(), 100u) << "the header holds 100 entries";
}

} // namespace
} // namespace corvexa::msd
