// Heap reply blocks of the debug commands that list rings and histories.
#include "debug/debug_reply_block.h"
#include "debug/debug_server_internal.h"

#include "debug/debug_server.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool debug_reply_block_open(DebugReplyBlock* block, size_t size) {
  block->data = static_cast<char*>(std::malloc(size));
  block->size = block->data ? size : 0;
  block->used = 0;
  if (block->data) block->data[0] = '\0';
  return block->data != nullptr;
}

bool debug_reply_block_add(DebugReplyBlock* block, const char* format, ...) {
  if (!block->data || block->used + 1 >= block->size) return false;
  const size_t room = block->size - block->used;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(block->data + block->used, room, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    block->data[block->used] = '\0';
    return false;
  }
  block->used += static_cast<size_t>(n);
  return true;
}

bool debug_reply_block_add_hex_byte(DebugReplyBlock* block, u8 byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (!block->data || block->used + 3 > block->size) return false;
  block->data[block->used++] = kDigits[byte >> 4];
  block->data[block->used++] = kDigits[byte & 0xF];
  block->data[block->used] = '\0';
  return true;
}

void debug_reply_block_send(DebugReplyBlock* block) {
  if (block->data) debug_server_send_line(block->data);
  debug_reply_block_free(block);
}

void debug_reply_block_free(DebugReplyBlock* block) {
  std::free(block->data);
  block->data = nullptr;
  block->size = block->used = 0;
}

namespace {

// `text` (an argument's value, as json_get_str cut it to `size` bytes) as
// one whole number in `base` within 0..max, "-1" as `all_bits`: digits
// alone (after "0x" for base 16, base 0 reading it as strtoull does), no
// sign, blank or anything after them. A value that filled its buffer may
// have been cut, so it is no number either.
bool whole_argument(const char* text, size_t size, int base, unsigned long long all_bits, unsigned long long max,
                    unsigned long long* out) {
  if (std::strcmp(text, "-1") == 0) {
    *out = all_bits;
    return *out <= max;
  }
  if (std::strlen(text) + 1 >= size) return false;
  const char* p = text;
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(*p)) : std::isdigit(static_cast<unsigned char>(*p))))
    return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoull(p, &end, base);
  return *end == '\0' && errno != ERANGE && *out <= max;
}

}  // namespace

bool debug_get_hex_arg(const char* line, const char* key, u32* out, u32 max) {
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return false;
  // A value with anything else in it ("zz", "", "1.5", "80010000zz") is
  // refused with its key, never read as far as its digits go.
  unsigned long long v = 0;
  if (!whole_argument(text, sizeof text, 16, 0xFFFFFFFFull, max, &v)) {
    char range[64];
    std::snprintf(range, sizeof range, "no hexadecimal number from 0 to %X", max);
    debug_refuse_argument(key, text, range);
    return false;  // outside a command: as if absent
  }
  *out = static_cast<u32>(v);
  return true;
}

bool debug_get_lo_hi_args(int id, const char* line, u32* lo, u32* hi) {
  if (!debug_get_hex_arg(line, "lo", lo)) {
    send_error(id, "missing lo");
    return false;
  }
  if (!debug_get_hex_arg(line, "hi", hi)) {
    send_error(id, "missing hi");
    return false;
  }
  return true;
}

u32 debug_get_hex_arg_or(const char* line, const char* key, u32 fallback) {
  u32 value = fallback;
  debug_get_hex_arg(line, key, &value);
  return value;
}

bool debug_get_path_arg(const char* line, const char* key, const char* fallback, char* out, size_t size) {
  if (!json_get_str(line, key, out, static_cast<unsigned>(size))) std::snprintf(out, size, "%s", fallback);
  return std::strlen(out) + 2 <= size;
}

int debug_count_arg(const char* line, const char* key, int def, int cap) {
  const int n = json_get_int(line, key, def);
  return n < 1 ? 1 : (n > cap ? cap : n);
}

bool debug_in_bounds(s64 value, int lo, int hi) { return (lo < 0 || value >= lo) && (hi < 0 || value <= hi); }

u64 debug_ring_oldest(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }

u64 debug_ring_first(u64 total, u64 oldest, u64 count) {
  return total > count && total - count > oldest ? total - count : oldest;
}

bool debug_reply_block_open_or_error(DebugReplyBlock* block, int id, size_t size, const char* error) {
  if (debug_reply_block_open(block, size)) return true;
  send_error(id, error);
  return false;
}

bool debug_reply_block_open_or_oom(DebugReplyBlock* block, int id, size_t size) {
  return debug_reply_block_open_or_error(block, id, size, "oom");
}

bool debug_list_open(DebugReplyBlock* block, int id, size_t size, u64 total, const u64* oldest) {
  if (!debug_reply_block_open_or_oom(block, id, size)) return false;
  debug_reply_block_add(block, "{\"id\":%d,\"ok\":true,\"total\":%llu", id, static_cast<unsigned long long>(total));
  if (oldest) debug_reply_block_add(block, ",\"oldest\":%llu", static_cast<unsigned long long>(*oldest));
  debug_reply_block_add(block, ",\"entries\":[");
  return true;
}

void debug_list_close(DebugReplyBlock* block, int emitted) {
  debug_reply_block_add(block, "],\"emitted\":%d}", emitted);
  debug_reply_block_send(block);
}

u64 debug_get_u64_arg(const char* line, const char* key, u64 def) {
  u64 value = def;
  debug_get_number_arg(line, key, &value);
  return value;
}

bool debug_get_number_arg(const char* line, const char* key, u64* out) {
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return false;
  unsigned long long v = 0;
  // "-1" is all bits set (no limit, for the bounds that take one); any other
  // negative number is refused, never taken modulo 2^64, and so is a value
  // with anything after its digits.
  if (!whole_argument(text, sizeof text, 0, ~0ull, ~0ull, &v)) {
    debug_refuse_argument(key, text, "no whole number from 0 to 2^64 - 1 (or -1)");
    return false;  // outside a command: as if absent
  }
  *out = v;
  return true;
}

bool debug_get_u32_arg(const char* line, const char* key, u32* out) {
  u64 v = 0;
  if (!debug_get_number_arg(line, key, &v)) return false;
  if (v > 0xFFFFFFFFull) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    debug_refuse_argument(key, text, "no whole number from 0 to 0xFFFFFFFF");
  }
  *out = static_cast<u32>(v);
  return true;
}

void debug_hex_upper(char* out, const u8* bytes, size_t n) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  out[2 * n] = '\0';
}
