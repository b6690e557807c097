// Motion vector prediction for P macroblocks (H.264 8.4.1 for one reference
// picture and frame macroblocks): neighbour availability per partition, the
// directional rules of 16x8 and 8x16 partitions, the single-match rule and
// the median, and the P_Skip vector. Vectors are read from mvCache (drawn in
// neighbour_cache.h), whose entries for the current macroblock the parser
// updates partition by partition.
#pragma once

#include "talvik/src/decoder_context.h"

namespace talvik {

// Availability of A (bit 0), B (bit 1), C (bit 2) and D (bit 3) for the
// partition whose first raster 4x4 block is firstBlock, width blocks wide.
uint32_t neighbourAvail(const DecoderContext* d, int firstBlock, int width);

// The predictor of the partition (first raster block, width in blocks), with
// the directional rules chosen by curMb.mbType.
MotionVector predictMv(const DecoderContext* d, int firstBlock, int width);

// The vector of a P_Skip macroblock.
MotionVector predictSkipMv(const DecoderContext* d);

// True when the P_Skip rules give the macroblock at mbIndex (0, 0) before any
// prediction: its left or upper neighbour missing (mbAvail bits), or an inter
// one of them holding (0, 0) next to it. Reads the neighbours' records only.
bool skipVectorIsZero(const DecoderContext* d, int mbIndex, uint32_t mbAvail);

} // namespace talvik
