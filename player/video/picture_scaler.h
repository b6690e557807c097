// Scales a 4:2:0 picture and converts it to 32-bit blue-green-red-x in one
// pass, straight to the size the window draws it. Drawing a picture then
// costs one conversion at the drawn size and a plain copy to the screen,
// instead of a full-size conversion, a copy and a scaled draw. Only for
// showing: snapshots convert at full size through the player's own converter.
//
// A picture at least twice the target's size on both sides is first halved
// (each pixel the mean of a 2 x 2 block, HalvePlane) as often as that holds,
// so that what is left usually shrinks by less than two (the last halving
// row by row, as its rows are needed, never stored whole); then every target
// pixel is interpolated bilinearly between the four nearest samples of each
// plane (pixel centres aligned, chroma at its own resolution) and converted
// with the converter's BT.601 arithmetic (yuv_to_bgr.h), so a flat area keeps
// exactly the colour a snapshot gives it. Each source row is scaled across to
// the target's width once (ScaleColumns), then each target row blends two
// such rows per plane and converts them (BlendToBgra); both steps have vector
// versions beside their plain references.
//
// One scaler per panel, used from one thread at a time (the window's).
#pragma once

#include "player/video/picture_handoff.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvexa {

// The bilinear taps of one axis: target position i (of dstSize) reads source
// samples index[i] and index[i] + 1 (of srcSize) with the weights in
// weights[i]: 128 - f in the low 16 bits, f (0 to 127) in the high 16 bits,
// f the position's fraction in 128ths. Pixel centres are aligned; positions
// before the first sample or past the last are held at it (the last sample's
// taps have f = 0: its missing neighbour weighs nothing).
void BilinearTaps(int srcSize, int dstSize, std::vector<int32_t>& index,
                  std::vector<int32_t>& weights);

// The column taps of one plane's rows, with what the vector version needs:
// per group of four target pixels, a byte shuffle that picks each pixel's two
// samples from the 16 bytes at the group's first index, or 0xff in its first
// byte where those 16 bytes would not hold them or would pass the row's end.
struct ColumnTaps {
    int srcWidth = 0;
    int dstWidth = 0;
    std::vector<int32_t> index, weights;
    std::vector<uint8_t> shuffles; // 16 bytes per whole group of four
    void build(int srcSize, int dstSize);
};

// out[x] (x < taps.dstWidth) = src[i] * (128 - f) + src[i + 1] * f with i and
// f from the taps: a row of taps.srcWidth samples scaled across, in 128ths of
// a sample. The plain reference and the SSE4.1 version that must match it
// (only where cpuHasSse41()).
void ScaleColumns_c(uint16_t* out, const uint8_t* src, const ColumnTaps& taps);
void ScaleColumns_sse41(uint16_t* out, const uint8_t* src, const ColumnTaps& taps);

// One target row of width pixels from rows scaled across (128ths): luma
// (y0 * (128 - f) + y1 * f) / 128^2 rounded, with f from lumaWeights as in
// BilinearTaps, likewise chroma from u0/u1 and v0/v1 with chromaWeights;
// converted as the converter does into blue, green, red, 255 per pixel. The
// plain reference and the AVX2 version that must match it byte for byte
// (only where cpuHasAvx2()).
void BlendToBgra_c(uint8_t* out, int width, const uint16_t* y0, const uint16_t* y1,
                   int32_t lumaWeights, const uint16_t* u0, const uint16_t* u1, const uint16_t* v0,
                   const uint16_t* v1, int32_t chromaWeights);
void BlendToBgra_avx2(uint8_t* out, int width, const uint16_t* y0, const uint16_t* y1,
                      int32_t lumaWeights, const uint16_t* u0, const uint16_t* u1,
                      const uint16_t* v0, const uint16_t* v1, int32_t chromaWeights);

class PictureScaler {
public:
    PictureScaler() = default;
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Writes src scaled to dstWidth x dstHeight into dst (rows of dstStride
    // bytes, 4 bytes a pixel in memory order blue, green, red, 255). False,
    // with nothing written, for an empty source or target.
    bool scale(const PicturePlanes& src, uint8_t* dst, size_t dstStride, int dstWidth,
               int dstHeight);

private:
    // One plane of the picture the rows are scaled from: width x height
    // samples; with halve, the rows scaled are those of this plane halved
    // (HalvePlane), made two source rows at a time.
    struct SourcePlane {
        const uint8_t* pixels;
        int stride;
        int width;
        int height;
        bool halve;
    };
    // Row `row` of plane 0 (luma), 1 or 2 (chroma) scaled across, from a
    // cache of two rows per plane: slot row & 1, so the two rows one target
    // row blends never evict each other.
    const uint16_t* scaledRow(int plane, const SourcePlane& source, int row);

    std::vector<uint8_t> m_halves[2]; // planes of the halved pictures, in turn
    std::vector<uint8_t> m_halvedRow; // one row halved, before it is scaled across
    // The taps of the last sizes, kept while they stay the same.
    int m_fromWidth = 0, m_fromHeight = 0, m_dstWidth = 0, m_dstHeight = 0;
    ColumnTaps m_lumaColumns, m_chromaColumns;
    std::vector<int32_t> m_lumaRows, m_lumaRowWeights;
    std::vector<int32_t> m_chromaRows, m_chromaRowWeights;
    // Per plane and slot: a source row scaled across, and which row it is
    // (-1: none; every picture starts with none).
    std::vector<uint16_t> m_scaledRows[3][2];
    int m_scaledRowIndex[3][2] = {};
};

// dst (dstWidth x dstHeight, rows of dstStride bytes) gets the rounded mean of
// each 2 x 2 block of src (srcWidth x srcHeight); a block reaching past src's
// last column or row repeats it. dstWidth = (srcWidth + 1) / 2 at most,
// likewise the height.
void HalvePlane(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                int srcStride, int srcWidth, int srcHeight);
// The plain reference and the SSE2 version (every x86-64 processor) and AVX2
// version (only where cpuHasAvx2()) that must match it byte for byte;
// HalvePlane runs the AVX2 one where the processor has it, else the SSE2 one.
void HalvePlane_c(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                  int srcStride, int srcWidth, int srcHeight);
#if defined(__x86_64__) || defined(__i386__)
void HalvePlane_avx2(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                     int srcStride, int srcWidth, int srcHeight);
#endif
#if defined(__SSE2__)
void HalvePlane_sse2(uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const uint8_t* src,
                     int srcStride, int srcWidth, int srcHeight);
#endif

} // namespace corvexa
