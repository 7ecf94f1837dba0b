// SDL2 form of the renderer's context calls.
#include "render_gl/gl_sdl_context.h"

#include <SDL.h>

void* gl_sdl_create_context(SDL_Window* window) {
  // The core-profile version was chosen before the window was made; these
  // two are set again because another context user may have changed them.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  return SDL_GL_CreateContext(window);
}

int gl_sdl_make_current(SDL_Window* window, void* context) {
  return SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context)) == 0 ? 0 : -1;
}

void gl_sdl_delete_context(void* context) {
  if (context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

int gl_sdl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval); }

int gl_sdl_get_swap_interval(void) { return SDL_GL_GetSwapInterval(); }

void* gl_sdl_proc_address(const char* name) { return SDL_GL_GetProcAddress(name); }

const char* gl_sdl_error(void) { return SDL_GetError(); }

void gl_sdl_drawable_size(SDL_Window* window, int* w, int* h) {
  *w = *h = 0;
  if (window) SDL_GL_GetDrawableSize(window, w, h);
}

void gl_sdl_swap_window(SDL_Window* window) {
  if (window) SDL_GL_SwapWindow(window);
}

u32 gl_sdl_ticks_ms(void) { return SDL_GetTicks(); }
