// The record container walk of telmor_decodePic, the two buffer queries and
// the motion-record state reported by telmor_area_get_info.
#include "talvik/include/talvik.h"
#include "tests/talvik/wrapped_pictures.h"
#include "tools/talvik-wrap/transcoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes record(int kind, const Bytes& payload) {
    return talvik_wrap::makeRecord(kind, payload);
}

Bytes valueRecord(uint16_t value) {
    return record(0, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

// Motion record: flag, mask, then the area blocks as given (already encoded).
Bytes motionRecord(uint8_t flag, uint16_t mask, const Bytes& blocks) {
    Bytes payload{flag, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8)};
    payload.insert(payload.end(), blocks.begin(), blocks.end());
    return record(2, payload);
}

Bytes le16(uint16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes filled(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

class Container : public ::testing::Test {
protected:
    void SetUp() override { handle = talvik_open(); }
    void TearDown() override { talvik_close(handle); }

    int decode(const Bytes& buffer) {
        return telmor_decodePic(handle, buffer.data(), static_cast<int>(buffer.size()), nullptr, 0,
                                &width, &height, 0, &y, &u, &v, &lumaStride);
    }
    int areaInfo() {
        mask = 0xFFFF;
        values[0] = values[1] = 0xFFFF;
        data[0] = data[1] = nullptr;
        return telmor_area_get_info(handle, &mask, values, data);
    }

    void* handle = nullptr;
    int width = -1, height = -1, lumaStride = -1;
    unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
    unsigned short mask = 0;
    unsigned short values[2] = {};
    unsigned char* data[2] = {};
};

TEST_F(Container, MalformedAndEmptyBuffers) {
    struct Case {
        const char* name;
        Bytes buffer;
        int decodeResult;
        int frameByteResult;
        int motionResult;
    };
    const Case cases[] = {
        {"empty", {}, 0, 1, 1},
        {"header 0x41", {0x41, 0x00}, 1, 1, 1},
        {"header 0x01", {0x01, 0x02, 0, 0}, 1, 1, 1},
        {"three-byte length past the end", {0x31, 0xFF, 0xFF, 0x00, 0x24, 0x00}, 1, 0, 1},
        {"length field cut short", {0x21, 0x05}, 1, 1, 1},
        {"kind 3", {0x13, 0x01, 0x00}, 1, 1, 1},
        {"value records only", concat({valueRecord(1), valueRecord(2)}), 0, 1, 1},
        {"empty motion record", {0x12, 0x00}, 1, 1, 1},
        {"flagged motion record of two bytes", {0x12, 0x02, 0x01, 0x00}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.buffer), c.decodeResult) << c.name;
        unsigned char frameByte = 0xEE;
        EXPECT_EQ(
            telmor_getFrameByte(c.buffer.data(), static_cast<int>(c.buffer.size()), &frameByte),
            c.frameByteResult)
            << c.name;
        EXPECT_EQ(telmor_isMotionTriggered(c.buffer.data(), static_cast<int>(c.buffer.size())),
                  c.motionResult)
            << c.name;
    }
    // Nothing was decoded, so the output arguments were never written.
    EXPECT_EQ(width, -1);
    EXPECT_EQ(y, nullptr);
}

// Decoding and the motion query step over a value record's two value bytes;
// telmor_getFrameByte steps over its declared length.
TEST_F(Container, ValueRecordSteps) {
    // Declared length 4: after two value bytes comes 0x41, a bad header.
    const Bytes buffer = concat({{0x10, 0x04, 0x01, 0x02, 0x41, 0x00}, record(1, {0x24})});
    unsigned char frameByte = 0;
    EXPECT_EQ(telmor_getFrameByte(buffer.data(), static_cast<int>(buffer.size()), &frameByte), 0);
    EXPECT_EQ(frameByte, 0x24);
    EXPECT_EQ(telmor_isMotionTriggered(buffer.data(), static_cast<int>(buffer.size())), 1);
    EXPECT_EQ(decode(buffer), 1);

    const Bytes walkable = concat({valueRecord(7), motionRecord(1, 0, le16(0))});
    EXPECT_EQ(telmor_isMotionTriggered(walkable.data(), static_cast<int>(walkable.size())), 2);
    EXPECT_EQ(decode(walkable), 0);
}

TEST_F(Container, MotionQueries) {
    struct Case {
        const char* name;
        Bytes buffer;
        int triggered;
        int areaResult;
    };
    const Case cases[] = {
        {"no motion record", valueRecord(3), 1, 0},
        {"flag 0", record(2, {0x00}), 1, 1},
        {"flag set, mask 0", motionRecord(1, 0, concat({le16(0), le16(0)})), 2, 2},
        {"flag set, mask 2", motionRecord(1, 2, concat({le16(0), le16(5), le16(0)})), 3, 3},
        {"three payload bytes", motionRecord(1, 1, {}), 1, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(telmor_isMotionTriggered(c.buffer.data(), static_cast<int>(c.buffer.size())),
                  c.triggered)
            << c.name;
        ASSERT_EQ(decode(c.buffer), 0) << c.name;
        EXPECT_EQ(areaInfo(), c.areaResult) << c.name;
    }
}

TEST_F(Container, AreaBlocksAreReportedInBlockOrder) {
    const Bytes block0 = filled(4, 10);
    const Bytes block1 = filled(256, 50);
    const Bytes blocks = concat({le16(7), le16(4), block0, le16(9), le16(256), block1});
    ASSERT_EQ(decode(motionRecord(1, 3, blocks)), 0);
    ASSERT_EQ(areaInfo(), 3);
    EXPECT_EQ(mask, 3);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], 9);
    ASSERT_NE(data[0], nullptr);
    EXPECT_EQ(data[1], data[0] + 256);
    EXPECT_EQ(Bytes(data[0], data[0] + 4), block0);
    EXPECT_EQ(Bytes(data[1], data[1] + 256), block1);
    unsigned char* const secondSlot = data[1];

    // Only bit 1: entry 0 carries block 1. Block 0 has no value field.
    const Bytes onlySecond = concat({le16(0), le16(11), le16(2), filled(2, 90)});
    ASSERT_EQ(decode(motionRecord(1, 2, onlySecond)), 0);
    ASSERT_EQ(areaInfo(), 3);
    EXPECT_EQ(mask, 2);
    EXPECT_EQ(values[0], 11);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(data[0], secondSlot);
    EXPECT_EQ(data[1], nullptr);
    EXPECT_EQ(data[0][0], 90);

    // The next call without a motion record forgets it.
    ASSERT_EQ(decode(valueRecord(1)), 0);
    EXPECT_EQ(areaInfo(), 0);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(data[0], nullptr);
}

// Area data beyond the 256-byte slot is skipped: the slot keeps the first 256
// bytes, nothing after it is written, and the walk goes on behind the block.
TEST_F(Container, LongAreaBlockIsCutToItsSlot) {
    const Bytes longData = filled(300, 1);
    const Bytes blocks = concat({le16(5), le16(300), longData, le16(6), le16(3), filled(3, 200)});
    const Bytes buffer = concat({motionRecord(1, 3, blocks), valueRecord(9)});
    ASSERT_EQ(decode(buffer), 0);
    ASSERT_EQ(areaInfo(), 3);
    EXPECT_EQ(Bytes(data[0], data[0] + 256), Bytes(longData.begin(), longData.begin() + 256));
    EXPECT_EQ(values[1], 6);
    EXPECT_EQ(Bytes(data[1], data[1] + 3), filled(3, 200));
}

// A failing call keeps what its earlier records stored but not the
// "motion record seen" answer of the call.
TEST_F(Container, FailedCallKeepsEarlierMotionState) {
    ASSERT_EQ(decode(motionRecord(1, 1, concat({le16(4), le16(0)}))), 0);
    ASSERT_EQ(areaInfo(), 3);
    ASSERT_EQ(decode(concat({record(2, {0x00}), Bytes{0x41}})), 1);
    EXPECT_EQ(areaInfo(), 1);
    ASSERT_EQ(decode(concat({valueRecord(1), Bytes{0x41}})), 1);
    EXPECT_EQ(areaInfo(), 1);
}

// A motion record is stepped over by its declared length, whatever its flag
// and fields took, and a field that ends the record exactly is taken.
TEST_F(Container, MotionRecordsAreSteppedOverByTheirLength) {
    EXPECT_EQ(decode(concat({record(2, {0x00, 0x41, 0x41}), valueRecord(1)})), 0);
    EXPECT_EQ(areaInfo(), 1);
    EXPECT_EQ(decode(concat(
                  {motionRecord(1, 1, concat({le16(4), le16(0), Bytes{0x41}})), valueRecord(1)})),
              0);
    EXPECT_EQ(areaInfo(), 3);
    EXPECT_EQ(values[0], 4);
    EXPECT_EQ(decode(motionRecord(1, 2, concat({le16(0), le16(12)}))), 0);
    EXPECT_EQ(areaInfo(), 3);
    EXPECT_EQ(values[0], 12);
}

TEST_F(Container, PictureRecordsDecodeInTurn) {
    const auto pictures = talvik_test::encodeIntraPictures(176, 144, 30, 2);
    ASSERT_EQ(pictures.size(), 2u);
    const Bytes buffer = concat(
        {valueRecord(1), pictures[0].record, motionRecord(1, 0, {0, 0}), pictures[1].record});
    unsigned char frameByte = 0;
    EXPECT_EQ(telmor_getFrameByte(buffer.data(), static_cast<int>(buffer.size()), &frameByte), 0);
    EXPECT_EQ(frameByte, 0x2C);
    EXPECT_EQ(telmor_isMotionTriggered(buffer.data(), static_cast<int>(buffer.size())), 2);
    ASSERT_EQ(decode(buffer), 0);
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    EXPECT_EQ(areaInfo(), 2);
    // The last picture is the one described: decoding it alone gives the same planes.
    const Bytes lastY(y, y + lumaStride * 144);
    void* other = talvik_open();
    int w, h, stride;
    unsigned char *oy, *ou, *ov;
    ASSERT_EQ(telmor_decodePic(other, pictures[1].record.data(),
                               static_cast<int>(pictures[1].record.size()), nullptr, 0, &w, &h, 0,
                               &oy, &ou, &ov, &stride),
              0);
    EXPECT_EQ(Bytes(oy, oy + stride * 144), lastY);
    talvik_close(other);
}

} // namespace
