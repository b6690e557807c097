// libx264 through libavcodec, set up for the camera stream subset: baseline,
// CAVLC, one slice per picture (a single encoder thread), deblocking off,
// constant QP with adaptive quantisation off, chroma QP offset 0, one
// reference, whole-sample motion search (subme 0).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace talvik_wrap {

struct EncoderSettings {
    int width = 352;
    int height = 288;
    int qp = 26;
    int keyInterval = 1; // 1: every picture intra
    // In-stream deblocking (offsets 0). The camera stream has none; tests use
    // it to compare the decoder's output filter with the standard's.
    bool deblocking = false;
    // Exhaustive whole-sample search instead of the hexagon search. It finds
    // the true displacement of moving texture more often (fewer odd vectors),
    // but libx264 then picks more intra macroblocks in P pictures.
    bool exhaustiveSearch = false;
    // Quarter-sample motion search (subme 7) instead of whole samples only.
    bool quarterSampleSearch = false;
};

// A 4:2:0 picture with tightly packed planes.
struct YuvPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;
};

// Rich synthetic texture: noise, gradients, edges and flat areas that vary
// with the picture index, deterministic for a given seed.
YuvPicture makeSyntheticPicture(int width, int height, int index, uint32_t seed);

struct Motion {
    int dx, dy; // luma samples per picture
};

// A still textured background with two 64x64 textured squares gliding across
// it at the given speeds: P_Skip runs around them, whole-sample vectors
// inside. Throws SyntaxError once a square would leave the picture.
YuvPicture makeMovingSquaresPicture(int width, int height, int index, const Motion (&motion)[2]);

class ConstrainedEncoder {
public:
    explicit ConstrainedEncoder(const EncoderSettings& settings);
    ~ConstrainedEncoder();
    ConstrainedEncoder(const ConstrainedEncoder&) = delete;
    ConstrainedEncoder& operator=(const ConstrainedEncoder&) = delete;

    // Encodes one picture; returns the Annex B packets that came out.
    std::vector<std::vector<uint8_t>> encode(const YuvPicture& picture);
    // Drains the encoder.
    std::vector<std::vector<uint8_t>> flush();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace talvik_wrap
