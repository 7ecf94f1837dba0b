// BIOS HLE switches: whether the host carries out the BIOS event functions
// and whether the BIOS shell call is skipped. Combined from what the player
// asked for and what the active BIOS image makes possible.
#pragma once
#include "core/psx_types.h"

// Configures event HLE and boot skip and installs or removes the
// dispatcher's HLE hook.
PSX_EXPORT void psx_bios_hle_configure(u32 event_request, u32 boot_request);
