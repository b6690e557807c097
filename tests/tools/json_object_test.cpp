// corvexa-cli's JSON lines: whatever bytes a recording's names hold, the
// line stays valid JSON with the text recoverable.
#include "tools/cli/json_object.h"

#include <gtest/gtest.h>

namespace corvexa::cli {
namespace {

TEST(JsonObject, EscapesEverythingJsonRequires) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"Yard", "Yard"},
        {"a\"b", "a\\\"b"},
        {"c:\\cam\\", "c:\\\\cam\\\\"},
        {std::string("x\x01\n\t\x1f", 5), "x\\u0001\\u000a\\u0009\\u001f"},
        {std::string("\0z", 2), "\\u0000z"},
        {"\xe5\x89\x8d\xe9\x96\x80", "\xe5\x89\x8d\xe9\x96\x80"}, // UTF-8 kept
        {"\xa4j\xaa\xf9", "\\u00a4j\\u00aa\\u00f9"},              // Big5 bytes
        {"\xe5\x89", "\\u00e5\\u0089"},                           // cut-off UTF-8
        {"\xc0\xaf", "\\u00c0\\u00af"},                           // overlong form
        {"\x7f", "\x7f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonEscape(c.text), c.escaped) << c.escaped;
}

TEST(JsonObject, WritesFieldsInOrderInEitherStyle) {
    // Covers each kind of value. The literal "seek" must come out as text: C++ prefers turning a
    // char pointer into bool over building a std::string, so the string literal needs an overload
    // of its own.
    const std::string compact = JsonObject()
                                    .add("t", uint64_t{120})
                                    .add("ev", "seek")
                                    .add("target", int64_t{-1})
                                    .addNull("landed")
                                    .add("ok", true)
                                    .add("name", "a\"b")
                                    .str();
    EXPECT_EQ(compact,
              R"({"t":120,"ev":"seek","target":-1,"landed":null,"ok":true,"name":"a\"b"})");
    const std::string spaced =
        JsonObject(JsonObject::Style::Spaced).add("a", 1).add("b", false).str();
    EXPECT_EQ(spaced, R"({"a": 1, "b": false})");
    EXPECT_EQ(JsonObject().str(), "{}");
}

} // namespace
} // namespace corvexa::cli
