// Present paths of the GL presenter.
#include "render_gl/gl_present.h"

#include <algorithm>
#include <cstdlib>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"
#include "frontend/frame_pacing.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_osd.h"
#include "frontend/skarvo_overlay.h"
#include "geometry/render_pass_plan.h"
#include "geometry/widescreen_hooks.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_held_frame.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_osd.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_sdl_context.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/gl_wide.h"
#include "render_gl/openxr_bridge.h"

// Draws one of several picture sources into the window's default framebuffer and swaps: the VRAM
// surface, a native-wide surface, a frame of CPU pixels, a stereo pair or plain black. The VRAM
// and wide paths first flush queued work, then compare the rectangle, the last present kind, the
// countdown and the dirty state, and skip the swap when nothing calls for one. Otherwise they fit
// the picture, draw, record and swap, unless frame interpolation takes it over. Bookkeeping for
// the next skip test follows the swap; the present-change getter and setter save and put back part
// of it.
s32 g_bdg_applied = 0;
s32 g_bdg_prims = 0;
s32 g_bdg_clearx = 0;
s32 g_bdg_cur = 0;
s32 g_bdg_base = 0;
s32 g_bdg_w = 0;
s32 g_bdg_off = 0;

namespace {

// Minification beyond which the area resolve replaces plain sampling.
constexpr double kAreaResolveAbove = 1.25;
// Frames shorter than this many lines keep the scale of a 240-line frame.
constexpr int kShortFrameLines = 191;
constexpr int kFullFrameLines = 240;
// The GPU timeline's present notes and the arguments the debug server reads.
constexpr u32 kTimelinePresent = 6, kTimelineSkip = 7;
constexpr u32 kTimelineVram = 2, kTimelineWide = 1;
// Latency points around the swap.
constexpr int kLatencyBeforeSwap = 2, kLatencyAfterSwap = 3;
// Present-shader sampling modes.
constexpr int kSharpBilinear = 1, kBicubic = 2, kAreaResolve = 3;

struct PresentRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PresentRect&) const = default;
};

// Has meaning only together with the last present kind. Stereo, CPU and blank presents leave it
// alone but change the kind, which is enough to make the next skip test fail.
PresentRect s_last_rect;       // last presented source rectangle
int s_last_viewport[4];        // viewport of the last ring record
int s_probe = -1;              // PSX_GL_PRESENT_PROBE, -1 not read yet
u64 s_bdg_draws_seen = 0;      // stretched draws counted at the last present
s32 s_bdg_frame_prims = 0;     // stretched backdrop primitives this frame

// Saturates instead of wrapping: 40000 is recorded as 32767, not as -25536.
s16 to_s16(int v) { return static_cast<s16>(std::clamp(v, -32768, 32767)); }

bool probe_on() {
  if (s_probe < 0) {
    const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
    s_probe = v && v[0] == '1' ? 1 : 0;
  }
  return s_probe == 1;
}

