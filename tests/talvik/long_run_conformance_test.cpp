// Long runs of P pictures at the camera sizes against libavcodec's decode of
// the original stream. The stream format reads references through its own
// border and keeps whole chroma samples only, so each picture is compared
// where the format promises equality: luma while every vector since the key
// picture is whole-sample, within 15 samples and inside the picture; chroma
// too while every such vector is an even number of luma samples. Chroma is
// also compared macroblock by macroblock wherever the macroblock's own
// vectors are even and read only macroblocks that were equal in the
// reference, which holds for most of every picture whatever libx264 chose.
// The vectors come from the decoder's macroblock records; a parse that read
// them wrongly would fail the luma comparison.
#include "talvik/src/decoder_context.h"
#include "talvik/src/motion_comp.h"
#include "talvik/src/picture.h"
#include "tools/talvik-wrap/record_stream_encoder.h"

#include "talvik/include/talvik.h"
#include "tests/talvik/reference_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

using talvik_wrap::YuvPicture;

using talvik_test::ReferenceDecoder;

bool planesEqual(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width,
                 int height) {
    for (int y = 0; y < height; y++)
        if (std::memcmp(a + y * strideA, b + y * strideB, width) != 0)
            return false;
    return true;
}

struct VectorFacts {
    bool lumaExact = true;   // whole-sample, within 15 samples, blocks inside the picture
    bool chromaExact = true; // and an even number of luma samples
};

VectorFacts vectorFacts(const talvik::DecoderContext& d) {
    VectorFacts facts;
    for (int mbY = 0; mbY < d.mbHeight; mbY++) {
        for (int mbX = 0; mbX < d.mbWidth; mbX++) {
            const talvik::MbRecord& r = d.mbRecords[mbY * d.mbStride + mbX];
            if (r.mbKind != talvik::kMbInter)
                continue;
            for (int b = 0; b < 16; b++) {
                const talvik::MotionVector mv = r.mv[b];
                const int x = mbX * 16 + (b % 4) * 4 + mv.x / 4;
                const int y = mbY * 16 + (b / 4) * 4 + mv.y / 4;
                if (mv.x % 4 || mv.y % 4 || std::abs(mv.x) > 60 || std::abs(mv.y) > 60 || x < 0 ||
                    y < 0 || x > d.picWidth - 4 || y > d.picHeight - 4)
                    facts.lumaExact = false;
                if (mv.x % 8 || mv.y % 8)
                    facts.chromaExact = false;
            }
        }
    }
    facts.chromaExact = facts.chromaExact && facts.lumaExact;
    return facts;
}

// Which macroblocks of the picture just decoded must hold chroma equal to
// libavcodec's, given the same map for its reference: an inter macroblock
// whose vectors are all even, within 15 samples, inside the picture and
// reading only macroblocks that were equal in the reference; an intra one
// whose left, upper and upper-left neighbours are equal (its prediction reads
// nothing else).
void updateChromaExact(const talvik::DecoderContext& d, std::vector<char>& exact) {
    const std::vector<char> reference = exact;
    auto exactAt = [&](const std::vector<char>& map, int mbX, int mbY) {
        return mbX < 0 || mbY < 0 || map[mbY * d.mbWidth + mbX];
    };
    for (int mbY = 0; mbY < d.mbHeight; mbY++) {
        for (int mbX = 0; mbX < d.mbWidth; mbX++) {
            const talvik::MbRecord& r = d.mbRecords[mbY * d.mbStride + mbX];
            bool equal = true;
            if (r.mbKind != talvik::kMbInter) {
                equal = exactAt(exact, mbX - 1, mbY) && exactAt(exact, mbX, mbY - 1) &&
                        exactAt(exact, mbX - 1, mbY - 1);
            } else {
                for (int b = 0; b < 16 && equal; b++) {
                    const talvik::MotionVector mv = r.mv[b];
                    const int x = mbX * 16 + (b % 4) * 4 + mv.x / 4;
                    const int y = mbY * 16 + (b / 4) * 4 + mv.y / 4;
                    equal = mv.x % 8 == 0 && mv.y % 8 == 0 && std::abs(mv.x) <= 60 &&
                            std::abs(mv.y) <= 60 && x >= 0 && y >= 0 && x <= d.picWidth - 4 &&
                            y <= d.picHeight - 4 && exactAt(reference, x / 16, y / 16) &&
                            exactAt(reference, (x + 3) / 16, (y + 3) / 16);
                }
            }
            exact[mbY * d.mbWidth + mbX] = equal;
        }
    }
}

