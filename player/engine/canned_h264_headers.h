// The H.264 sequence headers of the cameras these recordings come from. The
// cameras store only slices; the player feeds the header for the picture
// width ahead of the first frame after each open.
//
// Each header is an MPEG-4 Visual sequence start (00 00 01 B0 01), a visual
// object start (00 00 01 B5 09), then behind 4-byte start codes an SPS (High
// profile, level 4.1, scaling matrices, 4-bit frame numbers, picture order
// count type 2, one reference frame, full range), the PPS 68 EE 3C B0 and an
// SEI with buffering-period and picture-timing messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvexa {

// The header for width 320 (144 bytes), 640 (147) or 1280 (163); empty for
// any other width.
std::span<const uint8_t> cannedH264Header(int width);

// True when the data itself begins with an MPEG-4 Visual sequence start
// (00 00 01 B0), i.e. carries its own header.
bool beginsWithSequenceStart(const uint8_t* data, size_t length);

// What an H.264 decoder opened for width feeds ahead of data: the canned
// header for the first data after an open, unless that data brings its own
// sequence start; nothing otherwise.
std::span<const uint8_t> h264HeaderToInject(int width, bool firstAfterOpen, const uint8_t* data,
                                            size_t length);

} // namespace corvexa
