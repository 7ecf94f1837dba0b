// Controller choices mods make while they activate: a mode that overrides the
// player's configured one, and a presentation policy that decides each frame
// whether a pad shows itself to the game as analog or digital.
#pragma once
#include "core/psx_types.h"

struct DURAroControllerPolicyQuery;

extern "C" {

// Answers 1 (analog) or 2 (digital); anything else keeps the current mode.
typedef u32 (*PsxControllerPolicyFn)(const DURAroControllerPolicyQuery* query);

struct PsxControllerPresentationPolicy {
  PsxControllerPolicyFn callback;  // null when none is registered
  u32 initial_mode;                // 1 analog, 2 digital
  int config_capable;              // 0 or 1
};

// Player 0..1, mode 1..2; 1 when taken, else 0 with a line on stderr.
PSX_EXPORT int psx_mod_set_controller_mode_override(u32 player, u32 mode);
// Player 0..1, a callback, initial mode 1..2; the flag is stored as 0/1. 1 when
// taken (replacing the slot's policy), else 0 with a line on stderr.
PSX_EXPORT int psx_mod_set_controller_presentation_policy(u32 player, PsxControllerPolicyFn callback,
                                                          u32 initial_mode, int config_capable);

}  // extern "C"

// The override of pad slot 0..1: -1 when none (also for other slots).
int host_controller_mode_override(int slot);
// The policy of pad slot 0..1; null when none is registered or the slot is
// out of range.
const PsxControllerPresentationPolicy* host_controller_presentation_policy(int slot);
// Before mods activate: no override and no policy for either slot.
void host_controller_choices_reset(void);
