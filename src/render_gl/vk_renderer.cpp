/*
 * Two entry points with empty bodies; calling them changes nothing.
 */
#include "render_gl/vk_renderer.h"

void vk_renderer_set_display_aspect(int, int) {}
void vk_renderer_restage_vram_after_savestate(void) {}
