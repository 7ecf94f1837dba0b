// Mono render passes: availability, planning, begin and end over the
// transaction core, generations with their slot pools, presents from the
// front generation and PNG dumps of promoted generations.
#include "render_gl/gl_render_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "frontend/frame_interpolation.h"
#include "geometry/render_pass_netplay.h"
#include "geometry/render_pass_plan.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_pass_refusal.h"
#include "render_gl/gl_pass_transaction.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_wide.h"

namespace {

// Entries tex[0] to tex[count - 1] exist and share the size w x h; the rest are 0. A pool keeps
// its textures when a new generation starts, so count may exceed that generation's slot_count.
struct SlotPool {
  GLuint tex[kGlPassSlots];
  u32 count;
  int w, h;
};

// Generations and their pools: index s_front is the front set, the other
// one is being built.
GlPassGeneration s_gens[2];
SlotPool s_pools[2];
// Flipped by pass_gen_promote. Swapping the index moves a generation to the front without copying
// a texture or record.
int s_front;
// Copied into a generation when its slot 0 is captured, so a later change reaches just the
// generations captured after it.
int s_flip_shown;

// Planner: budget percentage (0 unread), cost estimator with the capture
// size it measures, timing totals of the last plan interval.
int s_pass_budget_pct;
RenderPassCost s_cost;
// Capture size the samples in s_cost belong to; under another size the estimate is not used and
// the next sample restarts it.
int s_cost_w, s_cost_h;
// Pass ticks noted since the last plan call, which moves them to s_last_pass and starts again from
// 0.
double s_pass_ticks;
double s_last_wait, s_last_pass, s_last_present;
// Object count at the start of a pass; gl_renderer_pass_note_cost compares against it to recognise
// a pass that had to create objects.
u64 s_objects_at_begin;

// Dumps of promoted generations.
char s_dump_dir[kGlPassDumpDirMax + 1];
u32 s_dump_armed;
// Arming does not reset this number, so a second series in the same run continues the file names
// rather than reusing them.
u64 s_dump_seq;

struct Counters {
  u64 promoted, presented, blended, expired, dropped, serviced, late, remeasures, dumps;
} s_count;

int back_set() { return 1 - s_front; }

// Slots stay in phase order, the guest frame first: the new picture goes
// after the last slot whose phase is not above its own, so pictures of one
// phase keep their arrival order, and never before slot 0.
u32 insertion_index(const GlPassGeneration& g, u32 n, u32 phase) {
  // With phases 0, 16384, 32768 (n = 3) and a new phase 16384, j = 3 fails because 32768 is above
  // it and j = 2 matches, so the picture lands after its equal.
  for (u32 j = n; j >= 2; --j) {
    if (g.phases[j - 1] <= phase) return j;
  }
  return 1;
}

void delete_pool(SlotPool& p, int have_context) {
  // Without a context the texture names no longer mean anything, so they are just forgotten.
  if (have_context && p.count > 0) glDeleteTextures(static_cast<GLsizei>(p.count), p.tex);
  std::memset(p.tex, 0, sizeof(p.tex));
  p.count = 0;
}

// Arguments of a begin that travel through the transaction's user pointer to mono_step. The object
// lives on the stack of gl_renderer_pass_begin, so it must not be kept after that call.
struct MonoBegin {
  int capture;
  u32 frame_interval;
};

// The generation step of a mono begin (after the flush, before the backups).
int mono_step(int x, int y, int w, int h, const GlPassCapture& cap, void* user) {
  const MonoBegin& m = *static_cast<const MonoBegin*>(user);
  GlPassGeneration& back = s_gens[back_set()];
  // Without a capture the pass adds to the generation being built. That one must be valid, not yet
  // promoted and of the same rectangle, because a single x, y, w, h describes all of its slots.
  if (!m.capture) {
    if (!back.valid || back.presentable || back.x != x || back.y != y || back.w != w || back.h != h) {
      gl_pass_transaction_fail("generation_state", nullptr);
      return 0;
    }
    return 1;
  }
  // pass_gen_present refuses a generation whose size differs from the blend capture, so such a
  // pass is failed here before any work goes into it.
  if (cap.w != g_gl_blend.cap_w || cap.h != g_gl_blend.cap_h) {
    gl_pass_transaction_fail("capture_size", nullptr);
    return 0;
  }
  if (!pass_gen_reserve(back_set(), 1, cap.w, cap.h)) {
    gl_pass_transaction_fail("generation_reserve", nullptr);
    return 0;
  }
  back = GlPassGeneration{};
  back.x = x;
  back.y = y;
  back.w = w;
  back.h = h;
  back.capture_w = cap.w;
  back.capture_h = cap.h;
  back.wide = static_cast<u32>(cap.wide);
  // The interval length is multiplied by this value; 0 would make it zero, and pass_gen_present
  // would refuse the generation.
  back.frame_interval = std::max<u32>(m.frame_interval, 1);
  back.flip_shown = static_cast<u32>(s_flip_shown);
  // Slot 0 has to be filled in this step, while the surface still shows the guest's picture and
  // not the drawing of the pass.
  pass_capture_into(s_pools[back_set()].tex[0], back);
  back.slot_count = 1;
  back.phases[0] = 0;
  back.valid = 1;
  return 1;
}

// A slot texture as upright RGB rows (texture row 0 is VRAM row y).
bool read_slot_rgb(GLuint tex, int w, int h, std::vector<u8>& rgb) {
  rgb.resize(static_cast<size_t>(w) * h * 3);
  glBindTexture(GL_TEXTURE_2D, tex);
  // The buffer holds rows of exactly w * 3 bytes. With the default alignment of 4, a width of 321
  // would give rows of 964 bytes instead of 963 and write past its end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// Writes one PNG per slot, named by generation number, slot and phase: generation 7, slot 2 at
// phase 32768 becomes g007_02_a32768.png.
void dump_generation(const GlPassGeneration& g, const SlotPool& pool) {
  std::vector<u8> rgb;
  for (u32 i = 0; i < g.slot_count && i < pool.count; ++i) {
    char path[kGlPassDumpDirMax + 64];
    const int n = std::snprintf(path, sizeof(path), "%s/g%03llu_%02u_a%05u.png", s_dump_dir,
                                static_cast<unsigned long long>(s_dump_seq), i, g.phases[i]);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) continue;
    read_slot_rgb(pool.tex[i], pool.w, pool.h, rgb);
    // A file that cannot be written, or one this run's debug writes did not
    // make, is skipped.
    debug_save_png_rgb(path, rgb.data(), static_cast<u32>(pool.w), static_cast<u32>(pool.h));
  }
  // The number advances and the armed count falls even when files were skipped, so an unwritable
  // directory cannot keep dumping armed forever.
  ++s_dump_seq;
  ++s_count.dumps;
  --s_dump_armed;
}

// Length of a guest frame in counter ticks, or 0 without a guest rate: 10000000 ticks per second
// at 50 Hz give 200000.
double frame_ticks() {
  const double freq = static_cast<double>(gl_renderer_perf_frequency());
  return g_gl_blend.guest_hz > 0.0 ? freq / g_gl_blend.guest_hz : 0.0;
}

}  // namespace

