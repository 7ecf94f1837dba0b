// Handlers of the register, memory and geometry debug commands: the CPU and
// GTE registers, guest memory as bytes or words and one-byte pokes, and the
// switches, counters, rings and shadows of geometry correction and PGXP.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "frontend/frontend_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_diagnostics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ull = unsigned long long;

// Room of get_registers' reply line.
constexpr size_t kRegistersBlock = 4096;
// Room around the hexadecimal digits of read_ram.
constexpr size_t kReadRamHead = 256;
constexpr int kMemWordsDefault = 16;
constexpr int kMemWordsMax = 256;
// A listed word takes at most 13 characters, comma and quotes included, so 16 leaves some slack.
constexpr size_t kMemWordBytes = 16;
constexpr size_t kListHead = 256;
// Bytes reserved per listed record.
constexpr size_t kTriRecordBytes = 400;
constexpr size_t kStoreRecordBytes = 200;
// The longest entry, with a 20-digit sequence and the reason "untracked", is 151 characters.
constexpr size_t kMissRecordBytes = 160;
// An entry is at most 59 characters: a quoted 32-bit key and four numbers of up to 10 digits.
constexpr size_t kNclipEntryBytes = 72;
constexpr int kTriCountDefault = 4096;
constexpr int kTriCountMax = 16384;
constexpr int kStoreCountDefault = 1024;
constexpr int kStoreCountMax = 65536;
constexpr int kMissCountDefault = 256;
// Screen bounds of the triangle box filter.
constexpr int kBoxMin = -2048;
constexpr int kBoxMax = 2047;
// pgxp_shadow answers from one static buffer and stops adding slots near its end.
constexpr size_t kShadowReply = 28800;
// Tested before a slot is written. The remaining 128 bytes and more hold one slot at its longest,
// 126 characters, plus the closing "]}" and the terminator, so snprintf never cuts the text and
// its return value stays usable as the next position.
constexpr size_t kShadowStop = 28672;
constexpr int kShadowCountMax = 256;
constexpr size_t kSpaceText = 16;
// Per-record room of the GTE ring dumps.
constexpr size_t kGteRtpBytes = 720;
constexpr size_t kGteIntplBytes = 420;
constexpr size_t kGteFrameBytes = 96;
constexpr size_t kGteLatchBytes = 720;

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// An integer switch argument: given as >= 0 sets it to value != 0.
bool switch_arg(const char* line, const char* key, int* on) {
  // An absent key and a negative value look alike here: both return false and leave *on untouched.
  // A value of 2 sets it to 1.
  const int v = json_get_int(line, key, -1);
  if (v < 0) return false;
  *on = v != 0;
  return true;
}

// The "tolerance" number: the first number after the quoted key, blanks,
// quotes and colons skipped.
bool tolerance_arg(const char* line, float* out) {
  // Searches the raw line for the quoted key, so this is a text match and not a walk of the JSON
  // structure.
  const char* p = std::strstr(line, "\"tolerance\"");
  if (!p) return false;
  p += std::strlen("\"tolerance\"");
  while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
  char* end = nullptr;
  // strtod would also accept words such as "inf" and "nan"; requiring a digit, a sign or a point
  // first keeps them out. When the test fails, end stays null and the value counts as having no
  // number.
  const bool starts = *p == '-' || *p == '.' || (*p >= '0' && *p <= '9');
  const double v = starts ? std::strtod(p, &end) : 0.0;
  // One past a float's range would be taken as infinite; a value with
  // anything after its number ("1.5zz"), or none ("abc", true), is refused.
  const bool ended = end && end != p && (*end == '\0' || std::strchr("\",}] \t", *end));
  // The range is tested after narrowing: 1e39 is finite as a double but not as a float, so it is
  // refused, while 0.5 followed by a comma or brace is taken.
  if (!ended || !std::isfinite(static_cast<float>(v))) {
    debug_refuse_argument("tolerance", p, "no finite number");
    return false;  // outside a command: as if absent
  }
  *out = static_cast<float>(v);
  return true;
}

