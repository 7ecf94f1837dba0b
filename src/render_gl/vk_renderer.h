// The Vulkan presenter's entry points. No Vulkan presenter exists in this
// build: each reports that nothing was done.
#pragma once
#include "core/psx_types.h"

extern "C" {

PSX_EXPORT void vk_renderer_set_display_aspect(int w, int h);
PSX_EXPORT void vk_renderer_restage_vram_after_savestate(void);

}  // extern "C"
