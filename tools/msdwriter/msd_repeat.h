// Long recordings for tests and benchmarks of large files: the seconds of a
// finished recording written again and again, one after another, into a file
// on disk. Every copy's second times run on after the previous copy's and
// every link is moved to where its record now lies; the header's last second
// and seek index describe the whole file. Only one second is held in memory
// at a time, so the file may be far larger than memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvexa::msd {

struct RepeatedRecording {
    uint64_t bytes = 0;   // the file's size; 0 when it could not be written
    uint64_t seconds = 0; // second records written
};

// Writes seconds of source (a recording whose second records each start the
// block of their own frames, as MsdWriter lays them out) to path until the
// next second would pass targetBytes; links are 32-bit, so targetBytes is
// held below 2^31. The seek index spans the file in at most 100 spans.
RepeatedRecording writeRepeatedRecording(std::span<const uint8_t> source, const std::string& path,
                                         uint64_t targetBytes);

} // namespace corvexa::msd