// The PGXP switches, shared by the replies of geom_correction and pgxp.
void add_pgxp_switches(DebugReplyBlock* b) {
  // Writes bare members with no braces and no comma at either end; both callers supply those. The
  // tolerance is rounded to three decimals, so 0.0004 reads back as 0.000.
  debug_reply_block_add(b,
                        "\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                        "\"preserve_projection\":%d,\"culling\":%d",
                        pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()),
                        pgxp_position_fallback(), pgxp_preserve_projection(), pgxp_culling());
}

}  // namespace

void handle_get_registers(int id, const char*) {
  const CPUState* cpu = debug_cpu_ptr;
  // The CPU pointer can be null, and every field below is read through it, so this test has to
  // come first.
  if (!cpu) return send_error(id, "no cpu");
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kRegistersBlock, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, static_cast<ull>(s_frame_count));
  for (int i = 0; i < 32; ++i) debug_reply_block_add(&b, "%s\"0x%08X\"", i ? "," : "", cpu->r[i]);
  // The interrupt status and mask are globals outside the CPU structure; the other values come
  // from it.
  debug_reply_block_add(&b,
                        "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                        "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                        cpu->hi, cpu->lo, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC],
                        i_stat, i_mask, cpu->pc);
  debug_reply_block_send(&b);
}

// Shared by "read_ram" and "dump_ram". Bytes go through the guest bus read,
// so I/O registers answer with the side effects a guest read has.
void handle_read_ram(int id, const char* line) {
  u32 addr = 0;
  if (!debug_get_hex_arg(line, "addr", &addr)) return send_error(id, "missing addr");
  const int asked = json_get_int(line, "len", 1);
  // Clamped while still signed, so a negative length becomes 1 instead of a huge unsigned number.
  // The upper limit is the size of RAM whatever addr is: with 2 MiB that reserves 4194560 bytes
  // for the reply.
  const u32 len = asked < 1 ? 1u : (static_cast<u32>(asked) > g_psx_ram_size ? g_psx_ram_size : static_cast<u32>(asked));
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, size_t{len} * 2 + kReadRamHead, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, static_cast<int>(len));
  for (u32 i = 0; i < len; ++i)  // the address wraps at 32 bits
    debug_reply_block_add_hex_byte(&b, static_cast<u8>(psx_read_byte(addr + i)));
  debug_reply_block_add(&b, "\"}");
  debug_reply_block_send(&b);
}

void handle_write_ram(int id, const char* line) {
  u32 addr = 0, val = 0;
  if (!debug_get_hex_arg(line, "addr", &addr)) return send_error(id, "missing addr");
  // Both arguments are parsed before the write, so a request without a value changes no memory.
  if (!debug_get_hex_arg(line, "val", &val, 0xFF)) return send_error(id, "missing val");
  psx_host_write_byte(addr, val);
  send_ok(id);
}

