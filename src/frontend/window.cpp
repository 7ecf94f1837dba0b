// SDL2 forms of the window helpers. SDL2 has no window sync call: window
// operations are followed by an event pump instead.
#include "frontend/window.h"

#include <SDL.h>
#include <stb/stb_image.h>
#include <stdlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include "core/player_file.h"
#include "frontend/png_signature.h"
#include "frontend/present.h"
#include "frontend/sdl_present.h"
#include "geometry/widescreen_hooks.h"
#include "host/display_aspect.h"
#include "host/session_hooks.h"
#include "host/startup_settings.h"
#include "render_gl/gl_present_settings.h"

namespace fs = std::filesystem;

// Wraps SDL2 window handling for the host: sizing, fullscreen changes, display queries, the icon
// and the displayed aspect. Fullscreen changes work on a caller-held record: leaving windowed mode
// fills it, and returning replays it, so the same record must go with a window throughout. The
// icon path runs from a folder search through a cached path and a size-checked PNG decode to an
// SDL surface. The adaptive step turns the current window size into a ratio and passes it on only
// when it differs from the one in g_display_aspect.
int g_sdl_logical_width = 640;

namespace {

constexpr int kMinWindowWidth = 640;
constexpr const char* kIconName = "trelvan.png";

void sync_window() { SDL_PumpEvents(); }

}  // namespace

PsxWindowFullscreen psx_window_fullscreen_initial(void) {
  // Zeroing leaves mode at 0 and the saved size at 0x0, which psx_window_fullscreen_set treats as
  // no size to restore.
  PsxWindowFullscreen s{};
  s.bordered = 1;
  s.resizable = 1;
  s.cursor_visible = 1;
  return s;
}

void configure_core_gl_context_attributes(void) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// Picks a width first and derives the height from it, so the aspect holds to within integer
// rounding. The 640 minimum is applied before the fit, so a small usable area can still push the
// width below it. Null pointers or a non-positive ratio leave both outputs untouched.
void clamp_window_aspect_in(int known, int usable_w, int usable_h, int* width, int* height, int num,
                            int den) {
  if (!width || !height || num <= 0 || den <= 0) return;
  const int requested = *width;
  int w;
  // Narrows w until the window's height fits the usable height.
  auto fit = [&](int w_in) {
    int out = std::min(w_in, usable_w);
    // At 4:3 in a usable 1920x1040, a requested 1600 would need 1200 lines, so the width becomes
    // 1040 * 4 / 3 = 1386 and the final height 1039.
    if (usable_h < static_cast<int>(static_cast<s64>(out) * den / num)) out = usable_h * num / den;
    return out;
  };
  if (known) {
    if (requested > 0) {
      w = std::max(requested, kMinWindowWidth);
      if (usable_h > 0) w = fit(w);
    } else if (usable_h <= 0) {
      w = std::max(num * 480 / den, kMinWindowWidth);
    } else {
      // With no request the window takes a whole multiple of 240 lines, at least two and about two
      // thirds of the usable height: 2160 usable lines give k = 6, hence 1920x1440 at 4:3.
      const int k = std::max(2, usable_h / 360);
      w = fit(std::max(num * k * 240 / den, kMinWindowWidth));
    }
  } else {
    w = requested > 0 ? std::max(requested, kMinWindowWidth) : std::max(num * 480 / den, kMinWindowWidth);
  }
  *width = w;
  *height = static_cast<int>(static_cast<s64>(w) * den / num);
}

int clamp_window_aspect(int* width, int* height, int num, int den) {
  SDL_Rect usable{};
  // If a query fails, the bounds are ignored and only the request, the 640 minimum or the 480-line
  // default decides the size.
  const bool known = SDL_GetNumVideoDisplays() > 0 && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0;
  clamp_window_aspect_in(known ? 1 : 0, usable.w, usable.h, width, height, num, den);
  return known ? 1 : 0;
}

