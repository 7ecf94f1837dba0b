// Uploads from the CPU copy, the pack into the raw surface, readback, the
// 24-bit display policy and the debug reads.
#include "render_gl/gl_coherence.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_core.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_present_settings.h"
#include "state/netplay_hooks.h"

namespace {

// Upload statistics (only while PSX_RUNTIME_PERF_DIAG is on).
enum { kStatFlushes, kStatRects, kStatPixels, kStatConvert, kStatUpload, kStatUpscale, kStatCount };
// Indexed by the enum above. gl_renderer_runtime_diag copies the array out as it stands, so the
// enum order is also the order callers receive. The three time counters hold raw
// performance-counter ticks, not milliseconds.
u64 s_stats[kStatCount];
int s_stats_on = -1;  // read at the first flush with work

// The environment is read once and the answer kept, so changing the variable later has no effect.
// An unset or empty value, or one that starts with '0', leaves the counters off.
bool stats_on() {
  if (s_stats_on < 0) {
    const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG");
    s_stats_on = v && *v && *v != '0' ? 1 : 0;
  }
  return s_stats_on == 1;
}

u64 ticks() { return SDL_GetPerformanceCounter(); }

// 16-bit word to the RGBA8 texel the GL surfaces hold: c << 3 per channel (no
// low-bit replication, so the pack recovers c exactly), bit 15 in alpha.
void convert_row(const u16* src, u32* dst, int n) {
  for (int i = 0; i < n; ++i) {
    const u32 p = src[i];
    // Red lands in the lowest byte, which is the first byte in memory for GL_RGBA on a
    // little-endian host. Example: 0xFC1F has red 31, green 0, blue 31 and bit 15 set, giving
    // 0xFFF800F8.
    dst[i] = ((p & 31) << 3) | (((p >> 5) & 31) << 11) | (((p >> 10) & 31) << 19) |
             ((p & 0x8000) ? 0xFF000000u : 0u);
  }
}

// Draws the upscale of one rectangle in its two mask passes: texels without
// bit 15 with stencil 0, texels with it with stencil 1.
void upscale_passes(const GlCopyUniforms& u, float x0, float y0, float x1, float y1) {
  // The caller must already have bound the target, the program and the scissor. The stencil test
  // stays on afterwards, so both callers finish with gl_restore_common_state.
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  // GL_REPLACE writes the reference value given to glStencilFunc wherever a fragment survives, so
  // the reference 0 or 1 becomes the stored mask bit. The write mask of 1 keeps the other stencil
  // bits as they were.
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glStencilFunc(GL_ALWAYS, 0, 0xFF);
  gl_uniform_i(u.stp_pass, 1);
  gl_draw_vram_quad(x0, y0, x1, y1);
  glStencilFunc(GL_ALWAYS, 1, 0xFF);
  gl_uniform_i(u.stp_pass, 2);
  gl_draw_vram_quad(x0, y0, x1, y1);
}

// The same upscale into every window tile an uploaded rectangle reaches,
// read from the 1x texture at the tile's scale.
void upscale_into_tiles(const GlUploadEntry* queue, int count) {
  hiw_flush_queue();
  const int s = g_gl.scale;
  const GlCopyUniforms& u = g_gl.u_wide_copy;
  glDisable(GL_BLEND);
  for (int t = 0; t < g_hiw.tile_count; ++t) {
    const HiwTile& tile = g_hiw.tiles[t];
    // Binding and uniforms are set up at the first rectangle that reaches the tile, so a tile that
    // no upload touches costs no state changes.
    bool begun = false;
    for (int i = 0; i < count; ++i) {
      const GlUploadEntry& e = queue[i];
      // Upload rectangles have inclusive corners while tile.x_end is exclusive, hence the -1. A
      // tile from 256 to 512 accepts x 256..511.
      const int x0 = std::max({e.x0, 0, tile.x_begin}), y0 = std::max(e.y0, 0);
      const int x1 = std::min({e.x1, 1023, tile.x_end - 1}), y1 = std::min(e.y1, 511);
      if (x1 < x0 || y1 < y0) continue;
      if (!begun) {
        glx::BindFramebuffer(GL_FRAMEBUFFER, tile.fbo);
        glViewport(0, 0, (tile.x_end - tile.x_begin) * s, 512 * s);
        glEnable(GL_SCISSOR_TEST);
        glx::UseProgram(g_gl.programs[kGlProgramWideCopy]);
        glx::ActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g_gl.tex_1x);
        gl_uniform_i(u.src, 0);
        gl_uniform_i(u.maskset, 0);
        gl_uniform_i(u.src_div, s);
        gl_uniform_2i(u.src_off, tile.x_begin, 0);
        gl_uniform_f(u.shift, g_gl.shift_scaled);
        // The quad is given in VRAM coordinates. The offset moves the tile's left edge to 0 and
        // xhalf is half the tile's width, where the full surface uses 0 and 512.
        gl_uniform_f(u.xoff, static_cast<float>(-tile.x_begin));
        gl_uniform_f(u.xhalf, (tile.x_end - tile.x_begin) / 2.0f);
        begun = true;
      }
      // The scissor is local to the tile and in scaled pixels. With s = 4 and x_begin = 256, the
      // rectangle x 260..263, y 0..7 becomes origin (16, 0), size 16 x 32.
      glScissor((x0 - tile.x_begin) * s, y0 * s, (x1 - x0 + 1) * s, (y1 - y0 + 1) * s);
      upscale_passes(u, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 + 1),
                     static_cast<float>(y1 + 1));
    }
  }
  gl_restore_common_state();
}

}  // namespace

