// The neighbour caches of the macroblock being decoded, and the residual
// blocks that index them. Every position in the caches is defined here.
#pragma once

#include "talvik/src/block_order.h"

#include <cstdint>

namespace talvik {

// Each cache holds the current macroblock's 4x4 blocks with, around them,
// the blocks of the neighbouring macroblocks that prediction reads. Rows are
// kCacheStride entries apart, so a block's left neighbour is always the entry
// before it and its upper neighbour the entry kCacheStride before, whether
// the neighbour lies inside the macroblock or in the one beside it: the
// parser never asks which macroblock a neighbour belongs to.
//
// countCache, uint8_t[6][8], TotalCoeff of each block. Luma blocks are
// named by blkIdx (luma4x4BlkIdx), chroma blocks by their residual block
// number (U 16-19, V 20-23, both in raster order):
//
//               column 0     1     2     3     4     5     6     7
//        row 0         .   T10   T11   T14   T15     .  Tu18  Tu19
//        row 1        L5     0     1     4     5  Lu17    16    17
//        row 2        L7     2     3     6     7  Lu19    18    19
//        row 3       L13     8     9    12    13     .  Tv22  Tv23
//        row 4       L15    10    11    14    15  Lv21    20    21
//        row 5         .     .     .     .     .  Lv23    22    23
//
//   Tn: block n of the upper macroblock, Ln: of the left one (u, v: of its
//   U or V plane). Missing neighbours hold kCountUnavailable. The luma DC
//   block of an Intra_16x16 macroblock takes its nC where blkIdx 0 does;
//   chroma DC blocks have no nC.
//
// modeCache, int8_t[5][8], intra 4x4 prediction modes, and mvCache,
// MotionVector[5][8], the vectors, share the luma part of that layout, with
// two more neighbours in row 0 for the vectors:
//
//               column 0     1     2     3     4     5
//        row 0         D   T10   T11   T14   T15     C
//        row 1        L5     0     1     4     5
//        row 2        L7     2     3     6     7
//        row 3       L13     8     9    12    13
//        row 4       L15    10    11    14    15
//
//   D: blkIdx 15 of the upper-left macroblock, C: blkIdx 10 of the
//   upper-right one (vectors only; modeCache leaves both at 0). Missing
//   neighbours hold kModeUnavailable in modeCache and (0, 0) in mvCache,
//   where the availability bits say what exists.
constexpr int kCacheStride = 8;
constexpr int kLumaCacheRows = 5;  // modeCache and mvCache
constexpr int kCountCacheRows = 6; // countCache: the V blocks reach one row further

// Cache row and column of the luma block at raster column x and row y of the
// macroblock; -1 reaches the left or upper neighbour, x = 4 (row -1 only) the
// upper-right one.
constexpr int lumaCacheRow(int y) {
    return 1 + y;
}
constexpr int lumaCacheColumn(int x) {
    return 1 + x;
}

// countCache row of chroma block row y of plane 0 (U) or 1 (V), -1 for the
// upper neighbour, and column of chroma block column x, -1 for the left one.
constexpr int chromaCacheRow(int plane, int y) {
    return 1 + 3 * plane + y;
}
constexpr int chromaCacheColumn(int x) {
    return 6 + x;
}

// The blocks fit their caches, and the chroma columns, the left neighbours'
// included, lie right of the luma ones.
static_assert(lumaCacheRow(3) < kLumaCacheRows && lumaCacheColumn(4) < kCacheStride);
static_assert(chromaCacheRow(1, 1) < kCountCacheRows && chromaCacheColumn(1) < kCacheStride);
static_assert(chromaCacheColumn(-1) > lumaCacheColumn(3) &&
              chromaCacheRow(0, 1) < chromaCacheRow(1, -1));

// Flattened index (kCacheStride x row + column) of a cache entry.
constexpr int cacheEntry(int row, int column) {
    return kCacheStride * row + column;
}

// Marks of a neighbour outside the picture. A count sum of 0x80 or more tells
// the nC rule that at most one of the two neighbours exists.
constexpr int8_t kModeUnavailable = -1;
constexpr uint8_t kCountUnavailable = 0x80;

// Slots of MbRecord::coeffCount: luma blocks in raster order, then U and V.
constexpr int kRecordCbCounts = 16;
constexpr int kRecordCrCounts = 20;

// Identities of the residual blocks of a macroblock, the index into
// kResidualBlocks.
enum ResidualBlockId : uint8_t {
    kLumaBlock0 = 0,  // 0-15: luma by blkIdx
    kCbAcBlock0 = 16, // 16-19: U AC, raster order
    kCrAcBlock0 = 20, // 20-23: V AC, raster order
    kLumaDcBlock = 24,
    kCbDcBlock = 25,
    kCrDcBlock = 26,
    kResidualBlockCount = 27,
};

constexpr uint8_t kNoCountSlot = 0xFF;

// What the residual parser needs to know about one block.
struct ResidualBlock {
    // countCache entry (flattened) whose left (-1) and upper (-kCacheStride)
    // neighbours give nC; a block with a count slot stores its TotalCoeff
    // there for the blocks after it.
    uint8_t countEntry;
    // Its TotalCoeff's index in MbRecord::coeffCount, or kNoCountSlot for the
    // DC blocks, whose counts nothing reads.
    uint8_t countSlot;
    // Chroma DC: nC -1, the 2x2 block's coeff_token and total_zeros codes.
    bool chromaDc;
};

namespace residual_block_detail {

constexpr ResidualBlock luma(int blkIdx) {
    return {static_cast<uint8_t>(
                cacheEntry(lumaCacheRow(kBlkY[blkIdx]), lumaCacheColumn(kBlkX[blkIdx]))),
            kBlkToRaster[blkIdx], false};
}

constexpr ResidualBlock chromaAc(int plane, int i) {
    return {
        static_cast<uint8_t>(cacheEntry(chromaCacheRow(plane, i / 2), chromaCacheColumn(i % 2))),
        static_cast<uint8_t>((plane == 0 ? kRecordCbCounts : kRecordCrCounts) + i), false};
}

} // namespace residual_block_detail

// Indexed by ResidualBlockId.
inline constexpr ResidualBlock kResidualBlocks[kResidualBlockCount] = {
    residual_block_detail::luma(0),
    residual_block_detail::luma(1),
    residual_block_detail::luma(2),
    residual_block_detail::luma(3),
    residual_block_detail::luma(4),
    residual_block_detail::luma(5),
    residual_block_detail::luma(6),
    residual_block_detail::luma(7),
    residual_block_detail::luma(8),
    residual_block_detail::luma(9),
    residual_block_detail::luma(10),
    residual_block_detail::luma(11),
    residual_block_detail::luma(12),
    residual_block_detail::luma(13),
    residual_block_detail::luma(14),
    residual_block_detail::luma(15),
    residual_block_detail::chromaAc(0, 0),
    residual_block_detail::chromaAc(0, 1),
    residual_block_detail::chromaAc(0, 2),
    residual_block_detail::chromaAc(0, 3),
    residual_block_detail::chromaAc(1, 0),
    residual_block_detail::chromaAc(1, 1),
    residual_block_detail::chromaAc(1, 2),
    residual_block_detail::chromaAc(1, 3),
    // Luma DC: nC from blkIdx 0's neighbours.
    {static_cast<uint8_t>(cacheEntry(lumaCacheRow(0), lumaCacheColumn(0))), kNoCountSlot, false},
    {0, kNoCountSlot, true}, // U DC
    {0, kNoCountSlot, true}, // V DC
};

} // namespace talvik
