// The precise-slice scheduler of interpreted code as start-up sees it.
// Inert until it exists: no switch is read.
#pragma once
#include "core/psx_types.h"

// Reads the slice switches from the environment, once.
PSX_EXPORT void psx_precise_slice_init_from_env(void);
