// A window and software renderer under SDL's dummy video driver (no display
// needed), and a settable millisecond clock for the frontend's tick source.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frontend/sdl_video.h"

namespace sdl_test {

inline u32 g_now = 0;
inline u32 fake_ticks() { return g_now; }

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;

  Window(int w, int h) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    window = SDL_CreateWindow("test", 0, 0, w, h, SDL_WINDOW_HIDDEN);
    if (window) renderer = psx_sdl_renderer_create(window, 0);
  }
  ~Window() {
    psx_sdl_renderer_destroy(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void clear(u8 r, u8 g, u8 b) {
    SDL_SetRenderDrawColor(renderer, r, g, b, 255);
    SDL_RenderClear(renderer);
  }
  // The whole target as RGB24 rows.
  std::vector<u8> read(int* w, int* h) {
    u8* px = nullptr;
    if (!psx_sdl_read_target_rgb24(renderer, &px, w, h)) return {};
    std::vector<u8> out(px, px + static_cast<size_t>(*w) * *h * 3);
    std::free(px);
    return out;
  }
};

}  // namespace sdl_test
