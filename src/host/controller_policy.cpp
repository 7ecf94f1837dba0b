/*
 * Keeps two tables with one entry per player, forced modes and presentation policies, which mods
 * fill through the setters and the host reads through the getters. A setter checks its arguments
 * before it stores, so a refused call leaves the entry as it was. The reset clears both tables, so
 * running it after mods have registered would lose their choices.
 */
#include "host/controller_policy.h"

#include <cstdio>

namespace {
s32 s_mode_override[2] = {-1, -1};
PsxControllerPresentationPolicy s_policy[2] = {};
}  // namespace

int psx_mod_set_controller_mode_override(u32 player, u32 mode) {
  // player is unsigned, so a caller's -1 arrives as 4294967295 and fails the first test.
  if (player > 1 || mode < 1 || mode > 2) {
    std::fprintf(stderr, "trelvan: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
    return 0;
  }
  s_mode_override[player] = static_cast<s32>(mode);
  return 1;
}

int psx_mod_set_controller_presentation_policy(u32 player, PsxControllerPolicyFn callback, u32 initial_mode,
                                               int config_capable) {
  if (player > 1 || !callback || initial_mode < 1 || initial_mode > 2) {
    std::fprintf(stderr, "trelvan: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                 player, initial_mode);
    return 0;
  }
  s_policy[player] = {callback, initial_mode, config_capable ? 1 : 0};
  return 1;
}

int host_controller_mode_override(int slot) { return slot == 0 || slot == 1 ? s_mode_override[slot] : -1; }

const PsxControllerPresentationPolicy* host_controller_presentation_policy(int slot) {
  if (slot != 0 && slot != 1) return nullptr;
  // The pointer leads into the table itself, so a later registration or reset changes what its
  // holder sees.
  return s_policy[slot].callback ? &s_policy[slot] : nullptr;
}

void host_controller_choices_reset(void) {
  s_mode_override[0] = s_mode_override[1] = -1;
  s_policy[0] = s_policy[1] = {};
}
