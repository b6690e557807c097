// File names of snapshots: the camera's device name and the frame's local
// date and time, always a bare name in the current directory.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace corvexa {

// Bytes of the name prefix, the terminating NUL included.
constexpr size_t kNamePrefixSize = 32;

// The device name as text for a file name. The bytes are taken up to the
// first NUL (at most maxLength), cut to kNamePrefixSize - 1 bytes at a
// character boundary, read as UTF-8 when they are valid UTF-8 and as Big5
// (code page 950) otherwise. Characters that would leave the current
// directory, hide the file or are not printable ('/', '\\', control
// characters, leading dots) become '_'.
QString deviceNameForFile(const uint8_t* bytes, size_t maxLength);

// "%s_%04d%02d%02d_%02d%02d%02d.jpg" with the frame's local time. A time of
// 0 or less stands for "now".
QString snapshotFileName(const QString& prefix, int64_t seconds);

} // namespace corvexa
