// CAVLC residual blocks: coeff_token, levels, total_zeros and run_before
// (H.264 clause 9.2), with the neighbour-based TotalCoeff prediction.
#pragma once

#include "decoder_context.h"

namespace talvik {

// Block numbers of parseResidualBlock and predictTotalCoeff besides the
// luma blkIdx 0-15 and the chroma AC blocks 16-23.
constexpr int kChromaDcBlock = -1;
constexpr int kLumaDcBlock = -2;

struct CoeffToken {
    int trailingOnes;
    int totalCoeff;
};

// nC of a block (clause 9.2.1) from the counts in countCache.
int predictTotalCoeff(const DecoderContext* decoder, int block);

// Reads one residual_block into levels[0 .. maxNumCoeff) at their scan
// positions and records its TotalCoeff for blocks 0-23.
void parseResidualBlock(DecoderContext* decoder, int block, int16_t* levels, int maxNumCoeff);

// The individual code readers, exposed for syntax tests.
CoeffToken readCoeffToken(DecoderContext* decoder, int nC);
CoeffToken readChromaDcCoeffToken(DecoderContext* decoder);
int readLevelPrefix(DecoderContext* decoder);
int readTotalZeros(DecoderContext* decoder, int tzVlcIndex, bool chromaDc);
int readRunBefore(DecoderContext* decoder, int zerosLeft);

} // namespace talvik
