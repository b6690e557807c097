// The camera record stream (video tag "H264") for msdmux --talvik: pictures
// encoded by talvik-wrap's constrained libx264 encoder and wrapped as picture
// records (a P picture the stream format refuses comes out as a key picture),
// each payload led by a motion record where the writer was asked for one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvik_wrap {
class RecordStreamEncoder;
}

namespace corvexa::msdmux {

class MediaSource;

// The synthetic input of msdmux --talvik: a still textured background with two
// textured 64 x 64 squares gliding across it at 2 luma samples per picture in
// each direction, bouncing off the edges, so libx264 codes most of every P
// picture with P_Skip and even whole-sample vectors, which the record stream
// takes; the sound is the usual synthetic tone. width and height at least 128.
std::unique_ptr<MediaSource> makeGlidingSquaresSource(int width, int height);

// Whether the record stream holds pictures of this size.
bool talvikSizeSupported(int width, int height);

// A motion record: flag set, area mask 1 (area 0 only), area 0's value and
// data (value: the number of changed macroblocks; data: one bit per
// macroblock in raster order, least significant bit first, set where the
// macroblock changed).
std::vector<uint8_t> talvikMotionRecord(uint16_t changedMacroblocks,
                                        const std::vector<uint8_t>& changedBits);

struct TalvikStreamSettings {
    int width = 352;
    int height = 288;
    int fps = 25;
    int keyInterval = 25;
    std::vector<int> motionSeconds; // seconds (from 0) whose pictures carry a motion record
    bool motionOnChange = false;    // also every picture that changed a lot
};

struct TalvikPicture {
    std::vector<uint8_t> payload;  // the video payload: [motion record] picture record
    std::vector<uint8_t> original; // libx264's access unit the picture record came from
    bool key = false;
    bool motion = false;
};

class TalvikStreamEncoder {
public:
    // Throws talvik_wrap::SyntaxError when the encoder cannot be set up.
    explicit TalvikStreamEncoder(const TalvikStreamSettings& settings);
    ~TalvikStreamEncoder();
    TalvikStreamEncoder(const TalvikStreamEncoder&) = delete;
    TalvikStreamEncoder& operator=(const TalvikStreamEncoder&) = delete;

    // Encodes picture number index from tightly or loosely packed planes
    // (chroma rows of half the width). Throws talvik_wrap::SyntaxError when
    // even a key picture is refused.
    TalvikPicture encode(int64_t index, const uint8_t* y, int yStride, const uint8_t* u,
                         int uStride, const uint8_t* v, int vStride);

private:
    TalvikStreamSettings m_settings;
    std::unique_ptr<talvik_wrap::RecordStreamEncoder> m_encoder;
    std::vector<uint8_t> m_previousLuma; // empty before the first picture
};

} // namespace corvexa::msdmux
