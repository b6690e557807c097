// Camera-like H.264: libx264 encodes to the parameters of the player's canned
// headers, only the slices are kept, and the player, feeding its canned
// header first, decodes exactly what libavcodec decodes from x264's complete
// stream.
#include "player/engine/canned_h264_headers.h"
#include "player/engine/picture_md5.h"
#include "player/engine/recording_format.h"
#include "player/engine/video_decoder_selection.h"
#include "player/engine/video_decoders.h"
#include "tests/player/engine/video_test_streams.h"
#include "tests/tools/recording_payloads.h"
#include "tests/tools/tool_runner.h"
#include "tools/msdmux/camera_stream.h"
#include "tools/msdmux/msdmux_options.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace corvexa::msdmux {
namespace {

using Packet = std::vector<uint8_t>;

// Returns x264's complete packets, parameter sets included; the callers strip them. The size is
// never set here, so it has to come from configureCameraEncoder, which must run before
// avcodec_open2 because the encoder takes its settings when it is opened.
std::vector<Packet> encodeCameraStream(int width, int keyInterval, int pictures) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    std::string error;
    EXPECT_TRUE(configureCameraEncoder(c, width, keyInterval, error)) << error;
    EXPECT_GE(avcodec_open2(c, codec, nullptr), 0);
    std::vector<Packet> packets = corvexa::testing::encodePattern(c, pictures);
    avcodec_free_context(&c);
    return packets;
}

std::vector<std::string> libavcodecMd5s(const std::vector<Packet>& packets) {
    return corvexa::testing::referenceDecodeMd5s(AV_CODEC_ID_H264, packets);
}

// Hashes each picture during the callback, so nothing of the decoder's buffers is kept after it
// returns. The order of md5s is the order in which pictures were delivered.
class Md5Sink final : public IPictureSink {
public:
    bool OnDecodedPicture(const PictureDescriptor& p, uint32_t, uint32_t) override {
        md5s.push_back(pictureMd5(p));
        sizes.emplace_back(p.width, p.height);
        return true;
    }
    std::vector<std::string> md5s;
    std::vector<std::pair<int, int>> sizes;
};

// Finds each 00 00 01 start code, which also matches the end of a four-byte one, and takes the low
// five bits of the next byte as the NAL type: 0x67 gives 7, 0x65 gives 5, 0x41 gives 1. The bound
// is written as i + 3 so that a packet shorter than four bytes cannot wrap around.
std::vector<int> nalTypes(const Packet& p) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            types.push_back(p[i + 3] & 0x1f);
    return types;
}

TEST(CameraStream, PlayerDecodesSlicesWithTheCannedHeaderAsX264Intended) {
    for (int width : kCameraWidths) {
        const int height = cameraCodedHeight(width);
        // 17 pictures run past the longest key interval accepted, 15, so a second key frame is
        // decoded as well as the first.
        const auto complete = encodeCameraStream(width, kCameraMaxKeyInterval, 17);
        ASSERT_EQ(complete.size(), 17u) << width;
        const auto expected = libavcodecMd5s(complete);
        ASSERT_EQ(expected.size(), 17u) << width;

        Md5Sink sink;
        // The test hands over slices only; the canned header has to be supplied on this path,
        // between the selection and its decoder.
        VideoDecoderSelection selection(libavVideoDecoderFactory(), sink);
        ASSERT_TRUE(selection.OpenVideoDecoder(kVideoTagH264, width, height));
        for (const Packet& p : complete) {
            const Packet slices = keepSlicesOnly(p);
            for (int type : nalTypes(slices))
                EXPECT_TRUE(type == 1 || type == 5) << "NAL type " << type;
            ASSERT_FALSE(slices.empty());
            selection.DecodeVideoFrame(slices.data(), static_cast<int64_t>(slices.size()), 0, 0);
        }
        // Comparing whole lists checks number and order too. Nothing is flushed first, so each
        // picture must have come out by the last DecodeVideoFrame call; a decoder that held
        // pictures back would fail.
        EXPECT_EQ(sink.md5s, expected) << width;
        for (const auto& size : sink.sizes)
            EXPECT_EQ(size, std::make_pair(width, height));
    }
}

