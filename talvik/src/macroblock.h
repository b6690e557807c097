// The macroblock layer: per-macroblock reset and neighbour caches, and the
// parsing of one macroblock (H.264 clause 7.3.5) into curMb and the working
// state of DecoderContext.
#pragma once

#include "talvik/src/decoder_context.h"

namespace talvik {

// The picture loop runs, for each macroblock: enterMacroblock, then
// parseMacroblock (which calls loadCodedNeighbourhood once it knows the
// macroblock is coded), then reconstructMacroblock; in P slices a still
// skipped macroblock is done by skipStillMacroblock alone.

// Moves to the macroblock at (mbX, mbY) with what every macroblock needs,
// a skipped one too: curMb cleared and placed, the previous macroblock's
// levels cleared, the destination pointers and the neighbours' vectors.
void enterMacroblock(DecoderContext* decoder, int mbY, int mbX);
// What only the parsing of a coded macroblock reads: cleared DC levels and
// the neighbours' coefficient counts and intra modes. Kept apart from
// enterMacroblock so that a run of P_Skip macroblocks never pays for it.
void loadCodedNeighbourhood(DecoderContext* decoder);
// The picture loop's shortcut for still skipped macroblocks, tried before
// enterMacroblock in P slices: when the macroblock at (mbX, mbY) is the next
// of a skip run, its P_Skip vector is (0, 0) and its samples are already in
// curPlanes (unchangedMbs, which also says its slot holds its record), takes
// it from the run and returns true: nothing else is left to do for it.
// Otherwise returns false and leaves the macroblock to the full path (the
// run's length may have been read ahead).
bool skipStillMacroblock(DecoderContext* decoder, int mbY, int mbX);
// Parses one macroblock, a skipped one included, into curMb and the levels.
void parseMacroblock(DecoderContext* decoder);
void parseIntraMacroblock(DecoderContext* decoder);
void parseIntra4x4Modes(DecoderContext* decoder);

// QPc of H.264 Table 8-15 for a luma qp of 0-51.
int chromaQpFor(int qp);

} // namespace talvik
