// msdmux end to end: recordings it writes are re-read by the loader, their
// chains walked, their pictures decoded by libavcodec and their sound checked.
#include "player/engine/recording_loader.h"
#include "player/engine/recording_summary.h"
#include "talvik/include/talvik.h"
#include "tests/tools/tool_runner.h"
#include "tools/msdmux/media_source.h"
#include "tools/msdwriter/msd_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

namespace corvexa {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

// No run here passes a start time, so the header is compared with this value, and second s of an
// undamaged recording is expected at kStart + s.
constexpr uint32_t kStart = 1704067200; // msdmux's default start time

// Every second record reached from the header, with its frames and blocks,
// every link checked on the way.
struct WalkedSecond {
    // Copying a record copies its payload pointer and not the bytes behind it, so keep the
    // LoadedRecording alive while a walk's result is in use.
    SecondRecord record;
    std::vector<VideoFrameRecord> video;
    std::vector<AudioFrameRecord> audio;
};

// Follows the links from the header and returns what it reached before the first broken one. A
// damaged file therefore gives a shorter list and not an error, and callers must check the count
// themselves. An unreadable header gives an empty list.
std::vector<WalkedSecond> walkChains(const RecordingView& v) {
    std::vector<WalkedSecond> seconds;
    const auto header = readRecordingHeader(v);
    if (!header)
        return seconds;
    int64_t offset = header->firstSecond;
    // Zero stands for no previous second. The check below turns any value that is not a link, such
    // as -1, into 0, so the first record compares equal.
    int64_t previous = 0;
    // The cap ends the walk when a damaged next link leads back to an earlier record, which would
    // otherwise loop forever.
    while (isLink(offset) && seconds.size() < 100000) {
        // An offset that lands inside a record shows up as a wrong magic. The walk stops there and
        // keeps the seconds gathered so far.
        const auto r = readSecondRecord(v, offset);
        if (!r || r->magic != kRecordMagic)
            break;
        WalkedSecond s{*r, {}, {}};
        EXPECT_EQ(isLink(r->previousSecond) ? r->previousSecond : 0, previous);
        int64_t f = r->firstVideo;
        // The step reads the next link from the frame just stored. That is sound because the body
        // either appends a frame or breaks, so back() is never called on an empty list.
        for (; isLink(f); f = s.video.back().nextVideo) {
            const auto frame = readVideoFrameRecord(v, f);
            if (!frame || frame->magic != kRecordMagic || !frame->payload)
                break;
            s.video.push_back(*frame);
        }
        int64_t a = r->firstAudio;
        for (; isLink(a); a = s.audio.back().nextAudio) {
            const auto block = readAudioFrameRecord(v, a);
            if (!block || block->magic != kRecordMagic || !block->payload)
                break;
            s.audio.push_back(*block);
        }
        // A chain that ran to its end finishes at the second's last record.
        if (!isLink(f)) {
            // After a break f still holds the bad link, so this check is skipped for a damaged
            // chain. A second without pictures must say -1 here, and not 0 or a stale offset.
            EXPECT_EQ(r->lastVideo, s.video.empty() ? -1 : s.video.back().offset);
        }
        if (!isLink(a)) {
            EXPECT_EQ(r->lastAudio, s.audio.empty() ? -1 : s.audio.back().offset);
        }
        seconds.push_back(std::move(s));
        // Must be set before offset moves on, because the next record's back link is compared with
        // the record just visited.
        previous = offset;
        offset = r->nextSecond;
    }
    return seconds;
}

// libavcodec's decoder for a recording's video codec tag; counts the pictures.
class ReferenceDecoder {
public:
    // Any tag other than H.264 selects the MPEG-4 decoder, so a Talvik recording can't be checked
    // with this class. Failure to open is reported with EXPECT because gtest's ASSERT macros can't
    // be used in a constructor.
    explicit ReferenceDecoder(uint32_t tag) {
        const AVCodec* codec =
            avcodec_find_decoder(tag == kVideoTagH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
        m_context = avcodec_alloc_context3(codec);
        // A single thread avoids the extra output delay that frame threading adds.
        m_context->thread_count = 1;
        EXPECT_EQ(avcodec_open2(m_context, codec, nullptr), 0);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    ~ReferenceDecoder() {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    // Feeds one payload; false when libavcodec rejects it.
    bool feed(const uint8_t* data, size_t length) {
        // The payload is copied into a packet of its own because libavcodec reads a little past
        // the end of the data and needs the zeroed padding that av_new_packet adds.
        av_new_packet(m_packet, static_cast<int>(length));
        std::memcpy(m_packet->data, data, length);
        const int r = avcodec_send_packet(m_context, m_packet);
        av_packet_unref(m_packet);
        // Taking out every finished picture now leaves the decoder ready for the next packet.
        // Without it a later send could be refused because output is waiting, and feed would
        // report a good payload as rejected.
        drain();
        return r == 0;
    }
    // Sends the null packet that makes libavcodec release the pictures it still holds. Call it
    // once, after the last feed and before reading pictures, since the decoder takes no more
    // packets afterwards.
    void finish() {
        avcodec_send_packet(m_context, nullptr);
        drain();
    }
    // Counts pictures that really came out, so a payload that was accepted but gave no picture
    // shows as a shortfall. Width and height are those of the latest picture.
    int pictures = 0;
    int width = 0;
    int height = 0;

private:
    void drain() {
        // The loop ends on any nonzero result, whether the decoder wants more input, is at its end
        // or met an error. An error is thus noticed through the picture count.
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            ++pictures;
            width = m_frame->width;
            height = m_frame->height;
            av_frame_unref(m_frame);
        }
    }
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

// The H.264 NAL unit types of an Annex B access unit.
std::vector<int> nalTypes(const uint8_t* p, size_t n) {
    std::vector<int> types;
    // The bound keeps the byte after the start code readable, so a start code at the very end of
    // the data adds no type.
    for (size_t i = 0; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            // The low five bits of the byte after the start code are the type. For 00 00 00 01 67
            // the match is at i = 1, and 0x67 & 0x1f gives 7.
            types.push_back(p[i + 3] & 0x1f);
            // Together with the loop's own step this moves on to the byte just read, past the
            // start code.
            i += 2;
        }
    return types;
}

// The pitch of u-law sound: half the sign changes per second.
int pitchOf(const std::vector<uint8_t>& ulaw) {
    std::vector<short> pcm(ulaw.size());
    // The sign test needs linear samples, so the u-law bytes are expanded first, one 16-bit sample
    // for each byte.
    ulaw2linear_blk(ulaw.data(), pcm.data(), static_cast<int>(ulaw.size()));
    int changes = 0;
    for (size_t i = 1; i < pcm.size(); ++i)
        changes += (pcm[i - 1] < 0) != (pcm[i] < 0);
    // A tone crosses zero twice per cycle: 2000 changes in 8000 samples give 2000 * 8000 / 8000 /
    // 2 = 1000 Hz. Dividing by the real sample count keeps a short second from reading low. The
    // input must not be empty.
    return static_cast<int>(std::lround(changes * 8000.0 / pcm.size() / 2));
}

// Reads through stream buffer iterators, which keep whitespace bytes that formatted input would
// skip. A file that can't be opened gives an empty vector.
std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RoundTripCase {
    const char* name;
    const char* codec;
    // keyInterval counts pictures, not seconds, and runs on across second boundaries.
    int width, height, fps, keyInterval, seconds;
    // Distance in bytes between seek index boundaries; 0 asks for a recording without an index.
    uint32_t indexSpan;
};

class MsdmuxRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(MsdmuxRoundTrip, RecordingReadsBackAndDecodes) {
    const RoundTripCase& c = GetParam();
    ScratchDir dir("msdmux");
    const std::string out = dir.file("r.msd");
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // Fatal on failure, because everything below reads the file this run writes.
    ASSERT_EQ(runProgram(MSDMUX_PATH,
                         {"--synthetic", "--codec", c.codec, "--size", size, "--fps",
                          std::to_string(c.fps), "--keyint", std::to_string(c.keyInterval),
                          "--duration", std::to_string(c.seconds), "--index-span",
                          std::to_string(c.indexSpan), "--device", "Porch", "-o", out, "--quiet"})
                  .status,
              0);

    LoadedRecording rec;
    const LoadOutcome loaded = LoadRecording(out, rec);
    ASSERT_TRUE(loaded.loaded) << loaded.message;
    EXPECT_EQ(loaded.duration.seconds, c.seconds);
    const RecordingView view = rec.view();
    const RecordingHeader h = *readRecordingHeader(view);
    EXPECT_STREQ(h.deviceName, "Porch");
    const uint32_t tag = std::string(c.codec) == "h264" ? kVideoTagH264 : kVideoTagMpeg4;
    EXPECT_EQ(h.videoCodecTag, tag);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.audioCodecTag, kAudioTagG711);
    EXPECT_EQ(h.startTime, kStart);
    EXPECT_EQ(h.indexSpan, c.indexSpan);

    const std::vector<WalkedSecond> seconds = walkChains(view);
    // Fatal because the lines below call back() and index the list by second.
    ASSERT_EQ(seconds.size(), static_cast<size_t>(c.seconds));
    EXPECT_EQ(h.lastSecond, seconds.back().record.offset);
    EXPECT_EQ(seconds.back().record.nextSecond, -1);

    ReferenceDecoder decoder(tag);
    // Counts pictures over the whole recording and is not reset per second, since key frames are
    // spaced over the whole stream.
    int stored = 0;
    // Points into the seconds vector, which is not changed after the walk, so it stays valid after
    // the loop.
    const VideoFrameRecord* lastKey = nullptr;
    for (size_t s = 0; s < seconds.size(); ++s) {
        SCOPED_TRACE("second " + std::to_string(s));
        const WalkedSecond& sec = seconds[s];
        EXPECT_EQ(sec.record.time, kStart + s);
        ASSERT_EQ(sec.video.size(), static_cast<size_t>(c.fps));
        for (size_t i = 0; i < sec.video.size(); ++i) {
            const VideoFrameRecord& f = sec.video[i];
            // With 15 pictures a second and an interval of 30, pictures 0 and 30 are key frames,
            // so seconds 0 and 2 start with one and seconds 1 and 3 have none.
            const bool key = stored % c.keyInterval == 0;
            EXPECT_EQ(f.frameType == kKeyFrameType, key) << "frame " << stored;
            EXPECT_LT(f.frameType, 10);
            // Integer division rounds down: at 15 pictures a second, picture 1 is at 66 ms and
            // picture 14 at 933 ms.
            EXPECT_EQ(f.milliseconds, i * 1000 / c.fps);
            if (i > 0) {
                // Order values may repeat between neighbours, but file offsets must strictly grow.
                EXPECT_GE(f.orderValue, sec.video[i - 1].orderValue);
                EXPECT_GT(f.offset, sec.video[i - 1].offset);
            }
            if (key && tag == kVideoTagH264) {
                // Parameter sets travel with every key frame, as Annex B.
                ASSERT_GE(f.length, 4u);
                // The bytes 00 00 00 01 read as a little-endian number, which is the four-byte
                // Annex B start code.
                EXPECT_EQ(loadLe32(f.payload), 0x01000000u);
                const std::vector<int> nals = nalTypes(f.payload, f.length);
                // Types 7 and 8 are the sequence and picture parameter sets, and 5 is a slice of
                // an IDR picture. A decoder starting at this frame needs all three.
                EXPECT_NE(std::find(nals.begin(), nals.end(), 7), nals.end());
                EXPECT_NE(std::find(nals.begin(), nals.end(), 8), nals.end());
                EXPECT_NE(std::find(nals.begin(), nals.end(), 5), nals.end());
            }
            if (key)
                lastKey = &f;
            // One decoder takes the whole recording in order, because pictures between key frames
            // depend on earlier ones.
            EXPECT_TRUE(decoder.feed(f.payload, f.length));
            ++stored;
        }
        // A second of sound in 320-sample blocks, at the synthetic tone's pitch.
        ASSERT_EQ(sec.audio.size(), 25u);
        // The blocks are joined before measuring: 25 blocks of 320 samples make 8000, exactly one
        // second, while a single block of 40 ms would give too coarse a pitch.
        std::vector<uint8_t> ulaw;
        for (const AudioFrameRecord& a : sec.audio) {
            EXPECT_EQ(a.length, 320);
            ulaw.insert(ulaw.end(), a.payload, a.payload + a.length);
        }
        // The expected pitch is looked up by second index, which ties the sound to the second that
        // holds it.
        EXPECT_NEAR(pitchOf(ulaw), msdmux::syntheticToneHz(static_cast<int64_t>(s)), 3);
    }
    decoder.finish();
    // Valid only after finish, as the decoder may hold pictures back until then.
    EXPECT_EQ(decoder.pictures, stored);
    EXPECT_EQ(decoder.width, c.width);
    EXPECT_EQ(decoder.height, c.height);

    // Decoding can start at any key frame, as a seek does.
    ASSERT_NE(lastKey, nullptr);
    // A fresh decoder has no earlier pictures or parameter sets to lean on, so the key frame must
    // decode from its own payload alone.
    ReferenceDecoder fromKey(tag);
    EXPECT_TRUE(fromKey.feed(lastKey->payload, lastKey->length));
    fromKey.finish();
    EXPECT_EQ(fromKey.pictures, 1);

    // Seek index: entry k is the last second that starts at or before the
    // span boundary (k+1) * span (the first second when none does), for every
    // boundary before the last second.
    std::vector<int64_t> offsets;
    for (const WalkedSecond& s : seconds)
        offsets.push_back(s.record.offset);
    // Counts the boundaries that are not past the start of the last second, up to 100. With a span
    // of 2048 and the last second at 5000, the boundaries 2048 and 4096 count and 6144 does not,
    // giving 2.
    size_t expectedCount = 0;
    if (c.indexSpan > 0)
        while (expectedCount < 100 &&
               static_cast<int64_t>((expectedCount + 1) * c.indexSpan) <= offsets.back())
            ++expectedCount;
    ASSERT_EQ(h.indexCount, expectedCount);
    // Guards the test data: if a case asked for an index but its file were too small for one
    // entry, the loop below would check nothing and still pass.
    if (c.indexSpan > 0) {
        EXPECT_GT(h.indexCount, 0u) << "the case should exercise the index";
    }
    for (size_t k = 0; k < expectedCount; ++k) {
        const int64_t boundary = static_cast<int64_t>(k + 1) * c.indexSpan;
        // The next checks pin the entry from both sides: its second starts at or before the
        // boundary and the following one starts after it. With seconds at 100, 1900 and 4000 and a
        // boundary of 2048, only 1900 fits.
        const auto it = std::find(offsets.begin(), offsets.end(), h.seekIndex[k]);
        ASSERT_NE(it, offsets.end()) << "entry " << k << " names no second record";
        // The first second is exempt because it is the fallback when no second starts early
        // enough.
        if (it != offsets.begin()) {
            EXPECT_LE(*it, boundary);
        }
        if (it + 1 != offsets.end()) {
            EXPECT_GT(*(it + 1), boundary);
        }
    }
    // Slots past the count must be zero, so that no leftover value can be taken for an offset.
    for (size_t k = expectedCount; k < kSeekIndexCapacity; ++k)
        EXPECT_EQ(h.seekIndex[k], 0u);
}

// The last case reaches the cap because sound alone takes 8000 bytes a second. The last of its 30
// seconds starts beyond 232000 bytes, well past the hundredth boundary at 100 * 256 = 25600.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsdmuxRoundTrip,
    testing::Values(RoundTripCase{"h264_keyframe_each_second", "h264", 160, 96, 25, 25, 3, 4096},
                    RoundTripCase{"mpeg4_two_keyframes_a_second", "mpeg4", 176, 144, 10, 5, 3,
                                  2048},
                    RoundTripCase{"h264_sparse_keyframes_no_index", "h264", 96, 64, 15, 30, 4, 0},
                    RoundTripCase{"h264_index_capped_at_100", "h264", 64, 48, 5, 5, 30, 256}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Damage options, each on a small recording: 4 seconds of 5 pictures.
struct DamageCase {
    const char* name;
    std::vector<std::string> args;
    // Receives the raw file bytes, the loader's verdict and the walked chains, so a case can
    // compare what is stored with how each reader copes with it.
    std::function<void(const std::vector<uint8_t>& file, const LoadOutcome& load,
                       const std::vector<WalkedSecond>& seconds)>
        check;
};

class MsdmuxDamage : public testing::TestWithParam<DamageCase> {};

// Writes the same small recording for each case with that case's damage options added, then hands
// the results to its check. The link checks inside walkChains run too, so the links a walk can
// still reach must agree with each other.
TEST_P(MsdmuxDamage, DoesWhatItSays) {
    const DamageCase& c = GetParam();
    ScratchDir dir("msdmux-damage");
    const std::string out = dir.file("d.msd");
    std::vector<std::string> args{"--synthetic",  "--size", "64x48", "--fps", "5",
                                  "--duration",   "4",      "-o",    out,     "--quiet",
                                  "--index-span", "2048"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(runProgram(MSDMUX_PATH, args).status, 0);
    LoadedRecording rec;
    // The outcome is not asserted here, because the case with the wrong file magic expects the
    // load to fail.
    const LoadOutcome load = LoadRecording(out, rec);
    c.check(readWholeFile(out), load, walkChains(rec.view()));
}

size_t framesIn(const std::vector<WalkedSecond>& seconds) {
    size_t n = 0;
    for (const WalkedSecond& s : seconds)
        n += s.video.size();
    return n;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MsdmuxDamage,
    testing::Values(
        DamageCase{"truncate",
                   {"--truncate", "3000"},
                   [](auto& file, auto& load, auto&) {
                       EXPECT_EQ(file.size(), 3000u);
                       EXPECT_TRUE(load.loaded);
                   }},
        DamageCase{"overwrite",
                   {"--overwrite", "600:10:0xab"},
                   [](auto& file, auto& load, auto&) {
                       // The option reads as offset, count and value, so bytes 600 to 609 are
                       // changed.
                       for (size_t i = 600; i < 610; ++i)
                           EXPECT_EQ(file[i], 0xab);
                       EXPECT_TRUE(load.loaded);
                   }},
        DamageCase{"gap",
                   {"--gap", "1:5"},
                   [](auto&, auto& load, auto& seconds) {
                       ASSERT_EQ(seconds.size(), 4u);
                       // Five seconds are left out after second 1, so the next one starts at 1 + 1
                       // + 5 = 7.
                       const uint32_t times[] = {kStart, kStart + 1, kStart + 7, kStart + 8};
                       for (size_t s = 0; s < 4; ++s)
                           EXPECT_EQ(seconds[s].record.time, times[s]);
                       // The label covers the gap as well: the last second starts at 8 and ends at
                       // 9, though only four seconds are stored.
                       EXPECT_EQ(load.timeLabel, "00:00/00:09");
                   }},
        DamageCase{"audio_only_second",
                   {"--audio-only", "2"},
                   [](auto&, auto&, auto& seconds) {
                       ASSERT_EQ(seconds.size(), 4u);
                       // A missing chain is marked by -1 in its first link; the sound of the same
                       // second must stay complete.
                       EXPECT_EQ(seconds[2].record.firstVideo, -1);
                       EXPECT_TRUE(seconds[2].video.empty());
                       EXPECT_EQ(seconds[2].audio.size(), 25u);
                       EXPECT_EQ(seconds[3].video.size(), 5u);
                   }},
        DamageCase{"video_only_second",
                   {"--video-only", "1"},
                   [](auto&, auto&, auto& seconds) {
                       ASSERT_EQ(seconds.size(), 4u);
                       EXPECT_EQ(seconds[1].record.firstAudio, -1);
                       EXPECT_TRUE(seconds[1].audio.empty());
                       EXPECT_EQ(seconds[1].video.size(), 5u);
                       EXPECT_EQ(seconds[2].audio.size(), 25u);
                   }},
        DamageCase{"broken_next_second_link",
                   {"--break-next", "1"},
                   [](auto& file, auto& load, auto& seconds) {
                       // The chain stops at a link into the middle of a record.
                       EXPECT_EQ(seconds.size(), 2u);
                       // Two reachable seconds of 5 pictures each.
                       EXPECT_EQ(framesIn(seconds), 10u);
                       const RecordingSummary sum = summarizeRecording({file.data(), file.size()});
                       EXPECT_EQ(sum.seconds, 2u);
                       EXPECT_FALSE(sum.chainsIntact);
                       EXPECT_TRUE(load.loaded);
                       // The loader still shows all four seconds although the walk and the summary
                       // reach only two, so a broken next link does not shorten the displayed
                       // length.
                       EXPECT_EQ(load.timeLabel, "00:00/00:04");
                   }},
        DamageCase{"next_second_link_ends_chain",
                   {"--break-next", "0:-1"},
                   [](auto&, auto&, auto& seconds) {
                       // Here -1 is an ordinary end of chain, unlike the bad link in the case
                       // above, so the walk simply ends after one second.
                       EXPECT_EQ(seconds.size(), 1u);
                       EXPECT_EQ(seconds[0].record.nextSecond, -1);
                   }},
        DamageCase{"wrong_file_magic",
                   {"--file-magic", "0x1235"},
                   [](auto& file, auto& load, auto&) {
                       EXPECT_EQ(loadLe32(file.data()), 0x1235u);
                       EXPECT_FALSE(load.loaded);
                       EXPECT_EQ(load.message, kMessageWrongVersion);
                   }},
        DamageCase{"last_second_at_end_minus_44",
                   {"--last-second", "end-44"},
                   [](auto& file, auto& load, auto& seconds) {
                       // The header keeps its link to the last second at byte 84, little-endian,
                       // and the option's value is counted back from the file size.
                       EXPECT_EQ(loadLe32(file.data() + 84), file.size() - 44);
                       EXPECT_TRUE(load.loaded);
                       EXPECT_EQ(load.timeLabel, "00:00/00:00");
                       // The walk follows next links from the first second and does not use the
                       // header's last link, so it still finds all four seconds.
                       EXPECT_EQ(seconds.size(), 4u);
                   }},
        DamageCase{"last_second_beyond_the_file",
                   {"--last-second", "0x7fffffff"},
                   [](auto&, auto& load, auto&) {
                       EXPECT_TRUE(load.loaded);
                       EXPECT_EQ(load.timeLabel, "00:00/00:00");
                   }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A video file as input: the H.264 pictures of a recording, as a raw Annex B
// stream libavformat reads at 25 pictures per second, recorded again as MPEG-4.
TEST(Msdmux, RecordsAVideoFile) {
    ScratchDir dir("msdmux-input");
    const std::string first = dir.file("a.msd"), raw = dir.file("a.h264"),
                      second = dir.file("b.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "96x64", "--duration", "2", "-o",
                                       first, "--quiet"})
                  .status,
              0);
    LoadedRecording a;
    ASSERT_TRUE(LoadRecording(first, a).loaded);
    std::vector<uint8_t> stream;
    // Each payload begins with its own start code, so joining the payloads in chain order gives a
    // valid raw stream without any separators.
    for (const WalkedSecond& s : walkChains(a.view()))
        for (const VideoFrameRecord& f : s.video)
            stream.insert(stream.end(), f.payload, f.payload + f.length);
    ASSERT_TRUE(msd::saveFile(raw, stream));

    ASSERT_EQ(
        runProgram(MSDMUX_PATH, {"-i", raw, "--codec", "mpeg4", "-o", second, "--quiet"}).status,
        0);
    LoadedRecording b;
    ASSERT_TRUE(LoadRecording(second, b).loaded);
    const RecordingHeader h = *readRecordingHeader(b.view());
    EXPECT_EQ(h.videoCodecTag, kVideoTagMpeg4);
    // No size was given for this run, so the recording must take over the size of its input.
    EXPECT_EQ(h.width, 96);
    EXPECT_EQ(h.height, 64);
    const RecordingSummary sum = summarizeRecording(b.view());
    EXPECT_EQ(sum.seconds, 2u);
    // 50 pictures read at 25 per second fill exactly the two seconds expected above.
    EXPECT_EQ(sum.videoFrames, 50u);
    EXPECT_EQ(sum.audioBlocks, 0u); // the input has no sound
    EXPECT_TRUE(sum.chainsIntact);
}

// Writes a NUT file holding H.264 access units at 25 per second and 16-bit
// stereo PCM at 16000 Hz, as any camera export or phone video might.
bool writeNutFile(const std::string& path, const std::vector<VideoFrameRecord>& pictures, int width,
                  int height, const std::vector<int16_t>& stereo) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "nut", path.c_str()) < 0)
        return false;
    AVStream* video = avformat_new_stream(out, nullptr);
    // This is only a request: avformat_write_header may pick another time base, which is why each
    // packet's times are converted before writing.
    video->time_base = {1, 25};
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_H264;
    video->codecpar->width = width;
    video->codecpar->height = height;
    AVStream* audio = avformat_new_stream(out, nullptr);
    audio->time_base = {1, 16000};
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    audio->codecpar->sample_rate = 16000;
    audio->codecpar->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    bool ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
              avformat_write_header(out, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    const size_t chunk = 1600; // stereo frames per audio packet: 0.1 s
    // Counts stereo frames. Picture 0 sends frames 0 to 1599. Picture 1 sends none, as 1600 * 25 =
    // 40000 is not below 2 * 16000 = 32000. Picture 2 sends the next packet, as its limit is
    // 48000.
    size_t nextSample = 0;
    for (size_t i = 0; ok && i < pictures.size(); ++i) {
        // The sound up to this picture's time goes first.
        while (ok && nextSample * 25 < (i + 1) * 16000 && nextSample * 2 < stereo.size()) {
            // The last packet may be shorter than a full chunk.
            const size_t frames = std::min(chunk, stereo.size() / 2 - nextSample);
            // Four bytes per stereo frame: two channels of 16-bit samples.
            av_new_packet(packet, static_cast<int>(frames * 4));
            std::memcpy(packet->data, stereo.data() + nextSample * 2, frames * 4);
            packet->stream_index = audio->index;
            packet->pts = packet->dts = static_cast<int64_t>(nextSample);
            packet->duration = static_cast<int64_t>(frames);
            av_packet_rescale_ts(packet, {1, 16000}, audio->time_base);
            // The call takes over the packet's data and leaves the packet blank, so the same
            // packet can be filled again for the next write.
            ok = av_interleaved_write_frame(out, packet) >= 0;
            nextSample += frames;
        }
        av_new_packet(packet, static_cast<int>(pictures[i].length));
        std::memcpy(packet->data, pictures[i].payload, pictures[i].length);
        packet->stream_index = video->index;
        packet->pts = packet->dts = static_cast<int64_t>(i);
        packet->duration = 1;
        // Copies the key mark from the recording, so a reader of the container can tell where
        // decoding may start.
        packet->flags = pictures[i].frameType == kKeyFrameType ? AV_PKT_FLAG_KEY : 0;
        av_packet_rescale_ts(packet, {1, 25}, video->time_base);
        ok = ok && av_interleaved_write_frame(out, packet) >= 0;
    }
    ok = ok && av_write_trailer(out) >= 0;
    // Cleanup runs after success and failure alike, and freeing the packet also releases data that
    // was filled in but not written.
    av_packet_free(&packet);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// A container with sound: pictures are scaled, sound is resampled to 8000 Hz
// mono and keeps its pitch.
TEST(Msdmux, RecordsAVideoFileWithSound) {
    ScratchDir dir("msdmux-sound");
    const std::string first = dir.file("a.msd"), nut = dir.file("a.nut"),
                      second = dir.file("b.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "96x64", "--duration", "2", "-o",
                                       first, "--quiet"})
                  .status,
              0);
    LoadedRecording a;
    ASSERT_TRUE(LoadRecording(first, a).loaded);
    std::vector<VideoFrameRecord> pictures;
    for (const WalkedSecond& s : walkChains(a.view()))
        pictures.insert(pictures.end(), s.video.begin(), s.video.end());
    // Two channels of 32000 samples, which is two seconds at 16000 Hz and matches the 50 pictures.
    std::vector<int16_t> stereo(2 * 32000);
    // Both channels carry the same 1000 Hz tone, so mixing them to mono can't cancel it or change
    // its pitch.
    for (size_t i = 0; i < stereo.size() / 2; ++i)
        stereo[2 * i] = stereo[2 * i + 1] =
            static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * 1000 * i / 16000.0)));
    ASSERT_TRUE(writeNutFile(nut, pictures, 96, 64, stereo));

