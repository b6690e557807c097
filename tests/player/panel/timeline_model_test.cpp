// The timeline model against the records of recordings made by our writer:
// msdmux recordings with gaps, sound-only seconds and motion records, and
// writer-library recordings with bytes flipped in the test.
#include "player/engine/recording_loader.h"
#include "player/engine/recording_summary.h"
#include "player/panel/timeline_model.h"
#include "tests/tools/tool_runner.h"
#include "tools/msdwriter/msd_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace corvexa {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

constexpr uint32_t kStart = 1704067200;

// Runs msdmux with args (and -o, --quiet) and loads what it wrote.
void muxAndLoad(const std::vector<std::string>& args, LoadedRecording& recording) {
    ScratchDir dir("timeline_model");
    const std::string path = dir.file("r.msd");
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--quiet", "-o", path});
    ASSERT_EQ(runProgram(MSDMUX_PATH, all).status, 0);
    ASSERT_TRUE(LoadRecording(path, recording).loaded);
}

std::vector<TimelineKind> kinds(const TimelineModel& model) {
    std::vector<TimelineKind> k;
    for (const TimelineSecond& s : model.seconds)
        k.push_back(s.kind);
    return k;
}

TEST(TimelineModel, AgreesWithTheRecordsOfARecordingWithGapsAndSoundOnlySeconds) {
    LoadedRecording recording;
    muxAndLoad({"--synthetic", "--size", "160x96", "--duration", "12", "--gap", "3:2",
                "--audio-only", "7"},
               recording);
    const TimelineModel model = buildTimeline(recording.view());
    const std::vector<SecondActivity> records = activityBySecond(recording.view());
    ASSERT_GE(records.size(), 9u);
    ASSERT_EQ(model.firstTime, records.front().time);
    ASSERT_EQ(model.seconds.size(), records.back().time - records.front().time + 1);

    // The median of the video seconds' bytes, as the records give them.
    std::vector<uint64_t> bytes;
    for (const SecondActivity& a : records)
        if (a.frames > 0)
            bytes.push_back(a.videoBytes);
    std::sort(bytes.begin(), bytes.end());
    const uint64_t median = bytes[bytes.size() / 2];
    EXPECT_EQ(model.medianVideoBytes, median);

    size_t soundOnly = 0, keyFrames = 0;
    for (const SecondActivity& a : records) {
        SCOPED_TRACE(a.time);
        const TimelineSecond* s = model.secondAt(int64_t(a.time) * 1000 + 500);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, a.frames > 0 ? TimelineKind::Video : TimelineKind::SoundOnly);
        EXPECT_FLOAT_EQ(s->activity, float(a.videoBytes) / float(median));
        soundOnly += s->kind == TimelineKind::SoundOnly ? 1 : 0;
        keyFrames += a.keyFrames > 0 ? 1 : 0;
    }
    EXPECT_EQ(soundOnly, 1u);
    EXPECT_EQ(model.keyFrames.size(), keyFrames);

    // Every second of the span without a record is a gap, and they are the
    // records' gaps: two seconds after the fourth.
    const auto gaps = gapsBetween(records);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].second - gaps[0].first + 1, 2u);
    for (uint32_t t = model.firstTime; t < model.firstTime + model.seconds.size(); ++t) {
        const bool inGap = t >= gaps[0].first && t <= gaps[0].second;
        EXPECT_EQ(model.secondAt(int64_t(t) * 1000)->kind == TimelineKind::Gap, inGap) << t;
    }
}

// The recorded frame rate (what a one-frame clock offset moves by): the
// usual second's frame count, whatever gaps, sound-only seconds and the short
// last second do.
TEST(TimelineModel, FramesPerSecondIsTheUsualSecondsFrameCount) {
    for (const char* fps : {"25", "15", "6"}) {
        SCOPED_TRACE(fps);
        LoadedRecording recording;
        muxAndLoad({"--synthetic", "--size", "160x96", "--fps", fps, "--duration", "6", "--gap",
                    "1:1", "--audio-only", "4"},
                   recording);
        EXPECT_EQ(buildTimeline(recording.view()).framesPerSecond,
                  static_cast<uint32_t>(std::stoi(fps)));
    }
    LoadedRecording silent;
    muxAndLoad({"--synthetic", "--size", "160x96", "--duration", "3", "--audio-only", "0",
                "--audio-only", "1", "--audio-only", "2"},
               silent);
    EXPECT_EQ(buildTimeline(silent.view()).framesPerSecond, 0u);
}

