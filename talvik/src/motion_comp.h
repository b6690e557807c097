// Inter prediction of one macroblock from the reference picture and its three
// half-sample planes. Vectors are clamped to -64..63 quarter samples before
// use, which with the 16-sample border keeps every read inside the padded
// planes; the stored vectors stay as decoded.
#pragma once

#include "talvik/src/decoder_context.h"

namespace talvik {

// Sub-macroblock shapes of P_8x8 quadrants, as stored in MbRecord::subShape
// at each quadrant's first raster block.
enum SubShape : uint8_t {
    kSubShape8x8 = 3,
    kSubShape8x4 = 5,
    kSubShape4x8 = 6,
    kSubShape4x4 = 7,
};

// Clamps one vector component for motion compensation.
constexpr int clampMvComponent(int v) {
    return v < -64 ? -64 : v > 63 ? 63 : v;
}

// True when a clamped vector of curMb has a fraction, so its prediction reads
// the half-sample planes. A macroblock of one partition (mbType 0: P_Skip,
// P_L0_16x16) holds one vector in all its blocks, so its first block answers.
inline bool readsHalfPelPlanes(const MbRecord& mb) {
    const int vectors = mb.mbType == 0 ? 1 : 16;
    int fractions = 0;
    for (int i = 0; i < vectors; i++)
        fractions |= clampMvComponent(mb.mv[i].x) | clampMvComponent(mb.mv[i].y);
    return (fractions & 3) != 0;
}

// Fills dst (16 x 16, stride dstStride) with the luma prediction of curMb
// from its mbType, subShape and mv. A P_8x8 quadrant of unknown shape is left
// unwritten.
void predictInterLuma(const DecoderContext* d, uint8_t* dst, ptrdiff_t dstStride = 16);

// Fills the two 8 x 8 chroma predictions (stride 8) with whole-sample copies.
void predictInterChroma(const DecoderContext* d, uint8_t* dstU, uint8_t* dstV);

} // namespace talvik