    ASSERT_EQ(
        runProgram(MSDMUX_PATH, {"-i", nut, "--size", "48x32", "-o", second, "--quiet"}).status, 0);
    LoadedRecording b;
    ASSERT_TRUE(LoadRecording(second, b).loaded);
    const RecordingHeader h = *readRecordingHeader(b.view());
    EXPECT_EQ(h.videoCodecTag, kVideoTagH264);
    EXPECT_EQ(h.width, 48);
    EXPECT_EQ(h.height, 32);
    const std::vector<WalkedSecond> seconds = walkChains(b.view());
    ASSERT_EQ(seconds.size(), 2u);
    ReferenceDecoder decoder(kVideoTagH264);
    for (const WalkedSecond& s : seconds) {
        EXPECT_EQ(s.video.size(), 25u);
        for (const VideoFrameRecord& f : s.video)
            decoder.feed(f.payload, f.length);
        std::vector<uint8_t> ulaw;
        for (const AudioFrameRecord& block : s.audio)
            ulaw.insert(ulaw.end(), block.payload, block.payload + block.length);
        // The resampler's start-up delay may leave the last block short.
        EXPECT_GE(ulaw.size(), 7600u);
        // 8000 samples fill a second, and the lower limit allows 400 samples, a little over one
        // 320-sample block, to be missing.
        EXPECT_LE(ulaw.size(), 8000u);
        EXPECT_NEAR(pitchOf(ulaw), 1000, 5);
    }
    decoder.finish();
    // The results of the feed calls above are not looked at, so this count is what shows that
    // every picture decoded.
    EXPECT_EQ(decoder.pictures, 50);
    EXPECT_EQ(decoder.width, 48);
}

