// What the host frame and its pause loops use of the pad configuration, pad
// sampling, keyboard bindings, host hotkey map, mouse policy and pad
// extension sources. Least forms until those land: no pad sampling, no local
// mouse and no extension sources.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "frontend/input/host_keymap.h"
#include "frontend/input/keybinds.h"
#include "frontend/input/pad_config.h"

extern "C" {

// Samples both slots into the serial port; the sample's input stamp.
PSX_EXPORT u64 sample_pad_into_sio(void);

// The local mouse policy: not installed, consumes no event.
struct PsxLiveInput {
  s32 headless, netplay_active, netplay_resimulating, selfcheck_input_locked, selfcheck_resimulating,
      render_pass_active, savestate_menu_open, rewind_open, input_guard;
};
PSX_EXPORT void psx_local_mouse_begin(void* window, int live);
PSX_EXPORT int psx_local_mouse_event(const void* sdl_event);
PSX_EXPORT void psx_local_mouse_reset(void);
PSX_EXPORT int psx_local_mouse_installed(void);
PSX_EXPORT int pad_ext_live(const PsxLiveInput* live);
PSX_EXPORT void mod_controller_source_begin_frame(void);
PSX_EXPORT void apply_input_override_to_sio(u16 word);

}  // extern "C"
