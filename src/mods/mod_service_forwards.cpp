// Services that hand a plugin's request to the engine that owns it: the
// widescreen engine's margins and primitive tags, and the displayed area.
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_core.h"
#include "mods/mod_services.h"

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_tag_hud_primitive(u32 packet_address, int anchor) { gpu_ws_tag_hud_primitive(packet_address, anchor); }
void psx_mod_anchor_hud_primitive(u32 node_address, int anchor) { gpu_ws_tag_hud_prim(node_address, anchor); }
void psx_mod_tag_screen_mask_quad(u32 packet_address) { gpu_ws_tag_screen_mask_quad(packet_address); }
void psx_mod_tag_radial_screen_mask_quad(u32 packet_address, float radius_scale) {
  gpu_ws_tag_radial_screen_mask_quad(packet_address, radius_scale);
}
void psx_mod_tag_world_primitive(u32 node_address, int world) { gpu_ws_tag_world_primitive(node_address, world); }

u32 psx_mod_display_width(void) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return static_cast<u32>(info.width);
}
u32 psx_mod_display_height(void) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return static_cast<u32>(info.height);
}
