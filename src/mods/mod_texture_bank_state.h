// The texture-bank table shared by the definition service and the renderer's
// two questions, each of which sits in a file of its own (a renderer test
// supplies its own bank pixels).
#pragma once
#include "core/psx_types.h"
#include "mods/mod_services.h"

struct ModTextureBank {
  u16* pixels;  // heap copy in VRAM format, null while undefined; never freed
  u32 width;    // 1..1024
  u32 height;   // 1..512
};

struct ModTextureBankState {
  ModTextureBank banks[kModTextureBankCapacity];
  u32 bank_bytes;
  bool bank_batching;
  ModTextureBankResolver resolver;
  bool resolving_bank;
};

ModTextureBankState& mod_texture_bank_state();
