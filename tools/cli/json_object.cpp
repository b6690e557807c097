/*
 * Builds the object by appending each field to one string that starts as an opening brace. Every
 * add method that writes a value goes through key() first, which puts down the separator, the
 * escaped name and the colon. The closing brace is added only to the copy that str() returns, so
 * more fields can still be added afterwards.
 */
#include "tools/cli/json_object.h"

#include <cstdio>

namespace corvexa::cli {

std::string jsonEscape(std::string_view text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        // Six characters for the escape and one for the terminating zero.
        char hex[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Length of a well-formed UTF-8 sequence starting here, 0 if none.
            size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            // The length is tested before the bytes are read, so a sequence cut off by the end of
            // the text is not read past it.
            if (length && i + length <= n) {
                for (size_t k = 1; k < length; ++k)
                    if ((p[i + k] & 0xc0) != 0x80)
                        length = 0;
            } else {
                length = 0;
            }
            if (length) {
                out.append(text.substr(i, length));
                // The loop's own ++i steps over the last byte.
                i += length - 1;
            } else {
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            }
        }
    }
    return out;
}

void JsonObject::key(std::string_view name) {
    const bool spaced = m_style == Style::Spaced;
    // A size of 1 is the opening brace alone, so the first field gets no separator.
    if (m_text.size() > 1)
        m_text += spaced ? ", " : ",";
    m_text += '"';
    m_text += jsonEscape(name);
    m_text += spaced ? "\": " : "\":";
}

JsonObject& JsonObject::add(std::string_view name, std::string_view text) {
    key(name);
    m_text += '"';
    m_text += jsonEscape(text);
    m_text += '"';
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, int64_t number) {
    key(name);
    m_text += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, uint64_t number) {
    key(name);
    m_text += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, bool value) {
    key(name);
    m_text += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::addNull(std::string_view name) {
    key(name);
    m_text += "null";
    return *this;
}

JsonObject& JsonObject::addRaw(std::string_view name, std::string_view json) {
    key(name);
    m_text += json;
    return *this;
}

} // namespace corvexa::cli
