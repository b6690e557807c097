// Damaged recordings: the walk skips what is broken, says so on its
// diagnostic lines, plays what is left and finishes; it never reads outside
// the data (the sanitizer build checks that) and never hangs.
#include "tests/player/engine/engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

namespace corvexa::test {
namespace {

// secondLost adds an index to this and compares the sum with frameSecond, so it must equal the
// start time makeRecording takes when the plan names none. With another value the predicates would
// pick the wrong frames or none.
constexpr uint32_t kT0 = 1704067200;

// One row of the table. The test runs damage on its working copy and asks lost about the clean
// copy, so both must speak of the same frame numbering.
struct DamageCase {
    const char* name;
    // Edits the file bytes in place, finding its spot through the offsets the writer noted.
    std::function<void(Recording&)> damage;
    // Frames (by index in the writer's layout) that must not be shown.
    std::function<bool(const Recording&, size_t)> lost;
    // Compared as whole lines, the trailing newline included; order and repeats do not matter.
    std::vector<std::string> diagnostics; // lines that must appear
    // False where the file is cut short or the walk ends early, so that the last written frame is
    // not expected.
    bool lastFramePlays = true;
    // Together with an empty list this demands a run without a single diagnostic line. When false,
    // further lines are tolerated.
    bool diagnosticsExactly = false; // no lines other than those listed
};

bool nothingLost(const Recording&, size_t) {
    return false;
}

// Picks all frames stamped with one second: at 25 fps second 2 is frames 50 to 74.
std::function<bool(const Recording&, size_t)> secondLost(uint32_t second) {
    return [second](const Recording& r, size_t i) { return r.frameSecond[i] == kT0 + second; };
}

// For damage that ends the walk: frame first and everything after it stay unseen.
std::function<bool(const Recording&, size_t)> framesFrom(size_t first) {
    return [first](const Recording&, size_t i) { return i >= first; };
}

// The dword is printed as a signed number, hence the cast. Frame 30's payload gives 0x1e1e1e1e,
// printed as 505290270; a payload filled with 0x80 or more would print as negative.
std::string startMark(const char* record, uint32_t dword) {
    return std::string(record) + " start_mark " + std::to_string(static_cast<int32_t>(dword)) +
           "\n";
}

// Offset of the start of frame i's header; its payload begins 28 bytes later. The index is not
// checked and must stay below 150 for these 6 s recordings.
uint64_t videoAt(const Recording& r, size_t i) {
    return static_cast<uint64_t>(r.layout.videoFrames[i]);
}
uint64_t secondAt(const Recording& r, size_t i) {
    return static_cast<uint64_t>(r.layout.seconds[i]);
}

// 6 s at 25 fps; frame payloads of 300 bytes each filled with the frame's
// number, so a dword read from inside payload n is n * 0x01010101.
const std::vector<DamageCase>& damageCases() {
    // Built on first use and then shared by the test body and the name generator, so an index
    // means the same row in both.
    static const std::vector<DamageCase> cases = {
        {"FrameMagicOverwritten",
         [](Recording& r) { msd::overwriteRange(r.bytes, videoAt(r, 60), 4, 0); },
         [](const Recording&, size_t i) { return i == 60; },
         {},
         true,
         true},
        {"SecondRecordZeroed",
         [](Recording& r) { msd::overwriteRange(r.bytes, secondAt(r, 2), 44, 0); },
         secondLost(2),
         {"mvdBody start_mark 39321\n", "sdlldddddd\n"}},
        {"BytesOf99InsideFrames",
         [](Recording& r) { msd::overwriteRange(r.bytes, videoAt(r, 30), 2000, 0x99); },
         [](const Recording& r, size_t i) {
             // Two ranges overlap when each starts before the other ends; a frame covers 28 header
             // bytes plus 300 of payload. With frames back to back at 328 bytes, the 2000 bytes
             // hit frames 30 to 36, the last of them starting 1968 bytes in.
             return videoAt(r, i) + 28 + 300 > videoAt(r, 30) &&
                    videoAt(r, i) < videoAt(r, 30) + 2000;
         },
         {}},
        {"TruncatedInsideAPayload",
         [](Recording& r) { msd::truncateAt(r.bytes, videoAt(r, 80) + 100); },
         framesFrom(80),
         {},
         false,
         true},
        {"TruncatedInsideASecondRecord",
         [](Recording& r) { msd::truncateAt(r.bytes, secondAt(r, 3) + 20); },
         framesFrom(75),
         {},
         false,
         true},
        {"TruncatedInsideAnAudioBlock",
         [](Recording& r) {
             // A second's audio is written ahead of its frames, so a cut inside block 4 takes away
             // frame 100 (4 * 25) and all later ones.
             msd::truncateAt(r.bytes, static_cast<uint64_t>(r.layout.audioBlocks[4]) + 100);
         },
         framesFrom(100),
         {},
         false,
         true},
        {"TruncatedInsideAFrameHeader",
         [](Recording& r) { msd::truncateAt(r.bytes, videoAt(r, 140) + 10); },
         framesFrom(140),
         {},
         false,
         true},
        {"NextLinkTwoBytesIntoTheNextSecond",
         [](Recording& r) {
             // The link misses the record of second 2 by two bytes. Only that second may be lost:
             // playback has to resume at frame 75.
             msd::setNextSecondLink(r.bytes, r.layout.seconds[1], int32_t(r.layout.seconds[2] + 2));
         },
         secondLost(2),
         {"sdlldddddd\n"}},
        {"NextLinkZero",
         [](Recording& r) { msd::setNextSecondLink(r.bytes, r.layout.seconds[1], 0); },
         framesFrom(50),
         {},
         false,
         true},
        {"NextLinkPastTheEnd",
         [](Recording& r) {
             // Same outcome as a zero link: the walk ends after frame 49 without a diagnostic, and
             // does not look for a later second.
             msd::setNextSecondLink(r.bytes, r.layout.seconds[1], int32_t(r.bytes.size() + 5000));
         },
         framesFrom(50),
         {},
         false,
         true},
        {"NextLinkBackToTheFirstSecond",
         [](Recording& r) {
             // Following this link would replay seconds 0 to 3 forever. Seconds 4 and 5 must still
             // play, and no frame twice.
             msd::setNextSecondLink(r.bytes, r.layout.seconds[3], int32_t(r.layout.seconds[0]));
         },
         nothingLost,
         {"sdlldddddd\n"}},
        {"NextLinkToItself",
         [](Recording& r) {
             // A second that names itself as its successor must neither repeat nor end the walk.
             msd::setNextSecondLink(r.bytes, r.layout.seconds[2], int32_t(r.layout.seconds[2]));
         },
         nothingLost,
         {}},
        {"LastSecondOffsetOutOfRange",
         [](Recording& r) { msd::setLastSecondOffset(r.bytes, uint32_t(r.bytes.size())); },
         nothingLost,
         {},
         true,
         true},
        {"UnreadFieldsScrambled",
         [](Recording& r) { msd::scrambleUnreadFields(r.bytes, r.layout, 7); },
         nothingLost,
         {},
         true,
         true},
        {"LastVideoFieldPointsIntoAPayload",
         [](Recording& r) {
             // Aims the field 4 bytes into frame 30's payload. As that payload is one repeated
             // byte, the dword found there is 30 * 0x01010101, which the expected line quotes.
             msd::storeLe32(r.bytes, secondAt(r, 1) + 16, uint32_t(videoAt(r, 30) + 28 + 4));
         },
         nothingLost,
         {startMark("mvdBody", 30 * 0x01010101u)},
         true,
         true},
        {"LastAudioFieldPointsIntoAPayload",
         [](Recording& r) {
             // The same trick with the field at 24 and frame 49, reported under the other record
             // name.
             msd::storeLe32(r.bytes, secondAt(r, 1) + 24, uint32_t(videoAt(r, 49) + 28 + 8));
         },
         nothingLost,
         {startMark("madBody", 49 * 0x01010101u)},
         true,
         true},
        {"AudioChainLoopsOnItself",
         [](Recording& r) {
             // The block names itself as the next one. A walk that followed it would write the
             // same audio again and again, which the limit on writes at the end of the test would
             // catch.
             msd::storeLe32(r.bytes, static_cast<uint64_t>(r.layout.audioBlocks[2]) + 8,
                            uint32_t(r.layout.audioBlocks[2]));
         },
         nothingLost,
         {},
         true,
         true},
        {"VideoChainLinksBack",
         [](Recording& r) {
             // Frame 70 links back to 65. Frames 65 to 70 must not be shown twice, and 71 to 74
             // can no longer be reached through the chain; playback goes on with frame 75 in the
             // next second.
             msd::storeLe32(r.bytes, videoAt(r, 70) + 20, uint32_t(videoAt(r, 65)));
         },
         [](const Recording&, size_t i) { return i > 70 && i < 75; },
         {}},
        {"FrameLengthBeyondTheData",
         [](Recording& r) { msd::storeLe32(r.bytes, videoAt(r, 40) + 4, 600000); },
         [](const Recording&, size_t i) { return i == 40; },
         {}},
        {"FrameLengthHuge",
         [](Recording& r) { msd::storeLe32(r.bytes, videoAt(r, 41) + 4, 0xfffffff0u); },
         [](const Recording&, size_t i) { return i == 41; },
         {}},
        {"FirstSecondRecordBroken",
         [](Recording& r) { msd::overwriteRange(r.bytes, secondAt(r, 0), 4, 0x55); },
         secondLost(0),
         {"sdlldddddd\n"}},
        {"FirstVideoLinkOutsideTheData",
         [](Recording& r) { msd::storeLe32(r.bytes, secondAt(r, 3) + 12, 0x7ffffff0u); },
         secondLost(3),
         {}},
    };
    return cases;
}

class EngineDamage : public ::testing::TestWithParam<size_t> {};

TEST_P(EngineDamage, SkipsTheDamageAndFinishes) {
    const DamageCase& c = damageCases()[GetParam()];
    Recording r = makeRecording({.seconds = 6});
    // Copied before the damage, so the expected offsets come from the recording as written.
    const Recording clean = r;
    c.damage(r);

    EngineHarness h;
    const LoadOutcome loaded = h.load(r.bytes);
    ASSERT_TRUE(loaded.loaded);
    // The limit is ten times the length of the recording. play also returns when it runs into that
    // limit, so only finished() tells a completed walk from a stalled one.
    h.play(60000);
    EXPECT_TRUE(h.finished()) << "the walk must end, not stall or loop";

    // Every frame shown is a real frame of the file, shown once, in order;
    // the frames listed as lost are not shown and all others are.
    const auto frames = h.eventsOf(EngineEvent::Frame);
    std::vector<int64_t> shown;
    for (const auto& f : frames)
        shown.push_back(f.offset);
    // Comparing the complete lists of offsets catches a missing, repeated, reordered or invented
    // frame at once.
    std::vector<int64_t> expected;
    for (size_t i = 0; i < clean.layout.videoFrames.size(); ++i)
        if (!c.lost(clean, i))
            expected.push_back(clean.layout.videoFrames[i]);
    EXPECT_EQ(shown, expected);
    if (c.lastFramePlays) {
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().offset, clean.layout.videoFrames.back());
    }

