/*
 * Shows finished 32-bit pictures in the window through SDL's 2D renderer and one streaming texture
 * that is kept between frames. A present makes sure both exist, fits the logical area, uploads the
 * pixels, then clears, copies, adds the on-screen display and swaps. It also records its source
 * and destination rectangles, which let the texture's picture be drawn again without its pixels.
 * The logical size, the texture size and the applied scale mode are cached here, so they must be
 * reset together with the renderer.
 */
#include "frontend/sdl_present.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "debug/debug_server_hooks.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_clock.h"
#include "frontend/host_osd.h"
#include "frontend/present.h"
#include "frontend/present_screenshot.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "host/display_aspect.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"

SDL_Renderer* g_sdl_renderer = nullptr;
SDL_Texture* g_sdl_present_texture = nullptr;
// Slow presents add up: nothing here sets the count back after a fast one.
u32 g_present_slow_count = 0;
int g_present_vsync_disabled = 0;

namespace {

// Multiplied by the present scale: at scale 2, pictures under 1152 lines can get the black row.
constexpr int kBlackRowMaxLines = 576;
constexpr int kLogicalLinesPerScale = 480;

// The renderer and height the logical size was last set for.
SDL_Renderer* s_logical_for = nullptr;
int s_logical_h = 0;
// The picture presented last is a native 4:3 one shown pillarboxed (a menu,
// a movie): its logical area is 4:3 whatever the display aspect, so it fills
// the window as the OpenGL presenter's does rather than being boxed twice.
bool s_native_43_picture = false;

// The allocated size, which may exceed the picture's; it only grows until the release.
int s_tex_w = 0, s_tex_h = 0;
int s_scale_mode = -1;  // applied to the texture; -1: none yet
SDL_Rect s_last_src{}, s_last_dst{};
bool s_have_last = false;
std::vector<u32> s_black_row;

SDL_ScaleMode wanted_scale_mode(bool linear) { return linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest; }

// The mode is recorded only once SDL accepts it, so a refused change is tried again at the next
// present.
void apply_scale_mode(bool linear) {
  const int m = static_cast<int>(wanted_scale_mode(linear));
  if (!g_sdl_present_texture || m == s_scale_mode) return;
  if (SDL_SetTextureScaleMode(g_sdl_present_texture, static_cast<SDL_ScaleMode>(m)) == 0) s_scale_mode = m;
}

// Once vsync is off, nothing more is counted. If the switch fails the flag stays 0, and the next
// slow present tries again because the count is already at the limit.
void slow_present_guard(double ms) {
  if (g_present_vsync_disabled || ms <= kSlowPresentMs) return;
  g_present_slow_count += 1;
  if (g_present_slow_count >= kSlowPresentsBeforeVsyncOff && psx_sdl_renderer_set_vsync(g_sdl_renderer, 0) == 0)
    g_present_vsync_disabled = 1;
}

// SDL clears the whole target whatever the viewport, so the letterbox bars turn black too.
void black_clear() {
  SDL_SetRenderDrawColor(g_sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_sdl_renderer);
}

}  // namespace

SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int mode, u32 flags) {
  if (!window) return nullptr;
  SDL_Renderer* r = SDL_CreateRenderer(window, -1, flags);
  if (r && mode > 1) SDL_RenderSetVSync(r, 1);
  return r;
}

// Each side grows separately: with 640x240 held, a request for 320x480 makes 640x480. The old
// picture is not carried over, so the caller must upload before drawing.
int ensure_sdl_present_texture(int width, int height) {
  if (g_sdl_present_texture && s_tex_w >= width && s_tex_h >= height) return 0;
  const int w = std::max(s_tex_w, width), h = std::max(s_tex_h, height);
  SDL_Texture* t = g_sdl_renderer ? SDL_CreateTexture(g_sdl_renderer, SDL_PIXELFORMAT_ARGB8888,
                                                      SDL_TEXTUREACCESS_STREAMING, w, h)
                                  : nullptr;
  if (!t) {
    std::fprintf(stderr, "trelvan: SDL_CreateTexture %dx%d failed: %s\n", w, h, SDL_GetError());
    return -1;
  }
  // A new texture starts with its own scale mode. Setting it and the cached value together keeps
  // apply_scale_mode from skipping a change that is needed.
  const SDL_ScaleMode mode = wanted_scale_mode(g_startup_settings.antialiasing != 0);
  SDL_SetTextureScaleMode(t, mode);
  s_scale_mode = static_cast<int>(mode);
  // The old texture goes only after the new one exists, so a failed creation leaves the old one
  // and its recorded size in use.
  if (g_sdl_present_texture) SDL_DestroyTexture(g_sdl_present_texture);
  g_sdl_present_texture = t;
  s_tex_w = w;
  s_tex_h = h;
  return 0;
}

