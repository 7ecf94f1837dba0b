// Inert Vulkan presenter.
#include "render_gl/vk_presenter.h"

#include <cstring>

// Presenter entries that keep no state: init and the presents with a result answer 0, and the void
// calls return at once.
int vk_renderer_init_context(SDL_Window*) { return 0; }
void vk_renderer_shutdown(void) {}
int vk_renderer_present_vram(void) { return 0; }
int vk_renderer_present_wide(void) { return 0; }
void vk_renderer_present_cpu(const u32*, int, int) {}
void vk_renderer_present_blank(void) {}
void vk_renderer_sync_cpu(void) {}
void vk_renderer_restage_vram_after_savestate(void) {}
void vk_renderer_set_present_mode(int) {}
void vk_renderer_set_display_aspect(int, int) {}

int vk_perf_json(char* buffer, size_t size) {
  // Three bytes hold both brackets and the terminator, which the returned length leaves out.
  if (!buffer || size < 3) return 0;
  std::memcpy(buffer, "[]", 3);
  return 2;
}

