// The OpenGL and Vulkan renderer tables as the renderer facade asks for them.
// This build has no GPU-accelerated backend: both getters yield none, and the
// facade falls back to the software table.
#pragma once
#include "gpu/gr_backend.h"
#include "render_gl/vk_presenter.h"

extern "C" {

PSX_EXPORT const GrBackend* gl_backend_get(void);
// Mod texture banks need a live OpenGL pipeline; there is none.
PSX_EXPORT int gl_renderer_texture_banks_supported(void);

}  // extern "C"
