// Times given on corvexa-cli's command lines, for any command that picks a
// moment of a recording:
//   +SECONDS                   elapsed since the header's start time (fractions allowed)
//   YYYY-MM-DDTHH:MM:SS[.mmm]Z  a UTC date and time
//   YYYY-MM-DDTHH:MM:SS[.mmm]   the same in the machine's local time zone
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvexa::cli {

// Milliseconds since 1970 (UTC) for text, with startTime (seconds since 1970)
// as the base of "+SECONDS"; nullopt for text of any other shape or a date
// that does not exist.
std::optional<int64_t> parseTimeArgument(std::string_view text, uint32_t startTime);

} // namespace corvexa::cli
