// Writing a cut into Matroska or MP4 through libavformat: video packets copied
// from the records (H.264 and MPEG-4 are never re-encoded; the camera record
// stream, which neither container carries, is decoded by libtalvik and
// re-encoded by libx264 at a visually lossless quality), sound copied (G.711 into Matroska) or
// decoded by our decoders into PCM (Matroska) or AAC (MP4), and a subtitle
// track of the recorded date-time, one cue per second. Timestamps in
// milliseconds from the first second's start, taken from each record's
// second and milliseconds, so gaps stay gaps.
#pragma once

#include "player/export/export_control.h"
#include "player/export/recording_cut.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvexa::exporting {

enum class ContainerKind { Matroska, Mp4 };

// What a decoder needs ahead of the first packet of the cut's video: the
// parameter sets of H.264 (the stream's own, or the cameras' canned ones for
// a stream of slices only) or the MPEG-4 Visual headers before the first
// picture, as Annex B / start-code bytes. Empty when none are found.
std::vector<uint8_t> videoCodecData(const RecordingCut& cut);

// True when the cut's video goes into Matroska and MP4 re-encoded (the camera
// record stream), false when its packets are copied.
bool containerReencodes(const RecordingHeader& header);

// The libx264 settings of a re-encoded export, for the messages that say so.
inline constexpr int kReencodeCrf = 14;
inline constexpr const char* kReencodePreset = "fast";

// Writes the cut to path, reporting the fraction done after every frame.
// False with error set on failure or when cancelled (a partial file is removed).
bool writeContainer(const std::string& path, ContainerKind kind, const RecordingCut& cut,
                    const ExportControl& control, std::string& error);

} // namespace corvexa::exporting
