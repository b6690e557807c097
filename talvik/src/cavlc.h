// CAVLC residual blocks: coeff_token, levels, total_zeros and run_before
// (H.264 clause 9.2), with the neighbour-based TotalCoeff prediction.
#pragma once

#include "talvik/src/decoder_context.h"

namespace talvik {

struct CoeffToken {
    int trailingOnes;
    int totalCoeff;
};

// nC of a block (clause 9.2.1) from its left and upper neighbours' counts in
// countCache; a sum of kCountUnavailable or more means at most one of them
// is present. Not for the chroma DC blocks, whose nC is -1.
inline int predictTotalCoeff(const DecoderContext* decoder, const ResidualBlock& block) {
    const uint8_t* own = &decoder->countCache[0][0] + block.countEntry;
    const int sum = own[-1] + own[-kCacheStride];
    return sum < kCountUnavailable ? (sum + 1) >> 1 : sum & (kCountUnavailable - 1);
}

// Reads one residual_block into levels[0 .. maxNumCoeff) at their raster
// positions (a 4x4 block's zig-zag undone; a 15-level block's levels pointer
// is its position 1; the chroma DC block's order is its raster order) and,
// for blocks with a count slot, records its TotalCoeff in countCache and
// curMb.
void parseResidualBlock(DecoderContext* decoder, const ResidualBlock& block, int16_t* levels,
                        int maxNumCoeff);

// Reads the blocks kResidualBlocks[first .. first + count) in turn (none of
// them a chroma DC block, whose codes the run is not built for), block k
// into blocks[k] from raster position firstPosition (0 for a 16-level block,
// 1 for a 15-level one), skipping those whose 8x8 quarter k / 4 has no bit
// in coded8x8. The same as one parseResidualBlock call per block, with the
// reader kept in registers from block to block instead of written back and
// read again for each.
void parseResidualBlocks(DecoderContext* decoder, ResidualBlockId first, int count,
                         int16_t (*blocks)[16], int firstPosition, uint32_t coded8x8);

// A macroblock's chroma residual: the U and V DC blocks, then with withAc
// the U and V AC blocks (15 levels each, from raster position 1), all
// through one local copy of the reader, as parseResidualBlocks reads a run.
void parseChromaResidualBlocks(DecoderContext* decoder, bool withAc);

// The individual code readers, exposed for syntax tests; each tops the
// reader up after its code, as the parser does once per group of codes.
CoeffToken readCoeffToken(DecoderContext* decoder, int nC);
CoeffToken readChromaDcCoeffToken(DecoderContext* decoder);
int readLevelPrefix(DecoderContext* decoder);
int readTotalZeros(DecoderContext* decoder, int tzVlcIndex, bool chromaDc);
int readRunBefore(DecoderContext* decoder, int zerosLeft);

} // namespace talvik