// Writes a YUV4MPEG2 file of 160 x 128 pictures at 5 per second: still
// pictures, except that each picture of changedSecond is new noise.
bool writeY4mFile(const std::string& path, int seconds, int changedSecond) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W160 H128 F5:1 Ip A1:1 C420jpeg\n";
    // A full brightness plane of 20480 bytes followed by two quarter-size colour planes of 5120
    // each, 30720 in total.
    std::vector<char> picture(160 * 128 * 3 / 2);
    uint32_t noise = 1;
    // Brightness rises from 60 at the left edge to 139 at the right, and the colour bytes are a
    // neutral 128.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>(i < 160 * 128 ? 60 + (i % 160) / 2 : 128);
    for (int i = 0; i < 5 * seconds; ++i) {
        // With changedSecond 2 this holds for pictures 10 to 14. Later pictures repeat the last
        // noise, so the second after it counts as still again.
        if (i / 5 == changedSecond)
            for (size_t k = 0; k < 160 * 128; ++k) {
                noise = noise * 1664525u + 1013904223u;
                // Uses the top eight bits of the generator and keeps brightness between 16 and
                // 235.
                picture[k] = static_cast<char>(16 + (noise >> 24) % 220);
            }
        out << "FRAME\n";
        out.write(picture.data(), static_cast<std::streamsize>(picture.size()));
    }
    return static_cast<bool>(out);
}

