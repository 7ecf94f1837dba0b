// Flat and textured batches: what ends a batch, how texture coordinates are
// prepared so upscaled sampling reads the texels the console reads, and the
// blending and stencil passes that reproduce semi-transparency and the mask
// bit. Primitives reach the surface in submission order because each kind
// flushes the other before it queues.
#include "render_gl/gl_batch.h"

#include <algorithm>
#include <cmath>

#include "content/content_hooks.h"
#include "debug/debug_server_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "mods/mod_texture_bank_hooks.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_hd_replacement.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_prim_marks.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_wide.h"

GlPrimState g_gl_prim;
GlBatchStats g_gl_batch_stats;

namespace {

// A flat batch ending with this many vertices takes no further triangle;
// quads and line pairs stop a little earlier so they fit whole.
constexpr int kFlatTriangleLimit = kGlBatchVertices - 2;
constexpr int kFlatQuadLimit = kGlBatchVertices - 5;
constexpr int kFlatLineLimit = kGlBatchVertices - 1;
constexpr int kTexturedLimit = kGlBatchVertices - 2;

float s_fb[kGlBatchVertices * kGlFlatFloats];
int s_fb_count = 0;
u8 s_fb_lines = 0;
int s_fb_semi = -2;
int s_fb_set = -1;
int s_fb_class = 0;
float s_fbl[kGlLineRecords * 2 * kGlFlatFloats];
int s_fbl_at[kGlLineRecords];
int s_fbl_count = 0;

float s_tb[kGlBatchVertices * kGlTexturedFloats];
int s_tb_count = 0;
struct TexKeys {
  int semi = -1, set = 0, filter = 0, cls = 0;
  GLuint bank = 0;
  int live_clut = 0;
  GLuint hd = 0;
  u32 window = 0;
  int batchable = 1;
};
TexKeys s_tk;

// A 5-bit channel as the surfaces store it: value << 3, no low-bit copy.
float channel(u16 c, int shift) { return static_cast<float>(((c >> shift) & 31) << 3) / 255.0f; }

void put_flat(float* at, float x, float y, u16 c) {
  at[0] = x;
  at[1] = y;
  at[2] = channel(c, 0);
  at[3] = channel(c, 5);
  at[4] = channel(c, 10);
  at[5] = g_gl.mask_set ? 1.0f : 0.0f;
}

// Native-wide class of a primitive from its x values: 0 normal, 1 backdrop,
// 2 textured edge.
int backdrop_class(const s32* xs, int n) {
  if (g_gl.wide_width < 1 || !g_ws_bd_stretch_on) return 0;
  if (gpu_ws_nw_flat_backdrop_enabled()) return 1;
  if (g_ws_bd_phase_mode) return psx_ws_prim_in_backdrop();
  const int inner = g_gl.wide_width - 2 * g_gl.wide_margin;
  if (inner < 1 || psx_ws_prim_is_tagged()) return 0;
  const int lo = *std::min_element(xs, xs + n), hi = *std::max_element(xs, xs + n);
  const int dx = g_gl.wide_target;
  return lo >= dx - g_ws_bd_phase_thresh && hi <= dx + inner + g_ws_bd_phase_thresh;
}

// A line as a one-pixel band: six vertices covering both end pixels.
void line_quad(const s32* xs, const s32* ys, const u16* colours, float* out) {
  const float p0x = xs[0] + 0.5f, p0y = ys[0] + 0.5f, p1x = xs[1] + 0.5f, p1y = ys[1] + 0.5f;
  const float dx = p1x - p0x, dy = p1y - p0y;
  float ex, ey, sx, sy;
  if (std::abs(dx) >= std::abs(dy)) {
    ex = dx < 0 ? -0.5f : 0.5f;
    ey = dx != 0 ? dy * ex / dx : 0.0f;
    sx = 0.0f, sy = 0.5f;
  } else {
    ey = dy < 0 ? -0.5f : 0.5f;
    ex = dx * ey / dy;
    sx = 0.5f, sy = 0.0f;
  }
  const float ax = p0x - ex, ay = p0y - ey, bx = p1x + ex, by = p1y + ey;
  put_flat(out + 0 * kGlFlatFloats, ax - sx, ay - sy, colours[0]);
  put_flat(out + 1 * kGlFlatFloats, bx - sx, by - sy, colours[1]);
  put_flat(out + 2 * kGlFlatFloats, ax + sx, ay + sy, colours[0]);
  put_flat(out + 3 * kGlFlatFloats, bx - sx, by - sy, colours[1]);
  put_flat(out + 4 * kGlFlatFloats, ax + sx, ay + sy, colours[0]);
  put_flat(out + 5 * kGlFlatFloats, bx + sx, by + sy, colours[1]);
}

void use_flat_program(void) {
  glx::UseProgram(g_gl.programs[kGlProgramFlat]);
  glx::BindVertexArray(g_gl.flat_vao);
  glx::BindBuffer(GL_ARRAY_BUFFER, g_gl.flat_vbo);
}

// Under the window a flat batch is also queued for the tiles, with the
// native-wide mirroring decision. 1 when the queue took over its native-wide
// copy as well. Queuing changes no drawing state except when a refused
// queue is replayed, so it goes before the batch's own draw.
int hand_flat_to_window(const float* verts, int count, int semi, int set, int cls, int mirror) {
  if (!hiw_active()) return 0;
  return hiw_enqueue_geo(verts, count, semi, set, mirror, cls);
}

// Draws vertices already built (a line pair, a line quad or a triangle) with
// their own keys, outside the batch.
void draw_flat_now(const float* verts, int count, GLenum mode, int semi, int cls) {
  flush_flat_batch();
  int mirror = wide_mirror_wanted(verts, count, kGlFlatFloats, 1, cls);
  if (mode == GL_TRIANGLES && hand_flat_to_window(verts, count, semi, g_gl.mask_set, cls, mirror)) {
    mirror = 0;
  }
  hr_begin(1);
  gl_blend_for_semi(semi);
  gl_stencil_for_mask(g_gl.mask_set, g_gl.mask_check);
  use_flat_program();
  glx::BufferData(GL_ARRAY_BUFFER, count * kGlFlatFloats * 4, verts, GL_STREAM_DRAW);
  if (mode == GL_LINES) glLineWidth(static_cast<float>(g_gl.full_scale));
  glDrawArrays(mode, 0, count);
  if (mirror) {
    const int prims = mode == GL_LINES ? count / 2 : count / 3;
    wide_mirror(g_gl.u_flat, cls, prims, [&] { glDrawArrays(mode, 0, count); });
  }
  glLineWidth(1.0f);
  gl_restore_common_state();
  ++g_gl_batch_stats.flat_immediate;
}

// Texel limits of one axis: the range when it stays in one 256 block.
void limit_range(int lo, int hi, s32* out_lo, s32* out_hi) {
  if ((lo ^ hi) < 256) {
    *out_lo = lo & 255;
    *out_hi = hi & 255;
  } else {
    *out_lo = 0;
    *out_hi = 255;
  }
}

// Affine triangles: the console steps texture coordinates from the top-left
// of each pixel, GL samples at its centre, so an axis whose coordinate falls
// across the primitive reads one texel further; shifting that axis by one
// (and narrowing the limit on the side the gradient runs to) lines the two up.
void affine_axis(const s32* xs, const s32* ys, s32* t, s64 area, s32* lo, s32* hi) {
  int mn = std::min({t[0], t[1], t[2]}), mx = std::max({t[0], t[1], t[2]});
  if (area != 0) {
    const s64 gx = static_cast<s64>(t[0]) * (ys[1] - ys[2]) + static_cast<s64>(t[1]) * (ys[2] - ys[0]) +
                   static_cast<s64>(t[2]) * (ys[0] - ys[1]);
    const s64 gy = static_cast<s64>(t[0]) * (xs[2] - xs[1]) + static_cast<s64>(t[1]) * (xs[0] - xs[2]) +
                   static_cast<s64>(t[2]) * (xs[1] - xs[0]);
    s64 g = gx == 0 ? gy : (gy == 0 ? gx : 0);
    if (area < 0) g = -g;
    if (g > 0 && mx > mn) --mx;
    if (g < 0 && mx > mn) ++mn;
    if (g < 0) {
      for (int i = 0; i < 3; ++i) ++t[i];
    }
  }
  limit_range(mn, mx, lo, hi);
}

bool rects_meet(const GlRect& r, int x0, int y0, int x1, int y1) {
  return r.valid && r.x0 <= x1 && x0 <= r.x1 && r.y0 <= y1 && y0 <= r.y1;
}

}  // namespace

