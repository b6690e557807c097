// The player's decoders against libavcodec's own decode of the same streams:
// the H.264 wrapper, the MPEG-4 layer, and both behind the decoder selection.
#include "player/engine/canned_h264_headers.h"
#include "player/engine/h264_decoder.h"
#include "player/engine/mpeg4_decoder.h"
#include "player/engine/picture_md5.h"
#include "player/engine/recording_format.h"
#include "player/engine/video_decoder_selection.h"
#include "player/engine/video_decoders.h"
#include "tests/player/engine/video_test_streams.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvexa {
namespace {

using testing::encodeTestStream;
using testing::Packet;
using testing::referenceDecodeMd5s;

// What one callback delivered: the checksum in place of the pixels, and the time exactly as the
// decoder passed it on.
struct ReceivedPicture {
    std::string md5;
    uint32_t second;
    uint32_t milliseconds;
};

class RecordingSink final : public IPictureSink {
public:
    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t second,
                          uint32_t milliseconds) override {
        // The checksum is taken inside the callback, so the sink keeps no pointer into the
        // decoder's picture buffers after it returns.
        pictures.push_back({pictureMd5(picture), second, milliseconds});
        return true;
    }
    std::vector<std::string> md5s() const {
        std::vector<std::string> out;
        for (const auto& p : pictures)
            out.push_back(p.md5);
        return out;
    }
    std::vector<ReceivedPicture> pictures;
};

// The bare H.264 wrapper, handing its pictures to sink.
H264Decoder* openH264Into(RecordingSink& sink) {
    // The lambda captures nothing, so it can serve as a plain callback; the sink travels through
    // the user pointer instead and must outlive the decoder. The bool result becomes 1 or 0.
    return OpenH264Decoder(
        [](const PictureDescriptor* p, int, void* user, uint32_t second, uint32_t ms, int) {
            return static_cast<int>(
                static_cast<RecordingSink*>(user)->OnDecodedPicture(*p, second, ms));
        },
        &sink);
}

struct StreamCase {
    uint32_t tag;
    AVCodecID codec;
    int width, height;
};

// Labels failure messages. Everything that is not H.264 is called MPEG-4, which holds for the
// entries of kStreams.
std::string describe(const StreamCase& c) {
    return (c.tag == kVideoTagH264 ? "H.264 " : "MPEG-4 ") + std::to_string(c.width) + "x" +
           std::to_string(c.height);
}

// Sizes of the cameras' pictures, and one that is no multiple of 16 with an
// odd chroma height.
const StreamCase kStreams[] = {
    {kVideoTagH264, AV_CODEC_ID_H264, 320, 240},    {kVideoTagH264, AV_CODEC_ID_H264, 640, 352},
    {kVideoTagH264, AV_CODEC_ID_H264, 1280, 720},   {kVideoTagH264, AV_CODEC_ID_H264, 202, 114},
    {kVideoTagMpeg4, AV_CODEC_ID_MPEG4, 320, 240},  {kVideoTagMpeg4, AV_CODEC_ID_MPEG4, 640, 352},
    {kVideoTagMpeg4, AV_CODEC_ID_MPEG4, 1280, 720}, {kVideoTagMpeg4, AV_CODEC_ID_MPEG4, 202, 114},
};

TEST(VideoDecoding, SelectionDecodesEveryPictureAsLibavcodecDoes) {
    for (const StreamCase& c : kStreams) {
        const auto packets = encodeTestStream(c.codec, c.width, c.height, 12);
        const auto expected = referenceDecodeMd5s(c.codec, packets);
        // Without this, a reference decode that gave nothing would match a player that showed
        // nothing.
        ASSERT_FALSE(expected.empty()) << describe(c);

        RecordingSink sink;
        VideoDecoderSelection selection(libavVideoDecoderFactory(), sink);
        ASSERT_TRUE(selection.OpenVideoDecoder(c.tag, c.width, c.height)) << describe(c);
        // Five packets share a second, 200 ms apart: packet 7 goes in as second 1700000001 and 400
        // ms, and picture 7 has to come out with the same pair.
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_TRUE(selection.DecodeVideoFrame(
                packets[i].data(), static_cast<int64_t>(packets[i].size()),
                1700000000 + static_cast<uint32_t>(i / 5), static_cast<uint32_t>(i % 5) * 200));
        EXPECT_EQ(sink.md5s(), expected) << describe(c);
        // Each picture carries the time of the frame that produced it (no delay here).
        for (size_t i = 0; i < sink.pictures.size(); ++i) {
            EXPECT_EQ(sink.pictures[i].second, 1700000000 + i / 5) << describe(c);
            EXPECT_EQ(sink.pictures[i].milliseconds, (i % 5) * 200) << describe(c);
        }
    }
}

