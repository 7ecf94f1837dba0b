// Primitive tagging, backdrop classification, the ordering-table rank and the
// UI pre-pass. Tables are static arrays probed at fixed slots; every packet
// word is read through the guest read path and every address is checked
// against the RAM size before it is read.
#include "geometry/ws_tagging_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/bus.h"
#include "core/checksums.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"

// Two conventions mark an empty slot: sprite tags and roles use address 0, the other tables use a
// used flag. Key 0 is therefore refused for sprite tags and roles but is an ordinary key
// elsewhere.
WsSpriteTag ws_tags[kWsTagSlots];
WsPacketTag ws_hud_anchor_tags[kWsTagSlots];
WsPacketTag ws_background_tags[kWsTagSlots];
WsPacketTag ws_reveal_clear_tags[kWsTagSlots];
WsPacketTag ws_screen_mask_tags[kWsTagSlots];
WsRepeatTag ws_repeat_rect_tags[kWsSmallTagSlots];
WsRadialTag ws_radial_screen_mask_tags[kWsSmallTagSlots];
WsPrimitiveRole ws_primitive_roles[kWsTagSlots];

u64 g_ws_hud_tag_stats[6];
u64 g_ws_bg_tag_stats[6];
WsNwSwitches g_ws_nw;
u32 g_ws_dbg_gate_n = 0, g_ws_dbg_gate_tagged = 0;

WsPrepassState ws_ui_prepass = [] {
  WsPrepassState s{};
  s.selected_rank = kWsNoRank;
  return s;
}();
WsPrepassNode ws_ui_prepass_nodes[kWsPrepassNodes];

u16 gp0_ot_rank = kWsNoRank;
s32 g_dbg_mode = 0;
u32 g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
u32 g_dbg_match_n = 0, g_dbg_match_tagged = 0;
u32 g_bdg_src_lo = 0, g_bdg_src_hi = 0;

