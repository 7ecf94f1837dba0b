// The cross-boundary probe (see xprobe.h).
#include "dyncode/xprobe.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/json_out.h"
#include "frontend/frontend_hooks.h"

s32 g_xprobe_frame_trip = 0;
s32 g_xprobe_stk_kb = 0;
s32 g_xprobe_warmup = 0;
XprobeSummary g_xsum[PSX_XPROBE_SUMMARY_CAPACITY] = {};
// Counts the records ever appended, not those still held; modulo the capacity it gives the next
// slot to write.
u64 g_xsum_count = 0;
XprobeDetail g_xdet[PSX_XPROBE_DETAIL_CAPACITY] = {};
u64 g_xdet_count = 0;

namespace {

// One past the last index of kOpNames, so put_detail prints such records with "?" as their op.
constexpr u8 kOpResolved = 6;
constexpr u8 kSiteBefore = 20;
constexpr u8 kSiteAfter = 21;
constexpr const char* kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR"};

// Once set is true the environment is not consulted again, so a list given through
// dirty_ram_xprobe_watch_set wins, even an empty one.
struct Watch {
  u32 addresses[PSX_XPROBE_WATCH_CAPACITY];
  u32 count;
  bool set;
};
Watch s_watch = {};

// Totals of the frame being counted. The two first_depth fields belong to the whole run instead
// and are not cleared when a new frame opens.
struct Frame {
  u32 frame = PSX_XPROBE_NO_FRAME;
  u32 crossings = 0;
  u32 crossings_hot = 0;
  s32 max_depth = 0;
  u64 start_cycle = 0;
  u32 first_depth_frame = PSX_XPROBE_NO_FRAME;
  u64 first_depth_cycle = 0;
};
Frame s_frame;
bool s_tripped = false;
bool s_settings_read = false;

// Tokens split by spaces, tabs, commas or semicolons; numbers in C notation.
void parse_watch(const char* text) {
  if (text == nullptr) return;
  const char* p = text;
  while (s_watch.count < PSX_XPROBE_WATCH_CAPACITY) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
    if (*p == '\0') return;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // reject a good token.
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    const bool token_ends = *end == '\0' || *end == ' ' || *end == '\t' || *end == ',' || *end == ';';
    // The first bad token ends the parse and keeps what came before: "0x8001A954 12z 0x80046264"
    // watches one address. Signs are refused because strtoull would accept them and wrap negative
    // values.
    if (end == p || !token_ends || errno != 0 || v > 0xFFFFFFFFull || *p == '-' || *p == '+') return;
    // Stored without segment bits, so 0x8001A954 becomes 0x0001A954 and a call through KUSEG,
    // KSEG0 or KSEG1 matches alike.
    s_watch.addresses[s_watch.count++] = static_cast<u32>(v) & 0x1FFFFFFFu;
    p = end;
  }
}

bool watched(u32 target) {
  if (!s_watch.set) {
    s_watch.set = true;
    parse_watch(std::getenv("PSX_XPROBE_WATCH"));
  }
  const u32 phys = target & 0x1FFFFFFFu;
  for (u32 i = 0; i < s_watch.count; ++i) {
    if (s_watch.addresses[i] == phys) return true;
  }
  return false;
}

// An unset or empty variable leaves the current value in place, text without a number gives 0, and
// larger values are clamped to the s32 range.
void read_setting(const char* name, s32* out) {
  const char* v = std::getenv(name);
  if (v != nullptr && v[0] != '\0') {
    const long n = std::strtol(v, nullptr, 10);
    *out = n > 0x7FFFFFFFL ? 0x7FFFFFFF : n < -0x7FFFFFFFL ? -0x7FFFFFFF : static_cast<s32>(n);
  }
}

// The cycle span starts at the frame's first crossing and ends at now. When the next frame's
// crossing closes it, idle frames between are included: opened at cycle 1000 in frame 10, next
// crossing at 5000 in frame 13, gives 4000.
void append_summary(u64 now) {
  XprobeSummary& s = g_xsum[g_xsum_count % PSX_XPROBE_SUMMARY_CAPACITY];
  s = XprobeSummary{s_frame.frame, s_frame.crossings, s_frame.crossings_hot, s_frame.max_depth, 0, 0,
                    now - s_frame.start_cycle};
  ++g_xsum_count;
}

