// Heap reply blocks of the debug commands that list rings and histories.
#include "debug/debug_reply_block.h"

#include "debug/debug_server.h"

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

void debug_reply_block_send(DebugReplyBlock* block) {
  if (block->data) debug_server_send_line(block->data);
  debug_reply_block_free(block);
}

void debug_reply_block_free(DebugReplyBlock* block) {
  std::free(block->data);
  block->data = nullptr;
  block->size = block->used = 0;
}

bool debug_get_hex_arg(const char* line, const char* key, u32* out) {
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return false;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  *out = static_cast<u32>(std::strtoul(p, nullptr, 16));
  return true;
}

u32 debug_get_hex_arg_or(const char* line, const char* key, u32 fallback) {
  u32 value = fallback;
  debug_get_hex_arg(line, key, &value);
  return value;
}

bool debug_get_number_arg(const char* line, const char* key, u64* out) {
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return false;
  *out = std::strtoull(text, nullptr, 0);
  return true;
}

bool debug_get_path_arg(const char* line, const char* key, const char* fallback, char* out, size_t size) {
  if (!json_get_str(line, key, out, static_cast<unsigned>(size))) std::snprintf(out, size, "%s", fallback);
  return std::strlen(out) + 2 <= size;
}
