// Temporal frame blending: configuration, captures into the history, the
// paced presents of a guest frame interval and the blended draw.
#include "render_gl/gl_frame_blend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/scheduler.h"
#include "debug/debug_server_hooks.h"
#include "geometry/render_pass_plan.h"
#include "render_gl/gl_held_frame.h"
#include "render_gl/gl_osd.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_sdl_context.h"
#include "render_gl/gl_state.h"
#include "render_gl/openxr_layer.h"

namespace {

// Highest guest and present rate blending accepts.
constexpr double kMaxRate = 1000.0;
// Seconds between two cadence reports.
constexpr u64 kReportSeconds = 5;

// Default behind g_interp_counter. Every clock read in the pacing code goes through that pointer,
// so replacing it replaces the time for waits, schedule and statistics together.
u64 sdl_counter() { return SDL_GetPerformanceCounter(); }
u64 sdl_frequency() { return SDL_GetPerformanceFrequency(); }

const char* style_text(int adaptive, int hold) {
  if (hold) return "hold, in-between frames from render passes";
  return adaptive ? "change-adaptive blend" : "linear blend";
}

// Values other than 1 and 2 clear both flags and so select the linear crossfade; the two flags are
// never set together here.
void set_style(u32 style) {
  g_gl_blend.adaptive = style == 1;
  g_gl_blend.hold_style = style == 2;
}

// Unset, empty or starting with '0' counts as off, so "0" and "01" are off while "no" is on.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && *v != '0';
}

// A changed OpenXR session starts the history over; 1 while one is active.
int note_xr_session() {
  const int active = g_interp_xr_session_active() ? 1 : 0;
  if (active != g_gl_blend.xr_active) {
    // Stored before the reset, which leaves xr_active alone, so one session change clears the
    // history once and not on each later query.
    g_gl_blend.xr_active = active;
    interp_reset_history();
  }
  return active;
}

// Waits until counter value `until`, sleeping whole milliseconds while at
// least two remain and spinning through the last one.
void wait_until(u64 until, u64 freq) {
  // A zero frequency would divide by zero below, so there is no waiting at all without a usable
  // clock.
  if (!freq) return;
  const u64 start = g_interp_counter();
  for (u64 now = start; now < until; now = g_interp_counter()) {
    // Rounds down: at 10,000,000 ticks per second, 35,000 remaining ticks give 3, so it sleeps 2
    // ms and leaves about 1.5 ms to spin. The spare millisecond absorbs a sleep that overruns
    // slightly.
    const u64 ms = (until - now) * 1000 / freq;
    if (ms >= 2) psx_host_sleep_ms(static_cast<u32>(ms - 1));
  }
  const u64 end = g_interp_counter();
  if (end > start) g_gl_blend.wait_ticks += end - start;
}

GlFit picture_fit(int window_w, int window_h, int aspect43) {
  return aspect43 ? gl_present_fit(window_w, window_h, 4, 3)
                  : gl_present_fit(window_w, window_h, g_gl_present.aspect_num, g_gl_present.aspect_den);
}

void reallocate_history(int w, int h) {
  glx::ActiveTexture(GL_TEXTURE0);
  for (GLuint t : g_gl.blend_history) {
    glBindTexture(GL_TEXTURE_2D, t);
    // A null pointer allocates storage with undefined contents. interp_capture sets the state to 0
    // before calling this, so neither texture counts as a capture until it has been written.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void bind_history(GLenum unit, GLuint tex, GLint filter) {
  glx::ActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, tex);
  gl_texture_filter(filter);
}

