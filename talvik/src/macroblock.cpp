// Macroblock parsing for I and P slices: intra 4x4 and Intra_16x16
// macroblocks, skip runs and P_Skip, the inter partitions with their motion
// vector differences, coded block patterns, quantiser deltas and residual
// blocks.
#include "talvik/src/macroblock.h"

#include "talvik/src/block_order.h"
#include "talvik/src/cavlc.h"
#include "talvik/src/motion_comp.h"
#include "talvik/src/mv_pred.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace talvik {
namespace {

// coded_block_pattern by codeNum (Table 9-4), intra 4x4 and inter columns.
constexpr uint8_t kIntraCbp[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};

constexpr uint8_t kInterCbp[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

constexpr uint8_t kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                   13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                   26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                                   35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

constexpr int kMbTypeINxN = 0;
constexpr int kMbTypeIPcm = 25;
constexpr uint32_t kMaxChromaPredMode = 6;
constexpr int kMaxIntra16x16QpDelta = 51;

void parseLumaResidual(DecoderContext* decoder) {
    parseResidualBlocks(decoder, kLumaBlock0, 16, decoder->coeffLuma, 0, decoder->curMb.cbpLuma);
}

void parseChromaResidual(DecoderContext* decoder) {
    const int cbpChroma = decoder->curMb.cbpChroma;
    if (cbpChroma != 0)
        parseChromaResidualBlocks(decoder, cbpChroma == 2);
}

uint8_t readChromaPredMode(DecoderContext* decoder) {
    const uint32_t mode = readUe(decoder->bitReader);
    if (mode > kMaxChromaPredMode)
        raiseError(decoder, kErrorMbSyntax);
    return static_cast<uint8_t>(mode);
}

// Raster indices of the blocks along a macroblock's bottom row and right
// column, in MbRecord's mv and coeffCount, and the same blocks by blkIdx for
// intraModes.
constexpr int kBottomRowRaster[4] = {12, 13, 14, 15};
constexpr int kRightColumnRaster[4] = {3, 7, 11, 15};
constexpr int kBottomRowBlkIdx[4] = {10, 11, 14, 15};
constexpr int kRightColumnBlkIdx[4] = {5, 7, 13, 15};

// The neighbours' vectors (row 0 and column 0 of mvCache), which P_Skip
// prediction needs too.
void loadTopVectors(DecoderContext* decoder) {
    const MbRecord& top = decoder->mbRecords[decoder->mbIndex - decoder->mbStride];
    for (int x = 0; x < 4; x++)
        decoder->mvCache[lumaCacheRow(-1)][lumaCacheColumn(x)] = top.mv[kBottomRowRaster[x]];
    if (decoder->curMb.mbX < decoder->mbWidth - 1)
        decoder->mvCache[lumaCacheRow(-1)][lumaCacheColumn(4)] =
            decoder->mbRecords[decoder->mbIndex - decoder->mbStride + 1].mv[kBottomRowRaster[0]];
}

void loadLeftVectors(DecoderContext* decoder) {
    const MbRecord& left = decoder->mbRecords[decoder->mbIndex - 1];
    for (int y = 0; y < 4; y++)
        decoder->mvCache[lumaCacheRow(y)][lumaCacheColumn(-1)] = left.mv[kRightColumnRaster[y]];
    if (decoder->curMb.mbY > 0)
        decoder->mvCache[lumaCacheRow(-1)][lumaCacheColumn(-1)] =
            decoder->mbRecords[decoder->mbIndex - decoder->mbStride - 1].mv[kBottomRowRaster[3]];
}

// The neighbours' intra modes and coefficient counts (row 0 and the left
// columns of modeCache and countCache), which only the parsing of a coded
// macroblock reads.
void loadTopCounts(DecoderContext* decoder) {
    const MbRecord& top = decoder->mbRecords[decoder->mbIndex - decoder->mbStride];
    for (int x = 0; x < 4; x++) {
        decoder->modeCache[lumaCacheRow(-1)][lumaCacheColumn(x)] =
            static_cast<int8_t>(top.intraModes[kBottomRowBlkIdx[x]]);
        decoder->countCache[lumaCacheRow(-1)][lumaCacheColumn(x)] =
            top.coeffCount[kBottomRowRaster[x]];
    }
    for (int x = 0; x < 2; x++) {
        decoder->countCache[chromaCacheRow(0, -1)][chromaCacheColumn(x)] =
            top.coeffCount[kRecordCbCounts + 2 + x];
        decoder->countCache[chromaCacheRow(1, -1)][chromaCacheColumn(x)] =
            top.coeffCount[kRecordCrCounts + 2 + x];
    }
}

void markTopMissing(DecoderContext* decoder) {
    for (int x = 0; x < 4; x++) {
        decoder->modeCache[lumaCacheRow(-1)][lumaCacheColumn(x)] = kModeUnavailable;
        decoder->countCache[lumaCacheRow(-1)][lumaCacheColumn(x)] = kCountUnavailable;
    }
    for (int x = 0; x < 2; x++) {
        decoder->countCache[chromaCacheRow(0, -1)][chromaCacheColumn(x)] = kCountUnavailable;
        decoder->countCache[chromaCacheRow(1, -1)][chromaCacheColumn(x)] = kCountUnavailable;
    }
}

void loadLeftCounts(DecoderContext* decoder) {
    const MbRecord& left = decoder->mbRecords[decoder->mbIndex - 1];
    for (int y = 0; y < 4; y++) {
        decoder->modeCache[lumaCacheRow(y)][lumaCacheColumn(-1)] =
            static_cast<int8_t>(left.intraModes[kRightColumnBlkIdx[y]]);
        decoder->countCache[lumaCacheRow(y)][lumaCacheColumn(-1)] =
            left.coeffCount[kRightColumnRaster[y]];
    }
    for (int y = 0; y < 2; y++) {
        decoder->countCache[chromaCacheRow(0, y)][chromaCacheColumn(-1)] =
            left.coeffCount[kRecordCbCounts + 2 * y + 1];
        decoder->countCache[chromaCacheRow(1, y)][chromaCacheColumn(-1)] =
            left.coeffCount[kRecordCrCounts + 2 * y + 1];
    }
}

void markLeftMissing(DecoderContext* decoder) {
    for (int y = 0; y < 4; y++) {
        decoder->modeCache[lumaCacheRow(y)][lumaCacheColumn(-1)] = kModeUnavailable;
        decoder->countCache[lumaCacheRow(y)][lumaCacheColumn(-1)] = kCountUnavailable;
    }
    for (int y = 0; y < 2; y++) {
        decoder->countCache[chromaCacheRow(0, y)][chromaCacheColumn(-1)] = kCountUnavailable;
        decoder->countCache[chromaCacheRow(1, y)][chromaCacheColumn(-1)] = kCountUnavailable;
    }
}

} // namespace

int chromaQpFor(int qp) {
    return kChromaQp[qp < 0 ? 0 : qp > 51 ? 51 : qp];
}

namespace {

// Clears a small fixed-size area with 16-byte stores: a memset of a few
// hundred bytes compiles to a string store whose start-up costs more than
// the stores themselves, once per macroblock. The stores are written out
// one by one (a pack expansion, no loop): the compiler recognises a loop of
// zero stores as a memset and turns it back into the string store.
template <size_t N, size_t... I> inline void storeZeros(uint8_t* bytes, std::index_sequence<I...>) {
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16 * I), zero), ...);
    std::memset(bytes + N / 16 * 16, 0, N % 16);