int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode) {
  if (!window || !state || mode < 0 || mode > 2) return -1;
  if (mode == state->mode) return 0;
  // Windowed properties are captured only when leaving windowed mode. Going from one fullscreen
  // mode to the other must not overwrite them with fullscreen values.
  if (state->mode == 0) {
    const Uint32 flags = SDL_GetWindowFlags(window);
    state->was_maximized = (flags & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
    state->bordered = (flags & SDL_WINDOW_BORDERLESS) ? 0 : 1;
    state->resizable = (flags & SDL_WINDOW_RESIZABLE) ? 1 : 0;
    // A maximized window is restored before its geometry is read, so the record holds the normal
    // size and position; was_maximized remembers to maximize again later.
    if (state->was_maximized) {
      SDL_RestoreWindow(window);
      sync_window();
    }
    SDL_GetWindowPosition(window, &state->x, &state->y);
    SDL_GetWindowSize(window, &state->w, &state->h);
    state->cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? 1 : 0;
  }
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_DisplayMode exclusive{};
  // The display is queried before any fullscreen call, so a failure here returns with the
  // fullscreen setting and state->mode unchanged.
  if (mode == 1) {
    SDL_Rect bounds;
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
  } else if (mode == 2) {
    SDL_DisplayMode desktop{};
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0) return -1;
    SDL_DisplayMode want = desktop;
    if (!SDL_GetClosestDisplayMode(display, &want, &exclusive)) return -1;
  }
  // Each change passes through windowed mode, even between the two fullscreen kinds, so the
  // display mode is set while the window is not fullscreen. A null mode drops an earlier exclusive
  // choice.
  if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
  if (SDL_SetWindowDisplayMode(window, mode == 2 ? &exclusive : nullptr) != 0) return -1;
  SDL_RestoreWindow(window);
  sync_window();
  if (mode == 1) {
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return -1;
    state->mode = 1;
    SDL_ShowCursor(SDL_DISABLE);
    return 0;
  }
  // Reached for windowed and exclusive modes; desktop fullscreen has already returned, leaving the
  // saved geometry in the record for later.
  SDL_SetWindowBordered(window, state->bordered ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(window, state->resizable ? SDL_TRUE : SDL_FALSE);
  if (state->w > 0 && state->h > 0) SDL_SetWindowSize(window, state->w, state->h);
  SDL_SetWindowPosition(window, state->x, state->y);
  if (mode == 2) {
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
  } else if (state->was_maximized) {
    SDL_MaximizeWindow(window);
  }
  state->mode = mode;
  SDL_ShowCursor(mode == 0 && state->cursor_visible ? SDL_ENABLE : SDL_DISABLE);
  return 0;
}

int psx_window_fullscreen_switch(SDL_Window* window, int on) {
  const int mode = on ? (g_startup_settings.fullscreen_mode == 2 ? 2 : 1) : 0;
  return psx_window_fullscreen_set(window, &g_window_fullscreen, mode);
}

int psx_window_display_index(SDL_Window* window) { return window ? SDL_GetWindowDisplayIndex(window) : -1; }

namespace {
PsxDisplayRefreshSource s_refresh_source = nullptr;
}  // namespace

void psx_display_refresh_source_set(PsxDisplayRefreshSource source) { s_refresh_source = source; }

int psx_display_refresh_hz(int display) {
  // A negative index is answered here and never reaches the replacement source, whose result is
  // returned as it is.
  if (s_refresh_source) return display < 0 ? 0 : s_refresh_source(display);
  SDL_DisplayMode mode{};
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

int psx_sdl_display_pixel_height(SDL_Window* window) {
  int display = window ? SDL_GetWindowDisplayIndex(window) : -1;
  if (display < 0) {
    if (SDL_GetNumVideoDisplays() < 1) return 0;
    display = 0;
  }
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.h <= 0) return 0;
  // SDL2 reports no display density: the window's pixel size over its size.
  double density = 1.0;
  if (window) {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    // A 720-point window with 1440 pixel rows has density 2, so a 900-line display mode reports
    // 1800.
    if (h > 0 && ph > 0) density = static_cast<double>(ph) / h;
  }
  if (density <= 0.0) density = 1.0;
  return static_cast<int>(mode.h * density + 0.5);
}

int psx_window_icon_find(const char* exe_path, char* out, int out_size) {
  if (!out || out_size <= 0) return 0;
  out[0] = '\0';
  auto parent_of = [](const char* p) -> fs::path {
    std::error_code ec;
    // Made absolute first, so a bare program name still yields a folder, the current one.
    const fs::path abs = fs::absolute(p, ec);
    return ec ? fs::path() : abs.parent_path();
  };
  fs::path base;
  const char* appimage = getenv("APPIMAGE");
  // For an AppImage, APPIMAGE names the image file itself, so its folder wins over the
  // executable's path.
  if (appimage && *appimage) {
    base = parent_of(appimage);
  } else if (exe_path && *exe_path) {
    base = parent_of(exe_path);
  } else if (char* sdl_base = SDL_GetBasePath()) {
    base = sdl_base;
    SDL_free(sdl_base);
  } else {
    base = ".";
  }
  const fs::path candidates[] = {base / "assets" / kIconName, base / kIconName, base / ".." / "assets" / kIconName};
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(c, ec)) continue;
    const std::string s = c.string();
    // A path that does not fit with its terminator ends the search; out stays empty rather than
    // truncated.
    if (s.size() + 1 > static_cast<size_t>(out_size)) return 0;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 1;
  }
  return 0;
}