// When this is false, gl_note_gl_write leaves the stale state alone, so a later ensure_cpu does
// not overwrite a CPU copy that holds the truth itself.
bool gl_surfaces_authoritative(void) {
  return g_gl.live && !g_gl.dual_raster && !g_gl.hd_texture_mode && !g_gl.depth24;
}

// The result is one bounding box, so it can cover pixels that neither rectangle touched:
// (0,0)-(15,15) plus (100,100)-(110,110) gives (0,0)-(110,110). Nothing is clipped here; flush and
// readback clip to VRAM themselves.
void gl_rect_add(GlRect* r, int x0, int y0, int x1, int y1) {
  if (!r->valid) {
    *r = GlRect{1, x0, y0, x1, y1};
    return;
  }
  r->x0 = std::min(r->x0, x0);
  r->y0 = std::min(r->y0, y0);
  r->x1 = std::max(r->x1, x1);
  r->y1 = std::max(r->y1, y1);
}

// A tile is 16 x 16 VRAM pixels. Each of the 32 rows is one 64-bit word, with bit c standing for
// column c.
void gl_mark_dirty_tiles(int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023), y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  const int c0 = x0 >> 4, c1 = x1 >> 4;
  // Keeps bits c0..c1. For x 20..50 the columns are 1..3: (1 << 4) - 1 = 15, less bit 0, gives 14.
  // Column 63 is handled apart because shifting a 64-bit value by 64 is undefined.
  const u64 cols = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
  for (int r = y0 >> 4; r <= y1 >> 4; ++r) g_gl.dirty_tiles[r] |= cols;
}

// The pack rectangle grows in every mode, since the raw surface must follow whatever was written.
// The CPU copy is marked stale only while the GL surfaces are authoritative.
void gl_note_gl_write(int x0, int y0, int x1, int y1) {
  gl_rect_add(&g_gl.pack_rect, x0, y0, x1, y1);
  if (gl_surfaces_authoritative()) {
    gl_rect_add(&g_gl.stale_rect, x0, y0, x1, y1);
    g_gl.cpu_stale = 1;
  }
}

// The sign tests come first, so 1024 - x and 512 - y cannot overflow. At x = 1000 a width of 24 is
// accepted and 25 is refused.
bool gl_vram_rect_inside(int x, int y, int w, int h) {
  return x >= 0 && y >= 0 && w >= 1 && h >= 1 && w <= 1024 - x && h <= 512 - y;
}

