// Per-primitive widescreen transforms: packets placed in guest RAM, tagged
// by the real taggers, sent through the GP0 port with their source address
// and checked against the calls the renderer receives (a recording table
// stands in for OpenGL), plus the squeeze and repeat rules as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/guest_memory_fixture.h"
#include "core/memory.h"
#include "frontend/frontend_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_bg2d_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/recording_backend.h"
#include "gpu/sw_renderer.h"

// Stand-ins for the OpenGL renderer's projective and bank entry points.
namespace {
bool s_projective = false;
bool s_banks = false;
std::vector<std::vector<double>> s_projected;
std::vector<int> s_banks_selected;
}  // namespace
extern "C" int __wrap_gl_renderer_projective_supported(void) { return s_projective ? 1 : 0; }
extern "C" int __wrap_gl_renderer_draw_projected_triangle(const double* v, int texpage, int clut_x, int clut_y,
                                                          int raw, int semi, int perspective) {
  std::vector<double> row(v, v + 24);
  for (int a : {texpage, clut_x, clut_y, raw, semi, perspective}) row.push_back(a);
  s_projected.push_back(row);
  return 1;
}
extern "C" int __wrap_gl_renderer_select_texture_bank_live_clut(int bank) {
  s_banks_selected.push_back(bank);
  return s_banks ? 1 : 0;
}

namespace {

using Args = std::vector<long long>;

constexpr u32 kNode = 0x30000;  // physical address of the test's list node
constexpr int kO = 53;          // side offset of a 320-wide display at 16:9

u32 vtx(int x, int y) { return (static_cast<u32>(x) & 0x7FF) | (static_cast<u32>(y) & 0x7FF) << 16; }

void put(u32 phys, u32 value) { std::memcpy(memory_get_ram_ptr() + phys, &value, 4); }

class WsPrim : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_guest_memory(false);
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    g_offer_recording_table = true;
    g_rec_wide_slots = true;
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    // A 320 x 240 15-bit display at (0, 0), on; drawing area over all of VRAM.
    for (u32 c : {0x08000001u, 0x06C60260u, 0x07040010u, 0x05000000u, 0x03000000u}) gpu_write_gp1(c);
    send({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});
    s_frame_count = 7000;
    g_calls.clear();
  }
  void TearDown() override {
    g_ws = ws_model_initial();
    g_ws_nw = WsNwSwitches{};
    g_ws_bg2d = ws_bg2d_initial();
    g_ws_dup_pass = -1;
    g_ws_xform = WsTransformCounters{};
    std::memset(g_ws_hud_tag_stats, 0, sizeof g_ws_hud_tag_stats);
    std::memset(ws_tags, 0, sizeof ws_tags);
    std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
    std::memset(g_ws_clear_frame, 0, sizeof g_ws_clear_frame);
    std::memset(g_ws_clear_generation, 0, sizeof g_ws_clear_generation);
    ws_tagging_gpu_reset();
    ws_ui_prepass_drop();
    ws_ui_prepass.rej_stale = 0;
    ws_packet_view_reset();
    gpu_set_gp0_source(0xFFFFFFFFu);
    s_frame_count = 0;
    psx_mod_set_native_wide_projection_correction(0);
    pgxp_set_projection_tracking(0);
    pgxp_set_enabled(0);
    s_projective = s_banks = false;
    s_projected.clear();
    s_banks_selected.clear();
  }
  static void send(std::initializer_list<u32> words) {
    for (u32 w : words) gpu_write_gp0(w);
  }
  // Places the packet as a list node at `node` (header then words).
  static void place(const std::vector<u32>& words, u32 node = kNode) {
    put(node, static_cast<u32>(words.size()) << 24 | 0xFFFFFF);
    for (size_t i = 0; i < words.size(); i++) put(node + 4 + 4 * static_cast<u32>(i), words[i]);
  }
  // Sends the packet as if the DMA walker read it from node + 4.
  static void send_from(const std::vector<u32>& words, u32 node = kNode) {
    gpu_set_gp0_source(node + 4);
    for (u32 w : words) gpu_write_gp0(w);
    gpu_set_gp0_source(0xFFFFFFFFu);
  }
  static std::vector<RecordedCall> draws() {
    std::vector<RecordedCall> out;
    for (const auto& c : g_calls)
      if (c.op != "semi" && c.op != "modulation" && c.op != "precise" && c.op != "perspective" &&
          c.op != "draw_area")
        out.push_back(c);
    return out;
  }
  static void projection_widening() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
  }
  static void native_wide() {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
  }
  // A pre-pass result holding one item for the packet at kNode + 4.
  static void prepass_item(const std::vector<u32>& words, int anchor, bool split_centre = false) {
    WsPrepassState& p = ws_ui_prepass;
    p.group_count = 1;
    p.node_count = 1;
    WsPrepassItem& it = p.items[0];
    it = WsPrepassItem{};
    it.source = (kNode + 4) & g_psx_ram_mask & 0x7FFFFC;
    it.anchor = anchor;
    it.word_count = words.size();
    it.hash = ws_packet_hash(words.data(), static_cast<u32>(words.size()));
    it.split_centre = split_centre ? 1 : 0;
  }
};

