// Mode switches, capability queries and diagnostics of the OpenGL renderer.
#include "render_gl/gl_diagnostics.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "content/content_hooks.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"
#include "mods/mod_texture_bank_hooks.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_hires_window.h"

// Zeroed at start-up. The drawing and present paths count here, this code reads the numbers out,
// and only the present, skip and dirty-mark counters are ever cleared below.
GlDrawStats g_gl_draw_stats;

namespace {

// Switches live for the process; context creation does not reset them.
int s_wide_fast = 1;
int s_tw_batching = 0;
int s_ws_ablate = 0;  // 1 no native-wide mirroring, 2 mirrored batches not drawn, 3 no target

// Each total counts every append since start, so it is also the number of the next record; the
// readers below derive from it which records still survive.
GlCohRecord s_coh_ring[kGlCohRingSize];
u64 s_coh_total = 0;
GlPresRecord s_pres_ring[kGlPresRingSize];
u64 s_pres_total = 0;
u64 s_wide_recoveries = 0;

// Filled on a bank's first successful selection and 0 until then. Slot 0 stays 0, since bank 0
// means no bank.
GLuint s_bank_tex[kGlBankCount];
GLuint s_bank_selected = 0;
int s_bank_live_clut = 0;

constexpr u64 kMiB = 1ull << 20;

// Saturates instead of wrapping: 40000 is stored as 32767, where a plain cast would give -25536.
s16 clamp16(int v) { return static_cast<s16>(std::clamp(v, -32768, 32767)); }

// Returns 1 on success. A refused bank returns 0 and leaves the earlier texture selected, but the
// live-palette flag is cleared in every case.
int select_bank(int bank) {
  s_bank_live_clut = 0;
  if (bank == 0) {
    s_bank_selected = 0;
    return 1;
  }
  if (!g_gl.live || g_gl.dual_raster || g_gl.hd_texture_mode) return 0;
  if (bank < 0 || bank >= kGlBankCount) return 0;
  // Pixels are fetched and uploaded only once; later selections reuse the texture until
  // gl_release_bank_textures empties the slot.
  if (!s_bank_tex[bank]) {
    int w = 0, h = 0;
    const u16* px = mod_texture_bank_pixels(bank, &w, &h);
    if (!px || w < 1 || h < 1) return 0;
    // Errors left by earlier calls are drained so that the check after the upload judges this
    // texture alone.
    gl_drain_errors();
    GLuint tex = gl_make_texture(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    GLint alignment = 4, row_length = 0;
    // Rows are tightly packed 16-bit texels. With w = 3 a row is 6 bytes, but an alignment of 4
    // would make GL step 8 and skew the image. The previous values are put back afterwards for
    // other uploads.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    // The slot is still 0 here, so a later selection tries the upload again.
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &tex);
      return 0;
    }
    s_bank_tex[bank] = tex;
  }
  s_bank_selected = s_bank_tex[bank];
  return 1;
}

// Largest scale the limits allow, the window included (its memory test aside).
int max_scale(int max_dim, u64 budget) {
  // Cost grows with the square of the scale, and a budget of 0 means no limit. With 256 MiB, scale
  // 8 needs exactly 256 and passes, while 9 needs 324 and fails.
  auto mem_ok = [&](int n) { return budget == 0 || 4 * kMiB * static_cast<u64>(n) * n <= budget; };
  // With no known dimension limit only the budget decides, and the result never drops below 1.
  if (max_dim < 1) {
    if (budget == 0) return 32;
    int best = 1;
    for (int n = 1; n <= 32; ++n) {
      if (mem_ok(n)) best = n;
    }
    return best;
  }
  int b = 1;
  for (int n = 1; n <= 32; ++n) {
    if (1024 * n <= max_dim && mem_ok(n)) b = n;
  }
  // A window needs only 512 * n pixels, so a limit of 8192 gives 16 where the full 1024-wide
  // surface stops at 8. The first operand keeps the result at 1 when the limit is below 512.
  return std::max(b, std::min(max_dim / 512, 32));
}

}  // namespace