void handle_mem_words(int id, const char* line) {
  u32 addr = 0;
  if (!debug_get_hex_arg(line, "addr", &addr)) return send_error(id, "missing addr");
  // Counts words, not bytes. A count of 300 is cut to 256, whose last word lies at addr + 0x3FC.
  // The address is passed on as given, without rounding it to a multiple of 4.
  const int count = clamp_int(json_get_int(line, "count", kMemWordsDefault), 1, kMemWordsMax);
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, size_t(count) * kMemWordBytes + kListHead)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
  for (int i = 0; i < count; ++i)
    debug_reply_block_add(&b, "%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + 4u * static_cast<u32>(i)));
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_geom_correction(int id, const char*) {
  // The reply renames two of these: stale goes out as "miss_unrecorded" and conflicts as
  // "miss_ambiguous", while hits becomes "geometry_vertex_hits".
  int lookups = 0, hits = 0, stale = 0, conflicts = 0;
  gte_geometry_correction_stats(&lookups, &hits, &stale, &conflicts);
  u64 tc[5] = {};
  gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
  u64 st[PGXP_STAT_COUNT] = {};
  pgxp_get_stats(st);
  // A name is tied to its counter by position alone: the first 20 statistics use this table and
  // the last 6 use kWordNames. Reordering the statistics enumeration without these tables would
  // mislabel the numbers.
  static constexpr const char* kStatNames[20] = {
      "lookups",      "dataflow_hit", "fallback_hit", "native",         "value_mismatch", "trunc_reject",
      "tolerance_reject", "w_valid", "produced",     "swc2_stores",    "ppp_produced",   "ppp_window_fallback",
      "tri_precise",  "tri_mixed",    "tri_native",   "rect_bypass",    "rect_partial",   "nclip_precise",
      "nclip_disagree", "nclip_corrected"};
  static constexpr const char* kWordNames[6] = {"lookups", "hit", "untracked", "mismatch", "partial", "no_z"};
  // Catches a statistic added or removed, but not two that swapped places.
  static_assert(20 + 6 == PGXP_STAT_COUNT);
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kRegistersBlock, "alloc failed")) return;
  debug_reply_block_add(&b,
                        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,"
                        "\"geometry_vertex_hits\":%u,\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,"
                        "\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},"
                        "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{",
                        id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), static_cast<u32>(hits),
                        gpu_texture_correction_hits(), static_cast<ull>(tc[0]), static_cast<ull>(tc[1]),
                        static_cast<ull>(tc[2]), static_cast<ull>(tc[3]), static_cast<ull>(tc[4]),
                        static_cast<u32>(lookups), static_cast<u32>(stale), static_cast<u32>(conflicts));
  add_pgxp_switches(&b);
  for (int i = 0; i < 20; ++i) debug_reply_block_add(&b, ",\"%s\":%llu", kStatNames[i], static_cast<ull>(st[i]));
  // The word-lookup counters go into a nested object because their "lookups" would otherwise
  // repeat a key already used in the "pgxp" object.
  debug_reply_block_add(&b, ",\"word\":{");
  for (int i = 0; i < 6; ++i)
    debug_reply_block_add(&b, "%s\"%s\":%llu", i ? "," : "", kWordNames[i], static_cast<ull>(st[20 + i]));
  debug_reply_block_add(&b, "}}}");
  debug_reply_block_send(&b);
}

void handle_pgxp(int id, const char* line) {
  // Every argument is read before any switch is set: one refused leaves the
  // switches as they were.
  int geometry_on = 0, texture_on = 0, cpu_mode = 0, position_fallback = 0, preserve_projection = 0, culling = 0;
  const bool geometry = switch_arg(line, "geometry", &geometry_on);
  const bool texture = switch_arg(line, "texture", &texture_on);
  const bool has_cpu_mode = switch_arg(line, "cpu_mode", &cpu_mode);
  const bool has_position_fallback = switch_arg(line, "position_fallback", &position_fallback);
  const bool has_preserve_projection = switch_arg(line, "preserve_projection", &preserve_projection);
  const bool has_culling = switch_arg(line, "culling", &culling);
  float tolerance = 0;
  const bool has_tolerance = tolerance_arg(line, &tolerance);
  // Geometry is set before texture, so that the texture call below works from the new geometry
  // setting.
  if (geometry) gte_geometry_correction_set(geometry_on);
  // Both corrections feed whether PGXP tracking runs: a geometry change
  // re-applies the texture switch so that is worked out again.
  if (texture) gpu_texture_correction_set(texture_on);
  else if (geometry) gpu_texture_correction_set(gpu_texture_correction_enabled());
  if (has_cpu_mode) pgxp_set_cpu_mode(cpu_mode);
  if (has_position_fallback) pgxp_set_position_fallback(position_fallback);
  if (has_preserve_projection) pgxp_set_preserve_projection(preserve_projection);
  if (has_culling) pgxp_set_culling(culling);
  if (has_tolerance) pgxp_set_tolerance(tolerance);
  DebugReplyBlock b;
  // The switches have already changed at this point, so an "alloc failed" answer does not mean the
  // request had no effect.
  if (!debug_reply_block_open_or_error(&b, id, kListHead * 2, "alloc failed")) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,", id);
  // Read back through the getters, so the reply shows the settings in force, including those this
  // request did not name.
  add_pgxp_switches(&b);
  debug_reply_block_add(&b, ",\"suppress\":%u,\"active\":%d}", static_cast<u32>(pgxp_test_suppress_depth()),
                        pgxp_test_active());
  debug_reply_block_send(&b);
}

