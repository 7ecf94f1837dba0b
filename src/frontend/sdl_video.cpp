// SDL2 forms of the frontend's video and timer layer.
#include "frontend/sdl_video.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace {

// While set, it replaces both the 32-bit and the 64-bit clock.
PsxSdlTickSource s_tick_source = nullptr;
// Counts renderer destructions. A texture made under an older count may
// belong to a destroyed renderer (whose address a new one can reuse), so it
// is forgotten, never destroyed: SDL freed it with its renderer.
u32 s_renderer_epoch = 0;

}  // namespace

const char* psx_sdl_error(void) { return SDL_GetError(); }

u32 psx_sdl_ticks_ms(void) { return s_tick_source ? s_tick_source() : static_cast<u32>(SDL_GetTicks()); }

void psx_sdl_set_tick_source(PsxSdlTickSource source) { s_tick_source = source; }

// A replacement source is only widened from 32 bits, so its value still wraps at 2^32.
u64 psx_sdl_ticks64_ms(void) { return s_tick_source ? s_tick_source() : static_cast<u64>(SDL_GetTicks64()); }

// The pump comes first: it moves the system's waiting events into SDL's queue, where the flush can
// then remove the close requests.
void psx_sdl_pump_drop_quit(void) {
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_QUIT);
}

// Takes one event off the queue. Events of no interest return kPsxSdlWaitOther rather than 0, so a
// loop that drains until 0 does not stop early at a mouse move.
int psx_sdl_poll_wait_event(void) {
  SDL_Event e;
  if (!SDL_PollEvent(&e)) return 0;
  switch (e.type) {
    case SDL_QUIT:
      return kPsxSdlWaitQuit;
    case SDL_KEYDOWN:
      return e.key.keysym.sym == SDLK_ESCAPE ? kPsxSdlWaitEscapeDown : kPsxSdlWaitOther;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      return kPsxSdlWaitGamepadChange;
    default:
      return kPsxSdlWaitOther;
  }
}

void psx_sdl_update_gamepads(void) { SDL_GameControllerUpdate(); }

void psx_sdl_delay_ms(u32 ms) { SDL_Delay(ms); }

SDL_Renderer* psx_sdl_renderer_create(SDL_Window* window, int vsync) {
  if (!window) return nullptr;
  const Uint32 flags = vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
  SDL_Renderer* r = SDL_CreateRenderer(window, -1, flags | SDL_RENDERER_ACCELERATED);
  // The software attempt keeps the vsync flag, so the fallback is asked for the same pacing.
  if (!r) r = SDL_CreateRenderer(window, -1, flags | SDL_RENDERER_SOFTWARE);
  return r;
}

void psx_sdl_renderer_destroy(SDL_Renderer* renderer) {
  if (!renderer) return;
  SDL_DestroyRenderer(renderer);
  // Texture slots compare their stored count with this one, so a renderer destroyed without
  // passing here would leave them holding freed textures.
  s_renderer_epoch += 1;
}

int psx_sdl_renderer_set_vsync(SDL_Renderer* renderer, int on) {
  return renderer ? SDL_RenderSetVSync(renderer, on ? 1 : 0) : -1;
}

int psx_sdl_set_logical_size(SDL_Renderer* renderer, int width, int height) {
  if (!renderer) return -1;
  return SDL_RenderSetLogicalSize(renderer, width, height);
}

// On failure both outputs are set to 0, so callers do not read stale sizes.
int psx_sdl_output_size(SDL_Renderer* renderer, int* width, int* height) {
  int w = 0, h = 0;
  const bool ok = renderer && SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w > 0 && h > 0;
  if (width) *width = ok ? w : 0;
  if (height) *height = ok ? h : 0;
  return ok ? 1 : 0;
}

// With a null renderer the logical size stays 0 x 0, and the output-size path then reports
// failure.
int psx_sdl_draw_size(SDL_Renderer* renderer, int* width, int* height) {
  int w = 0, h = 0;
  if (renderer) SDL_RenderGetLogicalSize(renderer, &w, &h);
  if (w > 0 && h > 0) {
    if (width) *width = w;
    if (height) *height = h;
    return 1;
  }
  return psx_sdl_output_size(renderer, width, height);
}

// The result is cleared first, so it is null on each later failure; width and height are written
// only on success.
int psx_sdl_read_target_rgb24(SDL_Renderer* renderer, u8** pixels, int* width, int* height) {
  if (!pixels) return 0;
  *pixels = nullptr;
  int w = 0, h = 0;
  if (!psx_sdl_output_size(renderer, &w, &h)) return 0;
  // SDL2 reads only inside the viewport, which a logical size letterboxes;
  // lift it for the read so the bars come along, then put it back.
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(renderer, &lw, &lh);
  const bool logical = lw > 0 && lh > 0;
  if (logical) SDL_RenderSetLogicalSize(renderer, 0, 0);
  // Rows have no padding: a 1280-pixel row takes 3840 bytes.
  const size_t pitch = static_cast<size_t>(w) * 3;
  u8* buf = static_cast<u8*>(std::malloc(pitch * static_cast<size_t>(h)));
  const bool ok = buf && SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, buf,
                                              static_cast<int>(pitch)) == 0;
  // Put back before the result is checked, so a failed read or allocation does not leave the
  // renderer without its logical size.
  if (logical) SDL_RenderSetLogicalSize(renderer, lw, lh);
  if (!ok) {
    std::free(buf);
    return 0;
  }
  *pixels = buf;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

// The count is shared by all renderers, so destroying any of them makes older slots drop their
// texture pointer without a destroy call. The slot is emptied either way and can be used again.
void sdl_texture_slot_release(SdlTextureSlot* slot) {
  if (!slot) return;
  if (slot->texture && slot->renderer_epoch == s_renderer_epoch) SDL_DestroyTexture(slot->texture);
  *slot = SdlTextureSlot{};
}

void sdl_blit_argb(SDL_Renderer* renderer, SdlTextureSlot* slot, const u32* pixels, int width, int height,
                   int x, int y, int dst_w, int dst_h) {
  if (!renderer || !slot || !pixels || width <= 0 || height <= 0) return;
  // The address alone cannot prove it is the same renderer, so the count must match as well.
  const bool reusable = slot->texture && slot->width == width && slot->height == height &&
                        slot->renderer == renderer && slot->renderer_epoch == s_renderer_epoch;
  if (!reusable) {
    // The old texture goes before the new one is made; if that fails, the slot stays empty and the
    // next draw tries again.
    sdl_texture_slot_release(slot);
    SDL_Texture* t =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!t) return;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    *slot = SdlTextureSlot{t, width, height, renderer, s_renderer_epoch};
  }
  void* dst = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(slot->texture, nullptr, &dst, &pitch) == 0) {
    const size_t row = static_cast<size_t>(width) * 4;
    // Copied row by row because the locked texture's pitch may be wider than the picture: for a
    // width of 100, each row copies 400 bytes but advances by pitch in the texture.
    for (int r = 0; r < height; ++r)
      std::memcpy(static_cast<u8*>(dst) + static_cast<size_t>(r) * pitch, pixels + static_cast<size_t>(r) * width,
                  row);
    SDL_UnlockTexture(slot->texture);
  }
  // Each side falls back separately: a 64x32 image with dst_w 128 and dst_h 0 is drawn at 128x32.
  const SDL_Rect rect{x, y, dst_w ? dst_w : width, dst_h ? dst_h : height};
  SDL_RenderCopy(renderer, slot->texture, nullptr, &rect);
}
