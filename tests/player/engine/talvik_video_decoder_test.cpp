// The camera record stream's decoder behind the player's decoder selection,
// against libtalvik driven directly over the same records: a new library
// decoder for a new picture size, the post-filter setting taking effect from
// the next picture, and pictures without their key picture left out.
#include "player/engine/picture_md5.h"
#include "player/engine/recording_format.h"
#include "player/engine/talvik_video_decoder.h"
#include "player/engine/video_decoder_selection.h"
#include "player/engine/video_decoders.h"
#include "talvik/include/talvik.h"
#include "tools/talvik-wrap/record_stream_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>

namespace corvexa {
namespace {

using Records = std::vector<std::vector<uint8_t>>;

class Md5Sink final : public IPictureSink {
public:
    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t, uint32_t) override {
        md5s.push_back(pictureMd5(picture));
        return true;
    }
    std::vector<std::string> md5s;
};

// count pictures of two squares gliding over a still background: a key
// picture, then P pictures (or key pictures where libx264 made refused ones).
Records recordStream(int width, int height, int count, int qp = 26) {
    talvik_wrap::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = qp;
    settings.keyInterval = 100;
    talvik_wrap::RecordStreamEncoder encoder(settings);
    const talvik_wrap::Motion motion[2] = {{2, 0}, {0, 2}};
    Records records;
    for (int i = 0; i < count; ++i)
        records.push_back(
            encoder.encode(talvik_wrap::makeMovingSquaresPicture(width, height, i, motion))
                .wrapped.record);
    return records;
}

// libtalvik on its own: the md5 of each picture delivered, the post-filter on
// from picture deblockFrom.
std::vector<std::string> directDecode(const Records& records, size_t deblockFrom = SIZE_MAX) {
    void* decoder = talvik_open();
    std::vector<std::string> md5s;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i == deblockFrom)
            telmor_decodeDeblockEnable(decoder, 1);
        int width = 0, height = 0, stride = 0;
        unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
        if (telmor_decodePic(decoder, records[i].data(), static_cast<int>(records[i].size()),
                             nullptr, 0, &width, &height, TALVIK_OUTPUT_PLANES, &y, &u, &v,
                             &stride) == TALVIK_OK &&
            y)
            md5s.push_back(pictureMd5({width, height, y, u, v, stride, stride / 2, stride / 2}));
    }
    talvik_close(decoder);
    return md5s;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TalvikVideoDecoder, NewPictureSizeOpensANewLibraryDecoder) {
    const Records small = recordStream(176, 144, 4);
    const Records large = recordStream(352, 288, 3);
    Records both = small;
    both.insert(both.end(), large.begin(), large.end());
    PlayerVideoDecoderFactory factory;
    Md5Sink sink;
    VideoDecoderSelection selection(factory, sink);
    // The header names one size; the records change it half way.
    ASSERT_TRUE(selection.OpenVideoDecoder(kVideoTagTalvik, 176, 144));
    for (const auto& r : both)
        EXPECT_TRUE(selection.DecodeVideoFrame(r.data(), static_cast<int64_t>(r.size()), 0, 0));
    EXPECT_EQ(sink.md5s, concat(directDecode(small), directDecode(large)));
}

