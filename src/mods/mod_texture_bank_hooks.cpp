// Bank pixels as the renderer asks for them on a bank's first use. Alone in
// its file so a renderer test can supply banks of its own.
#include "mods/mod_texture_bank_hooks.h"

#include "mods/mod_texture_bank_state.h"

const u16* mod_texture_bank_pixels(int bank, int* width, int* height) {
  const u32 id = static_cast<u32>(bank);
  if (id == 0 || id >= kModTextureBankCapacity || !width || !height) return nullptr;
  ModTextureBankState& state = mod_texture_bank_state();
  ModTextureBank& row = state.banks[id];
  // The resolver may define the bank; a resolver asking for a bank itself
  // gets what is there instead of a second call.
  if (!row.pixels && state.resolver && !state.resolving_bank) {
    state.resolving_bank = true;
    state.resolver(id, width, height);
    state.resolving_bank = false;
  }
  *width = static_cast<int>(row.width);
  *height = static_cast<int>(row.height);
  return row.pixels;
}