u32 pass_slot_capacity(int w, int h) {
  if (w < 1 || h < 1) return 0;
  // Four bytes per RGBA8 pixel, times two sets. A 1280 x 960 capture needs 9830400 bytes per slot
  // pair, so 27 would fit and the cap of 17 applies; 4096 x 2048 leaves room for 4. The 64-bit
  // product cannot overflow for int sizes.
  const u64 bytes = static_cast<u64>(w) * static_cast<u64>(h) * 8;
  return static_cast<u32>(std::min<u64>(kGlPassSlots, (1ull << 28) / bytes));
}

// Grows the pool to n textures and leaves a larger one as it is. After a failure the textures
// already made stay counted, so a later call carries on from there.
int pass_gen_reserve(int set, u32 n, int w, int h) {
  GlPassBeginDiag& d = *gl_pass_begin_diag();
  if (set < 0 || set > 1 || n > kGlPassSlots || n > pass_slot_capacity(w, h)) {
    d.gl_step = "generation_slot_cap";
    return 0;
  }
  SlotPool& p = s_pools[set];
  if (p.w != w || p.h != h) {
    delete_pool(p, g_gl.context != nullptr);
    p.w = w;
    p.h = h;
  }
  while (p.count < n) {
    // Draining older errors first makes the second reading belong to this texture alone.
    d.gl_error_before = gl_drain_errors();
    const GLuint tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    d.gl_error_after = gl_drain_errors();
    if (!tex) {
      d.gl_step = "generation_texture";
      return 0;
    }
    p.tex[p.count++] = tex;
    gl_pass_note_object_created();
  }
  return 1;
}

