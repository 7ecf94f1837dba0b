// Whether a draw under a bank may share a batch. Alone in its file so a
// renderer test can enable batching on its own.
#include "mods/mod_texture_bank_hooks.h"

#include "mods/mod_texture_bank_state.h"

int mod_texture_bank_batchable(int bank_in_use, int mask_check, int mode) {
  return mod_texture_bank_state().bank_batching && bank_in_use != 0 && mask_check == 0 &&
                 (mode == 0 || mode == 1 || mode == 3)
             ? 1
             : 0;
}
