// VRAM dirty rows: which of the 512 VRAM rows were written since the last
// clear, so a mirror of VRAM (save states, rewind) can refresh row by row.
// Every writer of the 1x VRAM tests g_psx_vram_dirty_tracking and marks rows.
#pragma once
#include "core/psx_types.h"

constexpr int kVramDirtyRows = 512;
constexpr int kVramDirtyMaskWords = kVramDirtyRows / 64;

extern "C" {

// Nonzero while tracking is on (off at start). Writers test it before marking.
extern __attribute__((visibility("default"))) int g_psx_vram_dirty_tracking;

// On: every row dirty and the mask not exact. Off: mask cleared, exact.
PSX_EXPORT void gpu_vram_dirty_set_tracking(int on);
PSX_EXPORT int gpu_vram_dirty_tracking(void);
// Sets the row's bit (row & 511) without testing the tracking switch.
PSX_EXPORT void gpu_vram_dirty_mark_row_impl(int row);
// Rows row .. row + count - 1, wrapping at 512; count >= 512 (unsigned)
// marks everything, not exact. Nothing while tracking is off.
PSX_EXPORT void gpu_vram_dirty_mark_rows(int row, int count);
// Rows y .. y + h - 1 when w > 0 and h > 0; h > 511 marks everything.
PSX_EXPORT void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
PSX_EXPORT void gpu_vram_dirty_mark_all(void);
PSX_EXPORT void gpu_vram_dirty_clear(void);
PSX_EXPORT int gpu_vram_dirty_any(void);
PSX_EXPORT int gpu_vram_dirty_row_count(void);
// The eight mask words (row r is bit r % 64 of word r / 64); read-only.
PSX_EXPORT const u64* gpu_vram_dirty_mask(void);
// PSX_NET_VRAM_DIRTY_VERIFY, read once: unset, empty or "0..." give 0.
PSX_EXPORT int gpu_vram_dirty_verify_enabled(void);

}  // extern "C"
