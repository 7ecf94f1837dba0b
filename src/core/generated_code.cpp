// Globals that generated guest code writes directly.
#include "core/generated_code.h"

u32 g_psx_last_fn_entry = 0;
u32 g_debug_last_store_pc = 0;
s32 g_psx_cps_mode = 0;
