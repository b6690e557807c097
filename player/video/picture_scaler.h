// Scales a 4:2:0 picture and converts it to 32-bit blue-green-red-x in one
// pass (libswscale, area averaging), straight to the size the window draws
// it. Drawing a picture then costs one conversion at the drawn size and a
// plain copy to the screen, instead of a full-size conversion, a copy and a
// scaled draw. Only for showing: snapshots convert at full size through the
// player's own converter.
//
// A picture at least twice the target's size on both sides is first halved
// (each pixel the mean of a 2 x 2 block, HalvePlane) as often as that holds:
// libswscale's area filter then works on a quarter of the samples or fewer
// with a short filter, which costs a fraction of the long filter on the full
// picture, and the result is still an average over each target pixel's area.
//
// One scaler per panel, used from one thread at a time (the window's).
#pragma once

#include "player/video/picture_handoff.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

namespace corvexa {

class PictureScaler {
public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Writes src scaled to dstWidth x dstHeight into dst (rows of dstStride
    // bytes, 4 bytes a pixel in memory order blue, green, red, 255). False,
    // with nothing written, for an empty source or target.
    bool scale(const PicturePlanes& src, uint8_t* dst, size_t dstStride, int dstWidth,
               int dstHeight);

private:
    SwsContext* m_context = nullptr;  // kept while the sizes stay the same
    std::vector<uint8_t> m_halves[2]; // planes of the halved pictures, in turn
};

// dst (dstWidth x dstHeight, rows of dstStride bytes) gets the rounded mean of
// each 2 x 2 block of src (srcWidth x srcHeight); a block reaching past src's
// last column or row repeats it. dstWidth = (srcWidth + 1) / 2 at most,
// likewise the height.
void HalvePlane(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                int srcStride, int srcWidth, int srcHeight);
// The plain reference and the SSE2 version (every x86-64 processor) that must
// match it byte for byte; HalvePlane runs the SSE2 one where it is built.
void HalvePlane_c(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                  int srcStride, int srcWidth, int srcHeight);
#if defined(__SSE2__)
void HalvePlane_sse2(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                     int srcStride, int srcWidth, int srcHeight);
#endif

} // namespace corvexa
