// Intra pictures decode bit-exactly like libavcodec's decode of the original
// H.264 stream: libx264 encodes rich synthetic texture with the camera-stream
// settings, talvik-wrap rewrites it into the record container, and every
// sample of all three planes is compared.
#include "tools/talvik-wrap/constrained_encoder.h"
#include "tools/talvik-wrap/transcoder.h"

#include "talvik/include/talvik.h"
#include "tests/talvik/reference_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

using talvik_wrap::EncoderSettings;

// libavcodec's H.264 decoder on one thread, one packet in, one picture out.
using talvik_test::ReferenceDecoder;

// Ties one decoder to a scope, so it is closed on each way out of a test, early ASSERT returns
// included. Hand on the raw handle, not the struct: a copy would close the same decoder twice.
struct DecoderHandle {
    void* handle = talvik_open();
    ~DecoderHandle() { talvik_close(handle); }
};

// Empty when the planes agree; otherwise where they first differ.
std::string comparePlane(const char* name, const uint8_t* ours, int ourStride,
                         const uint8_t* reference, int referenceStride, int width, int height) {
    // Walks in raster order, so the position reported is the leftmost difference in the topmost
    // differing row. Each side steps by its own stride, which keeps row padding out of the
    // comparison.
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const int a = ours[y * ourStride + x];
            const int b = reference[y * referenceStride + x];
            if (a != b)
                return std::string(name) + " differs at (" + std::to_string(x) + ", " +
                       std::to_string(y) + "): " + std::to_string(a) + " instead of " +
                       std::to_string(b);
        }
    }
    return {};
}

// Decodes one picture record and compares all three planes with libavcodec's
// picture; empty when they agree.
std::string decodeAndCompare(void* decoder, const std::vector<uint8_t>& record,
                             const AVFrame* expected) {
    int width = 0, height = 0, lumaStride = 0;
    unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
    // Any result but 0 ends the comparison here, before the plane pointers and the stride are
    // used.
    if (telmor_decodePic(decoder, record.data(), static_cast<int>(record.size()), nullptr, 0,
                         &width, &height, 0, &y, &u, &v, &lumaStride) != 0)
        return "the picture failed";
    // Must come before the sample loops: they run over the decoder's size on both pictures, so a
    // larger size than libavcodec's would index past its planes.
    if (width != expected->width || height != expected->height)
        return "size " + std::to_string(width) + "x" + std::to_string(height);
    // Only the luma stride is returned; both chroma planes are read at half of it, so a luma
    // stride of 208 means 104 for U and V.
    const int chromaStride = lumaStride / 2;
    std::string difference =
        comparePlane("Y", y, lumaStride, expected->data[0], expected->linesize[0], width, height);
    // A later plane is compared only while the text is still empty, so the message names the first
    // bad plane in the order Y, U, V.
    if (difference.empty())
        difference = comparePlane("U", u, chromaStride, expected->data[1], expected->linesize[1],
                                  width / 2, height / 2);
    if (difference.empty())
        difference = comparePlane("V", v, chromaStride, expected->data[2], expected->linesize[2],
                                  width / 2, height / 2);
    return difference;
}

struct ConformanceCase {
    int width;
    int height;
    int qp;
};

class IntraConformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(IntraConformance, DecodesLikeLibavcodec) {
    av_log_set_level(AV_LOG_ERROR);
    const ConformanceCase c = GetParam();
    EncoderSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.qp = c.qp;
    settings.keyInterval = 1;
    talvik_wrap::ConstrainedEncoder encoder(settings);
    talvik_wrap::Transcoder transcoder;
    ReferenceDecoder reference;
    DecoderHandle decoder;
    ASSERT_NE(decoder.handle, nullptr);

