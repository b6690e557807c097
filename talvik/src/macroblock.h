// The macroblock layer: per-macroblock reset and neighbour caches, and the
// parsing of one macroblock (H.264 clause 7.3.5) into curMb and the working
// state of DecoderContext.
#pragma once

#include "talvik/src/decoder_context.h"

namespace talvik {

// The picture loop runs, for each macroblock: enterMacroblock, then
// parseMacroblock (which calls loadCodedNeighbourhood once it knows the
// macroblock is coded), then reconstructMacroblock.

// Moves to the macroblock at (mbX, mbY) with what every macroblock needs,
// a skipped one too: curMb cleared and placed, the previous macroblock's
// levels cleared, the destination pointers and the neighbours' vectors.
void enterMacroblock(DecoderContext* decoder, int mbY, int mbX);
// What only the parsing of a coded macroblock reads: cleared DC levels and
// the neighbours' coefficient counts and intra modes. Kept apart from
// enterMacroblock so that a run of P_Skip macroblocks never pays for it.
void loadCodedNeighbourhood(DecoderContext* decoder);
// Parses one macroblock, a skipped one included, into curMb and the levels.
void parseMacroblock(DecoderContext* decoder);
void parseIntraMacroblock(DecoderContext* decoder);
void parseIntra4x4Modes(DecoderContext* decoder);

// QPc of H.264 Table 8-15 for a luma qp of 0-51.
int chromaQpFor(int qp);

} // namespace talvik
