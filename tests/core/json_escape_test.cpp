// The one JSON string escape.
#include <gtest/gtest.h>

#include <cstring>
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

// The bounded form: the text is cut before an escape that would not fit, the
// output is always terminated, and the result is the whole escaped length.
TEST(JsonEscape, BoundedCutsBeforeAnEscapeThatDoesNotFit) {
    const struct {
        std::string in;
        size_t cap;
        const char* out;
        size_t total;
    } rows[] = {
        {"abc", 4, "abc", 3},           // last size that holds it all
        {"abc", 3, "ab", 3},            // first size that cuts
        {"a\"b", 4, "a\\\"", 4},        // the escape fits exactly
        {"a\"b", 3, "a", 4},            // the escape does not fit: cut before it
        {"a\"b", 2, "a", 4},
        {"x\x01y", 8, "x\\u0001", 8},   // six-byte escape just fits
        {"x\x01y", 7, "x", 8},          // one byte short: cut before the escape
        {"\x01z", 8, "\\u0001z", 7},  // last size that holds it all
        {"\x01z", 7, "\\u0001", 7},
        {"abc", 1, "", 3},
        {"", 1, "", 0},
    };
    for (const auto& r : rows) {
        char buf[16];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(json_escape_bounded(buf, r.cap, r.in), r.total) << r.in << " cap " << r.cap;
        EXPECT_STREQ(buf, r.out) << r.in << " cap " << r.cap;
        EXPECT_EQ(buf[r.cap], 'Z') << "wrote past cap " << r.cap;
    }
    char untouched = 'Z';
    EXPECT_EQ(json_escape_bounded(&untouched, 0, "ab"), 2u);
    EXPECT_EQ(untouched, 'Z');
}