void cadence_report(u64 now, u64 freq) {
  GlFrameBlend& b = g_gl_blend;
  if (!b.diag || !freq) return;
  // With report_ticks at 0 there is no base yet: the first call prints nothing and only records
  // one. Later calls return until five seconds' worth of ticks have passed.
  if (b.report_ticks && now - b.report_ticks < kReportSeconds * freq) return;
  if (b.report_ticks) {
    const double secs = static_cast<double>(now - b.report_ticks) / static_cast<double>(freq);
    std::printf("trelvan: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                static_cast<double>(b.captures - b.report_captures) / secs,
                static_cast<double>(b.blended - b.report_blended) / secs);
    std::fflush(stdout);
  }
  // 0 is reserved for "no base yet", so a clock that really reads 0 is stored as 1.
  b.report_ticks = now ? now : 1;
  b.report_captures = b.captures;
  b.report_blended = b.blended;
}

}  // namespace

// Fields whose resting value is not zero are set here. A last_wide of -1 can never equal the 0 or
// 1 of a capture, and the weights span the whole crossfade.
GlFrameBlend g_gl_blend = [] {
  GlFrameBlend b{};
  b.last_wide = -1;
  b.prev_x = b.prev_y = -1;
  b.weight_to = 1.0;
  b.flips.cadence = 1;
  return b;
}();

int (*g_interp_xr_session_active)(void) = psx_openxr_session_active;
u64 (*g_interp_counter)(void) = sdl_counter;
u64 (*g_interp_frequency)(void) = sdl_frequency;

// Zeroing the sizes makes the next capture differ from them, which forces the reallocation path
// and a start from state 0. Textures, the scratch framebuffer, configuration and counters survive,
// so this needs no GL work on the history itself.
void interp_reset_history(void) {
  GlFrameBlend& b = g_gl_blend;
  b.state = 0;
  b.cap_w = b.cap_h = b.src_w = b.src_h = 0;
  b.last_wide = -1;
  frame_interpolation_schedule_reset(&b.schedule);
  frame_flip_tracker_reset(&b.flips);
  b.prev_x = b.prev_y = -1;
  b.weight_from = 0.0;
  b.weight_to = 1.0;
  pass_gen_invalidate_both();
  b.back_gen_match = 0;
}

void interp_release(int have_context) {
  // Without a context the name can't be deleted, only forgotten; the next scaled capture then
  // generates a new one because it finds 0.
  if (have_context && g_gl_blend.scratch_fbo) glx::DeleteFramebuffers(1, &g_gl_blend.scratch_fbo);
  g_gl_blend.scratch_fbo = 0;
  interp_reset_history();
}