namespace {

constexpr u32 kNoSource = 0xFFFFFFFFu;
constexpr u32 kKeyMask = 0x7FFFFCu;
constexpr u32 kBackgroundKeyMask = 0x1FFFFCu;
constexpr int kMaxPacketWords = 12;
constexpr int kStatFrames = 5;  // index of the packed frame pair

// Background state.
bool s_bg_tagged = false;
u32 s_bg_tag_frame = 0;
bool s_bg_phase = false;
u32 s_bg_phase_frame = 0;
// Starts at a value no early frame number equals, so the first tracked address opens a fresh range
// even in frame 0.
u32 s_bdg_src_frame = 0xFFFFFFFFu;

u32 now(void) { return static_cast<u32>(ws_host_frame()); }
// Unsigned subtraction keeps the age right across a wrap of the frame counter. A stamp later than
// the current frame yields a huge age and counts as stale.
bool live(u32 frame) { return now() - frame <= kWsTagLiveFrames; }
u32 ram_key(u32 address) { return address & g_psx_ram_mask & kKeyMask; }

// Packs two frame numbers into one counter: the low half takes the frame of the last stored tag,
// the high half that of the last background match. Each call leaves the other half alone.
void set_stat_frame(u64* stats, bool high, u32 frame) {
  const u64 mask = high ? 0xFFFFFFFFull << 32 : 0xFFFFFFFFull;
  const u64 value = high ? static_cast<u64>(frame) << 32 : frame;
  stats[kStatFrames] = (stats[kStatFrames] & ~mask) | value;
}

// A packet read for tagging: its words, count and hash.
struct Packet {
  u32 words[kMaxPacketWords];
  u32 count;
  u64 hash;
};

// Tagging validation: mode, aspect, node address, RAM bounds and a
// drawing command whose whole packet lies in RAM.
bool read_tag_packet(u32 node, Packet* p) {
  if (g_ws.mode != 2 || !ws_aspect_wider()) return false;
  // The upper bound stops node + 4 from wrapping round to address 0.
  if ((node & 3) != 0 || node >= 0xFFFFFFFCu) return false;
  const u32 at = (node + 4) & 0x1FFFFFFCu;
  // The size test comes first so that the subtraction cannot wrap below zero.
  if (g_psx_ram_size < 4 || at > g_psx_ram_size - 4) return false;
  p->words[0] = psx_read_word(at);
  // The signed comparison does two jobs: command bytes below 0x20 are too small and those from
  // 0x80 up are negative, which leaves 0x20 to 0x7F.
  if (static_cast<s32>(p->words[0]) < 0x20000000) return false;
  const int n = gp0_command_word_count(static_cast<u8>(p->words[0] >> 24));
  if (n <= 0 || n > kMaxPacketWords) return false;
  // Summed in 64 bits so the end of the packet cannot wrap before it is compared with the RAM
  // size.
  if (static_cast<u64>(at) + 4ull * static_cast<u32>(n) > g_psx_ram_size) return false;
  for (int i = 1; i < n; i++) p->words[i] = psx_read_word(at + 4u * static_cast<u32>(i));
  // Words past count stay uninitialised, so callers may read only what the accepted command's
  // length covers.
  p->count = static_cast<u32>(n);
  p->hash = ws_packet_hash(p->words, p->count);
  return true;
}

// Probe of a tag table of `slots` entries: the first slot that is
// empty or holds the key; else the last stale of probes 1..probes-1; else home.
template <typename Slot, typename Empty>
Slot* probe_slot(Slot* table, int slots, int probes, u32 key, Empty empty) {
  // Keys are word aligned, so the two zero bits are dropped before masking. The mask works as a
  // modulo only when slots is a power of two.
  const u32 home = (key >> 2) & static_cast<u32>(slots - 1);
  for (int i = 0; i < probes; i++) {
    Slot* s = &table[(home + static_cast<u32>(i)) & static_cast<u32>(slots - 1)];
    if (empty(*s) || s->address == key) return s;
  }
  // Reached when the window is full of other keys. Stale entries are reused from the far end
  // inwards; if probes 1 and up are all live, the home entry is overwritten whatever its age.
  for (int i = probes - 1; i >= 1; i--) {
    Slot* s = &table[(home + static_cast<u32>(i)) & static_cast<u32>(slots - 1)];
    if (!live(s->frame)) return s;
  }
  return &table[home];
}

// Slot holding a key (any age), null when none in the probe window.
template <typename Slot, typename Empty>
Slot* find_slot(Slot* table, int slots, int probes, u32 key, Empty empty) {
  // Must use the same home and probe count as probe_slot, or stored keys would be missed. An empty
  // slot does not end the search, and callers judge the age themselves.
  const u32 home = (key >> 2) & static_cast<u32>(slots - 1);
  for (int i = 0; i < probes; i++) {
    Slot* s = &table[(home + static_cast<u32>(i)) & static_cast<u32>(slots - 1)];
    if (!empty(*s) && s->address == key) return s;
  }
  return nullptr;
}

bool unused(const WsPacketTag& s) { return s.used == 0; }
bool unused_repeat(const WsRepeatTag& s) { return s.used == 0; }
bool unused_radial(const WsRadialTag& s) { return s.used == 0; }
bool no_address(const WsSpriteTag& s) { return s.address == 0; }
bool no_role(const WsPrimitiveRole& s) { return s.address == 0; }

// Left is stored as 255 because the field is an unsigned byte; ws_hud_anchor_lookup_result turns
// it back into -1.
u8 side_byte(int side) { return side < 0 ? 255 : (side > 0 ? 1 : 0); }

void store_packet_tag(WsPacketTag* table, u32 key, int side, const Packet& p) {
  WsPacketTag* s = probe_slot(table, kWsTagSlots, kWsTagProbes, key, unused);
  s->address = key;
  s->frame = now();
  s->side = side_byte(side);
  s->used = 1;
  s->word_count = p.count;
  s->hash = p.hash;
}

u8 cmd_of(const Packet& p) { return static_cast<u8>(p.words[0] >> 24); }
bool flat_quad(u8 c) { return c == 0x28 || c == 0x2A; }
bool var_textured_rect(u8 c) { return c == 0x64 || c == 0x65; }
// The top three bits 001 select polygons and bit 26 is the texture flag, so 0x2C passes while 0x28
// (untextured) and 0x64 (a rectangle) do not.
bool textured_polygon(u32 w0) { return (w0 & 0xE4000000u) == 0x24000000u; }

int sprite_tag_live(u32 key) { return ws_sprite_tag_lookup(key) != nullptr ? 1 : 0; }

// The common freshness and identity test of the small hashed tables.
template <typename Slot>
int small_tag_result(const Slot* s, const u32* words, u32 count) {
  // Results are 0 for no entry, -1 for a stale one, -2 when the packet at that address now has
  // other contents, and 1 for a match. The hash guards against a game reusing packet memory for a
  // different primitive.
  if (s == nullptr) return 0;
  if (!live(s->frame)) return -1;
  if (s->word_count != count || s->hash != ws_packet_hash(words, count)) return -2;
  return 1;
}

// Both roles of a node share one slot. Calls within the same frame add up, but when the slot held
// another key or an older frame the role not being written is cleared, so it cannot leak into the
// new entry. The key is the node address itself, unlike the packet tags, which use node + 4.
void write_role(u32 node, bool hud, int value) {
  const u32 key = ram_key(node);
  if (key == 0) return;
  WsPrimitiveRole* s = probe_slot(ws_primitive_roles, kWsTagSlots, kWsRoleProbes, key, no_role);
  const bool same = s->address == key && s->frame == now();
  if (!same) {
    if (hud) s->world = 0;
    else s->hud_side = 0;
  }
  s->address = key;
  s->frame = now();
  if (hud) s->hud_side = side_byte(value);
  else s->world = value != 0 ? 1 : 0;
}

// Keeps the lowest and highest command source address of the current frame; the first call in a
// new frame restarts both ends at its own address.
void bdg_track(u32 e) {
  if (s_bdg_src_frame != now()) {
    s_bdg_src_frame = now();
    g_bdg_src_lo = e;
    g_bdg_src_hi = e;
    return;
  }
  g_bdg_src_lo = std::min(g_bdg_src_lo, e);
  g_bdg_src_hi = std::max(g_bdg_src_hi, e);
}

// Answers the backdrop question from the debug selection alone and counts the matches, noting how
// many also carry a sprite tag.
int debug_gate(u32 e, bool has_e) {
  const u32* b = g_gpu.gp0_cmd_buf;
  const u8 c = static_cast<u8>(b[0] >> 24);
  const bool textured = textured_polygon(b[0]) || (c >= 0x64 && c <= 0x67);
  const bool tagged = psx_ws_prim_is_tagged() != 0;
  bool match = false;
  switch (g_dbg_mode) {
    // Both ends are inclusive, yet lo must be below hi, so the initial 0 and 0 select nothing.
    case 1: match = has_e && g_dbg_lo < g_dbg_hi && e >= g_dbg_lo && e <= g_dbg_hi; break;
    case 2: match = textured && (b[2] >> 16) == (g_dbg_clut & 0xFFFF); break;
    case 3: match = textured && ((b[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FF); break;
    case 4: match = tagged; break;
    case 5: match = textured && !tagged; break;
    case 6: match = textured; break;
    case 7: match = true; break;
    case 8: match = !textured; break;
    default: break;
  }
  if (!match) return 0;
  g_ws_dbg_gate_n++;
  if (tagged) g_ws_dbg_gate_tagged++;
  return 1;
}

}  // namespace

// ---- hash and lookups -------------------------------------------------------

u64 ws_packet_hash(const u32* words, u32 count) {
  u64 h = PSX_FNV_BASIS;
  for (u32 i = 0; i < count; i++) {
    // Bytes are fed low first, which makes the hash independent of host byte order. Folding in the
    // count at the end adds the length to the result.
    const u8 b[4] = {static_cast<u8>(words[i]), static_cast<u8>(words[i] >> 8), static_cast<u8>(words[i] >> 16),
                     static_cast<u8>(words[i] >> 24)};
    h = psx_fnv1a64_update(h, b, 4);
  }
  return (h ^ count) * PSX_FNV_PRIME;
}

int ws_hud_anchor_lookup_result(const WsPacketTag* table, u32 key, const u32* words, u32 count, int* anchor) {
  // The cast is there because find_slot takes a mutable table; nothing is written through it.
  const WsPacketTag* s =
      find_slot(const_cast<WsPacketTag*>(table), kWsTagSlots, kWsTagProbes, key, unused);
  const int r = small_tag_result(s, words, count);
  // The caller's anchor is touched only on a full match, so a default set beforehand survives the
  // other results.
  if (r == 1 && anchor != nullptr) *anchor = s->side == 255 ? -1 : s->side;
  return r;
}

const WsPrimitiveRole* ws_primitive_role_lookup(u32 key) {
  // Address 0 marks an empty slot, so key 0 can never name an entry.
  if (key == 0) return nullptr;
  const WsPrimitiveRole* s = find_slot(ws_primitive_roles, kWsTagSlots, kWsRoleProbes, key, no_role);
  return s != nullptr && live(s->frame) ? s : nullptr;
}

const WsSpriteTag* ws_sprite_tag_lookup(u32 key) {
  if (key == 0) return nullptr;
  const WsSpriteTag* s = find_slot(ws_tags, kWsTagSlots, kWsTagProbes, key, no_address);
  return s != nullptr && live(s->frame) ? s : nullptr;
}

int ws_radial_mask_lookup(u32 key, const u32* words, u32 count, float* scale) {
  const WsRadialTag* s = find_slot(ws_radial_screen_mask_tags, kWsSmallTagSlots, kWsTagProbes, key, unused_radial);
  const int r = small_tag_result(s, words, count);
  if (r == 1 && scale != nullptr) *scale = s->scale;
  return r;
}

int ws_repeat_rect_lookup(u32 key, const u32* words, u32 count, u32* period) {
  const WsRepeatTag* s = find_slot(ws_repeat_rect_tags, kWsSmallTagSlots, kWsTagProbes, key, unused_repeat);
  const int r = small_tag_result(s, words, count);
  if (r == 1 && period != nullptr) *period = s->repeat;
  return r;
}

// Clearing the used flags is enough to empty these tables. Sprite tags and roles are left in place
// and drop out by age.
void ws_tagging_gpu_reset(void) {
  for (WsPacketTag* t : {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags})
    for (int i = 0; i < kWsTagSlots; i++) t[i].used = 0;
  for (WsRepeatTag& s : ws_repeat_rect_tags) s.used = 0;
  for (WsRadialTag& s : ws_radial_screen_mask_tags) s.used = 0;
  s_bg_tagged = false;
}

// Table contents stay, but with the flag down background tags are not consulted until a new one is
// stored.
void ws_tagging_state_restored(void) { s_bg_tagged = false; }

// ---- taggers ----------------------------------------------------------------

void gpu_ws_tag_hud_prim(u32 node, int side) {
  g_ws_hud_tag_stats[0]++;
  Packet p;
  if (!read_tag_packet(node, &p)) {
    g_ws_hud_tag_stats[1]++;
    return;
  }
  // The node's first word is the list header, so the tag is keyed on the command word after it,
  // the address the GPU side later reports as the command source.
  store_packet_tag(ws_hud_anchor_tags, ram_key(node + 4), side, p);
  set_stat_frame(g_ws_hud_tag_stats, false, now());
}

void gpu_ws_tag_background_prim(u32 node) {
  g_ws_bg_tag_stats[0]++;
  Packet p;
  // Accepts opaque polygons: 0x2C & 0x62 is 0x20, while the semi-transparent 0x2E gives 0x22 and
  // is rejected. The command is examined only after a successful read, since p is unset otherwise.
  if (!read_tag_packet(node, &p) || (cmd_of(p) & 0x62) != 0x20) {
    g_ws_bg_tag_stats[1]++;
    return;
  }
  // This table has its own, narrower key mask; the lookup in psx_ws_prim_in_backdrop must use the
  // same one.
  store_packet_tag(ws_background_tags, (node + 4) & kBackgroundKeyMask, 0, p);
  s_bg_tagged = true;
  s_bg_tag_frame = now();
  set_stat_frame(g_ws_bg_tag_stats, false, now());
}

void gpu_ws_tag_black_reveal_rect(u32 node) {
  Packet p;
  if (!read_tag_packet(node, &p) || !var_textured_rect(cmd_of(p))) return;
  store_packet_tag(ws_reveal_clear_tags, ram_key(node + 4), 0, p);
}

void gpu_ws_tag_repeat_rect(u32 node, int repeat_count) {
  if (repeat_count < 1 || repeat_count > 4096) return;
  Packet p;
  if (!read_tag_packet(node, &p) || !var_textured_rect(cmd_of(p))) return;
  const u32 w = p.words[3] & 0xFFFF, h = p.words[3] >> 16, u = p.words[2] & 0xFF;
  // The source span has to stay inside one 256-texel row: u 192 with width 64 ends at 256 and
  // passes, width 65 does not.
  if (w < 1 || w > 256 || h < 1 || h > 511 || u + w > 256) return;
  const u32 key = ram_key(node + 4);
  WsRepeatTag* s = probe_slot(ws_repeat_rect_tags, kWsSmallTagSlots, kWsTagProbes, key, unused_repeat);
  *s = WsRepeatTag{};
  s->address = key;
  s->frame = now();
  s->repeat = static_cast<u32>(repeat_count);
  s->used = 1;
  s->word_count = p.count;
  s->hash = p.hash;
}

void gpu_ws_tag_screen_mask_quad(u32 node) {
  Packet p;
  if (!read_tag_packet(node, &p) || !flat_quad(cmd_of(p))) return;
  store_packet_tag(ws_screen_mask_tags, ram_key(node + 4), 0, p);
}

void gpu_ws_tag_radial_screen_mask_quad(u32 node, float radius_scale) {
  if (!std::isfinite(radius_scale) || radius_scale < 1.0f || radius_scale > 64.0f) return;
  Packet p;
  // A failed read becomes command 0, which matches no accepted quad, so p is never used unset.
  // Gouraud quads 0x38 and 0x3A are allowed here besides the flat ones.
  const u8 c = read_tag_packet(node, &p) ? cmd_of(p) : 0;
  if (!flat_quad(c) && c != 0x38 && c != 0x3A) return;
  const u32 key = ram_key(node + 4);
  WsRadialTag* s = probe_slot(ws_radial_screen_mask_tags, kWsSmallTagSlots, kWsTagProbes, key, unused_radial);
  *s = WsRadialTag{};
  s->address = key;
  s->frame = now();
  s->used = 1;
  s->word_count = p.count;
  s->hash = p.hash;
  s->scale = radius_scale;
}

void gpu_ws_tag_hud_primitive(u32 node, int side) { write_role(node, true, side); }
void gpu_ws_tag_world_primitive(u32 node, int world) { write_role(node, false, world); }

// Takes the address to tag from guest register 4, the first argument register, and works in any
// non-zero mode, unlike the packet taggers, which need mode 2.
void psx_ws_sprite_tag(CPUState* cpu) {
  if (cpu == nullptr || g_ws.mode == 0 || g_ws.sprite_anchor_addr == 0 || cpu->read_word == nullptr) return;
  const u32 key = ram_key(cpu->r[4]);
  if (key == 0) return;
  // The low halfword is sign-extended, so 0xFFF0 is stored as -16.
  const s32 value = static_cast<s16>(cpu->read_word(g_ws.sprite_anchor_addr) & 0xFFFF);
  WsSpriteTag* s = probe_slot(ws_tags, kWsTagSlots, kWsTagProbes, key, no_address);
  s->address = key;
  s->frame = now();
  s->value = value;
  g_ws.sprite_tag_frame = ws_host_frame();
}

// ---- queries ----------------------------------------------------------------

int psx_ws_prim_is_tagged(void) {
  const u32 e = g_gpu.gp0_cmd_source_addr;
  if (g_ws.mode == 0 || e == kNoSource) return 0;
  // A sprite tag may have been recorded under either the node header or the command word, so both
  // addresses are tried.
  return sprite_tag_live(ram_key(e - 4)) || sprite_tag_live(ram_key(e));
}

// Latches once a command in 0x30 to 0x3F, a Gouraud polygon, appears; the first call of a new
// frame drops the latch before testing its own command.
void ws_bg_phase_note(u32 command) {
  if (s_bg_phase_frame != now()) {
    s_bg_phase = false;
    s_bg_phase_frame = now();
  }
  if (((command & 0xFF) >> 4) == 3) {
    s_bg_phase = true;
    g_ws.bg_phase_frame = ws_host_frame();
  }
}

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon under the edge switch.
// Rules are tried in order and the first that applies wins: matching background tag, debug gate,
// world role, textured edges, background phase, sprite tag. Commands without a source address skip
// the tag and role lookups.
int psx_ws_prim_in_backdrop(void) {
  const u32 e = g_gpu.gp0_cmd_source_addr;
  const bool has_e = e != kNoSource;
  const u32 n = g_gpu.gp0_words_needed;
  const bool gate = g_dbg_mode != 0;
  if (!has_e) {
    if (gate) return debug_gate(e, has_e);
  } else {
    // A live background tag of this very packet.
    if (s_bg_tagged && g_ws.mode == 2 && !gpu_ws_present_native_43() && live(s_bg_tag_frame) && n >= 1 &&
        n <= static_cast<u32>(kMaxPacketWords) && (e & 0x1FFFFFFFu) < 0x200000u && (e & 3) == 0) {
      const int r = ws_hud_anchor_lookup_result(ws_background_tags, e & kBackgroundKeyMask, g_gpu.gp0_cmd_buf, n,
                                                nullptr);
      if (r == 1) {
        g_ws_bg_tag_stats[2]++;
        set_stat_frame(g_ws_bg_tag_stats, true, now());
        return 1;
      }
      // A stale or changed packet is merely counted; the decision then falls through to the later
      // rules.
      if (r == -1) g_ws_bg_tag_stats[3]++;
      if (r == -2) g_ws_bg_tag_stats[4]++;
    }
    // The frame's source range, the debug gate, a world role.
    bdg_track(e);
    // Comes after the range tracking so that the source range keeps updating while a debug mode is
    // selected.
    if (gate) return debug_gate(e, has_e);
    // Roles are keyed on the node header, one word before the command: source 0x80012344 looks up
    // the node at 0x80012340.
    const WsPrimitiveRole* role = ws_primitive_role_lookup(ram_key(e - 4));
    if (role != nullptr && role->world) return 0;
  }
  // Textured edges.
  if (g_ws_nw.textured_edges && textured_polygon(g_gpu.gp0_cmd_buf[0])) return 2;
  // The background phase.
  if (g_ws_nw.phase_backdrop) return s_bg_phase && s_bg_phase_frame == now() ? 0 : 1;
  // Last resort when the phase switch is off. With it on, the line above already answered: 1 until
  // a Gouraud polygon has been noted this frame, 0 afterwards.
  return psx_ws_prim_is_tagged();
}

int gpu_ws_background_stretch_active(void) {
  // Same conditions as the tag branch of psx_ws_prim_in_backdrop, without testing a particular
  // packet.
  return s_bg_tagged && g_ws.mode == 2 && !gpu_ws_present_native_43() && live(s_bg_tag_frame) ? 1 : 0;
}

int ws_background_tagged(void) { return s_bg_tagged ? 1 : 0; }

void gpu_ws_get_tag_stats(u64* hud, u64* background) {
  // Each non-null destination must have room for all six counters.
  if (hud != nullptr) std::copy(g_ws_hud_tag_stats, g_ws_hud_tag_stats + 6, hud);
  if (background != nullptr) std::copy(g_ws_bg_tag_stats, g_ws_bg_tag_stats + 6, background);
}

// ---- linked lists -----------------------------------------------------------

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = kWsNoRank; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = kWsNoRank; }
// Narrows to 16 bits, so a rank saved from gp0_ot_rank comes back unchanged.
void gpu_ws_restore_linked_list_rank(s32 rank) { gp0_ot_rank = static_cast<u16>(rank); }
void gpu_set_gp0_linked_list_node(u32, u32 word_count) {
  // Nodes without words advance the rank, so packets linked between two such nodes share one. The
  // cast makes the count wrap at 16 bits.
  if (word_count == 0) gp0_ot_rank = static_cast<u16>(gp0_ot_rank + 1);
}
