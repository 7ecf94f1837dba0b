// Functions shared by the GPU core's files (ports, display, GP0 execution);
// not part of the GPU's contract with the rest of the program.
#pragma once
#include "core/psx_types.h"

// GP0 packet execution, run when gp0_cmd_buf holds a complete packet.
void gp0_execute_command(void);
// Decodes and draws the packet in gp0_cmd_buf.
void gp0_dispatch_command(u8 cmd);
// Vertex word to x (bits 0-10) and y (bits 16-26), 11-bit two's complement.
void parse_vertex(u32 word, s32* x, s32* y);
// Puts the wide-geometry detector back to "nothing recent" (reset, restore).
void gp0_wide_geometry_reset(void);
// Halts the guest with a one-line message formatted from a command byte and
// word into a 96-byte buffer; never returns.
[[noreturn]] void gpu_halt(const char* fmt, u32 cmd, u32 word);
// Split-screen detector back to "never seen" (GPU reset).
void gpu_split_reset(void);
// The vertical blank restarts the GPUSTAT poll count.
void gpu_reset_gpustat_polls(void);