void gl_renderer_set_interpolation(int enabled, int style, double host_hz, double present_hz,
                                   double guest_hz) {
  GlFrameBlend& b = g_gl_blend;
  // The present rate is never below the guest rate. With no explicit rate, host 144 and guest 60
  // give 144, while host 30 and guest 60 give 60.
  double present = present_hz > 0.0 ? present_hz : host_hz;
  if (present < guest_hz) present = guest_hz;
  const int on = enabled && guest_hz >= 1.0 && guest_hz <= kMaxRate && present <= kMaxRate;
  const double new_present = on ? present : 0.0, new_guest = on ? guest_hz : 0.0;
  // Compared before the new values are stored. Repeating the same rates keeps the history, and a
  // change of style alone does too, since captures don't depend on the style.
  if (on != b.enabled || new_present != b.present_hz || new_guest != b.guest_hz) interp_reset_history();
  b.enabled = on;
  b.host_hz = host_hz;
  b.present_hz = new_present;
  b.guest_hz = new_guest;
  set_style(static_cast<u32>(style));
  b.diag = env_on("PSX_GL_INTERP_DIAG");
  if (on) {
    std::printf("trelvan: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                "render thread (%s; no motion vectors)\n",
                present, guest_hz, style_text(b.adaptive, b.hold_style));
  } else {
    std::printf("trelvan: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
  }
}

void gl_renderer_set_interpolation_blend(u32 style) { set_style(style); }

void gl_renderer_set_interpolation_suspended(int flag) {
  const int s = flag != 0;
  // Both entering and leaving suspension drop the history, so a frame from before the pause is
  // never mixed with one from after it.
  if (s != g_gl_blend.suspended) interp_reset_history();
  g_gl_blend.suspended = s;
}

void gl_renderer_set_interpolation_source(int source) {
  const int flip_aware = source == 1;
  // Flip tracking and plain vertical-blank capture don't share history: switching starts again
  // with fresh tracker state and weights.
  if (flip_aware != g_gl_blend.flip_aware) interp_reset_history();
  g_gl_blend.flip_aware = flip_aware;
  if (flip_aware && g_gl_blend.enabled)
    std::printf("trelvan: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

int gl_renderer_interpolation_owns_cadence(void) {
  if (!g_gl.context || !g_gl_blend.enabled) return 0;
  // The session query has a side effect: a change seen here resets the history even though the
  // caller only asks a question.
  return !note_xr_session() && !g_gl_blend.suspended ? 1 : 0;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, u32* state, double* host_hz,
                                    double* present_hz, u64* blended) {
  const GlFrameBlend& b = g_gl_blend;
  if (enabled) *enabled = b.enabled;
  if (suspended) *suspended = b.suspended;
  if (state) *state = static_cast<u32>(b.state);
  if (host_hz) *host_hz = b.host_hz;
  if (present_hz) *present_hz = b.present_hz;
  if (blended) *blended = b.blended;
}

void gl_renderer_interpolation_source_diag(int* flip_aware, u32* cadence, u64* captures, u64* skipped_vblanks) {
  const GlFrameBlend& b = g_gl_blend;
  if (flip_aware) *flip_aware = b.flip_aware;
  if (cadence) *cadence = b.flips.cadence;
  if (captures) *captures = b.captures;
  if (skipped_vblanks) *skipped_vblanks = b.skipped_vblanks;
}

// Reading also clears, so each phase is reported to just one call.
u32 interp_take_phases_begun(void) {
  const u32 n = g_gl_blend.phases_begun;
  g_gl_blend.phases_begun = 0;
  return n;
}

// Decides whether this vertical blank brings a new picture, then copies it into the older history
// slot. The result 0 means blending declines and nothing was copied; 1 means it takes the vertical
// blank, which includes the flip-aware case where the picture is a repeat and no copy is made.
int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int aspect43, int source_wide,
                   int display_x, int display_y, int display_changed, int shift) {
  GlFrameBlend& b = g_gl_blend;
  if (!b.enabled || !g_gl.context) return 0;
  if (note_xr_session() || w < 1 || h < 1 || !fbo || b.suspended) return 0;
  // Normalized because these flags are compared with stored ones: 2 after 1 would otherwise look
  // like a format change and throw the history away.
  aspect43 = aspect43 ? 1 : 0;
  linear = linear ? 1 : 0;
  source_wide = source_wide ? 1 : 0;

  const int s = std::max(g_gl.scale, 1);
  const int src_w = w * s, src_h = h * s;
  int cap_w = src_w, cap_h = src_h;
  if (g_gl.window_on) {
    int W = 0, H = 0;
    // Without a window W and H stay 0, and gl_window_capture_size then keeps the source size.
    if (g_gl.window) gl_sdl_drawable_size(g_gl.window, &W, &H);
    gl_window_capture_size(W, H, aspect43, src_w, src_h, &cap_w, &cap_h);
  }
  // Two captures can be mixed only if they share size and shape, so a difference in any of these
  // restarts the history. The filter flag is left out: it affects only drawing, and a change needs
  // no new storage.
  const bool reformat = cap_w != b.cap_w || cap_h != b.cap_h || src_w != b.src_w || src_h != b.src_h ||
                        source_wide != b.last_wide || aspect43 != b.last_43;

  // Default for an interval: a full crossfade from 0 to 1. Only the flip tracker below can replace
  // it.
  b.weight_from = 0.0;
  b.weight_to = 1.0;
  if (b.flip_aware) {
    const int fresh = frame_flip_is_new_frame(display_changed, b.state == 0, reformat, display_x, display_y,
                                              b.prev_x, b.prev_y);
    // Updated after the comparison, and for repeated frames too, so the next call compares against
    // the immediately preceding vertical blank.
    b.prev_x = display_x;
    b.prev_y = display_y;
    frame_flip_tracker_vblank(&b.flips, fresh, &b.weight_from, &b.weight_to);
    if (!fresh) {
      // The guest still shows the last frame; the interval is presented anyway.
      ++b.skipped_vblanks;
      return 1;
    }
  }
  // A generation built during this frame's passes is kept only when it shows
  // this very frame.
  int flip_shown = 0;
  RenderPassFlipDesc generation{};
  const RenderPassFlipDesc current{static_cast<u32>(display_x), static_cast<u32>(display_y),
                                   static_cast<u32>(source_wide), static_cast<u32>(cap_w),
                                   static_cast<u32>(cap_h)};
  // The size is part of the match, so a generation built for another capture size is rejected even
  // when its display origin agrees.
  if (pass_gen_back_pending(&flip_shown, &generation) &&
      render_pass_gen_flip_matches(flip_shown, &generation, &current)) {
    // Consumed by interp_present_source_interval, which promotes the generation once the phase
    // times are known.
    b.back_gen_match = 1;
  } else {
    b.back_gen_match = 0;
    pass_gen_drop_front();
  }

  if (reformat) {
    // Must precede the choice of target: with state 0 the first capture goes to texture 0.
    b.state = 0;
    b.cap_w = cap_w, b.cap_h = cap_h;
    b.src_w = src_w, b.src_h = src_h;
    b.newest = b.previous = 0;
    reallocate_history(cap_w, cap_h);
  }
  // Overwrites the texture that is not the newest. Starting empty, captures go to 0, 1, 0, 1;
  // after the second, previous is 0 and newest 1, so the third reuses 0 and leaves 1 as the
  // previous frame.
  const int target = b.state == 1 ? 1 - b.newest : b.state == 2 ? b.previous : 0;
  // Same size and no shift allow a direct copy. Otherwise gl_blit_shifted scales or moves the
  // picture through a framebuffer.
  if (cap_w == src_w && cap_h == src_h && shift == 0) {
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glx::ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.blend_history[target]);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * s, y * s, src_w, src_h);
    glBindTexture(GL_TEXTURE_2D, 0);
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  } else {
    if (!b.scratch_fbo) glx::GenFramebuffers(1, &b.scratch_fbo);
    glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, b.scratch_fbo);
    // Attached again for each scaled capture, because the target alternates between the two
    // textures while the scratch framebuffer is shared.
    glx::FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                              g_gl.blend_history[target], 0);
    gl_blit_shifted(fbo, b.scratch_fbo, x, y, w, h, shift, cap_w, cap_h, linear ? GL_LINEAR : GL_NEAREST);
  }
  if (b.state == 0) {
    // A lone capture serves as both ends of the pair, so interp_present_pair can draw it before a
    // second frame exists.
    b.previous = target;
    b.state = 1;
  } else {
    b.previous = b.newest;
    b.state = 2;
  }
  b.newest = target;
  b.last_43 = aspect43;
  b.last_linear = linear;
  b.last_wide = source_wide;
  ++b.captures;
  return 1;
}

