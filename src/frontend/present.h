// Present paths: at the end of every host frame that is not skipped, the
// displayed area of VRAM goes to the screen. This build has one presenter,
// an SDL renderer with one streaming texture, fed a CPU-composited picture
// (native 4:3, widescreen, 24-bit movie or blank) corrected by 24-bit
// staging, 60 FPS smoothing and optional frame blending. Every present is
// recorded in the present ring. Guest thread only, except the smoothing
// switch (atomic).
#pragma once
#include <atomic>
#include <vector>

#include "core/psx_types.h"
#include "gpu/gpu_core.h"
#include "host/present_ring.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
struct SDL_Rect;

// Frame-blend copy: pictures up to 640 x 512 pixels.
constexpr u32 kFrameBlendMaxPixels = 0x50000;
// A present slower than this counts as slow; the third turns vsync off.
constexpr double kSlowPresentMs = 250.0;
constexpr u32 kSlowPresentsBeforeVsyncOff = 3;
// Pixels of the present buffer per scale step squared (640 x 576).
constexpr u64 kPresentPixelsPerScale2 = 640ull * 576ull;
// The highest scale the CPU present reads its picture at.
constexpr int kPresentScaleMax = 4;

// 60 FPS smoothing: the previous picture and what the last step decided.
struct Smooth60State {
  std::vector<u32> previous;
  u64 hash;
  u32 width, height;
  bool valid;
  bool repeated;
  bool announced;
};

extern Smooth60State g_smooth60;

extern "C" {

// The SDL renderer, its present texture (ARGB8888 streaming) and the present
// pixel buffer (0xFFRRGGBB); all only grow and live until session teardown.
extern __attribute__((visibility("default"))) SDL_Renderer* g_sdl_renderer;
extern __attribute__((visibility("default"))) SDL_Texture* g_sdl_present_texture;
extern __attribute__((visibility("default"))) u32* g_present_pixels;
extern __attribute__((visibility("default"))) u64 g_present_pixels_capacity;

// The present step of the host frame: one picture or one blank.
PSX_EXPORT void psx_present_frame(void);

// SDL_CreateRenderer with the default driver; mode above 1 turns vsync on.
PSX_EXPORT SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int mode, u32 flags);
// 1 when the pixel buffer holds at least that many pixels (growing it).
PSX_EXPORT int ensure_sdl_pixel_buf_capacity(u64 pixels);
// 0 when the present texture is at least that large (grown to the larger of
// old and wanted per side when not); -1 when it cannot be made (the old one
// stays).
PSX_EXPORT int ensure_sdl_present_texture(int width, int height);
PSX_EXPORT int psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src,
                                   const SDL_Rect* dst);
// Appends a present-ring record for this frame.
PSX_EXPORT PresentRingRecord* present_ring_commit(u8 kind, u16 width, u16 rows, u16 output_width);

// Shows the average of the old and new picture in the first vertical blank
// of each new picture of 30 FPS content; may rewrite the pixels.
PSX_EXPORT void smooth_60_present(u32* pixels, u32 width, u32 height, bool allowed);
PSX_EXPORT void smooth_60_reset(void);
PSX_EXPORT void psx_smooth_60fps_set(int on);
PSX_EXPORT int psx_smooth_60fps_get(void);

// 24-bit movie cut-over: when 24-bit, whether MDEC decoded within the last
// 30 units; the first two staged pictures after a movie starts are black.
PSX_EXPORT int depth24_cutover_tick(int depth24);
// Builds a 24-bit picture of frame height x width pixels.
PSX_EXPORT void depth24_stage_scanout(const GpuDisplayInfo* info, u32* pixels, u32 width);
// Staged pictures still to blank.
PSX_EXPORT int depth24_blank_countdown(void);
// After a load: disarmed, nothing to blank, previous-movie flag as given.
PSX_EXPORT void depth24_cutover_on_savestate_loaded(int depth24_now);
PSX_EXPORT void depth24_cutover_reset(void);
// Forgets the staged pictures still to blank; armed and movie marks stay.
PSX_EXPORT void depth24_cutover_clear_countdown(void);

// Start-up's presenter switch from the environment: PSX_GL_FORCE_CPU_PRESENT
// (set, not empty, not beginning with "0") forces the CPU present path.
PSX_EXPORT void present_apply_env_switches(void);
PSX_EXPORT int present_gl_force_cpu(void);
// Which presenter the session brought up: the OpenGL renderer (context and
// pipeline live) or the Vulkan presenter; neither means the SDL renderer.
PSX_EXPORT int present_gl_active(void);
PSX_EXPORT int present_vk_active(void);

// What a save-state load resets here: the smoothing state, the force-present
// flag, the depth-24 cut-over (disarmed, previous-movie flag = the current
// 24-bit state) and the pacer deadline.
PSX_EXPORT void psx_present_on_savestate_loaded(void);
// The next present is made even when it repeats a blank (after a load).
PSX_EXPORT void psx_present_mark_flush_after_load(void);
// The last SDL picture, for redraws while paused: 1 with both rectangles.
PSX_EXPORT int psx_present_last_sdl_frame(SDL_Rect* src, SDL_Rect* dst);
// Frees the renderer, texture and buffer and returns every present state to
// its process-start value (session teardown, tests).
PSX_EXPORT void psx_present_teardown(void);

}  // extern "C"
