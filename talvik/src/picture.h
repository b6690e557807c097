// One picture record: size code, picture buffers, the reduced slice header,
// the macroblock loop, the end-of-picture steps and the hand-out.
#pragma once

#include "talvik/src/decoder_context.h"

namespace talvik {

// The output arguments of telmor_decodePic. Arguments the chosen form does
// not use may be null.
struct PictureOutput {
    uint8_t* buffer;
    int stride;
    int* width;
    int* height;
    int convert;
    uint8_t** y;
    uint8_t** u;
    uint8_t** v;
    int* lumaStride;
};

enum PictureResult : int {
    kPictureDecoded = 0,
    kPictureFailed = 1,
    kPictureSkipped = 2, // another size than the decoder's
};

PictureResult decodePicture(DecoderContext* decoder, const uint8_t* payload, int32_t length,
                            const PictureOutput& output);

// Releases every size-dependent buffer; the decoder's other state is kept.
void freePictureBuffers(DecoderContext* decoder);

void extendBorders(const DecoderContext* decoder, const PlaneSet& planes);
void buildHalfPelPlanes(DecoderContext* decoder, const PlaneSet& planes);
void deliverPicture(DecoderContext* decoder, const PictureOutput& output);

// 16-byte aligned allocation, released with freeAligned; null on failure.
void* allocateAligned(size_t bytes);
void freeAligned(void* p);

} // namespace talvik
