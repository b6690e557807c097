// Test streams encoded on the spot with libavcodec's encoders, and
// libavcodec's own decode of them as the oracle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace corvexa::testing {

using Packet = std::vector<uint8_t>;

// frameCount pictures of a moving, textured pattern, encoded with libx264
// (H.264, Annex B, parameter sets in the first key frame) or libavcodec's
// MPEG-4 Part 2 encoder (sequence header in the first packet). One packet per
// picture, key frames every 10 pictures.
std::vector<Packet> encodeTestStream(AVCodecID codec, int width, int height, int frameCount);

// The same pattern through an encoder the caller has set up and opened
// (YUV420P, its own size); the context is drained and left open.
std::vector<Packet> encodePattern(AVCodecContext* openedEncoder, int frameCount);

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::string md5; // the player's picture checksum
    bool operator==(const DecodedPicture&) const = default;
};

// What a plain libavcodec decoder gives for the packets, fed one packet at a
// time without a final drain, as the player feeds them.
std::vector<DecodedPicture> referenceDecode(AVCodecID codec, const std::vector<Packet>& packets);
std::vector<std::string> referenceDecodeMd5s(AVCodecID codec, const std::vector<Packet>& packets);

} // namespace corvexa::testing
