// The mirroring rule of the GL backend: which slots also run the software
// rasteriser, in which order, and what each setter records for the GL draws.
#include "render_gl/gl_backend_slots.h"

#include <algorithm>

#include "gpu/sw_renderer.h"
#include "render_gl/gl_batch.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_vram_ops.h"
#include "render_gl/gl_wide.h"

namespace {

// Carries out the backend's slots on the software rasteriser, on GL or on both. Draws pass through
// mirror_untextured or mirror_textured, which choose the sides and their order from
// glb_software_required, HD-texture mode and g_gl.live. Setters record state for the GL draws and
// forward it to the software side, so they must run before the draw they affect. Slots that return
// pixels call readback and then answer from the software renderer.
bool pass_open() { return gl_pass_journal_is_open() != 0; }

// Runs ahead of each mirrored draw, before glb_software_required reads g_gl.depth24.
void entry(void) { depth24_upload_policy(); }

// Untextured order: the software side first (faithful while HD-texture mode
// is on), then GL. False when GL is not to draw.
template <typename F>
bool mirror_untextured(F software) {
  entry();
  if (glb_software_required()) {
    // Saved and restored around the draw, so the faithful setting lasts for this primitive only.
    const int keep = sw_faithful_authority();
    if (g_gl.hd_texture_mode) sw_set_faithful_authority(1);
    software();
    sw_set_faithful_authority(keep);
  }
  return g_gl.live != 0;
}

// Textured order: in HD-texture mode the GL draw, which looks up the
// replacement, comes before the faithful software draw of the primitive.
template <typename S, typename G>
void mirror_textured(S software, G gl) {
  entry();
  // Decided before gl() runs, so nothing the GL draw changes can alter whether the software side
  // is owed this primitive.
  const bool required = glb_software_required() != 0;
  if (required && !g_gl.hd_texture_mode) software();
  if (g_gl.live) gl();
  if (required && g_gl.hd_texture_mode) {
    const int keep = sw_faithful_authority();
    sw_set_faithful_authority(1);
    software();
    sw_set_faithful_authority(keep);
  }
}

// The per-triangle flags describe one triangle only.
void end_triangle(void) {
  // Slots call this after both sides have had their turn, even when GL did not draw; otherwise the
  // next triangle would inherit these positions and weights.
  g_gl.precise = 0;
  g_gl_prim.perspective = 0;
  g_gl_prim.uv_override = 0;
}

// Repeats the one modulation colour for all three vertices, as r, g, b each, with 255 becoming
// 1.0.
void modulation_rgb(float rgb[9]) {
  for (int i = 0; i < 3; ++i) {
    rgb[i * 3 + 0] = g_gl_prim.mod_r / 255.0f;
    rgb[i * 3 + 1] = g_gl_prim.mod_g / 255.0f;
    rgb[i * 3 + 2] = g_gl_prim.mod_b / 255.0f;
  }
}

// Packs the semi-transparency mode into the high 32 bits and the raw flag into bit 0: mode 2 with
// raw set gives 0x200000001.
s64 raw_semi(int raw) {
  return (static_cast<s64>(gl_semi_for_draw()) << 32) | static_cast<u32>(raw != 0);
}

// Puts clut_x in bits 0 to 15, clut_y in 16 to 31 and page in 32 to 47: 320, 480 and 5 give
// 0x501E00140. The masks keep a negative value from spilling into the next field.
u64 pack_clut_page(int clut_x, int clut_y, int page) {
  return (static_cast<u64>(clut_x) & 0xFFFF) | ((static_cast<u64>(clut_y) & 0xFFFF) << 16) |
         ((static_cast<u64>(page) & 0xFFFF) << 32);
}

// Has to come before a software read, which would otherwise miss what ensure_cpu brings over from
// GL.
void readback(void) {
  depth24_upload_policy();
  ensure_cpu();
}

}  // namespace

// Without live GL, or in depth24, software is required even inside a pass. Otherwise it is
// required only for dual raster or HD textures, and an open pass suspends it.
int glb_software_required(void) {
  if (!g_gl.live || g_gl.depth24) return 1;
  return (g_gl.dual_raster || g_gl.hd_texture_mode) && !pass_open();
}

void glb_init(u16* vram) {
  // Batches still queued belong to the old state, so they go out before it is replaced.
  gl_flush_batches();
  g_gl.vram = vram;
  sw_renderer_init(vram);
  g_gl_prim = GlPrimState{};
  g_gl.precise = 0;
  // The bounds are inclusive: the whole 1024 by 512 VRAM.
  g_gl.draw_left = 0, g_gl.draw_top = 0, g_gl.draw_right = 1023, g_gl.draw_bottom = 511;
  g_gl.mask_set = g_gl.mask_check = 0;
}

void glb_set_scale(int n) {
  // Records a request only, so 0 becomes 1 and 40 becomes 32; glb_scale goes on returning the
  // scale in g_gl.scale. The software side is held at 1x.
  g_gl.requested_scale = std::clamp(n, 1, 32);
  sw_renderer_set_scale(1);
}