    const auto diags = h.diagnostics();
    for (const std::string& line : c.diagnostics)
        EXPECT_NE(std::find(diags.begin(), diags.end(), line), diags.end()) << line;
    if (c.diagnosticsExactly) {
        for (const std::string& line : diags)
            EXPECT_NE(std::find(c.diagnostics.begin(), c.diagnostics.end(), line),
                      c.diagnostics.end())
                << "unexpected " << line;
    }
    // A finished walk shows the total in both halves (unless the scan to a
    // later second ran off the end, which leaves the label alone).
    const auto labels = h.eventsOf(EngineEvent::Label);
    // A resync event holds in offset where the scan landed, negative if it found nothing. The
    // emptiness test comes first because back() needs an element.
    if (h.eventsOf(EngineEvent::Resync).empty() ||
        h.eventsOf(EngineEvent::Resync).back().offset >= 0) {
        ASSERT_FALSE(labels.empty());
        // Taken from loading the damaged file, not computed from the plan. A total of 1 minute 5
        // seconds must end as "01:05/01:05".
        const TotalDuration& d = loaded.duration;
        char total[16];
        std::snprintf(total, sizeof total, "%02d:%02d", d.minutes, d.seconds);
        EXPECT_EQ(labels.back().text, std::string(total) + "/" + total);
    }
    // Each second's audio was written at most once.
    int writes = 0;
    for (const auto& call : h.pipeCalls())
        writes += call.kind == PipeCall::Write;
    // Six seconds with at most one block each. It is an upper bound because damage may cost a
    // second its audio.
    EXPECT_LE(writes, 6);
}

TEST(EngineDamageFields, ScrambledUnreadFieldsChangeNothingTheWalkDoes) {
    Recording r = makeRecording({.seconds = 6});
    EngineHarness clean;
    ASSERT_TRUE(clean.load(r.bytes).loaded);
    clean.play(60000);
    // Both loads write the same file, since its name comes from the running test. The clean run is
    // therefore over before the bytes change and the second load replaces the file.
    msd::scrambleUnreadFields(r.bytes, r.layout, 99);
    EngineHarness scrambled;
    ASSERT_TRUE(scrambled.load(r.bytes).loaded);
    scrambled.play(60000);
    // Event times are compared too, so both runs must tick alike. Slider positions, seek targets,
    // audio byte counts and frame types are left out and would not show a difference here.
    auto summary = [](const EngineHarness& h) {
        std::vector<std::tuple<uint64_t, int, int64_t, uint32_t, uint32_t, std::string>> out;
        for (const auto& e : h.events())
            out.emplace_back(e.t, e.kind, e.offset, e.second, e.milliseconds, e.text);
        return out;
    };
    EXPECT_EQ(summary(clean), summary(scrambled));
}

// Range excludes its end, so each row runs once and a new row is picked up by itself. Row names
// become test names: they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EngineDamage, ::testing::Range<size_t>(0, damageCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(damageCases()[info.param].name);
                         });

} // namespace
} // namespace corvexa::test
