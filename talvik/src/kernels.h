// The decoder's innermost operations, reached through one process-wide table.
//
// Every elementary operation (intra prediction, motion-compensation copies and
// averages, half-sample planes, dequantisation, transforms, residual add, the
// YUYV packer and the edge filters) has one slot. The table is filled once per
// process: first every slot with its portable reference (the *_c kernels),
// then the vector versions that this build's target instruction set allows
// override the slots they have (*_sse2). The choice is made at compile time;
// nothing tests the processor at run time.
//
// Slot numbers are stable: the parser and the reconstruction address kernels
// by these constants, and the unused numbers (12-15, 23, 36, 40-55, 59-61,
// 68-69) stay empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvik {

// ---------------------------------------------------------------------------
// Slot numbers.

enum KernelSlot : int {
    // Intra 4x4: slots 0-8 are the Intra4x4PredMode values.
    kPred4x4Vertical = 0,
    kPred4x4Horizontal = 1,
    kPred4x4Dc = 2,
    kPred4x4DiagonalDownLeft = 3,
    kPred4x4DiagonalDownRight = 4,
    kPred4x4VerticalRight = 5,
    kPred4x4HorizontalDown = 6,
    kPred4x4VerticalLeft = 7,
    kPred4x4HorizontalUp = 8,
    kPred4x4DcTop = 9,
    kPred4x4DcLeft = 10,
    kPred4x4Dc128 = 11,
    // Chroma 8x8: slot 16 + intra_chroma_pred_mode, then the DC variants.
    kPredChromaDc = 16,
    kPredChromaHorizontal = 17,
    kPredChromaVertical = 18,
    kPredChromaPlane = 19,
    kPredChromaDcTop = 20,
    kPredChromaDcLeft = 21,
    kPredChromaDc128 = 22,
    // Intra 16x16: slot 24 + Intra16x16PredMode, then the DC variants.
    kPred16x16Vertical = 24,
    kPred16x16Horizontal = 25,
    kPred16x16Dc = 26,
    kPred16x16Plane = 27,
    kPred16x16DcTop = 28,
    kPred16x16DcLeft = 29,
    kPred16x16Dc128 = 30,
    kIntraPredSlotEnd = 31,
    // Motion compensation.
    kCopyRows = 31,
    kAverage16x16 = 32,
    kAverage16x8 = 33,
    kAverage8x16 = 34,
    kAverage8x8 = 35,
    kAverage8x4 = 37,
    kAverage4x8 = 38,
    kAverage4x4 = 39,
    kChromaCopy = 56,
    kHalfPelVertical = 57,
    kHalfPelHorizontal = 58,
    // Reconstruction.
    kAddResidual = 62,
    kResidualBlock4x4 = 63,
    kDequantChromaDc = 64,
    kDequantLumaDc = 65,
    kDequant4x4 = 66,
    kAcBlockWithDc = 67,
    kHadamardChromaDc = 70,
    kHadamardLumaDc = 71,
    kInverseTransform = 72,
    // Output and filtering.
    kPackYuyv = 73,
    kEndSection = 74,
    kDeblockLumaVertical = 75,
    kDeblockLumaHorizontal = 76,
    kDeblockChromaVertical = 77,
    kDeblockChromaHorizontal = 78,
    kKernelSlotCount = 79,
};

// ---------------------------------------------------------------------------
// Kernel kinds. Samples are 8-bit; strides are in bytes and may be negative
// only where stated. No kernel allocates, fails or tests neighbour
// availability: the caller picks the slot.

// Intra prediction of one block (4x4, 8x8 chroma or 16x16) into dst.
// top: the samples above the block; top[-1] is the top-left corner and, for
// 4x4 blocks, top[4..7] the top-right samples. left: the column left of the
// block, top to bottom, contiguous. Each kernel reads only what its mode uses
// and writes the whole block. dst /*align 4*/.
using IntraPredFn = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* top,
                             const uint8_t* left);

