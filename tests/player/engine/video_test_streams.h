// Test streams encoded on the spot with libavcodec's encoders, and
// libavcodec's own decode of them as the oracle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace corvexa::testing {

using Packet = std::vector<uint8_t>;

// frameCount pictures of a moving pattern, encoded with libx264 (H.264, Annex
// B, parameter sets in the first key frame) or libavcodec's MPEG-4 Part 2
// encoder (sequence header in the first packet). One packet per picture,
// key frames every 10 pictures.
std::vector<Packet> encodeTestStream(AVCodecID codec, int width, int height, int frameCount);

// What a plain libavcodec decoder gives for the packets, one md5 per picture
// (the player's picture checksum), fed one packet at a time without a final
// drain, as the player feeds them.
std::vector<std::string> referenceDecodeMd5s(AVCodecID codec, const std::vector<Packet>& packets);

} // namespace corvexa::testing
