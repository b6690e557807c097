// The heart of msdmux: encode the input, lay it out second by second into a
// recording, damage it as asked, and write it.
#pragma once

#include "tools/msdmux/msdmux_options.h"

#include <cstdint>
#include <string>

namespace corvexa::msdmux {

struct MuxReport {
    int seconds = 0;
    int64_t videoFrames = 0;
    int64_t keyFrames = 0;
    int64_t audioBlocks = 0;
    uint64_t bytes = 0;
};

// False, with the reason in error, when the input cannot be read, the
// encoder fails or the output cannot be written.
bool muxRecording(const MuxOptions& options, MuxReport& report, std::string& error);

} // namespace corvexa::msdmux
