// Primitive tagging: which GP0 packets in guest RAM play which role (HUD,
// backdrop, reveal rectangle, screen mask, repeated rectangle, world), the
// backdrop classification of the primitive GP0 is executing, the
// ordering-table rank of the running linked list and the UI pre-pass that
// groups the 2D primitives drawn on top of the scene before the list is
// sent. Tables are keyed by guest address and stamped with the host frame; a
// tag is live while it is at most 2 frames old. Main thread only.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct CPUState;

// ---- tag tables -------------------------------------------------------------

constexpr int kWsTagSlots = 4096;      // the hashed 4096-slot tables
constexpr int kWsSmallTagSlots = 256;  // repeat-rect and radial tables
constexpr int kWsTagProbes = 8;
constexpr int kWsRoleProbes = 4;
constexpr u32 kWsTagLiveFrames = 2;  // live while now - frame <= 2

// ws_tags: sprite tags (empty when address is 0).
struct WsSpriteTag {
  u32 address, frame;
  s32 value;
};
static_assert(sizeof(WsSpriteTag) == 12);

// HUD anchor, background, reveal-clear and screen-mask tags.
struct WsPacketTag {
  u32 address, frame;
  u8 side;  // 255 left, 0 centre, 1 right
  u8 used;
  u8 pad[6];
  u64 word_count, hash;
};
static_assert(sizeof(WsPacketTag) == 32);
static_assert(offsetof(WsPacketTag, side) == 8 && offsetof(WsPacketTag, used) == 9);
static_assert(offsetof(WsPacketTag, word_count) == 16 && offsetof(WsPacketTag, hash) == 24);

struct WsRepeatTag {
  u32 address, frame, repeat;
  u8 used;
  u8 pad[3];
  u64 word_count, hash;
};
static_assert(sizeof(WsRepeatTag) == 32);
static_assert(offsetof(WsRepeatTag, used) == 12 && offsetof(WsRepeatTag, word_count) == 16);

struct WsRadialTag {
  u32 address, frame;
  u8 consumer;  // kept by the radial-mask transform
  u8 used;
  u8 consumer_state[6];
  u64 word_count, hash;
  float scale;
};
static_assert(sizeof(WsRadialTag) == 40);
static_assert(offsetof(WsRadialTag, used) == 9 && offsetof(WsRadialTag, word_count) == 16);
static_assert(offsetof(WsRadialTag, scale) == 32);

struct WsPrimitiveRole {
  u32 address, frame;
  u8 hud_side;  // 255 left, 0 centre, 1 right
  u8 world;
  u8 pad[2];
};
static_assert(sizeof(WsPrimitiveRole) == 12);

extern WsSpriteTag ws_tags[kWsTagSlots];
extern WsPacketTag ws_hud_anchor_tags[kWsTagSlots];
extern WsPacketTag ws_background_tags[kWsTagSlots];
extern WsPacketTag ws_reveal_clear_tags[kWsTagSlots];
extern WsPacketTag ws_screen_mask_tags[kWsTagSlots];
extern WsRepeatTag ws_repeat_rect_tags[kWsSmallTagSlots];
extern WsRadialTag ws_radial_screen_mask_tags[kWsSmallTagSlots];
extern WsPrimitiveRole ws_primitive_roles[kWsTagSlots];

// Packet identity: FNV-1a 64 over the words' little-endian bytes, finalised
// as (count XOR hash) x prime. The empty packet gives 0x44BD2BD473CCF799.
u64 ws_packet_hash(const u32* words, u32 count);
// Lookup of a packet tag: 1 live with the same word count and hash (the
// tag's side, as -1/0/1, to *anchor), 0 none, -1 stale, -2 changed.
int ws_hud_anchor_lookup_result(const WsPacketTag* table, u32 key, const u32* words, u32 count, int* anchor);
// Live primitive role of a node key (4 probes, null when none).
const WsPrimitiveRole* ws_primitive_role_lookup(u32 key);
// Live sprite tag of a key (8 probes, null when none or for key 0).
const WsSpriteTag* ws_sprite_tag_lookup(u32 key);
// Radial screen-mask and repeated-rectangle tags of a packet, with the
// result codes of ws_hud_anchor_lookup_result; on a match the scale or the
// period goes to the out value.
int ws_radial_mask_lookup(u32 key, const u32* words, u32 count, float* scale);
int ws_repeat_rect_lookup(u32 key, const u32* words, u32 count, u32* period);
// A GPU reset: the six hashed packet tables' slots unused, the background-
// tagged flag cleared. A state restore clears only the flag.
void ws_tagging_gpu_reset(void);
void ws_tagging_state_restored(void);

// ---- UI pre-pass ------------------------------------------------------------

constexpr int kWsPrepassNodes = 8192;
constexpr int kWsPrepassItems = 2048;
constexpr int kWsPrepassDroppedLog = 8;
constexpr u32 kWsPrepassWalkLimit = 0x40001;
constexpr u16 kWsNoRank = 0xFFFF;

struct WsPrepassNode {
  u32 address, header;
  u64 word_count, hash;
};