#else
    std::memset(bytes, 0, N);
#endif
}

template <size_t N> inline void clearSmall(void* area) {
    storeZeros<N>(static_cast<uint8_t*>(area), std::make_index_sequence<N / 16>{});
}

} // namespace

void enterMacroblock(DecoderContext* decoder, int mbY, int mbX) {
    MbRecord& mb = decoder->curMb;
    // Levels are written only into blocks whose count the parser set first,
    // so the counts of the last macroblock parsed (still in curMb, also
    // after a failed picture or still skipped macroblocks, which leave it
    // alone; zero in a new decoder) name every block to clear.
    // After a macroblock without levels (a skipped one, most often) one
    // test of all 24 counts leaves the blocks alone. After one with levels
    // all 24 blocks are cleared: 48 stores in a row cost less than a test
    // of each block's count, whose outcome changes from block to block.
    uint64_t counts[3];
    std::memcpy(counts, mb.coeffCount, sizeof counts);
    static_assert(sizeof counts == sizeof mb.coeffCount);
    if ((counts[0] | counts[1] | counts[2]) != 0) {
        clearSmall<sizeof decoder->coeffLuma>(decoder->coeffLuma);
        clearSmall<sizeof decoder->coeffCb>(decoder->coeffCb);
        clearSmall<sizeof decoder->coeffCr>(decoder->coeffCr);
    }
    clearSmall<sizeof mb>(&mb);
    std::memset(mb.intraModes, 2, sizeof mb.intraModes);
    std::memset(mb.subShape, 0xFF, sizeof mb.subShape);
    mb.mbType = 0xFF;
    clearSmall<sizeof decoder->mvCache>(decoder->mvCache);

    mb.mbX = static_cast<int16_t>(mbX);
    mb.mbY = static_cast<int16_t>(mbY);
    decoder->mbIndex = static_cast<int16_t>(mbY * decoder->mbStride + mbX);
    mb.mbRecordSlot = decoder->mbRecords + decoder->mbIndex;
    mb.mbAvail = (mbX > 0 ? uint32_t{kAvailLeft} : 0u) |
                 (mbY > 0 ? uint32_t{kAvailTop | kAvailTopRight} : 0u);
    decoder->mbLumaDst = decoder->curPlanes.y + 16 * mbY * decoder->lumaStride + 16 * mbX;
    decoder->mbCbDst = decoder->curPlanes.u + 8 * mbY * decoder->chromaStride + 8 * mbX;
    decoder->mbCrDst = decoder->curPlanes.v + 8 * mbY * decoder->chromaStride + 8 * mbX;
    decoder->chromaQp = static_cast<int16_t>(chromaQpFor(decoder->qp));

    if (mbY > 0)
        loadTopVectors(decoder);
    if (mbX > 0)
        loadLeftVectors(decoder);
}

