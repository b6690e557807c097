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
#include <vector>

namespace corvexa {

// What the picture record of a payload is, read from its first bytes the way
// the library walks the records.
enum class TalvikPictureKind {
    None,  // no picture record, or one too short to tell
    Key,   // slice type I
    Other, // slice type P (or any other)
};
TalvikPictureKind talvikPictureKind(const uint8_t* data, size_t length);

// The motion record of one payload as libtalvik read it (telmor_area_get_info).
enum class MotionState {
    None,    // the flag was 0
    NoAreas, // motion, area mask 0
    InAreas, // motion in the areas of the mask
};
struct MotionAreas {
    MotionState state = MotionState::None;
    uint16_t mask = 0;
    // For each of areas 0 and 1 in the mask, in that order: its value and
    // its 256 data bytes (the decoder's, valid only during the call).
    uint16_t values[2] = {};
    const uint8_t* data[2] = {};
};

// The macroblocks of a width x height picture inside the motion areas of
// areas: the data of each area in the mask holds one bit per 16 x 16
// macroblock in raster order, least significant bit first (the camera's
// layout, and msdmux --talvik's), so 256 bytes reach 2048 macroblocks and
// the ones past them count as still. mask becomes one byte per macroblock,
// non-zero inside an area. False, with mask cleared, unless areas is InAreas
// with at least one macroblock set.
bool motionMacroblockMask(const MotionAreas& areas, int width, int height,
                          std::vector<uint8_t>& mask);

// Receives the motion records of the payloads a decoder reads, for the
// motion-area outline over the picture. Called on the worker thread inside
// the decode call, with the engine's decoder lock held, before the payload's
// picture goes to the picture sink; must not wait for the user-interface
// thread. second and milliseconds are the frame's.
class IMotionObserver {
public:
    virtual ~IMotionObserver() = default;
    virtual void onMotionAreas(const MotionAreas& areas, uint32_t second,
                               uint32_t milliseconds) = 0;
};

// Opens a libtalvik decoder that hands its pictures to sink, each with its
// payload's motion areas (PictureDescriptor::motionMacroblocks), and, when
// motionObserver is not null, the motion records it reads to motionObserver.
// deblocking is read before every payload, so a change applies from the next
// picture; it and motionObserver must outlive the decoder. nullptr when the
// library runs out of memory.
std::unique_ptr<IVideoDecoder> openTalvikVideoDecoder(IPictureSink& sink,
                                                      const std::atomic<bool>& deblocking,
                                                      IMotionObserver* motionObserver = nullptr);

} // namespace corvexa