struct WsPrepassItem {
  u32 key;
  s32 x, w, y, h, anchor;
  u32 root, source;
  u16 rank;
  s32 y0, h0;  // copies grouping leaves alone
  u8 command, full_width_area, split_centre, not_axis;
  u64 word_count, hash;
};

struct WsPrepassDropped {
  u8 op;
  u16 rank;
  s32 x, w, y, h;
};

struct WsPrepassState {
  WsPrepassItem items[kWsPrepassItems];
  u8 keep[kWsPrepassItems];
  u32 group_count, node_count;
  u32 rej_opcode, rej_not_axis, rej_degenerate, rej_too_big, rej_cap, rej_rank, rej_stale;
  u32 backing_panels, enclosed_parts;
  u16 selected_rank;
  u8 dense;
  u32 dropped_count;
  WsPrepassDropped dropped[kWsPrepassDroppedLog];
};

extern WsPrepassState ws_ui_prepass;
extern WsPrepassNode ws_ui_prepass_nodes[kWsPrepassNodes];
// Drops the pre-pass result (a switch change or a stale packet).
void ws_ui_prepass_drop(void);
// Key of a pre-pass node record from its resolved guest address.
u32 ws_prepass_node_address(u32 resolved);

// ---- linked lists ---------------------------------------------------------
// Ordering-table rank of the packet the GPU receives; 0xFFFF outside a list.
PSX_EXPORT u16 gp0_ot_rank;
PSX_EXPORT void gpu_ws_begin_linked_list(void);
PSX_EXPORT void gpu_ws_end_linked_list(void);
// UI pre-pass over the list before the transfer starts.
PSX_EXPORT void gpu_ws_prepass_linked_list(u32 start);
// Rank restored with the DMA state.
PSX_EXPORT void gpu_ws_restore_linked_list_rank(s32 rank);
// A node reaches the GPU; an empty node advances the rank.
PSX_EXPORT void gpu_set_gp0_linked_list_node(u32 node, u32 word_count);

// ---- taggers (node = guest address of a linked-list node; packet at +4) ----
PSX_EXPORT void gpu_ws_tag_hud_prim(u32 node, int side);
PSX_EXPORT void gpu_ws_tag_background_prim(u32 node);
PSX_EXPORT void gpu_ws_tag_black_reveal_rect(u32 node);
PSX_EXPORT void gpu_ws_tag_repeat_rect(u32 node, int repeat_count);
PSX_EXPORT void gpu_ws_tag_screen_mask_quad(u32 node);
PSX_EXPORT void gpu_ws_tag_radial_screen_mask_quad(u32 node, float radius_scale);
// Roles by address alone (no packet check): HUD side, world flag.
PSX_EXPORT void gpu_ws_tag_hud_primitive(u32 node, int side);
PSX_EXPORT void gpu_ws_tag_world_primitive(u32 node, int world);
// Installed on the configured guest sprite functions: tags the packet in a0.
PSX_EXPORT void psx_ws_sprite_tag(CPUState* cpu);

// ---- queries ----------------------------------------------------------------
// 1 when the packet GP0 is executing carries a live sprite tag.
PSX_EXPORT int psx_ws_prim_is_tagged(void);
// Class of the executing primitive for native-wide drawing: 0 normal, 1
// backdrop (stretched), 2 textured edge.
PSX_EXPORT int psx_ws_prim_in_backdrop(void);
// Background-phase bookkeeping per GP0 command byte.
PSX_EXPORT void ws_bg_phase_note(u32 command);
PSX_EXPORT int gpu_ws_background_stretch_active(void);
// Statistics: HUD (calls, refused, three lookup counters, last tag frame |
// last hit frame << 32) and background (calls, refused, hits, stale,
// changed, the same two frames).
PSX_EXPORT void gpu_ws_get_tag_stats(u64* hud, u64* background);
// The pre-pass state as JSON members (no braces); the length written.
PSX_EXPORT int psx_ws_ui_groups_json(char* buffer, int size);

// Debug gate of the backdrop classifier (debug server's stretch command).
PSX_EXPORT s32 g_dbg_mode;  // 0 off, 1..8
PSX_EXPORT u32 g_dbg_lo, g_dbg_hi, g_dbg_clut;
PSX_EXPORT u32 g_dbg_match_n, g_dbg_match_tagged;  // last frame's
// Lowest and highest packet address the classifier saw this frame.
PSX_EXPORT u32 g_bdg_src_lo, g_bdg_src_hi;

// Debug-gate matches of the frame in progress (latched once per frame).
extern u32 g_ws_dbg_gate_n, g_ws_dbg_gate_tagged;
// 1 from the first background tag until a GPU reset or state restore.
int ws_background_tagged(void);

// Statistics arrays the drawing transforms also count into.
extern u64 g_ws_hud_tag_stats[6];
extern u64 g_ws_bg_tag_stats[6];

// Native-wide switches (0/1) read by the drawing transforms and the renderer.
struct WsNwSwitches {
  s32 phase_backdrop, textured_edges, hud_corners, hud_tag_rects, backdrop, flat_backdrop;
  u32 left_hud_lo, left_hud_hi;
};
extern WsNwSwitches g_ws_nw;
