// Inert mod texture banks: no bank has pixels. Alone in its file so tests can
// supply banks of their own.
#include "mods/mod_texture_bank_hooks.h"

const u16* mod_texture_bank_pixels(int bank, int* width, int* height) {
  (void)bank;
  if (width) *width = 0;
  if (height) *height = 0;
  return nullptr;
}
