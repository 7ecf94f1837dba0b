// The Vulkan presenter's entry points. No Vulkan presenter exists in this
// build: each one reports that, so asking for Vulkan falls back to software.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "gpu/gr_backend.h"

struct SDL_Window;

extern "C" {
// 0: unavailable.
PSX_EXPORT int vk_renderer_init_context(SDL_Window* window);
PSX_EXPORT void vk_renderer_shutdown(void);
// 0: nothing presented.
PSX_EXPORT int vk_renderer_present_vram(void);
PSX_EXPORT int vk_renderer_present_wide(void);
PSX_EXPORT void vk_renderer_present_cpu(const u32* pixels, int width, int height);
PSX_EXPORT void vk_renderer_present_blank(void);
PSX_EXPORT void vk_renderer_sync_cpu(void);
PSX_EXPORT void vk_renderer_restage_vram_after_savestate(void);
PSX_EXPORT void vk_renderer_set_present_mode(int swap_interval);
PSX_EXPORT void vk_renderer_set_display_aspect(int numerator, int denominator);
// The presenter's timing records as JSON: "[]" (2 bytes written) when the
// buffer holds at least 3 bytes, else 0.
PSX_EXPORT int vk_perf_json(char* buffer, size_t size);
// No backend table: selecting the Vulkan backend falls back to software.
PSX_EXPORT const GrBackend* vk_backend_get(void);
}
