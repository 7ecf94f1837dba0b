// Mod controller sources (one per pad port) and the pad-extension table that
// merges, for one port and one frame, a mod source, the player's own devices,
// the post-load input guard and the local mouse into one pad sample.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "state/netplay.h"

extern "C" {

// What a mod's source writes each frame.
struct DURAroControllerState {
  u32 struct_size;  // 28
  u16 buttons;      // digital word, active low
  u16 reserved;     // 0
  u32 lx, ly, rx, ry;  // 0..255, 128 centred
  u32 analog;          // 1 analog, 0 digital
};
static_assert(sizeof(DURAroControllerState) == 28);
static_assert(offsetof(DURAroControllerState, buttons) == 4);
static_assert(offsetof(DURAroControllerState, lx) == 8);
static_assert(offsetof(DURAroControllerState, analog) == 24);

// Called with a neutral record; non-zero when it filled the record.
typedef int (*DURAroControllerSourceFn)(DURAroControllerState* state);

// The callbacks one port's merge draws on; `user` is passed to each.
struct PadExtHost {
  void* user;
  int (*guard_active)(void* user);  // may be null: no guard
  int (*capture_local)(void* user, int slot, PsxNetPad* out, int guard);
  int (*source_sample)(void* user, int slot, DURAroControllerState* state, int* released);  // may be null
  void (*source_release)(void* user, int slot, PsxNetPad* out);
  void (*source_resolve)(void* user, int slot, const DURAroControllerState* state, int guard, PsxNetPad* out);
  void (*mouse_reset)(void* user);
  void (*mouse_fold)(void* user, int valid, int analog, u16 buttons, u8* rx, u8* ry);
};
static_assert(sizeof(PadExtHost) == 64);

// The host frame's live-input record: player input is live when every flag
// is 0.
struct PsxLiveInput {
  u32 reserved, headless, netplay_active, netplay_resimulating, selfcheck_input_locked, selfcheck_resimulating,
      render_pass_active, savestate_menu_open, rewind_open, input_guard;
};
static_assert(sizeof(PsxLiveInput) == 40);

// Slot 0..1: registers (or with null removes) the port's source; 1, or 0 for
// another slot.
PSX_EXPORT int psx_mod_set_controller_source(u32 slot, DURAroControllerSourceFn source);
// Before plugins activate: both sources removed (each with its release).
PSX_EXPORT void mod_controller_source_reset(void);
PSX_EXPORT void mod_controller_source_begin_frame(void);
PSX_EXPORT int mod_controller_source_present(int slot);
// This frame's state of the port's source (sampled once per frame); 1 with
// `state` filled, `released` 1 for the one sample after a removal.
PSX_EXPORT int mod_controller_source_sample(int slot, DURAroControllerState* state, int* released);
// 1 when `out` holds this frame's sample of port slot + 1; 0 when the port has
// no input, or for a null table or out, or a slot other than 0..1 (`out`
// neutral when given).
PSX_EXPORT int pad_ext_resolve(const PadExtHost* host, int slot, PsxNetPad* out);
PSX_EXPORT int pad_ext_live(const PsxLiveInput* live);

// The sampler's table entries.
PSX_EXPORT int pad_ext_guard_active(void* user);
PSX_EXPORT int pad_ext_source_sample(void* user, int slot, DURAroControllerState* state, int* released);
PSX_EXPORT void pad_ext_source_release(void* user, int slot, PsxNetPad* out);
PSX_EXPORT void pad_ext_source_resolve(void* user, int slot, const DURAroControllerState* state, int guard,
                                       PsxNetPad* out);
PSX_EXPORT void pad_ext_mouse_reset(void* user);
PSX_EXPORT void pad_ext_mouse_fold(void* user, int valid, int analog, u16 buttons, u8* rx, u8* ry);

}  // extern "C"

// Buttons 0xFFFF, sticks centred, not analog, not valid.
void pad_neutral(PsxNetPad* pad);
