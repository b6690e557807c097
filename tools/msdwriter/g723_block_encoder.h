// The writer's G.723-24 encoder (header tag "G723"), matching the player's
// decoder: 3-bit G.726 codes packed least-significant bits first.
#pragma once

#include "tools/msdwriter/audio_block_encoder.h"

namespace corvexa::msd {

// Null when samplesPerBlock is not a whole number of 8-sample groups (each
// block must end on a byte boundary) or libavcodec lacks the encoder.
std::unique_ptr<AudioBlockEncoder> makeG723Encoder(size_t samplesPerBlock = 320);

} // namespace corvexa::msd
