// Screenshot step of the SDL renderer present.
#include "frontend/present_screenshot.h"

#include <cstdio>
#include <cstdlib>

#include "frontend/png_writer.h"
#include "frontend/sdl_video.h"
#include "host/present_shot.h"

void sdl_present_screenshot(SDL_Renderer* renderer) {
  char path[kPresentShotPathMax + 1];
  if (!present_shot_take(path, sizeof path)) return;
  int ok = 0;
  u8* rgb = nullptr;
  int w = 0, h = 0;
  if (psx_sdl_read_target_rgb24(renderer, &rgb, &w, &h) && w > 0 && h > 0) {
    if (FILE* f = std::fopen(path, "wb")) {
      ok = png_write_rgb(f, rgb, static_cast<u32>(w), static_cast<u32>(h));
      // A failed close may have lost the last bytes: not a written file.
      if (std::fclose(f) != 0) ok = 0;
    }
  }
  std::free(rgb);
  present_shot_done(ok);
}