void gl_upload_queue_clear(void) { g_gl.upload_count = 0; }

// Corners are inclusive and an empty rectangle is ignored. The new rectangle is merged with the
// first entry that allows it, and the result is not compared with the rest, so entries may
// overlap. That costs only repeated work, because pixels are read from the CPU copy at flush time.
void up_add(int x0, int y0, int x1, int y1) {
  if (x1 < x0 || y1 < y0) return;
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  for (int i = 0; i < g_gl.upload_count; ++i) {
    GlUploadEntry& e = g_gl.uploads[i];
    if (e.x0 <= x0 && e.y0 <= y0 && e.x1 >= x1 && e.y1 >= y1) return;
    if (x0 <= e.x0 && y0 <= e.y0 && x1 >= e.x1 && y1 >= e.y1) {
      e = GlUploadEntry{x0, y0, x1, y1, 1};
      return;
    }
    // Two rectangles on the same rows merge when they overlap or touch, so the union is exact and
    // no foreign pixels are added. Entry 0..15 and new 16..31 meet the test (15 >= 15) and become
    // 0..31.
    if (e.y0 == y0 && e.y1 == y1 && e.x1 >= x0 - 1 && x1 + 1 >= e.x0) {
      e.x0 = std::min(e.x0, x0);
      e.x1 = std::max(e.x1, x1);
      return;
    }
    // The same rule for two rectangles with equal columns, joined vertically.
    if (e.x0 == x0 && e.x1 == x1 && e.y1 >= y0 - 1 && y1 + 1 >= e.y0) {
      e.y0 = std::min(e.y0, y0);
      e.y1 = std::max(e.y1, y1);
      return;
    }
  }
  if (g_gl.upload_count == kGlUploadQueueCapacity) {
    if (g_gl.live) {
      flush_cpu_upload();
    } else {
      // Nothing can drain the queue: keep one bounding box.
      GlUploadEntry& e = g_gl.uploads[0];
      // The box may cover more than was written. Nothing is lost by that: when the renderer comes
      // up, owe_whole_vram replaces the queue with the whole of VRAM.
      for (int i = 1; i < g_gl.upload_count; ++i) {
        e.x0 = std::min(e.x0, g_gl.uploads[i].x0);
        e.y0 = std::min(e.y0, g_gl.uploads[i].y0);
        e.x1 = std::max(e.x1, g_gl.uploads[i].x1);
        e.y1 = std::max(e.y1, g_gl.uploads[i].y1);
      }
      e = GlUploadEntry{std::min(e.x0, x0), std::min(e.y0, y0), std::max(e.x1, x1),
                        std::max(e.y1, y1), 1};
      g_gl.upload_count = 1;
      return;
    }
  }
  g_gl.uploads[g_gl.upload_count++] = GlUploadEntry{x0, y0, x1, y1, 1};
}

// A transfer wraps around the edges of VRAM, so it is queued as up to four rectangles: the main
// part, the part past the right edge, the part past the bottom, and the corner past both.
void up_add_transfer(int x, int y, int w, int h) {
  if (w < 1 || h < 1) return;
  x &= 1023;
  y &= 511;
  // Capping the size at one full VRAM means that a transfer wraps at most once in each direction.
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int xe = std::min(x + w, 1024) - 1, ye = std::min(y + h, 512) - 1;
  up_add(x, y, xe, ye);
  // Example: x = 1000, w = 100 queues 1000..1023 (24 columns) and then 0..75 (76 columns).
  if (x + w > 1024) up_add(0, y, x + w - 1025, ye);
  if (y + h > 512) up_add(x, 0, xe, y + h - 513);
  if (x + w > 1024 && y + h > 512) up_add(0, 0, x + w - 1025, y + h - 513);
}

