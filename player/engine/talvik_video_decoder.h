// The camera record stream (video codec tag "H264") decoded by libtalvik,
// behind the engine's decoder seam like the libavcodec decoders.
//
// Each video payload is one record-container buffer: a picture record and
// sometimes a motion record. The library keeps its reference picture when it
// refuses a picture; the pictures after a refused one would predict from a
// reference that misses it, so they are skipped until the next key picture.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvexa {

// What the picture record of a payload is, read from its first bytes the way
// the library walks the records.
enum class TalvikPictureKind {
    None,  // no picture record, or one too short to tell
    Key,   // slice type I
    Other, // slice type P (or any other)
};
TalvikPictureKind talvikPictureKind(const uint8_t* data, size_t length);

// Opens a libtalvik decoder that hands its pictures to sink. deblocking is
// read before every payload, so a change applies from the next picture; it
// must outlive the decoder. nullptr when the library runs out of memory.
std::unique_ptr<IVideoDecoder> openTalvikVideoDecoder(IPictureSink& sink,
                                                      const std::atomic<bool>& deblocking);

} // namespace corvexa
