/*
 * Cuts a fuzz input into payloads at each marker and builds inputs of the same layout. Joined
 * payloads split back unchanged if there is at least one, none contains the marker and maxChunks
 * is not exceeded.
 */
#include "tests/fuzz/fuzz_chunks.h"

#include <algorithm>

namespace corvexa::fuzz {

ChunkedInput splitChunks(const uint8_t* data, size_t size, size_t maxChunks) {
    ChunkedInput input;
    if (size == 0)
        return input;
    input.options = data[0];
    const uint8_t* at = data + 1;
    const uint8_t* const end = data + size;
    const auto* marker = reinterpret_cast<const uint8_t*>(kChunkMarker.data());
    while (input.chunks.size() < maxChunks) {
        // Without another marker, cut equals end and the rest is the last payload. A marker at the
        // very end yields a final empty payload.
        const uint8_t* cut = std::search(at, end, marker, marker + kChunkMarker.size());
        input.chunks.emplace_back(at, static_cast<size_t>(cut - at));
        if (cut == end)
            break;
        at = cut + kChunkMarker.size();
    }
    return input;
}

std::vector<uint8_t> joinChunks(uint8_t options, const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> out{options};
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            out.insert(out.end(), kChunkMarker.begin(), kChunkMarker.end());
        out.insert(out.end(), chunks[i].begin(), chunks[i].end());
    }
    return out;
}

} // namespace corvexa::fuzz