TEST(VideoDecoding, CannedHeaderIsAcceptedAheadOfAStream) {
    // libavcodec takes each canned header (MPEG-4 start codes skipped) and
    // decodes the frames that follow it unharmed. The header alone holds no
    // picture, which libavcodec reports as an error for that payload only.
    for (int width : {320, 640, 1280}) {
        // Gives 320x192, 640x352 and 1280x720. The width alone selects the canned header; the
        // height only shapes the test stream.
        const int height = width == 320 ? 192 : width == 640 ? 352 : 720;
        const auto packets = encodeTestStream(AV_CODEC_ID_H264, width, height, 3);
        const auto expected = referenceDecodeMd5s(AV_CODEC_ID_H264, packets);
        RecordingSink sink;
        H264Decoder* decoder = openH264Into(sink);
        ASSERT_NE(decoder, nullptr);
        const auto header = cannedH264Header(width);
        DecodeH264(decoder, header.data(), static_cast<int>(header.size()), 0, 0, 0);
        for (const Packet& p : packets)
            EXPECT_EQ(DecodeH264(decoder, p.data(), static_cast<int>(p.size()), 0, 0, 0), 0);
        EXPECT_EQ(sink.md5s(), expected) << width;
        // The handle is a raw pointer that nothing else closes. Left open, it would also keep its
        // library reference, and FourDecodersRunAtOnce expects a count of zero when it runs in the
        // same process.
        CloseH264Decoder(decoder);
    }
}

TEST(VideoDecoding, DamagedPayloadEndsOnlyThatPayload) {
    // With a key frame every 10 pictures, 20 packets make two groups, 0 to 9 and 10 to 19. The
    // second can be decoded without anything from the first.
    const auto packets = encodeTestStream(AV_CODEC_ID_H264, 320, 240, 20);
    const auto expected = referenceDecodeMd5s(AV_CODEC_ID_H264, packets);
    RecordingSink sink;
    VideoDecoderSelection selection(libavVideoDecoderFactory(), sink);
    ASSERT_TRUE(selection.OpenVideoDecoder(kVideoTagH264, 320, 240));
    // Garbage between pictures 9 and 10 (10 is a key frame): a truncated
    // start code, slice-like bytes and a lone start code.
    const std::vector<Packet> damage = {
        {0x00, 0x00, 0x01},
        {0x00, 0x00, 0x00, 0x01, 0x65, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00},
        Packet(300, 0xff),
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i == 10)
            for (const Packet& d : damage)
                selection.DecodeVideoFrame(d.data(), static_cast<int64_t>(d.size()), 0, 0);
        // Results are not checked here; the test judges the decoder only by the pictures that come
        // out after the damage.
        selection.DecodeVideoFrame(packets[i].data(), static_cast<int64_t>(packets[i].size()), 0,
                                   0);
    }
    // Pictures from the key frame on are exactly the undamaged stream's.
    const auto got = sink.md5s();
    // Guards the iterator arithmetic below: with fewer than ten pictures, got.end() - 10 would lie
    // before the beginning.
    ASSERT_GE(got.size(), 10u);
    // Counted from the end, because the garbage may change how many pictures come out before the
    // key frame. Only pictures 10 to 19 have to match.
    EXPECT_TRUE(std::equal(expected.end() - 10, expected.end(), got.end() - 10));
}

TEST(VideoDecoding, LibraryErrorIsMinusThreeAndTheDecoderStaysUsable) {
    const auto packets = encodeTestStream(AV_CODEC_ID_H264, 320, 240, 4);
    const auto expected = referenceDecodeMd5s(AV_CODEC_ID_H264, packets);
    RecordingSink sink;
    H264Decoder* decoder = openH264Into(sink);
    ASSERT_NE(decoder, nullptr);
    // A slice before any parameter set: libavcodec rejects the payload.
    const uint8_t orphanSlice[] = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
    EXPECT_EQ(DecodeH264(decoder, orphanSlice, sizeof orphanSlice, 0, 0, 0), -3);
    for (const Packet& p : packets)
        EXPECT_EQ(DecodeH264(decoder, p.data(), static_cast<int>(p.size()), 0, 0, 0), 0);
    // The full list has to match from its first picture, so the rejected slice neither added a
    // picture nor cost one.
    EXPECT_EQ(sink.md5s(), expected);
    CloseH264Decoder(decoder);
}

