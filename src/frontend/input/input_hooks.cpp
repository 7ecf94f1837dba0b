/*
 * Reports no mouse and samples no pad, leaving two working paths: the live-input test and the
 * override word handed to SIO slot 0.
 */
#include "frontend/input/input_hooks.h"

#include "devices/sio.h"

u64 sample_pad_into_sio(void) { return 0; }
void psx_local_mouse_begin(void*, int) {}
int psx_local_mouse_event(const void*) { return 0; }
void psx_local_mouse_reset(void) {}
int psx_local_mouse_installed(void) { return 0; }
// Null gives 0, and one set flag is enough to block input.
int pad_ext_live(const PsxLiveInput* live) {
  return live && !live->headless && !live->savestate_menu_open && !live->rewind_open && !live->input_guard ? 1 : 0;
}
void mod_controller_source_begin_frame(void) {}
void apply_input_override_to_sio(u16 word) { sio_set_pad_state_slot(0, word); }
