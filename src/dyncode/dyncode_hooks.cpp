// The dynamic-code layer's parts that are still inert: no native overlays.
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"

#include "core/code_tracking.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/game_module.h"
#include "core/memory.h"
#include "mods/mod_runtime_hooks.h"

void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(u32, u32) {}
void overlay_loader_resync_validation_after_restore(void) {}

PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;

s32 g_precise_mode = 0;

u32 overlay_loader_get_inprogress(void) { return 0; }

// Overlay capture is off.
void overlay_capture_before_dma(u32, u32) {}
void overlay_capture_on_dma(u32, u32, const u8*) {}

s32 g_call_unit_depth = 0;
// An escape abandons the native call that left cycles pending, so they are
// flushed now; no shadow comparison ever runs here to clean up.
static void flush_abandoned_native_cycles() {
  if (PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles) {
    flush();
    g_overlay_flush_pending_cycles = nullptr;
  }
}
void overlay_loader_shadow_escape_fixup(u64) { flush_abandoned_native_cycles(); }
u32 overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }

PsxDirtyBlockLogRecord g_dirty_ram_block_log = {};
u64 g_dirty_ram_block_log_seq = 0;
int dirty_ram_xprobe_json(char*, int) { return 0; }

// No overlay library is ever loaded here; the freeze is only remembered so
// the reports and the self-check read back what was asked.
static int s_overlay_load_frozen = 0;
void overlay_loader_set_load_freeze(int frozen) { s_overlay_load_frozen = frozen ? 1 : 0; }
int overlay_loader_load_frozen(void) { return s_overlay_load_frozen; }
void overlay_loader_clear_lazy_miss(void) {}
int overlay_loader_registered_count(void) { return 0; }
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, u32* last_crc,
                               int* last_file_found) {
  if (active) *active = overlay_loader_is_active();
  if (valid_count) *valid_count = 0;
  if (regions_checked) *regions_checked = 0;
  if (last_crc) *last_crc = 0;
  if (last_file_found) *last_file_found = 0;
}
void overlay_loader_get_counters(u64* loads, u64* invalidations, u64* revalidations, u64* stale_blocked,
                                 u64* disp_native, u64* disp_interp) {
  u64* outputs[] = {loads, invalidations, revalidations, stale_blocked, disp_native, disp_interp};
  for (u64* p : outputs)
    if (p) *p = 0;
}
const char* autocompile_degraded_reason(void) { return nullptr; }

void overlay_loader_shadow_scheduler_escape_fixup(void) { flush_abandoned_native_cycles(); }
u32 g_async_rfe_resume_pc = 0;

s32 g_mixed_depth = 0;
u32 overlay_loader_dispatch(CPUState*, u32) { return 0; }
u32 overlay_loader_is_candidate(u32) { return 0; }
u32 overlay_loader_call_native(CPUState*, u32) { return 0; }
u32 psx_overlay_resident_crc_at(u32, u8* flag) {
  if (flag) *flag = 0;
  return 0;
}