TEST(TimelineModel, MotionSecondsAreTheMotionRecords) {
    LoadedRecording recording;
    muxAndLoad({"--synthetic", "--talvik", "--size", "176x144", "--duration", "6", "--audio",
                "none", "--motion", "1", "--motion", "4"},
               recording);
    const TimelineModel model = buildTimeline(recording.view());
    const std::vector<MotionSecond> motion = motionBySecond(recording.view());
    ASSERT_EQ(motion.size(), 6u);
    ASSERT_EQ(model.seconds.size(), 6u);
    std::vector<bool> expected, shown;
    for (const MotionSecond& m : motion) {
        expected.push_back(m.motion);
        shown.push_back(model.secondAt(int64_t(m.time) * 1000)->motion);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(expected, (std::vector<bool>{false, true, false, false, true, false}));
}

// Eight seconds of three frames (a key frame first) and one sound block each,
// the video growing with the second.
std::vector<uint8_t> writeEightSeconds(msd::MsdLayout& layout) {
    msd::MsdWriter w({.startTime = kStart});
    const std::vector<uint8_t> audio(160, 0xd5);
    for (uint32_t s = 0; s < 8; ++s) {
        w.beginSecond(kStart + s);
        const std::vector<uint8_t> frame(100 + 10 * s, 0x11);
        for (int i = 0; i < 3; ++i)
            w.addVideoFrame(frame, static_cast<uint16_t>(i * 333), i == 0 ? kKeyFrameType : 0);
        w.addAudioBlock(audio);
    }
    layout = w.layout();
    return w.finish();
}

TEST(TimelineModel, DamageShowsWhereTheRecordsDoNotCheckOut) {
    msd::MsdLayout layout;
    const std::vector<uint8_t> clean = writeEightSeconds(layout);
    constexpr auto V = TimelineKind::Video;
    constexpr auto D = TimelineKind::Damaged;
    struct Case {
        const char* what;
        int64_t at;     // the byte changed
        uint32_t value; // stored there as a dword; 0 flips the byte instead
        std::vector<TimelineKind> kinds;
    };
    const Case cases[] = {
        {"a frame's magic in second 2", layout.videoFrames[7], 0, {V, V, D, V, V, V, V, V}},
        // The walk ends at second 4; the header names second 7 as the last.
        {"second 4's record magic", layout.seconds[4], 0, {V, V, V, V, D, D, D, D}},
        {"second 5's time goes back", layout.seconds[5] + 4, kStart + 1, {V, V, V, V, V, D, V, V}},
        {"second 3's time years ahead",
         layout.seconds[3] + 4,
         kStart + 400000000,
         {V, V, V, D, V, V, V, V}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = clean;
        if (c.value == 0)
            file[static_cast<size_t>(c.at)] ^= 0xff;
        else
            msd::storeLe32(file, static_cast<uint64_t>(c.at), c.value);
        const TimelineModel model = buildTimeline({file.data(), file.size()});
        EXPECT_EQ(model.firstTime, kStart);
        EXPECT_EQ(kinds(model), c.kinds);
    }
}

TEST(TimelineModel, ColumnsAndNearestKeyFrames) {
    msd::MsdLayout layout;
    std::vector<uint8_t> file = writeEightSeconds(layout);
    file[static_cast<size_t>(layout.videoFrames[7])] ^= 0xff; // second 2 damaged
    const TimelineModel model = buildTimeline({file.data(), file.size()});
    const int64_t t0 = int64_t(kStart) * 1000;

    // A column takes the strongest kind, the highest activity and any motion.
    EXPECT_EQ(model.column(t0, t0 + 2000).kind, TimelineKind::Video);
    EXPECT_EQ(model.column(t0 + 1500, t0 + 2001).kind, TimelineKind::Damaged);
    EXPECT_FLOAT_EQ(model.column(t0 + 3000, t0 + 8000).activity, model.seconds[7].activity);
    EXPECT_GT(model.seconds[7].activity, model.seconds[3].activity);
    EXPECT_EQ(model.column(t0 - 5000, t0).kind, TimelineKind::Gap); // before the span

    // Key frames lie at each second's millisecond 0, at their records.
    struct Case {
        int64_t at;
        int64_t keyMs;
    };
    for (const Case c : {Case{t0 - 9000, t0}, Case{t0 + 499, t0}, Case{t0 + 500, t0},
                         Case{t0 + 501, t0 + 1000}, Case{t0 + 60000, t0 + 7000}}) {
        const auto key = model.nearestKeyFrame(c.at);
        ASSERT_TRUE(key) << c.at;
        EXPECT_EQ(key->recordedMs, c.keyMs) << c.at;
        EXPECT_EQ(key->offset, layout.videoFrames[size_t((c.keyMs - t0) / 1000) * 3]) << c.at;
    }
}

// Random bytes flipped and every truncation: the model stays inside its
// bounds (AddressSanitizer builds check that nothing outside the data is read).
TEST(TimelineModel, SurvivesRandomDamageAndTruncation) {
    msd::MsdLayout layout;
    const std::vector<uint8_t> clean = writeEightSeconds(layout);
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> file = clean;
        for (int k = 0; k < 8; ++k)
            file[random() % file.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        const TimelineModel model = buildTimeline({file.data(), file.size()});
        EXPECT_LE(model.seconds.size(), kMaxTimelineSeconds);
    }
    for (size_t size = 0; size <= clean.size(); size += 7) {
        const TimelineModel model = buildTimeline({clean.data(), size});
        EXPECT_LE(model.seconds.size(), 8u);
    }
}

} // namespace
} // namespace corvexa