// Blocks for one interval: starts a phase, waits for each scheduled time, presents, then waits out
// the rest. If the schedule starts no phase it returns the current counter at once, without
// presenting.
u64 interp_present_source_interval(void) {
  GlFrameBlend& b = g_gl_blend;
  const u64 freq = g_interp_frequency();
  if (!frame_interpolation_schedule_begin_phase(&b.schedule, g_interp_counter(), freq, b.guest_hz, b.present_hz,
                                                b.weight_from, b.weight_to))
    return g_interp_counter();
  ++b.phases_begun;
  if (b.back_gen_match) {
    pass_gen_promote(b.schedule.phase_start, b.schedule.phase_end);
    // Promoted once; a later interval of the same guest frame has nothing new.
    b.back_gen_match = 0;
  }
  u64 when = 0;
  float weight = 0.0f;
  // The clock is read afresh for each step, so the schedule sees how long the previous present
  // really took.
  while (frame_interpolation_schedule_next(&b.schedule, g_interp_counter(), &when, &weight)) {
    wait_until(when, freq);
    latency_ring_mark(2);
    // A frame from the render passes takes precedence; the captured pair is drawn only when there
    // is none for this time. Hold style replaces the moving weight with a constant 1, so its
    // presents don't crossfade.
    if (!pass_gen_present(when)) {
      interp_present_pair(g_gl.blend_history[b.previous], g_gl.blend_history[b.newest], b.adaptive,
                          b.hold_style ? 1.0f : weight);
    }
    latency_ring_mark(3);
  }
  // The last present usually falls before the phase ends. Waiting here keeps the caller at guest
  // pace instead of returning early.
  wait_until(frame_interpolation_schedule_end(&b.schedule), freq);
  const u64 end = g_interp_counter();
  cadence_report(end, freq);
  return end;
}

