// Inert host-frontend state.
#include "frontend/frontend_hooks.h"

u64 s_frame_count = 0;
u32 g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
