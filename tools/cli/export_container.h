// Writing a cut into Matroska or MP4 through libavformat: video packets copied
// from the records (never re-encoded), sound copied (G.711 into Matroska) or
// decoded by our decoders into PCM (Matroska) or AAC (MP4), and a subtitle
// track of the recorded date-time, one cue per second. Timestamps in
// milliseconds from the first second's start, taken from each record's
// second and milliseconds, so gaps stay gaps.
#pragma once

#include "tools/cli/recording_cut.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace corvexa::cli {

enum class ContainerKind { Matroska, Mp4 };

// What a decoder needs ahead of the first packet of the cut's video: the
// parameter sets of H.264 (the stream's own, or the cameras' canned ones for
// a stream of slices only) or the MPEG-4 Visual headers before the first
// picture, as Annex B / start-code bytes. Empty when none are found.
std::vector<uint8_t> videoCodecData(const RecordingCut& cut);

// Writes the cut to path; progress(done, total) after every second. False with
// error set on failure (a partial file is removed).
bool writeContainer(const std::string& path, ContainerKind kind, const RecordingCut& cut,
                    const std::function<void(size_t, size_t)>& progress, std::string& error);

} // namespace corvexa::cli