// Leaves the scissor test off, texture binding 0 and framebuffer 0 bound, so a caller that goes on
// drawing must set its own state again.
void pass_capture_into(unsigned int texture, const GlPassGeneration& g) {
  if (!texture) return;
  const int f = g_gl.full_scale;
  // The scissor test would clip the blit into the wide surface below.
  glDisable(GL_SCISSOR_TEST);
  if (!g.wide) {
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g.x * f, g.y * f, g.w * f, g.h * f);
  } else {
    const GLuint wide = gl_pass_wide_surface_for(g.x);
    if (!wide) return;
    // Width between the two margins: a surface 426 wide with margins of 53 has 320 inner columns.
    const int inner = g_gl.wide_width - 2 * g_gl.wide_margin;
    // The fast path draws the 4:3 centre only into the high-resolution
    // surface; bring it into the wide surface before copying.
    if (wide_center_copy_applies() && inner > 0) {
      glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
      glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, wide);
      glx::BlitFramebuffer(g.x * f, g.y * f, (g.x + inner) * f, (g.y + g.h) * f, g_gl.wide_margin * f, g.y * f,
                           (g_gl.wide_margin + inner) * f, (g.y + g.h) * f, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, wide);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The copy starts at column 0, not g.x: the column has already chosen the surface, and the
    // whole width including both margins is wanted.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, g.y * f, g_gl.wide_width * f, g.h * f);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void pass_gen_invalidate_both(void) {
  // The textures stay in their pools for the next capture; just the records stop counting.
  for (GlPassGeneration& g : s_gens) g.valid = g.presentable = 0;
}

int pass_gen_back_pending(int* flip_shown, RenderPassFlipDesc* desc) {
  const GlPassGeneration& b = s_gens[back_set()];
  // A return of 0 leaves both outputs untouched.
  if (!b.valid || b.presentable) return 0;
  if (flip_shown) *flip_shown = static_cast<int>(b.flip_shown);
  if (desc) {
    *desc = RenderPassFlipDesc{static_cast<u32>(b.x), static_cast<u32>(b.y), b.wide, static_cast<u32>(b.capture_w),
                               static_cast<u32>(b.capture_h)};
  }
  return 1;
}

void pass_gen_drop_front(void) {
  GlPassGeneration& f = s_gens[s_front];
  if (f.valid) ++s_count.dropped;
  f.valid = f.presentable = 0;
}

// Does nothing when the back set is empty or already presentable. Otherwise the old front set
// becomes the back set, and its textures are reused by the next capture.
void pass_gen_promote(double phase_start, double phase_end) {
  const GlPassGeneration& back = s_gens[back_set()];
  if (!back.valid || back.presentable) return;
  s_gens[s_front].valid = s_gens[s_front].presentable = 0;
  s_front = back_set();
  GlPassGeneration& g = s_gens[s_front];
  g.presentable = 1;
  g.interval_start = phase_start;
  // A generation may span several guest frames: a phase of 200000 ticks with a frame interval of 2
  // lasts 400000, so its phases pass at half the speed.
  g.interval_length = (phase_end - phase_start) * g.frame_interval;
  // Without flips shown the guest frame of slot 0 is the one on screen now.
  if (!g.flip_shown && s_pools[s_front].count > 0) pass_capture_into(s_pools[s_front].tex[0], g);
  ++s_count.promoted;
  if (s_dump_armed > 0 && g_gl.context) dump_generation(g, s_pools[s_front]);
}

