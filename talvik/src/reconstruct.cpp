// Macroblock reconstruction: for intra macroblocks the neighbour
// availability and gathering and the choice of prediction kernel, for inter
// ones the motion-compensated prediction, then for both the residual path
// (zig-zag, dequantisation with the DC coefficients scaled before their
// Hadamard, inverse transform, clipped add). Every arithmetic step runs
// through kernelTable.
#include "talvik/src/reconstruct.h"

#include "talvik/src/block_order.h"
#include "talvik/src/kernels.h"
#include "talvik/src/motion_comp.h"
#include "talvik/src/picture.h"

#include <cstring>

namespace talvik {
namespace {

// Neighbours inside the macroblock that are decoded before raster block k,
// and the blocks whose top-right neighbour is decoded after them.
constexpr uint8_t kBlockOr[16] = {0, 1, 1, 1, 6, 3, 7, 3, 6, 7, 7, 3, 6, 3, 7, 3};
constexpr uint8_t kBlockAnd[16] = {15, 15, 15, 15, 15, 11, 15, 11, 15, 15, 15, 11, 15, 11, 15, 11};

void gatherLeft(const uint8_t* dst, ptrdiff_t stride, int count, uint8_t* left) {
    for (int i = 0; i < count; i++)
        left[i] = dst[i * stride - 1];
}

int dcSlot(uint32_t avail, int both, int topOnly, int leftOnly, int none) {
    const bool hasLeft = avail & kAvailLeft;
    const bool hasTop = avail & kAvailTop;
    if (hasLeft && hasTop)
        return both;
    if (hasTop)
        return topOnly;
    return hasLeft ? leftOnly : none;
}

// The 16x16 and chroma slots are laid out alike: base + mode for the four
// modes, then the DC variants for a missing top, left or both. DC is chosen
// by availability, so no kernel tests it.
static_assert(kPred16x16Dc == kPred16x16Vertical + 2 && kPred16x16DcTop == kPred16x16Vertical + 4 &&
              kPred16x16DcLeft == kPred16x16Vertical + 5 &&
              kPred16x16Dc128 == kPred16x16Vertical + 6);
static_assert(kPredChromaDcTop == kPredChromaDc + 4 && kPredChromaDcLeft == kPredChromaDc + 5 &&
              kPredChromaDc128 == kPredChromaDc + 6);
int wholeBlockSlot(int mode, int dcMode, int base, uint32_t avail) {
    if (mode != dcMode)
        return base + mode;
    return dcSlot(avail, base + dcMode, base + 4, base + 5, base + 6);
}

void copy4x4(const uint8_t* pred, uint8_t* dst, ptrdiff_t stride) {
    for (int y = 0; y < 4; y++)
        std::memcpy(dst + y * stride, pred + 4 * y, 4);
}

} // namespace

namespace {

// A block's levels, which the parser stored at their raster positions,
// copied into the buffer the kernels transform in place.
inline void copyLevels(const int16_t* levels, int16_t* block) {
    std::memcpy(block, levels, 16 * sizeof(int16_t));
}

} // namespace

void reconstructIntra4x4(DecoderContext* decoder) {
    const ptrdiff_t stride = decoder->lumaStride;
    const MbRecord& mb = decoder->curMb;
    const bool lastColumn = mb.mbX == decoder->mbWidth - 1;
    for (int k = 0; k < 16; k++) {
        uint8_t* dst = decoder->mbLumaDst + 4 * (k >> 2) * stride + 4 * (k & 3);
        const int blkIdx = kBlkToRaster[k];
        const int mode = mb.intraModes[blkIdx];
        uint32_t avail = (kBlockOr[k] | mb.mbAvail) & kBlockAnd[k];
        if (k == 3 && lastColumn)
            avail &= ~kAvailTopRight;

        const uint8_t* top = dst - stride;
        uint8_t left[4];
        uint8_t topWithCorner[9];
        int slot = mode;
        switch (mode) {
        case 0:
            break;
        case 1:
        case 8:
        case 4:
        case 5:
        case 6:
            gatherLeft(dst, stride, 4, left);
            break;
        case 2:
            gatherLeft(dst, stride, 4, left);
            slot = dcSlot(avail, kPred4x4Dc, kPred4x4DcTop, kPred4x4DcLeft, kPred4x4Dc128);
            break;
        case 3:
        case 7:
            if (!(avail & kAvailTopRight)) {
                // Without a top-right neighbour its samples repeat the last top sample.
                std::memcpy(topWithCorner, top - 1, 5);
                std::memset(topWithCorner + 5, top[3], 4);
                top = topWithCorner + 1;
            }
            break;
        default:
            raiseError(decoder, kErrorIntra4x4Mode);
        }
        alignas(4) uint8_t pred[16];
        kernelTable.intraPred[slot](pred, 4, top, left);

        if (mb.coeffCount[k] == 0) {
            copy4x4(pred, dst, stride);
            continue;
        }
        const int16_t* levels = decoder->coeffLuma[blkIdx];
        if (mb.coeffCount[k] == 1 && levels[0] != 0) {
            alignas(16) int16_t residual[16];
            dcOnlyResidual(residual, levels[0], decoder->qp);
            kernelTable.addResidual(residual, 1, 1, pred, dst, stride);
        } else {
            kernelTable.residualBlock4x4(levels, decoder->qp, pred, dst, stride);
        }
    }
}

void predictIntra16x16(DecoderContext* decoder) {
    const ptrdiff_t stride = decoder->lumaStride;
    const uint8_t* dst = decoder->mbLumaDst;
    uint8_t left[16];
    gatherLeft(dst, stride, 16, left);
    const int mode = decoder->curMb.intra16x16Mode;
    if (mode > 3)
        raiseError(decoder, kErrorIntra16x16Mode);
    const int slot = wholeBlockSlot(mode, 2, kPred16x16Vertical, decoder->curMb.mbAvail);
    kernelTable.intraPred[slot](decoder->predLuma, 16, dst - stride, left);
}

void predictChroma(DecoderContext* decoder) {
    const ptrdiff_t stride = decoder->chromaStride;
    const int mode = decoder->curMb.chromaPredMode;
    if (mode > 3)
        raiseError(decoder, kErrorChromaPredMode);
    const int slot = wholeBlockSlot(mode, 0, kPredChromaDc, decoder->curMb.mbAvail);
    uint8_t left[8];
    gatherLeft(decoder->mbCbDst, stride, 8, left);
    kernelTable.intraPred[slot](decoder->predCb, 8, decoder->mbCbDst - stride, left);
    gatherLeft(decoder->mbCrDst, stride, 8, left);
    kernelTable.intraPred[slot](decoder->predCr, 8, decoder->mbCrDst - stride, left);
}

void reconstructLuma16x16(DecoderContext* decoder) {
    alignas(16) int16_t dc[16];
    copyLevels(decoder->dcLuma, dc);
    kernelTable.dequantLumaDc(dc, decoder->qp);
    kernelTable.hadamardLumaDc(dc);

    alignas(16) int16_t blocks[16][16];
    for (int k = 0; k < 16; k++) {
        if (decoder->curMb.coeffCount[k] == 0) {
            flatResidual(blocks[k], dc[k]); // no AC levels: the DC alone
            continue;
        }
        kernelTable.acBlockWithDc(decoder->coeffLuma[kBlkToRaster[k]], dc[k], decoder->qp,
                                  blocks[k]);
    }
    kernelTable.addResidual(blocks[0], 4, 4, decoder->predLuma, decoder->mbLumaDst,
                            decoder->lumaStride);
}

namespace {

void reconstructChromaPlane(DecoderContext* decoder, const int16_t* dcLevels,
                            const int16_t (*acLevels)[16], const uint8_t* acCounts,
                            const uint8_t* pred, uint8_t* dst) {
    alignas(16) int16_t dc[4];
    std::memcpy(dc, dcLevels, sizeof dc);
    kernelTable.dequantChromaDc(dc, decoder->chromaQp);
    kernelTable.hadamardChromaDc(dc);

    alignas(16) int16_t blocks[4][16];
    for (int i = 0; i < 4; i++) {
        if (acCounts[i] == 0) {
            flatResidual(blocks[i], dc[i]); // no AC levels: the DC alone
            continue;
        }
        kernelTable.acBlockWithDc(acLevels[i], dc[i], decoder->chromaQp, blocks[i]);
    }
    kernelTable.addResidual(blocks[0], 2, 2, pred, dst, decoder->chromaStride);
}

void copyChromaPrediction(const uint8_t* pred, uint8_t* dst, ptrdiff_t stride) {
    for (int y = 0; y < 8; y++)
        std::memcpy(dst + y * stride, pred + 8 * y, 8);
}

} // namespace

void reconstructChroma(DecoderContext* decoder, const uint8_t* predU, const uint8_t* predV) {
    if (decoder->curMb.cbpChroma == 0) {
        copyChromaPrediction(predU, decoder->mbCbDst, decoder->chromaStride);
        copyChromaPrediction(predV, decoder->mbCrDst, decoder->chromaStride);
        return;
    }
    const uint8_t* counts = decoder->curMb.coeffCount;
    reconstructChromaPlane(decoder, decoder->dcCb, decoder->coeffCb, counts + kRecordCbCounts,
                           predU, decoder->mbCbDst);
    reconstructChromaPlane(decoder, decoder->dcCr, decoder->coeffCr, counts + kRecordCrCounts,
                           predV, decoder->mbCrDst);
}

void reconstructInterLuma(DecoderContext* decoder) {
    alignas(16) int16_t blocks[16][16];
    bool anyLevels = false;
    for (int k = 0; k < 16; k++)
        anyLevels |= decoder->curMb.coeffCount[k] != 0;
    if (!anyLevels) {
        for (int y = 0; y < 16; y++)
            std::memcpy(decoder->mbLumaDst + y * decoder->lumaStride,
                        decoder->interPredLuma + 16 * y, 16);
        return;
    }
    // Most blocks of a coded macroblock carry no levels or only a DC; those
    // skip the transform (the results are the same).
    for (int k = 0; k < 16; k++) {
        const int16_t* levels = decoder->coeffLuma[kBlkToRaster[k]];
        const int count = decoder->curMb.coeffCount[k];
        if (count == 0) {
            std::memset(blocks[k], 0, sizeof blocks[k]);
        } else if (count == 1 && levels[0] != 0) {
            dcOnlyResidual(blocks[k], levels[0], decoder->qp);
        } else {
            copyLevels(levels, blocks[k]);
            kernelTable.dequant4x4(blocks[k], decoder->qp);
            kernelTable.inverseTransform(blocks[k]);
        }
    }
    kernelTable.addResidual(blocks[0], 4, 4, decoder->interPredLuma, decoder->mbLumaDst,
                            decoder->lumaStride);
}

namespace {

// An inter macroblock without residual whose one partition covers it all
// (P_Skip among them, the usual case in a still scene): the prediction is the
// picture, so it is written there directly, not through the prediction
// buffers and a second copy.
void predictWholeMacroblock(DecoderContext* decoder) {
    const MbRecord& mb = decoder->curMb;
    predictInterLuma(decoder, decoder->mbLumaDst, decoder->lumaStride);
    const ptrdiff_t stride = decoder->chromaStride;
    // Whole chroma samples, as predictInterChroma takes them.
    const ptrdiff_t source = (8 * mb.mbY + (clampMvComponent(mb.mv[0].y) >> 3)) * stride +
                             8 * mb.mbX + (clampMvComponent(mb.mv[0].x) >> 3);
    kernelTable.copyRows(decoder->refPlanes.u + source, 8, 8, stride, decoder->mbCbDst, stride);
    kernelTable.copyRows(decoder->refPlanes.v + source, 8, 8, stride, decoder->mbCrDst, stride);
}

} // namespace

void reconstructMacroblock(DecoderContext* decoder) {
    uint8_t& unchanged = decoder->unchangedMbs[decoder->mbIndex];
    if (decoder->curMb.mbKind == kMbInter) {
        const MbRecord& mb = decoder->curMb;
        const bool whole = mb.mbType == 0 && mb.cbpLuma == 0 && mb.cbpChroma == 0;
        // A still macroblock (vector (0, 0)) over one that was still in the
        // reference too is already in curPlanes: the picture there is the
        // one the reference copied it from.
        const bool still = whole && mb.mv[0].x == 0 && mb.mv[0].y == 0;
        if (still && unchanged)
            return;
        unchanged = still;
        if (!still && decoder->halfPelPending && readsHalfPelPlanes(mb)) {
            buildHalfPelPlanes(decoder, decoder->refPlanes);
            decoder->halfPelPending = 0;
        }
        if (whole) {
            predictWholeMacroblock(decoder);
            return;
        }
        predictInterLuma(decoder, decoder->interPredLuma);
        reconstructInterLuma(decoder);
        alignas(16) uint8_t predU[8 * 8];
        alignas(16) uint8_t predV[8 * 8];
        predictInterChroma(decoder, predU, predV);
        reconstructChroma(decoder, predU, predV);
        return;
    }
    unchanged = 0;
    if (decoder->curMb.mbKind == kMbIntra4x4) {
        reconstructIntra4x4(decoder);
    } else {
        predictIntra16x16(decoder);
        reconstructLuma16x16(decoder);
    }
    predictChroma(decoder);
    reconstructChroma(decoder, decoder->predCb, decoder->predCr);
}

} // namespace talvik
