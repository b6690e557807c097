// Intra macroblock syntax on slices written here: which fields an I_NxN and
// an Intra_16x16 macroblock read, their reconstruction from known levels, and
// the error code of each malformed value.
#include "talvik/src/cavlc.h"
#include "talvik/src/decoder_context.h"
#include "talvik/src/macroblock.h"
#include "talvik/src/reconstruct.h"

#include "talvik/include/talvik.h"
#include "tools/talvik-wrap/bit_writer.h"
#include "tools/talvik-wrap/transcoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace talvik {
namespace {

using talvik_wrap::BitWriter;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kQcifHeader = 0x2C; // 176 x 144, 11 x 9 macroblocks
constexpr int kMacroblocks = 11 * 9;

void sliceHeader(BitWriter& w, int qpDelta) {
    w.putUe(0); // first_mb_in_slice
    w.putUe(2); // I slice
    w.putUe(0);
    w.putBits(0, 4);
    w.putSe(qpDelta);
}

// Intra_16x16 DC prediction, no AC or chroma; the luma DC block holds one
// level +1 at scan position 0 when withDcLevel.
void flatIntra16x16(BitWriter& w, bool withDcLevel) {
    w.putUe(3); // mode 2 (DC), coded block patterns 0
    w.putUe(0); // chroma DC
    w.putSe(0); // mb_qp_delta, always present
    if (withDcLevel) {
        w.putBits(0b01, 2); // coeff_token: TrailingOnes 1, TotalCoeff 1 (nC 0)
        w.putBit(false);    // sign +
        w.putBit(true);     // total_zeros 0
    } else {
        w.putBit(true); // coeff_token: no coefficients
    }
}

// I_NxN with every mode predicted and coded_block_pattern 0: no mb_qp_delta.
void flatIntra4x4(BitWriter& w) {
    w.putUe(0);
    for (int i = 0; i < 16; i++)
        w.putBit(true);
    w.putUe(0); // chroma DC
    w.putUe(3); // coded_block_pattern 0
}

Bytes pictureRecord(const BitWriter& slice) {
    Bytes payload(slice.bytes().size() + 1);
    payload[0] = kQcifHeader;
    std::copy(slice.bytes().begin(), slice.bytes().end(), payload.begin() + 1);
    return talvik_wrap::makeRecord(talvik_wrap::kPictureRecordKind, payload);
}

struct Picture {
    int result = -1;
    int stride = 0;
    unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
};

Picture decode(void* handle, const Bytes& record) {
    Picture p;
    int w, h;
    p.result = telmor_decodePic(handle, record.data(), static_cast<int>(record.size()), nullptr, 0,
                                &w, &h, 0, &p.y, &p.u, &p.v, &p.stride);
    return p;
}

// Every sample of the 176 x 144 picture equals luma (Y) and 128 (U, V).
void expectFlat(const Picture& p, int luma) {
    ASSERT_EQ(p.result, 0);
    int wrongY = 0, wrongC = 0;
    for (int row = 0; row < 144; row++)
        for (int x = 0; x < 176; x++)
            wrongY += p.y[row * p.stride + x] != luma;
    for (int row = 0; row < 72; row++)
        for (int x = 0; x < 88; x++)
            wrongC += (p.u[row * p.stride / 2 + x] != 128) + (p.v[row * p.stride / 2 + x] != 128);
    EXPECT_EQ(wrongY, 0);
    EXPECT_EQ(wrongC, 0);
}

struct Handle {
    void* h = talvik_open();
    ~Handle() { talvik_close(h); }
};

// Alternating Intra_16x16 and I_NxN macroblocks without residual: the parse
// only stays in step if I_NxN skips mb_qp_delta and Intra_16x16 reads it and
// its DC block; every prediction is then 128.
TEST(IntraMacroblock, FieldsReadByEachType) {
    BitWriter slice;
    sliceHeader(slice, 0);
    for (int mb = 0; mb < kMacroblocks; mb++) {
        if (mb % 2)
            flatIntra4x4(slice);
        else
            flatIntra16x16(slice, false);
    }
    slice.putBit(true);
    Handle decoder;
    expectFlat(decode(decoder.h, pictureRecord(slice)), 128);
}

// One DC level 1 in the first macroblock at qp 36: dequantised 160, the
// Hadamard spreads it to all 16 blocks, each residual sample is 3, and DC
// prediction carries 131 through the picture.
TEST(IntraMacroblock, Intra16x16DcLevelAtQp36) {
    BitWriter slice;
    sliceHeader(slice, 36 - 26);
    for (int mb = 0; mb < kMacroblocks; mb++)
        flatIntra16x16(slice, mb == 0);
    slice.putBit(true);
    Handle decoder;
    expectFlat(decode(decoder.h, pictureRecord(slice)), 131);
}

// A slice cut short inside its last macroblock fails: the reader's zero bits
// past the end are not taken for syntax.
TEST(IntraMacroblock, SliceEndingEarlyFails) {
    BitWriter slice;
    sliceHeader(slice, 0);
    for (int mb = 0; mb < kMacroblocks - 1; mb++)
        flatIntra16x16(slice, false);
    slice.putUe(0); // I_NxN whose modes and pattern are missing
    Handle decoder;
    EXPECT_EQ(decode(decoder.h, pictureRecord(slice)).result, 1);
}

class MalformedMacroblock : public ::testing::Test {
protected:
    void SetUp() override {
        BitWriter slice;
        sliceHeader(slice, 0);
        for (int mb = 0; mb < kMacroblocks; mb++)
            flatIntra16x16(slice, false);
        slice.putBit(true);
        ASSERT_EQ(decode(handle.h, pictureRecord(slice)).result, 0);
        d = static_cast<DecoderContext*>(handle.h);
    }