int glb_scale(void) { return g_gl.scale; }

void glb_set_texture_filter(int mode) {
  g_gl_prim.filter = mode >= 0 && mode <= 2 ? mode : 0;
  // The software filter is just on or off, so modes 1 and 2 both switch it on.
  sw_set_texture_filter(mode != 0);
}

int glb_texture_filter(void) { return g_gl_prim.filter; }

void glb_set_semi_transparency(int enabled, int mode) {
  g_gl_prim.semi_enabled = enabled != 0;
  // Keeps the two low bits, so the mode is within 0 to 3.
  g_gl_prim.semi_mode = mode & 3;
  sw_set_semi_transparency(enabled, mode);
}

void glb_set_texture_window(u32 value) {
  g_gl_prim.texture_window = value & 0xFFFFF;
  sw_set_texture_window(value);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
  g_gl_prim.mod_r = r, g_gl_prim.mod_g = g, g_gl_prim.mod_b = b, g_gl_prim.mod_raw = raw;
  sw_set_color_modulation(r, g, b, raw);
}

// Positions are 16.16 fixed point: 0x18000 becomes 1.5. They serve one triangle, since
// end_triangle drops the flag, so this is called again before each triangle that needs it.
void glb_set_precise_triangle(int enable, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
  g_gl.precise = enable != 0;
  if (g_gl.precise) {
    const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; ++i) {
      g_gl_prim.precise_x[i] = static_cast<float>(xs[i]) / 65536.0f;
      g_gl_prim.precise_y[i] = static_cast<float>(ys[i]) / 65536.0f;
    }
  }
  sw_set_precise_triangle(enable, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int enable, float w0, float w1, float w2) {
  // One weight that is zero, negative or NaN turns perspective off for the whole triangle on the
  // GL side.
  g_gl_prim.perspective = enable && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
  g_gl_prim.persp_w[0] = w0, g_gl_prim.persp_w[1] = w1, g_gl_prim.persp_w[2] = w2;
  sw_set_perspective_triangle(enable, w0, w1, w2);
}

void glb_slot_fill_rect(int x, int y, int w, int h, u16 colour) {
  // A refused write reaches neither side, so the two copies of VRAM do not part.
  if (g_gl.live && pass_refuse_write("fill", x, y, w, h)) return;
  if (mirror_untextured([&] { sw_fill_rect(x, y, w, h, colour); })) glb_fill_rect(x, y, w, h, colour);
}

void glb_slot_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  // The destination is what gets written, so that is the rectangle tested.
  if (g_gl.live && pass_refuse_write("copy", dx, dy, w, h)) return;
  if (mirror_untextured([&] { sw_copy_rect(sx, sy, dx, dy, w, h); })) {
    glb_copy_rect(sx, sy, dx, dy, w, h);
  }
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
  if (mirror_untextured([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) {
    const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    // A flat triangle is a shaded one with the same colour at each corner.
    const u16 cs[3] = {colour, colour, colour};
    gpu_geometry(kGlTriangles, xs, ys, cs, 3, gl_semi_for_draw());
  }
  // Outside the condition, because the flags must also go when only software drew.
  end_triangle();
}

void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                               u16 c2) {
  if (mirror_untextured([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
    const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 cs[3] = {c0, c1, c2};
    gpu_geometry(kGlTriangles, xs, ys, cs, 3, gl_semi_for_draw());
  }
  end_triangle();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y, u16 page) {
  mirror_textured(
      [&] {
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                  page);
      },
      [&] {
        const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const s32 us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        float rgb[9];
        modulation_rgb(rgb);
        // The raw flag comes from the last glb_set_color_modulation call, as does the colour; the
        // shaded variant takes both from its arguments.
        gpu_textured_triangle(xs, ys, us, vs, rgb, page, clut_x, clut_y,
                              raw_semi(g_gl_prim.mod_raw), nullptr);
      });
  end_triangle();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                       int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                       u32 c2, u16 clut_x, u16 clut_y, u16 page, int raw) {
  mirror_textured(
      [&] {
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2,
                                         c2, clut_x, clut_y, page, raw);
      },
      [&] {
        const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const s32 us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const u32 cs[3] = {c0, c1, c2};
        float rgb[9];
        for (int i = 0; i < 3; ++i) {
          // Red is the low byte: 0xFF8040 gives 0x40, 0x80 and 0xFF, about 0.25, 0.5 and 1.0.
          for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = static_cast<float>((cs[i] >> (8 * k)) & 0xFF) / 255.0f;
        }
        gpu_textured_triangle(xs, ys, us, vs, rgb, page, clut_x, clut_y, raw_semi(raw), nullptr);
      });
  end_triangle();
}

