// Emulation-thread side of the debug server: the service point that takes a
// posted request line, the argument readers, the reply buffer and lines.
#include "core/cycles.h"
#include "core/json_escape.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "dyncode/lockstep.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

DebugHandoff g_debug_handoff{};
std::atomic<bool> g_debug_handoff_ready{false};
DebugReply g_debug_reply{nullptr, 0, 0};

namespace {

// Length of a command name (the "cmd" value, or a plain line's text).
constexpr unsigned kNameSize = 64;
// Formatting buffer of reply lines; longer lines take the heap.
constexpr size_t kFmtBuffer = 65536;

bool s_in_command = false;
// Number of the posted line the running command came from (0: a direct
// dispatch, not the service point).
u64 s_running_seq = 0;
const DebugCommand* s_table_override = nullptr;

// Finds "key" (in double quotes) and skips the blanks and colons after it.
const char* find_value(const char* line, const char* key) {
  char needle[kNameSize + 3];
  if (std::snprintf(needle, sizeof needle, "\"%s\"", key) >= int(sizeof needle)) return nullptr;
  const char* p = std::strstr(line, needle);
  if (!p) return nullptr;
  p += std::strlen(needle);
  while (*p == ' ' || *p == ':') ++p;
  return p;
}

void reply_append(const char* text, size_t n) {
  DebugReply& r = g_debug_reply;
  const size_t need = r.length + n + 2;
  if (need > r.capacity) {
    size_t cap = r.capacity ? r.capacity : kDebugReplyInitial;
    while (cap < need && cap <= kDebugReplyMax) cap *= 2;
    if (cap > kDebugReplyMax) return;  // the line is dropped whole
    char* grown = static_cast<char*>(std::realloc(r.data, cap));
    if (!grown) return;
    r.data = grown;
    r.capacity = cap;
  }
  std::memcpy(r.data + r.length, text, n);
  r.data[r.length + n] = '\n';
  r.data[r.length + n + 1] = '\0';
  r.length += n + 1;
}

}  // namespace

void debug_reply_unknown_command(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
}

bool debug_reply_create(void) {
  if (g_debug_reply.data) return true;
  g_debug_reply.data = static_cast<char*>(std::malloc(kDebugReplyInitial));
  if (!g_debug_reply.data) return false;
  g_debug_reply.data[0] = '\0';
  g_debug_reply.length = 0;
  g_debug_reply.capacity = kDebugReplyInitial;
  return true;
}

void debug_server_set_command_table(const DebugCommand* table) { s_table_override = table; }

char* json_get_str(const char* line, const char* key, char* out, unsigned size) {
  const char* p = find_value(line, key);
  if (!p) return nullptr;
  if (size == 0) return out;
  const bool quoted = *p == '"';
  size_t n = 0;
  if (quoted) {
    ++p;
    while (p[n] && p[n] != '"') ++n;
  } else {
    while (p[n] && p[n] != ',' && p[n] != ' ' && p[n] != '}') ++n;
  }
  const size_t whole = n;
  if (n > size - 1) n = size - 1;
  std::memcpy(out, p, n);
  out[n] = '\0';
  if (!quoted && n > 0 && std::strspn(out, "0123456789") == n) {
    // A bare number is one: cut to the buffer, or past 64 bits, it would be
    // another.
    errno = 0;
    const unsigned long long v = std::strtoull(out, nullptr, 10);
    if (whole > n || errno == ERANGE)
      debug_refuse_argument(key, std::string(p, whole).c_str(), "no number below 2^64");
    std::snprintf(out, size, "0x%llX", v);
  }
  return out;
}

bool debug_whole_number(const char* text, int base, long long lo, unsigned long long hi, long long* out_signed,
                        unsigned long long* out_unsigned) {
  const char* p = text;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  // strtoull would take blanks and a second sign: a number begins with a digit.
  if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(*p)) : std::isdigit(static_cast<unsigned char>(*p))))
    return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(p, &end, base);
  if (errno == ERANGE || end == p) return false;
  // Ended by the value's end: "1e10" or "1.5" is no whole number.
  if (*end && *end != '"' && *end != ',' && *end != '}' && *end != ' ' && *end != ']') return false;
  if (negative) {
    const unsigned long long floor = lo < 0 ? 0ull - static_cast<unsigned long long>(lo) : 0;
    if (magnitude > floor) return false;
    if (out_signed) *out_signed = magnitude == 0 ? 0 : static_cast<long long>(0ull - magnitude);
    if (out_unsigned) *out_unsigned = 0;
    return true;
  }
  if (magnitude > hi) return false;
  if (out_signed) *out_signed = static_cast<long long>(magnitude);
  if (out_unsigned) *out_unsigned = magnitude;
  return true;
}

void debug_refuse_argument(const char* key, const char* text, const char* range) {
  // Outside a command nothing answers: the reader's default stands.
  if (!s_in_command) return;
  std::string message = std::string(key ? key : "") + ": ";
  // The value alone, not the rest of the line after it.
  message.append(text ? text : "", text ? std::min<size_t>(std::strcspn(text, "\",}] \t"), kDebugArgumentShown) : 0);
  message += std::string(" is ") + range;
  throw DebugArgumentRefused{message};
}