void loadCodedNeighbourhood(DecoderContext* decoder) {
    std::memset(decoder->dcLuma, 0, sizeof decoder->dcLuma);
    std::memset(decoder->dcCb, 0, sizeof decoder->dcCb);
    std::memset(decoder->dcCr, 0, sizeof decoder->dcCr);
    std::memset(decoder->countCache, 0, sizeof decoder->countCache);
    std::memset(decoder->modeCache, 0, sizeof decoder->modeCache);
    if (decoder->curMb.mbY > 0)
        loadTopCounts(decoder);
    else
        markTopMissing(decoder);
    if (decoder->curMb.mbX > 0)
        loadLeftCounts(decoder);
    else
        markLeftMissing(decoder);
}

namespace {

// One block's intra 4x4 mode, blkIdx a constant: its left and upper
// neighbours come from mode (by raster row and column) inside the
// macroblock and from modeCache outside it.
template <int blkIdx>
[[gnu::always_inline]] inline void parseIntra4x4Mode(const DecoderContext* decoder,
                                                     BitReader* reader, int (&mode)[4][4]) {
    constexpr int x = kBlkX[blkIdx];
    constexpr int y = kBlkY[blkIdx];
    int left;
    int top;
    if constexpr (x > 0)
        left = mode[y][x - 1];
    else
        left = decoder->modeCache[lumaCacheRow(y)][lumaCacheColumn(-1)];
    if constexpr (y > 0)
        top = mode[y - 1][x];
    else
        top = decoder->modeCache[lumaCacheRow(-1)][lumaCacheColumn(x)];
    int predicted = left < top ? left : top;
    if (predicted < 0)
        predicted = 2;
    // prev_intra4x4_pred_mode_flag, then rem_intra4x4_pred_mode when it is
    // 0. Both outcomes are worked out and one picked without a branch: the
    // flag is close to a coin toss, a branch on it mispredicted for every
    // other block.
    const int code = static_cast<int>(peekBits(reader, 4));
    const int usePredicted = code >> 3;
    const int rem = code & 7;
    const int remMode = rem + (rem >= predicted);
    mode[y][x] = remMode + ((predicted - remMode) & -usePredicted);
    dropBits(reader, 4 - 3 * usePredicted);
}

} // namespace