void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
  if (!mirror_untextured([&] { sw_draw_flat_rect(x, y, w, h, colour); })) return;
  // Tested after the software call, so that side still receives empty rectangles.
  if (w < 1 || h < 1) return;
  const u16 cs[3] = {colour, colour, colour};
  const int semi = gl_semi_for_draw();
  // Two triangles share the diagonal from top right to bottom left. For x 10, y 20, w 4, h 2 they
  // are (10,20) (14,20) (10,22) and (14,20) (10,22) (14,22).
  const s32 xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  const s32 xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  // A rectangle that covers the whole 4:3 span of the native-wide target
  // clears the background: its margins are filled by one quad across the
  // surface instead of by mirroring the triangles.
  const int inner = g_gl.wide_width - 2 * g_gl.wide_margin, dx = g_gl.wide_target;
  // With wide_width 512 and wide_margin 96, inner is 320. For a wide_target of 0, x 0 with w 320
  // counts as background and w 319 does not.
  const bool background = g_gl.wide_target_fbo && inner > 0 && x <= dx && x + w - dx >= inner;
  if (background) {
    // Earlier triangles must still be mirrored, so they are flushed before the flag goes up.
    flush_flat_batch();
    g_gl_wide_suppress_mirror = 1;
  }
  // A rectangle is not a triangle: sub-pixel positions stay for the next one.
  const u8 precise = g_gl.precise;
  g_gl.precise = 0;
  gpu_geometry(kGlTriangles, xa, ya, cs, 3, semi);
  gpu_geometry(kGlTriangles, xb, yb, cs, 3, semi);
  g_gl.precise = precise;
  if (background) {
    // The rectangle's own two triangles have to leave the batch while mirroring is still
    // suppressed.
    flush_flat_batch();
    g_gl_wide_suppress_mirror = 0;
    if (gl_renderer_get_ws_ablate() != 1) draw_wide_background(y, h, colour, semi);
  }
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                            u16 page) {
  mirror_textured([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page); },
                  [&] {
                    // Sub-pixel positions belong to a triangle still to come, so they are set
                    // aside and then put back.
                    const u8 precise = g_gl.precise;
                    g_gl.precise = 0;
                    // The far corner at u + w, v + h maps one texel to each pixel: u 16 with w 32
                    // runs from 16 to 48.
                    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h,
                                      pack_clut_page(clut_x, clut_y, page), gl_semi_for_draw());
                    g_gl.precise = precise;
                  });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                   u16 clut_x, u16 clut_y, u16 page) {
  mirror_textured(
      [&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page); },
      [&] {
        const u8 precise = g_gl.precise;
        g_gl.precise = 0;
        // Here the caller gives both texture corners, so the texture can be stretched or shrunk.
        gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, pack_clut_page(clut_x, clut_y, page),
                          gl_semi_for_draw());
        g_gl.precise = precise;
      });
}

void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
  if (mirror_untextured([&] { sw_draw_line(x0, y0, x1, y1, colour); })) {
    const s32 xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const u16 cs[2] = {colour, colour};
    // Lines do not call end_triangle, so flags set for a coming triangle survive them.
    gpu_geometry(kGlLines, xs, ys, cs, 2, gl_semi_for_draw());
  }
}

void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
  if (mirror_untextured([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) {
    const s32 xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const u16 cs[2] = {c0, c1};
    gpu_geometry(kGlLines, xs, ys, cs, 2, gl_semi_for_draw());
  }
}

int glb_render_display(u32* dst, int stride, int x, int y, int w, int h) {
  readback();
  return sw_render_display(dst, stride, x, y, w, h);
}

int glb_render_display_hires(u32* dst, int stride, int x, int y, int w, int h) {
  readback();
  return sw_render_display_hires(dst, stride, x, y, w, h);
}

u16 glb_vram_read(int x, int y) {
  readback();
  return sw_vram_read(x, y);
}

void glb_slot_vram_transfer_in(int x, int y, int w, int h, const u16* pixels) {
  // Software takes the transfer alone only while GL is not live; otherwise it is left entirely to
  // glb_vram_transfer_in.
  if (!g_gl.live) {
    sw_vram_transfer_in(x, y, w, h, pixels);
    return;
  }
  glb_vram_transfer_in(x, y, w, h, pixels);
}

void glb_vram_transfer_out(int x, int y, int w, int h, u16* out) {
  readback();
  sw_vram_transfer_out(x, y, w, h, out);
}

void glb_set_draw_area(int left, int top, int right, int bottom) {
  // Triangles already queued were issued under the old area and must be drawn before it changes.
  gl_flush_batches();
  g_gl.draw_left = left, g_gl.draw_top = top, g_gl.draw_right = right, g_gl.draw_bottom = bottom;
  sw_set_draw_area(left, top, right, bottom);
}

void glb_get_draw_area(int* left, int* top, int* right, int* bottom) {
  // The software side receives each area set above, so it can answer for both.
  sw_get_draw_area(left, top, right, bottom);
}

void glb_set_draw_offset(int x, int y) {
  // The offset is handed to the software side alone, after the queued GL work has gone out.
  gl_flush_batches();
  sw_set_draw_offset(x, y);
}