using talvik_wrap::Motion;

struct RunCase {
    int width, height, qp;
    Motion motion[2];
    bool exhaustiveSearch;
    int minLuma; // P pictures compared, of 36 - 3 key pictures
};

struct RunCounts {
    int pictures = 0;
    int forcedKeys = 0;
    int lumaCompared = 0; // P pictures
    int chromaCompared = 0;
    int predictedMacroblocks = 0;
    int chromaMacroblocks = 0; // of P pictures, compared one by one
    int differingChromaMacroblocks = 0;
};

// Fatal failures leave through ASSERT; the caller checks HasFatalFailure.
void decodeRun(const RunCase& c, int count, RunCounts& counts) {
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.qp = c.qp;
    settings.keyInterval = 12;
    settings.exhaustiveSearch = c.exhaustiveSearch;
    talvik_wrap::RecordStreamEncoder encoder(settings);
    ReferenceDecoder reference;
    std::unique_ptr<void, void (*)(void*)> decoder(talvik_open(), talvik_close);
    void* handle = decoder.get();
    const auto& d = *static_cast<const talvik::DecoderContext*>(handle);
    VectorFacts sinceKey;
    std::vector<char> chromaExact; // by macroblock, of the last picture
    for (int i = 0; i < count; i++) {
        const talvik_wrap::EncodedPicture encoded =
            encoder.encode(talvik_wrap::makeMovingSquaresPicture(c.width, c.height, i, c.motion));
        const AVFrame* expected = reference.decode(encoded.annexB);
        int w, h, stride;
        unsigned char *y, *u, *v;
        const int result = telmor_decodePic(handle, encoded.wrapped.record.data(),
                                            static_cast<int>(encoded.wrapped.record.size()),
                                            nullptr, 0, &w, &h, 0, &y, &u, &v, &stride);
        ASSERT_EQ(result, 0) << "picture " << i;
        ASSERT_NE(expected, nullptr);
        counts.pictures++;
        const bool predicted = encoded.wrapped.sliceType == 0;
        if (predicted) {
            const VectorFacts facts = vectorFacts(d);
            sinceKey.lumaExact = sinceKey.lumaExact && facts.lumaExact;
            sinceKey.chromaExact = sinceKey.chromaExact && facts.chromaExact;
            updateChromaExact(d, chromaExact);
            counts.predictedMacroblocks += d.mbWidth * d.mbHeight;
            const int chromaStride = stride / 2;
            for (int mbY = 0; mbY < d.mbHeight; mbY++) {
                for (int mbX = 0; mbX < d.mbWidth; mbX++) {
                    if (!chromaExact[mbY * d.mbWidth + mbX])
                        continue;
                    counts.chromaMacroblocks++;
                    bool same = true;
                    for (int plane = 1; plane <= 2; plane++) {
                        const int ours = 8 * mbY * chromaStride + 8 * mbX;
                        const int theirs = 8 * mbY * expected->linesize[plane] + 8 * mbX;
                        same = same && planesEqual((plane == 1 ? u : v) + ours, chromaStride,
                                                   expected->data[plane] + theirs,
                                                   expected->linesize[plane], 8, 8);
                    }
                    counts.differingChromaMacroblocks += !same;
                }
            }
        } else {
            sinceKey = VectorFacts{};
            chromaExact.assign(size_t(d.mbWidth) * d.mbHeight, 1);
        }
        if (sinceKey.lumaExact) {
            EXPECT_TRUE(
                planesEqual(y, stride, expected->data[0], expected->linesize[0], c.width, c.height))
                << "luma of picture " << i;
            counts.lumaCompared += predicted;
        }
        if (sinceKey.chromaExact) {
            const int chromaStride = stride / 2;
            EXPECT_TRUE(planesEqual(u, chromaStride, expected->data[1], expected->linesize[1],
                                    c.width / 2, c.height / 2))
                << "U of picture " << i;
            EXPECT_TRUE(planesEqual(v, chromaStride, expected->data[2], expected->linesize[2],
                                    c.width / 2, c.height / 2))
                << "V of picture " << i;
            counts.chromaCompared += predicted;
        }
    }
    counts.forcedKeys = encoder.forcedKeyPictures();
}

