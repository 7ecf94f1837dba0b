// Handlers of the status debug commands: read-only reports of the mods'
// named counters, the resident data packs and their recent reads, the netplay
// session, in-game text translation and the per-game options. Each asks the
// owner for its JSON or its values and wraps it in one reply line.
#include "config/game_options.h"
#include "content/text_xlate.h"
#include "core/json_escape.h"
#include "debug/debug_command_handlers.h"
#include "frontend/frontend_hooks.h"
#include "mods/mod_resident_packs.h"
#include "mods/mod_services.h"
#include "state/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using ull = unsigned long long;

// mod_counters: counters listed, bytes per counter and for the frame around.
constexpr int kModCountersMax = 128;
constexpr size_t kModCounterBytes = 160;
constexpr size_t kModCountersHead = 256;
constexpr size_t kModCounterNameMax = 94;
// The closing members: "],"overflow":" + 20 digits + "}".
constexpr size_t kModCountersTail = 34;

// The buffers the resident reports are asked to fill, in turn.
constexpr size_t kResidentStatusSizes[] = {4096, 16384, 65536, 262144, 1048576, 4194304};
constexpr size_t kResidentEventsSizes[] = {65536, 262144, 1048576, 4194304, 16777216};
// Room for the reply's head around a report.
constexpr size_t kResidentReplyExtra = 64;
constexpr int kResidentEventsDefault = 4096;

constexpr size_t kNetplayArchSize = 32;
constexpr size_t kNetplayStallSize = 64;
// Room for both texts fully escaped (six bytes a character at worst) beside
// the fixed fields, so the reply is never cut into broken JSON.
constexpr size_t kNetplayReply = 512 + (kNetplayArchSize + kNetplayStallSize) * 6;

constexpr size_t kXlateBuffer = 1048576;
constexpr unsigned kXlateSubSize = 32;
char s_xlate_buf[kXlateBuffer];

constexpr size_t kGameOptionsBuffer = 3072;

// A counter's name as it goes between quotes: no control characters, double
// quotes or backslashes, at most 94 characters.
void clean_counter_name(const char* name, char out[kModCounterNameMax + 1]) {
  size_t n = 0;
  for (const char* p = name ? name : ""; *p && n < kModCounterNameMax; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') continue;
    out[n++] = char(c);
  }
  out[n] = '\0';
}

// Asks fill for its report in buffers of the given sizes, each a fresh
// allocation, until one fits. The fitting buffer (the caller frees it) and
// its size, or null when none fitted or one could not be had.
template <size_t N, typename Fill>
char* grow_report(const size_t (&sizes)[N], Fill fill, size_t* size) {
  for (size_t s : sizes) {
    char* buf = static_cast<char*>(std::malloc(s));
    if (!buf) return nullptr;
    if (fill(buf, int(s))) {
      *size = s;
      return buf;
    }
    std::free(buf);
  }
  return nullptr;
}

// Formats the reply around a grown report into a buffer of its size plus a
// little, and sends it as one line.
void send_report_reply(int id, const char* head, const char* report, size_t size) {
  const size_t cap = size + kResidentReplyExtra;
  char* reply = static_cast<char*>(std::malloc(cap));
  if (!reply) {
    send_error(id, "alloc failed");
    return;
  }
  std::snprintf(reply, cap, head, id, report);
  debug_server_send_line(reply);
  std::free(reply);
}

}  // namespace

