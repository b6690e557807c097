// The two numberings of the 16 luma 4x4 blocks of a macroblock: the parsing
// order luma4x4BlkIdx (8x8 quadrants in raster order, 4x4 blocks in raster
// order inside each) and the raster index 4 x row + column.
#pragma once

#include <cstdint>

namespace talvik {

// blkIdx to raster index; the mapping is its own inverse.
inline constexpr uint8_t kBlkToRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
// Column and row of a block by blkIdx.
inline constexpr uint8_t kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr uint8_t kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
// Frame zig-zag scan: scan position to raster position in a 4x4 block.
inline constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

} // namespace talvik