void gl_coh_append(int kind, int x0, int y0, int x1, int y1) {
  GlCohRecord& r = s_coh_ring[s_coh_total % kGlCohRingSize];
  r.frame = static_cast<u32>(s_frame_count);
  r.kind = static_cast<u8>(kind);
  r.pad = 0;
  r.x0 = clamp16(x0), r.y0 = clamp16(y0), r.x1 = clamp16(x1), r.y1 = clamp16(y1);
  ++s_coh_total;
}

void gl_pres_append(const GlPresRecord& r) { s_pres_ring[s_pres_total++ % kGlPresRingSize] = r; }

unsigned int gl_selected_bank_texture(void) { return s_bank_selected; }
int gl_bank_live_clut(void) { return s_bank_live_clut; }

// Without a context the names are only forgotten, as GL cannot be called. Zeroed slots make the
// next selection upload afresh.
void gl_release_bank_textures(int have_context) {
  for (int i = 1; i < kGlBankCount; ++i) {
    if (s_bank_tex[i] && have_context) glDeleteTextures(1, &s_bank_tex[i]);
    s_bank_tex[i] = 0;
  }
  s_bank_selected = 0;
  s_bank_live_clut = 0;
}

void gl_renderer_set_wide_fast(int on) { s_wide_fast = on != 0; }
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }
void gl_renderer_set_texture_window_batching(int on) { s_tw_batching = on != 0; }
int gl_renderer_get_texture_window_batching(void) { return s_tw_batching; }
// An out-of-range mode becomes 0 rather than the nearest valid one: 7 gives 0, not 3.
void gl_renderer_set_ws_ablate(int mode) { s_ws_ablate = mode >= 0 && mode <= 3 ? mode : 0; }
int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }

// Switching on drops the stale marks without a readback, so the CPU copy counts as current from
// then on. Switching off leaves them alone.
void gl_renderer_set_cpu_auth_dual(int on) {
  g_gl.dual_raster = on != 0;
  if (on) {
    g_gl.cpu_stale = 0;
    g_gl.stale_rect.valid = 0;
  }
}
int gl_renderer_cpu_auth_dual(void) { return g_gl.dual_raster; }
int gl_renderer_hd_texture_mode(void) { return g_gl.hd_texture_mode; }

void gl_renderer_set_hd_texture_mode(int on) {
  const u8 m = on != 0;
  // Repeating the current mode must cost nothing, as a real change flushes and may read back or
  // restage everything.
  if (m == g_gl.hd_texture_mode) return;
  if (!g_gl.live) {
    g_gl.hd_texture_mode = m;
    g_gl.cpu_stale = 0;
    g_gl.stale_rect.valid = 0;
    if (m) s_bank_selected = 0;
    return;
  }
  // Queued draws and uploads belong to the old mode, so they are finished before the flag changes.
  gl_flush_batches();
  flush_cpu_upload();
  if (m) {
    // One last readback, then the CPU copy is the truth.
    ensure_cpu();
    g_gl.hd_texture_mode = 1;
    g_gl.cpu_stale = 0;
    g_gl.stale_rect.valid = 0;
    s_bank_selected = 0;
    return;
  }
  // The surface is restaged while the mode flag is still set; only then are the flag and the stale
  // marks cleared.
  gpu_hd_textures_reset_tracking();
  if (g_gl.vram) gl_restage_whole_vram();
  g_gl.hd_texture_mode = 0;
  g_gl.cpu_stale = 0;
  g_gl.stale_rect.valid = 0;
}

// Queued draws may still use cached textures, so they are flushed before any is deleted. The byte
// count and current entry are zeroed with the entries to stay in step.
void gl_renderer_clear_hd_texture_cache(void) {
  gl_flush_batches();
  for (GlHdCacheEntry& e : g_gl_hd_cache) {
    if (e.tex && g_gl.context) glDeleteTextures(1, &e.tex);
    e = GlHdCacheEntry{};
  }
  g_gl_hd_cache_bytes = 0;
  g_gl_hd_current = 0;
}

int gl_renderer_select_texture_bank(int bank) { return select_bank(bank); }

int gl_renderer_select_texture_bank_live_clut(int bank) {
  if (!select_bank(bank)) return 0;
  // Set after select_bank, which clears it. Bank 0 succeeds but leaves the flag at 0.
  s_bank_live_clut = bank != 0;
  return 1;
}

int gl_renderer_texture_banks_supported(void) {
  return g_gl.live && !g_gl.dual_raster && !g_gl.hd_texture_mode;
}

