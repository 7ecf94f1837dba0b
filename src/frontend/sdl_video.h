// The frontend's thin layer over SDL's timer, 2D renderer and textures (and
// the few event-queue calls of wait loops outside the host frame). Every
// SDL video call of the frontend goes through here, so a move to another SDL
// version stays in this file and its .cpp; callers see only opaque handles.
#pragma once
#include "core/psx_types.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

extern "C" {

// SDL's last error text.
const char* psx_sdl_error(void);

// SDL milliseconds (32-bit; compare as signed differences).
u32 psx_sdl_ticks_ms(void);
// Replaces the millisecond source (null: SDL's own). Tests drive time with it.
typedef u32 (*PsxSdlTickSource)(void);
SKARVEL_TEST_SEAM void psx_sdl_set_tick_source(PsxSdlTickSource source);
// SDL milliseconds without the 32-bit wrap; the tick source above, when one
// is set, stands in for it.
u64 psx_sdl_ticks64_ms(void);

// What a wait loop outside the host frame (the netplay barrier) needs of SDL's
// event queue: the pump that drops window-close requests already queued, one
// event at a time reduced to what such a loop acts on, the gamepad refresh and
// a plain sleep.
enum PsxSdlWaitEvent {
  kPsxSdlWaitOther = 1,
  kPsxSdlWaitQuit = 2,
  kPsxSdlWaitEscapeDown = 3,
  kPsxSdlWaitGamepadChange = 4,  // a gamepad was added or removed
};
void psx_sdl_pump_drop_quit(void);
// The next queued event's kind, or 0 when the queue is empty.
int psx_sdl_poll_wait_event(void);
void psx_sdl_update_gamepads(void);
void psx_sdl_delay_ms(u32 ms);

// A 2D renderer on the window (accelerated when available, else software).
// Renderers made and destroyed here let texture caches know whether the
// renderer a texture was made on still exists.
SDL_Renderer* psx_sdl_renderer_create(SDL_Window* window, int vsync);
void psx_sdl_renderer_destroy(SDL_Renderer* renderer);
// Switches the renderer's vsync; 0 on success.
int psx_sdl_renderer_set_vsync(SDL_Renderer* renderer, int on);
// Letterboxed logical presentation size; 0 x 0 removes it. 0 on success.
int psx_sdl_set_logical_size(SDL_Renderer* renderer, int width, int height);
// The size drawing coordinates refer to: the logical presentation size when
// one with positive sides is set, else the output size. 0 when unknown.
int psx_sdl_draw_size(SDL_Renderer* renderer, int* width, int* height);
// The output size in pixels; 0 when unknown.
int psx_sdl_output_size(SDL_Renderer* renderer, int* width, int* height);
// Reads the whole render target (letterbox bars included) as tightly packed
// RGB24 rows into a malloc'd buffer the caller frees. 1 on success.
int psx_sdl_read_target_rgb24(SDL_Renderer* renderer, u8** pixels, int* width, int* height);

// A cached streaming texture and the renderer it was made on.
struct SdlTextureSlot {
  SDL_Texture* texture;
  int width, height;
  SDL_Renderer* renderer;
  u32 renderer_epoch;  // renderer destructions seen when it was made
};
// Draws ARGB8888 pixels (tightly packed rows) at (x, y), scaled to
// dst_w x dst_h (0: the image's size), with alpha blending, through the
// slot's texture, remade when the size or the renderer changed. A texture
// that cannot be made is skipped for this draw; when locking fails the
// texture is drawn with its previous content.
void sdl_blit_argb(SDL_Renderer* renderer, SdlTextureSlot* slot, const u32* pixels, int width, int height,
                   int x, int y, int dst_w, int dst_h);
// Destroys the slot's texture when its renderer still exists, and empties it.
void sdl_texture_slot_release(SdlTextureSlot* slot);

}  // extern "C"