TEST_F(WsPrim, SqueezeRoundsHalfAwayFromZero) {
  projection_widening();
  ASSERT_EQ(g_ws.num, 4);
  ASSERT_EQ(g_ws.den, 3);
  struct Row { int x, anchor, want; };
  const Row rows[] = {{100, 0, 75}, {-3, 0, -2}, {0, 0, 0}, {2, 0, 2}, {-2, 0, -2}, {300, 320, 305}, {160, 160, 160}};
  for (const Row& r : rows) EXPECT_EQ(ws_squeeze_x(r.x, r.anchor), r.want) << r.x << " about " << r.anchor;
  struct WRow { int w, want; };
  for (const WRow& r : {WRow{16, 12}, WRow{1, 1}, WRow{0, 1}, WRow{2, 2}, WRow{320, 240}})
    EXPECT_EQ(ws_squeeze_w(r.w), r.want) << r.w;
}

// Mode 1 at 16:9 with an auto-UI anchor at 0: x 100 becomes 75, -3 becomes
// -2, and the split duplication's pass 1 moves both a further W / 4.
TEST_F(WsPrim, AutoUiSqueezesTrianglesAndPassOffsetMovesThem) {
  projection_widening();
  gpu_ws_set_auto_ui_squash(1);
  struct Row { int pass, in0, in1; long long x0, x1; };
  const Row rows[] = {{-1, 100, -3, 75, -2}, {1, 100, -3, 155, 78}, {0, 300, 200, 145, 70}};
  for (const Row& r : rows) {
    const std::vector<u32> tri = {0x20000000, vtx(r.in0, 10), vtx(r.in1, 10), vtx(r.in0, 40)};
    place(tri);
    prepass_item(tri, 0);
    g_ws_dup_pass = r.pass;
    g_calls.clear();
    send_from(tri);
    g_ws_dup_pass = -1;
    EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_tri", {r.x0, 10, r.x1, 10, r.x0, 40, 0}}})) << r.pass;
  }
  const std::vector<u32> tri = {0x20000000, vtx(100, 10), vtx(-3, 10), vtx(100, 40)};
  GpuWsDebugInfo info{};
  gpu_ws_get_debug(&info, 0);
  EXPECT_EQ(info.auto_ui_transforms, 3u);
  EXPECT_EQ(info.auto_ui_candidates, 3u);

  // Without the source (a CPU port write) nothing applies.
  g_calls.clear();
  send({tri[0], tri[1], tri[2], tri[3]});
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_tri", {100, 10, -3, 10, 100, 40, 0}}}));
}

TEST_F(WsPrim, ChangedPacketDropsThePrepassResult) {
  projection_widening();
  gpu_ws_set_auto_ui_squash(1);
  const std::vector<u32> tri = {0x20000000, vtx(100, 10), vtx(-3, 10), vtx(100, 40)};
  prepass_item(tri, 0);
  std::vector<u32> changed = tri;
  changed[1] = vtx(101, 10);
  place(changed);
  send_from(changed);
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_tri", {101, 10, -3, 10, 100, 40, 0}}}));
  EXPECT_EQ(ws_ui_prepass.group_count, 0u);
  EXPECT_EQ(ws_ui_prepass.rej_stale, 1u);
  EXPECT_EQ(g_ws_xform.auto_ui_transforms, 0u);
}

// Rectangles keep their place when they cover the screen or are large.
TEST_F(WsPrim, AutoUiRectangleLeavesScreenSizedOnesAlone) {
  projection_widening();
  gpu_ws_set_auto_ui_squash(1);
  struct Row { const char* what; int x, y, w, h; Args want; };
  const Row rows[] = {
      {"small", 100, 10, 16, 8, {75, 10, 12, 8, 0}},
      {"covers the screen", 0, 0, 320, 240, {0, 0, 320, 240, 0}},
      {"wider than W/2 and taller than H/4", 100, 10, 161, 61, {100, 10, 161, 61, 0}},
      {"wider than W/2 but only H/4 tall", 100, 10, 161, 60, {75, 10, 121, 60, 0}},
  };
  for (const Row& r : rows) {
    const std::vector<u32> rect = {0x60000000, vtx(r.x, r.y), static_cast<u32>(r.h) << 16 | static_cast<u32>(r.w)};
    place(rect);
    prepass_item(rect, 0);
    g_calls.clear();
    send_from(rect);
    EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_rect", r.want}})) << r.what;
  }
}

