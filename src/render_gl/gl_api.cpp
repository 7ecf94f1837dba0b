// Resolution of the renderer's GL entry points by name through SDL.
#include "render_gl/gl_api.h"

#include "render_gl/gl_sdl_context.h"

namespace glx {
// Defines one function pointer for each listed name, then loads or nulls them all by expanding the
// same two lists with other macros. CreateShader, for example, is looked up as "glCreateShader".
#define GLX_DEFINE(name) decltype(&::gl##name) name = nullptr;
GLX_REQUIRED_ENTRY_POINTS(GLX_DEFINE)
GLX_OPTIONAL_ENTRY_POINTS(GLX_DEFINE)
#undef GLX_DEFINE

int load_entry_points(const char** first_missing) {
  int missing = 0;
  if (first_missing) *first_missing = nullptr;
// The walk goes on after a failure, so the count is complete while first_missing keeps the first
// name.
#define GLX_LOAD_REQUIRED(name)                                                 \
  name = reinterpret_cast<decltype(name)>(gl_sdl_proc_address("gl" #name));    \
  if (!name) {                                                                  \
    if (missing++ == 0 && first_missing) *first_missing = "gl" #name;           \
  }
// A null result is stored without being counted.
#define GLX_LOAD_OPTIONAL(name) \
  name = reinterpret_cast<decltype(name)>(gl_sdl_proc_address("gl" #name));
  GLX_REQUIRED_ENTRY_POINTS(GLX_LOAD_REQUIRED)
  GLX_OPTIONAL_ENTRY_POINTS(GLX_LOAD_OPTIONAL)
#undef GLX_LOAD_REQUIRED
#undef GLX_LOAD_OPTIONAL
  return missing;
}

void clear_entry_points() {
#define GLX_CLEAR(name) name = nullptr;
  GLX_REQUIRED_ENTRY_POINTS(GLX_CLEAR)
  GLX_OPTIONAL_ENTRY_POINTS(GLX_CLEAR)
#undef GLX_CLEAR
}
}  // namespace glx
