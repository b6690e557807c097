// How a panel writes the recorded time of a picture and its playback speed.
#pragma once

#include <cstdint>
#include <string>

namespace corvexa {

// "2024-01-01 08:00:11.960": the recorded time (ms since 1970) in the local
// time zone; empty for a negative time.
std::string formatRecordedTime(int64_t recordedMs);

// "2x", "16x", "1/2x", "1/8x" for a speed of 2^log2; empty at 1x.
std::string speedLabel(int log2);

} // namespace corvexa