// Sprites: a sprite tag squeezes about its anchor; else the sprite squash
// squeezes about the screen third holding the sprite.
TEST_F(WsPrim, SpriteTransformByTagOrScreenThird) {
  gpu_ws_configure(16, 9, 0x1000, 1, 1);
  gpu_ws_set_full_2d(1);
  const std::vector<u32> sprite = {0x7C808080, vtx(300, 20), 0};
  place(sprite);
  send_from(sprite);  // thirds anchor 320: 300 -> 305, 16 -> 12
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"tex_rect_scaled", {305, 20, 12, 16, 0, 0, 16, 16, 0, 0, 0}}}));

  const u32 key = (kNode & g_psx_ram_mask & 0x7FFFFC);  // tags are keyed by the node
  ws_tags[(key >> 2) & (kWsTagSlots - 1)] = WsSpriteTag{key, static_cast<u32>(s_frame_count), 100};
  g_calls.clear();
  send_from(sprite);  // anchor 100: 100 + (600 + 2) / 4 = 250
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"tex_rect_scaled", {250, 20, 12, 16, 0, 0, 16, 16, 0, 0, 0}}}));

  // Three frames later the tag is stale and the thirds rule is back.
  s_frame_count += 3;
  g_calls.clear();
  send_from(sprite);
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"tex_rect_scaled", {305, 20, 12, 16, 0, 0, 16, 16, 0, 0, 0}}}));
}

// Native-wide HUD: an explicit delta moves by the side offset; the corner
// rule shifts by thirds; a changed packet is counted and left alone.
TEST_F(WsPrim, NativeWideHudDeltaAndShift) {
  native_wide();
  ASSERT_EQ(ws_nw_configured_offset(), kO);
  const std::vector<u32> tri = {0x20000000, vtx(10, 10), vtx(30, 10), vtx(10, 30)};
  place(tri);
  gpu_ws_tag_hud_prim(kNode, 1);
  send_from(tri);
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_tri", {10 + kO, 10, 30 + kO, 10, 10 + kO, 30, 0}}}));
  EXPECT_EQ(g_ws_hud_tag_stats[2], 1u);  // one hit per packet
  EXPECT_EQ(g_ws_hud_tag_stats[5] >> 32, s_frame_count);

  std::vector<u32> changed = tri;
  changed[1] = vtx(11, 10);
  place(changed);
  const u64 before = g_ws_hud_tag_stats[4];
  g_calls.clear();
  send_from(changed);
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_tri", {11, 10, 30, 10, 10, 30, 0}}}));
  EXPECT_EQ(g_ws_hud_tag_stats[4], before + 1);

  gpu_ws_set_nw_hud_corners(1);
  struct Row { int x, w; int shift; };
  // c6 = 6x + 3w against 2W = 640 and 4W = 1280.
  for (const Row& r : {Row{0, 20, -kO}, Row{96, 20, -kO}, Row{97, 20, 0}, Row{203, 20, 0}, Row{204, 20, kO}}) {
    const std::vector<u32> t = {0x20000000, vtx(r.x, 50), vtx(r.x + r.w, 50), vtx(r.x, 60)};
    g_calls.clear();
    send(std::initializer_list<u32>{t[0], t[1], t[2], t[3]});
    ASSERT_EQ(draws().size(), 1u);
    EXPECT_EQ(draws()[0].args[0], r.x + r.shift) << r.x;
  }
}

// Screen-mask bars at the top and the bottom get margin strips in their
// colour; a bar in the middle gets none.
TEST_F(WsPrim, ScreenMaskBarsGetMarginStrips) {
  native_wide();
  struct Row { const char* what; int y0, y2; std::vector<RecordedCall> strips; };
  const Row rows[] = {
      {"top", 0, 30, {{"flat_rect", {-kO, 0, kO, 30, 0x1F}}, {"flat_rect", {320, 0, kO, 30, 0x1F}}}},
      {"bottom", 200, 240, {{"flat_rect", {-kO, 200, kO, 40, 0x1F}}, {"flat_rect", {320, 200, kO, 40, 0x1F}}}},
      {"middle", 100, 140, {}},
  };
  for (const Row& r : rows) {
    const std::vector<u32> q = {0x280000F8, vtx(0, r.y0), vtx(320, r.y0), vtx(0, r.y2), vtx(320, r.y2)};
    place(q);
    gpu_ws_tag_screen_mask_quad(kNode);
    g_calls.clear();
    send_from(q);
    const auto got = calls_named("flat_rect");
    EXPECT_EQ(got, r.strips) << r.what;
    EXPECT_EQ(calls_named("flat_tri").size(), 2u) << r.what;  // the quad itself, unshifted
  }
}

// A radial tag of scale 2 scales about the screen centre and stops every
// other transform (the HUD corner shift would move it otherwise).
TEST_F(WsPrim, RadialMaskScalesAboutTheCentre) {
  native_wide();
  gpu_ws_set_nw_hud_corners(1);
  const std::vector<u32> q = {0x28000000, vtx(100, 80), vtx(220, 80), vtx(100, 160), vtx(220, 160)};
  place(q);
  gpu_ws_tag_radial_screen_mask_quad(kNode, 2.0f);
  send_from(q);
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_tri", {40, 40, 280, 40, 40, 200, 0}},
                                                {"flat_tri", {40, 200, 280, 40, 280, 200, 0}}}));
}