TEST(VideoDecoding, Mpeg4LayerCallsBackInsideAddData) {
    const auto packets = encodeTestStream(AV_CODEC_ID_MPEG4, 320, 240, 4);
    struct Seen {
        int calls = 0;
        int width = 0, height = 0;
        uint32_t second = 0, ms = 0;
        // Collects by OR the three callback arguments that are expected to be zero. One non-zero
        // value in any call stays visible until the check at the end.
        uint32_t unused = 0;
    } seen;
    // As with the H.264 wrapper, the callback captures nothing and finds its state through the
    // user pointer, here the Seen object on this stack frame.
    Mpeg4Decoder* decoder = MPEG4_Open(
        [](uint32_t a, uint32_t b, int w, int h, const uint8_t*, const uint8_t*, const uint8_t*,
           int, int, uint32_t second, uint32_t ms, uint32_t c, void* user) -> uint8_t {
            auto* s = static_cast<Seen*>(user);
            ++s->calls;
            s->width = w;
            s->height = h;
            s->second = second;
            s->ms = ms;
            s->unused |= a | b | c;
            return 1;
        },
        &seen, 320, 240);
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < packets.size(); ++i) {
        // Comparing the count before and after a single MPEG4_AddData call shows that the picture
        // is delivered before that call returns, and that it is exactly one. A decoder holding a
        // picture back would fail on the first packet.
        const int before = seen.calls;
        MPEG4_AddData(decoder, packets[i].data(), static_cast<int>(packets[i].size()), 1234,
                      static_cast<uint32_t>(i) * 40, 0);
        EXPECT_EQ(seen.calls, before + 1) << "packet " << i;
        // Packet 3, for example, must report 120 ms, so the time belongs to the packet just added
        // and not to an earlier one.
        EXPECT_EQ(seen.ms, i * 40);
    }
    EXPECT_EQ(seen.width, 320);
    EXPECT_EQ(seen.height, 240);
    EXPECT_EQ(seen.second, 1234u);
    EXPECT_EQ(seen.unused, 0u);
    MPEG4_Close(decoder);
}

TEST(VideoDecoding, TagsWithoutADecoderShowNoPicture) {
    const auto packets = encodeTestStream(AV_CODEC_ID_H264, 320, 240, 3);
    // One named tag and three arbitrary numbers, both ends of the 32-bit range among them. Frames
    // fed after the refused open must fail as well and leave the selection without a decoder.
    for (uint32_t tag : {kVideoTagTalvik, 0u, 17u, 0xffffffffu}) {
        RecordingSink sink;
        VideoDecoderSelection selection(libavVideoDecoderFactory(), sink);
        EXPECT_FALSE(selection.OpenVideoDecoder(tag, 320, 240)) << tag;
        for (const Packet& p : packets)
            EXPECT_FALSE(
                selection.DecodeVideoFrame(p.data(), static_cast<int64_t>(p.size()), 0, 0));
        EXPECT_TRUE(sink.pictures.empty()) << tag;
        EXPECT_FALSE(selection.hasDecoder());
    }
}

TEST(VideoDecoding, FourDecodersRunAtOnce) {
    // As four panels do: each thread its own selection and decoder, one
    // process-wide library binding.
    const auto packets = encodeTestStream(AV_CODEC_ID_H264, 640, 352, 15);
    const auto expected = referenceDecodeMd5s(AV_CODEC_ID_H264, packets);
    // One sink per thread, because RecordingSink has no lock. The packets are shared, but the
    // threads only read them.
    RecordingSink sinks[4];
    std::vector<std::thread> panels;
    // Capturing sink by reference binds to the array element, not to the loop variable, so each
    // thread keeps its own sink after the loop has moved on.
    for (RecordingSink& sink : sinks)
        panels.emplace_back([&packets, &sink] {
            VideoDecoderSelection selection(libavVideoDecoderFactory(), sink);
            selection.OpenVideoDecoder(kVideoTagH264, 640, 352);
            for (const Packet& p : packets)
                selection.DecodeVideoFrame(p.data(), static_cast<int64_t>(p.size()), 0, 0);
        });
    // The joins have to come before the sinks are read: they end the writing and make the pictures
    // visible to this thread.
    for (auto& t : panels)
        t.join();
    for (const RecordingSink& sink : sinks)
        EXPECT_EQ(sink.md5s(), expected);
    // Each selection is destroyed at the end of its thread's lambda, before the join returns, so
    // no decoder is left to hold the library.
    EXPECT_EQ(h264LibraryReferenceCount(), 0);
}

} // namespace
} // namespace corvexa
