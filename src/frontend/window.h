// Window-level helpers of the host: the OpenGL context attributes asked for
// before the window exists, the first window size for a display aspect, the
// switch between windowed, desktop-fullscreen and exclusive-fullscreen modes
// (windowed geometry saved and restored), the pixel height of the window's
// display, the window icon, and the per-frame adaptive display aspect.
// Displays are SDL display indices, 0 the primary; a negative index means no
// display.
#pragma once
#include "core/psx_types.h"

struct SDL_Window;

// An icon file is read whole only up to this size, far beyond any icon.
constexpr u64 kWindowIconMaxFileBytes = 16ull << 20;
// Longest icon side decoded: a small PNG can claim a picture of gigabytes,
// and window icons are far smaller than this.
constexpr int kWindowIconMaxSide = 1024;

extern "C" {

// Windowed mode and the geometry to return to when leaving fullscreen.
struct PsxWindowFullscreen {
  s32 mode;  // 0 windowed, 1 desktop fullscreen, 2 exclusive fullscreen
  s32 x, y, w, h;
  u8 was_maximized;
  u8 bordered;
  u8 resizable;
  u8 cursor_visible;
};
static_assert(sizeof(PsxWindowFullscreen) == 24);
static_assert(offsetof(PsxWindowFullscreen, was_maximized) == 20);

// Initial record: windowed, no geometry, bordered, resizable, cursor shown.
PSX_EXPORT PsxWindowFullscreen psx_window_fullscreen_initial(void);

// OpenGL 3.3 core, double-buffered, 8-bit stencil. Call before the window.
PSX_EXPORT void configure_core_gl_context_attributes(void);

// Window size for aspect num:den. *width is the requested width (<= 0: none)
// and receives the chosen one. Returns 1 when the primary display's usable
// bounds were known.
PSX_EXPORT int clamp_window_aspect(int* width, int* height, int num, int den);
// The same rule over given usable bounds (known = 0: unknown).
PSX_EXPORT void clamp_window_aspect_in(int known, int usable_w, int usable_h, int* width, int* height,
                                       int num, int den);

// 0 on success or when already in that mode; -1 for a null window or state,
// a mode above 2 or a failed SDL step.
PSX_EXPORT int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode);

// The game window's switch, shared by the hotkey, the pause menu and
// start-up: acts on g_window_fullscreen, on meaning the configured mode (2
// exclusive when so configured, else 1 desktop). psx_window_fullscreen_set's
// result.
PSX_EXPORT int psx_window_fullscreen_switch(SDL_Window* window, int on);

// Display index of the window (-1 without a window or display).
PSX_EXPORT int psx_window_display_index(SDL_Window* window);
// Current refresh rate of a display in Hz; 0 for a negative index, no mode
// or an unreported rate.
PSX_EXPORT int psx_display_refresh_hz(int display);
// Replaces the refresh query (null: SDL's). Tests choose the panel rate.
typedef int (*PsxDisplayRefreshSource)(int display);
PSX_EXPORT void psx_display_refresh_source_set(PsxDisplayRefreshSource source);

// Height in physical pixels of the window's display (or the primary one);
// 0 when unknown.
PSX_EXPORT int psx_sdl_display_pixel_height(SDL_Window* window);

// Icon file next to the executable ("assets/trelvan.png", "trelvan.png",
// "../assets/trelvan.png" from the executable's folder, or from APPIMAGE's);
// computed on the first call and kept. "" when none.
PSX_EXPORT const char* psx_window_icon_path(const char* exe_path);
// The same search, not cached.
PSX_EXPORT int psx_window_icon_find(const char* exe_path, char* out, int out_size);
// Decodes an icon file to RGBA bytes (malloc'd; free with free()); null for
// a missing, empty, short or undecodable file, for anything but a regular
// file (a FIFO there is never waited on), for a file over
// kWindowIconMaxFileBytes and for a picture with a side over
// kWindowIconMaxSide (refused from its header, before decoding).
PSX_EXPORT u8* psx_window_icon_load(const char* path, int* width, int* height);
// Sets the window icon; every failure keeps the default icon silently.
PSX_EXPORT void psx_apply_window_icon(SDL_Window* window, const char* exe_path);

// The aspect a window of w x h presents at: 4:3 unless wider than 4:3, then
// the limit, or the window's own reduced ratio when the limit is unset
// (a side below 1) or the window is narrower than it.
PSX_EXPORT void psx_window_adaptive_aspect(int w, int h, int limit_num, int limit_den, int* num, int* den);
// Host frame step: follows the window's shape while the adaptive aspect is
// on, narrowed to what the GPU holds when native-wide is on; a change tells
// the presenters, sets the SDL renderer's logical size (when one exists) and
// refreshes the widescreen projection.
PSX_EXPORT void psx_window_adaptive_aspect_step(void);

// A window's size in points and its drawable size in pixels, and whether it
// was made for high pixel density; all 0 for a null window.
struct PsxWindowSizes {
  int window_w, window_h;
  int drawable_w, drawable_h;
  int high_density;
};
PSX_EXPORT PsxWindowSizes psx_window_sizes(SDL_Window* window);
// Resizes the window (size in points).
PSX_EXPORT void psx_window_set_size(SDL_Window* window, int w, int h);

// Logical presentation width of the SDL renderer (640 at start).
extern __attribute__((visibility("default"))) int g_sdl_logical_width;

}  // extern "C"