// Slot 31: copies rows x widthBytes bytes. widthBytes 1..16 (4, 8, 16 in use),
// rows 1..16. Source and destination do not overlap.
using CopyRowsFn = void (*)(const uint8_t* src, int widthBytes, int rows, ptrdiff_t srcStride,
                            uint8_t* dst, ptrdiff_t dstStride);

// Slots 32-39: dst = (a + b + 1) >> 1 over a block of the slot's fixed size.
// Sources unaligned; dst /*align 4*/.
using AverageFn = void (*)(const uint8_t* a, const uint8_t* b, ptrdiff_t strideA, ptrdiff_t strideB,
                           uint8_t* dst, ptrdiff_t dstStride);

// Slot 56: copies width x rows whole chroma samples into dst of stride 8.
// width and rows 2, 4 or 8. fracX and fracY (0..7) are accepted and ignored:
// the stream format keeps chroma prediction on whole samples.
using ChromaCopyFn = void (*)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int fracX,
                              int fracY, int width, int rows);

// Slots 57/58: one 8x8 tile of a half-sample plane, dst and src sharing
// stride. Vertical: (src[x, y] + src[x, y + 1] + 1 - rounding) >> 1;
// horizontal: (src[x, y] + src[x + 1, y] + 1 - rounding) >> 1. rounding 0 or
// 1. Reads one row (vertical) or one column (horizontal) beyond the tile.
using HalfPelFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int rounding);

// Slot 62: adds blocksAcross x blocksDown residual 4x4 blocks (16 int16 each,
// row-major, consecutive in raster order of the blocks) to the prediction of
// stride 4 * blocksAcross and writes Clip1(pred + residual) to dst.
// blocksAcross and blocksDown 1..4; no alignment demanded.
using AddResidualFn = void (*)(const int16_t* residual, int blocksAcross, int blocksDown,
                               const uint8_t* pred, uint8_t* dst, ptrdiff_t dstStride);

// Slot 63: one 4x4 block whole: its levels (raster order, left unchanged)
// dequantised at qp 0..51, inverse transformed and added to the 4x4
// prediction of stride 4, Clip1 written to dst; what dequant4x4,
// inverseTransform and addResidual of one block give in turn, without the
// block's round trips through memory between them.
using ResidualBlock4x4Fn = void (*)(const int16_t* levels, int qp, const uint8_t* pred,
                                    uint8_t* dst, ptrdiff_t dstStride);

// Slot 67: the residual of a 4x4 block whose DC comes from a separate DC
// transform (chroma, Intra_16x16 luma): its levels (raster order, left
// unchanged; position 0 ignored) dequantised at qp 0..51, position 0 set to
// dc, inverse transformed into residual (16 int16, row-major). What
// dequant4x4, the store of dc and inverseTransform give in turn, without the
// block's round trips through memory between them (a vector load right
// after the lone store of dc waits for that store to reach the cache).
using AcBlockWithDcFn = void (*)(const int16_t* levels, int dc, int qp, int16_t* residual);

// Slots 64-66: dequantises in place (4 chroma DC values, 16 luma DC values or
// one 4x4 block in raster order), qp 0..51. 16-bit arithmetic: results wrap.
using DequantFn = void (*)(int16_t* values, int qp);

// Slots 70-72: in-place transforms (2x2 or 4x4 Hadamard, 4x4 inverse
// transform with the final (x + 32) >> 6), 16-bit arithmetic.
using BlockTransformFn = void (*)(int16_t* values);

// Slot 73: packs a 4:2:0 picture into YUYV rows, 2 * width bytes per row,
// dstStride apart; bytes beyond 2 * width are left alone. width even (decoded
// widths are multiples of 16, the vector packer's step); output rows 2k and
// 2k + 1 share chroma row k, and an odd last row is packed alone.
using PackYuyvFn = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* y, const uint8_t* u,
                            const uint8_t* v, ptrdiff_t lumaStride, ptrdiff_t chromaStride,
                            int width, int height);

