// Inert replacement leases of the HD texture session: no session exists, so
// no draw gets a replacement. Alone in its file so tests can supply images.
#include <cstring>

#include "content/content_hooks.h"

int gpu_hd_textures_acquire_draw(u16, u16, u16, const int*, u32, int, GpuHdImage* image) {
  if (image) std::memset(image, 0, sizeof(*image));
  return 0;
}

void gpu_hd_textures_release_image(GpuHdImage* image) {
  if (image) std::memset(image, 0, sizeof(*image));
}

void gpu_hd_textures_note_applied(void) {}