void parseIntra4x4Modes(DecoderContext* decoder) {
    // Through a local copy of the reader, kept in registers past the mode
    // stores, refilled at fixed points: a mode takes at most 4 bits, so a
    // refill (56 bits or more) serves eight of them. The sixteen blocks are
    // written out one by one (blkIdx a constant in each), so every mode a
    // later block predicts from stays in a register instead of going
    // through modeCache, a store and a load on the chain from block to
    // block.
    BitReader bits = *decoder->bitReader;
    int mode[4][4];
    [&]<int... blkIdx>(std::integer_sequence<int, blkIdx...>) {
        ((((blkIdx & 7) == 0 ? refillReader(&bits) : void()),
          parseIntra4x4Mode<blkIdx>(decoder, &bits, mode)),
         ...);
    }
    (std::make_integer_sequence<int, 16>{});
    refillReader(&bits);
    writeBack(decoder->bitReader, bits);
    for (int blkIdx = 0; blkIdx < 16; blkIdx++) {
        const int x = kBlkX[blkIdx];
        const int y = kBlkY[blkIdx];
        decoder->curMb.intraModes[blkIdx] = static_cast<uint8_t>(mode[y][x]);
        decoder->modeCache[lumaCacheRow(y)][lumaCacheColumn(x)] = static_cast<int8_t>(mode[y][x]);
    }
}

void parseIntraMacroblock(DecoderContext* decoder) {
    BitReader* reader = decoder->bitReader;
    MbRecord& mb = decoder->curMb;
    const int mbType = mb.mbType;
    if (mbType == kMbTypeINxN) {
        parseIntra4x4Modes(decoder);
        mb.chromaPredMode = readChromaPredMode(decoder);
        const uint32_t codeNum = readUe(reader);
        if (codeNum > 47)
            raiseError(decoder, kErrorCbpIntra);
        const int cbp = kIntraCbp[codeNum];
        mb.cbpLuma = static_cast<uint16_t>(cbp & 15);
        mb.cbpChroma = static_cast<uint16_t>(cbp >> 4);
        if (cbp != 0) {
            mb.qpDelta = static_cast<int8_t>(readSe(reader));
            parseLumaResidual(decoder);
        }
        mb.mbKind = kMbIntra4x4;
        return;
    }
    if (mbType > kMbTypeIPcm)
        raiseError(decoder, kErrorIntraMbType);
    // I_PCM carries raw samples this decoder does not read; refusing the
    // picture is better than decoding its sample bytes as macroblock syntax.
    if (mbType == kMbTypeIPcm)
        raiseError(decoder, kErrorPcm);

    mb.intra16x16Mode = static_cast<uint8_t>((mbType - 1) % 4);
    mb.cbpChroma = static_cast<uint16_t>(((mbType - 1) / 4) % 3);
    mb.cbpLuma = mbType >= 13 ? 15 : 0;
    mb.chromaPredMode = readChromaPredMode(decoder);
    mb.qpDelta = static_cast<int8_t>(readSe(reader));
    if (mb.qpDelta > kMaxIntra16x16QpDelta)
        raiseError(decoder, kErrorMbSyntax);
    parseResidualBlock(decoder, kResidualBlocks[kLumaDcBlock], decoder->dcLuma, 16);
    if (mb.cbpLuma)
        parseResidualBlocks(decoder, kLumaBlock0, 16, decoder->coeffLuma, 1, 15);
    mb.mbKind = kMbIntra16x16;
}

