// The one JSON string escape.
#include <gtest/gtest.h>

#include <string>

#include "core/json_escape.h"

TEST(JsonEscape, EveryByteClass) {
    const struct {
        std::string in;
        const char* out;
    } rows[] = {
        {"plain", "plain"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {std::string("\0", 1), "\\u0000"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {" ~\x7f", " ~\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"/", "/"},
    };
    for (const auto& r : rows) {
        std::string out;
        json_escape_append(out, r.in);
        EXPECT_EQ(out, r.out);
    }
    char piece[kJsonEscapeMaxBytes];
    EXPECT_EQ(json_escape_byte(0x1f, piece), kJsonEscapeMaxBytes);
}
