// YUV 4:2:0 to 24-bit blue-green-red conversion, fixed point and table driven.
//
// Every decoded picture goes through one process-wide converter before it is
// drawn or saved. The arithmetic is BT.601 studio range scaled by 8192: five
// tables of 256 signed 32-bit values, sums shifted right by 13 (towards minus
// infinity) and clamped to 0..255. Two output rows are written per pass and
// each chroma sample is looked up once per 2 x 2 block.
#pragma once

#include <cstdint>

namespace corvexa {

// dst: at least dstWidth * 3 * |height| bytes, rows of dstWidth * 3 bytes,
// first row at the top. uvStride is used for both chroma planes. A negative
// height reads the source bottom-up. An odd width or height leaves the last
// column or row unwritten. Never allocates, never fails.
using YuvToBgrConverter = void (*)(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                                   const uint8_t* v, int yStride, int uvStride, int width,
                                   int height);

// The conversion tables, indexed by the 8-bit sample value.
struct YuvToBgrTables {
    int32_t luma[256];     // (i - 16) * 9535
    int32_t vToRed[256];   // (i - 128) * 13074
    int32_t vToGreen[256]; // (i - 128) * 6660, subtracted
    int32_t uToGreen[256]; // (i - 128) * 3203, subtracted
    int32_t uToBlue[256];  // (i - 128) * 16531
};

// Fills the tables and installs the fastest converter this CPU runs. Safe to
// call from any thread, any number of times; the work happens once.
void InstallYuvToBgrConverter();

// The process-wide tables and converter; both install themselves on first use.
const YuvToBgrTables& yuvToBgrTables();
YuvToBgrConverter installedYuvToBgrConverter();

// Every caller converts through the installed converter.
inline void ConvertYuv420ToBgr24(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                                 const uint8_t* v, int yStride, int uvStride, int width,
                                 int height) {
    installedYuvToBgrConverter()(dst, dstWidth, y, u, v, yStride, uvStride, width, height);
}

// The table-driven reference, and the vector versions that must match it
// byte for byte. Each vector version may only be called when the processor
// has its instructions (cpuHasAvx512Vbmi(), cpuHasAvx2(), cpuHasSse41()).
void ConvertYuv420ToBgr24_c(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                            const uint8_t* v, int yStride, int uvStride, int width, int height);
void ConvertYuv420ToBgr24_avx512(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                                 const uint8_t* v, int yStride, int uvStride, int width,
                                 int height);
void ConvertYuv420ToBgr24_avx2(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                               const uint8_t* v, int yStride, int uvStride, int width, int height);
void ConvertYuv420ToBgr24_sse41(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                                const uint8_t* v, int yStride, int uvStride, int width, int height);
bool cpuHasAvx512Vbmi(); // AVX-512 F, BW and VBMI
bool cpuHasAvx2();
bool cpuHasSse41();

} // namespace corvexa
