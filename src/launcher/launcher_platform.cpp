#include "launcher/launcher_platform.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/sdl_startup.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_images.h"

namespace TrelvanV4 {

namespace {

u8 s_quit_sdl = 1;

struct Bounds {
  int x, y, w, h;
};

void quit_sdl_if_owned() {
  if (s_quit_sdl) SDL_Quit();
}

// One decimal int at *s, advancing it; false when none is there or it does
// not fit an int.
bool read_int(const char** s, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(*s, &end, 10);
  if (end == *s || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = int(v);
  *s = end;
  return true;
}

// Tests pin the usable area with LQX_FORCE_USABLE_BOUNDS="<w>x<h>" (origin
// 0, 0) so the sizing rules do not depend on the machine's display.
bool forced_usable_bounds(Bounds* b) {
  int w = 0, h = 0;
  if (!launcher_parse_size(SDL_getenv("LQX_FORCE_USABLE_BOUNDS"), &w, &h)) return false;
  *b = {0, 0, w, h};
  return true;
}

bool display_usable_bounds(int display, Bounds* b) {
  if (display < 0 || display >= SDL_GetNumVideoDisplays()) return false;
  SDL_Rect r{};
  if (SDL_GetDisplayUsableBounds(display, &r) != 0) return false;
  *b = {r.x, r.y, r.w, r.h};
  return true;
}

// The size the window is created at: the request, shrunk with its aspect
// kept when it does not fit the primary display less a margin, but never
// below a size the launcher's layout still works at when the display has
// room for that.
void initial_size(int req_w, int req_h, int* w, int* h) {
  *w = req_w;
  *h = req_h;
  if (req_w <= 0 || req_h <= 0) return;
  Bounds b{};
  if (!forced_usable_bounds(&b) && !display_usable_bounds(0, &b)) return;
  if (b.w < 65 || b.h < 65) return;
  const int room_w = b.w - 64, room_h = b.h - 64;
  if (req_w <= room_w && req_h <= room_h) return;
  const double f = std::min(double(room_w) / req_w, double(room_h) / req_h);
  if (!(f > 0.0 && f < 1.0)) return;
  int nw = int(f * req_w), nh = int(f * req_h);
  if (b.w > 883 && nw < 820) nw = 820;
  if (b.h > 663 && nh < 600) nh = 600;
  nw = std::min(nw, room_w);
  nh = std::min(nh, room_h);
  *w = nw > 0 ? nw : req_w;
  *h = nh > 0 ? nh : req_h;
}

// Final size and place once the context exists and the window's scale is
// known: the request in window units, kept inside the usable area of the
// window's display with a margin and the window's borders, centred in it;
// a request larger than that room is maximised.
void place_window(LauncherPlatform* p, int req_w, int req_h) {
  float s = p->window_scale;
  if (!(s > 0.0f)) s = 1.0f;
  const int target_w = int(s * float(req_w)), target_h = int(s * float(req_h));
  Bounds b{};
  const bool have = forced_usable_bounds(&b) || display_usable_bounds(SDL_GetWindowDisplayIndex(p->window), &b);
  if (!have || b.w < 1 || b.h < 1) {
    if (s != 1.0f) {
      SDL_SetWindowSize(p->window, target_w, target_h);
      SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      launcher_platform_refresh_metrics(p);
    }
    return;
  }
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  const int margin = 2 * int(16.0f * s);
  const int room_w = b.w - margin - left - right;
  const int room_h = b.h - margin - top - bottom;
  const bool too_big = room_w >= 1 && room_h >= 1 && (target_w > room_w || target_h > room_h);
  const int w = too_big ? std::min(room_w, target_w) : target_w;
  const int h = too_big ? std::min(room_h, target_h) : target_h;
  SDL_SetWindowSize(p->window, w, h);
  const int x = b.x + left + std::max(0, (b.w - left - right - w) / 2);
  const int y = b.y + top + std::max(0, (b.h - top - bottom - h) / 2);
  SDL_SetWindowPosition(p->window, x, y);
  if (too_big) SDL_MaximizeWindow(p->window);
  launcher_platform_refresh_metrics(p);
}

// LQX_FORCE_SCALE, when it is a number above 1 and at most 4; else 0. Read
// without the locale so a decimal comma locale does not turn 1.5 into 1.
float forced_scale() {
  const char* s = SDL_getenv("LQX_FORCE_SCALE");
  if (!s || !*s) return 0.0f;
  float v = 0.0f;
  const auto r = std::from_chars(s, s + std::strlen(s), v);
  if (r.ec != std::errc() || !(v > 1.0f && v <= 4.0f)) return 0.0f;
  return v;
}

}  // namespace

bool launcher_parse_size(const char* text, int* width, int* height) {
  if (!text) return false;
  int w = 0, h = 0;
  if (!read_int(&text, &w) || *text != 'x') return false;
  ++text;
  if (!read_int(&text, &h) || w < 1 || h < 1) return false;
  *width = w;
  *height = h;
  return true;
}

void launcher_platform_set_quit_sdl(int flag) { s_quit_sdl = flag ? 1 : 0; }

int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
  if (!p) return 0;
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("rui:platform_open:begin");

  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  // A start that fell back to a driver showing nothing is said there (and
  // the caller ends the run): the window would be drawn for no one.
  const int started = psx_sdl_init_shown(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR);
  if (started <= 0) {
    if (started == 0) std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return 0;
  }
  SDL_version v{};
  SDL_GetVersion(&v);
  const char* driver = SDL_GetCurrentVideoDriver();
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s), video driver %s\n", v.major, v.minor, v.patch,
               SDL_GetRevision(), driver ? driver : "none");

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (SDL_getenv("LQX_SCRIPT") && SDL_getenv("LQX_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;

  int w = 0, h = 0;
  initial_size(width, height, &w, &h);
  p->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                               flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    quit_sdl_if_owned();
    return 0;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    quit_sdl_if_owned();
    return 0;
  }
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  launcher_platform_refresh_metrics(p);

  if (width > 0 && height > 0) place_window(p, width, height);
  launcher_boot_timing_mark("rui:platform_open:window+gl_ready");
  return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(p->window, &ww, &wh);
  SDL_GL_GetDrawableSize(p->window, &pw, &ph);
  p->logical_width = ww;
  p->logical_height = wh;
  p->pixel_width = pw;
  p->pixel_height = ph;

  // SDL2 has no display scale of its own: the drawable over the window size
  // is it (1 on X11 and offscreen, so the forced scale drives the scaled path).
  float scale = forced_scale();
  if (scale == 0.0f) scale = ww > 0 ? float(pw) / float(ww) : 0.0f;
  if (!(scale > 0.0f)) scale = 1.0f;
  p->content_scale = scale;
  p->window_scale = 1.0f;
  // Without a high-density backing store window units are pixels, and the UI
  // lays out in units the scale larger.
  if (scale > 1.0f && ww >= 1 && pw == ww) {
    const int lw = int(float(pw) / scale), lh = int(float(ph) / scale);
    if (lw < 1) return;
    p->logical_width = lw;
    p->logical_height = lh;
    p->window_scale = float(ww) / float(lw);
  }
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !*path) return;
  int w = 0, h = 0;
  u8* pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, 4 * w, SDL_PIXELFORMAT_RGBA32);
  if (s) {
    SDL_SetWindowIcon(p->window, s);
    SDL_FreeSurface(s);
  }
  launcher_image_free(pixels);
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
  if (p) {
    if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
    p->gl_context = nullptr;
    if (p->window) SDL_DestroyWindow(p->window);
    p->window = nullptr;
  }
  quit_sdl_if_owned();
}

}  // namespace TrelvanV4
