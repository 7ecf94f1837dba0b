// Defaults of the overlay-region bounds, replaced by start-up.
#include "host/overlay_region_bounds.h"

u32 g_overlay_region_floor = 0x98000;
u32 g_text_image_lo = 0x10000;