namespace {

// A filtered listing of a PGXP ring: walks from the newest record backwards
// over the records still held, keeps up to count that pass keep, and lists
// them oldest first under list with write. Room for the text is reserved per
// kept record once they are known.
template <class Record, class Keep, class Write>
void send_pgxp_listing(int id, const Record* ring, u32 capacity, u64 total, int count, size_t per_record,
                       const char* list, Keep keep, Write write) {
  // Holds slot numbers, not records, and is sized for the worst case of count matches, at most 256
  // KiB for the store ring's limit of 65536. The callers clamp count to at least 1, which this
  // allocation relies on.
  u32* kept = static_cast<u32*>(std::malloc(sizeof(u32) * size_t(count)));
  if (!kept) return send_error(id, "oom");
  // Zero when nothing was recorded or the capacity is 0, and then neither the ring pointer nor the
  // modulo below is used.
  const u64 held = total < capacity ? total : capacity;
  int n = 0;
  // The limit applies to matches, so a filter searches back through the whole ring until count
  // records are found. With total 10 and capacity 4 the slots are visited in the order 1, 0, 3, 2,
  // which is newest to oldest.
  for (u64 k = 0; k < held && n < count; ++k) {
    const u32 slot = static_cast<u32>((total - 1 - k) % capacity);
    if (keep(ring[slot])) kept[n++] = slot;
  }
  DebugReplyBlock b;
  // Opened only after the walk, because n decides its size; a strict filter on a large count
  // therefore reserves little. The slot list has to be released on this path as well.
  if (!debug_reply_block_open_or_oom(&b, id, size_t(n) * per_record + kListHead)) {
    std::free(kept);
    return;
  }
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"%s\":[", id,
                        static_cast<ull>(total), n, list);
  // Runs backwards over the slots, turning newest first into oldest first. The element at n - 1 is
  // therefore written first and gets no comma.
  for (int i = n - 1; i >= 0; --i) write(&b, ring[kept[i]], i == n - 1 ? "" : ",");
  std::free(kept);
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

}  // namespace

void handle_pgxp_tri_ring(int id, const char* line) {
  PGXPTriangleRecord* ring = nullptr;
  u32 capacity = 0;
  pgxp_tri_ring(&ring, &capacity);
  const int frame = json_get_int(line, "frame", -1);
  const int pass = json_get_int(line, "pass", -1);
  // Only "x0" turns the box on; the other bounds alone do not.
  const bool box = std::strstr(line, "\"x0\"") != nullptr;
  const int x0 = json_get_int(line, "x0", kBoxMin), y0 = json_get_int(line, "y0", kBoxMin);
  const int x1 = json_get_int(line, "x1", kBoxMax), y1 = json_get_int(line, "y1", kBoxMax);
  // Limits the triangles that pass the filters, not the records searched.
  const int count = clamp_int(json_get_int(line, "count", kTriCountDefault), 1, kTriCountMax);
  auto keep = [&](const PGXPTriangleRecord& r) {
    if (frame >= 0 && r.frame != static_cast<u32>(frame)) return false;
    // The record's pass is one byte, so only the low 8 bits of the argument are compared: 257
    // selects pass 1.
    if (pass >= 0 && r.pass != static_cast<u8>(pass & 0xFF)) return false;
    if (!box) return true;
    // One vertex inside the box is enough, bounds included. A large triangle that covers the box
    // with all three corners outside it is not listed.
    for (int v = 0; v < 3; ++v)
      if (r.x[v] >= x0 && r.x[v] <= x1 && r.y[v] >= y0 && r.y[v] <= y1) return true;
    return false;
  };
  auto write = [](DebugReplyBlock* b, const PGXPTriangleRecord& r, const char* sep) {
    debug_reply_block_add(b, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[", sep,
                          static_cast<ull>(r.sequence), r.frame, r.address, r.command, r.pass);
    // Each vertex is a positional array: word index, raw word, integer x and y, precise x and y,
    // then source. Readers depend on this order, as there are no keys.
    for (int v = 0; v < 3; ++v)
      debug_reply_block_add(b, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u]", v ? "," : "", r.word_index[v], r.word[v], r.x[v],
                            r.y[v], r.precise_x[v], r.precise_y[v], r.source[v]);
    debug_reply_block_add(b, "]}");
  };
  send_pgxp_listing(id, ring, capacity, pgxp_tri_ring_total(), count, kTriRecordBytes, "tris", keep, write);
}