// Works in two stages. Each queued rectangle first goes from the CPU copy into the 1x RGBA texture
// and the raw word texture; then the 1x texture is drawn enlarged into the high-resolution surface
// and, with the window on, into its tiles. Later drawing then finds the surfaces in step with the
// CPU writes.
void flush_cpu_upload(void) {
  if (!g_gl.live || g_gl.upload_count == 0 || !g_gl.vram) return;
  const bool stats = stats_on();
  if (stats) {
    ++s_stats[kStatFlushes];
    s_stats[kStatRects] += static_cast<u64>(g_gl.upload_count);
  }
  // Primitives queued before this upload must sample and cover the old contents, so they are drawn
  // before any texture changes.
  gl_flush_batches();
  GlUploadEntry queue[kGlUploadQueueCapacity];
  const int count = g_gl.upload_count;
  // The work goes on from a private copy with the shared count already at zero. A nested call
  // therefore returns at once, and rectangles queued from here on wait for the next flush.
  std::memcpy(queue, g_gl.uploads, sizeof(GlUploadEntry) * static_cast<size_t>(count));
  g_gl.upload_count = 0;

  u32* staging = reinterpret_cast<u32*>(g_gl.staging);
  for (int i = 0; i < count; ++i) {
    const GlUploadEntry& e = queue[i];
    gl_coh_append(kGlCohFlush, e.x0, e.y0, e.x1, e.y1);
    const int x0 = std::max(e.x0, 0), y0 = std::max(e.y0, 0);
    const int x1 = std::min(e.x1, 1023), y1 = std::min(e.y1, 511);
    if (x1 < x0 || y1 < y0) continue;
    gl_mark_dirty_tiles(x0, y0, x1, y1);
    ++g_gl_draw_stats.dirty_marks;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    const u64 t0 = stats ? ticks() : 0;
    // Rows are packed tightly in the staging buffer, w texels each, so the upload below needs no
    // row length.
    for (int r = 0; r < h; ++r) {
      convert_row(g_gl.vram + static_cast<size_t>(y0 + r) * 1024 + x0, staging + r * w, w);
    }
    const u64 t1 = stats ? ticks() : 0;
    glx::ActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, g_gl.tex_1x);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, staging);
    glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // The raw words are read in place from the CPU copy, whose rows are 1024 words apart. The row
    // length must go back to 0 afterwards, or the next staging upload would step through its tight
    // rows with the wrong stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    g_gl.vram + static_cast<size_t>(y0) * 1024 + x0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (stats) {
      s_stats[kStatPixels] += static_cast<u64>(w) * h;
      // These ticks measure time spent in the calls on the CPU; the driver may finish the GPU work
      // later.
      s_stats[kStatConvert] += t1 - t0;
      s_stats[kStatUpload] += ticks() - t1;
    }
  }

  const u64 t2 = stats ? ticks() : 0;
  // The full surface is built at full_scale, while the window tiles use g_gl.scale. The two can
  // differ when the window is on, so the source divisor and the scissor must use the scale of the
  // target being drawn.
  const int f = g_gl.full_scale;
  gl_bind_hr_target();
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  const GlCopyUniforms& u = g_gl.u_copy;
  glx::UseProgram(g_gl.programs[kGlProgramCopy]);
  glBindTexture(GL_TEXTURE_2D, g_gl.tex_1x);
  gl_uniform_f(u.shift, g_gl.shift_full);
  gl_uniform_i(u.src, 0);
  gl_uniform_i(u.maskset, 0);
  gl_uniform_i(u.src_div, f);
  gl_uniform_2i(u.src_off, 0, 0);
  for (int i = 0; i < count; ++i) {
    const GlUploadEntry& e = queue[i];
    const int x0 = std::max(e.x0, 0), y0 = std::max(e.y0, 0);
    const int x1 = std::min(e.x1, 1023), y1 = std::min(e.y1, 511);
    if (x1 < x0 || y1 < y0) continue;
    // Inclusive corners become a size with +1. With f = 2, x 16..31 and y 0..7 give origin (32,
    // 0), size 32 x 16.
    glScissor(x0 * f, y0 * f, (x1 - x0 + 1) * f, (y1 - y0 + 1) * f);
    upscale_passes(u, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 + 1),
                   static_cast<float>(y1 + 1));
  }
  gl_restore_common_state();
  if (hiw_active()) upscale_into_tiles(queue, count);
  if (stats) s_stats[kStatUpscale] += ticks() - t2;
}

