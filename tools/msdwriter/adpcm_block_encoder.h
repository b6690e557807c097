// The writer's IMA ADPCM encoder (header tag "APCM"), matching the player's
// decoder: low nibble first, starting from step index 20.
#pragma once

#include "tools/msdwriter/audio_block_encoder.h"

namespace corvexa::msd {

std::unique_ptr<AudioBlockEncoder> makeAdpcmEncoder(size_t samplesPerBlock = 320);

} // namespace corvexa::msd