// A null dst is passed on as null, which SDL takes as the whole target; the source stays in whole
// texels.
int psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst) {
  SDL_FRect fdst;
  if (dst) fdst = SDL_FRect{static_cast<float>(dst->x), static_cast<float>(dst->y), static_cast<float>(dst->w),
                            static_cast<float>(dst->h)};
  return SDL_RenderCopyF(renderer, texture, src, dst ? &fdst : nullptr);
}

int psx_present_last_sdl_frame(SDL_Rect* src, SDL_Rect* dst) {
  if (!s_have_last) return 0;
  if (src) *src = s_last_src;
  if (dst) *dst = s_last_dst;
  return 1;
}

// The texture goes first because SDL frees a renderer's textures with it, and destroying it
// afterwards would free it twice. Clearing s_logical_for makes the next fit run even if a new
// renderer gets the same address.
void sdl_present_release(void) {
  if (g_sdl_present_texture) SDL_DestroyTexture(g_sdl_present_texture);
  g_sdl_present_texture = nullptr;
  psx_sdl_renderer_destroy(g_sdl_renderer);
  g_sdl_renderer = nullptr;
  s_tex_w = s_tex_h = 0;
  s_scale_mode = -1;
  s_have_last = false;
  s_native_43_picture = false;
  s_logical_for = nullptr;
  // The 4:3 width of 480 lines, as at scale 1.
  g_sdl_logical_width = 640;
}

void sdl_present_fit_logical_size(void) {
  if (!g_sdl_renderer) return;
  const int h = kLogicalLinesPerScale * sdl_present_scale();
  const HostDisplayAspect& a = g_display_aspect;
  const bool aspect_set = a.num >= 1 && a.den >= 1 && !s_native_43_picture;
  // At scale 2 with a 16:9 aspect, h is 960 and w is 960 * 16 / 9 = 1706, rounded down; without an
  // aspect w is 1280. The product is 64-bit so that a large aspect term cannot overflow it.
  const int w = aspect_set ? static_cast<int>(static_cast<s64>(h) * a.num / a.den) : h * 4 / 3;
  const bool same_renderer = g_sdl_renderer == s_logical_for;
  if (same_renderer && w == g_sdl_logical_width && h == s_logical_h) return;
  // On failure the recorded size stays as it was, so the next call tries again.
  if (psx_sdl_set_logical_size(g_sdl_renderer, w, h) != 0) return;
  // The last picture, drawn again while the game stands (a rewind pause, a
  // netplay hold), keeps its place in the window under the new area.
  if (same_renderer && s_have_last && g_sdl_logical_width > 0 && s_logical_h > 0) {
    // Both helpers divide by the old size, so they must run before it is overwritten below. From
    // width 640 to 853, an x of 80 becomes 106.
    const auto across = [&](int v) { return static_cast<int>(static_cast<s64>(v) * w / g_sdl_logical_width); };
    const auto down = [&](int v) { return static_cast<int>(static_cast<s64>(v) * h / s_logical_h); };
    s_last_dst = SDL_Rect{across(s_last_dst.x), down(s_last_dst.y), across(s_last_dst.w), down(s_last_dst.h)};
  }
  s_logical_for = g_sdl_renderer;
  g_sdl_logical_width = w;
  s_logical_h = h;
}

// Relies on the texture still holding the last upload. It takes no screenshot and does not feed
// the slow-present guard.
int sdl_present_repeat_last(void) {
  if (!g_sdl_renderer || !g_sdl_present_texture || !s_have_last) return 0;
  black_clear();
  psx_sdl_render_copy(g_sdl_renderer, g_sdl_present_texture, &s_last_src, &s_last_dst);
  host_osd_draw_sdl(g_sdl_renderer);
  SDL_RenderPresent(g_sdl_renderer);
  return 1;
}

