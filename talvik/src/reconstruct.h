// Reconstruction of a parsed macroblock into curPlanes: intra prediction
// through the kernel table, then the dequantised and inverse-transformed
// residual added with clipping.
#pragma once

#include "talvik/src/decoder_context.h"

namespace talvik {

void reconstructMacroblock(DecoderContext* decoder);

void reconstructIntra4x4(DecoderContext* decoder);
void predictIntra16x16(DecoderContext* decoder);
void predictChroma(DecoderContext* decoder);
void reconstructLuma16x16(DecoderContext* decoder);
void reconstructInterLuma(DecoderContext* decoder);
void reconstructChroma(DecoderContext* decoder, const uint8_t* predU, const uint8_t* predV);

} // namespace talvik
