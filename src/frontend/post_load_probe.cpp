// The post-load probe (see post_load_probe.h).
#include "frontend/post_load_probe.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/vsync_query_hle.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/host_frame.h"
#include "gpu/gpu_diagnostics.h"

namespace {

// Running totals read at one moment. The probe works with differences between two of these
// snapshots, so the counters themselves are not reset.
struct Counters {
  u64 gp0 = 0;
  u64 presents = 0;
  u64 dirty_insns = 0;
  u64 checks = 0, serviced = 0, vblank_deliveries = 0;
  u64 horizon_hits = 0;
};

Counters read_counters() {
  Counters c;
  c.gp0 = gpu_get_gp0_count();
  c.presents = host_frame_presents();
  c.dirty_insns = g_dirty_ram_insns_run;
  psx_interrupt_check_path_diag(&c.checks, nullptr, nullptr, nullptr, &c.serviced, &c.vblank_deliveries);
  psx_vsync_query_hle_horizon_totals(&c.horizon_hits, nullptr);
  return c;
}

// `base` is the snapshot taken when arming and serves the summary; `last` is the previous frame's
// and serves the per-frame deltas. The stall fields describe the latest run of stalled frames and
// stay readable until the next run begins.
struct ProbeState {
  int left = 0;
  int n = 0;  // frames probed
  Counters base;
  Counters last;
  bool stalled = false;
  int stall_start = 0;
  int stall_vblanks = 0;
  int stall_pc_count = 0;
  u32 stall_pcs[kPostLoadProbeStallPcs] = {};
};
ProbeState s_probe;

unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

std::string stall_pc_list() {
  std::string t;
  char one[16];
  for (int i = 0; i < s_probe.stall_pc_count; ++i) {
    std::snprintf(one, sizeof one, "%s0x%08X", i ? "," : "", s_probe.stall_pcs[i]);
    t += one;
  }
  return t;
}

// Keeps the first distinct addresses in the order seen: a repeat is dropped, and so is any new one
// once the array is full.
void note_stall_pc(u32 pc) {
  for (int i = 0; i < s_probe.stall_pc_count; ++i)
    if (s_probe.stall_pcs[i] == pc) return;
  if (s_probe.stall_pc_count < kPostLoadProbeStallPcs) s_probe.stall_pcs[s_probe.stall_pc_count++] = pc;
}

// Prints deltas against `s_probe.last`, so it has to run before that snapshot is replaced.
void print_frame_line(const Counters& now, bool stall) {
  u32 in_exception = 0;
  u64 holdoff_left = 0;
  psx_get_freeze_diag(nullptr, nullptr, &in_exception, &holdoff_left, nullptr, nullptr);
  std::fprintf(stderr,
               "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X%s gp0=+%llu dirty=+%llu checks=+%llu "
               "serviced=+%llu vblank_irqs=+%llu horizon=+%llu in_exc=%u holdoff=%llu\n",
               s_probe.n, g_debug_current_func_addr, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
               stall ? " STALL" : "", ull(now.gp0 - s_probe.last.gp0), ull(now.dirty_insns - s_probe.last.dirty_insns),
               ull(now.checks - s_probe.last.checks), ull(now.serviced - s_probe.last.serviced),
               ull(now.vblank_deliveries - s_probe.last.vblank_deliveries),
               ull(now.horizon_hits - s_probe.last.horizon_hits), in_exception, ull(holdoff_left));
}

}  // namespace

void post_load_probe_arm(void) {
  const char* v = std::getenv("PSX_POST_LOAD_PROBE");
  if (!v || v[0] != '1') return;
  // Arming again during a run drops its progress and starts over at the full frame count.
  s_probe = ProbeState{};
  s_probe.left = kPostLoadProbeFrames;
  s_probe.base = read_counters();
  s_probe.last = s_probe.base;
}

int post_load_probe_frames_left(void) { return s_probe.left; }

void post_load_probe_frame(void) {
  if (s_probe.left <= 0) return;
  s_probe.left -= 1;
  s_probe.n += 1;
  const Counters now = read_counters();
  // The first probed frame is compared with the baseline taken when arming.
  const bool stall = now.gp0 == s_probe.last.gp0;
  if (stall) {
    if (!s_probe.stalled) {
      s_probe.stalled = true;
      s_probe.stall_start = s_probe.n;
      s_probe.stall_vblanks = 0;
      s_probe.stall_pc_count = 0;
    }
    s_probe.stall_vblanks += 1;
    note_stall_pc(g_debug_current_func_addr);
  } else if (s_probe.stalled) {
    // `n` is already the first frame that moved: with frames 10 to 12 stalled, the line reads #13,
    // after 3 vblanks, from #10.
    s_probe.stalled = false;
    std::fprintf(stderr, "post_load_probe STALL_END at #%d after %d vblanks (from #%d, live=%s)\n", s_probe.n,
                 s_probe.stall_vblanks, s_probe.stall_start, stall_pc_list().c_str());
  }
  // Frame 32 prints, 33 prints only if stalled, and 45 prints as a multiple of 15.
  if (s_probe.n <= kPostLoadProbeFirstFrames || s_probe.n % kPostLoadProbeEvery == 0 || stall)
    print_frame_line(now, stall);
  s_probe.last = now;
  if (s_probe.left > 0) return;
  // A stall lasting through the final frame never reached the STALL_END branch, so it is reported
  // here.
  if (s_probe.stalled)
    std::fprintf(stderr, "post_load_probe done-still-stalled after %d vblanks (from #%d, live=%s)\n",
                 s_probe.stall_vblanks, s_probe.stall_start, stall_pc_list().c_str());
  const u64 swaps = now.presents - s_probe.base.presents;
  // The skip total is clamped because the subtraction is unsigned: 300 frames with 280 presents
  // give 20, while 310 presents give 0 instead of wrapping.
  const u64 frames = static_cast<u64>(s_probe.n);
  std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
               s_probe.n, ull(swaps), ull(frames > swaps ? frames - swaps : 0),
               ull(now.dirty_insns - s_probe.base.dirty_insns), ull(now.gp0 - s_probe.base.gp0));
}
