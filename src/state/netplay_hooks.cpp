// Inert rewind and self-check services.
#include "state/netplay_hooks.h"

void psx_rewind_poll(CPUState*, u32) {}
void psx_selfcheck_poll(CPUState*, u32) {}
int psx_selfcheck_enabled(void) { return 0; }

namespace {
int no_overlay_image(const u32** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
}  // namespace

int psx_rewind_needs_present(void) { return 0; }
int psx_rewind_overlay_image(const u32** pixels, int* width, int* height) {
  return no_overlay_image(pixels, width, height);
}
float psx_rewind_slide(void) { return 0.0f; }
int psx_savestate_menu_needs_present(void) { return 0; }
int psx_savestate_menu_overlay_image(const u32** pixels, int* width, int* height) {
  return no_overlay_image(pixels, width, height);
}