void read_rgb(GLuint fbo, int x, int y, u8 rgb[3]) {
  // Leaves the read framebuffer at 0 and the pack alignment at 4, whatever they were before.
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void count_down() {
  // Stops at zero, the value the skip tests wait for.
  if (g_gl_draw_stats.present_countdown > 0) --g_gl_draw_stats.present_countdown;
}

// The window's drawable size.
void window_size(int* w, int* h) {
  *w = *h = 0;
  gl_sdl_drawable_size(g_gl.window, w, h);
}

// The picture rectangle for the window at 4:3 or the display aspect.
GlFit fit_picture(int window_w, int window_h, int force_43) {
  return force_43 ? gl_present_fit(window_w, window_h, 4, 3)
                  : gl_present_fit(window_w, window_h, g_gl_present.aspect_num, g_gl_present.aspect_den);
}

// Default framebuffer, scissor off, the whole window; cleared to opaque
// black unless the picture covers it.
void begin_window(int window_w, int window_h, const GlFit& fit, bool always_clear) {
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  // An enabled scissor would confine the clear below to its box.
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, window_w, window_h);
  // A picture 1440 wide in a window 1920 wide leaves bars that would keep old pixels, so the
  // window is cleared; an exact fit saves the clear.
  const bool covered = fit.x == 0 && fit.y == 0 && fit.w == window_w && fit.h == window_h;
  if (always_clear || !covered) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

// The held frame, the swap with latency marks around it, and the count.
void capture_and_swap() {
  // Has to precede the swap, after which the back buffer's contents are undefined.
  hold_capture_drawable();
  latency_ring_mark(kLatencyBeforeSwap);
  gl_swap_with_osd();
  latency_ring_mark(kLatencyAfterSwap);
  ++g_gl_draw_stats.presents;
}

// Nothing but the host's pacing needs a new picture this vertical blank. A
// pause-menu request counts: the menu opens at the swap.
bool nothing_forces_present() {
  return host_osd_needs_present() == 0 && psx_present_vsync_owns_cadence() == 0 &&
         gl_renderer_interpolation_owns_cadence() == 0 && skarvo_overlay_open_requested() == 0;
}

// Shows a fresh published stereo pair side by side; false when the pair
// does not qualify.
bool present_stereo(int w, int h) {
  // Every test that can reject the pair comes before the first draw, so a false result leaves the
  // window untouched and the caller can go on with the ordinary picture.
  const GlStereoPair* p = gl_stereo_sbs_pair();
  if (!p || gl_pass_journal_is_open()) return false;
  if (!render_pass_stereo_pair_fresh(p->cycle, psx_cycle_count, g_psx_vblank_cycles)) return false;
  // The pair must match the requested size and be rendered at the current scale: for w = 320 and F
  // = 2 the left picture has to be 640 wide. The product is taken in 64 bits.
  if (p->w != w || p->h != h || static_cast<s64>(p->left_w) != static_cast<s64>(w) * g_gl.full_scale) {
    return false;
  }
  if (gl_renderer_stereo_unavailable() != 0) return false;
  int W, H;
  window_size(&W, &H);
  // Two pictures side by side need twice the aspect's width, so a 4:3 display is fitted as 8:3.
  const GlFit fit = gl_present_fit(W, H, 2 * g_gl_present.aspect_num, g_gl_present.aspect_den);
  begin_window(W, H, fit, true);
  // The right eye gets the remainder, so no column is lost to rounding: a fit 1281 wide splits
  // into 640 and 641.
  const int left_w = fit.w / 2;
  present_target_quad(p->left_tex, static_cast<int>(p->left_w), static_cast<int>(p->left_h), 0, 0,
                      static_cast<int>(p->left_w), static_cast<int>(p->left_h), 0, fit.x, fit.y, left_w,
                      fit.h, 1, 1, 1);
  present_target_quad(p->right_tex, static_cast<int>(p->right_w), static_cast<int>(p->right_h), 0, 0,
                      static_cast<int>(p->right_w), static_cast<int>(p->right_h), 0, fit.x + left_w, fit.y,
                      fit.w - left_w, fit.h, 1, 1, 1);
  pres_record(kGlPresentStereo, p->x, p->y, p->w, p->h, fit.x, fit.y, fit.w, fit.h);
  // Copied before the swap so that the dirty update after it does not depend on what p then points
  // to.
  const int px = p->x, py = p->y;
  capture_and_swap();
  gl_stereo_count_present();
  // The corners are inclusive, hence the -1 on both ends.
  present_dirty_rect(px, py, px + w - 1, py + h - 1, 0);
  count_down();
  g_gl.last_present_kind = kGlPresentStereo;
  return true;
}

}  // namespace

void pres_probe_forget(void) { s_probe = -1; }

GlPresentChange gl_present_change_get(void) {
  return GlPresentChange{static_cast<int>(g_gl_draw_stats.present_countdown), g_gl.last_present_kind,
                         s_last_rect.x, s_last_rect.y, s_last_rect.w, s_last_rect.h};
}

// A present made between the get and this call is forgotten by the skip test, which then compares
// against the state from before it.
void gl_present_change_set(const GlPresentChange& c) {
  g_gl_draw_stats.present_countdown = c.countdown;
  g_gl.last_present_kind = c.last_kind;
  s_last_rect = PresentRect{c.last_x, c.last_y, c.last_w, c.last_h};
}

void gl_present_last_viewport(int out[4]) { std::copy_n(s_last_viewport, 4, out); }

