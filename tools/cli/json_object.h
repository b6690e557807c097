// One JSON object on one line, as corvexa-cli prints them: fields in the
// order they are added, strings escaped. Bytes that are not UTF-8 (a device
// name in a legacy code page) become the code points of the same values, so
// every line is valid JSON whatever a file holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvexa::cli {

// The contents of a JSON string for text: quotes, backslashes and control
// bytes escaped; well-formed UTF-8 kept as it is.
std::string jsonEscape(std::string_view text);

class JsonObject {
public:
    // Spaced: `{"a": 1, "b": 2}`; compact: `{"a":1,"b":2}`.
    enum class Style { Compact, Spaced };
    explicit JsonObject(Style style = Style::Compact) : m_style(style) {}

    JsonObject& add(std::string_view key, std::string_view text);
    JsonObject& add(std::string_view key, const char* text) {
        return add(key, std::string_view(text));
    }
    JsonObject& add(std::string_view key, int64_t number);
    JsonObject& add(std::string_view key, uint64_t number);
    JsonObject& add(std::string_view key, int number) { return add(key, int64_t{number}); }
    JsonObject& add(std::string_view key, unsigned number) { return add(key, uint64_t{number}); }
    JsonObject& add(std::string_view key, bool value);
    JsonObject& addNull(std::string_view key);
    // A value already written as JSON.
    JsonObject& addRaw(std::string_view key, std::string_view json);

    // The object, closed, without a newline.
    std::string str() const { return m_text + '}'; }

private:
    void key(std::string_view name);

    Style m_style;
    std::string m_text = "{";
};

} // namespace corvexa::cli