TEST(LongRunConformance, PicturesMatchWhereTheFormatPromises) {
    // The minimum luma counts leave a margin below what libx264 gives here.
    // Whole P pictures are compared in chroma only while every vector since
    // the key picture was even, which depends on libx264's choices (they
    // differ between machines), so no case is held to a count of those.
    // Chroma is compared macroblock by macroblock in at least half of the
    // P pictures' macroblocks instead: the still background and the squares'
    // even moves, whatever vectors libx264 chose for the rest.
    const RunCase cases[] = {
        // Odd and even speeds with the hexagon search: long P runs, but the
        // samples a square uncovers take odd vectors (luma only).
        {352, 288, 26, {{1, 0}, {0, -1}}, false, 28},
        {352, 288, 26, {{2, 0}, {-2, 2}}, false, 25},
        {720, 576, 26, {{3, 1}, {-1, 0}}, false, 25},
        {720, 576, 26, {{2, 2}, {0, 2}}, false, 22},
        // The exhaustive search picks other vectors: runs of P pictures
        // whose vectors are all even follow some of the key pictures.
        {352, 288, 26, {{1, 0}, {0, -1}}, true, 10},
        {720, 576, 26, {{3, 1}, {-1, 0}}, true, 10},
    };
    int forcedKeys = 0;
    for (const RunCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " speeds " << c.motion[0].dx << ","
                     << c.motion[0].dy << " " << c.motion[1].dx << "," << c.motion[1].dy);
        RunCounts counts;
        decodeRun(c, 36, counts);
        ASSERT_FALSE(HasFatalFailure());
        std::printf("%dx%d: %d pictures, %d key pictures forced, %d P luma, %d P chroma, %d P "
                    "chroma macroblocks of %d\n",
                    c.width, c.height, counts.pictures, counts.forcedKeys, counts.lumaCompared,
                    counts.chromaCompared, counts.chromaMacroblocks, counts.predictedMacroblocks);
        EXPECT_GE(counts.lumaCompared, c.minLuma);
        EXPECT_EQ(counts.differingChromaMacroblocks, 0);
        EXPECT_GE(2 * counts.chromaMacroblocks, counts.predictedMacroblocks);
        forcedKeys += counts.forcedKeys;
    }
    // libx264 made refused P pictures, and each decoded as a key picture.
    EXPECT_GT(forcedKeys, 0);
}

// The output filter switch acts on the pictures decoded after the call, and
// a filtered picture is never a reference: once the switch is off again the
// output equals a decoder's that never filtered.
TEST(LongRunConformance, DeblockSwitchActsFromTheNextPictureOnly) {
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = 352;
    settings.height = 288;
    settings.qp = 34;
    settings.keyInterval = 12;
    talvik_wrap::RecordStreamEncoder encoder(settings);
    using Handle = std::unique_ptr<void, void (*)(void*)>;
    Handle plain(talvik_open(), talvik_close), switched(talvik_open(), talvik_close);
    const bool filterOn[] = {false, true, true, false, false, true, false};
    const Motion motion[2] = {{1, 0}, {0, 1}};
    auto decode = [](void* handle, const std::vector<uint8_t>& record, unsigned char*& y,
                     int& stride) {
        int w, h;
        unsigned char *u, *v;
        return telmor_decodePic(handle, record.data(), static_cast<int>(record.size()), nullptr, 0,
                                &w, &h, 0, &y, &u, &v, &stride);
    };
    for (int i = 0; i < 7; i++) {
        const auto record =
            encoder.encode(talvik_wrap::makeMovingSquaresPicture(352, 288, i, motion))
                .wrapped.record;
        unsigned char *expected, *actual;
        int expectedStride, actualStride;
        ASSERT_EQ(decode(plain.get(), record, expected, expectedStride), 0);
        ASSERT_EQ(decode(switched.get(), record, actual, actualStride), 0);
        const std::vector<uint8_t> delivered(actual, actual + actualStride * 287 + 352);
        // Switching now leaves the picture already handed out as it was.
        telmor_decodeDeblockEnable(switched.get(), i + 1 < 7 && filterOn[i + 1]);
        EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), actual));
        EXPECT_EQ(planesEqual(actual, actualStride, expected, expectedStride, 352, 288),
                  !filterOn[i])
            << "picture " << i;
    }
}

