// The macroblock layer: per-macroblock reset and neighbour caches, and the
// parsing of one macroblock (H.264 clause 7.3.5) into curMb and the working
// state of DecoderContext.
#pragma once

#include "decoder_context.h"

namespace talvik {

// Resets curMb and the working state for the macroblock at (mbX, mbY) and
// loads its neighbours, all that decodeMacroblock and the reconstruction
// need.
void beginMacroblock(DecoderContext* decoder, int mbY, int mbX);
// beginMacroblock without prepareParsing, the state that only the parsing
// of a coded macroblock reads (neighbour counts and intra modes, DC levels):
// decodeMacroblock prepares it once it knows the macroblock is not skipped,
// so a run of P_Skip macroblocks never pays for it.
void startMacroblock(DecoderContext* decoder, int mbY, int mbX);
void prepareParsing(DecoderContext* decoder);
void decodeMacroblock(DecoderContext* decoder);
void parseIntraMacroblock(DecoderContext* decoder);
void parseIntra4x4Modes(DecoderContext* decoder);

// QPc of H.264 Table 8-15 for a luma qp of 0-51.
int chromaQpFor(int qp);

} // namespace talvik