void handle_pgxp_store_ring(int id, const char* line) {
  PGXPStoreRecord* ring = nullptr;
  u32 capacity = 0;
  const u64 total = pgxp_store_ring(&ring, &capacity);
  // The ring may not exist yet, which is answered as an error so that it can be told apart from a
  // ring with no matching store.
  if (!ring || capacity == 0) return send_error(id, "pgxp store ring not allocated (engine never armed)");
  u32 lo = 0, hi = 0xFFFFFFFFu, pc = 0;
  debug_get_hex_arg(line, "addr_lo", &lo);
  debug_get_hex_arg(line, "addr_hi", &hi);
  // The return value is kept because 0 is a possible pc to filter on, so the number itself cannot
  // say whether the key was given.
  const bool by_pc = debug_get_hex_arg(line, "pc", &pc);
  const int frame = json_get_int(line, "frame", -1);
  const int count = clamp_int(json_get_int(line, "count", kStoreCountDefault), 1, kStoreCountMax);
  // In these records source1 holds the frame and source2 the pc. The address range includes
  // addr_lo and excludes addr_hi: 0x80010000 to 0x80010004 covers exactly one word.
  auto keep = [&](const PGXPStoreRecord& r) {
    return (frame < 0 || r.source1 == static_cast<u32>(frame)) && r.address >= lo && r.address < hi &&
           (!by_pc || r.source2 == pc);
  };
  auto write = [](DebugReplyBlock* b, const PGXPStoreRecord& r, const char* sep) {
    debug_reply_block_add(b,
                          "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                          "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                          sep, static_cast<ull>(r.sequence), r.source1, r.source2, r.address, r.value, r.kind,
                          r.source_reg, r.source_current, r.source_flags, r.flags, r.x, r.y);
  };
  send_pgxp_listing(id, ring, capacity, total, count, kStoreRecordBytes, "stores", keep, write);
}

void handle_pgxp_shadow(int id, const char* line) {
  // One buffer shared by all calls, so a reply must be sent before the handler runs again; it is
  // not meant for concurrent requests.
  static char s_reply[kShadowReply];
  char space[kSpaceText] = "";
  json_get_str(line, "space", space, sizeof space);
  int kind = 0;
  u32 key = 0;
  if (std::strcmp(space, "gpr") == 0 || std::strcmp(space, "gte") == 0) {
    // The second letter tells the two names apart: "gpr" gives kind 1 and "gte" kind 2. Any other
    // text, or none, leaves kind 0, where the key is an address from "addr" instead of an "index".
    kind = space[1] == 'p' ? 1 : 2;
    key = static_cast<u32>(json_get_int(line, "index", 0));
  } else {
    debug_get_hex_arg(line, "addr", &key);
  }
  const int count = clamp_int(json_get_int(line, "count", 1), 1, kShadowCountMax);
  // Addresses advance by a word and register numbers by one: index 8 with count 4 asks for 8, 9,
  // 10 and 11.
  const u32 step = kind == 0 ? 4u : 1u;
  size_t pos = static_cast<size_t>(std::snprintf(s_reply, sizeof s_reply, "{\"id\":%d,\"ok\":true,\"slots\":[", id));
  int written = 0;
  int live = 0, value = 0, flags = 0, x = 0, y = 0;
  u16 z = 0;
  // Three things end the list: the count, the space limit and the first key the shadow lookup
  // rejects. The space test stands before the lookup, so no slot is fetched that could not be
  // written.
  while (written < count && pos < kShadowStop && pgxp_debug_shadow(kind, key, &live, &value, &flags, &x, &y, &z)) {
    pos += static_cast<size_t>(std::snprintf(
        s_reply + pos, sizeof s_reply - pos,
        "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
        written ? "," : "", key, live, static_cast<u32>(value), static_cast<u32>(flags), x, y, static_cast<u32>(z)));
    ++written;
    key += step;
  }
  std::snprintf(s_reply + pos, sizeof s_reply - pos, "]}");
  debug_server_send_line(s_reply);
}

