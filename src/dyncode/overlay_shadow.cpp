// The shadow diff: which native functions are compared against the
// interpreter instead of simply run.
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_dispatch.h"

namespace {

int s_shadow_running = 0;
int s_replay_index = -1;

bool ranges_overlap(const OverlayCandidate& a, const OverlayCandidate& b) {
  for (int i = 0; i < a.range_count && i < OVERLAY_MAX_RANGES; ++i)
    for (int j = 0; j < b.range_count && j < OVERLAY_MAX_RANGES; ++j) {
      const u64 a0 = a.range_start[i], a1 = a0 + a.range_len[i];
      const u64 b0 = b.range_start[j], b1 = b0 + b.range_len[j];
      if (a0 < b1 && b0 < a1) return true;
    }
  return false;
}

bool holds(const OverlayCandidate& c, u32 physical) {
  for (int r = 0; r < c.range_count && r < OVERLAY_MAX_RANGES; ++r)
    if (physical >= c.range_start[r] && u64(physical) < u64(c.range_start[r]) + c.range_len[r]) return true;
  return false;
}

// With a diff address: the candidate's entry, inside its ranges, or the entry
// of another candidate whose ranges overlap its own.
bool matches_diff_address(const OverlayCandidate& c, u32 d) {
  if (d == c.entry || holds(c, d)) return true;
  for (int i = overlay_candidate_head(d); i >= 0; i = overlay_candidate(i)->next) {
    const OverlayCandidate& o = *overlay_candidate(i);
    if (o.entry == d && &o != &c && ranges_overlap(c, o)) return true;
  }
  return false;
}

}  // namespace

int overlay_shadow_running(void) { return s_shadow_running; }
int overlay_shadow_replay_index(void) { return s_replay_index; }

int overlay_shadow_selects(int index, u32) {
  const OverlayLoaderSwitches& sw = g_overlay_switches;
  if (!sw.diff_on) return 0;
  const OverlayCandidate& c = *overlay_candidate(index);
  if (sw.diff_addr_set) return matches_diff_address(c, sw.diff_addr & 0x1FFFFFFFu) ? 1 : 0;
  return c.diff_passes < u32(OVERLAY_DIFF_PASS_MAX) ? 1 : 0;
}

u32 overlay_shadow_compare(CPUState* ctx, int index, u32 target) {
  return overlay_call_candidate(ctx, index, target, 0);
}

int psx_overlay_shadow_diff_active(void) { return g_overlay_switches.diff_on ? 1 : 0; }