TEST(TalvikVideoDecoder, DeblockingSettingAppliesFromTheNextPicture) {
    // A coarse quantiser, so that the filter changes what it touches.
    const Records records = recordStream(352, 288, 6, 40);
    struct Case {
        bool onAtOpen;
        size_t switchAt; // the setting flips before this picture
    };
    for (const Case c : {Case{false, 3}, Case{true, 2}, Case{false, SIZE_MAX}}) {
        SCOPED_TRACE(::testing::Message() << c.onAtOpen << " " << c.switchAt);
        PlayerVideoDecoderFactory factory;
        EXPECT_FALSE(factory.deblocking()); // pictures are exact unless asked otherwise
        factory.setDeblocking(c.onAtOpen);
        Md5Sink sink;
        VideoDecoderSelection selection(factory, sink);
        selection.OpenVideoDecoder(kVideoTagTalvik, 352, 288);
        for (size_t i = 0; i < records.size(); ++i) {
            if (i == c.switchAt)
                factory.setDeblocking(!c.onAtOpen);
            selection.DecodeVideoFrame(records[i].data(), static_cast<int64_t>(records[i].size()),
                                       0, 0);
        }
        // The filter is on for pictures [from, to).
        const size_t from = c.onAtOpen ? 0 : c.switchAt;
        const size_t to = c.onAtOpen ? c.switchAt : records.size();
        std::vector<std::string> expected;
        const auto plain = directDecode(records);
        const auto filtered = directDecode(records, 0);
        ASSERT_EQ(plain.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            if (i >= from && i < to) {
                EXPECT_NE(filtered[i], plain[i]) << i;
            }
            expected.push_back(i >= from && i < to ? filtered[i] : plain[i]);
        }
        EXPECT_EQ(sink.md5s, expected);
    }
}

TEST(TalvikVideoDecoder, PicturesBeforeTheFirstKeyPictureAreLeftOut) {
    // A stream joined after its key picture: its P pictures are left out up to
    // the first key picture (one the encoder forced, or the one added at the
    // end, of the same first picture), from which decoding goes on.
    const Records records = recordStream(352, 288, 8);
    Records joined(records.begin() + 2, records.end());
    joined.push_back(recordStream(352, 288, 1)[0]);
    joined.push_back(records[1]);
    size_t firstKey = 0;
    while (talvikPictureKind(joined[firstKey].data(), joined[firstKey].size()) !=
           TalvikPictureKind::Key)
        ++firstKey;
    ASSERT_GT(firstKey, 0u);
    PlayerVideoDecoderFactory factory;
    Md5Sink sink;
    VideoDecoderSelection selection(factory, sink);
    selection.OpenVideoDecoder(kVideoTagTalvik, 352, 288);
    for (const auto& r : joined)
        selection.DecodeVideoFrame(r.data(), static_cast<int64_t>(r.size()), 0, 0);
    const Records fromKey(joined.begin() + static_cast<ptrdiff_t>(firstKey), joined.end());
    EXPECT_EQ(sink.md5s, directDecode(fromKey));
    EXPECT_EQ(sink.md5s.size(), fromKey.size());
}

