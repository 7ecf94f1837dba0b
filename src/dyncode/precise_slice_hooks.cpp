// Inert precise-slice switches (see precise_slice_hooks.h).
#include "dyncode/precise_slice_hooks.h"

void psx_precise_slice_init_from_env(void) {}
u32 psx_slice_block_impl(CPUState*, u32, u32, u32) { return 0; }