namespace {

constexpr int kSliceP = 0;
constexpr int kSliceB = 1;
constexpr int kSliceI = 2;
constexpr uint32_t kMaxPMbType = 8;
constexpr uint32_t kFirstIntraMbTypeInP = 5;
constexpr uint32_t kMaxSubMbType = 3;

// Writes one vector into a width x height area of the macroblock's blocks,
// in the record and in the neighbour cache the next partitions read.
void fillMv(DecoderContext* decoder, MotionVector mv, int firstBlock, int width, int height) {
    const int x0 = firstBlock % 4;
    const int y0 = firstBlock / 4;
    if (width == 4) {
        // Whole rows (P_Skip, 16x16 and 16x8 partitions) by one 16-byte
        // store each: the record copy at the end of the macroblock reads
        // them back 16 bytes at a time, which four narrower stores just
        // made would hold up.
        const MotionVector row[4] = {mv, mv, mv, mv};
        for (int y = y0; y < y0 + height; y++) {
            std::memcpy(&decoder->curMb.mv[4 * y], row, sizeof row);
            std::memcpy(&decoder->mvCache[lumaCacheRow(y)][lumaCacheColumn(0)], row, sizeof row);
        }
        return;
    }
    for (int y = y0; y < y0 + height; y++) {
        for (int x = x0; x < x0 + width; x++) {
            decoder->curMb.mv[4 * y + x] = mv;
            decoder->mvCache[lumaCacheRow(y)][lumaCacheColumn(x)] = mv;
        }
    }
}

// Predicts, reads the difference and stores the vector of one partition.
void readPartitionMv(DecoderContext* decoder, int firstBlock, int width, int height) {
    const MotionVector predicted = predictMv(decoder, firstBlock, width);
    const int32_t dx = readSe(decoder->bitReader);
    const int32_t dy = readSe(decoder->bitReader);
    const MotionVector mv{static_cast<int16_t>(predicted.x + dx),
                          static_cast<int16_t>(predicted.y + dy)};
    fillMv(decoder, mv, firstBlock, width, height);
}

void readSubMacroblocks(DecoderContext* decoder) {
    static constexpr int kQuadrantFirstBlock[4] = {0, 2, 8, 10};
    static constexpr uint8_t kShapeBySubType[4] = {kSubShape8x8, kSubShape8x4, kSubShape4x8,
                                                   kSubShape4x4};
    uint32_t subType[4];
    for (uint32_t& t : subType) {
        t = readUe(decoder->bitReader);
        // Only the four P sub-macroblock types exist; anything else is damage.
        if (t > kMaxSubMbType)
            raiseError(decoder, kErrorMbSyntax);
    }
    for (int q = 0; q < 4; q++) {
        const int r0 = kQuadrantFirstBlock[q];
        const uint8_t shape = kShapeBySubType[subType[q]];
        for (int block : {r0, r0 + 1, r0 + 4, r0 + 5})
            decoder->curMb.subShape[block] = shape;
        switch (subType[q]) {
        case 0:
            readPartitionMv(decoder, r0, 2, 2);
            break;
        case 1:
            readPartitionMv(decoder, r0, 2, 1);
            readPartitionMv(decoder, r0 + 4, 2, 1);
            break;
        case 2:
            readPartitionMv(decoder, r0, 1, 2);
            readPartitionMv(decoder, r0 + 1, 1, 2);
            break;
        default:
            for (int block : {r0, r0 + 1, r0 + 4, r0 + 5})
                readPartitionMv(decoder, block, 1, 1);
            break;
        }
    }
}

void parseInterMacroblock(DecoderContext* decoder, uint32_t mbType) {
    MbRecord& mb = decoder->curMb;
    mb.mbKind = kMbInter;
    switch (mbType) {
    case 0: // P_L0_16x16
        readPartitionMv(decoder, 0, 4, 4);
        break;
    case 1: // P_L0_L0_16x8
        readPartitionMv(decoder, 0, 4, 2);
        readPartitionMv(decoder, 8, 4, 2);
        break;
    case 2: // P_L0_L0_8x16
        readPartitionMv(decoder, 0, 2, 4);
        readPartitionMv(decoder, 2, 2, 4);
        break;
    default: // P_8x8, P_8x8ref0
        readSubMacroblocks(decoder);
        break;
    }
    const uint32_t codeNum = readUe(decoder->bitReader);
    if (codeNum > 47)
        raiseError(decoder, kErrorCbpInter);
    const int cbp = kInterCbp[codeNum];
    mb.cbpLuma = static_cast<uint16_t>(cbp & 15);
    mb.cbpChroma = static_cast<uint16_t>(cbp >> 4);
    if (cbp != 0) {
        mb.qpDelta = static_cast<int8_t>(readSe(decoder->bitReader));
        parseLumaResidual(decoder);
    }
}

// Consumes one macroblock of the current skip run; true when it is skipped.
bool takeSkippedMacroblock(DecoderContext* decoder) {
    if (decoder->mbSkipRun == -1) {
        const uint32_t run = readUe(decoder->bitReader);
        decoder->mbSkipRun = run > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(run);
    }
    const int32_t remaining = decoder->mbSkipRun;
    decoder->mbSkipRun = remaining - 1;
    return remaining > 0;
}

} // namespace