    // Parses (and reconstructs) one macroblock at (1, 1) from the bits.
    int raisedBy(const std::function<void(BitWriter&)>& write) {
        BitWriter bits;
        write(bits);
        bits.putBits(0x80, 8);
        data = bits.bytes();
        initReader(d->bitReader, data.data(), static_cast<int32_t>(data.size()));
        d->sliceType = 2;
        try {
            ErrorScope scope(d);
            enterMacroblock(d, 1, 1);
            parseMacroblock(d);
            reconstructMacroblock(d);
        } catch (const DecodeError& e) {
            return e.code;
        }
        return 0;
    }

    Handle handle;
    DecoderContext* d = nullptr;
    Bytes data;
};

TEST_F(MalformedMacroblock, EachCheckRaisesItsCode) {
    EXPECT_EQ(raisedBy([](BitWriter& w) { flatIntra16x16(w, false); }), 0);
    EXPECT_EQ(raisedBy([](BitWriter& w) { w.putUe(26); }), kErrorIntraMbType);
    EXPECT_EQ(raisedBy([](BitWriter& w) { w.putUe(25); }), kErrorPcm);
    EXPECT_EQ(raisedBy([](BitWriter& w) {
                  w.putUe(3);
                  w.putUe(7);
              }),
              kErrorMbSyntax);
    EXPECT_EQ(raisedBy([](BitWriter& w) {
                  w.putUe(3);
                  w.putUe(0);
                  w.putSe(52);
              }),
              kErrorMbSyntax);
    EXPECT_EQ(raisedBy([](BitWriter& w) {
                  w.putUe(0);
                  for (int i = 0; i < 16; i++)
                      w.putBit(true);
                  w.putUe(0);
                  w.putUe(48);
              }),
              kErrorCbpIntra);
    // Chroma modes 4 to 6 pass the parser; reconstruction refuses them.
    EXPECT_EQ(raisedBy([](BitWriter& w) {
                  w.putUe(3);
                  w.putUe(5);
                  w.putSe(0);
                  w.putBit(true);
              }),
              kErrorChromaPredMode);
    EXPECT_EQ(d->errorHandler, nullptr);
}

// Intra 4x4 modes are predicted from the smaller neighbour mode; a missing
// neighbour predicts DC, and rem_intra4x4_pred_mode skips the predicted mode.
TEST_F(MalformedMacroblock, Intra4x4ModePrediction) {
    ASSERT_EQ(raisedBy([](BitWriter& w) {
                  w.putUe(0);
                  // blkIdx 0: neighbours are Intra_16x16 (mode 2): rem 1 -> 1.
                  w.putBit(false);
                  w.putBits(1, 3);
                  // blkIdx 1: left 1, top 2 -> predicted 1; rem 1 -> 2.
                  w.putBit(false);
                  w.putBits(1, 3);
                  // blkIdx 2: left 2 (16x16), top 1 -> predicted 1; flag -> 1.
                  w.putBit(true);
                  // blkIdx 3: left 1, top 2 -> predicted 1; rem 7 -> 8.
                  w.putBit(false);
                  w.putBits(7, 3);
                  for (int i = 4; i < 16; i++)
                      w.putBit(true);
                  w.putUe(0);
                  w.putUe(3);
              }),
              0);
    EXPECT_EQ(d->curMb.intraModes[0], 1);
    EXPECT_EQ(d->curMb.intraModes[1], 2);
    EXPECT_EQ(d->curMb.intraModes[2], 1);
    EXPECT_EQ(d->curMb.intraModes[3], 8);
    EXPECT_EQ(d->curMb.mbKind, kMbIntra4x4);
}

// The neighbour caches against the macroblock geometry: for every residual
// block, the entries its nC reads (left and upper) hold the count of the
// block that lies there, inside the macroblock or in the neighbour, or the
// missing mark at the picture's edge; each block's count slot is its raster
// position. Positions are derived here from the bits of blkIdx, not from the
// library's tables.
TEST_F(MalformedMacroblock, NeighbourCachesHoldTheBlocksAroundEachBlock) {
    struct Position {
        int x;
        int y;
    };
    auto lumaPosition = [](int blkIdx) {
        return Position{(blkIdx & 1) | ((blkIdx >> 1) & 2),
                        ((blkIdx >> 1) & 1) | ((blkIdx >> 2) & 2)};
    };
    auto lumaBlkIdx = [](int x, int y) {
        return (x & 1) | ((y & 1) << 1) | ((x & 2) << 1) | ((y & 2) << 2);
    };
    // Counts apart from each other, inside and outside the macroblock, and
    // small enough that two present neighbours never add up to the missing mark.
    auto neighbourCount = [](int mb, int slot) {
        return static_cast<uint8_t>((24 * mb + slot) % 39 + 1);
    };
    auto ownCount = [](int block) { return static_cast<uint8_t>(40 + block); };
    auto neighbourMode = [](int mb, int blkIdx) { return static_cast<int8_t>((mb + blkIdx) % 9); };
    auto neighbourMv = [](int mb, int raster) {
        return MotionVector{static_cast<int16_t>(mb * 100 + raster), static_cast<int16_t>(-raster)};
    };

    for (const Position mbAt : {Position{1, 1}, Position{0, 0}, Position{10, 1}}) {
        const int mbIndex = mbAt.y * 11 + mbAt.x;
        for (int mb = 0; mb < kMacroblocks; mb++) {
            MbRecord& r = d->mbRecords[mb];
            for (int slot = 0; slot < 24; slot++)
                r.coeffCount[slot] = neighbourCount(mb, slot);
            for (int blkIdx = 0; blkIdx < 16; blkIdx++)
                r.intraModes[blkIdx] = static_cast<uint8_t>(neighbourMode(mb, blkIdx));
            for (int raster = 0; raster < 16; raster++)
                r.mv[raster] = neighbourMv(mb, raster);
        }
        enterMacroblock(d, mbAt.y, mbAt.x);
        loadCodedNeighbourhood(d);
        for (int block = 0; block < 24; block++)
            (&d->countCache[0][0])[kResidualBlocks[block].countEntry] = ownCount(block);

        const bool hasLeft = mbAt.x > 0;
        const bool hasTop = mbAt.y > 0;
        const int left = mbIndex - 1;
        const int top = mbIndex - 11;
        // Luma blocks by blkIdx, and the luma DC block, which reads blkIdx 0's neighbours.
        for (int block = 0; block <= 16; block++) {
            const int blkIdx = block == 16 ? 0 : block;
            const ResidualBlock& descriptor = kResidualBlocks[block == 16 ? kLumaDcBlock : block];
            const auto [x, y] = lumaPosition(blkIdx);
            const int expectedLeft = x > 0     ? ownCount(lumaBlkIdx(x - 1, y))
                                     : hasLeft ? neighbourCount(left, 4 * y + 3)
                                               : 0x80;
            const int expectedTop = y > 0    ? ownCount(lumaBlkIdx(x, y - 1))
                                    : hasTop ? neighbourCount(top, 12 + x)
                                             : 0x80;
            const uint8_t* own = &d->countCache[0][0] + descriptor.countEntry;
            EXPECT_EQ(own[-1], expectedLeft) << "block " << block;
            EXPECT_EQ(own[-8], expectedTop) << "block " << block;
            // nC: the mean of the two, the one present, or 0 without either.
            const bool leftMissing = expectedLeft == 0x80, topMissing = expectedTop == 0x80;
            const int nC = leftMissing && topMissing ? 0
                           : leftMissing             ? expectedTop
                           : topMissing              ? expectedLeft
                                                     : (expectedLeft + expectedTop + 1) / 2;
            EXPECT_EQ(predictTotalCoeff(d, descriptor), nC) << "block " << block;
            EXPECT_FALSE(descriptor.chromaDc);
            if (block < 16)
                EXPECT_EQ(descriptor.countSlot, 4 * y + x) << "block " << block;
            else
                EXPECT_EQ(descriptor.countSlot, kNoCountSlot);
        }
        // Chroma AC blocks 16-19 (U) and 20-23 (V), raster order in each plane.
        for (int block = 16; block < 24; block++) {
            const int base = block < 20 ? 16 : 20;
            const int x = (block - base) % 2, y = (block - base) / 2;
            const int expectedLeft = x > 0     ? ownCount(base + 2 * y)
                                     : hasLeft ? neighbourCount(left, base + 2 * y + 1)
                                               : 0x80;
            const int expectedTop = y > 0    ? ownCount(base + x)
                                    : hasTop ? neighbourCount(top, base + 2 + x)
                                             : 0x80;
            const uint8_t* own = &d->countCache[0][0] + kResidualBlocks[block].countEntry;
            EXPECT_EQ(own[-1], expectedLeft) << "block " << block;
            EXPECT_EQ(own[-8], expectedTop) << "block " << block;
            EXPECT_EQ(kResidualBlocks[block].countSlot, block);
            EXPECT_FALSE(kResidualBlocks[block].chromaDc);
        }
        for (ResidualBlockId dc : {kCbDcBlock, kCrDcBlock}) {
            EXPECT_TRUE(kResidualBlocks[dc].chromaDc);
            EXPECT_EQ(kResidualBlocks[dc].countSlot, kNoCountSlot);
        }

        // Intra modes and vectors of the neighbouring macroblocks' edge blocks.
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(d->modeCache[lumaCacheRow(i)][lumaCacheColumn(-1)],
                      hasLeft ? neighbourMode(left, lumaBlkIdx(3, i)) : -1);
            EXPECT_EQ(d->modeCache[lumaCacheRow(-1)][lumaCacheColumn(i)],
                      hasTop ? neighbourMode(top, lumaBlkIdx(i, 3)) : -1);
            const MotionVector leftMv = d->mvCache[lumaCacheRow(i)][lumaCacheColumn(-1)];
            const MotionVector topMv = d->mvCache[lumaCacheRow(-1)][lumaCacheColumn(i)];
            const MotionVector wantLeft =
                hasLeft ? neighbourMv(left, 4 * i + 3) : MotionVector{0, 0};
            const MotionVector wantTop = hasTop ? neighbourMv(top, 12 + i) : MotionVector{0, 0};
            EXPECT_EQ(leftMv.x, wantLeft.x);
            EXPECT_EQ(leftMv.y, wantLeft.y);
            EXPECT_EQ(topMv.x, wantTop.x);
            EXPECT_EQ(topMv.y, wantTop.y);
        }
        const MotionVector corner = d->mvCache[lumaCacheRow(-1)][lumaCacheColumn(-1)];
        const MotionVector wantCorner =
            hasLeft && hasTop ? neighbourMv(top - 1, 15) : MotionVector{0, 0};
        EXPECT_EQ(corner.x, wantCorner.x);
        EXPECT_EQ(corner.y, wantCorner.y);
        const MotionVector upperRight = d->mvCache[lumaCacheRow(-1)][lumaCacheColumn(4)];
        const MotionVector wantUpperRight =
            hasTop && mbAt.x < 10 ? neighbourMv(top + 1, 12) : MotionVector{0, 0};
        EXPECT_EQ(upperRight.x, wantUpperRight.x);
        EXPECT_EQ(upperRight.y, wantUpperRight.y);
    }
}

