// Times given on corvexa-cli's command lines and in the window's go-to box,
// for anything that picks a moment of a recording:
//   +SECONDS                   elapsed since the header's start time (fractions allowed)
//   YYYY-MM-DDTHH:MM:SS[.mmm]Z  a UTC date and time
//   YYYY-MM-DDTHH:MM:SS[.mmm]   the same in the machine's local time zone
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvexa {

// Milliseconds since 1970 (UTC) for text, with startTime (seconds since 1970)
// as the base of "+SECONDS"; nullopt for text of any other shape or a date
// that does not exist.
std::optional<int64_t> parseTimeArgument(std::string_view text, uint32_t startTime);

// What a user types to go to a moment: the forms above, a date and time
// written with a space instead of the T ("2024-01-01 08:00:11.960", as the
// picture's overlay shows it), or a time since the start as MM:SS or
// H:MM:SS (fractions of a second allowed). Spaces around it are ignored.
std::optional<int64_t> parseTypedTime(std::string_view text, uint32_t startTime);

} // namespace corvexa
