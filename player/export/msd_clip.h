// An .msd clip of a cut: the header and the cut's second, video and audio
// records copied byte for byte, with only what points elsewhere rewritten:
// the links between records, the header's start time (the first second's),
// first- and last-second offsets and seek index.
#pragma once

#include "player/export/recording_cut.h"

#include <cstdint>
#include <vector>

namespace corvexa::exporting {

std::vector<uint8_t> buildMsdClip(const RecordingView& source, const RecordingCut& cut);

} // namespace corvexa::exporting