void put_detail(DyncodeJsonOut& out, const XprobeDetail& d, bool first, bool with_irq) {
  out.put("%s\n      {\"f\": %u, \"cyc\": %" PRIu64 ", \"op\": \"%s\", \"site\": %u, \"src\": \"0x%08X\", "
          "\"tgt\": \"0x%08X\", \"ds\": \"0x%08X\", \"sp\": \"0x%08X\", \"ra\": \"0x%08X\", \"d\": %u, \"stk\": %u",
          first ? "" : ",", d.frame, d.cycle, d.op <= 5 ? kOpNames[d.op] : "?", d.site, d.source, d.target, d.ds,
          d.sp, d.ra, d.depth, d.stack_kb);
  if (with_irq) out.put(", \"ist\": \"0x%X\", \"imk\": \"0x%X\"", d.istat, d.imask);
  out.put("}");
}

}  // namespace

// Replaces the list rather than adding to it; null or empty text leaves nothing watched, so later
// notes return at once.
void dirty_ram_xprobe_watch_set(const char* text) {
  s_watch.set = true;
  s_watch.count = 0;
  parse_watch(text);
}

int dirty_ram_xprobe_watch_get(u32 index, u32* address) {
  if (index >= s_watch.count || address == nullptr) return 0;
  *address = s_watch.addresses[index];
  return 1;
}

// Stays 0 until a list is set or the first crossing is tested, since the environment is read only
// then.
u32 dirty_ram_xprobe_watch_count(void) { return s_watch.count; }

// Clearing the tripped flag lets the probe fire again. The open frame's crossings are kept and
// count towards the new limit.
void dirty_ram_xprobe_arm(s32 frame_trip, s32 stk_kb, s32 warmup) {
  g_xprobe_frame_trip = frame_trip;
  g_xprobe_stk_kb = stk_kb;
  g_xprobe_warmup = warmup;
  s_tripped = false;
}

