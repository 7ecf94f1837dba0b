// Texture banks plugins define for the renderer. A bank never changes once
// defined: the renderer keeps a texture made from it, so a second definition
// only succeeds when it says the same thing.
#include <cstdlib>
#include <cstring>

#include "mods/mod_texture_bank_state.h"

namespace {
// Keeps the bank table in one function-local state object. A definition is range-checked, compared
// with what its id already holds, charged to a byte budget and only then copied to the heap. The
// batching flag and the resolver share the object but last for a session, so the session reset
// clears those two and leaves the banks defined.
constexpr u32 kBankMaxWidth = 1024;
constexpr u32 kBankMaxHeight = 512;
}  // namespace

ModTextureBankState& mod_texture_bank_state() {
  static ModTextureBankState state{};
  return state;
}

void psx_mod_set_texture_bank_batching(int on) { mod_texture_bank_state().bank_batching = on != 0; }

void psx_mod_set_texture_bank_resolver(ModTextureBankResolver resolver) {
  mod_texture_bank_state().resolver = resolver;
}

int psx_mod_define_texture_bank(u32 id, u32 width, u32 height, const u16* pixels) {
  if (id == 0 || id >= kModTextureBankCapacity || !pixels) return 0;
  if (width == 0 || width > kBankMaxWidth || height == 0 || height > kBankMaxHeight) return 0;
  ModTextureBankState& state = mod_texture_bank_state();
  ModTextureBank& bank = state.banks[id];
  // At most 1024 * 512 * 2 = 1048576 bytes, so the product cannot overflow 32 bits.
  const u32 size = width * height * 2;
  if (bank.pixels) {
    return bank.width == width && bank.height == height && std::memcmp(bank.pixels, pixels, size) == 0 ? 1 : 0;
  }
  // bank_bytes grows only after this test, so it stays within the budget and the subtraction does
  // not wrap.
  if (size > kModTextureBankBudgetBytes - state.bank_bytes) return 0;
  u16* copy = static_cast<u16*>(std::malloc(size));
  if (!copy) return 0;
  std::memcpy(copy, pixels, size);
  bank = ModTextureBank{copy, width, height};
  state.bank_bytes += size;
  return 1;
}

void mod_texture_banks_reset_session(void) {
  ModTextureBankState& state = mod_texture_bank_state();
  state.resolver = nullptr;
  state.bank_batching = false;
}

void mod_texture_banks_reset_for_tests() {
  ModTextureBankState& state = mod_texture_bank_state();
  for (ModTextureBank& bank : state.banks) {
    std::free(bank.pixels);
    bank = ModTextureBank{};
  }
  state.bank_bytes = 0;
  state.resolving_bank = false;
  mod_texture_banks_reset_session();
}