// A screen-covering rectangle spans W + 2O in native-wide; a flat quad over
// the whole screen is one rectangle in every mode.
TEST_F(WsPrim, FullScreenRectanglesAndQuads) {
  const std::vector<u32> quad = {0x28000010, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)};
  send({quad[0], quad[1], quad[2], quad[3], quad[4]});
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_rect", {0, 0, 320, 240, 2}}}));

  native_wide();
  g_calls.clear();
  send({quad[0], quad[1], quad[2], quad[3], quad[4]});
  send({0x60000000, vtx(0, 0), 240u << 16 | 320u});
  EXPECT_EQ(draws(), (std::vector<RecordedCall>{{"flat_rect", {-kO, 0, 320 + 2 * kO, 240, 2}},
                                                {"flat_rect", {-kO, 0, 320 + 2 * kO, 240, 0}}}));
}

// A fill at a remembered display start paints the wide margins of its rows;
// elsewhere it does not; in mode 0 never.
TEST_F(WsPrim, FillAtDisplayStartClearsWideMargins) {
  send({0x02000010, vtx(0, 16), 32u << 16 | 320u});
  EXPECT_TRUE(calls_named("wide_clear").empty());
  native_wide();
  g_calls.clear();
  send({0x02000010, vtx(0, 16), 32u << 16 | 320u});
  send({0x02000010, vtx(512, 16), 32u << 16 | 320u});
  EXPECT_EQ(calls_named("wide_clear"), (std::vector<RecordedCall>{{"wide_clear", {0, 16, 32, 2}}}));
  // A start is known by the buffer it falls in: the buffer beside, first
  // shown shaken (at 322), is the buffer at 320 as far as the shake span
  // (fills start on a multiple of 16).
  g_display_start_count = 0;
  gpu_write_gp1(0x05000000 | 322);
  gpu_write_gp1(0x05000000);
  const struct {
    int x;
    bool cleared;
  } fills[] = {{320, true}, {352, true}, {368, false}, {304, true}, {288, false}};
  for (const auto& f : fills) {
    g_calls.clear();
    send({0x02000010, vtx(f.x, 16), 32u << 16 | 320u});
    EXPECT_EQ(calls_named("wide_clear").size(), f.cleared ? 1u : 0u) << f.x;
  }
}

// Repeated rectangles: copies every period clipped to the two margins.
TEST_F(WsPrim, RepeatPiecesFillBothMarginsWithinTheirLimit) {
  WsRepeatPiece out[128];
  const WsRepeatRect r{0, 16, 0, 16, 0};
  ASSERT_EQ(ws_repeat_rect_pieces(r, 53, 320, out), 8);
  const int want[8][3] = {{-53, 5, 11}, {-48, 16, 0}, {-32, 16, 0}, {-16, 16, 0},
                          {320, 16, 0}, {336, 16, 0}, {352, 16, 0}, {368, 5, 0}};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(out[i].x, want[i][0]) << i;
    EXPECT_EQ(out[i].w, want[i][1]) << i;
    EXPECT_EQ(out[i].u, want[i][2]) << i;
  }
  struct Row { const char* what; WsRepeatRect r; int margin; bool drawn; };
  const Row rows[] = {
      {"128 pieces", {0, 1, 0, 1, 0}, 64, true},        {"129 pieces", {0, 1, 0, 1, 0}, 65, false},
      {"period 4096", {-40, 16, 0, 4096, 0}, 53, true}, {"period 4097", {-40, 16, 0, 4097, 0}, 53, false},
      {"period 0", {0, 16, 0, 0, 0}, 53, false},        {"width 256", {0, 256, 0, 300, 0}, 53, true},
      {"width 257", {0, 257, 0, 300, 0}, 53, false},    {"u + w past 256", {0, 16, 241, 16, 0}, 53, false},
      {"x 8192", {8192, 16, 0, 16, 0}, 53, true},       {"x 8193", {8193, 16, 0, 16, 0}, 53, false},
      {"margin 2048", {-100, 16, 0, 4096, 0}, 2048, true}, {"margin 2049", {-100, 16, 0, 4096, 0}, 2049, false},
      {"area left 1023", {0, 16, 0, 16, 1023}, 53, true}, {"area left 1024", {0, 16, 0, 16, 1024}, 53, false},
  };
  for (const Row& row : rows) EXPECT_EQ(ws_repeat_rect_pieces(row.r, row.margin, 320, out) > 0, row.drawn) << row.what;
}

