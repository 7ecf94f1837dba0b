// Fill, copy, single-pixel write, CPU transfer and mask bits on the GL
// surfaces. Fills and copies wrap at the VRAM edges exactly as the software
// rasteriser's do, so both copies of VRAM show the same picture.
#include "render_gl/gl_vram_ops.h"

#include <algorithm>
#include <vector>

#include "gpu/gpu_core.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_wide.h"

namespace {

// Stencil scratch tiles are at most this large on each side.
constexpr int kStencilTile = 2048;

// A rectangle split at the right and bottom VRAM edges: each piece with its
// offset inside the unwrapped rectangle.
struct Piece {
  int x, y, w, h;
  int ox, oy;
};

// x, y already wrapped; w <= 1024, h <= 512. Order: main, right overflow,
// bottom overflow, corner.
int wrap_pieces(int x, int y, int w, int h, Piece out[4]) {
  const int w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
  int n = 0;
  out[n++] = {x, y, w0, h0, 0, 0};
  if (w > w0) out[n++] = {0, y, w - w0, h0, w0, 0};
  if (h > h0) out[n++] = {x, 0, w0, h - h0, 0, h0};
  if (w > w0 && h > h0) out[n++] = {0, 0, w - w0, h - h0, w0, h0};
  return n;
}

void cutout_draw(int off_x, int off_y) {
  glx::UseProgram(g_gl.programs[kGlProgramTileCutout]);
  gl_uniform_i(g_gl.u_cutout.src, 0);
  gl_uniform_2i(g_gl.u_cutout.off, off_x, off_y);
  glx::BindVertexArray(g_gl.empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Stencil bit 0 of the bound region := alpha >= 0.5 of the scratch texel at
// (pixel - offset); colour untouched. The scissor is the caller's.
void cutout_into_stencil(GLuint fbo, int width, int height, int off_x, int off_y) {
  glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, width, height);
  glDisable(GL_BLEND);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glStencilFunc(GL_ALWAYS, 1, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
  cutout_draw(off_x, off_y);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void blit(GLuint from, GLuint to, int sx, int sy, int dx, int dy, int w, int h) {
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, from);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
  glx::BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT,
                       GL_NEAREST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The window tiles' share of a stencil rebuild over an inclusive 1x
// rectangle.
void rebuild_tile_stencils(const GlRect& r) {
  const int s = g_gl.scale;
  for (int i = 0; i < g_hiw.tile_count && g_gl.window_on; ++i) {
    const HiwTile& t = g_hiw.tiles[i];
    const int lo = std::max(r.x0, t.x_begin), hi = std::min(r.x1 + 1, t.x_end);
    if (lo >= hi) continue;
    rebuild_target_stencil_tiled(t.fbo, (t.x_end - t.x_begin) * s, 512 * s, (lo - t.x_begin) * s,
                                 r.y0 * s, (hi - lo) * s, (r.y1 - r.y0 + 1) * s);
  }
}

// The two passes of a copy quad: source pixels without bit 15 under the
// mask stencil, then those with it (stencil bit set, or inverted under the
// check). The copy program is bound.
void copy_passes(const GlCopyUniforms& u, float x0, float y0, float x1, float y1) {
  gl_stencil_for_mask(g_gl.mask_set, g_gl.mask_check);
  gl_uniform_i(u.stp_pass, 1);
  gl_draw_vram_quad(x0, y0, x1, y1);
  if (g_gl.mask_check) {
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
  } else {
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
  gl_uniform_i(u.stp_pass, 2);
  gl_draw_vram_quad(x0, y0, x1, y1);
}

// The window scratch, made when it is missing and grown to w x h.
bool window_scratch(int w, int h) {
  if (!g_gl.win_scratch_tex) {
    g_gl.win_scratch_tex = gl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    g_gl.win_scratch_w = g_gl.win_scratch_h = 1;
  }
  if (!stage_tex_grow(g_gl.win_scratch_tex, &g_gl.win_scratch_w, &g_gl.win_scratch_h, w, h,
                      "high-resolution copy scratch", &g_gl.win_scratch_warned)) {
    return false;
  }
  if (!g_gl.win_scratch_fbo) {
    glx::GenFramebuffers(1, &g_gl.win_scratch_fbo);
    glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl.win_scratch_fbo);
    glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                              g_gl.win_scratch_tex, 0);
    glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  return true;
}

// The copy repeated in the window tiles at S, one band of source columns at a
// time. Columns k of the unwrapped rectangle: source (sx + k) mod 1024,
// destination (dx + k) mod 1024. Columns whose source lies in a tile read its
// picture at S (gathered into the window scratch first); the others read the
// 1x snapshot already in the copy scratch.
void copy_into_tiles(int sx, int dx, int w, int h, const Piece* src, int ns,
                     const Piece* dst, int nd) {
  hiw_flush_queue();
  const int s = g_gl.scale;
  const int band = g_gl.max_dim > 0 ? std::max(g_gl.max_dim / s, 1) : w;
  const int bands = (w + band - 1) / band;
  std::vector<u8> gathered(static_cast<size_t>(w));
  const GlCopyUniforms& u = g_gl.u_wide_copy;
  for (int b = 0; b < bands; ++b) {
    const int index = sx < dx ? bands - 1 - b : b;
    const int k0 = index * band, k1 = std::min(k0 + band, w);
    std::fill(gathered.begin(), gathered.end(), 0);
    if (window_scratch((k1 - k0) * s, h * s)) {
      glDisable(GL_SCISSOR_TEST);  // blits obey it
      for (int i = 0; i < ns; ++i) {
        const Piece& p = src[i];
        for (int t = 0; t < g_hiw.tile_count; ++t) {
          const HiwTile& tile = g_hiw.tiles[t];
          // Source columns of this piece inside the tile and the band.
          const int c0 = std::max({p.x, tile.x_begin, p.x + k0 - p.ox});
          const int c1 = std::min({p.x + p.w, tile.x_end, p.x + k1 - p.ox});
          if (c0 >= c1) continue;
          const int k = c0 - p.x + p.ox;
          blit(tile.fbo, g_gl.win_scratch_fbo, (c0 - tile.x_begin) * s, p.y * s, (k - k0) * s,
               p.oy * s, (c1 - c0) * s, p.h * s);
          std::fill(gathered.begin() + k, gathered.begin() + k + (c1 - c0), 1);
        }
      }
    }
    glDisable(GL_BLEND);
    glx::UseProgram(g_gl.programs[kGlProgramWideCopy]);
    gl_uniform_i(u.src, 0);
    gl_uniform_i(u.maskset, g_gl.mask_set);
    gl_uniform_f(u.shift, g_gl.shift_scaled);
    for (int t = 0; t < g_hiw.tile_count; ++t) {
      const HiwTile& tile = g_hiw.tiles[t];
      bool begun = false;
      for (int i = 0; i < nd; ++i) {
        const Piece& p = dst[i];
        const int c0 = std::max({p.x, tile.x_begin, p.x + k0 - p.ox});
        const int c1 = std::min({p.x + p.w, tile.x_end, p.x + k1 - p.ox});
        for (int run = c0; run < c1;) {
          const int k = run - p.x + p.ox;
          int end = run + 1;
          while (end < c1 && gathered[end - p.x + p.ox] == gathered[k]) ++end;
          if (!begun) {
            glx::BindFramebuffer(GL_FRAMEBUFFER, tile.fbo);
            glViewport(0, 0, (tile.x_end - tile.x_begin) * s, 512 * s);
            glEnable(GL_SCISSOR_TEST);
            gl_uniform_f(u.xoff, static_cast<float>(-tile.x_begin));
            gl_uniform_f(u.xhalf, (tile.x_end - tile.x_begin) / 2.0f);
            begun = true;
          }
          glx::ActiveTexture(GL_TEXTURE0);
          const int shift_x = tile.x_begin - p.x + p.ox;  // VRAM column -> k
          if (gathered[k]) {
            glBindTexture(GL_TEXTURE_2D, g_gl.win_scratch_tex);
            gl_uniform_i(u.src_div, 1);
            gl_uniform_2i(u.src_off, (shift_x - k0) * s, (p.oy - p.y) * s);
          } else {
            glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
            gl_uniform_i(u.src_div, s);
            gl_uniform_2i(u.src_off, shift_x, p.oy - p.y);
          }
          glScissor((run - tile.x_begin) * s, p.y * s, (end - run) * s, p.h * s);
          copy_passes(u, static_cast<float>(run), static_cast<float>(p.y),
                      static_cast<float>(end), static_cast<float>(p.y + p.h));
          run = end;
        }
      }
    }
  }
  gl_restore_common_state();
}

}  // namespace

void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
  if (w < 1 || h < 1) return;
  const int f = g_gl.full_scale;
  glScissor(x * f, y * f, w * f, h * f);
  glClearColor(r, g, b, 0.0f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  gl_note_gl_write(x, y, std::min(x + w - 1, 1023), std::min(y + h - 1, 511));
}

void glb_fill_rect(int x, int y, int w, int h, u16 colour) {
  if (w < 1 || h < 1 || !g_gl.live) return;
  gl_flush_batches();
  flush_cpu_upload();
  // Channels as every other write stores them (value << 3), so later blending
  // over a fill gives the software rasteriser's words.
  const float r = ((colour & 31) << 3) / 255.0f, g = (((colour >> 5) & 31) << 3) / 255.0f,
              b = (((colour >> 10) & 31) << 3) / 255.0f;
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  Piece pieces[4];
  const int n = wrap_pieces(x, y, w, h, pieces);
  gl_bind_hr_target();
  glEnable(GL_SCISSOR_TEST);
  for (int i = 0; i < n; ++i) fill_segment(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, r, g, b);
  for (int i = 0; i < n; ++i) hiw_clear_rect(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, r, g, b);
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_coh_append(kGlCohFill, x, y, x + w - 1, y + h - 1);
  for (int i = 0; i < n; ++i) {
    gl_mark_dirty_tiles(pieces[i].x, pieces[i].y, pieces[i].x + pieces[i].w - 1,
                        pieces[i].y + pieces[i].h - 1);
  }
  ++g_gl_draw_stats.dirty_marks;
}

namespace {

// Whether columns [a, a + w) and [b, b + w) of VRAM share one, wrapping at
// 1024 (w <= 1024).
bool copy_columns_meet(int a, int b, int w) {
  return ((b - a) & 1023) < w || ((a - b) & 1023) < w;
}

// Rows a copy may move at once and still leave what the console leaves: it
// copies row by row, top to bottom, so a destination that overlaps below its
// source reads rows the copy has already written and repeats them. A band of
// as many rows as the destination lies below the source never reads a row
// written by its own band, so band by band gives the row-by-row result.
int copy_band_rows(int sx, int sy, int dx, int dy, int w, int h) {
  const int below = (dy - sy) & 511;
  if (below == 0 || below >= h || !copy_columns_meet(sx, dx, w)) return h;
  return below;
}

// One band of a copy (coordinates wrapped, h within the scratch): the source
// gathered whole into the scratch, then drawn at the destination, in the
// high-resolution surface and the window tiles.
void copy_band(int sx, int sy, int dx, int dy, int w, int h) {
  const int f = g_gl.full_scale;
  Piece src[4], dst[4];
  const int ns = wrap_pieces(sx, sy, w, h, src);
  for (int i = 0; i < ns; ++i) {
    blit(g_gl.hr_fbo, g_gl.scratch_fbo, src[i].x * f, src[i].y * f, src[i].ox * f, src[i].oy * f,
         src[i].w * f, src[i].h * f);
  }
  const int nd = wrap_pieces(dx, dy, w, h, dst);
  gl_bind_hr_target();
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  const GlCopyUniforms& u = g_gl.u_copy;
  glx::UseProgram(g_gl.programs[kGlProgramCopy]);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
  gl_uniform_f(u.shift, g_gl.shift_full);
  gl_uniform_i(u.src, 0);
  gl_uniform_i(u.maskset, g_gl.mask_set);
  gl_uniform_i(u.src_div, 1);
  for (int i = 0; i < nd; ++i) {
    const Piece& p = dst[i];
    glScissor(p.x * f, p.y * f, p.w * f, p.h * f);
    gl_uniform_2i(u.src_off, (p.ox - p.x) * f, (p.oy - p.y) * f);
    copy_passes(u, static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.x + p.w),
                static_cast<float>(p.y + p.h));
  }
  gl_restore_common_state();
  if (hiw_active()) copy_into_tiles(sx, dx, w, h, src, ns, dst, nd);
}

}  // namespace

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w < 1 || h < 1 || !g_gl.live) return;
  gl_flush_batches();
  flush_cpu_upload();
  sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int f = g_gl.full_scale;
  const int band = copy_band_rows(sx, sy, dx, dy, w, h);
  if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, w * f, band * f,
                      "copy/stencil scratch", &g_gl.scratch_warned)) {
    return;
  }
  for (int b0 = 0; b0 < h; b0 += band) {
    copy_band(sx, (sy + b0) & 511, dx, (dy + b0) & 511, w, std::min(band, h - b0));
  }
  Piece dst[4];
  const int nd = wrap_pieces(dx, dy, w, h, dst);
  for (int i = 0; i < nd; ++i) {
    const Piece& p = dst[i];
    gl_note_gl_write(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
    gl_mark_dirty_tiles(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
  }
  gl_coh_append(kGlCohCopySrc, sx, sy, sx + w - 1, sy + h - 1);
  gl_coh_append(kGlCohCopy, dx, dy, dx + w - 1, dy + h - 1);
  ++g_gl_draw_stats.dirty_marks;
}

void glb_vram_write(int x, int y, u16 pixel) {
  x &= 1023;
  y &= 511;
  if (pass_refuse_write("poke", x, y, 1, 1)) return;
  depth24_upload_policy();
  sw_vram_write(x, y, pixel);
  up_add(x, y, x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const u16* pixels) {
  if (pass_refuse_write("upload", x, y, w, h)) return;
  depth24_upload_policy();
  sw_vram_transfer_in(x, y, w, h, pixels);
  if (!g_gl.depth24 || w < 1 || h < 1 || (w <= 256 && h <= 256)) {
    up_add_transfer(x, y, w, h);
  } else {
    // Perhaps a movie frame onto the displayed 24-bit area: shown from the
    // CPU copy, so it only widens the scan-out band.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int dx = info.display_x & 1023, dy = info.display_y & 511;
    const int ww = std::max(8, (3 * info.width + 1) / 2), hh = std::max(1, info.height);
    const int tx = x & 1023, ty = y & 511;
    const bool outside = tx + w <= dx || tx >= dx + ww || ty + h <= dy || ty >= dy + hh;
    const bool small = (h < hh - 8 || h > hh + 16 || w < (3 * ww) / 4) &&
                       static_cast<s64>(w) * h < static_cast<s64>(ww) * hh / 2;
    if (outside || small) {
      up_add_transfer(x, y, w, h);
    } else {
      if (w >= 1024 && h >= 512) {
        up_add_transfer(x, y, w, h);
        g_gl.band.valid = 0;
      }
      depth24_mark_scanout_band();
    }
  }
  gl_coh_append(kGlCohUpload, x, y, x + w - 1, y + h - 1);
}

void rebuild_target_stencil(unsigned int fbo, int width, int height) {
  if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, width, height,
                      "copy/stencil scratch", &g_gl.scratch_warned)) {
    return;
  }
  blit(fbo, g_gl.scratch_fbo, 0, 0, 0, 0, width, height);
  glDisable(GL_SCISSOR_TEST);
  cutout_into_stencil(fbo, width, height, 0, 0);
  gl_restore_common_state();
}