// Accepted notes count as crossings in either phase, so a call noted before and after adds two.
// The detail record is stored ahead of the trip test, so the rings already hold the crossing that
// trips it.
void dirty_ram_xprobe_call_note(CPUState* ctx, u32 target, u32 ret, u32 phase) {
  if (ctx == nullptr || !watched(target)) return;
  const u32 frame = static_cast<u32>(s_frame_count);
  const u64 now = psx_cyc_now();
  // The frame's crossings; a new frame closes the previous one.
  if (frame == s_frame.frame) {
    ++s_frame.crossings;
  } else {
    // The sentinel means that no frame has been opened yet, so there is nothing to summarise.
    if (s_frame.frame != PSX_XPROBE_NO_FRAME) append_summary(now);
    s_frame.frame = frame;
    s_frame.crossings_hot = 0;
    s_frame.max_depth = 0;
    s_frame.start_cycle = now;
    // Nesting is measured afresh from the first crossing of each frame, so depth left over from an
    // earlier frame does not carry into this maximum.
    g_mixed_depth = 0;
    s_frame.crossings = 1;
  }
  // The hot target and the nesting.
  if (target == PSX_XPROBE_HOT_TARGET) ++s_frame.crossings_hot;
  if (g_mixed_depth > s_frame.max_depth) s_frame.max_depth = g_mixed_depth;
  // Latched once: the sentinel is replaced on the first nested crossing, and later ones leave the
  // frame and cycle alone.
  if (g_mixed_depth >= 1 && s_frame.first_depth_frame == PSX_XPROBE_NO_FRAME) {
    s_frame.first_depth_frame = frame;
    s_frame.first_depth_cycle = now;
  }
  // The detail record.
  XprobeDetail& d = g_xdet[g_xdet_count % PSX_XPROBE_DETAIL_CAPACITY];
  d = XprobeDetail{};
  d.frame = frame;
  d.cycle = now;
  d.source = ret;
  d.target = target;
  // By the MIPS calling convention r4 holds the first argument before the call and r2 the result
  // after it.
  d.ds = phase == 0 ? ctx->r[4] : ctx->r[2];
  d.sp = ctx->r[29];
  d.ra = ctx->r[31];
  d.istat = i_stat;
  d.imask = i_mask;
  // The depth is signed and wider than the field, so it is clamped first: -1 is stored as 0 and
  // 70000 as 65535.
  d.depth = static_cast<u16>(g_mixed_depth < 0 ? 0 : g_mixed_depth > 0xFFFF ? 0xFFFF : g_mixed_depth);
  d.op = kOpResolved;
  d.site = phase == 0 ? kSiteBefore : kSiteAfter;
  ++g_xdet_count;
  // The trip settings, from the environment on the first note.
  if (!s_settings_read) {
    s_settings_read = true;
    read_setting("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
    read_setting("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
    read_setting("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
  }
  // The trip.
  if (!s_tripped && static_cast<s64>(frame) >= g_xprobe_warmup && g_xprobe_frame_trip >= 1 &&
      s_frame.crossings > static_cast<u32>(g_xprobe_frame_trip)) {
    // With a limit of 100 the 101st crossing in one frame gets here; a limit of 0 or less turns
    // the trip off, and frames numbered below the warmup are ignored. The flag is set before
    // halting so that a report written from the halt shows it.
    s_tripped = true;
    psx_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \u2014 "
        "see xprobe rings)");
  }
}

int dirty_ram_xprobe_json(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Adds the open frame's totals so far without closing it, so the same frame can appear again in
  // the summary with higher counts.
  if (s_frame.frame != PSX_XPROBE_NO_FRAME) append_summary(psx_cyc_now());
  buffer[0] = '\0';
  DyncodeJsonOut out{buffer, size, 0};
  out.put("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d, \"first_depth_frame\": %u, "
          "\"first_depth_cycle\": %" PRIu64 ", \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
          s_tripped ? 1 : 0, s_frame.frame, g_mixed_depth, s_frame.first_depth_frame, s_frame.first_depth_cycle,
          g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
  // The watched list: the whole detail ring, oldest first.
  out.put("    \"watched\": [");
  const u64 det_first = g_xdet_count > PSX_XPROBE_DETAIL_CAPACITY ? g_xdet_count - PSX_XPROBE_DETAIL_CAPACITY : 0;
  // A record is started only while more than 240 bytes remain, so a small buffer shows the oldest
  // records here and leaves little for the later lists.
  for (u64 i = det_first; i < g_xdet_count && out.remaining() > 240; ++i) {
    put_detail(out, g_xdet[i % PSX_XPROBE_DETAIL_CAPACITY], i == det_first, false);
  }
  out.put("\n    ],\n    \"summary\": [");
  const u64 sum_first = g_xsum_count > PSX_XPROBE_SUMMARY_CAPACITY ? g_xsum_count - PSX_XPROBE_SUMMARY_CAPACITY : 0;
  for (u64 i = sum_first; i < g_xsum_count && out.remaining() > 160; ++i) {
    const XprobeSummary& s = g_xsum[i % PSX_XPROBE_SUMMARY_CAPACITY];
    out.put("%s\n      {\"f\": %u, \"cr\": %u, \"a954\": %u, \"dmax\": %d, \"stk\": %u, \"cyc\": %" PRIu64 "}",
            i == sum_first ? "" : ",", s.frame, s.crossings, s.crossings_hot, s.max_depth, s.stack_kb, s.cycles);
  }
  // The detail list: a lead-in before the current frame's first record.
  u64 start = g_xdet_count > PSX_XPROBE_DETAIL_LEAD ? g_xdet_count - PSX_XPROBE_DETAIL_LEAD : 0;
  for (u64 i = det_first; i < g_xdet_count; ++i) {
    if (g_xdet[i % PSX_XPROBE_DETAIL_CAPACITY].frame == s_frame.frame && s_frame.frame != PSX_XPROBE_NO_FRAME) {
      // Comparing by addition avoids wrapping below zero in unsigned arithmetic. If the lead were
      // 16 and the oldest record 100, a match at 200 would start at 184 and one at 110 at 100.
      start = i > det_first + PSX_XPROBE_DETAIL_LEAD ? i - PSX_XPROBE_DETAIL_LEAD : det_first;
      break;
    }
  }
  // The default start comes from the count and the lead alone, so it is also held to the oldest
  // record still in the ring.
  if (start < det_first) start = det_first;
  out.put("\n    ],\n    \"detail\": [");
  for (u64 i = start; i < g_xdet_count && out.remaining() > 240; ++i) {
    put_detail(out, g_xdet[i % PSX_XPROBE_DETAIL_CAPACITY], i == start, true);
  }
  out.put("\n    ]\n  }");
  return out.length;
}
