// Cycle watch, dirty break and PC probe of the debug server.
#include "debug/code_watch.h"

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "debug/trace_tables.h"
#include "frontend/frontend_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The last dispatch starts as all ones, so the first real one is not taken for a repeat.
DebugCycWatch g_debug_cyc_watch = {0, 0, 0, 0, 0, 0, 0, kCycWatchDefaultLimit, 0, 0xFFFFFFFFu, ~0ull, {}};
DebugDirtyBreak g_debug_dirty_break;
DebugPcProbe g_debug_pc_probe = {0, 0, kPcProbeDefaultSamples, {}};

namespace {

// Appends one hit, whose index is its slot, and disarms the watch on reaching the limit: with 16,
// the hit at index 15 is stored and enabled drops to 0.
void cyc_watch_record(DebugCycWatch& w, u32 phys, u64 cycles) {
  if (w.hits >= kCycWatchHitsMax) return;
  w.ring[w.hits] = {w.hits, phys, cycles};
  ++w.hits;
  if (w.hits >= w.limit) w.enabled = 0;
}

// Takes one dispatch. Addresses are compared in physical form, so the same code entered through
// another segment counts as the same place.
void cyc_watch_feed(u32 target) {
  DebugCycWatch& w = g_debug_cyc_watch;
  const u32 phys = target & kDebugPhysicalMask;
  const u64 now = psx_get_cycle_count();
  // One dispatch may be reported twice (by the dispatcher and by the code
  // it enters); the second report at the same cycle is the same visit.
  if (phys == w.last_phys && now == w.last_cycle) return;
  w.last_phys = phys;
  w.last_cycle = now;
  // Window mode records elapsed cycles: the anchor at cycle 1000 and the end at 1450 give a hit of
  // 450. An end seen before any anchor is ignored. If both are the same address, one visit opens
  // the window and the next closes it, so the visit that closes it does not also open another.
  if (w.end_phys != 0) {
    if (w.in_window) {
      // A second visit of the anchor inside the window does not restart it.
      if (phys == w.end_phys) {
        w.in_window = 0;
        cyc_watch_record(w, phys, now - w.window_start);
      }
    } else if (phys == w.anchor_phys) {
      w.window_start = now;
      w.in_window = 1;
    }
    return;
  }
  if (phys != w.anchor_phys) return;
  // Single mode stores the absolute cycle count. If the hits already stand at the limit, the watch
  // is disarmed without a record.
  if (w.hits < w.limit)
    cyc_watch_record(w, phys, now);
  else
    w.enabled = 0;
}

// The intro presets' physical PCs, added in this order.
const u32 kIntroPcs[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
const u32 kIntroOtPcs[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
const u32 kIntroWoodPcs[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
const u32 kIntroDepthPcs[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
const u32 kIntroWoodDlPcs[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};

// Goes through pc_probe_add, so presets can be combined: the default and the ot preset share
// 0x44580 and 0x44DA4 and together fill 15 of the 16 slots.
template <size_t N>
void pc_probe_add_all(const u32 (&pcs)[N]) {
  for (u32 pc : pcs) pc_probe_add(pc);
}

}  // namespace

u32 debug_cyc_watch_clamp_limit(long n) {
  // Zero and negative values become 1, while 5000 becomes 1024, so an armed watch can take at
  // least one hit and stays inside the ring.
  if (n < 2) return 1;
  return n > long(kCycWatchHitsMax) ? kCycWatchHitsMax : u32(n);
}

void debug_cyc_watch_arm(u32 anchor, u32 end, u32 limit) {
  DebugCycWatch& w = g_debug_cyc_watch;
  // Off while the fields change and on again as the last step, once anchor, limit and ring belong
  // together.
  w.enabled = 0;
  w.anchor = anchor;
  w.end = end;
  w.anchor_phys = anchor & kDebugPhysicalMask;
  w.end_phys = end & kDebugPhysicalMask;
  w.in_window = 0;
  w.window_start = 0;
  w.limit = debug_cyc_watch_clamp_limit(long(limit));
  w.hits = 0;
  w.last_phys = 0xFFFFFFFFu;
  w.last_cycle = ~0ull;
  std::memset(w.ring, 0, sizeof w.ring);
  w.enabled = 1;
}

void debug_cyc_watch_clear(void) {
  DebugCycWatch& w = g_debug_cyc_watch;
  w.enabled = 0;
  w.hits = 0;
  w.anchor_phys = 0;
  w.end_phys = 0;
  w.in_window = 0;
  w.window_start = 0;
  std::memset(w.ring, 0, sizeof w.ring);
}

int debug_server_dirty_break_maybe_pause(u32 target, CPUState* ctx) {
  // Fed before the range test, so the cycle watch works with the dirty break unarmed.
  if (g_debug_cyc_watch.enabled) cyc_watch_feed(target);
  DebugDirtyBreak& b = g_debug_dirty_break;
  // The full address is compared: a KSEG0 range does not fire for the same
  // code entered through KUSEG.
  if (!b.armed || target < b.lo || target >= b.hi) return 0;
  // One shot: the range stays but must be armed again before it can fire, so these fields keep
  // describing this hit.
  b.armed = 0;
  ++b.hits;
  b.target = target;
  b.ra = ctx ? ctx->r[31] : 0;
  b.a0 = ctx ? ctx->r[4] : 0;
  b.a1 = ctx ? ctx->r[5] : 0;
  b.a2 = ctx ? ctx->r[6] : 0;
  b.a3 = ctx ? ctx->r[7] : 0;
  b.sp = ctx ? ctx->r[29] : 0;
  b.frame = u32(s_frame_count);
  return 1;
}

void pc_probe_clear(void) {
  DebugPcProbe& p = g_debug_pc_probe;
  p.armed = 0;
  p.n_pcs = 0;
  std::memset(p.slots, 0, sizeof p.slots);
}

void pc_probe_add(u32 pc) {
  DebugPcProbe& p = g_debug_pc_probe;
  // A count outside the table would make the loop below read past the slots, so nothing is added
  // then.
  if (p.n_pcs < 0 || p.n_pcs > kPcProbeSlots) return;
  for (int i = 0; i < p.n_pcs; ++i)
    if (p.slots[i].pc == pc) return;
  if (p.n_pcs == kPcProbeSlots) return;
  // Only pc is written; the slot's statistics start at zero because pc_probe_clear zeroed them.
  // The address is stored as given, so callers must pass it in physical form.
  p.slots[p.n_pcs++].pc = pc;
}

void pc_probe_parse_list(const char* text) {
  if (!text) return;
  char list[kPcProbeListMax + 1];
  // strtok_r writes into the text it splits, so the list is copied first, cut to the buffer.
  std::snprintf(list, sizeof list, "%s", text);
  char* save = nullptr;
  for (char* piece = strtok_r(list, ", \t\n", &save); piece; piece = strtok_r(nullptr, ", \t\n", &save)) {
    // Base 0 accepts hex and decimal, so "0x10, 16" names one PC twice and takes one slot. A piece
    // that is no number reads as 0 and is skipped.
    const u32 pc = u32(std::strtoul(piece, nullptr, 0)) & kDebugPhysicalMask;
    if (pc != 0) pc_probe_add(pc);
  }
}

void pc_probe_arm_kx_intro_defaults(void) { pc_probe_add_all(kIntroPcs); }
void pc_probe_arm_kx_intro_ot_defaults(void) { pc_probe_add_all(kIntroOtPcs); }
void pc_probe_arm_kx_intro_wood_defaults(void) { pc_probe_add_all(kIntroWoodPcs); }
void pc_probe_arm_kx_intro_depth_defaults(void) { pc_probe_add_all(kIntroDepthPcs); }
void pc_probe_arm_kx_intro_wood_dl_defaults(void) { pc_probe_add_all(kIntroWoodDlPcs); }

void pc_probe_add_preset(int preset) {
  switch (preset) {
    case 0: return;
    case 2: pc_probe_arm_kx_intro_ot_defaults(); return;
    case 3: pc_probe_arm_kx_intro_wood_defaults(); return;
    case 4: pc_probe_arm_kx_intro_depth_defaults(); return;
    case 5: pc_probe_arm_kx_intro_wood_dl_defaults(); return;
    // Preset 1 lands here, as do negative and unknown numbers.
    default: pc_probe_arm_kx_intro_defaults(); return;
  }
}
