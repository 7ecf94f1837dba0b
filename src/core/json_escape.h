// The one form of JSON string escaping: a backslash before '"' and '\', the
// short escapes for the usual control bytes, \u00XX for the others; every
// other byte (UTF-8 included) is written as it is.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Longest escape of one byte ("\u001f").
inline constexpr size_t kJsonEscapeMaxBytes = 6;

// Writes the escaped form of one byte into out (no terminator) and returns its
// length. Allocates nothing, so the crash writer may call it from a signal handler.
size_t json_escape_byte(unsigned char c, char out[kJsonEscapeMaxBytes]);
// Appends the escaped text (without the surrounding quotes).
void json_escape_append(std::string& out, std::string_view text);
