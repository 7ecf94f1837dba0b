// The renderer's mode switches, capability queries and read-only
// diagnostics: coherence and present rings, scale information, upload and
// batch statistics, the present probe and the dirty-rectangle test.
#pragma once
#include "core/psx_types.h"

// Coherence ring: 65536 records, record n in slot n mod 65536.
constexpr int kGlCohRingSize = 65536;
// Present ring: 4096 records.
constexpr int kGlPresRingSize = 4096;
// Mod texture banks are numbered by 16 bits; bank 0 is none.
constexpr int kGlBankCount = 65536;

extern "C" {

struct GlCohRecord {
  u32 frame;  // low 32 bits of the host frame counter at append time
  u8 kind;    // GlCohKind
  u8 pad;
  s16 x0, y0, x1, y1;  // inclusive VRAM rectangle as its writer gave it
};
static_assert(sizeof(GlCohRecord) == 16);
static_assert(offsetof(GlCohRecord, x0) == 6);

struct GlPresRecord {
  u32 frame;          // low 32 bits of the host frame counter
  u32 time_ms;        // SDL milliseconds
  u8 kind;            // 0 VRAM, 1 native-wide, 2 CPU frame, 3 blank, 4 blended, 5 stereo
  u8 centre_rgb[3];   // probe only: back-buffer pixel at the viewport centre
  u16 gl_error;       // probe only
  s16 src_x, src_y, src_w, src_h;
  s16 vp_x, vp_y, vp_w, vp_h;  // GL convention, y from the bottom
  u8 src_rgb[3];      // probe only, kind 0: high-resolution texel at the source centre
  u8 src_sampled;     // 1 when src_rgb was read
};
static_assert(sizeof(GlPresRecord) == 36);
static_assert(offsetof(GlPresRecord, src_x) == 14);
static_assert(offsetof(GlPresRecord, src_rgb) == 30);

// Scale and limits, twenty 32-bit fields in this order.
struct GlScaleInfo {
  s32 requested_scale, effective_scale, gl_max_scale, gl_max_dim, gl_clamp_reason;
  s32 gl_alloc_retries, gl_budget_mib, fbo_w, fbo_h, drawable_w, drawable_h, hr_scale;
  s32 windowed, hires_window_x, hires_window_w, hires_fbo_w, hires_fbo_h;
  s32 hires_window_grows, hires_window_tiles, hires_window_mib;
};
static_assert(sizeof(GlScaleInfo) == 80);

// Eighteen doubles; this renderer measures no GPU time.
struct GlPerfAggregate {
  double v[18];
};

PSX_EXPORT void gl_renderer_set_wide_fast(int on);
PSX_EXPORT int gl_renderer_get_wide_fast(void);
PSX_EXPORT void gl_renderer_set_texture_window_batching(int on);
PSX_EXPORT int gl_renderer_get_texture_window_batching(void);
PSX_EXPORT void gl_renderer_set_ws_ablate(int mode);
PSX_EXPORT int gl_renderer_get_ws_ablate(void);
PSX_EXPORT void gl_renderer_set_cpu_auth_dual(int on);
PSX_EXPORT int gl_renderer_cpu_auth_dual(void);
PSX_EXPORT void gl_renderer_set_hd_texture_mode(int on);
PSX_EXPORT int gl_renderer_hd_texture_mode(void);
PSX_EXPORT void gl_renderer_clear_hd_texture_cache(void);
PSX_EXPORT int gl_renderer_select_texture_bank(int bank);
PSX_EXPORT int gl_renderer_select_texture_bank_live_clut(int bank);
PSX_EXPORT int gl_renderer_projective_supported(void);
PSX_EXPORT void gl_renderer_note_wide_triangle_recovery(int flag);
PSX_EXPORT u64 gl_renderer_wide_triangle_recovery_count(void);

PSX_EXPORT u64 gl_renderer_coh_total(void);
PSX_EXPORT int gl_renderer_coh_get(u64 index, GlCohRecord* out);
PSX_EXPORT u64 gl_renderer_pres_total(void);
PSX_EXPORT int gl_renderer_pres_get(u64 index, GlPresRecord* out);
PSX_EXPORT void gl_renderer_batch_diag(u64* out);
PSX_EXPORT u64 gl_renderer_perf_prim_split(double* textured_per_marked);
PSX_EXPORT u64 gl_renderer_perf_aggregate(int frame_class, GlPerfAggregate* out);
PSX_EXPORT u64 gl_renderer_perf_ticks(void);
PSX_EXPORT u64 gl_renderer_perf_frequency(void);
PSX_EXPORT int gl_renderer_scale_info(GlScaleInfo* out);
PSX_EXPORT void gl_renderer_diag(u32* stale, s32* pending, s32* pack);
PSX_EXPORT void gl_renderer_present_probe_reset(void);
PSX_EXPORT void gl_renderer_present_probe_take(u64* skipped, u64* presents, u64* dirty_marks,
                                               s32* countdown);
PSX_EXPORT int gl_renderer_present_rect_dirty(int x, int y, int w, int h);

}  // extern "C"

// Renderer-internal counters the drawing and present paths feed.
struct GlDrawStats {
  u64 tex_flushes;
  u64 flush_reasons[7];
  u64 prims_marked;
  u64 textured_prepared;
  u64 presents, presents_skipped;
  u64 dirty_marks;  // operations that marked present dirty tiles
  s32 present_countdown;
};
extern GlDrawStats g_gl_draw_stats;
// Appends a present-ring record (the present paths fill it).
void gl_pres_append(const GlPresRecord& r);
// The selected bank texture (0 none) and whether its palette comes from
// the raw surface.
unsigned int gl_selected_bank_texture(void);
int gl_bank_live_clut(void);
// Deletes every bank texture (with a context) and clears the selection.
void gl_release_bank_textures(int have_context);
