// libavcodec as an independent reference for the audio codec tests: whole
// streams encoded or decoded in one go by a named codec, 8000 Hz mono.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa::test {

// Encodes pcm as one continuous stream; bitRate 0 leaves the codec's default.
std::vector<uint8_t> libavEncode(const std::string& codecName, const std::vector<int16_t>& pcm,
                                 int bitRate);

// Decodes a whole stream in one packet; bitsPerCodedSample 0 leaves it unset.
std::vector<int16_t> libavDecode(const std::string& codecName, const std::vector<uint8_t>& stream,
                                 int bitsPerCodedSample);

// A tone of the given frequency and amplitude at 8000 Hz.
std::vector<int16_t> makeTone(size_t samples, double frequency, double amplitude);

// Signal-to-noise ratio of decoded against reference, in decibels.
double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);

} // namespace corvexa::test
