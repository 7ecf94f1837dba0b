// Large debug replies are formatted into one heap block of a fixed size and
// then sent as one reply line. Entries are added whole or not at all, so a
// list cut short at its byte limit still closes its JSON.
#pragma once
#include "core/psx_types.h"

#include <cstddef>

struct DebugReplyBlock {
  char* data;
  size_t size;
  size_t used;
};

// Allocates size bytes; false when out of memory (the block stays empty).
bool debug_reply_block_open(DebugReplyBlock* block, size_t size);
// Appends the formatted text when all of it fits (keeping one byte for the
// NUL); otherwise leaves the block as it was and returns false.
bool debug_reply_block_add(DebugReplyBlock* block, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sends the block's text as the reply and frees it.
void debug_reply_block_send(DebugReplyBlock* block);
void debug_reply_block_free(DebugReplyBlock* block);

// Hexadecimal address argument (an optional "0x" is skipped); false when the
// key is absent.
bool debug_get_hex_arg(const char* line, const char* key, u32* out);
// The same, fallback when the key is absent.
u32 debug_get_hex_arg_or(const char* line, const char* key, u32 fallback);
// Number argument (strtoull base 0); false when the key is absent.
bool debug_get_number_arg(const char* line, const char* key, u64* out);
// File path argument into out (size bytes): the given path, or fallback when
// the key is absent. False when the given path has more than size - 2
// characters: it is refused rather than written under a shortened name.
bool debug_get_path_arg(const char* line, const char* key, const char* fallback, char* out, size_t size);
