// Inert HD texture session: no session.
#include "content/content_hooks.h"

void gpu_hd_textures_set_vram(u16* vram) { (void)vram; }
int gpu_hd_textures_active(void) { return 0; }
int gpu_hd_textures_dump_enabled(void) { return 0; }
void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
  (void)x, (void)y, (void)w, (void)h;
}
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const u16* pixels) {
  (void)x, (void)y, (void)w, (void)h, (void)pixels;
}
void gpu_hd_textures_observe_draw(u16 texpage, u16 clut_x, u16 clut_y, const int rect[4],
                                  u32 texture_window, int semi_enabled) {
  (void)texpage, (void)clut_x, (void)clut_y, (void)rect, (void)texture_window,
      (void)semi_enabled;
}
