/*
 * Reads times typed by a user or given as an argument and returns milliseconds since 1970, or
 * nothing when the text does not fit a known form. Both entry points rest on the same two parsers,
 * one for elapsed seconds counted from the recording's start and one for a full date and time. The
 * typed form first trims spaces and handles the clock-like notations, then passes whatever is left
 * to the argument form.
 */
#include "player/panel/time_argument.h"

#include <cctype>
#include <ctime>
#include <string>

namespace corvexa {

namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads exactly count digits at text[at]; false when any is missing.
bool readDigits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size())
        return false;
    // A failure further on leaves a partial number here, so callers use value only after true.
    value = 0;
    for (size_t k = at; k < at + count; ++k) {
        if (!isDigit(text[k]))
            return false;
        value = value * 10 + (text[k] - '0');
    }
    return true;
}

// "+SECONDS[.FRACTION]": milliseconds, rounded to the nearest.
std::optional<int64_t> parseElapsed(std::string_view digits) {
    int64_t whole = 0;
    size_t k = 0;
    for (; k < digits.size() && isDigit(digits[k]); ++k) {
        whole = whole * 10 + (digits[k] - '0');
        // Tested after each digit, which stops a long run of digits well before 64 bits overflow.
        if (whole > 100LL * 365 * 86400)
            return std::nullopt;
    }
    // A digit is required before the point, so ".5" is refused, and the check below refuses "5."
    // as well.
    if (k == 0)
        return std::nullopt;
    int64_t ms = whole * 1000;
    if (k == digits.size())
        return ms;
    if (digits[k] != '.' || k + 1 == digits.size())
        return std::nullopt;
    // Up to four fraction digits count (the fourth only rounds); more are ignored.
    int64_t fraction = 0;
    // For "1.2345" the digits add up to 2000 + 300 + 40 + 5 = 2345, and (2345 + 5) / 10 gives 235,
    // so the result is 1235 ms. A fraction such as .9996 rounds up to a full second.
    int scale = 10000;
    for (size_t f = k + 1; f < digits.size(); ++f) {
        if (!isDigit(digits[f]))
            return std::nullopt;
        if (scale > 1) {
            scale /= 10;
            fraction += (digits[f] - '0') * scale;
        }
    }
    return ms + (fraction + 5) / 10;
}

// The month indexes the table, so it must be 1 to 12; parseDateTime tests the month before it
// calls this.
int daysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<int64_t> parseDateTime(std::string_view text) {
    int year, month, day, hour, minute, second;
    if (text.size() < 19 || !readDigits(text, 0, 4, year) || text[4] != '-' ||
        !readDigits(text, 5, 2, month) || text[7] != '-' || !readDigits(text, 8, 2, day) ||
        text[10] != 'T' || !readDigits(text, 11, 2, hour) || text[13] != ':' ||
        !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second))
        return std::nullopt;
    size_t at = 19;
    int millis = 0;
    if (at < text.size() && text[at] == '.') {
        // Exactly three digits are taken: ".5" fails here, and a fourth digit fails the
        // end-of-text test below.
        if (!readDigits(text, at + 1, 3, millis))
            return std::nullopt;
        at += 4;
    }
    bool utc = false;
    if (at < text.size() && text[at] == 'Z') {
        utc = true;
        ++at;
    }
    // The ranges are checked by hand because mktime would quietly turn 31 April into 1 May.
    if (at != text.size() || year < 1970 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1; // local time: let the zone's rules say whether summer time applies
    const std::time_t t = utc ? timegm(&tm) : std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(t) * 1000 + millis;
}

} // namespace

// Only the "+" form uses startTime; a date and time is absolute.
std::optional<int64_t> parseTimeArgument(std::string_view text, uint32_t startTime) {
    if (!text.empty() && text[0] == '+') {
        const auto elapsed = parseElapsed(text.substr(1));
        if (!elapsed)
            return std::nullopt;
        return static_cast<int64_t>(startTime) * 1000 + *elapsed;
    }
    return parseDateTime(text);
}

std::optional<int64_t> parseTypedTime(std::string_view text, uint32_t startTime) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    // A date and a time apart by a space, as the picture's overlay writes them.
    if (text.size() > 10 && text[10] == ' ' && text[4] == '-') {
        // The view cannot be modified, so the separator is replaced in a copy.
        std::string joined(text);
        joined[10] = 'T';
        return parseDateTime(joined);
    }
    // [H:]MM:SS[.fraction] since the start.
    const size_t colon = text.find(':');
    // The length limit keeps out full dates written with a T, which contain colons too and are at
    // least 19 characters long.
    if (colon != std::string_view::npos && text.size() < 19) {
        int64_t seconds = 0;
        std::string_view rest = text;
        for (int field = 0;; ++field) {
            const size_t end = rest.find(':');
            if (end == std::string_view::npos)
                break;
            int value = 0;
            if (end == 0 || end > 3 || field > 1 || !readDigits(rest, 0, end, value))
                return std::nullopt;
            // Despite its name this counts minutes. "1:02:03.5" gives 1, then 1 * 60 + 2 = 62, and
            // the result is 62 * 60000 + 3500 = 3,723,500 ms after the start. A third colon is
            // refused, but "90:00" is accepted as ninety minutes.
            seconds = seconds * 60 + value;
            rest.remove_prefix(end + 1);
        }
        const auto last = parseElapsed(rest);
        // Seconds need two digits, so "5:3" is refused while "5:03" passes. The limit applies
        // after rounding, so "0:59.9996" becomes 60000 and is refused.
        if (!last || *last >= 60000 || rest.size() < 2 || rest[1] == '.')
            return std::nullopt;
        return int64_t{startTime} * 1000 + seconds * 60000 + *last;
    }
    return parseTimeArgument(text, startTime);
}

} // namespace corvexa