// Host-arena background sprites: x is the whole low half-word, the marker's
// top bit mirrors the sprite, a banked one is not drawn without a renderer
// that can select the bank, and the margins of the buffer are cleared once
// per background generation, even across a GPU reset.
TEST_F(WsPrim, HostArenaSprites) {
  native_wide();
  constexpr u32 kArena = 0x40000;
  gpu_ws_bg2d_set_host_arena(kArena, 0x1000);
  const u32 node = kArena + 32;
  const std::vector<u32> sprite = {0x7C808080, vtx(100, 20), 0x00000810u};
  auto place_at = [&](const std::vector<u32>& words, u32 at, u32 marker, u32 word12) {
    place(words, at);
    put(at + 4 + 12, word12);
    put(at + 4 + 24, marker);
  };
  place_at(sprite, node, kWsArenaMarker | 0x80000000u, 0);
  send_from(sprite, node);
  EXPECT_EQ(calls_named("tex_rect_scaled"),
            (std::vector<RecordedCall>{{"tex_rect_scaled", {100, 20, 16, 16, 0x10 + 15, 8, 0x10 - 1, 24, 0, 0, 0}}}));
  EXPECT_EQ(calls_named("wide_clear_margins"), (std::vector<RecordedCall>{{"wide_clear_margins", {0, 0, 512, 0, 3}}}));

  // The stamps outlive a GPU reset: the same generation clears no more.
  gpu_init();
  for (u32 c : {0x08000001u, 0x06C60260u, 0x07040010u, 0x05000000u, 0x03000000u}) gpu_write_gp1(c);
  send({0xE3000000, 0xE4000000 | 1023 | 511 << 10});
  g_calls.clear();
  place_at(sprite, node, kWsArenaMarker, 0);
  send_from(sprite, node);
  EXPECT_EQ(calls_named("tex_rect"), (std::vector<RecordedCall>{{"tex_rect", {100, 20, 16, 16, 0x10, 8, 0, 0, 0}}}));
  EXPECT_TRUE(calls_named("wide_clear_margins").empty());

  // A banked sprite draws only with its bank selected, bank 0 after.
  place_at(sprite, node, kWsArenaMarkerBank, 3u << 16);
  for (bool banks : {false, true}) {
    s_banks = banks;
    s_banks_selected.clear();
    g_calls.clear();
    send_from(sprite, node);
    EXPECT_EQ(calls_named("tex_rect").size(), banks ? 1u : 0u);
    EXPECT_EQ(s_banks_selected, (banks ? std::vector<int>{3, 0} : std::vector<int>{3}));
  }
  // The software renderer has no banks: not drawn, no bank asked.
  gr_set_backend(GR_BACKEND_SOFTWARE);
  s_banks_selected.clear();
  send_from(sprite, node);
  EXPECT_TRUE(s_banks_selected.empty());
  gr_set_backend(GR_BACKEND_OPENGL);

  // x is the whole low half-word in the arena (2148, off the drawing area)
  // and its low 11 bits elsewhere (100).
  const std::vector<u32> far = {0x7C808080, 0x00140000u | 2148u, 0x00000810u};
  place_at(far, node, kWsArenaMarker, 0);
  place_at(far, node + 8, kWsArenaMarker, 0);  // not on a 32-byte slot
  g_calls.clear();
  send_from(far, node);
  EXPECT_TRUE(calls_named("tex_rect").empty());
  send_from(far, node + 8);
  EXPECT_EQ(calls_named("tex_rect"), (std::vector<RecordedCall>{{"tex_rect", {100, 20, 16, 16, 0x10, 8, 0, 0, 0}}}));
}

// Seeds the precision shadow of the packet word at index i of the node's
// packet: the GTE pushes the position, then the word is stored from SXY2.
void seed(int i, u32 word, double x, double y, const PGXPProjection* projection = nullptr) {
  pgxp_gte_push_sxy(static_cast<s32>(x * 65536.0), static_cast<s32>(y * 65536.0), 100, word);
  if (projection != nullptr) pgxp_gte_set_projection(projection);
  pgxp_store_gte_reg((kNode + 4 + 4 * static_cast<u32>(i)) & 0x1FFFFC, 14);
}

// An oversize triangle is accepted when every vertex word has a matching
// precise position; a y that disagrees keeps it rejected.
TEST_F(WsPrim, OversizeTriangleRecoveredFromPrecisePositions) {
  native_wide();
  psx_mod_set_native_wide_projection_correction(1);
  pgxp_set_enabled(1);
  pgxp_invalidate_all();
  const std::vector<u32> tri = {0x20000000, vtx(-1024, 10), vtx(200, 10), vtx(0, 40)};
  place(tri);
  send_from(tri);
  EXPECT_TRUE(calls_named("flat_tri").empty());  // no shadows yet

  struct Row { const char* what; double x0, y2; bool drawn; };
  const Row rows[] = {
      {"saturated x below -1023", -1300.25, 40.5, true},
      {"saturated x at -1023", -1023.0, 40.5, false},
      {"y of another row", -1300.25, 41.0, false},
      {"x beyond -4096", -4096.0, 40.0, false},
  };
  for (const Row& r : rows) {
    pgxp_invalidate_all();
    seed(1, tri[1], r.x0, 10.0);
    seed(2, tri[2], 200.5, 10.0);
    seed(3, tri[3], 0.0, r.y2);
    u32 before = 0, after = 0;
    gpu_ws_native_wide_projection_correction(&before);
    g_calls.clear();
    send_from(tri);
    gpu_ws_native_wide_projection_correction(&after);
    EXPECT_EQ(calls_named("flat_tri").size(), r.drawn ? 1u : 0u) << r.what;
    EXPECT_EQ(after - before, r.drawn ? 1u : 0u) << r.what;
  }
  // The software renderer never recovers.
  gr_set_backend(GR_BACKEND_SOFTWARE);
  pgxp_invalidate_all();
  seed(1, tri[1], -1300.25, 10.0);
  seed(2, tri[2], 200.5, 10.0);
  seed(3, tri[3], 0.0, 40.0);
  u32 before = 0, after = 0;
  gpu_ws_native_wide_projection_correction(&before);
  send_from(tri);
  gpu_ws_native_wide_projection_correction(&after);
  EXPECT_EQ(after, before);
  gr_set_backend(GR_BACKEND_OPENGL);
}

