// The game-started mark: set once per session when the configured start
// address is dispatched, or when compiled game text first runs after the
// text image was registered. Many parts key on it and save states store it.
#include "core/code_tracking.h"
#include "core/game_module.h"
#include "core/memory.h"
#include "devices/cdrom.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "state/boot_state_blob.h"

namespace {

u32 s_start_address = 0;  // physical, 0 = none
u32 s_game_started = 0;

// The first mark drops the loaded image's dirty marks, clears the boot
// scratch words, switches the drive to the game's read speed and writes an
// armed boot-state capture (only with a context to capture).
void mark_started(const CPUState* ctx) {
  if (s_game_started) return;
  s_game_started = 1;
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  boot_state_trigger_capture(ctx);
}

}  // namespace

void fntrace_set_game_range(u32 entry_pc, u32) {
  s_start_address = entry_pc & 0x1FFFFFFF;
  s_game_started = 0;
}
u32 fntrace_game_entry_pc(void) { return s_start_address; }

u32 fntrace_is_game_started(void) { return s_game_started; }

void fntrace_restore_game_started(u32 started) { s_game_started = started ? 1 : 0; }

void fntrace_mark_game_started(void) { mark_started(nullptr); }

void fntrace_maybe_mark_game_started(CPUState* ctx, u32 target) {
  if (s_game_started || s_start_address == 0) return;
  if ((target & 0x1FFFFFFF) == s_start_address ||
      (dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok(target))) {
    mark_started(ctx);
  }
}