// The source rectangle is in the same units as tex_w and tex_h, whatever scale the texture is
// stored at, because the coordinates become ratios. The scale affects the edge inset and the
// minification test. vram_source chooses the row order and allows scanlines.
void present_target_quad(unsigned int tex, int tex_w, int tex_h, int sx, int sy, int sw, int sh, int linear,
                         int vx, int vy, int vw, int vh, int vram_source, int use_gamma, int scale) {
  const GLuint program = g_gl.programs[kGlProgramPresent];
  if (!program || tex_w < 1 || tex_h < 1) return;
  const bool sized = sw > 0 && sh > 0 && vw > 0 && vh > 0;
  // Stored texels per window pixel decide. At scale 4, 320 columns hold 1280 texels: in a viewport
  // 640 wide that is 2.0, so the area resolve is used, while at 1280 wide it is 1.0 and plain
  // sampling stays. The sized test comes first and keeps the divisions away from zero.
  const bool minify = scale >= 2 && sized &&
                      std::max(static_cast<double>(scale) * sw / vw, static_cast<double>(scale) * sh / vh) >
                          kAreaResolveAbove;
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vx, vy, vw, vh);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  // The area resolve runs with linear filtering even if the caller asked for nearest.
  const GLint filter = linear || minify ? GL_LINEAR : GL_NEAREST;
  gl_texture_filter(filter);
  glx::UseProgram(program);
  const GlPresentUniforms& u = g_gl.u_present;
  gl_uniform_i(u.tex, 0);
  gl_uniform_f(u.gamma, use_gamma ? g_gl_present.gamma : 1.0f);
  if (minify) {
    gl_uniform_i(u.sharp, kAreaResolve);
    gl_uniform_2f(u.tex_size, static_cast<float>(scale) * tex_w, static_cast<float>(scale) * tex_h);
    // Window pixels per stored texel, the inverse of the ratio tested above: 640 over 1280 gives
    // 0.5.
    gl_uniform_2f(u.sharp_scale, static_cast<float>(vw) / (static_cast<float>(scale) * sw),
                  static_cast<float>(vh) / (static_cast<float>(scale) * sh));
  } else {
    // Uniforms keep their values between draws of a program, so the mode must be written when it
    // is off too.
    gl_uniform_i(u.sharp, 0);
  }
  const bool scanlines = vram_source && sh > 0 && vh > 0 && g_gl_present.scanlines;
  gl_uniform_i(u.scanline, scanlines ? 1 : 0);
  if (scanlines) {
    gl_uniform_f(u.scanline_strength, g_gl_present.scanline_strength);
    // The line count covers the whole texture height, while the scale below comes from the part
    // shown: 240 lines drawn 960 high give 4.
    gl_uniform_f(u.scanline_lines, static_cast<float>(tex_h));
    gl_uniform_f(u.scanline_scale, static_cast<float>(vh) / static_cast<float>(sh));
  }
  // Pulls each edge in by half a stored texel so that filtering does not pick up neighbours
  // outside the rectangle. At scale 4 that is 0.125, so columns 320 to 640 are sampled from
  // 320.125 to 639.875.
  const float e = scale < 2 ? 0.5f : 0.5f / static_cast<float>(scale);
  const float u0 = (static_cast<float>(sx) + e) / static_cast<float>(tex_w);
  const float u1 = (static_cast<float>(sx + sw) - e) / static_cast<float>(tex_w);
  const float v_first = (static_cast<float>(sy) + e) / static_cast<float>(tex_h);
  const float v_last = (static_cast<float>(sy + sh) - e) / static_cast<float>(tex_h);
  // VRAM rows run top-down; window copies are stored bottom-up.
  if (vram_source) {
    gl_uniform_4f(u.uv_rect, u0, v_first, u1, v_last);
  } else {
    gl_uniform_4f(u.uv_rect, u0, v_last, u1, v_first);
  }
  glx::BindVertexArray(g_gl.fullscreen_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glx::BindVertexArray(0);
  glx::UseProgram(0);
  // The VRAM surfaces are sampled texel for texel everywhere else.
  gl_texture_filter(GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Fills the whole window opaquely, so it must be drawn before the picture, which then covers its
// own area. It does nothing when the picture leaves no border.
void present_bezel(int window_w, int window_h, int x, int y, int w, int h) {
  const GLuint program = g_gl.programs[kGlProgramPresent];
  if (window_w < 1 || window_h < 1 || !g_gl.bezel_tex || !program) return;
  if (!(x > 0 || y > 0 || w < window_w || h < window_h)) return;
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glViewport(0, 0, window_w, window_h);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.bezel_tex);
  present_plain_draw();
}

// The caller binds the texture, the framebuffer and the viewport first. The uniforms are set back
// to neutral values because the quad path uses the same program with its own; the texture is
// unbound on return.
void present_plain_draw(void) {
  glx::UseProgram(g_gl.programs[kGlProgramPresent]);
  const GlPresentUniforms& u = g_gl.u_present;
  gl_uniform_i(u.tex, 0);
  gl_uniform_i(u.sharp, 0);
  gl_uniform_f(u.gamma, 1.0f);
  gl_uniform_i(u.scanline, 0);
  gl_uniform_4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
  glx::BindVertexArray(g_gl.fullscreen_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glx::BindVertexArray(0);
  glx::UseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Must run before the swap, because the probe reads the picture just drawn from the default
// framebuffer.
void pres_record(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh) {
  s_last_viewport[0] = vx, s_last_viewport[1] = vy, s_last_viewport[2] = vw, s_last_viewport[3] = vh;
  openxr_note_native_frame(vx, vy, vw, vh);
  GlPresRecord r{};
  r.frame = static_cast<u32>(s_frame_count);
  r.time_ms = gl_sdl_ticks_ms();
  r.kind = static_cast<u8>(kind);
  r.src_x = to_s16(sx), r.src_y = to_s16(sy), r.src_w = to_s16(sw), r.src_h = to_s16(sh);
  r.vp_x = to_s16(vx), r.vp_y = to_s16(vy), r.vp_w = to_s16(vw), r.vp_h = to_s16(vh);
  if (probe_on() && g_gl.context) {
    // glGetError also clears the flag it returns, so with the probe on, later checks do not see
    // this error.
    r.gl_error = static_cast<u16>(glGetError());
    if (vw > 0 && vh > 0) read_rgb(0, vx + vw / 2, vy + vh / 2, r.centre_rgb);
    if (kind == kGlPresentVram && sw > 0 && sh > 0 && g_gl.hr_fbo) {
      const int f = g_gl.full_scale;
      // The centre is clamped to VRAM before scaling: a source at column 1000 that is 320 wide has
      // its centre at 1160, which becomes 1023 and, at F = 2, texel 2046.
      const int tx = std::clamp(sx + sw / 2, 0, 1023) * f, ty = std::clamp(sy + sh / 2, 0, 511) * f;
      read_rgb(g_gl.hr_fbo, tx, ty, r.src_rgb);
      r.src_sampled = 1;
    }
  }
  gl_pres_append(r);
}

// Adds up over the frame; gl_perf_present_enter publishes the sum and zeroes it.
void gl_backdrop_stretch_prims(int prims) { s_bdg_frame_prims += prims; }

// Called for skipped presents as well as drawn ones, so that the counts cover one interval and do
// not pile up across skips.
void gl_perf_present_enter(void) {
  // Native-wide drawing counts its stretched draws in its own statistics.
  const u64 draws = g_gl_wide_stats.stretched_draws;
  // The source counter keeps running, so the frame's share is the difference: 135 now after 120 at
  // the last present gives 15.
  g_bdg_applied = static_cast<s32>(draws - s_bdg_draws_seen);
  s_bdg_draws_seen = draws;
  g_bdg_prims = s_bdg_frame_prims;
  g_bdg_clearx = -999999;
  g_bdg_cur = g_gl.wide_target >= 0 ? 1 : 0;
  g_bdg_base = g_gl.wide_target;
  g_bdg_w = g_gl.wide_width;
  g_bdg_off = g_gl.wide_margin;
  s_bdg_frame_prims = 0;
  psx_ws_dbg_gate_frame_snapshot();
}

void wide_blit_center(unsigned int fbo, int display_x) {
  if (!fbo || !wide_center_copy_applies()) return;
  // The part between the margins is what VRAM supplies. A surface 428 wide with margins of 54 has
  // 320 inner columns, so with display_x = 320 the VRAM columns 320 to 640 land on 54 to 374, each
  // multiplied by the scale.
  const int inner = g_gl.wide_width - 2 * g_gl.wide_margin;
  if (inner < 1) return;
  const int s = g_gl.scale, m = g_gl.wide_margin;
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  // Copies VRAM columns [a, b) of a source stored at `scale` with its first
  // column at `origin` into the surface.
  auto copy = [&](GLuint src, int origin, int scale, int a, int b) {
    // Clamping to VRAM or to a tile can leave an empty or reversed span, which a blit would
    // otherwise draw mirrored.
    if (a >= b) return;
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, src);
    // The source and the surface may be stored at different scales, so a 1x source is enlarged by
    // the blit itself.
    glx::BlitFramebuffer((a - origin) * scale, 0, (b - origin) * scale, 512 * scale, (m + a - display_x) * s, 0,
                         (m + b - display_x) * s, 512 * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  };
  const int a = display_x, b = display_x + inner;
  if (!g_gl.window_on) {
    // Columns outside 0 to 1024 are not copied: with a = 900 and b = 1220 just 900 to 1024 are
    // replaced, and the rest of the surface stays as it was.
    copy(g_gl.hr_fbo, 0, s, std::max(a, 0), std::min(b, 1024));
  } else if (const HiwTile* t = hiw_ensure(a, b)) {
    copy(t->fbo, t->x_begin, s, std::max(a, t->x_begin), std::min(b, t->x_end));
  } else {
    // No tile for the whole span: the 1x picture first, then what tiles hold.
    copy(g_gl.hr_fbo, 0, g_gl.full_scale, std::max(a, 0), std::min(b, 1024));
    // The order matters: tiles are laid over the 1x picture, so their detail wins wherever they
    // have columns.
    for (int i = 0; i < g_hiw.tile_count; ++i) {
      const HiwTile& tile = g_hiw.tiles[i];
      copy(tile.fbo, tile.x_begin, s, std::max(a, tile.x_begin), std::min(b, tile.x_end));
    }
  }
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_blit_shifted(unsigned int src, unsigned int dst, int x, int y, int w, int h, int shift, int dst_w,
                     int dst_h, unsigned int filter) {
  if (w < 1 || h < 1) return;
  const s64 s = std::max(g_gl.scale, 1);
  // Limits the shift to the picture's width, so the number of shown columns cannot go negative.
  shift = std::clamp(shift, -w, w);
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, src);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
  // A shifted picture leaves columns uncovered, which would otherwise keep the previous contents
  // of dst.
  if (shift != 0) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // A positive shift drops columns on the left, a negative one moves the picture right. With w =
  // 400, a shift of 16 shows 384 columns from x + 16 at column 0; -16 shows 384 from x at column
  // 16, which is pixel 32 when dst_w is 800.
  const s64 from = x + std::max(shift, 0), shown = w - std::abs(shift), to = std::max(-shift, 0);
  if (shown > 0) {
    glx::BlitFramebuffer(static_cast<GLint>(from * s), static_cast<GLint>(y * s),
                         static_cast<GLint>((from + shown) * s), static_cast<GLint>((y + h) * s),
                         static_cast<GLint>(to * dst_w / w), 0, static_cast<GLint>((to + shown) * dst_w / w), dst_h,
                         GL_COLOR_BUFFER_BIT, filter);
  }
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void gl_renderer_present_vram(int x, int y, int w, int h, int depth24, int force_43) {
  if (!g_gl.context || !g_gl.live) return;
  // Queued work has to land before the dirty test and the draw, or both would miss it.
  gl_flush_batches();
  flush_cpu_upload();
  if (present_stereo(w, h)) return;
  const PresentRect rect{x, y, w, h};
  // The dirty test and update use the rectangle clipped to the 1024 x 512 VRAM, while the skip
  // test compares the rectangle as it was passed in.
  const int cx0 = std::max(x, 0), cx1 = std::min(x + w, 1024);
  const int cy0 = std::max(y, 0), cy1 = std::min(y + h, 512);
  const bool clip_empty = cx1 <= cx0 || cy1 <= cy0;
  const bool changed = !clip_empty && gl_renderer_present_rect_dirty(cx0, cy0, cx1 - cx0, cy1 - cy0);
  // A skip needs every condition at once. A countdown above zero forces presents even of an
  // unchanged picture, and each present lowers it by one.
  if (g_gl_draw_stats.present_countdown == 0 && g_gl.last_present_kind == kGlPresentVram &&
      rect == s_last_rect && !changed && nothing_forces_present()) {
    ++g_gl_draw_stats.presents_skipped;
    gpu_timeline_note(kTimelineSkip, kTimelineVram, static_cast<u32>(x) | static_cast<u32>(y) << 16);
    gl_perf_present_enter();
    return;
  }
  gl_perf_present_enter();
  int W, H;
  window_size(&W, &H);
  const GlFit fit = fit_picture(W, H, force_43);

  GLuint src_tex = g_gl.hr_tex, src_fbo = g_gl.hr_fbo;
  int src_w = 1024, src_x = x, scale = g_gl.scale;
  if (g_gl.window_on) {
    const HiwTile* t = hiw_ensure(x, x + w);
    hiw_note_display(x, x + w);
    if (t) {
      src_tex = t->tex, src_fbo = t->fbo;
      // Columns become relative to the tile: for a tile from 256 to 768 and x = 320, the texture
      // counts as 512 wide and the source starts at 64.
      src_w = t->x_end - t->x_begin, src_x = x - t->x_begin;
    } else {
      // Shown at 1x from the full-VRAM surface.
      src_fbo = 0;
      // This surface is stored at full_scale, so the edge inset and the minification test must use
      // that instead of the window scale.
      scale = g_gl.full_scale;
    }
  }
  begin_window(W, H, fit, false);
  // Shared by both ways out below and run after the picture has been handed on, so the next skip
  // test sees this present.
  const auto finish = [&] {
    if (!clip_empty) present_dirty_rect(cx0, cy0, cx1 - 1, cy1 - 1, 0);
    count_down();
    g_gl.last_present_kind = kGlPresentVram;
    s_last_rect = rect;
  };
  // A result of 1 means interpolation shows the picture itself: the hold capture and the source
  // interval replace the bezel, the quad and the swap, but the bookkeeping still has to run.
  if (interp_capture(src_fbo, src_x, y, w, h, depth24, force_43, 0, x, y, changed ? 1 : 0, 0) == 1) {
    hold_capture_native_fbo(src_fbo, src_x, y, w, h, force_43, depth24, 0);
    interp_present_source_interval();
    finish();
    return;
  }
  present_bezel(W, H, fit.x, fit.y, fit.w, fit.h);
  // depth24 is passed as the linear flag, so 24-bit pictures are smoothed and others are sampled
  // nearest unless they are minified.
  present_target_quad(src_tex, src_w, 512, src_x, y, w, h, depth24, fit.x, fit.y, fit.w, fit.h, 1, 1, scale);
  pres_record(kGlPresentVram, x, y, w, h, fit.x, fit.y, fit.w, fit.h);
  gpu_timeline_note(kTimelinePresent, kTimelineVram, static_cast<u32>(x) | static_cast<u32>(y) << 16);
  capture_and_swap();
  finish();
  gl_coh_append(kGlCohPresent, x, y, x + w - 1, y + h - 1);
}

int gl_renderer_present_wide_fbo(int display_x, int y, int h, int depth24) {
  if (!g_gl.context || !g_gl.live || g_gl.wide_width < 1) return 0;
  const int slot = wide_slot_of(display_x);
  if (slot < 0) return 0;
  const GLuint tex = g_gl.wide_tex[slot], fbo = g_gl.wide_fbo[slot];
  gl_flush_batches();
  flush_cpu_upload();
  hiw_flush_queue();
  // A surface not drawn for this frame (its queued draws now counted) is
  // never shown: the caller shows the 4:3 picture instead.
  if (!gr_wide_book_take_for_present(&g_gl.wide_book, slot, y, h)) return 0;
  const int ww = g_gl.wide_width;
  // A shaken display start shows its buffer's surface moved by the shake;
  // the columns moved in from beyond the surface stay the window's black.
  const int key = g_gl.wide_keys[slot];
  const int shift = std::clamp(gr_wide_start_offset(display_x, key), -ww, ww);
  // Shift and surface width give the visible part: with 428 columns, a shift of 8 shows 420 from
  // column 8, and -8 shows 420 from column 0, placed further right by the viewport below.
  const int shown_x = std::max(shift, 0), shown_w = ww - std::abs(shift);
  const PresentRect rect{display_x, y, ww, h};
  const int ry0 = std::max(y, 0), ry1 = std::min(y + h, 512);
  // Whole VRAM rows are tested, because the wide picture reaches past the display's own columns; a
  // write anywhere in these rows leads to a present.
  const bool changed = ry1 > ry0 && gl_renderer_present_rect_dirty(0, ry0, 1024, ry1 - ry0);
  if (g_gl_draw_stats.present_countdown == 0 && g_gl.last_present_kind == kGlPresentWide &&
      rect == s_last_rect && !changed && nothing_forces_present()) {
    ++g_gl_draw_stats.presents_skipped;
    gpu_timeline_note(kTimelineSkip, kTimelineWide, static_cast<u32>(display_x) | static_cast<u32>(y) << 16);
    gl_perf_present_enter();
    // A skip still reports 1, since 0 would make the caller show the 4:3 picture instead.
    return 1;
  }
  gl_perf_present_enter();
  // The surface is laid out from its key, not from the shaken display start; the shift is applied
  // when it is drawn.
  wide_blit_center(fbo, key);
  int W, H;
  window_size(&W, &H);
  const GlFit fit = fit_picture(W, H, 0);
  // A shifted picture does not fill its fit, so the clear is forced even when the fit covers the
  // window.
  begin_window(W, H, fit, shift != 0);
  const auto finish = [&] {
    if (ry1 > ry0) present_dirty_rect(0, ry0, 1023, ry1 - 1, 0);
    count_down();
    g_gl.last_present_kind = kGlPresentWide;
    s_last_rect = rect;
  };
  // Blended frames are the surface moved by the shake as well.
  if (interp_capture(fbo, 0, y, ww, h, depth24, 0, 1, display_x, y, changed ? 1 : 0, shift) == 1) {
    hold_capture_native_fbo(fbo, 0, y, ww, h, 0, depth24, shift);
    interp_present_source_interval();
    finish();
    return 1;
  }
  // The 64-bit product avoids overflow. With a shift of -8, 428 columns and a fit 856 wide, the
  // picture starts 16 pixels in and is 840 wide.
  const int vx = fit.x + static_cast<int>(static_cast<s64>(std::max(-shift, 0)) * fit.w / ww);
  const int vw = static_cast<int>(static_cast<s64>(shown_w) * fit.w / ww);
  // A shift as large as the surface leaves no columns, and the window then stays black.
  if (shown_w > 0 && vw > 0)
    present_target_quad(tex, ww, 512, shown_x, y, shown_w, h, depth24, vx, fit.y, vw, fit.h, 1, 1, g_gl.scale);
  pres_record(kGlPresentWide, display_x, y, ww, h, fit.x, fit.y, fit.w, fit.h);
  gpu_timeline_note(kTimelinePresent, kTimelineWide, static_cast<u32>(display_x) | static_cast<u32>(y) << 16);
  capture_and_swap();
  finish();
  gl_coh_append(kGlCohPresent, 0, y, ww - 1, y + h - 1);
  return 1;
}

void gl_renderer_present(const u32* pixels, int w, int h, int depth24, int force_43, int crop) {
  if (!g_gl.context) return;
  // Drops the blend history so that later blended frames do not mix in pictures from before this
  // one.
  interp_reset_history();
  int W, H;
  window_size(&W, &H);
  GlFit fit = fit_picture(W, H, force_43);
  // Cleared regardless of the fit, because the height and width may still shrink below.
  begin_window(W, H, fit, true);
  if (h >= 1 && h <= kShortFrameLines) {
    // A short frame keeps the scale of a 240-line frame, letterboxed.
    const int tall = std::max(static_cast<int>(static_cast<s64>(fit.h) * h / kFullFrameLines), 1);
    // Uses the old fit.h, so it must come before the assignment. A frame of 160 lines in a fit 960
    // high becomes 640 high and moves down by 160.
    fit.y += (fit.h - tall) / 2;
    fit.h = tall;
  }
  const bool cropped = crop > 0 && crop < w;
  // The cropped picture keeps its left edge and its scale: 600 of 640 columns in a fit 1280 wide
  // take 1200 pixels, and the rest stays black.
  if (cropped) fit.w = std::max(static_cast<int>(static_cast<s64>(fit.w) * crop / w), 1);
  // An empty frame skips the upload and the divisions by w and h, but the record, swap and
  // countdown still happen.
  const bool empty = !pixels || w < 1 || h < 1;
  const GLuint program = g_gl.programs[kGlProgramPresent];
  if (program) {
    glx::ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.cpu_frame_tex);
    if (!empty) {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      // Storage is reallocated just when the size changes; the remembered size must follow the
      // texture, or the in-place update would write outside it.
      if (w == g_gl.cpu_frame_w && h == g_gl.cpu_frame_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
      } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        g_gl.cpu_frame_w = w, g_gl.cpu_frame_h = h;
      }
    }
    // The filter setting applies to 24-bit frames alone: 0 is nearest, 1 linear, 2 sharp bilinear
    // and 3 bicubic, the last two on top of linear sampling.
    const int filter = depth24 ? g_gl_present.fmv_filter : 0;
    const GLint sampling = filter == 0 ? GL_NEAREST : GL_LINEAR;
    gl_texture_filter(sampling);
    glViewport(fit.x, fit.y, fit.w, fit.h);
    glx::UseProgram(program);
    const GlPresentUniforms& u = g_gl.u_present;
    gl_uniform_i(u.tex, 0);
    gl_uniform_i(u.sharp, filter == 2 ? kSharpBilinear : filter == 3 ? kBicubic : 0);
    if (filter >= 2 && !empty) {
      gl_uniform_2f(u.tex_size, static_cast<float>(w), static_cast<float>(h));
      gl_uniform_2f(u.sharp_scale, static_cast<float>(fit.w) / static_cast<float>(w),
                    static_cast<float>(fit.h) / static_cast<float>(h));
    }
    gl_uniform_f(u.gamma, g_gl_present.gamma);
    const bool scanlines = fit.h > 0 && h > 0 && g_gl_present.scanlines;
    gl_uniform_i(u.scanline, scanlines ? 1 : 0);
    if (scanlines) {
      gl_uniform_f(u.scanline_strength, g_gl_present.scanline_strength);
      gl_uniform_f(u.scanline_lines, static_cast<float>(h));
      gl_uniform_f(u.scanline_scale, static_cast<float>(fit.h) / static_cast<float>(h));
    }
    if (empty) {
      gl_uniform_4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    } else {
      const float iw = 0.5f / static_cast<float>(w), ih = 0.5f / static_cast<float>(h);
      // The right edge stops half a texel inside the last column shown, so the cropped columns do
      // not bleed in.
      const float right = cropped ? static_cast<float>(crop) / static_cast<float>(w) - iw : 1.0f - iw;
      gl_uniform_4f(u.uv_rect, iw, ih, right, 1.0f - ih);
    }
    glx::BindVertexArray(g_gl.fullscreen_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glx::BindVertexArray(0);
    glx::UseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  pres_record(kGlPresentCpu, 0, 0, w, h, fit.x, fit.y, fit.w, fit.h);
  capture_and_swap();
  count_down();
  // The changed kind makes the next VRAM or wide present draw, even if its rectangle matches the
  // one last remembered.
  g_gl.last_present_kind = kGlPresentCpu;
}

void gl_renderer_present_blank(void) {
  if (!g_gl.context) return;
  interp_reset_history();
  int W, H;
  window_size(&W, &H);
  // An empty fit would not count as covering a real window, and the forced clear makes the whole
  // window black in any case.
  begin_window(W, H, GlFit{0, 0, 0, 0}, true);
  pres_record(kGlPresentBlank, 0, 0, 0, 0, 0, 0, W, H);
  capture_and_swap();
  count_down();
  g_gl.last_present_kind = kGlPresentBlank;
}
