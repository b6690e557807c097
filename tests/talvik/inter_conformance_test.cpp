// P pictures against libavcodec's decode of the original stream. The stream
// format predicts chroma from whole chroma samples, builds half samples with
// two-tap averages, clamps vectors to 16 samples and fills the picture border
// with shifted copies of the edge strips, so the comparison covers luma
// predicted by whole-sample vectors (the encoder searches whole samples only,
// within 4 samples of the predictor) from inside the picture or from above or
// below it, where the border repeats the edge row as libavcodec's does, and
// chroma while every vector since the key picture is an even number of luma
// samples and stays inside the picture's width. The vectors come from the
// decoder's macroblock records.
#include "tools/talvik-wrap/constrained_encoder.h"
#include "tools/talvik-wrap/transcoder.h"

#include "talvik/include/talvik.h"
#include "talvik/src/decoder_context.h"
#include "tests/talvik/reference_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    int chromaCompared = 0; // macroblocks of P pictures
    int differingChroma = 0;
    int blocksAboveOrBelow = 0; // 4x4 luma blocks predicted from rows outside the picture
    int blocksLeftOrRight = 0;  // and from columns outside it
};

// Where the vectors of the picture just decoded point, and which of its
// macroblocks hold chroma equal to libavcodec's: an inter macroblock whose
// vectors are all even (whole chroma samples), inside the picture's width and
// read only macroblocks that were equal in the reference; an intra one whose
// left, upper and upper-left neighbours are equal.
struct VectorFacts {
    int aboveOrBelow = 0;
    int leftOrRight = 0;
};

VectorFacts vectorFacts(const talvik::DecoderContext& d, std::vector<char>& chromaExact) {
    VectorFacts facts;
    const std::vector<char> reference = chromaExact;
    auto exactAt = [&](const std::vector<char>& map, int mbX, int mbY) {
        return mbX < 0 || mbY < 0 || mbX >= d.mbWidth || mbY >= d.mbHeight ||
               map[mbY * d.mbWidth + mbX];
    };
    for (int mbY = 0; mbY < d.mbHeight; mbY++) {
        for (int mbX = 0; mbX < d.mbWidth; mbX++) {
            const talvik::MbRecord& r = d.mbRecords[mbY * d.mbStride + mbX];
            bool exact = true;
            if (r.mbKind != talvik::kMbInter) {
                exact = exactAt(chromaExact, mbX - 1, mbY) && exactAt(chromaExact, mbX, mbY - 1) &&
                        exactAt(chromaExact, mbX - 1, mbY - 1);
            } else {
                for (int b = 0; b < 16; b++) {
                    const talvik::MotionVector mv = r.mv[b];
                    const int x = mbX * 16 + (b % 4) * 4 + mv.x / 4;
                    const int y = mbY * 16 + (b / 4) * 4 + mv.y / 4;
                    const bool leftOrRight = x < 0 || x > d.picWidth - 4;
                    facts.leftOrRight += leftOrRight;
                    facts.aboveOrBelow += y < 0 || y > d.picHeight - 4;
                    const int yIn = std::clamp(y, 0, d.picHeight - 4);
                    if (mv.x % 8 || mv.y % 8 || leftOrRight ||
                        !exactAt(reference, x / 16, yIn / 16) ||
                        !exactAt(reference, (x + 3) / 16, (yIn + 3) / 16))
                        exact = false;
                }
            }
            chromaExact[mbY * d.mbWidth + mbX] = exact;
        }
    }
    return facts;
}

// Compares luma columns 0 to comparedWidth - 1 of every picture, and chroma
// where the vectors allow it.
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
    const auto& context = *static_cast<const talvik::DecoderContext*>(decoder);
    std::vector<char> chromaExact; // by macroblock, of the last picture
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
                if (wrapped.sliceType != 0) {
                    chromaExact.assign(size_t(w / 16) * (h / 16), 1);
                    continue;
                }
                const VectorFacts facts = vectorFacts(context, chromaExact);
                counts.blocksAboveOrBelow += facts.aboveOrBelow;
                counts.blocksLeftOrRight += facts.leftOrRight;
                for (int mbY = 0; mbY < h / 16; mbY++) {
                    for (int mbX = 0; mbX < comparedWidth / 16; mbX++) {
                        if (!chromaExact[mbY * (w / 16) + mbX])
                            continue;
                        counts.chromaCompared++;
                        const int offset = 8 * mbY * (stride / 2) + 8 * mbX;
                        for (int plane = 1; plane <= 2; plane++)
                            counts.differingChroma +=
                                countDifferences((plane == 1 ? u : v) + offset, stride / 2,
                                                 expected->data[plane] +
                                                     8 * mbY * expected->linesize[plane] + 8 * mbX,
                                                 expected->linesize[plane], 8, 8);
                    }
                }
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
        // The still background keeps its vectors at zero: most of it is
        // compared in chroma (5 P pictures of 99 macroblocks).
        EXPECT_GT(counts.chromaCompared, 5 * 99 / 2) << qp;
        EXPECT_EQ(counts.differingChroma, 0) << qp;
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
    EXPECT_GT(counts.chromaCompared, 0);
    EXPECT_EQ(counts.differingChroma, 0);
}

// Content sliding down, then up, 2 rows per picture: the top and then the
// bottom macroblock rows predict from rows above and below the picture,
// which the reference border holds. Every column is compared.
TEST(InterConformance, VectorsReachingAboveAndBelowThePicture) {
    const YuvPicture tall = talvik_wrap::makeSyntheticPicture(176, 288, 0, 5);
    const int offsets[] = {40, 42, 44, 46, 48, 46, 44, 42, 40, 38};
    const Counts counts = decodeSequence(176, 144, 18, 10, 176, [&](int i) {
        const int top = offsets[i];
        YuvPicture p;
        p.width = 176;
        p.height = 144;
        p.y.assign(tall.y.begin() + top * 176, tall.y.begin() + (top + 144) * 176);
        p.u.assign(tall.u.begin() + top / 2 * 88, tall.u.begin() + (top / 2 + 72) * 88);
        p.v.assign(tall.v.begin() + top / 2 * 88, tall.v.begin() + (top / 2 + 72) * 88);
        return p;
    });
    EXPECT_EQ(counts.predicted, 9);
    EXPECT_EQ(counts.failed, 0);
    std::printf("%d blocks above or below, %d left or right, %d P macroblocks in chroma\n",
                counts.blocksAboveOrBelow, counts.blocksLeftOrRight, counts.chromaCompared);
    EXPECT_GT(counts.blocksAboveOrBelow, 100);
    EXPECT_EQ(counts.blocksLeftOrRight, 0);
    EXPECT_EQ(counts.differingSamples, 0);
    EXPECT_EQ(counts.differingChroma, 0);
}

} // namespace
