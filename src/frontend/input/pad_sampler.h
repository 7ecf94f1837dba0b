// Once per host frame: the host's gamepads, keyboard, mod sources and mouse
// turned into each pad port's button word, stick bytes and mode, written into
// the serial port; and a mod's presentation policy asked which mode to show.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "frontend/input/pad_config.h"
#include "state/netplay.h"

struct _SDL_GameController;

extern "C" {

// Handed to a mod's presentation policy for one call.
struct DURAroControllerPolicyQuery {
  u32 struct_size;  // 48
  u32 player;       // 1-based
  u32 slot;         // 0-based
  u32 presented_mode;        // 2 when the current mode is 2, else 1
  u32 presented_mode_again;  // the same value
  u32 left_stick_moved;
  u32 dpad_active;
  u32 buttons;    // the sampled word, active low
  u32 sticks[4];  // lx, ly, rx, ry
};
static_assert(sizeof(DURAroControllerPolicyQuery) == 48);
static_assert(offsetof(DURAroControllerPolicyQuery, buttons) == 28);
static_assert(offsetof(DURAroControllerPolicyQuery, sticks) == 32);

// Samples both ports into the serial port (the argument is ignored).
PSX_EXPORT void sample_pad_into_sio(int ignored);
// A generated word on port 1 (the self-check's input).
PSX_EXPORT void apply_input_override_to_sio(u16 word);
// The sample a generated word gives player 1: the mode its pad shows (slot
// 0's, analog for developer input without a device, or what a presentation
// policy answers), the d-pad folded onto the left stick of an analog pad,
// every other stick centred. Port 1's override and netplay's both use it.
PSX_EXPORT void pad_override_sample(u16 word, PsxNetPad* out);
// Start held on slot 0..1's own device (its keyboard bindings or gamepad).
PSX_EXPORT int pad_slot_start_held(int slot);
// The local capture of one slot for the pad-extension table; 1 with a valid
// sample, 0 when the slot has no input.
PSX_EXPORT int pad_ext_capture_local(void* user, int slot, PsxNetPad* out, int guard);
// PSX_DEV_INPUT is 1/true/yes/on (read once): player 1 takes every gamepad.
PSX_EXPORT int dev_any_input_enabled(void);
// Converts one stick (axes -32768..32767) into two pad bytes with a radial
// deadzone and anti-deadzone.
PSX_EXPORT void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8* out_x, u8* out_y);
// One slot from its own device only (netplay): 1 with a valid sample; 0 for a
// null `out` or a slot without a device (then `out` is neutral).
PSX_EXPORT int capture_pad_slot_exclusive(int slot, PsxNetPad* out, int ignored);
// The Start probe the netplay capture runs after capturing `slot`: a
// start-bisect line when those diagnostics are on.
PSX_EXPORT void capture_local_human_pad_start_probe(int slot, const PsxNetPad* pad);

}  // extern "C"

// The digital word (active low) of one gamepad under one map; 0xFFFF without
// a gamepad. Threshold 0: the shared deadzone; below 0: none.
u16 controller_pad_buttons(const PsxPadMap& map, _SDL_GameController* gamepad, bool analog, int threshold);
// A slot's word from its own device (active low): a gamepad's under the
// slot's map and deadzone, the keyboard bindings of `player` (1-based), or
// 0xFFFF without a device.
u16 pad_own_device_word(const PlayerInput& in, int player, bool analog);
// The stick bytes lx, ly, rx, ry of one slot.
void pad_sticks_for(const PlayerInput& slot, int player, u8 out[4]);
// The mode (1 or 2) the slot's pad presents this frame.
int controller_policy_resolve_mode(int slot, int player, int current_mode, const PadSources& sources,
                                   const PlayerInput& input, u16 buttons, const u8 sticks[4]);