void handle_pgxp_miss_ring(int id, const char* line) {
  PGXPWordMissRecord* ring = nullptr;
  u32 capacity = 0;
  const u64 total = pgxp_word_miss_ring(&ring, &capacity);
  const int asked = json_get_int(line, "count", kMissCountDefault);
  u64 n = asked < 0 ? 0 : static_cast<u64>(asked);
  // Clamped to the ring and then to the total, so total - n cannot wrap. With an empty ring n is 0
  // and the loop, with its modulo by capacity, does not run.
  if (n > capacity) n = capacity;
  if (n > total) n = total;
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, size_t(n) * kMissRecordBytes + kListHead)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
  // Indexed by the record's reason code. Code 0 and codes of 5 or more both print "?", the latter
  // through the bounds test below, so an unknown code cannot index past the table.
  static constexpr const char* kReasons[5] = {"?", "untracked", "mismatch", "partial", "no_z"};
  for (u64 seq = total - n; seq < total; ++seq) {
    const PGXPWordMissRecord& r = ring[seq % capacity];
    debug_reply_block_add(&b,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                          "\"live\":%u,\"reason\":\"%s\"}",
                          seq == total - n ? "" : ",", static_cast<ull>(r.sequence), r.address, r.word, r.shadow_value,
                          r.shadow_flags, r.shadow_current, r.reason < 5 ? kReasons[r.reason] : "?");
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

namespace {

void add_nclip_table(DebugReplyBlock* b, const char* name, const GteNclipStat* items, int n) {
  // Starts with a comma, so it may only follow a member already written. Entries are positional:
  // key, count, a, b, last frame.
  debug_reply_block_add(b, ",\"%s\":[", name);
  for (int i = 0; i < n; ++i)
    debug_reply_block_add(b, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", items[i].key, items[i].count, items[i].a,
                          items[i].b, items[i].last_frame);
  debug_reply_block_add(b, "]");
}

}  // namespace

// The reply shows the statistics and the exact switch as they were before
// this request's reset and exact take effect.
void handle_nclip_stats(int id, const char* line) {
  // The arguments first: one refused leaves nothing done and no block held.
  const bool reset = json_get_int(line, "reset", 0) != 0;
  // -1 stands for "not given" and leaves the switch alone, so 0 can be used to turn it off.
  const int exact = json_get_int(line, "exact", -1);
  // Static storage keeps the two tables off the stack. Each request refills them, and only the
  // first funcs and sites entries are read afterwards.
  static GteNclipStat s_funcs[GTE_NCLIP_STAT_SLOTS];
  static GteNclipStat s_sites[GTE_NCLIP_STAT_SLOTS];
  u64 hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  const int funcs = gte_nclip_func_stats(s_funcs, GTE_NCLIP_STAT_SLOTS);
  const int sites = gte_nclip_site_stats(s_sites, GTE_NCLIP_STAT_SLOTS);
  DebugReplyBlock b;
  // Uses the entry counts just returned: 2 functions and 3 sites reserve 616 bytes.
  const size_t size = size_t(funcs + sites) * kNclipEntryBytes + kListHead;
  if (!debug_reply_block_open_or_error(&b, id, size, "alloc failed")) return;
  debug_reply_block_add(&b,
                        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                        "\"disagreements\":%llu",
                        id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), static_cast<ull>(hits),
                        static_cast<ull>(fallbacks), static_cast<ull>(disagreements));
  add_nclip_table(&b, "funcs", s_funcs, funcs);
  add_nclip_table(&b, "sites", s_sites, sites);
  debug_reply_block_add(&b, "}");
  // Done once the text is complete, so the reply keeps the old numbers. It also lies past the
  // allocation check, so a request that fails with "alloc failed" resets nothing.
  if (reset) gte_nclip_stats_reset();
  if (exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
  debug_reply_block_send(&b);
}

void handle_gte_state(int id, const char*) {
  const CPUState* cpu = debug_cpu_ptr;
  if (!cpu) return send_error(id, "no cpu");
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, kRegistersBlock)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id,
                        static_cast<ull>(gte_get_exec_count()));
  // Both register sets are printed as the raw words stored in the CPU state, 32 control and then
  // 32 data, in index order.
  for (int i = 0; i < 32; ++i) debug_reply_block_add(&b, "%s\"0x%08X\"", i ? "," : "", cpu->gte_ctrl[i]);
  debug_reply_block_add(&b, "],\"gte_data\":[");
  for (int i = 0; i < 32; ++i) debug_reply_block_add(&b, "%s\"0x%08X\"", i ? "," : "", cpu->gte_data[i]);
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