// P slices parsed macroblock by macroblock after an intra picture, as the
// picture's macroblock loop runs them.
class PSlice : public MalformedMacroblock {
protected:
    struct Parsed {
        std::vector<MbRecord> records;
        int error = 0;
    };

    Parsed parse(const std::function<void(BitWriter&)>& write, int count) {
        BitWriter bits;
        write(bits);
        bits.putBits(0x80, 8);
        data = bits.bytes();
        initReader(d->bitReader, data.data(), static_cast<int32_t>(data.size()));
        d->sliceType = 0;
        d->mbSkipRun = -1;
        Parsed parsed;
        try {
            ErrorScope scope(d);
            for (int i = 0; i < count; i++) {
                enterMacroblock(d, i / 11, i % 11);
                parseMacroblock(d);
                reconstructMacroblock(d);
                *d->curMb.mbRecordSlot = d->curMb;
                parsed.records.push_back(d->curMb);
            }
        } catch (const DecodeError& e) {
            parsed.error = e.code;
        }
        return parsed;
    }

    static void coded16x16(BitWriter& w, int mvdX, int mvdY) {
        w.putUe(0); // P_L0_16x16
        w.putSe(mvdX);
        w.putSe(mvdY);
        w.putUe(0); // coded_block_pattern 0
    }
};