int gl_semi_for_draw(void) { return g_gl_prim.semi_enabled ? g_gl_prim.semi_mode : -1; }

void hr_begin(int scissor) {
  gl_bind_hr_target();
  glEnable(GL_SCISSOR_TEST);
  const int f = g_gl.full_scale;
  if (!scissor) {
    glScissor(0, 0, 1024 * f, 512 * f);
    return;
  }
  int l = g_gl.draw_left, t = g_gl.draw_top, r = g_gl.draw_right, b = g_gl.draw_bottom;
  if (gl_pass_journal_is_open()) {
    // An open render pass draws only inside its rectangle.
    int px, py, pw, ph;
    gl_pass_journal_rect(&px, &py, &pw, &ph);
    l = std::max(l, px), t = std::max(t, py);
    r = std::min(r, px + pw - 1), b = std::min(b, py + ph - 1);
  }
  glScissor(l * f, t * f, (std::max(r - l, -1) + 1) * f, (std::max(b - t, -1) + 1) * f);
}

void gl_blend_for_semi(int key) {
  if (key < 0) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  glx::BlendEquationSeparate(key == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
  switch (key) {
    case 0:
      glx::BlendColor(0.5f, 0.5f, 0.5f, 0.5f);
      glx::BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
      break;
    case 3:
      glx::BlendColor(0.25f, 0.25f, 0.25f, 0.25f);
      glx::BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
      break;
    default:
      glx::BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
  }
}

int gl_flat_batch_count(void) { return s_fb_count; }
int gl_flat_batch_holds_lines(void) { return s_fb_count > 0 && s_fb_lines; }
int gl_tex_batch_count(void) { return s_tb_count; }

const float* gl_tex_batch_vertex(int i) {
  return i >= 0 && i < s_tb_count ? s_tb + i * kGlTexturedFloats : nullptr;
}

namespace {

void draw_textured(int n) {
  glDrawArrays(GL_TRIANGLES, 0, n);
  ++g_gl_batch_stats.tex_draw_calls;
}

// The draw calls of an uploaded flat batch of n vertices with its line
// records after them.
void draw_flat_batch(int n, int records) {
  if (records == 0) {
    glDrawArrays(s_fb_lines ? GL_LINES : GL_TRIANGLES, 0, n);
    return;
  }
  // Quads that stand for a line are drawn as lines of the surface scale,
  // so lines under the window keep the console's pixel steps.
  int at = 0;
  for (int r = 0; r < records;) {
    if (s_fbl_at[r] > at) glDrawArrays(GL_TRIANGLES, at, s_fbl_at[r] - at);
    int end = r + 1;
    while (end < records && s_fbl_at[end] == s_fbl_at[end - 1] + 6) ++end;
    glDrawArrays(GL_LINES, n + r * 2, (end - r) * 2);
    at = s_fbl_at[end - 1] + 6;
    r = end;
  }
  if (at < n) glDrawArrays(GL_TRIANGLES, at, n - at);
}

}  // namespace

void gpu_geometry(int kind, const s32* xs, const s32* ys, const u16* colours, int n, int semi) {
  flush_tex_batch();
  flush_cpu_upload();
  mark_prim_dirty(xs, ys, n);
  const int cls = backdrop_class(xs, n);
  const int set = g_gl.mask_set;
  const bool line = kind == kGlLines;
  if (line && g_gl.full_scale == 1 && !g_gl.window_on && g_gl.wide_target >= 0 && cls == 0) {
    if (s_fb_count && (!s_fb_lines || s_fb_semi != semi || s_fb_set != set || s_fb_class != 0)) {
      flush_flat_batch();
    }
    if (s_fb_count >= kFlatLineLimit) flush_flat_batch();
    s_fb_lines = 1, s_fb_semi = semi, s_fb_set = set, s_fb_class = 0;
    for (int i = 0; i < 2; ++i) {
      put_flat(s_fb + (s_fb_count + i) * kGlFlatFloats, static_cast<float>(xs[i]),
               static_cast<float>(ys[i]), colours[i]);
    }
    s_fb_count += 2;
    return;
  }
  if (line && g_gl.scale > 1 && cls == 0) {
    if (s_fb_count && (s_fb_lines || s_fb_semi != semi || s_fb_set != set)) flush_flat_batch();
    if (s_fb_count >= kFlatQuadLimit) flush_flat_batch();
    s_fb_lines = 0, s_fb_semi = semi, s_fb_set = set;
    if (g_gl.window_on && s_fbl_count < kGlLineRecords) {
      float* rec = s_fbl + s_fbl_count * 2 * kGlFlatFloats;
      put_flat(rec, static_cast<float>(xs[0]), static_cast<float>(ys[0]), colours[0]);
      put_flat(rec + kGlFlatFloats, static_cast<float>(xs[1]), static_cast<float>(ys[1]), colours[1]);
      s_fbl_at[s_fbl_count++] = s_fb_count;
    }
    line_quad(xs, ys, colours, s_fb + s_fb_count * kGlFlatFloats);
    s_fb_count += 6;
    return;
  }
  if (!line) {
    if (s_fb_count && (s_fb_lines || s_fb_semi != semi || s_fb_set != set || s_fb_class != cls)) {
      flush_flat_batch();
    }
    if (s_fb_count >= kFlatTriangleLimit) flush_flat_batch();
    s_fb_lines = 0, s_fb_semi = semi, s_fb_set = set, s_fb_class = cls;
    for (int i = 0; i < 3; ++i) {
      const float x = g_gl.precise ? g_gl_prim.precise_x[i] : static_cast<float>(xs[i]);
      const float y = g_gl.precise ? g_gl_prim.precise_y[i] : static_cast<float>(ys[i]);
      put_flat(s_fb + (s_fb_count + i) * kGlFlatFloats, x, y, colours[i]);
    }
    s_fb_count += 3;
    return;
  }
  // A line drawn at once: at scale 1 without a native-wide target, under the
  // window, or with a nonzero class.
  float verts[6 * kGlFlatFloats];
  if (g_gl.scale > 1) {
    line_quad(xs, ys, colours, verts);
    draw_flat_now(verts, 6, GL_TRIANGLES, semi, cls);
  } else {
    for (int i = 0; i < 2; ++i) {
      put_flat(verts + i * kGlFlatFloats, static_cast<float>(xs[i]), static_cast<float>(ys[i]),
               colours[i]);
    }
    draw_flat_now(verts, 2, GL_LINES, semi, cls);
  }
}

void flush_flat_batch(void) {
  if (s_fb_count == 0) return;
  const int n = s_fb_count;
  const int records = s_fbl_count;
  s_fb_count = 0;
  s_fbl_count = 0;
  ++g_gl_batch_stats.flat_flushes;
  if (!g_gl.live) return;
  int mirror = wide_mirror_wanted(s_fb, n, kGlFlatFloats, 1, s_fb_class);
  if (!s_fb_lines && hand_flat_to_window(s_fb, n, s_fb_semi, s_fb_set, s_fb_class, mirror)) mirror = 0;
  hr_begin(1);
  gl_blend_for_semi(s_fb_semi);
  gl_stencil_for_mask(s_fb_set, g_gl.mask_check);
  const float line_width = static_cast<float>(g_gl.full_scale);
  use_flat_program();
  const GLsizeiptr vbytes = static_cast<GLsizeiptr>(n) * kGlFlatFloats * 4;
  const GLsizeiptr rbytes = static_cast<GLsizeiptr>(records) * 2 * kGlFlatFloats * 4;
  glx::BufferData(GL_ARRAY_BUFFER, vbytes + rbytes, nullptr, GL_STREAM_DRAW);
  glx::BufferSubData(GL_ARRAY_BUFFER, 0, vbytes, s_fb);
  if (records == 0) {
    if (s_fb_lines) glLineWidth(line_width);
  } else {
    glx::BufferSubData(GL_ARRAY_BUFFER, vbytes, rbytes, s_fbl);
    glLineWidth(line_width);
  }
  draw_flat_batch(n, records);
  if (mirror) {
    // Each line record's six vertices are drawn as one line.
    const int prims = s_fb_lines ? n / 2 : (n - 6 * records) / 3 + records;
    wide_mirror(g_gl.u_flat, s_fb_class, prims, [&] { draw_flat_batch(n, records); });
  }
  glLineWidth(1.0f);
  gl_restore_common_state();
}

void gpu_textured_triangle(const s32* xs, const s32* ys, const s32* us_in, const s32* vs_in,
                           const float* rgb, int page, int clut_x, int clut_y, s64 raw_semi,
                           const s32* limits) {
  const int raw = static_cast<int>(raw_semi & 0xFFFFFFFF);
  const int semi = static_cast<int>(raw_semi >> 32);
  const GlPrimState& ps = g_gl_prim;
  // Filter.
  int filter = ps.filter;
  if (filter == 2 && ((limits && !ps.uv_override) || (!g_gl.precise && !ps.perspective))) filter = 0;
  // Limits and coordinate adjustment.
  s32 us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
  s32 lim[4];
  if (limits) {
    std::copy(limits, limits + 4, lim);
  } else if (ps.perspective) {
    limit_range(std::min({us[0], us[1], us[2]}), std::max({us[0], us[1], us[2]}), &lim[0], &lim[2]);
    limit_range(std::min({vs[0], vs[1], vs[2]}), std::max({vs[0], vs[1], vs[2]}), &lim[1], &lim[3]);
  } else {
    const s64 area = static_cast<s64>(xs[1] - xs[0]) * (ys[2] - ys[0]) -
                     static_cast<s64>(xs[2] - xs[0]) * (ys[1] - ys[0]);
    affine_axis(xs, ys, us, area, &lim[0], &lim[2]);
    affine_axis(xs, ys, vs, area, &lim[1], &lim[3]);
  }
  // Count; decode the page.
  ++g_gl_draw_stats.textured_prepared;
  const int page_x = (page & 15) * 64, page_y = (page & 16) ? 256 : 0;
  const int depth = std::min((page >> 7) & 3, 2);
  // 4, 5. Uploads reach the surfaces; what was drawn into the texels being
  // sampled reaches the raw surface first.
  flush_cpu_upload();
  const GLuint bank = gl_selected_bank_texture();
  const int live_clut = bank ? gl_bank_live_clut() : 0;
  const GlRect& pr = g_gl.pack_rect;
  const int clut_w = depth == 0 ? 16 : 256;
  const bool clut_hit = depth < 2 && rects_meet(pr, clut_x, clut_y, clut_x + clut_w - 1, clut_y);
  const int page_w = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
  const bool page_hit = rects_meet(pr, page_x, page_y, page_x + page_w - 1, page_y + 255);
  if (bank ? (live_clut && clut_hit) : (page_hit || clut_hit)) {
    flush_flat_batch();
    flush_tex_batch();
    pack_flush();
  }
  // HD replacement.
  GpuHdImage image{};
  GLuint hd = 0;
  if (g_gl.hd_texture_mode && !bank) {
    const int ilim[4] = {lim[0], lim[1], lim[2], lim[3]};
    if (gpu_hd_textures_acquire_draw(static_cast<u16>(page), static_cast<u16>(clut_x),
                                     static_cast<u16>(clut_y), ilim, ps.texture_window, semi >= 0,
                                     &image)) {
      hd = gl_hd_texture_for(image);
      if (hd) gpu_hd_textures_note_applied();
    }
  }
  // Mark; earlier flat primitives go first.
  mark_prim_dirty(xs, ys, 3);
  flush_flat_batch();
  // 8, 9. Class and semi key.
  const int cls = backdrop_class(xs, 3);
  const int key = semi < 0 ? -1 : ((!g_gl.mask_check && semi != 2) ? 4 : semi);
  const int batchable = semi < 0 ? 1 : mod_texture_bank_batchable(bank != 0, g_gl.mask_check, semi);
  // Compatibility with the queued batch.
  if (s_tb_count) {
    int reason = -1;
    if (s_tk.bank != bank || s_tk.live_clut != live_clut || s_tk.hd != hd || !batchable) {
      reason = kGlFlushSource;
    } else if (s_tk.semi != key) {
      reason = kGlFlushSemi;
    } else if (s_tk.set != g_gl.mask_set) {
      reason = kGlFlushMaskSet;
    } else if (s_tk.filter != filter) {
      reason = kGlFlushFilter;
    } else if (s_tk.cls != cls) {
      reason = kGlFlushBackdrop;
    } else if (s_tk.window != ps.texture_window &&
               !(gl_renderer_get_texture_window_batching() && !g_gl.mask_check)) {
      reason = kGlFlushWindow;
    } else if (s_tb_count >= kTexturedLimit) {
      reason = kGlFlushFull;
    }
    if (reason >= 0) {
      ++g_gl_draw_stats.flush_reasons[reason];
      flush_tex_batch();
    }
  }
  if (s_tb_count == 0) {
    s_tk.semi = key, s_tk.set = g_gl.mask_set, s_tk.filter = filter, s_tk.cls = cls;
    s_tk.bank = bank, s_tk.live_clut = live_clut, s_tk.hd = hd, s_tk.window = ps.texture_window;
  }
  // Three vertices.
  const float semi_attr = semi < 0 ? 0.0f : static_cast<float>(semi + 1);
  for (int i = 0; i < 3; ++i) {
    float* v = s_tb + (s_tb_count + i) * kGlTexturedFloats;
    v[0] = g_gl.precise ? ps.precise_x[i] : static_cast<float>(xs[i]);
    v[1] = g_gl.precise ? ps.precise_y[i] : static_cast<float>(ys[i]);
    v[2] = ps.uv_override ? ps.uv_u[i] : static_cast<float>(us[i]);
    v[3] = ps.uv_override ? ps.uv_v[i] : static_cast<float>(vs[i]);
    v[4] = rgb[i * 3 + 0], v[5] = rgb[i * 3 + 1], v[6] = rgb[i * 3 + 2], v[7] = 1.0f;
    v[8] = static_cast<float>(page_x), v[9] = static_cast<float>(page_y);
    v[10] = static_cast<float>(clut_x), v[11] = static_cast<float>(clut_y);
    v[12] = static_cast<float>(depth);
    v[13] = static_cast<float>(raw != 0);
    for (int k = 0; k < 4; ++k) v[14 + k] = static_cast<float>(lim[k]);
    v[18] = semi_attr;
    v[19] = ps.perspective ? ps.persp_w[i] : 0.0f;
    v[20] = static_cast<float>(ps.texture_window);
    v[21] = static_cast<float>(image.src_x), v[22] = static_cast<float>(image.src_y);
    v[23] = static_cast<float>(image.src_w), v[24] = static_cast<float>(image.src_h);
    v[25] = hd ? static_cast<float>(image.mode) : 0.0f;
  }
  s_tb_count += 3;
  if (image.lease || image.pixels) gpu_hd_textures_release_image(&image);
  // A primitive that may not share a batch forms its own.
  if (!batchable) flush_tex_batch();
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u64 packed,
                       int semi) {
  if (w < 1 || h < 1) return;
  s32 lim[4];
  auto axis = [](int* a, int* b, s32* lo, s32* hi) {
    int mn, mx;
    if (*b > *a) {
      mn = *a, mx = *b - 1;
    } else if (*b < *a) {
      mn = *b + 1, mx = *a;
      ++*a, ++*b;
    } else {
      mn = mx = *a;
    }
    limit_range(mn, mx, lo, hi);
  };
  axis(&u0, &u1, &lim[0], &lim[2]);
  axis(&v0, &v1, &lim[1], &lim[3]);
  const int clut_x = static_cast<int>(packed & 0xFFFF), clut_y = static_cast<int>((packed >> 16) & 0xFFFF);
  const int page = static_cast<int>((packed >> 32) & 0xFFFF);
  const float r = g_gl_prim.mod_r / 255.0f, g = g_gl_prim.mod_g / 255.0f, b = g_gl_prim.mod_b / 255.0f;
  const float rgb[9] = {r, g, b, r, g, b, r, g, b};
  const s64 raw_semi = (static_cast<s64>(semi) << 32) | static_cast<u32>(g_gl_prim.mod_raw != 0);
  const s32 xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  const s32 ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
  gpu_textured_triangle(xa, ya, ua, va, rgb, page, clut_x, clut_y, raw_semi, lim);
  const s32 xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  const s32 ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
  gpu_textured_triangle(xb, yb, ub, vb, rgb, page, clut_x, clut_y, raw_semi, lim);
}

namespace {

// Under the window a textured batch is queued for the tiles when the draw
// area reaches one or it is to be mirrored; 1 when the queue also took its
// native-wide copy. A refused enqueue replays the queue, and the batch is
// then mirrored directly.
int hand_textured_to_window(int n, const TexKeys& k, int mirror) {
  if (!hiw_active() || !(mirror || hiw_draw_area_meets_tile())) return 0;
  HiwCommand* c = hiw_enqueue(kHiwTextured, s_tb, n, kGlTexturedFloats);
  if (!c) {
    hiw_flush_queue();
    return 0;
  }
  c->semi = static_cast<s8>(k.semi);
  c->mask_set = static_cast<u8>(k.set);
  c->filter = static_cast<u8>(k.filter);
  c->tex0 = k.bank ? k.bank : g_gl.raw_tex;
  c->tex1 = (k.bank && !k.live_clut) ? k.bank : g_gl.raw_tex;
  c->tex2 = k.hd;
  if (!mirror || gl_renderer_get_ws_ablate() != 0) return 0;
  c->wide_fbo = wide_mirror_target(k.cls, n / 3, &c->wide_xoff, &c->wide_xscale, &c->wide_xcenter);
  return c->wide_fbo != 0;
}

}  // namespace

void flush_tex_batch(void) {
  if (s_tb_count == 0) return;
  const int n = s_tb_count;
  s_tb_count = 0;
  ++g_gl_draw_stats.tex_flushes;
  if (!g_gl.live) return;
  const TexKeys k = s_tk;
  int mirror = wide_mirror_wanted(s_tb, n, kGlTexturedFloats, 0, k.cls);
  if (hand_textured_to_window(n, k, mirror)) mirror = 0;
  hr_begin(1);
  glx::UseProgram(g_gl.programs[kGlProgramTextured]);
  const GlTexturedUniforms& u = g_gl.u_textured;
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, k.bank ? k.bank : g_gl.raw_tex);
  glx::ActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, (k.bank && !k.live_clut) ? k.bank : g_gl.raw_tex);
  glx::ActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, k.hd ? k.hd : g_gl.tex_1x);
  glx::ActiveTexture(GL_TEXTURE0);
  gl_uniform_i(u.vram, 0);
  gl_uniform_i(u.palette, 1);
  gl_uniform_i(u.hd_texture, 2);
  gl_uniform_i(u.maskset, k.set);
  gl_uniform_i(u.filter, k.filter);
  glx::BindVertexArray(g_gl.tex_vao);
  glx::BindBuffer(GL_ARRAY_BUFFER, g_gl.tex_vbo);
  glx::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * kGlTexturedFloats * 4, s_tb,
                  GL_STREAM_DRAW);
  tex_draw_passes_ex(n, k.semi, k.set, g_gl.mask_check, 1);
  if (mirror) {
    wide_mirror(u.geometry, k.cls, n / 3, [&] { tex_draw_passes_ex(n, k.semi, k.set, g_gl.mask_check, 1); });
  }
  gl_restore_common_state();
}