// Turns the present time into a fraction of the interval, lets render_pass_gen_select pick two
// slots and a weight, and shows that pair.
int pass_gen_present(u64 t) {
  GlPassGeneration& g = s_gens[s_front];
  const GlFrameBlend& b = g_gl_blend;
  // A mismatch returns 0 but keeps the generation, so it can still be shown if the blend state
  // matches again within its interval.
  if (!g.valid || !g.presentable || !(g.interval_length > 0.0) || g.wide != (b.last_wide > 0 ? 1u : 0u) ||
      g.capture_w != b.cap_w || g.capture_h != b.cap_h) {
    return 0;
  }
  const double p = (static_cast<double>(t) - g.interval_start) / g.interval_length;
  u32 lo = 0, hi = 0;
  float frac = 0.0f;
  const SlotPool& pool = s_pools[s_front];
  const u32 n = std::min(g.slot_count, pool.count);
  if (!render_pass_gen_select(g.phases, n, &lo, &hi, &frac, p)) {
    // No slots fit this time any more. Clearing the record makes the next call return at the first
    // check, so one generation counts as expired once.
    g.valid = g.presentable = 0;
    ++s_count.expired;
    return 0;
  }
  interp_present_pair(pool.tex[lo], pool.tex[hi], 0, frac);
  ++s_count.presented;
  if (lo != hi) ++s_count.blended;
  // The tolerance is 1/64 of the interval; a present that overruns by less is not counted as late.
  if (p > 1.015625) ++s_count.late;
  return 1;
}

const GlPassGeneration* gl_pass_generation(int back) { return &s_gens[back ? back_set() : s_front]; }

unsigned int gl_pass_slot_texture(int back, u32 slot) {
  const SlotPool& p = s_pools[back ? back_set() : s_front];
  return slot < p.count ? p.tex[slot] : 0;
}

void gl_pass_budget_forget(void) { s_pass_budget_pct = 0; }

void gl_render_pass_release(int have_context) {
  for (SlotPool& p : s_pools) {
    delete_pool(p, have_context);
    // A zero size makes the next pass_gen_reserve treat any real size as a change and build the
    // pool afresh.
    p.w = p.h = 0;
  }
  pass_gen_invalidate_both();
}

int gl_renderer_pass_unavailable(void) {
  const GlFrameBlend& b = g_gl_blend;
  // The checks run in order of their codes, so a missing pipeline hides a refusal, and a refusal
  // hides a missing capture.
  if (!g_gl.context || !g_gl.live || !g_gl.hr_fbo) return 1;
  if (!b.enabled || b.suspended || !b.flip_aware || !(b.guest_hz > 0.0)) return 1;
  if (g_gl.hd_texture_mode || (g_gl.dual_raster && !render_pass_netplay_enabled()) || gl_pass_refusal_forced() ||
      g_gl.window_on) {
    return 2;
  }
  if (b.state == 0) return 6;
  return 0;
}

int gl_renderer_pass_ready(void) { return gl_renderer_pass_unavailable() == 0 ? 1 : 0; }

