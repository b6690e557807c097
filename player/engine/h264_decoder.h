// The player's H.264 wrapper over libavcodec, and the process-wide,
// reference-counted binding of the H.264 library that all engines share.
#pragma once

#include "player/engine/libav_picture_decoder.h"

#include <cstdint>

namespace corvexa {

// Called for each decoded picture, inside DecodeH264, on the decoding thread.
// bytesConsumed counts the bytes decoded since the previous picture.
using H264PictureCallback = int (*)(const PictureDescriptor* picture, int bytesConsumed, void* user,
                                    uint32_t second, uint32_t milliseconds, int extra);

struct H264Decoder {
    H264PictureCallback pictureCallback = nullptr;
    LibavPictureDecoder codec; // the library's context, decoder and frame
    int opened = 0;
    void* user = nullptr; // the engine's owner, handed back to the callback
    int bytesConsumed = 0;
    // Valid during one DecodeH264 call: what the callback is given besides the picture.
    uint32_t second = 0;
    uint32_t milliseconds = 0;
    int extra = 0;
};

// A decoder with one decoding thread, or nullptr when the library is not
// bound or the decoder cannot be opened.
H264Decoder* OpenH264Decoder(H264PictureCallback callback, void* user);

// Decodes one whole payload (Annex B, any number of NAL units). Returns 0, or
// -3 when the library reports an error for it; the rest of that payload is
// dropped and the next payload decodes normally.
int DecodeH264(H264Decoder* decoder, const uint8_t* data, int length, uint32_t second,
               uint32_t milliseconds, int extra);

// Frees the decoder and releases its hold on the library; returns the
// library's reference count left.
int CloseH264Decoder(H264Decoder* decoder);

// Binding states.
constexpr int kH264NotLoaded = -1;
constexpr int kH264Loaded = 0;
constexpr int kH264LoadFailed = -2; // final for the process
constexpr int kH264LockFailed = -3;

// The process-wide lock that guards the binding.
constexpr char kInitH264LockName[] = "App_InitH264Lock";

// Takes a reference on the library, loading it first when nobody holds it.
// Returns the load state: 0 bound, -2 loading failed (not retried).
int AcquireH264Library();
// Drops a reference; the library is unbound when the last one goes. Returns
// the reference count left.
int ReleaseH264Library();

// What binding the library means here: 0 when libavcodec's H.264 decoder is
// usable, otherwise a system error code, which is printed once as
// "load librady failed %d". Tests put in a failing loader to reach that path;
// setting a loader also forgets an earlier failure while no decoder is open.
using H264LibraryLoader = int (*)();
int defaultH264LibraryLoader();
void setH264LibraryLoader(H264LibraryLoader loader);
int h264LibraryReferenceCount();

} // namespace corvexa