// A textured polygon with projection records and a saturated vertex goes to
// the projective path; without records it is drawn the normal way.
TEST_F(WsPrim, ProjectivePathNeedsRecordsAndASaturatedVertex) {
  native_wide();
  psx_mod_set_native_wide_projection_correction(1);
  pgxp_set_enabled(1);
  pgxp_set_projection_tracking(1);
  s_projective = true;
  send({0xE5000000 | 4u});  // draw offset (4, 0)
  const std::vector<u32> tri = {0x24102030, vtx(1023, 10), 0x00050102, vtx(200, 10), 0x00090304, vtx(0, 40), 0x0605};
  place(tri);
  pgxp_invalidate_all();
  send_from(tri);
  EXPECT_TRUE(s_projected.empty());
  EXPECT_EQ(calls_named("tex_tri").size(), 1u);

  const PGXPProjection rec[3] = {{2400.0f, 20.0f, 2.0f, 0.5f}, {400.0f, 20.0f, 2.0f, 0.5f}, {0.0f, 80.0f, 2.0f, 0.5f}};
  for (int i = 0; i < 3; i++) seed(1 + 2 * i, tri[1 + 2 * i], rec[i].x / rec[i].w, rec[i].y / rec[i].w, &rec[i]);
  g_calls.clear();
  send_from(tri);
  EXPECT_TRUE(calls_named("tex_tri").empty());
  ASSERT_EQ(s_projected.size(), 1u);
  const std::vector<double>& v = s_projected[0];
  EXPECT_DOUBLE_EQ(v[0], 2400.0 + 4 * 2.0);  // X + offset x . w
  EXPECT_DOUBLE_EQ(v[1], 20.0);
  EXPECT_DOUBLE_EQ(v[2], 2.0);
  EXPECT_DOUBLE_EQ(v[3], 2.0);  // u, v of vertex 0
  EXPECT_DOUBLE_EQ(v[4], 1.0);
  EXPECT_DOUBLE_EQ(v[5], 0x30 / 255.0);  // word 0's colour
  EXPECT_DOUBLE_EQ(v[8 + 3], 4.0);
  EXPECT_EQ(v[24], 9);   // texture page
  EXPECT_EQ(v[25], 80);  // CLUT x = 5 x 16
  EXPECT_EQ(v[28], -1);  // opaque
  send({0xE5000000});
}

// On the software renderer: a full-screen rectangle paints the whole wide
// surface (W + 2O) and a top screen-mask bar paints both margins of its own
// rows only.
TEST_F(WsPrim, SoftwareWideSurfaceGetsFullScreenAndMaskStrips) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  sw_renderer_set_scale(1);
  for (u32 c : {0x08000001u, 0x06C60260u, 0x07040010u, 0x05000000u, 0x03000000u}) gpu_write_gp1(c);
  native_wide();
  send({0xE3000000, 0xE4000000 | 319 | 239 << 10, 0xE5000000});
  auto dump = [](int* w, int* h) {
    std::vector<u32> out(2048 * 512);
    const int n = sw_wide_dump_full(out.data(), static_cast<int>(out.size()), w, h, 0);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
  };
  send({0x60000000 | 0x0000F8u, vtx(0, 0), 240u << 16 | 320u});  // red, full screen
  int w = 0, h = 0;
  std::vector<u32> px = dump(&w, &h);
  ASSERT_EQ(w, 320 + 2 * kO);
  ASSERT_FALSE(px.empty());
  for (int x : {0, kO - 1, kO, kO + 319, w - 1}) EXPECT_EQ(px[static_cast<size_t>(100 * w + x)] & 0xFFFFFF, 0xFF0000u) << x;

  const std::vector<u32> bar = {0x2800F800, vtx(0, 0), vtx(320, 0), vtx(0, 30), vtx(320, 30)};
  place(bar);
  gpu_ws_tag_screen_mask_quad(kNode);
  send_from(bar);
  px = dump(&w, &h);
  for (int x : {0, kO - 1, kO + 319, w - 1}) {
    EXPECT_EQ(px[static_cast<size_t>(10 * w + x)] & 0xFFFFFF, 0x00FF00u) << x;   // strip rows
    EXPECT_EQ(px[static_cast<size_t>(100 * w + x)] & 0xFFFFFF, 0xFF0000u) << x;  // untouched rows
  }
  gr_set_backend(GR_BACKEND_OPENGL);
}

