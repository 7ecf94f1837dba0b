// A native plugin from outside the program, built the way a player's plugin
// would be: it sees only the exported C entry points and registers from its
// constructor when the library is loaded.
#include "mods/outside_plugin/outside_plugin.h"

#include "mods/mod_plugin_registry.h"

namespace {

OutsidePluginState s_state;

void on_activation(void) { ++s_state.activations; }
void on_vblank(void) { ++s_state.vblanks; }
void on_entry(CPUState*, u32 address) { s_state.entry_address = address; }
void on_guest(CPUState*, u32 address) { s_state.guest_address = address; }

__attribute__((constructor)) void register_with_the_program() {
  s_state.registrations_accepted = psx_mod_register_activation_plugin(OUTSIDE_PLUGIN_ID, on_activation) +
                                   psx_mod_register_vblank_plugin(OUTSIDE_PLUGIN_ID, on_vblank) +
                                   psx_mod_register_function_entry_plugin(OUTSIDE_PLUGIN_ID,
                                                                          OUTSIDE_PLUGIN_ENTRY_ADDRESS, on_entry) +
                                   psx_mod_register_guest_function_plugin(OUTSIDE_PLUGIN_ID,
                                                                          OUTSIDE_PLUGIN_GUEST_ADDRESS, on_guest);
}

}  // namespace

const OutsidePluginState* outside_plugin_state(void) { return &s_state; }
