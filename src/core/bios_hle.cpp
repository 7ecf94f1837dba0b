// BIOS HLE switches. The host-side gate handling is not part of this build,
// so configuring always leaves the hook removed: every gate call runs the
// compiled BIOS, which is what the switched-off state means.
#include "core/bios_hle.h"
#include "core/dispatch.h"

void psx_bios_hle_configure(u32, u32) { g_psx_bios_hle_hook = nullptr; }
