// Real picture records for the library tests: libx264 pictures of synthetic
// texture, rewritten by talvik-wrap, with the original stream beside them.
#pragma once

#include "tools/talvik-wrap/constrained_encoder.h"
#include "tools/talvik-wrap/transcoder.h"

#include <cstdint>
#include <vector>

namespace talvik_test {

struct WrappedPicture {
    std::vector<uint8_t> annexB; // the encoder's packet
    std::vector<uint8_t> record; // the picture record
    // The record's payload split into the size-code byte and the reduced slice.
    uint8_t sizeCode() const;
    std::vector<uint8_t> slice() const;
};

// `count` pictures of width x height at qp, an intra picture every
// keyInterval pictures; the scene changes slowly from picture to picture.
std::vector<WrappedPicture> encodePictures(int width, int height, int qp, int count,
                                           int keyInterval);

// `count` intra pictures of width x height at qp.
std::vector<WrappedPicture> encodeIntraPictures(int width, int height, int qp, int count);

// A picture record with the given header byte and reduced slice bytes.
std::vector<uint8_t> pictureRecord(uint8_t headerByte, const std::vector<uint8_t>& slice);

} // namespace talvik_test
