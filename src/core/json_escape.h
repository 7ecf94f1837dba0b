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
// The bounded form for fixed reply buffers: writes the escaped text into out,
// cut before the first escape that would not fit in cap - 1 bytes, and
// terminates it (when cap >= 1). Returns the length of the whole escaped
// text, so a result of cap or more means the text was cut.
size_t json_escape_bounded(char* out, size_t cap, std::string_view text);
