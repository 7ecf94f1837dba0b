#include "state/savestate_hooks.h"

namespace {
bool s_rewind_open = false;
}  // namespace

int psx_rewind_is_open(void) { return s_rewind_open ? 1 : 0; }
void psx_rewind_toggle(void) { s_rewind_open = !s_rewind_open; }
void psx_rewind_note_frame(void) {}
void psx_rewind_present_tick(u32) {}
void psx_rewind_nav_held(int, int, int, int cancel, u32) {
  if (cancel) s_rewind_open = false;
}

int psx_selfcheck_input_locked(void) { return 0; }
int psx_selfcheck_resim_active(void) { return 0; }
int psx_selfcheck_replay_input(void) { return 0; }
int psx_selfcheck_mash_override(u16*) { return 0; }
void psx_selfcheck_note_pad(int, u16, u8, u8, u8, u8, u8) {}
void psx_selfcheck_finish_frame(int) {}
void psx_selfcheck_flush_load(void) {}