// The GTE keeps no diagnostic rings: its dump functions write an empty text
// and return 0. The requests are still read and sized as for a real ring.
namespace {

// Ties a block to the number of records written into it. After a successful gte_dump_open the
// block must go through gte_dump_send, which releases it.
struct GteDump {
  DebugReplyBlock block;
  int emitted;
};

// Opens count x per + 256 bytes and lets dump fill the room after the head.
bool gte_dump_open(int id, GteDump* d, int count, size_t per, int (*dump)(char*, int)) {
  if (!debug_reply_block_open_or_oom(&d->block, id, size_t(count) * per + kListHead)) return false;
  // The dump writes straight into the block's memory and does not go through
  // debug_reply_block_add, so the block serves as plain storage and is not sent itself. The
  // largest request, 4096 times 720 plus 256 bytes, fits the int parameter.
  d->emitted = dump(d->block.data, static_cast<int>(d->block.size));
  return true;
}

// Sends the head, then the dump's text inside the list brackets.
void gte_dump_send(GteDump* d, const char* head, const char* list) {
  // The head has to arrive without its closing brace, since the list and the final "}" are
  // appended here.
  std::string text = head;
  text += ",\"";
  text += list;
  text += "\":[";
  // Read as a C string, so the dump function has to terminate its text even when it lists nothing.
  text += d->block.data;
  text += "]}";
  // The text has been copied by now, so the block can be released before sending.
  debug_reply_block_free(&d->block);
  debug_server_send_line(text.c_str());
}

}  // namespace

void handle_gte_ring_dump(int id, const char* line) {
  const int count = clamp_int(json_get_int(line, "count", 64), 1, 4096);
  (void)json_get_int(line, "newest", 1);
  (void)json_get_int(line, "frame", -1);
  (void)json_get_int(line, "offset", 0);
  (void)json_get_int(line, "render", -1);
  GteDump d;
  if (!gte_dump_open(id, &d, count, kGteRtpBytes, gte_rtp_ring_dump_json)) return;
  char head[kListHead];
  // The head is formatted after the dump because it reports how many records the dump emitted.
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d", id,
                static_cast<ull>(gte_rtp_ring_total()), d.emitted);
  gte_dump_send(&d, head, "entries");
}

void handle_gte_intpl_dump(int id, const char* line) {
  const int count = clamp_int(json_get_int(line, "count", 64), 1, 512);
  (void)json_get_int(line, "newest", 1);
  (void)json_get_int(line, "frame", -1);
  // A negative offset is raised to 0. The value is echoed in the reply and is not handed to the
  // dump function.
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  GteDump d;
  if (!gte_dump_open(id, &d, count, kGteIntplBytes, gte_intpl_ring_dump_json)) return;
  char head[kListHead];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d", id,
                static_cast<ull>(gte_intpl_ring_total()), d.emitted, offset);
  gte_dump_send(&d, head, "entries");
}

void handle_gte_frame_stats(int id, const char* line) {
  const int frames = clamp_int(json_get_int(line, "frames", 120), 1, 512);
  GteDump d;
  if (!gte_dump_open(id, &d, frames, kGteFrameBytes, gte_fstat_dump_json)) return;
  char head[kListHead];
  // This reply has no total, only the emitted count, and its list is called "frames" instead of
  // "entries".
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"emitted\":%d", id, d.emitted);
  gte_dump_send(&d, head, "frames");
}

void handle_gte_latch_dump(int id, const char* line) {
  const int count = clamp_int(json_get_int(line, "count", 64), 1, 256);
  GteDump d;
  if (!gte_dump_open(id, &d, count, kGteLatchBytes, gte_latch_dump_json)) return;
  char head[kListHead];
  // The running total goes out as "latch_total" here, unlike the "total" of the two ring dumps.
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d", id,
                static_cast<ull>(gte_latch_total()), d.emitted);
  gte_dump_send(&d, head, "entries");
}
