// The MPEG-4 Visual decoder interface the engine drives, over libavcodec's
// MPEG-4 Part 2 decoder. Pictures are handed to the callback synchronously,
// inside MPEG4_AddData.
#pragma once

#include <cstdint>

namespace corvexa {

struct Mpeg4Decoder;

// Parameters 1, 2 and 12 carry nothing (always 0); the others are the
// picture's size, planes and strides (one stride for both chroma planes), the
// second and milliseconds given to MPEG4_AddData, and the user value given to
// MPEG4_Open.
using Mpeg4PictureCallback = uint8_t (*)(uint32_t unused1, uint32_t unused2, int width, int height,
                                         const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                         int yStride, int uvStride, uint32_t second,
                                         uint32_t milliseconds, uint32_t unused12, void* user);

// A decoder for pictures of the given size, or nullptr on failure.
Mpeg4Decoder* MPEG4_Open(Mpeg4PictureCallback callback, void* user, int width, int height);

// Decodes one payload; calls the callback for each picture it produces.
// Returns 0, or a negative value when the library rejects the payload.
int MPEG4_AddData(Mpeg4Decoder* decoder, const uint8_t* data, int length, uint32_t second,
                  uint32_t milliseconds, int flags);

void MPEG4_Close(Mpeg4Decoder* decoder);

} // namespace corvexa