// Both halves of a vertical split screen drawn, then a vertical blank; the
// drawing area back over all of VRAM.
void draw_split_halves() {
  for (u32 w : {0xE3000000u, 0xE4000000u | 159u | 239u << 10, 0xE3000000u | 160u, 0xE4000000u | 319u | 239u << 10})
    gpu_write_gp0(w);
  gpu_vblank_tick();
  for (u32 w : {0xE3000000u, 0xE4000000u | 1023u | 511u << 10}) gpu_write_gp0(w);
}

// The split-screen bar is drawn with the wide target off, opaque, at its own
// width. Every kind is measured by the pixel edges it covers, which must lie
// within one pixel of the display centre (x 159..161 on a 320-wide display)
// and reach from row 0 down to the display height: a rectangle's x + w, a
// quad's corners, a line's column + 1 and last row + 1. Anything else, or
// another colour, is drawn as an ordinary primitive.
TEST_F(WsPrim, SplitBarStaysOutOfTheWideSurface) {
  native_wide();
  gpu_ws_set_netplay_local_viewport(1, 0);
  draw_split_halves();
  WsLocalViewport l{};
  ASSERT_EQ(ws_local_viewport_layout(&l), 1);
  enum Kind { kRect, kQuad, kLine };
  // x0..x1 / y0..y1: rectangle x, x + w and y, y + h; quad corners; line end points.
  struct Row { const char* what; Kind kind; u32 colour; int x0, x1, y0, y1; bool bar; };
  const Row rows[] = {
      {"rect two wide on the centre", kRect, 0, 159, 161, 0, 240, true},
      {"rect one wide", kRect, 0, 160, 161, 0, 240, true},
      {"rect one wide at the band's left edge", kRect, 0, 159, 160, 0, 240, true},
      {"rect three wide", kRect, 0, 159, 162, 0, 240, false},
      {"rect one pixel further left", kRect, 0, 158, 160, 0, 240, false},
      {"rect one row short", kRect, 0, 159, 161, 0, 239, false},
      {"rect starting at row 1", kRect, 0, 159, 161, 1, 241, false},
      {"rect not black", kRect, 0x000008, 159, 161, 0, 240, false},
      {"quad two wide", kQuad, 0, 159, 161, 0, 240, true},
      {"quad one wide", kQuad, 0, 160, 161, 0, 240, true},
      {"quad three wide", kQuad, 0, 159, 162, 0, 240, false},
      {"quad one row short", kQuad, 0, 159, 161, 0, 239, false},
      {"line at 160 over rows 0..239", kLine, 0, 160, 160, 0, 239, true},
      {"line drawn upwards", kLine, 0, 160, 160, 239, 0, true},
      {"line at 159", kLine, 0, 159, 159, 0, 239, true},
      {"line at 161", kLine, 0, 161, 161, 0, 239, false},
      {"line over rows 0..238", kLine, 0, 160, 160, 0, 238, false},
      {"line not black", kLine, 0x000008, 160, 160, 0, 239, false},
  };
  for (const Row& r : rows) {
    const int before = g_rec_wide_disables;
    g_calls.clear();
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (r.kind == kRect)
      send({0x60000000 | r.colour, vtx(r.x0, r.y0), static_cast<u32>(h) << 16 | static_cast<u32>(w)});
    else if (r.kind == kQuad)
      send({0x28000000 | r.colour, vtx(r.x0, r.y0), vtx(r.x1, r.y0), vtx(r.x0, r.y1), vtx(r.x1, r.y1)});
    else
      send({0x40000000 | r.colour, vtx(r.x0, r.y0), vtx(r.x1, r.y1)});
    EXPECT_EQ(g_rec_wide_disables - before, r.bar ? 1 : 0) << r.what;
    if (r.kind == kLine) {
      ASSERT_EQ(calls_named("line").size(), 1u) << r.what;
      const Args a = calls_named("line")[0].args;
      EXPECT_EQ(a[0], r.x0) << r.what;
      EXPECT_EQ(std::min(a[1], a[3]), std::min(r.y0, r.y1)) << r.what;
      EXPECT_EQ(std::max(a[1], a[3]), std::max(r.y0, r.y1)) << r.what;
    } else if (r.kind == kRect || r.bar) {
      ASSERT_EQ(calls_named("flat_rect").size(), 1u) << r.what;
      EXPECT_EQ(calls_named("flat_rect")[0].args, (Args{r.x0, r.y0, w, h, static_cast<long long>(r.colour ? 1 : 0)}))
          << r.what;
    }
  }
  gpu_ws_set_netplay_local_viewport(0, 0);
}

