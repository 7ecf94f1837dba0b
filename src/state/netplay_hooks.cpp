// Inert rewind and self-check services.
#include "state/netplay_hooks.h"
#include "state/overlay_raster.h"

void psx_rewind_poll(CPUState*, u32) {}
void psx_selfcheck_poll(CPUState*, u32) {}
int psx_selfcheck_enabled(void) { return 0; }

int psx_rewind_needs_present(void) { return 0; }
int psx_rewind_overlay_image(const u32** pixels, int* width, int* height) {
  return overlay_hand_out(nullptr, pixels, width, height);
}
float psx_rewind_slide(void) { return 0.0f; }
