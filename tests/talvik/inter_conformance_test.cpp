// P pictures against libavcodec's decode of the original stream. The stream
// format predicts chroma from whole chroma samples, builds half samples with
// two-tap averages, clamps vectors to 16 samples and fills the picture border
// with shifted copies of the edge strips, so the comparison covers luma
// predicted by whole-sample vectors (the encoder searches whole samples only,
// within 4 samples of the predictor) from inside the picture.
#include "constrained_encoder.h"
#include "transcoder.h"

#include "reference_decoder.h"
#include "talvik.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

using talvik_wrap::YuvPicture;

using talvik_test::ReferenceDecoder;

int countDifferences(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width,
                     int height) {
    int n = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            n += a[y * strideA + x] != b[y * strideB + x];
    return n;
}

struct Counts {
    int pictures = 0;
    int predicted = 0;
    int failed = 0;
    int differingSamples = 0;
};

// Compares luma columns 0 to comparedWidth - 1.
Counts decodeSequence(int width, int height, int qp, int count, int comparedWidth,
                      const std::function<YuvPicture(int)>& source) {
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = qp;
    settings.keyInterval = 100;
    talvik_wrap::ConstrainedEncoder encoder(settings);
    talvik_wrap::Transcoder transcoder;
    ReferenceDecoder reference;
    void* decoder = talvik_open();
    Counts counts;
    auto run = [&](const std::vector<std::vector<uint8_t>>& packets) {
        for (const auto& packet : packets) {
            for (const auto& wrapped : transcoder.wrapAccessUnit(packet)) {
                const AVFrame* expected = reference.decode(packet);
                int w, h, stride;
                unsigned char *y, *u, *v;
                counts.pictures++;
                counts.predicted += wrapped.sliceType == 0;
                if (telmor_decodePic(decoder, wrapped.record.data(),
                                     static_cast<int>(wrapped.record.size()), nullptr, 0, &w, &h, 0,
                                     &y, &u, &v, &stride) != 0 ||
                    !expected) {
                    counts.failed++;
                    continue;
                }
                counts.differingSamples += countDifferences(
                    y, stride, expected->data[0], expected->linesize[0], comparedWidth, h);
            }
        }
    };
    for (int i = 0; i < count; i++)
        run(encoder.encode(source(i)));
    run(encoder.flush());
    talvik_close(decoder);
    return counts;
}

// A still textured scene whose one region changes brightness: P_Skip runs,
// zero and small vectors with residual, intra macroblocks in P slices.
TEST(InterConformance, StillSceneWithChangingRegion) {
    for (int qp : {16, 20}) {
        const YuvPicture base = talvik_wrap::makeSyntheticPicture(176, 144, 0, 9);
        const Counts counts = decodeSequence(176, 144, qp, 6, 176, [&](int i) {
            YuvPicture p = base;
            for (int y = 32; y < 96; y++)
                for (int x = 48; x < 128; x++)
                    p.y[y * 176 + x] = static_cast<uint8_t>(p.y[y * 176 + x] / 2 + 20 * i);
            return p;
        });
        EXPECT_EQ(counts.pictures, 6);
        EXPECT_EQ(counts.predicted, 5);
        EXPECT_EQ(counts.failed, 0) << qp;
        EXPECT_EQ(counts.differingSamples, 0) << qp;
    }
}

// The picture content moves 2 luma samples left per picture; the columns
// whose prediction may reach past the right edge are left out.
TEST(InterConformance, MovingContent) {
    const YuvPicture wide = talvik_wrap::makeSyntheticPicture(352, 288, 0, 4);
    const Counts counts = decodeSequence(176, 144, 18, 6, 176 - 32, [&](int i) {
        YuvPicture p;
        p.width = 176;
        p.height = 144;
        p.y.resize(176 * 144);
        p.u.resize(88 * 72);
        p.v.resize(88 * 72);
        for (int y = 0; y < 144; y++)
            for (int x = 0; x < 176; x++)
                p.y[y * 176 + x] = wide.y[(y + 40) * 352 + x + 60 + 2 * i];
        for (int y = 0; y < 72; y++)
            for (int x = 0; x < 88; x++) {
                p.u[y * 88 + x] = wide.u[(y + 20) * 176 + x + 30 + i];
                p.v[y * 88 + x] = wide.v[(y + 20) * 176 + x + 30 + i];
            }
        return p;
    });
    EXPECT_EQ(counts.predicted, 5);
    EXPECT_EQ(counts.failed, 0);
    EXPECT_EQ(counts.differingSamples, 0);
}

} // namespace
