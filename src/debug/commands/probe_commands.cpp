// Handlers of the probe debug commands: the cycle watch, the dirty break and
// the PC probe (their state and operations are in debug/code_watch.cpp).
#include "debug/code_watch.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"

#include <algorithm>

namespace {

// Sample limit a probe armed by command may take.
constexpr int kPcProbeSamplesMax = 64;
// Longest PC list read from a request, plus its NUL.
constexpr unsigned kPcListBuffer = unsigned(kPcProbeListMax) + 1;

}  // namespace

// ---- Cycle watch --------------------------------------------------------------------

void handle_cyc_watch(int id, const char* line) {
  // An end of 0 means that no region was given. It stays 0 when the request has none, and the
  // reply then normally shows region 0.
  u32 anchor = 0, end = 0;
  if (!debug_get_hex_arg(line, "pc", &anchor)) {
    send_error(id, "cyc_watch requires pc");
    return;
  }
  // The result is ignored on purpose: end is optional, and only a missing pc refuses the command.
  debug_get_hex_arg(line, "end", &end);
  debug_cyc_watch_arm(anchor, end, debug_cyc_watch_clamp_limit(json_get_int(line, "n", int(kCycWatchDefaultLimit))));
  // The reply is read back from the watch after arming, so it shows the physical addresses and the
  // clamped limit in force and not the numbers requested.
  const DebugCycWatch& w = g_debug_cyc_watch;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":"
      "\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
      id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end_phys ? 1 : 0, w.limit);
}

// The reply goes out in pieces: the head with an open array, one piece for each stored hit, then
// the closing brackets. Nothing may be sent in between, or the JSON breaks.
void handle_cyc_watch_dump(int id, const char*) {
  const DebugCycWatch& w = g_debug_cyc_watch;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":"
      "\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
      id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end_phys ? 1 : 0, w.enabled, w.limit, w.hits);
  // The hit counter is capped at the array size before it is used as a loop limit. The reply's
  // hits keeps the uncapped count, so it can exceed the number of entries listed.
  const u32 n = std::min(w.hits, kCycWatchHitsMax);
  for (u32 i = 0; i < n; ++i)
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", w.ring[i].index,
                          w.ring[i].pc, static_cast<unsigned long long>(w.ring[i].cycles));
  debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char*) {
  debug_cyc_watch_clear();
  send_ok(id);
}

// ---- Dirty break ------------------------------------------------------------------------

void handle_dirty_break_range(int id, const char* line) {
  u32 lo = 0, hi = 0;
  // The helper sends its own error when a bound is missing or unreadable, so a plain return is
  // enough.
  if (!debug_get_lo_hi_args(id, line, &lo, &hi)) return;
  // The range must hold at least one address: equal bounds are refused just like reversed ones,
  // and the current break stays as it was.
  if (hi <= lo) {
    send_error(id, "invalid range");
    return;
  }
  DebugDirtyBreak& b = g_debug_dirty_break;
  const u64 hits = b.hits;
  // Assigning a fresh record drops the registers, target and frame of the last hit, which belonged
  // to the old range. Only the hit counter is carried over, so it counts across re-arming. The
  // break is armed last, once both bounds are in place.
  b = DebugDirtyBreak{};
  b.hits = hits;
  b.lo = lo;
  b.hi = hi;
  b.armed = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_dirty_break_clear(int id, const char*) {
  // Only the armed flag is dropped. The range, the counter and the last recorded registers stay
  // readable through dirty_break_state.
  g_debug_dirty_break.armed = 0;
  send_ok(id);
}

void handle_dirty_break_state(int id, const char*) {
  const DebugDirtyBreak& b = g_debug_dirty_break;
  // The paused member is a constant false in this reply; active is the one that follows the armed
  // flag.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u,\"paused\":false}",
      id, b.armed ? "true" : "false", b.lo, b.hi, static_cast<unsigned long long>(b.hits), b.target, b.ra, b.a0, b.a1,
      b.a2, b.a3, b.sp, b.frame);
}

// ---- PC probe ------------------------------------------------------------------------------

void handle_pc_probe_arm(int id, const char* line) {
  DebugPcProbe& p = g_debug_pc_probe;
  // The numbers are read before the probe is cleared: one refused leaves it armed as it was.
  const u32 sample_max = u32(debug_count_arg(line, "n", int(kPcProbeDefaultSamples), kPcProbeSamplesMax));
  const int preset = json_get_int(line, "kx_intro", 0);
  // Clearing comes before the new settings so that it cannot undo them. The preset and the list
  // are then added one after the other, so a request may use both and gets their combined
  // addresses.
  pc_probe_clear();
  p.sample_max = sample_max;
  pc_probe_add_preset(preset);
  char list[kPcListBuffer];
  if (json_get_str(line, "pcs", list, sizeof list)) pc_probe_parse_list(list);
  // By now the previous probe has been cleared. A request that yields no address therefore ends
  // with an error and an empty, unarmed probe.
  if (p.n_pcs == 0) {
    send_error(id, "pc_probe_arm needs pcs=... and/or kx_intro=1..5");
    return;
  }
  // Armed only after the limit and the addresses are in place.
  p.armed = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"kx_intro\":%d}", id,
                        p.n_pcs, p.sample_max, preset);
}

void handle_pc_probe_dump(int id, const char*) {
  const DebugPcProbe& p = g_debug_pc_probe;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":0,\"slots\":[",
                        id, p.armed, p.n_pcs, p.sample_max);
  // The count is held within the slot array before it limits the loop, while the head of the reply
  // shows it unclamped.
  const int n = std::clamp(p.n_pcs, 0, kPcProbeSlots);
  for (int i = 0; i < n; ++i) {
    const DebugPcProbeSlot& s = p.slots[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\",\"last_fp\":"
        "\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\",\"last_ot_base\":"
        "\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
        i ? "," : "", s.pc, static_cast<unsigned long long>(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
        s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
  }
  // The samples array is always empty in this reply, to match samples_n being 0; what the probe
  // recorded is in the slots.
  debug_server_send_line("],\"samples\":[");
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) {
  pc_probe_clear();
  send_ok(id);
}