// The last picture's rectangles and texture are left alone, so a later repeat can bring it back.
void sdl_present_blank(void) {
  if (!g_sdl_renderer && ensure_sw_sdl_present() != 0) return;
  if (!g_sdl_renderer) return;
  black_clear();
  host_osd_draw_sdl(g_sdl_renderer);
  SDL_RenderPresent(g_sdl_renderer);
}

void sdl_present_picture(const u32* pixels, u32 width, u32 height, const GpuDisplayInfo* info, int rows,
                         bool pillarbox) {
  if ((!g_sdl_renderer || !g_sdl_present_texture) && ensure_sw_sdl_present() != 0) return;
  if (!g_sdl_renderer || !g_sdl_present_texture) return;
  const int W = static_cast<int>(width), H = static_cast<int>(height);
  // At least 1x1, so a picture without pixels still asks for a valid texture; its upload is
  // skipped below.
  if (ensure_sdl_present_texture(std::max(W, 1), std::max(H, 1)) != 0) return;
  const HostStartupSettings& st = g_startup_settings;
  // A scale or aspect changed since the last frame is laid out from this one,
  // as is a picture that turned native 4:3 or wide.
  s_native_43_picture = pillarbox;
  sdl_present_fit_logical_size();
  if (W > 0 && H > 0) {
    const SDL_Rect up{0, 0, W, H};
    SDL_UpdateTexture(g_sdl_present_texture, &up, pixels, W * 4);
  }
  // Packs x into the low 16 bits and y into the high ones: x 2 and y 16 give 0x00100002.
  gpu_timeline_note(6, 3, static_cast<u32>(info->display_x) | static_cast<u32>(info->display_y) << 16);
  const int q = sdl_present_scale();
  // A black row under the picture keeps linear filtering from pulling in
  // whatever the texture held below it.
  if (W > 0 && H > 0 && H < q * kBlackRowMaxLines && H < s_tex_h) {
    if (s_black_row.size() < static_cast<size_t>(W)) s_black_row.assign(static_cast<size_t>(W), 0xFF000000u);
    const SDL_Rect row{0, H, W, 1};
    SDL_UpdateTexture(g_sdl_present_texture, &row, s_black_row.data(), W * 4);
  }
  const int L = g_sdl_logical_width;
  // After a successful fit, a pillarboxed picture's logical width is also q * 640, so dst.x comes
  // out as 0.
  SDL_Rect dst{0, 0, pillarbox ? q * 640 : L, q * kLogicalLinesPerScale};
  dst.x = (L - dst.w) / 2;
  // Fewer than 240 rows keep their line height and are centred: 224 rows at scale 1 give a height
  // of 448 and a y of 16. Other counts fill the full height.
  if (pillarbox && rows >= 1 && rows <= 239) {
    dst.h = std::max(1, q * kLogicalLinesPerScale * rows / 240);
    dst.y = (q * kLogicalLinesPerScale - dst.h) / 2;
  }
  const SDL_Rect src{0, 0, W, H};
  // A 24-bit picture is drawn with nearest filtering even when smoothing is on.
  apply_scale_mode(st.antialiasing && !info->depth24);
  black_clear();
  psx_sdl_render_copy(g_sdl_renderer, g_sdl_present_texture, &src, &dst);
  host_osd_draw_sdl(g_sdl_renderer);
  // Taken after the on-screen display is drawn, so it is included, and before the swap, after
  // which the back buffer's content is undefined.
  sdl_present_screenshot(g_sdl_renderer);
  s_last_src = src;
  s_last_dst = dst;
  s_have_last = true;
  latency_ring_mark(2);
  // Only the swap is timed, so drawing and upload costs do not count towards turning vsync off.
  const u64 t0 = psx_host_clock_counter();
  SDL_RenderPresent(g_sdl_renderer);
  const u64 t1 = psx_host_clock_counter();
  latency_ring_mark(3);
  netplay_note_present();
  const u64 f = psx_host_clock_frequency();
  // A clock frequency of zero gives 0 ms, which never counts as slow.
  slow_present_guard(f ? static_cast<double>(t1 - t0) * 1000.0 / static_cast<double>(f) : 0.0);
}