const char* psx_window_icon_path(const char* exe_path) {
  static std::string s_path;
  static bool s_done = false;
  // The first call's exe_path decides for the whole run, even when nothing was found. The string
  // is not changed afterwards, so the returned pointer stays valid.
  if (!s_done) {
    char buf[4096];
    if (psx_window_icon_find(exe_path, buf, sizeof buf)) s_path = buf;
    s_done = true;
  }
  return s_path.c_str();
}

u8* psx_window_icon_load(const char* path, int* width, int* height) {
  // Cleared up front, so every failing return leaves 0x0.
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !*path) return nullptr;
  std::vector<u8> data;
  if (!TrelvanV4::player_file_read_all(path, kWindowIconMaxFileBytes, &data, nullptr)) return nullptr;
  // The icon is a PNG and nothing else, whatever other formats the decoder
  // knows.
  if (!png_has_signature(data.data(), data.size())) return nullptr;
  static_assert(kWindowIconMaxFileBytes <= u64(INT_MAX));
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &channels) || w <= 0 || h <= 0 ||
      w > kWindowIconMaxSide || h > kWindowIconMaxSide)
    return nullptr;
  // The final 4 forces four bytes per pixel whatever the file stores; channels receives the file's
  // own count.
  u8* pixels = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &channels, 4);
  if (!pixels) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(pixels);
    return nullptr;
  }
  if (width) *width = w;
  if (height) *height = h;
  return pixels;
}

void psx_apply_window_icon(SDL_Window* window, const char* exe_path) {
  if (!window) return;
  const char* path = psx_window_icon_path(exe_path);
  int w = 0, h = 0;
  u8* pixels = psx_window_icon_load(path, &w, &h);
  if (!pixels) return;
  // The surface borrows the pixel buffer instead of copying it, so the pixels are freed only after
  // the surface.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
  if (surface) {
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
  }
  stbi_image_free(pixels);
}

void psx_window_adaptive_aspect(int w, int h, int limit_num, int limit_den, int* num, int* den) {
  int n = 4, d = 3;
  // The w - 1 allows one pixel of rounding: 1366x1024 still counts as 4:3, since 4096 is not below
  // 4095.
  if (w > 0 && h > 0 && 4 * h < 3 * (w - 1)) {
    const bool no_limit = limit_num < 1 || limit_den < 1;
    // With a 16:9 limit, 1600x1000 is narrower (14400 < 16000) and reduces to 8:5, while 2560x1080
    // gets 16:9.
    if (no_limit || static_cast<s64>(w) * limit_den < static_cast<s64>(h) * limit_num) {
      const int g = std::gcd(w, h);
      n = w / g;
      d = h / g;
    } else {
      n = limit_num;
      d = limit_den;
    }
  }
  if (num) *num = n;
  if (den) *den = d;
}

void psx_window_adaptive_aspect_step(void) {
  if (!g_display_aspect.adaptive || !sdl_window) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window, &w, &h);
  if (w <= 0 || h <= 0) return;
  int n = 4, d = 3;
  psx_window_adaptive_aspect(w, h, g_display_aspect.limit_num, g_display_aspect.limit_den, &n, &d);
  // A native-wide picture wider than the GPU can hold is narrowed first, so
  // the scene and the presenter agree on the aspect.
  if (g_startup_settings.native_wide && 3ll * n > 4ll * d) gl_renderer_fit_wide_aspect(ws_disp_w(), &n, &d);
  // Compared after the narrowing, so a window held at the same narrowed ratio causes no further
  // updates.
  if (n == g_display_aspect.num && d == g_display_aspect.den) return;
  g_display_aspect.num = n;
  g_display_aspect.den = d;
  host_display_aspect_to_presenters(n, d);
  sdl_present_fit_logical_size();
  refresh_widescreen_projection();
}

PsxWindowSizes psx_window_sizes(SDL_Window* window) {
  PsxWindowSizes r{};
  if (!window) return r;
  SDL_GetWindowSize(window, &r.window_w, &r.window_h);
  SDL_GetWindowSizeInPixels(window, &r.drawable_w, &r.drawable_h);
  r.high_density = (SDL_GetWindowFlags(window) & SDL_WINDOW_ALLOW_HIGHDPI) ? 1 : 0;
  return r;
}

void psx_window_set_size(SDL_Window* window, int w, int h) {
  if (window) SDL_SetWindowSize(window, w, h);
}
