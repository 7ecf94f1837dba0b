// The plugins built into the executable: five registrars that run before
// main and six activation callbacks, all unmangled and exported so the
// link keeps them though nothing in the program calls them.
#pragma once
#include "core/psx_types.h"

PSX_EXPORT void psx_register_builtin_speed_plugins(void);
PSX_EXPORT void psx_register_builtin_pgxp_plugin(void);
PSX_EXPORT void psx_register_builtin_bezel_plugin(void);
PSX_EXPORT void psx_register_builtin_ram_plugins(void);
PSX_EXPORT void psx_register_builtin_hd_textures_plugin(void);

PSX_EXPORT void builtin_fast_loading_activate(void);
PSX_EXPORT void builtin_cd_speed_activate(void);
PSX_EXPORT void builtin_pgxp_activate(void);
PSX_EXPORT void builtin_bezel_activate(void);
PSX_EXPORT void builtin_8mb_ram_activate(void);
PSX_EXPORT void builtin_hd_textures_activate(void);

// The built-ins' number rule: a whole decimal number of at least 1, leading
// blanks and a sign allowed, nothing after the digits; else the fallback.
u32 builtin_plugin_number_or(const char* text, u32 fallback);
