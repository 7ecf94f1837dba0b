// Mod texture banks as the OpenGL renderer reports them. Kept apart from the
// backend getters so tests that supply their own backend tables still link.
#include "render_gl/gl_backend.h"

int gl_renderer_texture_banks_supported(void) { return 0; }
