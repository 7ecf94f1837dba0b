// Mod texture banks as the renderer reads them (plugins define them through
// the mod services).
#pragma once
#include "core/psx_types.h"

extern "C" {
// The bank's width x height VRAM-format texels (rows packed), or null: for
// bank 0 or an id above 65535 (outputs untouched), a missing output, or a
// bank still undefined after the plugin's resolver was asked (0 x 0).
PSX_EXPORT const u16* mod_texture_bank_pixels(int bank, int* width, int* height);
// 1 when semi-transparent primitives drawn from a bank may share a batch:
// bank batching enabled, a bank in use, mask check off, mode 0, 1 or 3.
PSX_EXPORT int mod_texture_bank_batchable(int bank_in_use, int mask_check, int mode);
}
