// Inert host-frontend state.
#include "frontend/frontend_hooks.h"

u64 s_frame_count = 0;