// Slot 74: leaves a vector section. Nothing to do on targets whose vector
// registers are separate from the floating-point ones.
using EndSectionFn = void (*)();

// Slots 75-78: filters one macroblock edge in place. pix points at q0 of the
// first line; p samples lie at negative offsets across the edge. Luma edges
// have 16 lines, chroma edges 8; segment k of strength[k] (0..4) covers lines
// 4k..4k+3 (luma) or 2k..2k+1 (chroma). index 0..51 selects alpha, beta and
// tc0 (both filter offsets are 0). Vertical edges step across by 1 and along
// by stride; horizontal edges the other way round.
using EdgeFilterFn = void (*)(uint8_t* pix, ptrdiff_t stride, int index, const uint8_t strength[4]);

// ---------------------------------------------------------------------------
// The table.

struct KernelTable {
    IntraPredFn intraPred[kIntraPredSlotEnd]; // slots 0-30
    CopyRowsFn copyRows;                      // slot 31
    AverageFn average[8];                     // slots 32-39, index slot - kAverage16x16
    ChromaCopyFn chromaCopy;                  // slot 56
    HalfPelFn halfPelVertical;                // slot 57
    HalfPelFn halfPelHorizontal;              // slot 58
    AddResidualFn addResidual;                // slot 62
    ResidualBlock4x4Fn residualBlock4x4;      // slot 63
    DequantFn dequantChromaDc;                // slot 64
    DequantFn dequantLumaDc;                  // slot 65
    DequantFn dequant4x4;                     // slot 66
    AcBlockWithDcFn acBlockWithDc;            // slot 67
    BlockTransformFn hadamardChromaDc;        // slot 70
    BlockTransformFn hadamardLumaDc;          // slot 71
    BlockTransformFn inverseTransform;        // slot 72
    PackYuyvFn packYuyv;                      // slot 73
    EndSectionFn endSection;                  // slot 74
    EdgeFilterFn deblockLumaVertical;         // slot 75
    EdgeFilterFn deblockLumaHorizontal;       // slot 76
    EdgeFilterFn deblockChromaVertical;       // slot 77
    EdgeFilterFn deblockChromaHorizontal;     // slot 78

    AverageFn averageFor(KernelSlot slot) const { return average[slot - kAverage16x16]; }
};

// The process-wide table. Read-only once initKernelTable() has returned.
extern KernelTable kernelTable;

// Fills kernelTable on the first call; later calls (from any thread) wait for
// that fill and return. talvik_open calls it before creating a decoder.
void initKernelTable();

// Fills a table with the portable references only, then with the vector
// kernels of this build. Tests compare the two layers slot by slot.
void fillReferenceKernels(KernelTable& table);
void fillVectorKernels(KernelTable& table);

// The averaging slot of a partition of width x height luma samples (16x16
// down to 4x4), or -1 for a size without one.
constexpr int averageSlotFor(int width, int height) {
    if (width == 16)
        return height == 16 ? kAverage16x16 : height == 8 ? kAverage16x8 : -1;
    if (width == 8)
        return height == 16  ? kAverage8x16
               : height == 8 ? kAverage8x8
               : height == 4 ? kAverage8x4
                             : -1;
    if (width == 4)
        return height == 8 ? kAverage4x8 : height == 4 ? kAverage4x4 : -1;
    return -1;
}

// ---------------------------------------------------------------------------
// Reference kernels.