TEST(CameraStream, SlicesAloneDecodeToNothingWithoutTheHeader) {
    // The reverse check: the canned header is what makes the slices decodable.
    const auto complete = encodeCameraStream(320, 15, 3);
    Md5Sink sink;
    // Opens the decoder directly instead of through VideoDecoderSelection, which leaves out the
    // canned header while the slices are prepared in the same way.
    auto decoder = libavVideoDecoderFactory().open(kVideoTagH264, 320, 192, sink);
    ASSERT_NE(decoder, nullptr);
    for (const Packet& p : complete) {
        const Packet slices = keepSlicesOnly(p);
        decoder->decode(slices.data(), slices.size(), 0, 0, false);
    }
    EXPECT_TRUE(sink.md5s.empty());
}

TEST(CameraStream, ScalingListsInRasterOrder) {
    // The headers' 4x4 lists in zig-zag order are 16,18,18,20,20,20,23,... for
    // widths 320 and 640 and 16,21,21,26,26,26,31,... for 1280; in raster
    // order each entry depends on row + column.
    const std::array<uint8_t, 16> small = {16, 18, 20, 23, 18, 20, 23, 27,
                                           20, 23, 27, 30, 23, 27, 30, 32};
    // Index 4 * row + column: row 1, column 2 is index 6 and holds 31, like row 0, column 3, since
    // both sums are 3. Lists left in zig-zag order would already differ at index 2, with 21 in
    // place of 26.
    const std::array<uint8_t, 16> large = {16, 21, 26, 31, 21, 26, 31, 36,
                                           26, 31, 36, 41, 31, 36, 41, 48};
    for (int width : kCameraWidths) {
        const auto lists = cameraScalingLists(width);
        ASSERT_TRUE(lists) << width;
        const auto& expected = width == 1280 ? large : small;
        EXPECT_EQ(lists->intra4Luma, expected) << width;
        EXPECT_EQ(lists->intra4Chroma, expected) << width;
        EXPECT_EQ(lists->inter4Luma, expected) << width;
        EXPECT_EQ(lists->inter4Chroma, expected) << width;
        // 8x8: the top-left entry is 16 and the matrix is symmetric.
        EXPECT_EQ(lists->intra8Luma[0], 16);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(lists->intra8Luma[r * 8 + c], lists->intra8Luma[c * 8 + r]);
    }
    // A width the cameras do not use gives no lists, and likewise an empty parameter string below,
    // instead of falling back to another width's values.
    EXPECT_FALSE(cameraScalingLists(352));
    EXPECT_EQ(cameraX264Params(1920, 15), "");
}

