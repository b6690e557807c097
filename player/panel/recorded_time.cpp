/*
 * Turns a recorded time and a speed exponent into the short texts a panel shows.
 */
#include "player/panel/recorded_time.h"

#include <cstdio>
#include <ctime>

namespace corvexa {

std::string formatRecordedTime(int64_t recordedMs) {
    if (recordedMs < 0)
        return {};
    // Negative times are already gone, so the remainder is a plain millisecond part: 1500 gives
    // second 1 and ".500".
    const std::time_t seconds = static_cast<std::time_t>(recordedMs / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(recordedMs % 1000));
    return text;
}

std::string speedLabel(int log2) {
    if (log2 == 0)
        return {};
    if (log2 > 0)
        return std::to_string(1 << log2) + "x";
    // For -3 the shift is 1 << 3, giving "1/8x".
    return "1/" + std::to_string(1 << -log2) + "x";
}

} // namespace corvexa
