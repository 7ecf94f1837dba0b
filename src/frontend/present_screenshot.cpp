// Screenshot step of the SDL renderer present.
#include "frontend/present_screenshot.h"

#include <cstdio>
#include <cstdlib>

#include "debug/debug_server.h"
#include "frontend/sdl_video.h"
#include "host/present_shot.h"

// Once a request has been taken, present_shot_done runs on success and failure alike, so the
// requester gets an answer.
void sdl_present_screenshot(SDL_Renderer* renderer) {
  char path[kPresentShotPathMax + 1];
  if (!present_shot_take(path, sizeof path)) return;
  int ok = 0;
  u8* rgb = nullptr;
  int w = 0, h = 0;
  if (psx_sdl_read_target_rgb24(renderer, &rgb, &w, &h) && w > 0 && h > 0) {
    ok = debug_save_png_rgb(path, rgb, static_cast<u32>(w), static_cast<u32>(h));
  }
  // Starts as null, so this is harmless when the read produced no buffer.
  std::free(rgb);
  present_shot_done(ok);
}
