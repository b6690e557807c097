// The deblocking post-filter: it filters the compact output copy of a decoded
// picture, never the reference the next picture is predicted from.
#pragma once

#include "talvik/src/decoder_context.h"

#include <cstdint>

namespace talvik {

// Boundary strengths of one macroblock: [direction][edge][segment], direction
// 0 for the vertical edges x = 0, 4, 8, 12 and 1 for the horizontal edges
// y = 0, 4, 8, 12; segment k covers lines 4k..4k+3 of its edge. left and top
// are the neighbouring records, null at the picture edge (whose outer edges
// then get strength 0).
using BoundaryStrengths = uint8_t[2][4][4];
void computeBoundaryStrengths(const MbRecord& cur, const MbRecord* left, const MbRecord* top,
                              BoundaryStrengths strength);

// The filter's quantiser index: (qp + qpDelta) taken modulo 256 as an
// unsigned number, then capped at 51, so a negative sum gives 51.
int deblockIndex(int qp, int qpDelta);

// Copies the visible area of outPlanes into outCopy and filters the copy
// macroblock by macroblock in raster order.
void deblockPicture(DecoderContext* d);

} // namespace talvik
