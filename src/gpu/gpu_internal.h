// Functions shared by the GPU core's files (ports, display, GP0 execution);
// not part of the GPU's contract with the rest of the program.
#pragma once
#include "core/psx_types.h"

// The 24-bit colour of a command word reduced to 15 bits (top 5 bits each).
inline u16 rgb15(u32 word) {
  return static_cast<u16>(((word >> 3) & 0x1F) | (((word >> 11) & 0x1F) << 5) | (((word >> 19) & 0x1F) << 10));
}

// GP0 packet execution, run when gp0_cmd_buf holds a complete packet.
void gp0_execute_command(void);
// Decodes and draws the packet in gp0_cmd_buf.
void gp0_dispatch_command(u8 cmd);
// Vertex word to x (bits 0-10) and y (bits 16-26), 11-bit two's complement.
// Inline: every polygon packet decodes its vertices several times.
inline void parse_vertex(u32 word, s32* x, s32* y) {
  *x = static_cast<s32>(word << 21) >> 21;
  *y = static_cast<s32>((word >> 16) << 21) >> 21;
}
// Puts the wide-geometry detector and the widescreen scene stamps back to
// "nothing recent" and clears the 3D hold (reset, restore).
void gp0_wide_geometry_reset(void);
// Halts the guest with a one-line message formatted from a command byte and
// word into a 96-byte buffer; never returns.
[[noreturn]] void gpu_halt(const char* fmt, u32 cmd, u32 word);
// Split-screen detector back to "never seen" (GPU reset).
void gpu_split_reset(void);
// The vertical blank restarts the GPUSTAT poll count.
void gpu_reset_gpustat_polls(void);
// GPUSTAT poll count (the render-pass checkpoint keeps it).
u32 gpu_gpustat_polls(void);
void gpu_set_gpustat_polls(u32 polls);
// What a render-pass checkpoint keeps of the split-screen detector.
struct GpuSplitFrameState {
  bool left_seen, right_seen;
  u16 noted_w, noted_h;
};
GpuSplitFrameState gpu_split_frame_state(void);
void gpu_set_split_frame_state(const GpuSplitFrameState& s);
// Diagnostic histories fed by the transfers (gpu_diagnostics.cpp).
void gpu_history_a0_start(void);
void gpu_history_a0_word(u32 word);
void gpu_history_c0_start(void);
void gpu_history_c0_word(u32 word);
// Census record of a drawing command about to execute (census on only).
void gpu_census_note(u8 cmd, s32 x0, s32 y0, s32 min_x, s32 max_x);
int gpu_census_enabled(void);
// One drawn shaded quad (38h-3Bh), positions with the draw offset.
void gpu_shaded_quad_note(const int* x, const int* y, const u32* packet);
// Native-wide projection correction recovered one precise vertex.
void gpu_ws_note_projection_recovered(void);
