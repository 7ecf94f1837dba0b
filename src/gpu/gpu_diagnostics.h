// GPU diagnostics the debug server reads (transfer histories, command
// counters, the widescreen primitive census, the shaded-quad capture), the
// drawing-area and VRAM peeks, the inert GP0 capture ring, and the correction
// switches that mods and the debug server set. Histories, counters, census and
// capture live for the process; a GPU reset leaves them alone.
#pragma once
#include "core/psx_types.h"

// CPU-to-VRAM transfers recorded per run; later ones are not.
constexpr u32 GPU_A0_HISTORY_CAPACITY = 128;
// VRAM-to-CPU transfers kept, the newest overwriting the oldest.
constexpr u32 GPU_C0_HISTORY_CAPACITY = 256;
// Census records kept (24 bytes each, about 48 MiB, allocated on first use).
constexpr u64 GPU_CENSUS_CAPACITY = 2097152;
// Shaded quads one capture holds.
constexpr u32 GPU_SHADED_QUAD_CAPACITY = 32;
// Guest words at sp kept with each CPU-to-VRAM record.
constexpr int GPU_A0_STACK_WORDS = 10;

extern "C" {

struct GpuDrawArea {
  s32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
  s32 draw_offset_x, draw_offset_y;
};
static_assert(sizeof(GpuDrawArea) == 24);

struct GpuCensusRecord {
  u32 frame;
  u32 src_addr;
  s16 cam_x, cam_y;
  s16 x, y;
  s16 min_x, max_x;
  s16 base_x;      // draw_area_left
  u8 opcode;
  u8 tagged;
};
static_assert(sizeof(GpuCensusRecord) == 24);

struct GpuShadedQuad {
  s32 x[4];        // draw offset included
  s32 y[4];
  u32 colour[4];   // 24-bit
};
static_assert(sizeof(GpuShadedQuad) == 48);

// CPU-to-VRAM history.
PSX_EXPORT u32 gpu_get_a0_count(void);
PSX_EXPORT int gpu_get_a0_history(u32 i, u16* x, u16* y, u16* w, u16* h, u32* data0, u32* data1, u32* words);
PSX_EXPORT int gpu_get_a0_extra(u32 i, u32* function, u32* sp, u32* ra, u32* s1, u32* stack_words);
PSX_EXPORT int gpu_get_a0_src(u32 i, u32* s2, u32* a0, u32* a1, u32* frame);
// VRAM-to-CPU history, entry 0 the oldest kept.
PSX_EXPORT u64 gpu_get_c0_total(void);
PSX_EXPORT u32 gpu_get_c0_count(void);
PSX_EXPORT int gpu_get_c0_history(u32 i, u16* x, u16* y, u16* w, u16* h, u32* function, u32* sp, u32* s1,
                                  u32* data0, u32* data1, u32* words);
PSX_EXPORT u32 gpu_get_c0_frame(u32 i);

// Counters since start.
PSX_EXPORT u32 gpu_get_opcode_count(u32 command_byte);
PSX_EXPORT u64 gpu_get_gp0_count(void);
PSX_EXPORT void gpu_get_gp0_stats(u64* nop, u64* fill, u64* draw, u64* env, u64* copy);

// Census.
PSX_EXPORT void gpu_ws_census_set(int on);
PSX_EXPORT u64 gpu_ws_census_seq(void);
// Rows of frames first..last written as CSV through the diagnostic files'
// writer (core/diag_file.h); -1 when the path is refused or the file cannot
// be written, 0 when no census was ever collected (nothing is written).
PSX_EXPORT int gpu_ws_census_dump(u32 first_frame, u32 last_frame, const char* path);

PSX_EXPORT void gpu_get_draw_area(GpuDrawArea* out);
// VRAM pixel through the renderer; 0 outside 1024 x 512.
PSX_EXPORT u16 gpu_vram_peek(u32 x, u32 y);

PSX_EXPORT void gpu_arm_shaded_quad_capture(void);
// Disarms; *out points at the records; returns their count.
PSX_EXPORT u32 gpu_get_shaded_quad_capture(const GpuShadedQuad** out);

// The GP0 capture ring is not kept.
PSX_EXPORT void gpu_gp0_ring_set_frozen(int frozen);
PSX_EXPORT u64 gpu_gp0_ring_total(void);
PSX_EXPORT u32 gpu_gp0_ring_capacity(void);
PSX_EXPORT int gpu_gp0_ring_dump_frame(u32 frame, const char* path);
PSX_EXPORT void gpu_gp0_ring_frame_span(u32* first, u32* last);
PSX_EXPORT u32 gpu_gp0_ring_max_words(void);

// Correction switches.
PSX_EXPORT u32 gpu_texture_correction_hits(void);
PSX_EXPORT void psx_mod_set_native_wide_projection_correction(int on);
PSX_EXPORT int gpu_ws_native_wide_projection_correction(u32* recovered);
PSX_EXPORT void psx_mod_set_native_wide_near_clip(int on);
PSX_EXPORT int psx_mod_texture_banks_supported(void);

}  // extern "C"
