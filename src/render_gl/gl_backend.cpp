// No OpenGL or Vulkan backend in this build; see gl_backend.h.
#include "render_gl/gl_backend.h"

const GrBackend* gl_backend_get(void) { return nullptr; }