int interp_present_pair(GLuint previous, GLuint newest, int adaptive, float weight) {
  GlFrameBlend& b = g_gl_blend;
  if (!g_gl.context || !b.enabled) return 0;
  // The session check comes before the state check because it may reset the history, and the state
  // is then 0.
  if (note_xr_session() || b.suspended || b.state == 0) return 0;
  const u64 start = g_interp_counter();
  int W = 0, H = 0;
  if (g_gl.window) gl_sdl_drawable_size(g_gl.window, &W, &H);
  // Computed on each present from the current drawable, so a resized window is followed without a
  // new capture.
  const GlFit f = picture_fit(W, H, b.last_43);

  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  // Bars need clearing only when the picture leaves part of the window free, as 4:3 does in a 16:9
  // window.
  if (f.x != 0 || f.y != 0 || f.w != W || f.h != H) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  present_bezel(W, H, f.x, f.y, f.w, f.h);

  // Set again so the picture doesn't depend on the framebuffer or viewport present_bezel leaves
  // behind.
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(f.x, f.y, f.w, f.h);
  const GLint filter = b.last_linear ? GL_LINEAR : GL_NEAREST;
  bind_history(GL_TEXTURE0, previous, filter);
  bind_history(GL_TEXTURE1, newest, filter);
  const GlBlendUniforms& u = g_gl.u_blend;
  glx::UseProgram(g_gl.programs[kGlProgramTemporalBlend]);
  gl_uniform_i(u.prev, 0);
  gl_uniform_i(u.curr, 1);
  gl_uniform_f(u.alpha, weight);
  gl_uniform_i(u.blend_mode, adaptive ? 1 : 0);
  gl_uniform_f(u.gamma, g_gl_present.gamma);
  gl_uniform_4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
  // The height checks also guard the division below. With 480 captured rows shown 960 high, the
  // scale is 2 window rows per captured row.
  const bool scanlines = b.src_h > 0 && f.h > 0 && g_gl_present.scanlines;
  gl_uniform_i(u.scanline, scanlines ? 1 : 0);
  if (scanlines) {
    gl_uniform_f(u.scanline_strength, g_gl_present.scanline_strength);
    gl_uniform_f(u.scanline_lines, static_cast<float>(b.src_h));
    gl_uniform_f(u.scanline_scale, static_cast<float>(f.h) / static_cast<float>(b.src_h));
  }
  glx::BindVertexArray(g_gl.fullscreen_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glx::BindVertexArray(0);
  glx::UseProgram(0);
  // Unit 1 is still active from the second bind_history, so this clears unit 1 first and then unit
  // 0, which stays active for later code.
  glBindTexture(GL_TEXTURE_2D, 0);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);

  pres_record(4, 0, 0, b.cap_w, b.cap_h, f.x, f.y, f.w, f.h);
  gl_swap_with_osd();
  ++b.blended;
  // Includes the buffer swap, so time spent blocked in it counts as present time.
  const u64 elapsed = g_interp_counter() - start;
  b.present_ticks += elapsed;
  b.present_ema = render_pass_ema(b.present_ema, static_cast<double>(elapsed));
  return 1;
}