// Closes the accounts of the past interval, estimates the idle time it had, and fills phases with
// the passes that should fit into the next one. Returns their number; count receives the number
// wanted by the first plan.
u32 gl_renderer_pass_plan(u32 period, u32 offset, u32* phases, u32 maximum, u32* count) {
  if (count) *count = 0;
  GlFrameBlend& b = g_gl_blend;
  s_last_wait = static_cast<double>(b.wait_ticks);
  s_last_pass = s_pass_ticks;
  s_last_present = static_cast<double>(b.present_ticks);
  // The totals are taken and cleared before any early return, so time from a refused interval does
  // not leak into the next budget.
  b.wait_ticks = b.present_ticks = 0;
  s_pass_ticks = 0.0;
  const u32 begun = interp_take_phases_begun();
  const FrameInterpolationSchedule& sch = b.schedule;
  if (maximum == 0 || !phases || gl_renderer_pass_unavailable() || begun == 0 || !(sch.present_interval > 0.0) ||
      !(sch.next_phase_start > 0.0)) {
    return 0;
  }
  if (s_pass_budget_pct == 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_BUDGET");
    const long pct = v ? std::strtol(v, nullptr, 10) : 0;
    // Values outside 5 to 100 and text without a number fall back to 80. The result is never 0,
    // which marks the variable as unread.
    s_pass_budget_pct = pct >= 5 && pct <= 100 ? static_cast<int>(pct) : 80;
  }
  const double frame = frame_ticks();
  const u32 capacity = pass_slot_capacity(b.cap_w, b.cap_h);
  // Slot 0 holds the guest frame, so a pass needs room for at least two.
  if (capacity < 2) return 0;
  RenderPassPlanInput in{};
  in.next_frame_time = sch.next_present;
  in.frame_interval = sch.present_interval;
  // Offset and period count guest frames: with 200000 ticks per frame, offset 1 and period 2 put
  // the first present 200000 ticks after the phase start and the others 400000 apart.
  in.present_start = sch.next_phase_start + offset * frame;
  in.present_interval = period * frame;
  const bool measured_here = s_cost_w == b.cap_w && s_cost_h == b.cap_h;
  in.pass_cost = measured_here ? render_pass_cost_estimate(&s_cost) : 0.0;
  // Waiting and presenting time of the last interval, less two average presents kept back. A wait
  // of 100000, presents of 20000 and an average of 15000 leave 90000 ticks.
  const double available = std::max(0.0, s_last_wait + s_last_present - 2.0 * b.present_ema);
  in.budget = render_pass_budget(available, s_last_pass, in.present_interval, s_pass_budget_pct / 100.0);
  in.max_passes = std::min(maximum, capacity - 1);
  u32 wanted = 0;
  u32 n = render_pass_plan_phases(&in, phases, &wanted);
  if (count) *count = wanted;
  // Planning again with cost 0, the value an unmeasured size gets, keeps an old estimate from
  // holding passes back, so new samples can come in.
  if (wanted > 0 && measured_here && render_pass_cost_note_plan(&s_cost)) {
    ++s_count.remeasures;
    in.pass_cost = 0.0;
    n = render_pass_plan_phases(&in, phases, nullptr);
  }
  return n;
}

void gl_renderer_pass_note_cost(u64 ticks) {
  const GlFrameBlend& b = g_gl_blend;
  if (s_cost_w != b.cap_w || s_cost_h != b.cap_h) {
    s_cost = RenderPassCost{};
    s_cost_w = b.cap_w;
    s_cost_h = b.cap_h;
  }
  // A pass that created objects is marked as warming, so the estimator can tell its cost from that
  // of a settled pass. Its ticks still count toward the interval total below.
  const int warming = gl_pass_objects_created() != s_objects_at_begin ? 1 : 0;
  render_pass_cost_add(&s_cost, warming, static_cast<double>(ticks));
  s_pass_ticks += static_cast<double>(ticks);
}

// Records the state of the back set for diagnostics and leaves the work to the transaction, which
// receives the availability code as well and calls mono_step.
int gl_renderer_pass_begin(int x, int y, int w, int h, int capture, u32 frame_interval, int reuse) {
  const int code = gl_renderer_pass_unavailable();
  const GlPassGeneration& back = s_gens[back_set()];
  GlPassBeginDiag context{};
  context.capture_requested = capture ? 1 : 0;
  context.back_set = static_cast<u32>(back_set());
  context.back_valid = back.valid;
  context.back_presentable = back.presentable;
  context.back_x = back.x;
  context.back_y = back.y;
  context.back_w = back.w;
  context.back_h = back.h;
  // Read before the transaction starts, so textures reserved in mono_step mark this pass as
  // warming.
  s_objects_at_begin = gl_pass_objects_created();
  MonoBegin m{capture, frame_interval};
  return gl_pass_transaction_begin(x, y, w, h, reuse, code, &context, mono_step, &m);
}

