// Inert bank batching: the mod runtime that enables it does not exist yet,
// so semi-transparent primitives never share a batch. Alone in its file so
// tests can enable it.
#include "mods/mod_texture_bank_hooks.h"

int mod_texture_bank_batchable(int, int, int) { return 0; }