int gl_renderer_projective_supported(void) {
  return g_gl.live && g_gl.wide_target >= 0 && !g_gl.depth24 && !g_gl.dual_raster &&
         !g_gl.hd_texture_mode;
}

void gl_renderer_note_wide_triangle_recovery(int flag) {
  if (flag && g_gl.live && g_gl.wide_target >= 0) ++s_wide_recoveries;
}
u64 gl_renderer_wide_triangle_recovery_count(void) { return s_wide_recoveries; }

u64 gl_renderer_coh_total(void) { return s_coh_total; }

// Only the newest 65536 records can be read: with a total of 70000, index 4464 is the oldest and
// 4463 returns 0. The first test also keeps the unsigned subtraction from wrapping. A null out
// merely asks whether the record exists.
int gl_renderer_coh_get(u64 index, GlCohRecord* out) {
  if (index >= s_coh_total || s_coh_total - index > kGlCohRingSize) return 0;
  if (out) *out = s_coh_ring[index % kGlCohRingSize];
  return 1;
}

u64 gl_renderer_pres_total(void) { return s_pres_total; }

// Same rule with 4096 slots: after 5000 appends, the oldest readable index is 904.
int gl_renderer_pres_get(u64 index, GlPresRecord* out) {
  if (index >= s_pres_total || s_pres_total - index > kGlPresRingSize) return 0;
  if (out) *out = s_pres_ring[index % kGlPresRingSize];
  return 1;
}

// The caller's array must hold eight values: the flush total, then the seven reasons.
void gl_renderer_batch_diag(u64* out) {
  if (!out) return;
  out[0] = g_gl_draw_stats.tex_flushes;
  for (int i = 0; i < 7; ++i) out[1 + i] = g_gl_draw_stats.flush_reasons[i];
}

// The ratio is 0.0 while nothing has been marked, which avoids a division by zero.
u64 gl_renderer_perf_prim_split(double* textured_per_marked) {
  const GlDrawStats& s = g_gl_draw_stats;
  if (textured_per_marked) {
    *textured_per_marked =
        s.prims_marked ? static_cast<double>(s.textured_prepared) / static_cast<double>(s.prims_marked)
                       : 0.0;
  }
  return s.prims_marked;
}

u64 gl_renderer_perf_aggregate(int, GlPerfAggregate* out) {
  if (out) *out = GlPerfAggregate{};
  return 0;
}

u64 gl_renderer_perf_ticks(void) { return SDL_GetPerformanceCounter(); }
u64 gl_renderer_perf_frequency(void) { return SDL_GetPerformanceFrequency(); }

// Returns the live flag, so a 0 with a non-null out still delivers the limits and requested scale;
// fields that need a live renderer stay 0.
int gl_renderer_scale_info(GlScaleInfo* out) {
  if (!out) return 0;
  *out = GlScaleInfo{};
  out->requested_scale = g_gl.requested_scale;
  out->gl_max_scale = max_scale(g_gl.max_dim, g_gl.budget);
  out->gl_max_dim = g_gl.max_dim;
  out->gl_clamp_reason = g_gl.clamp_reasons;
  out->gl_alloc_retries = g_gl.alloc_retries;
  out->gl_budget_mib = static_cast<s32>(g_gl.budget >> 20);
  if (g_gl.live) {
    out->effective_scale = g_gl.scale;
    out->fbo_w = 1024 * g_gl.full_scale;
    out->fbo_h = 512 * g_gl.full_scale;
    out->hr_scale = g_gl.full_scale;
  }
  out->windowed = g_gl.window_on;
  if (g_hiw.tile_count > 0) {
    // The tile showing the current display, else the oldest.
    const HiwTile* shown = hiw_tile_containing(g_hiw.display_x0, g_hiw.display_x1);
    const HiwTile& t = shown ? *shown : g_hiw.tiles[0];
    // A tile covering columns 256 to 768 at scale 8 reports width 512 and a 4096 by 4096 target.
    out->hires_window_x = t.x_begin;
    out->hires_window_w = t.x_end - t.x_begin;
    out->hires_fbo_w = out->hires_window_w * g_gl.scale;
    out->hires_fbo_h = 512 * g_gl.scale;
    // Bytes are summed over all tiles and shifted once, so fractions of a MiB are not lost per
    // tile.
    u64 bytes = 0;
    for (int i = 0; i < g_hiw.tile_count; ++i) {
      bytes += hiw_tile_bytes(g_hiw.tiles[i].x_end - g_hiw.tiles[i].x_begin, g_gl.scale);
    }
    out->hires_window_mib = static_cast<s32>(bytes >> 20);
  }
  out->hires_window_grows = g_hiw.grows;
  out->hires_window_tiles = g_hiw.tile_count;
  if (g_gl.context && g_gl.window) {
    SDL_GetWindowSizeInPixels(g_gl.window, &out->drawable_w, &out->drawable_h);
  }
  return g_gl.live;
}