void gl_renderer_pass_end(u32 phase, int ok) {
  if (!gl_pass_transaction_is_open()) return;
  // Batched draws and pending uploads must reach the surface before the picture is copied and the
  // old contents are restored.
  gl_flush_batches();
  flush_cpu_upload();
  GlPassGeneration& g = s_gens[back_set()];
  const u32 n = g.slot_count;
  // A picture that fails one of these conditions is dropped without an error; the restore below
  // runs either way.
  if (phase != 0 && ok && g.valid && !g.presentable && n >= 1 && n <= kGlPassSlots - 1 &&
      n < pass_slot_capacity(g.capture_w, g.capture_h) && pass_gen_reserve(back_set(), n + 1, g.capture_w, g.capture_h)) {
    SlotPool& pool = s_pools[back_set()];
    pass_capture_into(pool.tex[n], g);
    const u32 j = insertion_index(g, n, phase);
    const GLuint tex = pool.tex[n];
    // The picture was copied into the spare slot n; only texture names move to make its gap, not
    // pixels. Phases shift along with them, so both arrays keep the same order.
    for (u32 i = n; i > j; --i) {
      pool.tex[i] = pool.tex[i - 1];
      g.phases[i] = g.phases[i - 1];
    }
    pool.tex[j] = tex;
    g.phases[j] = phase;
    g.slot_count = n + 1;
  }
  gl_pass_transaction_restore();
}

void gl_renderer_pass_service_presents(void) {
  // During an open transaction the surfaces hold pass drawing, so presents wait until it has been
  // restored.
  if (gl_renderer_pass_unavailable() || gl_pass_transaction_is_open()) return;
  FrameInterpolationSchedule& sch = g_gl_blend.schedule;
  // Presents are served up to one guest frame past the end of the current phase.
  const double latest = sch.phase_end + frame_ticks();
  u64 t = 0;
  while (frame_interpolation_schedule_due(&sch, gl_renderer_perf_ticks(), &t, latest)) {
    latency_ring_mark(2);
    const int shown = pass_gen_present(t);
    latency_ring_mark(3);
    // Leaving before the consume call keeps the present time due in the schedule when the
    // generation had nothing to show.
    if (!shown) break;
    frame_interpolation_schedule_consume(&sch);
    ++s_count.serviced;
  }
}

void gl_renderer_pass_set_flip_shown(int flag) { s_flip_shown = flag != 0 ? 1 : 0; }

GlPassBeginDiag* gl_renderer_pass_begin_diag(GlPassBeginDiag* out) {
  if (!out) return nullptr;
  *out = *gl_pass_begin_diag();
  return out;
}

// The caller's array must hold ten values. The cost is converted to microseconds: 15000 ticks at
// 10000000 per second give 1500.
void gl_renderer_pass_diag(u64* out10) {
  if (!out10) return;
  const double freq = static_cast<double>(gl_renderer_perf_frequency());
  const double estimate = render_pass_cost_estimate(&s_cost);
  const u64 values[10] = {s_count.promoted,
                          s_count.presented,
                          s_count.blended,
                          s_count.expired,
                          s_count.dropped,
                          s_count.serviced,
                          freq > 0.0 && estimate > 0.0 ? static_cast<u64>(estimate * 1000000.0 / freq) : 0,
                          s_gens[s_front].slot_count,
                          s_count.late,
                          s_count.remeasures};
  std::memcpy(out10, values, sizeof(values));
}

u32 gl_renderer_pass_image_textures(u64* bytes) {
  u32 n = 0;
  u64 total = 0;
  for (const SlotPool& p : s_pools) {
    n += p.count;
    // Four bytes per RGBA8 pixel, counting spare textures that the current generations do not use.
    total += static_cast<u64>(p.count) * static_cast<u64>(p.w) * static_cast<u64>(p.h) * 4;
  }
  if (bytes) *bytes = total;
  return n;
}

void gl_renderer_pass_dump_arm(const char* directory, int count) {
  // A directory too long to keep whole disarms rather than being cut short.
  if (!directory || !directory[0] || count < 1 || std::strlen(directory) > kGlPassDumpDirMax) {
    s_dump_armed = 0;
    return;
  }
  // The length check above leaves room for the terminator, which the + 1 copies along.
  std::memcpy(s_dump_dir, directory, std::strlen(directory) + 1);
  s_dump_armed = static_cast<u32>(count);
}