TEST_F(PSlice, SkipRunsAndMacroblockTypes) {
    const Parsed parsed = parse(
        [](BitWriter& w) {
            w.putUe(0); // mb 0: coded, I_NxN in a P slice
            w.putUe(5);
            for (int i = 0; i < 16; i++)
                w.putBit(true);
            w.putUe(0);
            w.putUe(3);
            for (int mb = 1; mb <= 4; mb++) {
                w.putUe(0);
                coded16x16(w, 0, 0);
            }
            w.putUe(3);          // mbs 5, 6, 7 skipped
            coded16x16(w, 0, 0); // mb 8 without a new run
            w.putUe(4);          // mbs 9, 10 and, on the next row, 11, 12
            w.putUe(8);          // mb 13: Intra_16x16 DC, luma DC only
            w.putUe(0);
            w.putSe(0);
            w.putBit(true);
            w.putUe(0);
            w.putUe(9); // mb 14: no such P macroblock type
        },
        15);
    EXPECT_EQ(parsed.error, kErrorMbSyntax);
    ASSERT_EQ(parsed.records.size(), 14u);
    EXPECT_EQ(parsed.records[0].mbKind, kMbIntra4x4);
    EXPECT_EQ(parsed.records[0].mbType, 0xFF);
    for (int mb = 1; mb <= 12; mb++) {
        EXPECT_EQ(parsed.records[mb].mbKind, kMbInter) << mb;
        EXPECT_EQ(parsed.records[mb].mbType, 0) << mb;
    }
    EXPECT_EQ(parsed.records[13].mbKind, kMbIntra16x16);
    EXPECT_EQ(parsed.records[13].intra16x16Mode, 2);
    EXPECT_EQ(parsed.records[13].subShape[0], 0xFF);
}

