// Finds colour-emoji sequences in UTF-8 launcher texts (mod names, lobby and
// chat lines), so the text routine can draw each one as a sprite. The texts
// come from outside: the scanner accepts any bytes, reads nothing past the
// given length and always moves forward.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// Finds the first emoji sequence that starts at or after `offset`: 1 with its
// byte offset and byte length in the outs. 0 when there is none, when offset
// is at or past the length, or when the text or an out is null; the outs are
// then left as they were. The text need not be terminated.
PSX_EXPORT int riravu_emoji_scan(const char* text, size_t length, size_t offset, size_t* out_start,
                                 size_t* out_length);

// The lenient decoder the scanner walks with: the code point at the start of
// `bytes` and its byte count. No bytes: count 0. A stray continuation byte, a
// lead byte 0xF8 or above, a bad or missing continuation byte: U+FFFD, 1 byte.
// Overlong forms and surrogates are not refused.
size_t emoji_utf8_decode(const u8* bytes, size_t remaining, u32* code_point);
