// The launcher's window: SDL for the launcher, one window with an OpenGL 3.3
// core context sized to fit the display, its size metrics, the icon, the
// present and the close. Main thread only.
#pragma once
#include "core/psx_types.h"

struct SDL_Window;

namespace TrelvanV4 {

struct LauncherPlatform {
  SDL_Window* window;  // null while no window is open
  void* gl_context;    // SDL_GLContext; null while none
  s32 logical_width, logical_height;  // window size in UI units
  s32 pixel_width, pixel_height;      // drawable size (the GL viewport)
  float content_scale;  // the display's scale, or the forced one
  float window_scale;   // window units per UI unit
  u8 close_requested;   // set by the UI loop on quit or window close
};

// 1: closing the platform (and an open that fails after SDL came up) quits
// SDL; 0: SDL stays up for the game that follows. Starts at 1.
void launcher_platform_set_quit_sdl(int flag);
// Opens the window (title null: "Launcher") at the requested size in UI
// units, fitted to the display. 1 ready; 0 failed, with null handles.
int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height);
// Re-reads window and pixel size and the scales; nothing without a window.
void launcher_platform_refresh_metrics(LauncherPlatform* p);
// Nothing when the record, window or path is missing or the image does not decode.
void launcher_platform_set_icon(LauncherPlatform* p, const char* path);
void launcher_platform_present(LauncherPlatform* p);
// Context, then window; safe on a record that never opened or is closed.
void launcher_platform_close(LauncherPlatform* p);

// "<w>x<h>" with two decimal ints of at least 1 (text after the height is
// ignored): how tests force the usable area and scripts resize the window.
bool launcher_parse_size(const char* text, int* width, int* height);

}  // namespace TrelvanV4