TEST_F(PSlice, PartitionVectors) {
    const Parsed parsed = parse(
        [](BitWriter& w) {
            w.putUe(0);
            coded16x16(w, 5, -3); // no neighbours: predictor (0, 0)
            w.putUe(0);
            w.putUe(1); // 16x8 at mb 1
            w.putSe(2);
            w.putSe(1);
            w.putSe(-4);
            w.putSe(6);
            w.putUe(0);
            w.putUe(0);
            w.putUe(2); // 8x16 at mb 2
            w.putSe(1);
            w.putSe(1);
            w.putSe(0);
            w.putSe(-2);
            w.putUe(0);
        },
        3);
    ASSERT_EQ(parsed.error, 0);
    for (const MotionVector& mv : parsed.records[0].mv) {
        EXPECT_EQ(mv.x, 5);
        EXPECT_EQ(mv.y, -3);
    }
    // Top half: the left macroblock (5, -3) is the only matching neighbour,
    // and a 16x8 top partition takes B only when B matches: (5 + 2, -3 + 1).
    const MbRecord& mb = parsed.records[1];
    EXPECT_EQ(mb.mv[0].x, 7);
    EXPECT_EQ(mb.mv[0].y, -2);
    EXPECT_EQ(mb.mv[7].x, 7);
    // Bottom half: its left neighbour matches, so the predictor is (5, -3).
    EXPECT_EQ(mb.mv[8].x, 1);
    EXPECT_EQ(mb.mv[15].y, 3);
    // 8x16 left half: A (block 3 of mb 1, (7, -2)) matches. Right half: C and
    // D lie in the missing top row, so the left half is the only match.
    const MbRecord& tall = parsed.records[2];
    for (int block : {0, 1, 4, 13}) {
        EXPECT_EQ(tall.mv[block].x, 8) << block;
        EXPECT_EQ(tall.mv[block].y, -1) << block;
    }
    for (int block : {2, 3, 6, 15}) {
        EXPECT_EQ(tall.mv[block].x, 8) << block;
        EXPECT_EQ(tall.mv[block].y, -3) << block;
    }
}

