// Start-up and session services the host frontend calls. Until start-up
// itself lands these are their least forms.
#pragma once
#include "core/psx_types.h"

// Recomputes the widescreen projection from the current aspect; nothing to
// recompute before the widescreen engine exists.
PSX_EXPORT void refresh_widescreen_projection(void);
// Set before the game starts: presentation holds at 4:3 until then.
extern "C" __attribute__((visibility("default"))) int g_boot_43_hold;