// A picture that fails or decodes to garbage part way through leaves no
// trace: decoding then restarts at a key picture exactly like a new decoder.
TEST(LongRunConformance, DamagedPictureLeavesNothingBehind) {
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = 352;
    settings.height = 288;
    settings.qp = 20;
    settings.keyInterval = 12;
    talvik_wrap::RecordStreamEncoder encoder(settings);
    const Motion motion[2] = {{1, 0}, {0, 1}};
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 4; i++)
        records.push_back(encoder.encode(talvik_wrap::makeMovingSquaresPicture(352, 288, i, motion))
                              .wrapped.record);
    ASSERT_NE(records[0], records[1]);
    using Handle = std::unique_ptr<void, void (*)(void*)>;
    auto decodeAll = [](void* handle, const std::vector<std::vector<uint8_t>>& stream) {
        std::vector<uint8_t> lastLuma;
        for (const auto& record : stream) {
            int w, h, stride;
            unsigned char *y, *u, *v;
            if (telmor_decodePic(handle, record.data(), static_cast<int>(record.size()), nullptr, 0,
                                 &w, &h, 0, &y, &u, &v, &stride) != 0)
                return std::vector<uint8_t>{};
            lastLuma.clear();
            for (int row = 0; row < h; row++)
                lastLuma.insert(lastLuma.end(), y + row * stride, y + row * stride + w);
        }
        return lastLuma;
    };
    Handle fresh(talvik_open(), talvik_close);
    const std::vector<uint8_t> expected = decodeAll(fresh.get(), records);
    ASSERT_FALSE(expected.empty());
    for (int damage = 0; damage < 24; damage++) {
        // The second picture, zeroed from some point on or with bytes of its slice data flipped.
        std::vector<uint8_t> damaged = records[1];
        if (damage % 2)
            std::fill(damaged.begin() + damaged.size() * (damage + 1) / 26, damaged.end(), 0);
        else
            for (size_t i = damaged.size() * damage / 24 + 4; i < damaged.size(); i += 97)
                damaged[i] ^= 0x5A;
        Handle used(talvik_open(), talvik_close);
        decodeAll(used.get(), {records[0], damaged});
        EXPECT_EQ(decodeAll(used.get(), records), expected) << "damage " << damage;
    }
}

// The half-sample planes are built when the first vector with a fraction
// needs them; pictures decode exactly as with planes built after every
// picture, with quarter-sample vectors and without.
TEST(LongRunConformance, HalfSamplePlanesOnDemandEqualPlanesBuiltEveryPicture) {
    av_log_set_level(AV_LOG_ERROR);
    for (const bool quarterSamples : {true, false}) {
        talvik_wrap::EncoderSettings settings;
        settings.width = 352;
        settings.height = 288;
        settings.qp = 24;
        settings.keyInterval = 12;
        settings.quarterSampleSearch = quarterSamples;
        talvik_wrap::RecordStreamEncoder encoder(settings);
        const Motion motion[2] = {{1, 1}, {-1, 0}};
        using Handle = std::unique_ptr<void, void (*)(void*)>;
        Handle onDemand(talvik_open(), talvik_close), eager(talvik_open(), talvik_close);
        auto& eagerContext = *static_cast<talvik::DecoderContext*>(eager.get());
        const auto& onDemandContext = *static_cast<const talvik::DecoderContext*>(onDemand.get());
        int fractional = 0;
        for (int i = 0; i < 14; i++) {
            const auto record =
                encoder.encode(talvik_wrap::makeMovingSquaresPicture(352, 288, i, motion))
                    .wrapped.record;
            int w, h, strideA, strideB;
            unsigned char *yA, *uA, *vA, *yB, *uB, *vB;
            ASSERT_EQ(telmor_decodePic(onDemand.get(), record.data(), int(record.size()), nullptr,
                                       0, &w, &h, 0, &yA, &uA, &vA, &strideA),
                      0);
            ASSERT_EQ(telmor_decodePic(eager.get(), record.data(), int(record.size()), nullptr, 0,
                                       &w, &h, 0, &yB, &uB, &vB, &strideB),
                      0);
            talvik::buildHalfPelPlanes(&eagerContext, eagerContext.refPlanes);
            eagerContext.halfPelPending = 0;
            EXPECT_TRUE(planesEqual(yA, strideA, yB, strideB, 352, 288)) << i;
            EXPECT_TRUE(planesEqual(uA, strideA / 2, uB, strideB / 2, 176, 144)) << i;
            EXPECT_TRUE(planesEqual(vA, strideA / 2, vB, strideB / 2, 176, 144)) << i;
            for (int mb = 0; mb < 22 * 18; mb++) {
                const talvik::MbRecord& r = onDemandContext.mbRecords[mb];
                fractional += r.mbKind == talvik::kMbInter && talvik::readsHalfPelPlanes(r);
            }
        }
        if (quarterSamples)
            EXPECT_GT(fractional, 100);
        else
            EXPECT_EQ(fractional, 0);
    }
}