    constexpr int kPictures = 3;
    // Counts compared pictures, because a loop over no packets at all would otherwise pass without
    // testing anything.
    int compared = 0;
    // An ASSERT in here leaves only the lambda, not the test. The remaining pictures still run,
    // and the skipped one shows up again as a short count at the end.
    auto check = [&](const std::vector<std::vector<uint8_t>>& packets) {
        for (const auto& packet : packets) {
            const auto wrapped = transcoder.wrapAccessUnit(packet);
            ASSERT_EQ(wrapped.size(), 1u);
            ASSERT_EQ(wrapped[0].sliceType, 2u);
            ASSERT_EQ(wrapped[0].qp, c.qp);
            // libavcodec gets the untouched packet, while the decoder under test gets the record
            // made from that same packet.
            const AVFrame* expected = reference.decode(packet);
            ASSERT_NE(expected, nullptr);

            EXPECT_EQ(decodeAndCompare(decoder.handle, wrapped[0].record, expected), "");
            compared++;
        }
    };
    for (int i = 0; i < kPictures; i++)
        check(encoder.encode(talvik_wrap::makeSyntheticPicture(c.width, c.height, i, c.qp)));
    // Collects packets the encoder may have held back; the count is only complete after this.
    check(encoder.flush());
    EXPECT_EQ(compared, kPictures);
}

// Gives names such as 176x144_qp12. GoogleTest accepts only letters, digits and underscores here,
// and no two cases may share a name.
std::string caseName(const ::testing::TestParamInfo<ConformanceCase>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_qp" +
           std::to_string(info.param.qp);
}

// Six cases sweep the QP at one size up to 51, the H.264 maximum for 8-bit video; the other six
// vary the size. Each size is a whole number of macroblocks, 720x576 being 45 x 36.
INSTANTIATE_TEST_SUITE_P(
    SizesAndQps, IntraConformance,
    ::testing::Values(ConformanceCase{176, 144, 12}, ConformanceCase{176, 144, 20},
                      ConformanceCase{176, 144, 28}, ConformanceCase{176, 144, 36},
                      ConformanceCase{176, 144, 44}, ConformanceCase{176, 144, 51},
                      ConformanceCase{352, 288, 16}, ConformanceCase{352, 288, 30},
                      ConformanceCase{352, 288, 47}, ConformanceCase{160, 128, 24},
                      ConformanceCase{720, 576, 26}, ConformanceCase{704, 480, 40}),
    caseName);

// With deblocking switched on in the original stream, libavcodec filters in
// the loop; for intra pictures that equals filtering the finished picture,
// which is what the decoder's output filter does to its compact copy.
TEST(IntraConformance, OutputFilterMatchesTheStandardsDeblocking) {
    av_log_set_level(AV_LOG_ERROR);
    for (const ConformanceCase c : {ConformanceCase{176, 144, 30}, ConformanceCase{352, 288, 38},
                                    ConformanceCase{176, 144, 46}}) {
        EncoderSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        settings.qp = c.qp;
        settings.deblocking = true;
        talvik_wrap::ConstrainedEncoder encoder(settings);
        talvik_wrap::Transcoder transcoder(true);
        ReferenceDecoder reference;
        DecoderHandle decoder;
        // Has to agree with settings.deblocking: libavcodec filters because the stream says so,
        // this decoder because of this call. With only one of them on, filtered samples would be
        // compared with unfiltered ones.
        telmor_decodeDeblockEnable(decoder.handle, 1);
        for (int i = 0; i < 2; i++) {
            for (const auto& packet :
                 encoder.encode(talvik_wrap::makeSyntheticPicture(c.width, c.height, i, 3))) {
                const auto wrapped = transcoder.wrapAccessUnit(packet);
                ASSERT_EQ(wrapped.size(), 1u);
                const AVFrame* expected = reference.decode(packet);
                ASSERT_NE(expected, nullptr);
                // The index 0 is a filler, since caseName reads only the parameter.
                EXPECT_EQ(decodeAndCompare(decoder.handle, wrapped[0].record, expected), "")
                    << caseName({c, 0});
            }
        }
    }
}

} // namespace