void handle_mod_counters(int id, const char*) {
  const char* names[kModCountersMax] = {};
  u64 counts[kModCountersMax] = {};
  u64 frames[kModCountersMax] = {};
  u64 overflow = 0;
  int n = psx_mod_counters_snapshot(names, counts, frames, kModCountersMax, &overflow);
  if (n < 0) n = 0;
  if (n > kModCountersMax) n = kModCountersMax;
  const size_t cap = size_t(n) * kModCounterBytes + kModCountersHead;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (!buf) {
    send_error(id, "alloc failed");
    return;
  }
  size_t len = size_t(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id,
                                    static_cast<ull>(s_frame_count)));
  for (int i = 0; i < n; ++i) {
    char name[kModCounterNameMax + 1];
    clean_counter_name(names[i], name);
    // An entry that does not fit whole, with the closing members after it,
    // ends the list, so the reply always parses.
    const size_t room = cap - len - kModCountersTail;
    const int w = std::snprintf(buf + len, room, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}",
                                i ? "," : "", name, static_cast<ull>(counts[i]), static_cast<ull>(frames[i]));
    if (w < 0 || size_t(w) >= room) {
      buf[len] = '\0';
      break;
    }
    len += size_t(w);
  }
  std::snprintf(buf + len, cap - len, "],\"overflow\":%llu}", static_cast<ull>(overflow));
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_resident_status(int id, const char*) {
  size_t size = 0;
  char* packs = grow_report(
      kResidentStatusSizes, [](char* buf, int cap) { return psx_resident_status_json(buf, cap) == 1; }, &size);
  if (!packs) {
    send_error(id, "resident status too large");
    return;
  }
  send_report_reply(id, "{\"id\":%d,\"ok\":true,\"packs\":%s}", packs, size);
  std::free(packs);
}

void handle_resident_events(int id, const char* line) {
  int lo = json_get_int(line, "frame_lo", 0);
  const int hi = json_get_int(line, "frame_hi", -1);
  const int count = json_get_int(line, "count", kResidentEventsDefault);
  if (count <= 0) {
    send_error(id, "count must be positive");
    return;
  }
  if (lo < 0) lo = 0;
  const u64 frame_lo = u64(lo);
  const u64 frame_hi = hi < 0 ? std::numeric_limits<u64>::max() : u64(hi);
  size_t size = 0;
  char* events = grow_report(
      kResidentEventsSizes,
      [&](char* buf, int cap) { return psx_resident_events_json(buf, cap, frame_lo, frame_hi, u32(count)) == 1; },
      &size);
  if (!events) {
    send_error(id, "resident events too large");
    return;
  }
  // The report's own members follow "id" and "ok" in the same object.
  send_report_reply(id, "{\"id\":%d,\"ok\":true,%s", events[0] == '{' ? events + 1 : events, size);
  std::free(events);
}

void handle_netplay_status(int id, const char*) {
  char arch[kNetplayArchSize] = "";
  u32 max_players = 0, players = 0;
  psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
  char stall[kNetplayStallSize] = "";
  u32 tick = 0;
  s32 lead = 0;
  psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
  u32 desync_tick = 0, local_hash = 0, remote_hash = 0;
  const int desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
  const int active = psx_netplay_active();
  const int host = psx_netplay_is_host();
  const int rollback = psx_netplay_rollback_mode();
  const u32 resolved = psx_netplay_resolved_through();
  // The two texts come from the netplay library: escaped, not trusted.
  arch[sizeof arch - 1] = '\0';
  stall[sizeof stall - 1] = '\0';
  char arch_text[kNetplayArchSize * 6], stall_text[kNetplayStallSize * 6];
  json_escape_bounded(arch_text, sizeof arch_text, arch);
  json_escape_bounded(stall_text, sizeof stall_text, stall);
  char reply[kNetplayReply];
  std::snprintf(reply, sizeof reply,
                "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                id, active, host, rollback, arch_text, int(max_players), int(players), tick, resolved, stall_text, lead,
                desync, desync_tick, local_hash, remote_hash);
  debug_server_send_line(reply);
}

void handle_xlate(int id, const char* line) {
  char sub[kXlateSubSize];
  if (!json_get_str(line, "sub", sub, sizeof sub)) std::snprintf(sub, sizeof sub, "stats");
  const int n = text_xlate_debug_json(sub, s_xlate_buf, int(kXlateBuffer));
  // A cut text ends at the buffer's last byte; otherwise at the length written.
  if (n >= int(kXlateBuffer))
    s_xlate_buf[kXlateBuffer - 1] = '\0';
  else
    s_xlate_buf[n < 0 ? 0 : n] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, s_xlate_buf);
}

void handle_game_options(int id, const char*) {
  char go[kGameOptionsBuffer];
  go[0] = '\0';
  game_options_debug_json(go, s32(sizeof go));
  go[sizeof go - 1] = '\0';
  // A report that could not even hold its head is empty: null keeps the reply whole.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, go[0] ? go : "null");
}
