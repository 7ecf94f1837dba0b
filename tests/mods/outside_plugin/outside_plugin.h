// What the outside test plugin shows of itself to the test that loads it.
#pragma once
#include "core/psx_types.h"

// The plugin's id and the guest addresses it hooks.
#define OUTSIDE_PLUGIN_ID "outside.demo"
#define OUTSIDE_PLUGIN_ENTRY_ADDRESS 0x80012340u
#define OUTSIDE_PLUGIN_GUEST_ADDRESS 0x8F000010u

struct OutsidePluginState {
  int registrations_accepted;  // of the four its constructor makes
  int activations;
  int vblanks;
  u32 entry_address;  // as the last entry-hook call received it
  u32 guest_address;  // as the last guest-function call received it
};

PSX_EXPORT const OutsidePluginState* outside_plugin_state(void);
