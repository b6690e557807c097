// File names of snapshots: the camera's device name and the frame's local
// date and time, always a bare name in the current directory.
#pragma once

#include "player/snapshot/device_name.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace corvexa {

// deviceNameForFileUtf8 (device_name.h) as a QString.
QString deviceNameForFile(const uint8_t* bytes, size_t maxLength);

// "%s_%04d%02d%02d_%02d%02d%02d.jpg" with the frame's local time. A time of
// 0 or less stands for "now". extension replaces "jpg" (PNG snapshots).
QString snapshotFileName(const QString& prefix, int64_t seconds, const char* extension = "jpg");

// Where snapshots go unless the user chose a folder: the current directory
// when it is writable and not the home directory (a player started from a
// terminal in a case folder saves there), else the pictures folder's Corvexa
// subfolder, created here.
QString defaultSnapshotFolder(const QString& current, const QString& home, const QString& pictures);
// The same for this process: its current directory, $HOME and the XDG
// pictures folder.
QString defaultSnapshotFolder();

} // namespace corvexa
