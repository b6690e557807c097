// The checksum by which decoded pictures are compared: md5 over the Y rows,
// then the U rows, then the V rows, each W x H ((W+1)/2 x (H+1)/2 for chroma)
// bytes with no padding, as 32 lowercase hex digits.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <string>

namespace corvexa {

std::string pictureMd5(const PictureDescriptor& picture);

} // namespace corvexa
