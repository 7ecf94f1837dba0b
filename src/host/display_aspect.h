// The display aspect the window presents the game at: a fixed ratio, or an
// adaptive one that follows the window's shape up to a limit. Mods set it;
// the host frame's adaptive step and the presenters read it.
#pragma once
#include "core/psx_types.h"

extern "C" {

struct HostDisplayAspect {
  s32 num, den;              // current aspect (4:3 at start)
  s32 adaptive;              // follows the window's shape
  s32 limit_num, limit_den;  // adaptive upper limit; a side below 1: none
};

extern __attribute__((visibility("default"))) HostDisplayAspect g_display_aspect;

// Both sides 1..99 and the ratio at least 4:3.
PSX_EXPORT int host_display_aspect_valid(u32 num, u32 den);
// 1 when accepted (logged to standard output; a refusal to standard error).
// The fixed form turns the adaptive aspect off; the adaptive form turns it
// on with an upper limit (0:0 for none).
PSX_EXPORT int psx_mod_set_fixed_display_aspect(u32 num, u32 den);
PSX_EXPORT int psx_mod_set_adaptive_display_aspect(u32 num, u32 den);
// Tells the OpenGL and Vulkan presenters the aspect to draw at.
PSX_EXPORT void host_display_aspect_to_presenters(int num, int den);
// 4:3, not adaptive, limit 16:9.
PSX_EXPORT void host_display_aspect_reset(void);

}  // extern "C"