TEST(TalvikVideoDecoder, PictureKindFromTheRecords) {
    const Records records = recordStream(176, 144, 2);
    const std::vector<uint8_t>& key = records[0];
    const std::vector<uint8_t>& p = records[1];
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> motion = {0x12, 0x05, 1, 1, 0, 0, 0}; // flag, mask 1, value
    const std::vector<uint8_t> value = {0x10 | 0, 0x05, 0xaa, 0xbb}; // stepped over as 2 bytes
    const std::vector<uint8_t> twoByteLength = {0x21, 0x02, 0x00, 0x00, 0x80}; // first_mb 0 only
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        TalvikPictureKind kind;
    };
    const Case cases[] = {
        {"key", key, TalvikPictureKind::Key},
        {"p", p, TalvikPictureKind::Other},
        {"motion_then_key", join(motion, key), TalvikPictureKind::Key},
        {"value_then_p", join(value, p), TalvikPictureKind::Other},
        {"motion_only", motion, TalvikPictureKind::None},
        {"empty", {}, TalvikPictureKind::None},
        {"width_0", join({0x01}, key), TalvikPictureKind::None},
        {"cut_short", std::vector<uint8_t>(key.begin(), key.begin() + 3), TalvikPictureKind::None},
        {"no_slice_type", twoByteLength, TalvikPictureKind::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(talvikPictureKind(c.data.data(), c.data.size()), c.kind) << c.name;
}

// What a motion observer was told, and what the picture sink got, in order.
class MotionLog final : public IMotionObserver, public IPictureSink {
public:
    void onMotionAreas(const MotionAreas& areas, uint32_t second, uint32_t) override {
        std::string line = "motion " + std::to_string(second) + " " +
                           std::to_string(static_cast<int>(areas.state)) + " mask " +
                           std::to_string(areas.mask);
        for (int k = 0; k < 2; ++k)
            if (areas.data[k])
                line += " area " + std::to_string(areas.values[k]) + ":" +
                        std::to_string(areas.data[k][0]) + "," + std::to_string(areas.data[k][1]);
        log.push_back(line);
    }
    bool OnDecodedPicture(const PictureDescriptor&, uint32_t second, uint32_t) override {
        log.push_back("picture " + std::to_string(second));
        return true;
    }
    std::vector<std::string> log;
};

TEST(TalvikVideoDecoder, MotionRecordsReachTheObserverBeforeThePicture) {
    const Records pictures = recordStream(176, 144, 5);
    // Motion records: flag, mask, then per area in the mask its value, and
    // per area slot a data length and the data.
    const std::vector<uint8_t> still = {0x12, 0x01, 0};
    const std::vector<uint8_t> noAreas = {0x12, 0x03, 1, 0, 0};
    const std::vector<uint8_t> area0 = {0x12, 0x09, 1, 1, 0, 40, 0, 2, 0, 7, 9};
    const std::vector<uint8_t> bothAreas = {0x12, 0x0d, 1, 3, 0, 5, 0, 1, 0, 3, 6, 0, 1, 0, 4};
    const std::vector<uint8_t>* motion[] = {&still, nullptr, &noAreas, &area0, &bothAreas};
    MotionLog log;
    PlayerVideoDecoderFactory factory;
    factory.setMotionObserver(&log);
    VideoDecoderSelection selection(factory, log);
    selection.OpenVideoDecoder(kVideoTagTalvik, 176, 144);
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::vector<uint8_t> payload;
        if (motion[i])
            payload = *motion[i];
        payload.insert(payload.end(), pictures[i].begin(), pictures[i].end());
        selection.DecodeVideoFrame(payload.data(), static_cast<int64_t>(payload.size()),
                                   static_cast<uint32_t>(i), 0);
    }
    const std::vector<std::string> expected = {
        "motion 0 0 mask 0",
        "picture 0",
        "picture 1", // no motion record, no report
        "motion 2 1 mask 0",
        "picture 2",
        "motion 3 2 mask 1 area 40:7,9",
        "picture 3",
        // Area 0's slot keeps the byte past its one data byte from before.
        "motion 4 2 mask 3 area 5:3,9 area 6:4,0",
        "picture 4",
    };
    EXPECT_EQ(log.log, expected);
}

// Which macroblocks each picture arrived with.
class MotionMaskLog final : public IPictureSink {
public:
    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t second, uint32_t) override {
        std::string line = std::to_string(second) + ":";
        if (!picture.motionMacroblocks) {
            log.push_back(line + " none");
            return true;
        }
        const int count = ((picture.width + 15) / 16) * ((picture.height + 15) / 16);
        for (int mb = 0; mb < count; ++mb)
            if (picture.motionMacroblocks[mb])
                line += " " + std::to_string(mb);
        log.push_back(line);
        return true;
    }
    std::vector<std::string> log;
};

TEST(TalvikVideoDecoder, PicturesCarryTheirOwnMotionAreas) {
    const Records pictures = recordStream(176, 144, 6);
    const std::vector<uint8_t> still = {0x12, 0x01, 0};
    const std::vector<uint8_t> noAreas = {0x12, 0x03, 1, 0, 0};
    // Area 0, data 0x07 0x09: macroblocks 0, 1, 2, 8 and 11.
    const std::vector<uint8_t> area0 = {0x12, 0x09, 1, 1, 0, 40, 0, 2, 0, 7, 9};
    // Area 1 only: its data is the first the library hands back.
    const std::vector<uint8_t> area1 = {0x12, 0x0a, 1, 2, 0, 0, 0, 5, 0, 1, 0, 0x10};
    const std::vector<uint8_t>* motion[] = {&area0, nullptr, &still, &noAreas, &area1, &area0};
    MotionMaskLog log;
    PlayerVideoDecoderFactory factory; // no motion observer: the pictures carry the areas
    VideoDecoderSelection selection(factory, log);
    selection.OpenVideoDecoder(kVideoTagTalvik, 176, 144);
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::vector<uint8_t> payload;
        if (motion[i])
            payload = *motion[i];
        payload.insert(payload.end(), pictures[i].begin(), pictures[i].end());
        selection.DecodeVideoFrame(payload.data(), static_cast<int64_t>(payload.size()),
                                   static_cast<uint32_t>(i), 0);
    }
    const std::vector<std::string> expected = {
        "0: 0 1 2 8 11", "1: none", "2: none", "3: none", "4: 4", "5: 0 1 2 8 11",
    };
    EXPECT_EQ(log.log, expected);
}

