// Primitive tagging's ordering-table hooks as the GPU DMA channel sees them.
// Until primitive tagging lands this is its inert form: no UI pre-pass runs
// and the ordering-table rank is only kept, never used.
#pragma once
#include "core/psx_types.h"

// A linked-list transfer begins or ends (rank reset to 0xFFFF).
PSX_EXPORT void gpu_ws_begin_linked_list(void);
PSX_EXPORT void gpu_ws_end_linked_list(void);
// UI pre-pass over the list before the transfer starts.
PSX_EXPORT void gpu_ws_prepass_linked_list(u32 start);
// Rank restored with the DMA state.
PSX_EXPORT void gpu_ws_restore_linked_list_rank(s32 rank);
// A node reaches the GPU; an empty node advances the rank.
PSX_EXPORT void gpu_set_gp0_linked_list_node(u32 node, u32 word_count);
// Class of the primitive GP0 is executing, for native-wide drawing: 0 normal,
// 1 backdrop (stretched), 2 textured edge. Nothing is tagged yet: always 0.
PSX_EXPORT int psx_ws_prim_in_backdrop(void);
// 1 when the packet GP0 is executing carries a HUD tag; nothing is tagged yet.
PSX_EXPORT int psx_ws_prim_is_tagged(void);
// Background-phase bookkeeping per GP0 command byte; nothing reads it yet.
PSX_EXPORT void ws_bg_phase_note(u32 command);

// Primitive tags mods place on guest packets: HUD primitives with an anchor
// side (-1 left, 0 centre, 1 right), by packet or by the linked-list node in
// front of it; flat screen-mask quads; radial masks (flat or gouraud quads,
// radius scale 1..64); world primitives. Nothing is tagged until primitive
// tagging lands.
PSX_EXPORT void gpu_ws_tag_hud_primitive(u32 packet_address, int anchor);
PSX_EXPORT void gpu_ws_tag_hud_prim(u32 node_address, int anchor);
PSX_EXPORT void gpu_ws_tag_screen_mask_quad(u32 packet_address);
PSX_EXPORT void gpu_ws_tag_radial_screen_mask_quad(u32 packet_address, float radius_scale);
PSX_EXPORT void gpu_ws_tag_world_primitive(u32 packet_address);