// Where the decoder takes a macroblock as already in place (unchangedMbs:
// still macroblocks are neither copied nor given a new record), both halves
// of the picture store hold the same samples and the record is a still
// P_Skip macroblock's; across key pictures, moving squares with quarter-sample
// vectors and residual, and P pictures that fail part way.
TEST(LongRunConformance, MacroblocksTakenAsUnchangedAreUnchanged) {
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = 352;
    settings.height = 288;
    settings.qp = 26;
    settings.keyInterval = 12;
    settings.quarterSampleSearch = true;
    talvik_wrap::RecordStreamEncoder encoder(settings);
    const Motion motion[2] = {{1, 0}, {0, -1}};
    using Handle = std::unique_ptr<void, void (*)(void*)>;
    Handle decoder(talvik_open(), talvik_close);
    const auto& d = *static_cast<const talvik::DecoderContext*>(decoder.get());
    auto decode = [&](const std::vector<uint8_t>& record) {
        int w, h, stride;
        unsigned char *y, *u, *v;
        return telmor_decodePic(decoder.get(), record.data(), static_cast<int>(record.size()),
                                nullptr, 0, &w, &h, 0, &y, &u, &v, &stride);
    };
    int unchanged = 0;
    auto check = [&](int picture) {
        for (int mbY = 0; mbY < d.mbHeight; mbY++) {
            for (int mbX = 0; mbX < d.mbWidth; mbX++) {
                const int index = mbY * d.mbStride + mbX;
                if (!d.unchangedMbs[index])
                    continue;
                unchanged++;
                SCOPED_TRACE(testing::Message()
                             << "picture " << picture << ", macroblock " << mbX << "," << mbY);
                const ptrdiff_t luma = 16 * mbY * d.lumaStride + 16 * mbX;
                const ptrdiff_t chroma = 8 * mbY * d.chromaStride + 8 * mbX;
                EXPECT_TRUE(planesEqual(d.refPlanes.y + luma, d.lumaStride, d.curPlanes.y + luma,
                                        d.lumaStride, 16, 16));
                EXPECT_TRUE(planesEqual(d.refPlanes.u + chroma, d.chromaStride,
                                        d.curPlanes.u + chroma, d.chromaStride, 8, 8));
                EXPECT_TRUE(planesEqual(d.refPlanes.v + chroma, d.chromaStride,
                                        d.curPlanes.v + chroma, d.chromaStride, 8, 8));
                const talvik::MbRecord& r = d.mbRecords[index];
                EXPECT_EQ(r.mbKind, talvik::kMbInter);
                EXPECT_EQ(r.mbType, 0);
                EXPECT_EQ(r.cbpLuma + r.cbpChroma + r.qpDelta, 0);
                EXPECT_EQ(r.mbX, mbX);
                EXPECT_EQ(r.mbY, mbY);
                EXPECT_EQ(r.mbRecordSlot, d.mbRecords + index);
                for (int b = 0; b < 16; b++) {
                    EXPECT_EQ(r.mv[b].x | r.mv[b].y, 0) << "block " << b;
                    EXPECT_EQ(r.intraModes[b], 2) << "block " << b;
                    EXPECT_EQ(r.subShape[b], 0xFF) << "block " << b;
                }
                for (int b = 0; b < 24; b++)
                    EXPECT_EQ(r.coeffCount[b], 0) << "block " << b;
            }
        }
    };
    int failed = 0;
    for (int i = 0; i < 30; i++) {
        const talvik_wrap::EncodedPicture encoded =
            encoder.encode(talvik_wrap::makeMovingSquaresPicture(352, 288, i, motion));
        if (encoded.wrapped.sliceType == 0 && i % 4 == 2) {
            // Cut short half way: fails after decoding its first macroblocks.
            std::vector<uint8_t> damaged = encoded.wrapped.record;
            std::fill(damaged.begin() + damaged.size() / 2, damaged.end(), 0);
            if (decode(damaged) != 0)
                failed++;
            check(i);
        }
        ASSERT_EQ(decode(encoded.wrapped.record), 0) << "picture " << i;
        check(i);
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_GT(failed, 0);
    // Most of the still scene's macroblocks, in most of the P pictures.
    EXPECT_GT(unchanged, 20 * 22 * 18 / 2);
}

} // namespace