// Split duplication: a pre-pass item on the split centre is drawn twice,
// once for each half, squeezed and moved by -W/4 and +W/4; afterwards the
// pass is back to -1.
TEST_F(WsPrim, SplitCentreItemsAreDrawnOncePerHalf) {
  projection_widening();
  gpu_ws_set_auto_ui_squash(1);
  gpu_ws_set_netplay_local_viewport(1, 0);
  draw_split_halves();
  const std::vector<u32> rect = {0x60000000, vtx(150, 10), 8u << 16 | 20u};
  place(rect);
  for (bool centre : {true, false}) {
    prepass_item(rect, 160, centre);
    g_calls.clear();
    send_from(rect);
    const std::vector<RecordedCall> twice = {{"flat_rect", {72, 10, 15, 8, 0}}, {"flat_rect", {232, 10, 15, 8, 0}}};
    const std::vector<RecordedCall> once = {{"flat_rect", {152, 10, 15, 8, 0}}};
    EXPECT_EQ(calls_named("flat_rect"), centre ? twice : once);
    EXPECT_EQ(g_ws_dup_pass, -1);
  }
  gpu_ws_set_netplay_local_viewport(0, 0);
}

// A tagged reveal rectangle clears its buffer's margins for its rows first;
// a tagged repeated rectangle fills both margins with copies after it.
TEST_F(WsPrim, RevealClearAndRepeatedRectangleThroughGp0) {
  native_wide();
  send({0xE3000000, 0xE4000000 | 319 | 239 << 10, 0xE5000000 | 5u << 11});  // offset y 5
  const std::vector<u32> reveal = {0x64808080, vtx(0, 230), 0x00000000, 20u << 16 | 16u};
  place(reveal);
  gpu_ws_tag_black_reveal_rect(kNode);
  send_from(reveal);
  // Rows 235..254 clipped to the drawing area's bottom 239.
  EXPECT_EQ(calls_named("wide_clear_margins"), (std::vector<RecordedCall>{{"wide_clear_margins", {0, 235, 5, 0, 3}}}));

  send({0xE5000000});
  const std::vector<u32> repeat = {0x64808080, vtx(0, 100), 0x00000000, 8u << 16 | 16u};
  place(repeat);
  gpu_ws_tag_repeat_rect(kNode, 16);
  g_calls.clear();
  send_from(repeat);
  const auto rects = calls_named("tex_rect");
  ASSERT_EQ(rects.size(), 9u);  // the rectangle and eight pieces
  EXPECT_EQ(rects[1], (RecordedCall{"tex_rect", {-53, 100, 5, 8, 11, 0, 0, 0, 0}}));
  EXPECT_EQ(rects[8], (RecordedCall{"tex_rect", {368, 100, 5, 8, 0, 0, 0, 0, 0}}));
}

// Packet views: a packet inside a layer's view record stamped this or the
// previous frame takes that view (its shift also widens the drawing-area
// test); an older record, or the left-HUD packet range, does not. A padded
// view clears the buffer's margins once per frame and drawing-area row.
TEST_F(WsPrim, PacketViewFromLayerRecords) {
  native_wide();
  gpu_ws_set_view_anchor(0x100, 0x104, 0x108, 0x10C);
  ASSERT_EQ(ws_view_anchored(), 1);
  const s32 now = ws_host_frame();
  g_ws_bg2d.views[2] = WsBg2dViewRecord{kNode, kNode + 0x100, now - 1, WsViewWindow{40, 50, 10, 4, 5}};
  auto tri = [](int right_x) {
    return std::vector<u32>{0x20000000, vtx(right_x - 20, 10), vtx(right_x, 10), vtx(right_x - 20, 30)};
  };
  struct Row { const char* what; int right_x; bool drawn; };
  for (const Row& r : {Row{"reaches left - m - shift", -63, true}, Row{"one further left", -64, false}}) {
    place(tri(r.right_x));
    g_calls.clear();
    send_from(tri(r.right_x));
    EXPECT_EQ(calls_named("flat_tri").size(), r.drawn ? 1u : 0u) << r.what;
    EXPECT_EQ(std::vector<int>(g_rec_wide_view, g_rec_wide_view + 4), (std::vector<int>{1, 10, 4, 5})) << r.what;
  }
  // The sampled view had no pads: nothing cleared. With pads, once per
  // frame for the row.
  EXPECT_TRUE(calls_named("wide_clear_margins").empty());
  place(tri(100));
  for (int frame = 0; frame < 2; frame++) {
    s_frame_count++;
    g_ws.view = WsViewWindow{40, 50, 0, 4, 5};
    g_ws.view_frame = ws_host_frame();
    g_ws_bg2d.views[2].begin_frame = ws_host_frame();
    g_calls.clear();
    send_from(tri(100));
    send_from(tri(100));
    EXPECT_EQ(calls_named("wide_clear_margins"), (std::vector<RecordedCall>{{"wide_clear_margins", {0, 0, 512, 0, 3}}}));
  }
  g_ws.view_frame = -1;

  gpu_ws_set_nw_left_hud_packet_range(kNode, kNode + 0x40);
  send_from(tri(100));
  EXPECT_EQ(std::vector<int>(g_rec_wide_view + 1, g_rec_wide_view + 4), (std::vector<int>{0, 0, 0}));
  gpu_ws_set_nw_left_hud_packet_range(0, 0);

  g_ws_bg2d.views[2].begin_frame = ws_host_frame() - 2;
  send_from(tri(100));
  EXPECT_EQ(g_rec_wide_view[1], 0);  // the current, centred view
}

}  // namespace
