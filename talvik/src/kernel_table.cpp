// The process-wide kernel table and its one-time fill.
#include "talvik/src/kernels.h"

#include <mutex>

namespace talvik {

// Binds each decoder operation to the function that carries it out, so callers go through pointers
// and need not know which implementation the build chose. The global starts with every pointer
// null, so a call through it before initKernelTable has returned would go through a null pointer.
// That function builds a local table in two layers, portable references first and vector versions
// over them, then copies the result here once. Both fill functions work on whatever table they are
// given and touch no shared state themselves.
KernelTable kernelTable{};

// Clears the whole table before filling it, so it must run before fillVectorKernels; the other way
// round it would wipe the vector entries. Intra slots 12-15 and 23 get no kernel and stay null.
void fillReferenceKernels(KernelTable& t) {
    t = KernelTable{};
    IntraPredFn* p = t.intraPred;
    // All intra kernels share one signature, so the compiler accepts a kernel stored under the
    // wrong slot.
    p[kPred4x4Vertical] = pred4x4Vertical_c;
    p[kPred4x4Horizontal] = pred4x4Horizontal_c;
    p[kPred4x4Dc] = pred4x4Dc_c;
    p[kPred4x4DiagonalDownLeft] = pred4x4DiagonalDownLeft_c;
    p[kPred4x4DiagonalDownRight] = pred4x4DiagonalDownRight_c;
    p[kPred4x4VerticalRight] = pred4x4VerticalRight_c;
    p[kPred4x4HorizontalDown] = pred4x4HorizontalDown_c;
    p[kPred4x4VerticalLeft] = pred4x4VerticalLeft_c;
    p[kPred4x4HorizontalUp] = pred4x4HorizontalUp_c;
    p[kPred4x4DcTop] = pred4x4DcTop_c;
    p[kPred4x4DcLeft] = pred4x4DcLeft_c;
    p[kPred4x4Dc128] = pred4x4Dc128_c;
    p[kPredChromaDc] = predChromaDc_c;
    p[kPredChromaHorizontal] = predChromaHorizontal_c;
    p[kPredChromaVertical] = predChromaVertical_c;
    p[kPredChromaPlane] = predChromaPlane_c;
    p[kPredChromaDcTop] = predChromaDcTop_c;
    p[kPredChromaDcLeft] = predChromaDcLeft_c;
    p[kPredChromaDc128] = predChromaDc128_c;
    p[kPred16x16Vertical] = pred16x16Vertical_c;
    p[kPred16x16Horizontal] = pred16x16Horizontal_c;
    p[kPred16x16Dc] = pred16x16Dc_c;
    p[kPred16x16Plane] = pred16x16Plane_c;
    p[kPred16x16DcTop] = pred16x16DcTop_c;
    p[kPred16x16DcLeft] = pred16x16DcLeft_c;
    p[kPred16x16Dc128] = pred16x16Dc128_c;

    t.copyRows = copyRows_c;
    // The index is the slot number less kAverage16x16, as averageFor computes it: kAverage8x4 is
    // 37, so it lands at index 5. Index 4, slot 36, stays null.
    t.average[kAverage16x16 - kAverage16x16] = average_c<16, 16>;
    t.average[kAverage16x8 - kAverage16x16] = average_c<16, 8>;
    t.average[kAverage8x16 - kAverage16x16] = average_c<8, 16>;
    t.average[kAverage8x8 - kAverage16x16] = average_c<8, 8>;
    t.average[kAverage8x4 - kAverage16x16] = average_c<8, 4>;
    t.average[kAverage4x8 - kAverage16x16] = average_c<4, 8>;
    t.average[kAverage4x4 - kAverage16x16] = average_c<4, 4>;
    t.chromaCopy = chromaCopy_c;
    t.halfPelVertical = halfPelVertical_c;
    t.halfPelHorizontal = halfPelHorizontal_c;

    t.addResidual = addResidual_c;
    t.residualBlock4x4 = residualBlock4x4_c;
    t.acBlockWithDc = acBlockWithDc_c;
    t.dequantChromaDc = dequantChromaDc_c;
    t.dequantLumaDc = dequantLumaDc_c;
    t.dequant4x4 = dequant4x4_c;
    t.hadamardChromaDc = hadamardChromaDc_c;
    t.hadamardLumaDc = hadamardLumaDc_c;
    t.inverseTransform = inverseTransform_c;

    t.packYuyv = packYuyv_c;
    t.endSection = endSection_c;
    t.deblockLumaVertical = deblockLumaVertical_c;
    t.deblockLumaHorizontal = deblockLumaHorizontal_c;
    t.deblockChromaVertical = deblockChromaVertical_c;
    t.deblockChromaHorizontal = deblockChromaHorizontal_c;
}

// The vector kernels this build's instruction set allows; chosen by the
// compiler's target flags, never by a run-time processor test.
void fillVectorKernels([[maybe_unused]] KernelTable& t) {
#if defined(__SSE2__)
    // Only overwrites, so a slot not named here keeps its reference, as the DC intra modes, the
    // Hadamard transforms and the chroma edge filters do.
    t.intraPred[kPred4x4DiagonalDownLeft] = pred4x4DiagonalDownLeft_sse2;
    t.intraPred[kPred4x4VerticalLeft] = pred4x4VerticalLeft_sse2;
    t.intraPred[kPred4x4DiagonalDownRight] = pred4x4DiagonalDownRight_sse2;
    t.intraPred[kPred4x4VerticalRight] = pred4x4VerticalRight_sse2;
    t.intraPred[kPred4x4HorizontalDown] = pred4x4HorizontalDown_sse2;
    t.intraPred[kPred4x4HorizontalUp] = pred4x4HorizontalUp_sse2;
    t.copyRows = copyRows_sse2;
    t.average[kAverage16x16 - kAverage16x16] = average_sse2<16, 16>;
    t.average[kAverage16x8 - kAverage16x16] = average_sse2<16, 8>;
    t.average[kAverage8x16 - kAverage16x16] = average_sse2<8, 16>;
    t.average[kAverage8x8 - kAverage16x16] = average_sse2<8, 8>;
    t.average[kAverage8x4 - kAverage16x16] = average_sse2<8, 4>;
    t.average[kAverage4x8 - kAverage16x16] = average_sse2<4, 8>;
    t.average[kAverage4x4 - kAverage16x16] = average_sse2<4, 4>;
    t.chromaCopy = chromaCopy_sse2;
    t.halfPelVertical = halfPelVertical_sse2;
    t.halfPelHorizontal = halfPelHorizontal_sse2;
    t.addResidual = addResidual_sse2;
    t.residualBlock4x4 = residualBlock4x4_sse2;
    t.acBlockWithDc = acBlockWithDc_sse2;
    t.dequant4x4 = dequant4x4_sse2;
    t.inverseTransform = inverseTransform_sse2;
    t.packYuyv = packYuyv_sse2;
    t.deblockLumaVertical = deblockLumaVertical_sse2;
    t.deblockLumaHorizontal = deblockLumaHorizontal_sse2;
#endif
}

void initKernelTable() {
    static std::once_flag filled;
    std::call_once(filled, [] {
        // Its pointers are indeterminate until fillReferenceKernels assigns the whole struct.
        KernelTable table;
        fillReferenceKernels(table);
        fillVectorKernels(table);
        // Stored inside call_once, so any thread returning from initKernelTable sees the finished
        // table, never one holding only the references.
        kernelTable = table;
    });
}

} // namespace talvik