// The batches are flushed here as well because flush_cpu_upload returns early, without drawing
// them, when no upload is queued.
void gl_renderer_flush_cpu_uploads(void) {
  if (!g_gl.live) return;
  gl_flush_batches();
  flush_cpu_upload();
}

// Brings the raw surface up to date over the pack rectangle. Normally a draw converts the
// high-resolution surface back into 16-bit words; in HD-texture mode the words are copied from the
// CPU copy instead. It does nothing when no rectangle is pending.
void pack_flush(void) {
  if (!g_gl.live || !g_gl.pack_rect.valid) return;
  // Queued textured commands sample the raw surface as it is now.
  hiw_flush_queue();
  const GlRect r = g_gl.pack_rect;
  g_gl.pack_rect.valid = 0;
  gl_coh_append(kGlCohPack, r.x0, r.y0, r.x1, r.y1);
  const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
  const int x1 = std::min(r.x1, 1023), y1 = std::min(r.y1, 511);
  if (x1 < x0 || y1 < y0) return;
  if (g_gl.hd_texture_mode) {
    // The CPU copy is authoritative: the raw surface follows it directly.
    if (!g_gl.vram) return;
    glx::ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0 + 1, y1 - y0 + 1, GL_RED_INTEGER,
                    GL_UNSIGNED_SHORT, g_gl.vram + static_cast<size_t>(y0) * 1024 + x0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return;
  }
  glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
  // One viewport pixel is one VRAM word here, whatever the internal scale; the shader gets the
  // scale to find the matching high-resolution texel.
  glViewport(0, 0, 1024, 512);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.hr_tex);
  glx::UseProgram(g_gl.programs[kGlProgramPack]);
  gl_uniform_i(g_gl.u_pack.hr, 0);
  gl_uniform_i(g_gl.u_pack.scale, g_gl.full_scale);
  glx::BindVertexArray(g_gl.empty_vao);
  // Three vertices without any attributes cover the target, and the scissor limits the writes to
  // the rectangle. A core context still needs a vertex array bound, which is what empty_vao is
  // for.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  gl_restore_common_state();
}

// Boxes up to this many high-resolution texels are read straight from the
// high-resolution surface and packed on the CPU: for small boxes the fixed
// cost of a pack draw is most of a readback.
static constexpr s64 kSmallReadbackTexels = 128 * 128;