// Motion records of msdmux --talvik: in the payloads of the seconds asked
// for (or of those whose pictures changed a lot), as the library reads them
// back, and counted per second.
TEST(Msdmux, TalvikMotionRecordsLandInTheirSeconds) {
    ScratchDir dir("msdmux-motion");
    const std::string y4m = dir.file("still.y4m");
    ASSERT_TRUE(writeY4mFile(y4m, 4, 2));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<bool> motion; // per second
    };
    // Asking for motion in second 7 of a two-second recording is no error: the run succeeds and no
    // second is marked.
    const Case cases[] = {
        {"asked",
         {"--synthetic", "--duration", "5", "--motion", "1", "--motion", "3"},
         {false, true, false, true, false}},
        {"none", {"--synthetic", "--duration", "3"}, {false, false, false}},
        {"asked_past_the_end", {"--synthetic", "--duration", "2", "--motion", "7"}, {false, false}},
        {"changed_pictures", {"-i", y4m, "--motion-on-change"}, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".msd");
        std::vector<std::string> args = {"--talvik", "--size", "160x128", "--fps",
                                         "5",        "-o",     path,      "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(runProgram(MSDMUX_PATH, args).status, 0);
        LoadedRecording r;
        ASSERT_TRUE(LoadRecording(path, r).loaded);
        EXPECT_EQ(readRecordingHeader(r.view())->videoCodecTag, kVideoTagTalvik);
        const std::vector<MotionSecond> seconds = motionBySecond(r.view());
        std::vector<bool> motion;
        for (const MotionSecond& m : seconds) {
            motion.push_back(m.motion);
            EXPECT_EQ(m.inAreas, m.motion);
        }
        // Comparing whole vectors also checks the number of seconds.
        EXPECT_EQ(motion, c.motion);
        EXPECT_EQ(summarizeRecording(r.view()).motionSeconds,
                  static_cast<uint64_t>(std::count(c.motion.begin(), c.motion.end(), true)));

        // Decoded in order, every payload's picture decodes and the motion
        // record reads back: area 0 alone, its value the number of bits set
        // in its data (the changed macroblocks, 10 x 8 of them).
        void* decoder = talvik_open();
        size_t second = 0;
        for (const WalkedSecond& s : walkChains(r.view())) {
            for (const VideoFrameRecord& f : s.video) {
                int width = 0, height = 0, stride = 0;
                unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
                ASSERT_EQ(telmor_decodePic(decoder, f.payload, static_cast<int>(f.length), nullptr,
                                           0, &width, &height, TALVIK_OUTPUT_PLANES, &y, &u, &v,
                                           &stride),
                          TALVIK_OK);
                EXPECT_EQ(width, 160);
                unsigned short mask = 0, values[2] = {};
                unsigned char* data[2] = {};
                const int state = telmor_area_get_info(decoder, &mask, values, data);
                // In a second without motion every picture must report that it has no record, and
                // the area values are not looked at.
                if (!c.motion[second]) {
                    EXPECT_EQ(state, TALVIK_MOTION_NO_RECORD);
                    continue;
                }
                // Every picture of a motion second must carry a record, not just the first. Fatal
                // because the data pointer is read below.
                ASSERT_EQ(state, TALVIK_MOTION_IN_AREAS);
                EXPECT_EQ(mask, 1);
                int bits = 0;
                // 160 x 128 pixels are 10 x 8 macroblocks, so 80 bits in 10 bytes.
                for (int k = 0; k < 10; ++k)
                    bits += __builtin_popcount(data[0][k]);
                EXPECT_EQ(values[0], bits);
            }
            ++second;
        }
        talvik_close(decoder);
    }
}