int json_get_int(const char* line, const char* key, int def) {
  const char* p = find_value(line, key);
  if (!p) return def;
  if (*p == '"') ++p;
  // A present key holds a whole number, bare or quoted: "+5", "abc", true
  // or null are refused with the key, never read as the default.
  long long v = def;
  if ((*p != '-' && !std::isdigit(static_cast<unsigned char>(*p))) ||
      !debug_whole_number(p, 0, INT_MIN, INT_MAX, &v, nullptr)) {
    debug_refuse_argument(key, p, "no whole number from -2147483648 to 2147483647");
    return def;  // outside a command
  }
  return int(v);
}

void debug_server_send_line(const char* text) {
  if (!s_in_command || !text) return;
  reply_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
  if (!s_in_command) return;
  static char buf[kFmtBuffer];
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n >= 0 && size_t(n) < sizeof buf) {
    reply_append(buf, size_t(n));
  } else if (n >= 0) {
    if (char* heap = static_cast<char*>(std::malloc(size_t(n) + 1))) {
      std::vsnprintf(heap, size_t(n) + 1, format, again);
      reply_append(heap, size_t(n));
      std::free(heap);
    }
  }
  va_end(again);
}

void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void send_error(int id, const char* message) {
  std::string text = "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"";
  json_escape_append(text, message ? message : "");
  text += "\"}";
  debug_server_send_line(text.c_str());
}

const char* debug_dispatch_line(const char* line, const DebugCommand* table, size_t* length) {
  g_debug_reply.length = 0;
  if (g_debug_reply.data) g_debug_reply.data[0] = '\0';
  s_in_command = true;
  if (line[0]) {
    char name[kNameSize];
    if (!json_get_str(line, "cmd", name, sizeof name)) {
      std::snprintf(name, sizeof name, "%s", line);
      size_t n = std::strlen(name);
      while (n && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = '\0';
    }
    int id = 0;
    bool suppressed = false;
    try {
      id = json_get_int(line, "id", 0);
      const DebugCommand* c = table;
      while (c->name && std::strcmp(c->name, name) != 0) ++c;
      if (c->name) {
        // Guest memory a command touches stays out of the lockstep recording.
        ls_suppress_begin();
        suppressed = true;
        c->handler(id, line);
      } else {
        debug_reply_unknown_command(id, line);
      }
    } catch (const DebugArgumentRefused& refused) {
      // The readers come before the work: a number out of its range is the
      // command's answer, never a wrapped value acted on.
      g_debug_reply.length = 0;
      if (g_debug_reply.data) g_debug_reply.data[0] = '\0';
      send_error(id, refused.message.c_str());
    }
    if (suppressed) ls_suppress_end();
  }
  s_in_command = false;
  if (length) *length = g_debug_reply.length;
  return g_debug_reply.data ? g_debug_reply.data : "";
}

void debug_server_poll(int) {
  starvation_watchdog_heartbeat();
  if (!g_debug_handoff_ready.load(std::memory_order_acquire) || s_in_command) return;
  DebugHandoff& h = g_debug_handoff;
  char line[kDebugLineMax + 1];
  u64 seq;
  {
    std::lock_guard<std::mutex> lock(h.mu);
    if (h.state != 1 || h.taken) return;
    std::memcpy(line, h.line, sizeof line);
    line[kDebugLineMax] = '\0';
    h.taken = true;
    seq = h.posted_seq;
  }
  s_running_seq = seq;
  debug_dispatch_line(line, s_table_override ? s_table_override : s_commands, nullptr);
  s_running_seq = 0;
  std::lock_guard<std::mutex> lock(h.mu);
  if (h.state == 1 && h.posted_seq == seq) {
    h.state = 2;
    h.reply_seq = seq;
  }
  h.reply_ready.notify_all();
}

bool debug_server_hand_over_reply(void) {
  if (!s_in_command || s_running_seq == 0) return false;
  DebugHandoff& h = g_debug_handoff;
  const u64 seq = s_running_seq;
  std::unique_lock<std::mutex> lock(h.mu);
  // The I/O thread gave up on this request already: nobody will send it.
  if (h.state != 1 || h.posted_seq != seq) return false;
  h.state = 2;
  h.reply_seq = seq;
  h.reply_ready.notify_all();
  const auto limit = std::chrono::milliseconds(kDebugSendLimitMs + 1000);
  return h.reply_ready.wait_for(lock, limit, [&] { return !(h.state == 2 && h.reply_seq == seq); });
}

// ---- The command table ---------------------------------------------------------

#define DEBUG_COMMAND(name, handler) {#name, handler},
const DebugCommand s_commands[kDebugCommandCount + 1] = {
#include "debug/debug_command_names.inc"
    {nullptr, nullptr},
};
#undef DEBUG_COMMAND
