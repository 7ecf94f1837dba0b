// Mod texture-packet memory regions.
#include "mods/mod_runtime_hooks.h"

u32 mod_texture_packet_bank(u32, const u32*, u32) { return 0; }
