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
// Appends one byte as two lower-case hexadecimal digits, high nibble first,
// when they fit (keeping one byte for the NUL); false otherwise.
bool debug_reply_block_add_hex_byte(DebugReplyBlock* block, u8 byte);
// Sends the block's text as the reply and frees it.
void debug_reply_block_send(DebugReplyBlock* block);
void debug_reply_block_free(DebugReplyBlock* block);

// Hexadecimal argument (an optional "0x" is skipped; "-1" is all bits set);
// false when the key is absent. Within a command a value that is not
// hexadecimal digits alone ("zz", "", "1.5", "80010000zz", true) or is past
// `max` is refused with its key before anything runs; outside one it counts
// as absent.
bool debug_get_hex_arg(const char* line, const char* key, u32* out, u32 max = 0xFFFFFFFFu);
// The "lo" and "hi" hexadecimal arguments of a range command; false with
// "missing lo" or "missing hi" already replied to request id.
bool debug_get_lo_hi_args(int id, const char* line, u32* lo, u32* hi);
// The same, fallback when the key is absent.
u32 debug_get_hex_arg_or(const char* line, const char* key, u32 fallback);
// File path argument into out (size bytes): the given path, or fallback when
// the key is absent. False when the given path has more than size - 2
// characters: it is refused rather than written under a shortened name.
bool debug_get_path_arg(const char* line, const char* key, const char* fallback, char* out, size_t size);

// Clamps a listing's "count" argument (def when absent) to 1..cap.
int debug_count_arg(const char* line, const char* key, int def, int cap);
// The frame and LBA filters of the listings: a bound below 0 sets no bound.
bool debug_in_bounds(s64 value, int lo, int hi);

// Opens a block of size bytes; replies error and returns false when it cannot
// be had.
bool debug_reply_block_open_or_error(DebugReplyBlock* block, int id, size_t size, const char* error);
// The same with "oom" as the error.
bool debug_reply_block_open_or_oom(DebugReplyBlock* block, int id, size_t size);
// The ring listings: a ring of capacity records holds sequences from
// debug_ring_oldest on; debug_ring_first is max(oldest, total - count).
u64 debug_ring_oldest(u64 total, u64 capacity);
u64 debug_ring_first(u64 total, u64 oldest, u64 count);
// Opens a listing's block and writes its head {"id","ok":true,"total",
// ("oldest" when given),"entries":[; replies "oom" and returns false when the
// block cannot be had.
bool debug_list_open(DebugReplyBlock* block, int id, size_t size, u64 total, const u64* oldest);
// Closes the list with "emitted" and the object (the listings' budgets keep
// room for it) and sends the block.
void debug_list_close(DebugReplyBlock* block, int emitted);

// Unsigned 64-bit argument with automatic base (bare or quoted decimal,
// "0x" hexadecimal; "-1" gives all bits set); def when the key is absent.
// Within a command, any other negative number, one past 64 bits or one that
// is no whole number ("1e10") is refused (DebugArgumentRefused).
u64 debug_get_u64_arg(const char* line, const char* key, u64 def);
// The same, false (out untouched) when the key is absent.
bool debug_get_number_arg(const char* line, const char* key, u64* out);
// The same for a 32-bit argument; one past 0xFFFFFFFF is refused, never
// wrapped.
bool debug_get_u32_arg(const char* line, const char* key, u32* out);

// Writes n bytes as 2 x n upper-case hexadecimal digits and a NUL; out
// holds at least 2 x n + 1 bytes.
void debug_hex_upper(char* out, const u8* bytes, size_t n);
