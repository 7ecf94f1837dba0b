// Where the game's compiled text ends and the always-interpreted overlay
// region of guest RAM begins. Start-up derives both from the game's
// executable; until it does they hold their defaults.
#pragma once
#include "core/psx_types.h"

extern "C" {
// Physical address from which RAM holds overlays that are always interpreted.
extern __attribute__((visibility("default"))) u32 g_overlay_region_floor;
// Physical start of the game's compiled text.
extern __attribute__((visibility("default"))) u32 g_text_image_lo;
}
