// VRAM dirty rows: one bit per VRAM row written since the last clear. The
// "exact" flag tells a consumer whether the bits list precisely the rows
// written, or whether it must treat all of VRAM as changed.
#include "gpu/vram_dirty.h"

#include <bit>
#include <cstdlib>

int g_psx_vram_dirty_tracking = 0;

namespace {
u64 s_mask[kVramDirtyMaskWords];
int s_exact = 1;
int s_verify = -1;  // PSX_NET_VRAM_DIRTY_VERIFY not read yet

void set_all() {
  for (u64& w : s_mask) w = ~0ull;
  s_exact = 0;
}
void clear_all() {
  for (u64& w : s_mask) w = 0;
  s_exact = 1;
}
}  // namespace

void gpu_vram_dirty_set_tracking(int on) {
  if (on) {
    g_psx_vram_dirty_tracking = 1;
    // Rows written before tracking started are unknown, so all are dirty.
    set_all();
  } else {
    g_psx_vram_dirty_tracking = 0;
    clear_all();
  }
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
  const u32 r = static_cast<u32>(row) & (kVramDirtyRows - 1);
  s_mask[r >> 6] |= 1ull << (r & 63);
}

void gpu_vram_dirty_mark_rows(int row, int count) {
  if (count == 0 || !g_psx_vram_dirty_tracking) return;
  if (static_cast<u32>(count) >= static_cast<u32>(kVramDirtyRows)) {
    set_all();
    return;
  }
  for (int i = 0; i < count; i++) gpu_vram_dirty_mark_row_impl(row + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
  (void)x;  // rows are the unit; columns do not matter
  if (w <= 0 || h <= 0 || !g_psx_vram_dirty_tracking) return;
  if (h > kVramDirtyRows - 1) {
    set_all();
    return;
  }
  for (int i = 0; i < h; i++) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_all(void) {
  if (g_psx_vram_dirty_tracking) set_all();
}

void gpu_vram_dirty_clear(void) {
  if (g_psx_vram_dirty_tracking) clear_all();
}

int gpu_vram_dirty_any(void) {
  if (!g_psx_vram_dirty_tracking || !s_exact) return 1;
  for (u64 w : s_mask)
    if (w) return 1;
  return 0;
}

int gpu_vram_dirty_row_count(void) {
  if (!g_psx_vram_dirty_tracking || !s_exact) return kVramDirtyRows;
  int n = 0;
  for (u64 w : s_mask) n += std::popcount(w);
  return n;
}

const u64* gpu_vram_dirty_mask(void) { return s_mask; }

int gpu_vram_dirty_verify_enabled(void) {
  if (s_verify < 0) {
    const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
    s_verify = (v == nullptr || v[0] == '\0' || v[0] == '0') ? 0 : 1;
  }
  return s_verify;
}
