// The audio of a recording file as the engine should hand it to the pipe:
// every audio frame payload, second by second, in file order, and what a
// fresh decoder of the header's codec makes of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa::test {

struct RecordingAudio {
    uint32_t codecTag = 0;
    std::vector<std::vector<uint8_t>> blocks;
};

// Empty blocks when the file cannot be read.
RecordingAudio readRecordingAudio(const std::string& path);

// Decodes blocks in order with one fresh decoder of the codec, as the pipe
// does; then silenceBuffers more device buffers of 1000 samples of the
// pipe's silence, continuing the same decoder state.
std::vector<int16_t> decodeDirectly(const RecordingAudio& audio, int silenceBuffers);

} // namespace corvexa::test
