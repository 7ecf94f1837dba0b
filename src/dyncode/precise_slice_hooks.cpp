// Inert precise-slice switches (see precise_slice_hooks.h).
#include "dyncode/precise_slice_hooks.h"

void psx_precise_slice_init_from_env(void) {}