// The pack program's conversion (texel p·F, bytes >> 3, alpha bit) done on
// the CPU for a small box; false when the box is too large for it.
static bool read_small_box(const GlRect& r) {
  // Expects a rectangle already clipped to VRAM. The limit counts enlarged texels: at F = 1 it
  // allows 128 x 128 VRAM pixels, at F = 4 only 32 x 32.
  const int f = g_gl.full_scale, w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
  const s64 texels = static_cast<s64>(w) * f * h * f;
  if (texels > kSmallReadbackTexels || static_cast<size_t>(texels) * 4 > kGlStagingBytes || !g_gl.staging) {
    return false;
  }
  u8* rgba = g_gl.staging;
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(r.x0 * f, r.y0 * f, w * f, h * f, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (int y = 0; y < h; ++y) {
    // Only the first texel of each F x F block is used, so rows advance by F source rows. With f =
    // 2 and w = 3 a source row is 24 bytes, and VRAM row 1 starts at byte 48.
    const u8* row = rgba + static_cast<size_t>(y) * f * w * f * 4;
    u16* dst = g_gl.vram + static_cast<size_t>(r.y0 + y) * 1024 + r.x0;
    for (int x = 0; x < w; ++x) {
      const u8* t = row + static_cast<size_t>(x) * f * 4;
      // The inverse of convert_row: 0xF8 >> 3 gives back 31, and alpha 255 gives back bit 15.
      dst[x] = static_cast<u16>((t[0] >> 3) | ((t[1] >> 3) << 5) | ((t[2] >> 3) << 10) | (t[3] >= 128 ? 0x8000 : 0));
    }
  }
  return true;
}

// Reads what GL drew back into the CPU copy, over the stale rectangle only. It returns at once
// when nothing is stale, so callers can ask before each CPU read.
void ensure_cpu(void) {
  if (!g_gl.live || !g_gl.cpu_stale) return;
  // In these cases the readback must not replace the CPU words, so the stale marks are dropped
  // without reading anything.
  if (g_gl.dual_raster || g_gl.hd_texture_mode || g_gl.depth24 || psx_netplay_active() ||
      !g_gl.vram) {
    g_gl.cpu_stale = 0;
    g_gl.stale_rect.valid = 0;
    return;
  }
  // Order matters. Queued primitives must be in the surface to be read back, and pending CPU
  // writes must reach it too, or the readback would put older pixels over the newly written words.
  gl_flush_batches();
  flush_cpu_upload();
  // A stale flag without a valid rectangle means the extent is unknown, so the whole of VRAM is
  // read.
  GlRect r = g_gl.stale_rect.valid ? g_gl.stale_rect : GlRect{1, 0, 0, 1023, 511};
  r.x0 = std::max(r.x0, 0), r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, 1023), r.y1 = std::min(r.y1, 511);
  if (r.x1 >= r.x0 && r.y1 >= r.y0 && read_small_box(r)) {
    // done without packing: the raw surface keeps its pack rectangle
  } else if (r.x1 >= r.x0 && r.y1 >= r.y0) {
    pack_flush();
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    // The row length makes GL write straight into the 1024-word rows of the CPU copy, leaving the
    // words beside the rectangle untouched.
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 g_gl.vram + static_cast<size_t>(r.y0) * 1024 + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  g_gl.cpu_stale = 0;
  g_gl.stale_rect.valid = 0;
  gl_coh_append(kGlCohEnsure, r.x0, r.y0, r.x1, r.y1);
}

void gl_renderer_sync_cpu(void) { ensure_cpu(); }

void depth24_mark_scanout_band(void) {
  if (!gpu_display_is_depth24()) return;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const int x = info.display_x & 1023, y = info.display_y & 511;
  // A 24-bit pixel takes three bytes and a VRAM word two, so a width of 320 covers (960 + 1) / 2 =
  // 480 words. The +1 rounds an odd byte count up.
  const int words = std::max(8, (3 * info.width + 1) / 2);
  const int height = std::max(1, info.height);
  const int x1 = std::min(x + words, 1024) - 1, y1 = std::min(y + height, 512) - 1;
  if (x1 < x || y1 < y) return;
  // The band grows as a union, so it still covers earlier positions if the display start moves
  // while the movie plays.
  gl_rect_add(&g_gl.band, x, y, x1, y1);
}

void depth24_clear_scanout_band(void) { g_gl.band.valid = 0; }

void gl_restage_whole_vram(void) {
  gl_upload_queue_clear();
  depth24_clear_scanout_band();
  g_gl.depth24 = 0;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (gpu_display_is_depth24()) {
    // Set directly so that the next depth24_upload_policy sees no change of mode. Entering through
    // the policy would empty the band that is marked here.
    g_gl.depth24 = 1;
    depth24_mark_scanout_band();
  }
}

// Acts only when the display changes between 24-bit and 16-bit; in a steady state it returns
// without work.
void depth24_upload_policy(void) {
  if (!g_gl.live) return;
  const bool now = gpu_display_is_depth24() != 0;
  if (now && !g_gl.depth24) {
    // Must come before depth24 is set, because ensure_cpu throws the stale marks away once that
    // flag is on and the GL drawing would not reach the CPU copy.
    ensure_cpu();
    g_gl.upload_count = 0;
    g_gl.band.valid = 0;
    g_gl.depth24 = 1;
    return;
  }
  if (now || !g_gl.depth24) return;
  g_gl.depth24 = 0;
  if (g_gl.band.valid) {
    const GlRect b = g_gl.band;
    const int f = g_gl.full_scale;
    gl_flush_batches();
    // The movie band reads back as black VRAM in all three copies.
    gl_bind_hr_target();
    glEnable(GL_SCISSOR_TEST);
    glScissor(b.x0 * f, b.y0 * f, (b.x1 - b.x0 + 1) * f, (b.y1 - b.y0 + 1) * f);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    // glClear honours both the scissor and the stencil write mask, so the mask is opened to clear
    // every stencil bit inside the band.
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    hiw_clear_rect(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, 0.0f, 0.0f, 0.0f);
    glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
    glViewport(0, 0, 1024, 512);
    glScissor(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    const GLuint zero[4] = {0, 0, 0, 0};
    // The raw surface has an unsigned integer format, for which glClear's floating-point colour is
    // not defined; the typed clear is needed.
    glClearBufferuiv(GL_COLOR, 0, zero);
    gl_restore_common_state();
    gl_rect_add(&g_gl.pack_rect, b.x0, b.y0, b.x1, b.y1);
    // The CPU copy was not cleared with the surfaces, so the band is marked stale and the next
    // readback makes it black too. In the other modes the CPU copy keeps its own words.
    if (!g_gl.dual_raster && !g_gl.hd_texture_mode) {
      gl_rect_add(&g_gl.stale_rect, b.x0, b.y0, b.x1, b.y1);
      g_gl.cpu_stale = 1;
    }
    gl_mark_dirty_tiles(b.x0, b.y0, b.x1, b.y1);
    ++g_gl_draw_stats.dirty_marks;
    g_gl.band.valid = 0;
  }
  // Runs after the clear, so CPU writes that are still queued land on top of the black band
  // instead of being wiped by it.
  flush_cpu_upload();
  gpu_depth24_upload_span_reset();
  // Everything the presenter kept (stereo pair, held frame, blend history)
  // may show the movie.
  gl_renderer_invalidate_present();
}

int gl_read_display_argb(int x, int y, int w, int h, u32* dst, int stride_bytes, s64 capacity,
                         int* out_w, int* out_h) {
  const int s = g_gl.scale;
  if (!gl_vram_rect_inside(x, y, w, h) || !dst || !g_gl.live || !g_gl.context) return 0;
  const s64 pixels = static_cast<s64>(w) * s * static_cast<s64>(h) * s;
  // The capacity is counted in pixels. The stride must be a multiple of 4 because
  // GL_PACK_ROW_LENGTH counts pixels rather than bytes.
  if (pixels > capacity || stride_bytes % 4 != 0 || stride_bytes < 4ll * w * s) return 0;
  gl_flush_batches();
  flush_cpu_upload();
  GLuint source = g_gl.hr_fbo;
  int sx = x;
  if (g_gl.window_on) {
    // Under the window the picture at S lives only in the tiles.
    const HiwTile* tile = hiw_tile_containing(x, x + w);
    if (!tile) return 0;
    source = tile->fbo;
    sx = x - tile->x_begin;
  }
  GLint read_fbo = 0, pack_buffer = 0, row_length = 0, alignment = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  // With a pixel pack buffer bound, GL would take dst as an offset into that buffer. The previous
  // binding and pack settings are put back after the read.
  glx::BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glPixelStorei(GL_PACK_ROW_LENGTH, stride_bytes / 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(sx * s, y * s, w * s, h * s, GL_BGRA, GL_UNSIGNED_BYTE, dst);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
  glx::BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
  glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  for (int r = 0; r < h * s; ++r) {
    u32* row = reinterpret_cast<u32*>(reinterpret_cast<u8*>(dst) + static_cast<size_t>(r) * stride_bytes);
    // Alpha carries the mask bit of VRAM, so it is forced to opaque for a picture. Padding beyond
    // w * s in each row is left alone.
    for (int c = 0; c < w * s; ++c) row[c] |= 0xFF000000u;
  }
  if (out_w) *out_w = w * s;
  if (out_h) *out_h = h * s;
  return static_cast<int>(pixels);
}

// The destination must hold h times the scale rows of stride_bytes each, since no tighter capacity
// is passed on. When the GL read is refused or the display is 24-bit, the picture is rendered from
// the CPU copy.
int gl_renderer_capture_display_hires(u32* dst, int stride_bytes, int x, int y, int w, int h) {
  if (!dst || w < 1 || h < 1 || stride_bytes < 4ll * w * g_gl.scale) return 0;
  depth24_upload_policy();
  if (stride_bytes > 0 && stride_bytes % 4 == 0 && g_gl.live && !g_gl.depth24) {
    const int n = gl_read_display_argb(x, y, w, h, dst, stride_bytes, 0x7FFFFFFF, nullptr, nullptr);
    if (n > 0) return n;
  }
  ensure_cpu();
  return sw_render_display_hires(dst, stride_bytes, x, y, w, h);
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, u16* dst) {
  // A null destination is refused rather than read into.
  if (!g_gl.live || !g_gl.context || !dst) return 0;
  if (!gl_vram_rect_inside(x, y, w, h)) return 0;
  flush_cpu_upload();
  // Adding the requested box forces a fresh pack of it, so the peek shows the current surface even
  // if nothing was marked as drawn there.
  gl_rect_add(&g_gl.pack_rect, x, y, x + w - 1, y + h - 1);
  pack_flush();
  gl_coh_append(kGlCohPeek, x, y, x + w - 1, y + h - 1);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
  // Rows in dst are tightly packed words. With the usual alignment of 4, a width of 3 words (6
  // bytes) would be padded to 8 bytes per row.
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}

// There is no readback first, so GL drawing that has not yet reached the CPU copy counts as a
// difference.
int gl_renderer_vram_diff(u32* count, s32* box, s32* positions, u16* values) {
  if (!g_gl.live || !g_gl.context || !g_gl.vram) return 0;
  u16* raw = static_cast<u16*>(std::malloc(1024 * 512 * 2));
  if (!raw) return 0;
  flush_cpu_upload();
  gl_rect_add(&g_gl.pack_rect, 0, 0, 1023, 511);
  pack_flush();
  gl_coh_append(kGlCohDiff, 0, 0, 1023, 511);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  u32 n = 0;
  // Starts inside out so the first difference sets all four sides. When the copies are equal, the
  // box is returned as 1024, 512, -1, -1.
  s32 b[4] = {1024, 512, -1, -1};
  int samples = 0;
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 1024; ++x) {
      const size_t i = static_cast<size_t>(y) * 1024 + x;
      if (raw[i] == g_gl.vram[i]) continue;
      ++n;
      b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
      b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
      // Samples are spread out by taking differences number 1, 978, 1955 and so on; the eighth is
      // number 6840.
      if (samples < 8 && n % 977 == 1) {
        if (positions) positions[samples * 2] = x, positions[samples * 2 + 1] = y;
        if (values) values[samples * 2] = raw[i], values[samples * 2 + 1] = g_gl.vram[i];
        ++samples;
      }
    }
  }
  std::free(raw);
  if (count) *count = n;
  if (box) std::memcpy(box, b, sizeof(b));
  return 1 + samples;
}

// The caller provides room for kStatCount 64-bit values. They are totals since the start, and
// remain zero while statistics are off.
void gl_renderer_runtime_diag(u64* out) {
  if (out) std::memcpy(out, s_stats, sizeof(s_stats));
}