TEST(CameraStream, RefusesWhatTheCamerasDoNotRecord) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    std::string error;
    // One context serves all three calls, so a refusal must leave it fit to be configured
    // afterwards. 16 is one above the longest key interval accepted.
    EXPECT_FALSE(configureCameraEncoder(c, 352, 15, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(configureCameraEncoder(c, 640, 16, error));
    EXPECT_TRUE(configureCameraEncoder(c, 640, 15, error));
    avcodec_free_context(&c);
}

TEST(CameraStream, MsdmuxCameraRecordingPlaysAsTheHeaderAndSlicesDecode) {
    // A camera recording holds slices only; corvexa-cli frames decodes every
    // one of them, as libavcodec does when the canned header comes first.
    testing_tools::ScratchDir dir("camera");
    for (int width : kCameraWidths) {
        const int height = cameraCodedHeight(width);
        const std::string path = dir.file("camera" + std::to_string(width) + ".msd");
        // Asks for a height of 480 at each width; the recording must still carry the camera's own
        // coded height, for example 192 at width 320 and 720 at 1280.
        ASSERT_EQ(testing_tools::runProgram(MSDMUX_PATH, {"--synthetic", "--camera", "--size",
                                                          std::to_string(width) + "x480", "--fps",
                                                          "8", "--duration", "3", "--audio", "none",
                                                          "-o", path, "--quiet"})
                      .status,
                  0)
            << width;
        const auto file = testing_tools::readFile(path);
        const auto header = readRecordingHeader({file.data(), file.size()});
        ASSERT_TRUE(header);
        EXPECT_EQ(header->videoCodecTag, kVideoTagH264);
        EXPECT_EQ(header->width, width);
        EXPECT_EQ(header->height, height);

        auto payloads = testing_tools::videoPayloads(file);
        // 3 s at 8 frames a second, one payload a frame.
        ASSERT_EQ(payloads.size(), 24u) << width;
        for (const Packet& p : payloads)
            for (int type : nalTypes(p))
                EXPECT_TRUE(type == 1 || type == 5) << width << ": NAL type " << type;
        const auto canned = cannedH264Header(width);
        // Only the first payload gets the header, because libavcodec keeps the parameter sets for
        // the slices that follow. This has to come after the NAL check above, which would fail on
        // the header's own types.
        payloads.front().insert(payloads.front().begin(), canned.begin(), canned.end());
        std::string expected;
        for (const std::string& md5 : libavcodecMd5s(payloads))
            expected += std::to_string(width) + ' ' + std::to_string(height) + ' ' + md5 + '\n';

        const auto r = testing_tools::runProgram(CORVEXA_CLI_PATH, {"frames", path, "--md5"});
        EXPECT_EQ(r.status, 0);
        // Follows from the full comparison below, but shows a wrong number of frames plainly when
        // the long strings differ.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 24) << width;
        EXPECT_EQ(r.out, expected) << width;
    }
}

TEST(CameraStream, CameraOptionsSettleOrRefuse) {
    struct Case {
        VideoCodec codec;
        int width, fps, keyInterval;
        bool accepted;
        int height, settledKeyInterval;
    };
    // An interval of 0 asks for a default, the frame rate but no more than 15: 25 a second settles
    // at 15 and 10 a second at 10. An explicit interval is kept if allowed, as 12 is, and refused
    // above 15 rather than lowered. The last two numbers of a refused case are not checked.
    const Case cases[] = {
        {VideoCodec::H264, 0, 25, 0, true, 352, 15},
        {VideoCodec::H264, 320, 10, 0, true, 192, 10},
        {VideoCodec::H264, 1280, 25, 12, true, 720, 12},
        {VideoCodec::H264, 1280, 25, 16, false, 0, 0},
        {VideoCodec::H264, 1920, 25, 0, false, 0, 0},
        {VideoCodec::Mpeg4, 640, 25, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        MuxOptions o;
        o.codec = c.codec;
        o.width = c.width;
        // The same in each case and equal to none of the expected heights, so an accepted case
        // passes only if the height was replaced.
        o.height = 480;
        o.fps = c.fps;
        o.keyInterval = c.keyInterval;
        std::string error;
        EXPECT_EQ(settleCameraOptions(o, error), c.accepted) << c.width << " " << c.keyInterval;
        if (!c.accepted) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.codec, VideoCodec::H264Camera);
        EXPECT_EQ(o.height, c.height);
        EXPECT_EQ(o.keyInterval, c.settledKeyInterval);
    }
}

TEST(CameraStream, KeepSlicesOnlyCopesWithAnyBytes) {
    // Bytes before the first start code and a start code with nothing after it yield no output. In
    // the fourth case the NAL starting with 0x67 is type 7 and is dropped, while 0x65 is type 5
    // and stays. Kept slices are written with a four-byte start code even where the input had
    // three bytes.
    const Packet cases[] = {
        {},
        {0x00},
        {0x00, 0x00, 0x01},
        {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x00, 0x01, 0x65, 0x88},
        {0x12, 0x34, 0x00, 0x00, 0x01, 0x41, 0x9a},
    };
    const Packet expected[] = {
        {}, {}, {}, {0x00, 0x00, 0x00, 0x01, 0x65, 0x88}, {0x00, 0x00, 0x00, 0x01, 0x41, 0x9a},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(keepSlicesOnly(cases[i]), expected[i]) << i;
}

} // namespace
} // namespace corvexa::msdmux
