// Mod texture banks as the renderer reads them. Until the mod runtime lands
// no bank has pixels.
#pragma once
#include "core/psx_types.h"

extern "C" {
// The bank's width x height VRAM-format texels (rows packed), or null: for
// bank 0, missing outputs, or a bank without pixels.
PSX_EXPORT const u16* mod_texture_bank_pixels(int bank, int* width, int* height);
}
