// The camera's device name as text for a file name, without Qt: snapshot
// names (snapshot_name.h) and export names (player/export) both take it from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvexa {

// Bytes of the name prefix, the terminating NUL included.
constexpr size_t kNamePrefixSize = 32;

// The device name as UTF-8 for a file name. The bytes are taken up to the
// first NUL (at most maxLength), cut to kNamePrefixSize - 1 bytes at a
// character boundary, read as UTF-8 when they are valid UTF-8 and as Big5
// (code page 950) otherwise. Characters that would leave the current
// directory, hide the file or are not printable ('/', '\\', control
// characters, leading dots) become '_'.
std::string deviceNameForFileUtf8(const uint8_t* bytes, size_t maxLength);

} // namespace corvexa
