// Fuzz inputs that drive several calls: an options byte, then the payload of
// each call, the payloads separated by a marker the fuzzer can learn from the
// dictionary. The seed writer joins real payloads the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvexa::fuzz {

inline constexpr std::string_view kChunkMarker = "FUZZ|CUT";

struct ChunkedInput {
    uint8_t options = 0;
    std::vector<std::span<const uint8_t>> chunks; // views into the input
};

// At most maxChunks payloads; the rest of the input is ignored.
ChunkedInput splitChunks(const uint8_t* data, size_t size, size_t maxChunks);

std::vector<uint8_t> joinChunks(uint8_t options, const std::vector<std::vector<uint8_t>>& chunks);

} // namespace corvexa::fuzz
