// The renderer's few SDL calls: GL context creation on the game window, the
// swap interval and entry-point lookup. Kept in one file so a move to another
// SDL version touches nothing else of the renderer.
#pragma once
#include "core/psx_types.h"

struct SDL_Window;

// Sets double buffering and an 8-bit stencil, then creates a context on the
// window. Null on failure; the reason is in gl_sdl_error().
void* gl_sdl_create_context(SDL_Window* window);
// 0 on success.
int gl_sdl_make_current(SDL_Window* window, void* context);
void gl_sdl_delete_context(void* context);
// 0 when SDL applied the interval.
int gl_sdl_set_swap_interval(int interval);
int gl_sdl_get_swap_interval(void);
void* gl_sdl_proc_address(const char* name);
const char* gl_sdl_error(void);
// The window's drawable size in pixels.
void gl_sdl_drawable_size(SDL_Window* window, int* w, int* h);
void gl_sdl_swap_window(SDL_Window* window);
// Milliseconds since SDL started.
u32 gl_sdl_ticks_ms(void);