void rebuild_target_stencil_tiled(unsigned int fbo, int width, int height, int x, int y, int w,
                                  int h) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  if (x1 <= x0 || y1 <= y0) return;
  if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h,
                      std::min(x1 - x0, kStencilTile), std::min(y1 - y0, kStencilTile),
                      "copy/stencil scratch", &g_gl.scratch_warned)) {
    return;
  }
  for (int ty = y0; ty < y1; ty += kStencilTile) {
    for (int tx = x0; tx < x1; tx += kStencilTile) {
      const int tw = std::min(kStencilTile, x1 - tx), th = std::min(kStencilTile, y1 - ty);
      blit(fbo, g_gl.scratch_fbo, tx, ty, 0, 0, tw, th);
      glEnable(GL_SCISSOR_TEST);
      glScissor(tx, ty, tw, th);
      cutout_into_stencil(fbo, width, height, tx, ty);
    }
  }
  glx::UseProgram(g_gl.programs[kGlProgramTileCutout]);
  gl_uniform_2i(g_gl.u_cutout.off, 0, 0);
  gl_restore_common_state();
}

void glb_set_mask_bits(int set, int check) {
  const u8 chk = check != 0;
  if (chk != g_gl.mask_check) gl_flush_batches();
  if (chk && !g_gl.mask_check) {
    flush_cpu_upload();
    if (!g_gl.stencil_valid && g_gl.live) {
      hiw_flush_queue();
      const int f = g_gl.full_scale;
      if (g_gl.scale <= 1) {
        rebuild_target_stencil(g_gl.hr_fbo, 1024 * f, 512 * f);
      } else if (g_gl.stencil_dirty.valid) {
        const GlRect& r = g_gl.stencil_dirty;
        rebuild_target_stencil_tiled(g_gl.hr_fbo, 1024 * f, 512 * f, r.x0 * f, r.y0 * f,
                                     (r.x1 - r.x0 + 1) * f, (r.y1 - r.y0 + 1) * f);
        rebuild_tile_stencils(r);
      }
      wide_rebuild_stencils();
      g_gl.stencil_dirty.valid = 0;
      g_gl.stencil_valid = 1;
    }
  }
  g_gl.mask_set = set != 0;
  g_gl.mask_check = chk;
  sw_set_mask_bits(set, check);
}
