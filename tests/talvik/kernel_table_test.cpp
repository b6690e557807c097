// The one-time fill of the kernel table: every slot of the format has a
// kernel and the unused numbers stay empty.
#include "talvik/src/kernels.h"

#include <gtest/gtest.h>

namespace talvik {
namespace {

// Fills the global kernel table, then walks it by slot number for the intra predictors and the
// averaging kernels and by field name for the rest, looking only at whether each pointer is null
// and calling none of them.
TEST(KernelTable, EverySlotOfTheFormatIsFilledAndTheUnusedOnesStayEmpty) {
    // Must come before any read of the table, so the test does not rely on another one having run
    // first.
    initKernelTable();
    for (int s = 0; s < kIntraPredSlotEnd; s++) {
        const bool unused = (s >= 12 && s <= 15) || s == 23;
        // Comparing two truth values checks both directions: slot 11 fails if null, slot 12 fails
        // if filled.
        EXPECT_EQ(kernelTable.intraPred[s] == nullptr, unused) << "slot " << s;
    }
    // Unlike the loop above, the end is inclusive, since kAverage4x4 is itself a slot; averageFor
    // takes the slot number, not an offset from kAverage16x16.
    for (int s = kAverage16x16; s <= kAverage4x4; s++)
        EXPECT_EQ(kernelTable.averageFor(static_cast<KernelSlot>(s)) == nullptr, s == 36)
            << "slot " << s;
    // The kernels have different signatures, so the casts bring them to one pointer type that a
    // single loop can test.
    const void* others[] = {
        reinterpret_cast<const void*>(kernelTable.copyRows),
        reinterpret_cast<const void*>(kernelTable.chromaCopy),
        reinterpret_cast<const void*>(kernelTable.halfPelVertical),
        reinterpret_cast<const void*>(kernelTable.halfPelHorizontal),
        reinterpret_cast<const void*>(kernelTable.addResidual),
        reinterpret_cast<const void*>(kernelTable.residualBlock4x4),
        reinterpret_cast<const void*>(kernelTable.acBlockWithDc),
        reinterpret_cast<const void*>(kernelTable.dequantChromaDc),
        reinterpret_cast<const void*>(kernelTable.dequantLumaDc),
        reinterpret_cast<const void*>(kernelTable.dequant4x4),
        reinterpret_cast<const void*>(kernelTable.hadamardChromaDc),
        reinterpret_cast<const void*>(kernelTable.hadamardLumaDc),
        reinterpret_cast<const void*>(kernelTable.inverseTransform),
        reinterpret_cast<const void*>(kernelTable.packYuyv),
        reinterpret_cast<const void*>(kernelTable.endSection),
        reinterpret_cast<const void*>(kernelTable.deblockLumaVertical),
        reinterpret_cast<const void*>(kernelTable.deblockLumaHorizontal),
        reinterpret_cast<const void*>(kernelTable.deblockChromaVertical),
        reinterpret_cast<const void*>(kernelTable.deblockChromaHorizontal),
    };
    for (const void* k : others)
        EXPECT_NE(k, nullptr);
}

} // namespace
} // namespace talvik
