// Precision geometry's on/off switch as the widescreen model calls it. The
// precision engine defines it; until that lands the weak stand-in beside this
// header keeps the program linking and switches nothing.
#pragma once
#include "core/psx_types.h"

PSX_EXPORT void pgxp_set_enabled(int on);
