// GPU core: the emulated GPU's register side. Owns VRAM, takes every word
// written to the GP0 (drawing) and GP1 (display control) ports, answers
// GPUSTAT and GPUREAD, derives the displayed picture from the display
// registers and runs the per-frame vertical-blank step that hands control to
// the host frame. Everything runs on the main thread.
#pragma once
#include "core/psx_types.h"

// VRAM: 1024 x 512 16-bit pixels, row stride 2048 bytes, 15-bit BGR with the
// mask bit in bit 15. Pixel (x, y) is element y * 1024 + x.
constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;
constexpr int kVramPixels = kVramWidth * kVramHeight;
constexpr u32 kVramBytes = kVramPixels * 2;

extern "C" {

// The displayed picture as the GP1 registers describe it (ten signed 32-bit
// fields, in this order).
struct GpuDisplayInfo {
  s32 display_x;        // VRAM x of the display start
  s32 display_y;        // VRAM y of the display start
  s32 width;            // displayed width in pixels, at most 640
  s32 height;           // visible lines, at most 512
  s32 frame_height;     // lines of the whole output frame
  s32 top_offset;       // 24-bit: lines above the first visible line (else 0)
  s32 top_cut;          // 24-bit: range lines above the first displayable one
  s32 screen_offset_y;  // vertical centring offset against the frame centre
  s32 depth24;          // 1 in 24-bit colour mode
  s32 disabled;         // 1 while the display is off
};
static_assert(sizeof(GpuDisplayInfo) == 40);

typedef void (*GpuVblankCallback)(void);

PSX_EXPORT void gpu_init(void);
PSX_EXPORT void gpu_set_power_on_video_mode(int pal);
PSX_EXPORT void gpu_write_gp0(u32 word);
PSX_EXPORT void gpu_write_gp1(u32 word);
PSX_EXPORT u32 gpu_read_gpustat(void);
PSX_EXPORT u32 gpu_read_gpuread(void);
// Guest address the next GP0 word comes from (DMA passes each word's RAM
// address, the I/O port its own address).
PSX_EXPORT void gpu_set_gp0_source(u32 addr);

PSX_EXPORT void gpu_vblank_tick(void);
PSX_EXPORT void gpu_set_vblank_callback(GpuVblankCallback cb);
PSX_EXPORT void gpu_vblank_flush_present(void);
PSX_EXPORT void gpu_vblank_arm_deferred_present(void);
PSX_EXPORT int gpu_vblank_present_pending(void);
PSX_EXPORT void gpu_vblank_clear_deferred_present(void);
PSX_EXPORT void gpu_vblank_release_present_flush_guard(void);

PSX_EXPORT GpuDisplayInfo* gpu_get_display_info(GpuDisplayInfo* info);
// gpu_get_display_info's width alone (asked per primitive).
PSX_EXPORT s32 gpu_display_width(void);
PSX_EXPORT int gpu_display_is_depth24(void);
// Pixel x of a displayed line (lines wrap at 512) in the record's colour depth;
// null reads the current display.
PSX_EXPORT void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int line, u8* r, u8* g,
                                      u8* b);
PSX_EXPORT u32 gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int line);
PSX_EXPORT void gpu_depth24_present_row(const GpuDisplayInfo* info, int line, u32* out,
                                        int count);
PSX_EXPORT int gpu_depth24_rgb_limit(int x, int n);
PSX_EXPORT void gpu_depth24_upload_span_reset(void);
PSX_EXPORT int gpu_depth24_present_hold_tick(void);
PSX_EXPORT void gpu_depth24_on_savestate_loaded(void);
// 0 raw, 1 crt, 2 composite, 3 trinitron; other values mean 0.
PSX_EXPORT void gpu_set_screen_kind(int kind);
PSX_EXPORT void gpu_get_crtc_debug(int* h_x1, int* h_x2, int* v_y1, int* v_y2, int* hres1,
                                   int* hres2);

// GPUSTAT polls answered with a forced vertical blank (PSX_POLLHACK_VBLANK).
extern __attribute__((visibility("default"))) u64 g_pollhack_vblank_count;

PSX_EXPORT u16* gpu_get_vram(void);
PSX_EXPORT u16* gpu_get_vram_ptr(void);
PSX_EXPORT u32 gpu_get_vram_bytes(void);

}  // extern "C"

// Internal to the GPU (the core, GP0 execution, state section).
void gpu_reset_state(int clear_vram);
// Packet length of a GP0 command byte: words, -1 for polylines, 0 unknown.
int gp0_command_word_count(u8 cmd);
void gp0_commit_cpu_to_vram(void);
// Split-screen detector note after GP0(E3h)/GP0(E4h).
void split_trace_note_draw_area(void);
// Both halves of the split-screen detector drawn within the last 8 frames.
int gpu_split_screen_active(void);
// Frames since each half was last drawn on its own (255: never, saturating).
void gpu_split_ages(int* left, int* right);