TEST(MotionMacroblockMask, BitsPerMacroblockInRasterOrder) {
    // An area's 256 data bytes with the bits of macroblocks set.
    const auto areaData = [](std::initializer_list<int> macroblocks) {
        std::array<uint8_t, 256> data{};
        for (int mb : macroblocks)
            data[static_cast<size_t>(mb / 8)] |= static_cast<uint8_t>(1u << (mb % 8));
        return data;
    };
    const auto aBits = areaData({1, 3}), bBits = areaData({0}), pastBits = areaData({4}),
               lastBits = areaData({2047}), noBits = areaData({});
    const uint8_t *a = aBits.data(), *b = bBits.data(), *past = pastBits.data(),
                  *last = lastBits.data(), *none = noBits.data();
    struct Case {
        const char* name;
        MotionState state;
        uint16_t mask;
        const uint8_t* data0;
        const uint8_t* data1;
        int width, height;
        std::vector<int> set; // empty: no areas
    };
    const Case cases[] = {
        {"area_0", MotionState::InAreas, 1, a, nullptr, 32, 32, {1, 3}},
        {"area_1_alone", MotionState::InAreas, 2, a, nullptr, 32, 32, {1, 3}},
        {"both_united", MotionState::InAreas, 3, a, b, 32, 32, {0, 1, 3}},
        {"partial_macroblocks", MotionState::InAreas, 1, a, nullptr, 20, 20, {1, 3}},
        {"past_the_picture", MotionState::InAreas, 1, past, nullptr, 32, 32, {}},
        {"nothing_set", MotionState::InAreas, 1, none, nullptr, 32, 32, {}},
        {"no_areas", MotionState::NoAreas, 0, a, nullptr, 32, 32, {}},
        {"no_motion", MotionState::None, 1, a, nullptr, 32, 32, {}},
        {"2048_reach", MotionState::InAreas, 1, last, nullptr, 1280, 720, {2047}},
    };
    for (const Case& c : cases) {
        MotionAreas areas;
        areas.state = c.state;
        areas.mask = c.mask;
        areas.data[0] = c.data0;
        areas.data[1] = c.data1;
        std::vector<uint8_t> mask{1, 2, 3};
        const bool any = motionMacroblockMask(areas, c.width, c.height, mask);
        EXPECT_EQ(any, !c.set.empty()) << c.name;
        if (!any) {
            EXPECT_TRUE(mask.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(mask.size(), size_t((c.width + 15) / 16) * size_t((c.height + 15) / 16))
            << c.name;
        std::vector<int> set;
        for (size_t mb = 0; mb < mask.size(); ++mb)
            if (mask[mb])
                set.push_back(static_cast<int>(mb));
        EXPECT_EQ(set, c.set) << c.name;
    }
}

TEST(TalvikVideoDecoder, FactoryOpensByTag) {
    PlayerVideoDecoderFactory factory;
    Md5Sink sink;
    EXPECT_NE(factory.open(kVideoTagTalvik, 352, 288, sink), nullptr);
    EXPECT_NE(factory.open(kVideoTagH264, 352, 288, sink), nullptr);
    EXPECT_NE(factory.open(kVideoTagMpeg4, 352, 288, sink), nullptr);
    EXPECT_EQ(factory.open(17, 352, 288, sink), nullptr);
    EXPECT_EQ(libavVideoDecoderFactory().open(kVideoTagTalvik, 352, 288, sink), nullptr);
}

} // namespace
} // namespace corvexa