bool skipStillMacroblock(DecoderContext* decoder, int mbY, int mbX) {
    const int mbIndex = mbY * decoder->mbStride + mbX;
    if (!decoder->unchangedMbs[mbIndex])
        return false;
    if (decoder->mbSkipRun == -1) {
        takeSkippedMacroblock(decoder);
        decoder->mbSkipRun++; // read ahead, not taken yet
    }
    if (decoder->mbSkipRun <= 0)
        return false;
    // The run's length read past the payload: the full path fails the picture.
    if (bitsConsumed(decoder->bitReader) > uint64_t(decoder->bitReader->length) * 8)
        return false;
    const uint32_t mbAvail =
        (mbX > 0 ? uint32_t{kAvailLeft} : 0u) | (mbY > 0 ? uint32_t{kAvailTop} : 0u);
    if (!skipVectorIsZero(decoder, mbIndex, mbAvail))
        return false;
    // The slot already holds the record this macroblock gets: that of the
    // still macroblock the reference has here (unchangedMbs).
    decoder->mbSkipRun--;
    return true;
}

void parseMacroblock(DecoderContext* decoder) {
    MbRecord& mb = decoder->curMb;
    const int sliceType = decoder->sliceType;
    if (sliceType != kSliceI && takeSkippedMacroblock(decoder)) {
        if (sliceType == kSliceB)
            return;
        if (sliceType != kSliceP)
            raiseError(decoder, kErrorSliceHeader);
        // P_Skip: the predicted vector everywhere, no residual.
        fillMv(decoder, predictSkipMv(decoder), 0, 4, 4);
        mb.mbKind = kMbInter;
        mb.mbType = 0;
        return;
    }
    loadCodedNeighbourhood(decoder);
    const uint32_t mbType = readUe(decoder->bitReader);
    mb.mbType = static_cast<uint8_t>(mbType > 255 ? 255 : mbType);
    if (sliceType != kSliceP) {
        if (mbType > kMbTypeIPcm)
            raiseError(decoder, kErrorIntraMbType);
        parseIntraMacroblock(decoder);
    } else if (mbType > kMaxPMbType) {
        raiseError(decoder, kErrorMbSyntax);
    } else if (mbType >= kFirstIntraMbTypeInP) {
        mb.mbType = static_cast<uint8_t>(mbType - kFirstIntraMbTypeInP);
        parseIntraMacroblock(decoder);
        std::memset(mb.subShape, 0xFF, sizeof mb.subShape);
        mb.mbType = 0xFF;
        std::memset(mb.mv, 0, sizeof mb.mv);
    } else {
        parseInterMacroblock(decoder, mbType);
    }
    parseChromaResidual(decoder);
}

} // namespace talvik
