// Whether a mod allowed render passes while a netplay session is active.
#pragma once
#include "core/psx_types.h"

// Stores allow != 0; returns 1.
PSX_EXPORT int psx_mod_set_render_pass_netplay(int allow);
// 1 when a mod allowed render passes under netplay, else 0.
PSX_EXPORT int render_pass_netplay_enabled(void);
