// The GPU's registers, shared by the files of the GPU core (ports, display,
// GP0 execution) and by its state section. Field names are the register names
// of the co-simulation dump; the order is the state section's order.
#pragma once
#include "core/psx_types.h"
#include "gpu/gpu_core.h"

// Longest GP0 packet is 12 words; the buffer holds 16.
constexpr int kGp0CmdBufWords = 16;

enum Gp0State : u32 {
  GP0_IDLE = 0,
  GP0_GATHER = 1,
  GP0_CPU_TO_VRAM = 2,
  GP0_POLYLINE_FLAT = 3,
  GP0_POLYLINE_SHADED = 4,
};

struct GpuState {
  // Draw mode (GP0 E1h) and environment.
  u32 texpage_x, texpage_y, semi_transparency, texpage_colors;
  u32 dither_enabled, draw_to_display, texture_disable;
  u32 texture_window_value;
  u32 set_mask_bit, check_mask_bit;
  u32 interlace_field, reverse_flag;
  u32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;  // inclusive, 10 bits
  s32 draw_offset_x, draw_offset_y;                                      // 11-bit signed
  // Display mode (GP1 08h) and status.
  u32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
  u32 display_disabled, irq1_flag, dma_direction, lcf;
  u32 display_area_x, display_area_y;
  u32 h_display_x1, h_display_x2, v_display_y1, v_display_y2;
  u32 gpuread_latch;
  u32 gp0_state;  // Gp0State
  u32 gp0_cmd_buf[kGp0CmdBufWords];
  u32 gp0_words_collected, gp0_words_needed;
  u32 gp0_next_source_addr;  // 0xFFFFFFFF (-1) after a reset
  u32 gp0_cmd_source_addr;
  // Polyline in progress (previous vertex has the draw offset applied).
  u16 polyline_color;
  s32 polyline_prev_x, polyline_prev_y;
  u16 polyline_prev_c;
  u32 polyline_semi_trans;
  s32 polyline_has_prev;
  // CPU-to-VRAM stream.
  u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
  u32 vram_write_remaining;
  // VRAM-to-CPU stream.
  u32 vram_read_active;
  u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
  // 24-bit presentation.
  s32 depth24_upload_edge;   // VRAM x right of the widest 24-bit upload (0 = none)
  s32 depth24_present_hold;  // frames
  s32 last_v_range_lines;
};

extern GpuState g_gpu;
extern u16 vram[kVramPixels];

// Draw-offset statistics (GP0 E5h) of the frame in progress and the last one.
extern "C" {
extern __attribute__((visibility("default"))) s32 g_doff_min_last;
extern __attribute__((visibility("default"))) s32 g_doff_max_last;
extern __attribute__((visibility("default"))) s32 g_doff_cnt_last;
}
extern s32 g_doff_min_cur, g_doff_max_cur, g_doff_cnt_cur;

// Display-start x values seen through GP1(05h), oldest first: one per
// buffer, its first start (a shaken start is the same buffer).
constexpr int kDisplayStartSlots = 4;
extern int g_display_start_x[kDisplayStartSlots];
extern int g_display_start_count;
// 1 when x falls in a remembered buffer: within the shake span of its start,
// as the native-wide surfaces find their buffer.
int gpu_display_start_known(int x);

// Counters: all GP0 words, commands per byte and the five command classes.
extern u64 g_gp0_word_count;
extern u32 g_gp0_opcode_count[256];
enum GpuCmdClass { GPU_CLASS_NOP, GPU_CLASS_FILL, GPU_CLASS_DRAW, GPU_CLASS_ENV, GPU_CLASS_COPY, GPU_CLASS_COUNT };
extern u64 g_gp0_class_count[GPU_CLASS_COUNT];
