// The macroblock layer: per-macroblock reset and neighbour caches, and the
// parsing of one macroblock (H.264 clause 7.3.5) into curMb and the working
// state of DecoderContext.
#pragma once

#include "decoder_context.h"

namespace talvik {

void beginMacroblock(DecoderContext* decoder, int mbY, int mbX);
void decodeMacroblock(DecoderContext* decoder);
void parseIntraMacroblock(DecoderContext* decoder);
void parseIntra4x4Modes(DecoderContext* decoder);

// QPc of H.264 Table 8-15 for a luma qp of 0-51.
int chromaQpFor(int qp);

} // namespace talvik