TEST_F(PSlice, SubMacroblockShapes) {
    const Parsed parsed = parse(
        [](BitWriter& w) {
            w.putUe(0);
            w.putUe(3); // P_8x8: 8x8, 8x4, 8x8, 8x8
            for (int t : {0, 1, 0, 0})
                w.putUe(t);
            for (int i = 0; i < 5 * 2; i++)
                w.putSe(0);
            w.putUe(0);
        },
        1);
    ASSERT_EQ(parsed.error, 0);
    const MbRecord& mb = parsed.records[0];
    for (int block : {2, 3, 6, 7})
        EXPECT_EQ(mb.subShape[block], 5) << block;
    for (int block : {0, 1, 4, 5, 8, 15})
        EXPECT_EQ(mb.subShape[block], 3) << block;

    EXPECT_EQ(parse(
                  [](BitWriter& w) {
                      w.putUe(0);
                      w.putUe(3);
                      for (int t : {0, 4, 0, 0})
                          w.putUe(t);
                  },
                  1)
                  .error,
              kErrorMbSyntax);
    EXPECT_EQ(parse(
                  [](BitWriter& w) {
                      w.putUe(0);
                      w.putUe(0);
                      w.putSe(0);
                      w.putSe(0);
                      w.putUe(48);
                  },
                  1)
                  .error,
              kErrorCbpInter);
}

} // namespace
} // namespace talvik