TEST(Msdmux, RefusesBadCommandLines) {
    ScratchDir dir("msdmux-usage");
    const std::string out = dir.file("x.msd");
    struct Case {
        std::vector<std::string> args;
        // Rejected arguments exit with 2, while a well-formed command that fails on a file, such
        // as a missing input or output folder, exits with 1.
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{"--synthetic"}, 2},
        {{"--synthetic", "-i", "x.mp4", "-o", out}, 2},
        {{"--synthetic", "--size", "12x9000", "-o", out}, 2},
        {{"--synthetic", "--fps", "0", "-o", out}, 2},
        {{"--synthetic", "--gap", "1", "-o", out}, 2},
        {{"--synthetic", "--codec", "vp9", "-o", out}, 2},
        {{"-i", dir.file("missing.mp4"), "-o", out}, 1},
        {{"--synthetic", "--duration", "1", "-o", dir.file("no/such/folder.msd")}, 1},
        // The camera record stream: its own sizes and codec; motion needs it.
        {{"--synthetic", "--talvik", "--size", "320x240", "-o", out}, 2},
        {{"--synthetic", "--talvik", "--camera", "-o", out}, 2},
        {{"--synthetic", "--talvik", "--codec", "mpeg4", "-o", out}, 2},
        {{"--synthetic", "--motion", "1", "-o", out}, 2},
        {{"--synthetic", "--motion-on-change", "-o", out}, 2},
        {{"--synthetic", "--original-h264", dir.file("o.264"), "-o", out}, 2},
        {{"--synthetic", "--talvik", "--motion", "-1", "-o", out}, 2},
    };
    for (const Case& c : cases) {
        // The cases have no names, so the arguments themselves identify a failing one.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(runProgram(MSDMUX_PATH, c.args).status, c.status);
    }
    EXPECT_EQ(runProgram(MSDMUX_PATH, {"--help"}).status, 0);
}

} // namespace
} // namespace corvexa