// intra_pred.cpp
void pred4x4Vertical_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4Horizontal_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4Dc_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4DiagonalDownLeft_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4DiagonalDownRight_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4VerticalRight_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4HorizontalDown_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4VerticalLeft_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4HorizontalUp_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4DcTop_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4DcLeft_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4Dc128_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void predChromaDc_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void predChromaHorizontal_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void predChromaVertical_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void predChromaPlane_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void predChromaDcTop_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void predChromaDcLeft_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void predChromaDc128_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred16x16Vertical_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred16x16Horizontal_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred16x16Dc_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred16x16Plane_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred16x16DcTop_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred16x16DcLeft_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred16x16Dc128_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);

// motion_comp.cpp
void copyRows_c(const uint8_t*, int, int, ptrdiff_t, uint8_t*, ptrdiff_t);
template <int W, int H>
void average_c(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*, ptrdiff_t);
void chromaCopy_c(const uint8_t*, ptrdiff_t, uint8_t*, int, int, int, int);
void halfPelVertical_c(uint8_t*, const uint8_t*, ptrdiff_t, int);
void halfPelHorizontal_c(uint8_t*, const uint8_t*, ptrdiff_t, int);

// transform.cpp
void addResidual_c(const int16_t*, int, int, const uint8_t*, uint8_t*, ptrdiff_t);
void residualBlock4x4_c(const int16_t*, int, const uint8_t*, uint8_t*, ptrdiff_t);
void acBlockWithDc_c(const int16_t*, int, int, int16_t*);
void dequantChromaDc_c(int16_t*, int);
void dequantLumaDc_c(int16_t*, int);
void dequant4x4_c(int16_t*, int);
void hadamardChromaDc_c(int16_t*);
void hadamardLumaDc_c(int16_t*);
void inverseTransform_c(int16_t*);
// The residual of a block whose only level is its DC: what dequant4x4 and
// inverseTransform give for it, without the transform.
void dcOnlyResidual(int16_t* values, int level, int qp);
// What inverseTransform gives for a block whose only (dequantised) value is dc.
void flatResidual(int16_t* values, int dc);

// output.cpp
void packYuyv_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t,
                ptrdiff_t, int, int);
void endSection_c();

// deblock.cpp
void deblockLumaVertical_c(uint8_t*, ptrdiff_t, int, const uint8_t*);
void deblockLumaHorizontal_c(uint8_t*, ptrdiff_t, int, const uint8_t*);
void deblockChromaVertical_c(uint8_t*, ptrdiff_t, int, const uint8_t*);
void deblockChromaHorizontal_c(uint8_t*, ptrdiff_t, int, const uint8_t*);

// ---------------------------------------------------------------------------
// Vector kernels, byte for byte equal to their references.

#if defined(__SSE2__)
void pred4x4DiagonalDownLeft_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4VerticalLeft_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4DiagonalDownRight_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4VerticalRight_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4HorizontalDown_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void pred4x4HorizontalUp_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void copyRows_sse2(const uint8_t*, int, int, ptrdiff_t, uint8_t*, ptrdiff_t);
template <int W, int H>
void average_sse2(const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*, ptrdiff_t);
void chromaCopy_sse2(const uint8_t*, ptrdiff_t, uint8_t*, int, int, int, int);
void halfPelVertical_sse2(uint8_t*, const uint8_t*, ptrdiff_t, int);
void halfPelHorizontal_sse2(uint8_t*, const uint8_t*, ptrdiff_t, int);
void addResidual_sse2(const int16_t*, int, int, const uint8_t*, uint8_t*, ptrdiff_t);
void residualBlock4x4_sse2(const int16_t*, int, const uint8_t*, uint8_t*, ptrdiff_t);
void acBlockWithDc_sse2(const int16_t*, int, int, int16_t*);
void dequant4x4_sse2(int16_t*, int);
void inverseTransform_sse2(int16_t*);
void packYuyv_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t,
                   ptrdiff_t, int, int);
void deblockLumaVertical_sse2(uint8_t*, ptrdiff_t, int, const uint8_t*);
void deblockLumaHorizontal_sse2(uint8_t*, ptrdiff_t, int, const uint8_t*);
#endif

} // namespace talvik
