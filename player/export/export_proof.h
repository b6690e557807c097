// The proof files written beside an export, and their check:
//   NAME.sha256     SHA-256 of the export (by its file name) and of the source
//                   (by its absolute path), in sha256sum -c format
//   NAME.framemd5   the MD5 of every exported picture's planes, as ffmpeg's
//                   framemd5 muxer prints them, from decoding the export
//   NAME.log.txt    source, size, hash, device, recorded times, version, command
#pragma once

#include "player/export/recording_cut.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvexa::exporting {

// The SHA-256 of a file as 64 lowercase hex digits; nullopt when it cannot be read.
std::optional<std::string> sha256OfFile(const std::string& path);
std::string sha256OfBytes(const uint8_t* data, size_t length);

// Decodes the video of the export (Matroska, MP4, or an .msd clip given with
// its cut) and writes its framemd5 to outPath. False with error set.
bool writeFrameMd5(const std::string& exportPath, const RecordingCut* msdCut,
                   const std::string& outPath, std::string& error);

// Checks every "HASH  NAME" line of a sha256 file (names relative to its
// folder); with report, prints "NAME: OK" or "NAME: FAILED" per line. True
// when all match.
bool verifySha256File(const std::string& path, bool report, std::string& error);

} // namespace corvexa::exporting