void tex_draw_passes_ex(int n, int key, int set, int check, int textured) {
  (void)textured;
  // A textured pixel's bit 15 is its texel's bit 15 OR mask set. Under mask
  // check the texels with bit 15 are drawn in a pass of their own that sets
  // the stencil bit, which keeps the stencil equal to bit 15 whatever the
  // order of overlapping primitives: a pixel one texel marked refuses the
  // later ones, as on the console.
  const GlTexturedUniforms& u = g_gl.u_textured;
  gl_uniform_i(u.semimode, std::max(key, 0));
  if (!check && (key < 0 || key == 4)) {
    gl_stencil_for_mask(set, 0);
    if (key < 0) {
      glDisable(GL_BLEND);
    } else {
      glEnable(GL_BLEND);
      glx::BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glx::BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    }
    gl_uniform_i(u.semipass, 0);
    draw_textured(n);
    // One pass writes one stencil value, so texels with bit 15 left the
    // stencil bit clear under them; it is rebuilt from alpha before mask
    // check next needs it.
    if (!set) g_gl.stencil_valid = 0;
    return;
  }
  // Texels without bit 15 are opaque and keep the mask-set stencil rule;
  // those with it blend (for a semi-transparent primitive) and always mark
  // the pixel. With mask check each pixel is drawn by at most one pass.
  glDisable(GL_BLEND);
  gl_stencil_for_mask(set, check);
  gl_uniform_i(u.semipass, 1);
  draw_textured(n);
  if (key >= 0) gl_blend_for_semi(key & 3);
  gl_stencil_for_mask(1, check);
  gl_uniform_i(u.semipass, 2);
  draw_textured(n);
}

void draw_wide_background(int y, int h, u16 colour, int semi) {
  if (!g_gl.live || !g_gl.wide_target_fbo || h < 1) return;
  const float w = static_cast<float>(g_gl.wide_width);
  const float top = static_cast<float>(y), bottom = static_cast<float>(y + h);
  const float corners[6][2] = {{0, top}, {w, top}, {0, bottom}, {w, top}, {0, bottom}, {w, bottom}};
  float verts[6 * kGlFlatFloats];
  for (int i = 0; i < 6; ++i) put_flat(verts + i * kGlFlatFloats, corners[i][0], corners[i][1], colour);
  use_flat_program();
  wide_target_begin(0, g_gl.u_flat);
  gl_blend_for_semi(semi);
  gl_stencil_for_mask(g_gl.mask_set, g_gl.mask_check);
  glx::BufferData(GL_ARRAY_BUFFER, sizeof(verts), verts, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  wide_target_end(g_gl.u_flat);
  gl_restore_common_state();
}

void gl_flush_batches(void) {
  flush_flat_batch();
  flush_tex_batch();
  hiw_flush_queue();
}