// Non-null pending and pack must each hold five values. Pending receives the upload count and the
// box enclosing all queued uploads, all zero when none is queued.
void gl_renderer_diag(u32* stale, s32* pending, s32* pack) {
  if (stale) *stale = g_gl.cpu_stale;
  if (pending) {
    std::memset(pending, 0, 5 * sizeof(s32));
    pending[0] = g_gl.upload_count;
    for (int i = 0; i < g_gl.upload_count; ++i) {
      const GlUploadEntry& e = g_gl.uploads[i];
      // The first entry seeds the box; starting from the zeros would pin its minimum corner at 0.
      // Uploads (10,20,30,40) and (5,25,50,35) give (5,20,50,40).
      if (i == 0) {
        pending[1] = e.x0, pending[2] = e.y0, pending[3] = e.x1, pending[4] = e.y1;
        continue;
      }
      pending[1] = std::min(pending[1], e.x0), pending[2] = std::min(pending[2], e.y0);
      pending[3] = std::max(pending[3], e.x1), pending[4] = std::max(pending[4], e.y1);
    }
  }
  if (pack) {
    const GlRect& r = g_gl.pack_rect;
    pack[0] = r.valid, pack[1] = r.x0, pack[2] = r.y0, pack[3] = r.x1, pack[4] = r.y1;
  }
}

void gl_renderer_present_probe_reset(void) {
  g_gl_draw_stats.presents = 0;
  g_gl_draw_stats.presents_skipped = 0;
  g_gl_draw_stats.dirty_marks = 0;
}

// Each counter is cleared only when its pointer is given, so a null leaves it counting. The
// countdown is reported but never reset.
void gl_renderer_present_probe_take(u64* skipped, u64* presents, u64* dirty_marks,
                                    s32* countdown) {
  if (skipped) {
    *skipped = g_gl_draw_stats.presents_skipped;
    g_gl_draw_stats.presents_skipped = 0;
  }
  if (presents) {
    *presents = g_gl_draw_stats.presents;
    g_gl_draw_stats.presents = 0;
  }
  if (dirty_marks) {
    *dirty_marks = g_gl_draw_stats.dirty_marks;
    g_gl_draw_stats.dirty_marks = 0;
  }
  if (countdown) *countdown = g_gl_draw_stats.present_countdown;
}

// Clips to the 1024 by 512 surface, then tests the 16-pixel tiles touched, so a dirty pixel
// elsewhere in a shared tile also returns 1.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
  if (w < 1 || h < 1 || !g_gl.live) return 0;
  // Ends summed in 64 bits: a wide rectangle far right must not wrap.
  const int x0 = std::max(x, 0), x1 = static_cast<int>(std::min<s64>(static_cast<s64>(x) + w, 1024));
  const int y0 = std::max(y, 0), y1 = static_cast<int>(std::min<s64>(static_cast<s64>(y) + h, 512));
  if (x1 <= x0 || y1 <= y0) return 0;
  // Ends are exclusive, hence the - 1: a rectangle ending at x = 32 does not touch column 2.
  const int c0 = x0 >> 4, c1 = (x1 - 1) >> 4;
  // One bit per column. For x = 40 and w = 30, columns 2 to 4 give 31 & ~3 = 28. Column 63 is
  // handled apart because shifting a 64-bit value by 64 is undefined.
  const u64 cols = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
  for (int r = y0 >> 4; r <= (y1 - 1) >> 4; ++r) {
    if (g_gl.dirty_tiles[r] & cols) return 1;
  }
  return 0;
}
