// The widescreen model: setters and their clamps, the margin and native-wide
// geometry numbers, the split-screen local viewport, frame-by-frame native
// 4:3 decisions driven through the real GP0 port, the GTE, GP1 and the movie
// decoder, the native-wide target as the software renderer receives it, the
// view window sampled from guest RAM, the site-list rules and the debug
// record.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/guest_memory_fixture.h"
#include "devices/mdec.h"
#include "frontend/frontend_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/session_geometry_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_site_list.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_wide_book.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_state_section.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "support/ws_test_model.h"

namespace {
// Number of calls that reached the wrapper below. A test zeroes it just before the setter it
// watches, so a count of one proves that the last value came from that setter and not from an
// earlier one.
int s_pgxp_calls = 0;
// Argument of the latest call. -1 is neither switch value, so it stands for no call so far.
int s_pgxp_last = -1;
}  // namespace

// The __wrap_ prefix follows the GNU linker's --wrap convention, which sends calls of
// pgxp_set_enabled here instead of to the real function. It needs external C linkage to be found
// by that name, which is why the unnamed namespace is closed around it.
extern "C" void __wrap_pgxp_set_enabled(int on) {
  s_pgxp_calls++;
  s_pgxp_last = on;
}

namespace {

constexpr u32 kGateAddr = 0x80010000u;
// Three halfwords for camera, left bound and right bound, then the enable byte. They sit 16 bytes
// past the gate word, so writing the view values leaves the gate's state alone.
constexpr u32 kCamAddr = 0x80010010u, kLeftAddr = 0x80010012u, kRightAddr = 0x80010014u, kEnableAddr = 0x80010016u;
constexpr u32 kGameplay = 7;
// Resets stamp past events as the current frame minus 1000, so starting at 5000 keeps those stamps
// positive and leaves room to tell them from frames a test really ran.
constexpr u64 kStartFrame = 5000;

// Answer for the next decision: 0 decides afresh, 1 keeps the stored decision and remembers the
// display start, 2 keeps it only while the display start is still the remembered one. It is a
// file-level variable because the predicate is a plain function without arguments.
int s_retained_answer = 0;
int retained_predicate(void) { return s_retained_answer; }
int yes_predicate(void) { return 1; }

void gp0(std::initializer_list<u32> words) {
  for (u32 w : words) gpu_write_gp0(w);
}

// Packs a GP0 vertex word, y in the upper half and x in the lower, each cut to 11 bits of two's
// complement. For example x = -100 becomes 0x79C, so vertex(-100, 10) is 0x000A079C.
u32 vertex(int x, int y) { return (static_cast<u32>(y) & 0x7FF) << 16 | (static_cast<u32>(x) & 0x7FF); }

// A flat triangle reaching far past the left screen edge.
void draw_wide_triangle() { gp0({0x20FFFFFFu, vertex(-100, 10), vertex(50, 10), vertex(50, 60)}); }
void draw_wide_frame() {
  for (int i = 0; i < 4; i++) draw_wide_triangle();
}

// Writes the frame counter directly, without running a vertical blank. Tests can therefore jump
// ahead or step back, and nothing else that a blank would do happens.
void set_frame(u64 f) { s_frame_count = f; }

// Sends the two GP0 drawing-area corners, x in the low ten bits and y from bit 10 up. Right and
// bottom are inclusive: (319, 239) gives 0xE403BD3F. Nothing is masked, so a negative value or an
// x above 1023 would spill into other bits.
void set_draw_area(int left, int top, int right, int bottom) {
  gp0({0xE3000000u | static_cast<u32>(top) << 10 | static_cast<u32>(left),
       0xE4000000u | static_cast<u32>(bottom) << 10 | static_cast<u32>(right)});
}

// 16 x 3 = 48 projections (dense) or one RTPS.
void project(int rtpt_count, int rtps_count) {
  // A fresh CPU state on each call, so no registers carry over. The model's projection count does:
  // project(0, 2) followed by project(0, 1) in one frame adds up to three.
  CPUState c{};
  // 0x1000 is 1.0 in the GTE's 4.12 fixed point, so these three writes put ones on the rotation
  // diagonal. RTPT uses all three vertices, which is why each gets a depth; RTPS uses just vertex
  // 0.
  gte_write_ctrl(&c, GTE_C_RT11RT12, 0x1000);
  gte_write_ctrl(&c, GTE_C_RT22RT23, 0x1000);
  gte_write_ctrl(&c, GTE_C_RT33, 0x1000);
  gte_write_ctrl(&c, GTE_C_H, 0x200);
  gte_write_data(&c, GTE_D_VZ0, 0x400);
  gte_write_data(&c, GTE_D_VZ1, 0x400);
  gte_write_data(&c, GTE_D_VZ2, 0x400);
  for (int i = 0; i < rtpt_count; i++) gte_execute(&c, GTE_OP_RTPT);
  for (int i = 0; i < rtps_count; i++) gte_execute(&c, GTE_OP_RTPS);
}

// One colour macroblock through the decoder's data port (six DC-only blocks).
void mdec_decode_one() {
  // Command 1 decodes macroblocks, depth 2 asks for 24-bit output, and the low bits announce six
  // parameter words. Each word is one whole block: its low halfword 0x0000 is a zero DC term and
  // its high halfword 0xFE00 is the end-of-block code.
  mdec_write(MDEC_PORT_DATA, (1u << 29) | (2u << 27) | 6u);
  for (int i = 0; i < 6; i++) mdec_write(MDEC_PORT_DATA, 0xFE000000u);
  MdecDebugState st;
  mdec_debug_get_state(&st);
  // Drains the output four bytes per read. The step is clamped at 0 because the counter is
  // unsigned: subtracting 4 from a remainder of 1 to 3 would wrap round and keep the loop going.
  for (u32 left = st.output_length - st.output_pos; left > 0; left = left > 4 ? left - 4 : 0)
    mdec_read(MDEC_PORT_DATA);
}

// Both halves of a vertical split screen drawn, then a vertical blank.
void draw_split_halves() {
  // Setting the two drawing areas is enough for the split to be recognised; no primitive is sent.
  // The result shows after the vertical blank, so a caller must not expect a layout before that.
  set_draw_area(0, 0, 159, 239);
  set_draw_area(160, 0, 319, 239);
  gpu_vblank_tick();
}

// Returns the model to its defaults. The projection and texture corrections are switched off
// separately because they also feed the precision-tracking decision and would otherwise leak from
// one table row into the next.
void reset_model() {
  ws_test_reset_model();
  psx_mod_set_native_wide_projection_correction(0);
  gpu_texture_correction_set(0);
}

// Gives each test the same start: software renderer, a shown 320-wide 15-bit display at (0, 0), a
// matching drawing area and a model at its defaults. Guest memory is booted once for the suite, so
// RAM that a test writes outlives it, apart from the gate word, which is written again each time.
class WidescreenModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot_guest_memory(); }
  void SetUp() override {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    // The frame number is set before the GPU reset because the reset derives its old stamps from
    // the current frame.
    set_frame(kStartFrame);
    gpu_init();
    sw_wide_configure(0, 0);
    g_display_start_count = 0;
    psx_cycle_count = 100'000'000;
    mdec_init();
    reset_model();
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
    gpu_write_gp1(0x05000000u);  // display start (0, 0)
    set_draw_area(0, 0, 319, 239);
    gp0({0xE5000000u});
    // The gate word in RAM stays at kGameplay in nearly all tests. To leave gameplay they usually
    // install a gate that accepts kGameplay + 1 instead, which then fails to match this word.
    psx_write_word(kGateAddr, kGameplay);
  }
  void TearDown() override {
    reset_model();
    set_frame(0);
    gpu_init();
    g_display_start_count = 0;
  }
  static void gameplay_gate() {
    const u32 v = kGameplay;
    gpu_ws_set_gameplay_state_gate(kGateAddr, &v, 1);
  }
};

// Works through the geometry numbers per mode. At 16:9 the picture is 4/3 as wide as at 4:3, so
// 320 gains 106.67 pixels, or 53 whole pixels on each side. Mode 2 presents 320 + 2 * 53 = 426;
// mode 1 keeps 320 and reports only the margin.
TEST_F(WidescreenModel, MarginAndNativeWideNumbers) {
  struct Row {
    const char* name;
    int mode, aw, ah, guard, anchored, gameplay;
    int margin, offset, present, extra, native;
  };
  // Guard pixels add to the margin but not to the offset or the presented width. A view anchor
  // doubles the mode 2 margin to 106, since the window can then put the whole reveal on one side.
  // At native 4:3, mode 1 drops its margin to 0, while mode 2 keeps margin and offset and presents
  // 320 with no extra.
  const Row rows[] = {
      {"mode 1 at 4:3 is vanilla", 1, 4, 3, 0, 0, 1, 0, 0, 320, 0, 0},
      {"mode 1 at 16:9", 1, 16, 9, 0, 0, 1, 53, 0, 320, 0, 0},
      {"mode 1 at 16:9 with guard", 1, 16, 9, 7, 0, 1, 60, 0, 320, 0, 0},
      {"mode 1 at 21:9", 1, 21, 9, 0, 0, 1, 120, 0, 320, 0, 0},
      {"mode 1 at native 4:3", 1, 16, 9, 7, 0, 0, 0, 0, 320, 0, 1},
      {"mode 2 at 16:9", 2, 16, 9, 0, 0, 1, 53, 53, 426, 106, 0},
      {"mode 2 with guard", 2, 16, 9, 5, 0, 1, 58, 53, 426, 106, 0},
      {"mode 2 with view anchor", 2, 16, 9, 0, 1, 1, 106, 53, 426, 106, 0},
      {"mode 2 at native 4:3", 2, 16, 9, 0, 0, 0, 53, 53, 320, 0, 1},
      {"mode 2 anchored at native 4:3", 2, 16, 9, 0, 1, 0, 106, 53, 320, 0, 1},
      {"mode 2 at 4:3", 2, 4, 3, 0, 0, 1, 0, 0, 320, 0, 0},
      {"mode 0", 0, 16, 9, 0, 0, 1, 0, 0, 320, 0, 0},
      {"aspect terms below 1 give 4:3", 1, 0, -2, 0, 0, 1, 0, 0, 320, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_model();
    const u32 v = r.gameplay ? kGameplay : kGameplay + 1;
    gpu_ws_set_gameplay_state_gate(kGateAddr, &v, 1);
    gpu_ws_set_full_2d(1);  // gameplay widens at once
    gpu_ws_set_cull_guard_pixels(r.guard);
    if (r.anchored) gpu_ws_set_view_anchor(kCamAddr, kLeftAddr, kRightAddr, kEnableAddr);
    gpu_ws_configure(r.aw, r.ah, 0, 0, r.mode);
    EXPECT_EQ(psx_ws_x_margin(), r.margin);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), r.offset);
    EXPECT_EQ(ws_nw_present_width(), r.present);
    EXPECT_EQ(ws_nw_extra(), r.extra);
    EXPECT_EQ(gpu_ws_present_native_43(), r.native);
    EXPECT_EQ(ws_native_wide_active(), r.mode == 2 && !r.native);
    EXPECT_EQ(ws_disp_w(), 320);
    EXPECT_EQ(gpu_ws_display_width(), 320);
    EXPECT_EQ(ws_disp_x(), 0);
  }
  reset_model();
  // 21:9 over 4:3 is 63/36, which the model stores reduced as 7/4. That also explains the margin
  // of 120 in the table: 320 * 3/4 / 2.
  gpu_ws_configure(21, 9, 0, 0, 1);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.num, 7);
  EXPECT_EQ(d.den, 4);
  gpu_ws_get_debug(nullptr, 0);  // nothing to fill
}

// Both guards are clamped to 0..256. The activation margin is the base margin plus the cull guard
// plus the activation guard, so giving both the same value g yields 53 + 2 * g.
TEST_F(WidescreenModel, MarginOverrideAndGuardClamps) {
  gameplay_gate();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  const struct {
    int given, stored;
  } guards[] = {{-5, 0}, {0, 0}, {1, 1}, {256, 256}, {257, 256}, {1000, 256}};
  for (const auto& g : guards) {
    SCOPED_TRACE(g.given);
    gpu_ws_set_cull_guard_pixels(g.given);
    gpu_ws_set_activation_guard_pixels(g.given);
    EXPECT_EQ(psx_ws_x_margin(), 53 + g.stored);
    GpuWsDebugInfo d;
    gpu_ws_get_debug(&d, 0);
    EXPECT_EQ(d.activation_margin, 53 + 2 * g.stored);
  }
  gpu_ws_set_cull_guard_pixels(0);
  // An override of 0 or more replaces the computed margin, and 0 is a real override, not "off"; -1
  // turns it off. The activation guard still holds 256 from the loop above, which is why the later
  // activation margin of 0 shows that a zero margin suppresses it.
  for (int over : {0, 12, 400}) {
    gpu_ws_set_margin_override(over);
    EXPECT_EQ(psx_ws_x_margin(), over);
  }
  gpu_ws_set_margin_override(0);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.activation_margin, 0) << "no activation margin without a margin";
  gpu_ws_set_margin_override(-1);
  EXPECT_EQ(psx_ws_x_margin(), 53);

  // Precise NCLIP only counts with a margin.
  gpu_ws_set_precise_nclip(1);
  EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);
}

// Tracking is wanted when at least one of texture correction, precise NCLIP and projection
// correction is on. The counter is cleared after the first two setters, so the single call counted
// belongs to the NCLIP setter; the explicit rederive must then reach the same answer.
TEST_F(WidescreenModel, PrecisionTrackingFollowsItsSwitches) {
  const struct {
    int texture, nclip, projection, want;
  } rows[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.texture << r.nclip << r.projection);
    reset_model();
    gpu_texture_correction_set(r.texture);
    psx_mod_set_native_wide_projection_correction(r.projection);
    s_pgxp_calls = 0;
    gpu_ws_set_precise_nclip(r.nclip);
    EXPECT_EQ(s_pgxp_calls, 1);
    EXPECT_EQ(s_pgxp_last, r.want);
    gpu_pgxp_rederive_enable();
    EXPECT_EQ(s_pgxp_last, r.want);
  }
}

// Shows one half of a vertical split screen at full width. The layout needs native-wide mode, an
// aspect wider than 4:3, a recognised split and a passing gate; the test takes these away in turn
// and expects the layout to go.
TEST_F(WidescreenModel, LocalViewportLayoutAndWidthHook) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_netplay_local_viewport(1, 0);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0) << "the split is not fresh yet";
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  int active = -1, left = -1, right = -1;
  gpu_vertical_split_debug(&active, &left, &right);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(left, 255);
  EXPECT_EQ(right, 255);

  draw_split_halves();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  gpu_vertical_split_debug(&active, &left, &right);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(left, 0);
  gpu_vertical_split_debug(nullptr, nullptr, nullptr);
  WsLocalViewport l{};
  // The 160-pixel half is widened to the full 16:9 width: 320 * 4/3 is 426.67, rounded up to 427.
  // The extra 267 halves to 133 a side, and 160 + 2 * 133 gives an even 426.
  ASSERT_EQ(ws_local_viewport_layout(&l), 1);
  EXPECT_EQ(l.half_width, 160);
  EXPECT_EQ(l.present_width, 426);  // target 427, extra 267
  EXPECT_EQ(l.side_offset, 133);
  EXPECT_EQ(l.base_x, 0);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
  EXPECT_EQ(ws_disp_w(), 160);
  EXPECT_EQ(gpu_ws_configured_x_reveal(), 133);
  EXPECT_EQ(ws_nw_present_width(), 426);
  // The second argument picks the half: 0 starts at x 0, 1 at x 160.
  gpu_ws_set_netplay_local_viewport(1, 1);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
  EXPECT_EQ(ws_disp_x(), 160);

  // The local-viewport gate keeps the layout to its state.
  const u32 other = kGameplay + 1;
  gpu_ws_set_local_viewport_state_gate(kGateAddr, &other, 1);
  EXPECT_EQ(ws_local_viewport_layout(&l), 0);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  // This gate drops its address when it gets no values or a null list, and without an address it
  // lets the layout through. The gameplay gate differs: it keeps its address with a count of 0.
  gpu_ws_set_local_viewport_state_gate(kGateAddr, &other, 0);  // no values: no gate
  EXPECT_EQ(g_ws.local_viewport_gate.address, 0u);
  EXPECT_EQ(ws_local_viewport_layout(&l), 1);
  gpu_ws_set_local_viewport_state_gate(kGateAddr, nullptr, 3);
  EXPECT_EQ(g_ws.local_viewport_gate.address, 0u);
  EXPECT_EQ(g_ws.local_viewport_gate.count, 0);

  // At 4:3 or in projection mode there is no layout.
  gpu_ws_configure(4, 3, 0, 0, 2);
  EXPECT_EQ(ws_local_viewport_layout(&l), 0);

  // Width hook in projection mode: half the display widened, rounded up.
  gpu_ws_configure(16, 9, 0, 0, 1);
  // Exactly half of the 320-pixel display is rewritten, 160 * 4/3 = 213.3 rounded up to 214.
  // Neighbouring, zero and negative values pass through unchanged, so a hooked instruction that
  // handles some other number is not disturbed.
  const struct {
    int v, want;
  } widths[] = {{160, 214}, {161, 161}, {159, 159}, {0, 0}, {-160, -160}};
  for (const auto& w : widths) EXPECT_EQ(psx_ws_local_viewport_width(w.v), w.want) << w.v;
  gpu_ws_set_netplay_local_viewport(0, 0);
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160);
}

// Both gates hold at most 16 values, and counts below 0 become 0. Width sites have the same limit
// of 16.
TEST_F(WidescreenModel, GatesAndWidthSites) {
  u32 values[20];
  for (u32 i = 0; i < 20; i++) values[i] = 100 + i;
  gpu_ws_set_gameplay_state_gate(kGateAddr, values, 20);
  EXPECT_EQ(g_ws.gameplay_gate.count, 16);
  gpu_ws_set_gameplay_state_gate(kGateAddr, values, -1);
  EXPECT_EQ(g_ws.gameplay_gate.count, 0);
  EXPECT_EQ(g_ws.gameplay_gate.address, kGateAddr) << "the address is kept with no values";
  gpu_ws_set_local_viewport_state_gate(kGateAddr, values, 17);
  EXPECT_EQ(g_ws.local_viewport_gate.count, 16);
  EXPECT_EQ(g_ws.local_viewport_gate.address, kGateAddr);

  // A gate with values decides the game mode alone.
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  // The values run from 100 upwards, so 115 is the sixteenth and the last one accepted. With a
  // count of 0 the gate has no say, and full 2D makes the last row a game scene although 101 is
  // not listed.
  const struct {
    u32 word;
    int count, game;
  } gates[] = {{115, 16, 1}, {116, 16, 0}, {100, 1, 1}, {101, 1, 0}, {101, 0, 1}};
  for (const auto& g : gates) {
    psx_write_word(kGateAddr, g.word);
    gpu_ws_set_gameplay_state_gate(kGateAddr, values, g.count);
    EXPECT_EQ(ws_game_mode(), g.game) << g.word << " " << g.count;
  }

  // One address in each of the cached, physical and uncached forms. Lookups use another form and
  // still match, since only the physical address counts. The other 15 entries are zero and are
  // there to exceed the limit.
  const u32 pcs[18] = {0x80012340u, 0x00012344u, 0xA0012348u};
  gpu_ws_set_local_viewport_width_sites(pcs, 18);
  EXPECT_EQ(g_ws.width_site_count, 16);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00012340u), 1);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012344u), 1);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012348u), 1);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x8001234Cu), 0);
  gpu_ws_set_local_viewport_width_sites(nullptr, 3);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012340u), 0);
}

// Follows how long the wide picture outlives its evidence. Wide triangles in two consecutive
// frames stamp the second one, W, and the picture then stays wide through W+12. Each frame is
// visited in turn, and the second query in a frame checks that asking again does not use up the
// hold.
TEST_F(WidescreenModel, WideGeometryHoldsForTwelveFrames) {
  gameplay_gate();
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no wide geometry yet";
  const u64 w = kStartFrame + 10;
  set_frame(w - 1);
  draw_wide_frame();
  set_frame(w);
  draw_wide_frame();
  ASSERT_EQ(g_ws_wide_geometry_frame, static_cast<s32>(w));
  for (u64 f = w; f <= w + 14; f++) {
    set_frame(f);
    EXPECT_EQ(gpu_ws_present_native_43(), f <= w + 12 ? 0 : 1) << "frame W+" << f - w;
    EXPECT_EQ(gpu_ws_present_native_43(), f <= w + 12 ? 0 : 1) << "asked twice in frame W+" << f - w;
  }

  // Dense projection frames keep the hold while it is set.
  const u64 w2 = w + 100;
  set_frame(w2 - 1);
  draw_wide_frame();
  set_frame(w2);
  draw_wide_frame();
  for (u64 f = w2; f <= w2 + 30; f++) {
    set_frame(f);
    if (f <= w2 + 15) project(16, 0);
    // The last dense frame is W+15; the hold is refreshed while one is at
    // most 2 frames old (W+17) and lasts 7 frames from there.
    EXPECT_EQ(gpu_ws_present_native_43(), f <= w2 + 23 ? 0 : 1) << "frame W+" << f - w2;
  }
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.dense_consecutive_frame, static_cast<s32>(w2 + 15));
  EXPECT_EQ(d.wide_geometry_frame, static_cast<s32>(w2));
  EXPECT_EQ(d.prev_projection_count, 48) << "the frame before the last dense one";

  // A GPU reset forgets the hold and the stamps.
  set_frame(w2 + 40);
  draw_wide_frame();
  set_frame(w2 + 41);
  draw_wide_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_init();
  // The GPU reset also blanks the display and drops its mode, so both are sent again before the
  // native 4:3 decision is read.
  gpu_write_gp1(0x03000000u);
  gpu_write_gp1(0x08000001u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  // Stamps are moved to 1000 frames before the current one rather than to 0, so they count as long
  // past at whatever frame the reset happens.
  EXPECT_EQ(g_ws.dense_frame, static_cast<s32>(w2 + 41 - 1000));
  EXPECT_EQ(g_ws.hold, 0);

  // So does a GPU state restore.
  std::vector<u8> snap(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(snap.data()), 1);
  set_frame(w2 + 60);
  draw_wide_frame();
  set_frame(w2 + 61);
  draw_wide_frame();
  project(16, 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // The snapshot was taken at W+41 but is read back at W+61. The stamps checked below are based on
  // W+61, so they come from the frame of the restore and not from the saved data.
  ASSERT_EQ(gpu_snapshot_read(snap.data(), static_cast<u32>(snap.size())), 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  EXPECT_EQ(g_ws.dense_frame, static_cast<s32>(w2 + 61 - 1000));
  EXPECT_EQ(g_ws_wide_geometry_frame, static_cast<s32>(w2 + 61 - 1000));
}

// No gate is installed here, so the scene is judged from evidence. Three projections in a frame
// count as 3D, and the decision then holds through 45 frames after them and ends at the 46th.
TEST_F(WidescreenModel, GteGameModeAndSpriteTags) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_gte_game_mode(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no 3D projections yet";
  project(0, 2);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "two projections are not 3D";
  project(0, 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  set_frame(kStartFrame + 45);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  set_frame(kStartFrame + 46);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);

  gpu_ws_set_gte_game_mode(0);
  // The stamp is written straight into the model to test its age limit alone: a sprite tag two
  // frames old still means a game scene, one three frames old does not.
  g_ws.sprite_tag_frame = static_cast<s32>(kStartFrame + 46);
  EXPECT_EQ(ws_game_mode(), 1);
  set_frame(kStartFrame + 48);
  EXPECT_EQ(ws_game_mode(), 1);
  set_frame(kStartFrame + 49);
  EXPECT_EQ(ws_game_mode(), 0);

  // Full 2D widens without any scene; a native-scene predicate wins.
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_ws_set_native_scene_predicate(yes_predicate);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_ws_configure(16, 9, 0, 0, 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "mode 0 is never native 4:3";
}

// Two signs of video force native 4:3: a 24-bit display and recent decoder activity. The first is
// looked at once per frame, so a mode change after the frame's first query takes effect in the
// next frame.
TEST_F(WidescreenModel, MoviesAndTrueColourAreNative) {
  gameplay_gate();
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);

  gpu_write_gp1(0x08000011u);  // 24-bit display
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the video check runs once per frame";
  set_frame(kStartFrame + 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_write_gp1(0x08000001u);
  set_frame(kStartFrame + 2);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);

  mdec_decode_one();
  ASSERT_TRUE(mdec_recently_active(0));
  const u64 t0 = psx_cycle_count;
  // Decoder activity counts for 30 * 10 ms + 5 ms = 305 ms of emulated time, the limit included;
  // one cycle more ends it. Each row moves to a new frame because the video check would otherwise
  // repeat its earlier answer.
  const struct {
    u64 after;
    int native;
  } rows[] = {{0, 1},
              {30 * MDEC_CYCLES_10MS + MDEC_CYCLES_5MS, 1},
              {30 * MDEC_CYCLES_10MS + MDEC_CYCLES_5MS + 1, 0}};
  u64 f = kStartFrame + 3;
  for (const auto& r : rows) {
    psx_cycle_count = t0 + r.after;
    set_frame(f++);
    EXPECT_EQ(gpu_ws_present_native_43(), r.native) << r.after;
  }
}

// Checks when a scene decision is made afresh and when the stored one is kept. The gate changes
// along with the predicate's answer, so a kept decision disagrees with what a fresh one would give
// and the two can be told apart.
TEST_F(WidescreenModel, RetainedScenePredicate) {
  gameplay_gate();
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  psx_mod_set_retained_scene_predicate(retained_predicate);
  EXPECT_EQ(g_ws.retained_decision, 1);
  EXPECT_EQ(g_ws.retained_valid, 0);

  const u32 other = kGameplay + 1;
  auto gate_says = [&](bool gameplay) {
    const u32 v = gameplay ? kGameplay : other;
    gpu_ws_set_gameplay_state_gate(kGateAddr, &v, 1);
  };
  struct Step {
    const char* name;
    int answer;
    bool gameplay;
    u32 display_x;
    int native;
  };
  // The display move to x 64 must also forget the remembered start. Otherwise the next step, back
  // at x 0 with answer 2, would match the old start and keep the native decision instead of
  // deciding afresh and widening.
  const Step steps[] = {
      {"nothing retained yet: fresh", 1, true, 0, 0},
      {"fresh, gameplay", 0, true, 0, 0},
      {"fresh, not gameplay", 0, false, 0, 1},
      {"fresh again, gameplay", 0, true, 0, 0},
      {"retain: the stored widening stays", 1, false, 0, 0},
      {"retain while the display stays", 2, false, 0, 0},
      {"display start moved: fresh", 2, false, 64, 1},
      {"key forgotten: fresh", 2, true, 0, 0},
      {"retain and remember the display", 1, false, 0, 0},
      {"same display again", 2, false, 0, 0},
  };
  u64 f = kStartFrame;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    set_frame(++f);
    s_retained_answer = s.answer;
    gate_says(s.gameplay);
    gpu_write_gp1(0x05000000u | s.display_x);
    EXPECT_EQ(gpu_ws_present_native_43(), s.native);
  }
  // A movie is native whatever the predicate says, and is what is retained.
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x08000011u);
  set_frame(++f);
  // The decision stored before the movie was to widen. Getting native 4:3 again once the 15-bit
  // display is back therefore shows that the movie's decision replaced it.
  s_retained_answer = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_write_gp1(0x08000001u);
  set_frame(++f);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// Checks which drawing area gets the wide target and at which x the renderer is told it lies. The
// display start is moved to 512 and back first, so that 512 is known as a start that was shown
// earlier.
TEST_F(WidescreenModel, NativeWideTargetSync) {
  gameplay_gate();
  gpu_ws_set_full_2d(1);
  gpu_write_gp1(0x05000000u | 512);  // remembered display start x 512
  gpu_write_gp1(0x05000000u);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(g_sw.wide_width, 426);
  EXPECT_EQ(g_sw.wide_margin, 53);
  EXPECT_NE(g_sw.wide_active, nullptr);
  EXPECT_EQ(g_sw.wide_display_x, 0);

  const struct {
    const char* name;
    int left, right;
    bool target;
    int x;
  } areas[] = {
      {"display overlap", 0, 319, true, 0},
      {"a draw area within the display's shake span", 16, 335, true, 0},
      {"the whole width, covering the display", 0, 1023, true, 0},
      // A draw area is the display's only when it lies in it.
      {"overlap at the display's last column, reaching past it", 319, 400, false, 0},
      {"a display-sized buffer beside the display, never shown", 320, 639, true, 320},
      {"remembered display start", 512, 831, true, 512},
      {"neither", 768, 1000, false, 0},
      {"just right of the display", 320, 500, false, 0},
  };
  for (const auto& a : areas) {
    SCOPED_TRACE(a.name);
    // Plants a target at x 1000, which no row expects, so a passing row shows that the
    // drawing-area command itself updated the target or cleared it.
    sw_wide_set_target(1000);
    set_draw_area(a.left, 0, a.right, 239);
    if (a.target) {
      EXPECT_NE(g_sw.wide_active, nullptr);
      EXPECT_EQ(g_sw.wide_display_x, a.x);
    } else {
      EXPECT_EQ(g_sw.wide_active, nullptr);
    }
  }

  // Buffers side by side at 0 and 320, the display shaken by a few pixels:
  // it reaches into the buffer beside it, whose draw area is still that
  // buffer's; the shown buffer's own draw area is the shown one.
  gpu_write_gp1(0x05000000u | 320);
  const struct {
    const char* name;
    int display_x, left, right, x;
  } shaken[] = {
      {"the shown buffer, shaken right", 10, 0, 319, 0},
      {"the buffer beside it", 10, 320, 639, 320},
      {"the buffer beside it, the display at the end of the shake span", kGrWideShakeSpan, 320, 639, 320},
      {"the buffer at 320 shown, shaken left", 320 - 20, 320, 639, 320},
      {"the buffer at 0 beside it", 320 - 20, 0, 319, 0},
  };
  for (const auto& a : shaken) {
    SCOPED_TRACE(a.name);
    gpu_write_gp1(0x05000000u | static_cast<u32>(a.display_x));
    sw_wide_set_target(1000);
    set_draw_area(a.left, 0, a.right, 239);
    ASSERT_NE(g_sw.wide_active, nullptr);
    EXPECT_EQ(g_sw.wide_display_x, a.x);
  }
  gpu_write_gp1(0x05000000u);

  set_draw_area(0, 0, 319, 239);
  gpu_ws_set_netplay_local_viewport(1, 0);
  EXPECT_EQ(g_sw.wide_active, nullptr) << "netplay local viewport without a layout";
  draw_split_halves();
  // The split became known at the vertical blank, and this call brings the target in line with it.
  // The right half starts at 160, so the target does too.
  gpu_ws_set_netplay_local_viewport(1, 1);  // the right-hand half
  EXPECT_NE(g_sw.wide_active, nullptr);
  EXPECT_EQ(g_sw.wide_display_x, 160);
  gpu_ws_set_netplay_local_viewport(0, 0);
  EXPECT_EQ(g_sw.wide_display_x, 0);

  // Mode 0 and native 4:3 clear the view and the target.
  sw_wide_set_view(1, 5, 6, 7);
  gpu_ws_configure(16, 9, 0, 0, 0);
  EXPECT_EQ(g_sw.wide_active, nullptr);
  EXPECT_EQ(g_sw.view_enabled, 0);
  EXPECT_EQ(g_sw.view_shift, 0);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_NE(g_sw.wide_active, nullptr);
  sw_wide_set_view(1, 5, 6, 7);
  const u32 other = kGameplay + 1;
  gpu_ws_set_gameplay_state_gate(kGateAddr, &other, 1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(g_sw.wide_active, nullptr);
  EXPECT_EQ(g_sw.view_enabled, 0);
  EXPECT_EQ(g_sw.view_left_inset, 0);
}

// Derives the reveal on each side from the camera's room to its bounds. Left room is camera minus
// low bound, right room is high bound minus camera; 106 pixels are shared out, 53 a side where
// there is room. What one side lacks goes to the other, and the shift is left + left pad - 53.
TEST_F(WidescreenModel, ViewWindowFromGuestRam) {
  gameplay_gate();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_view_anchor(kCamAddr, kLeftAddr, kRightAddr, kEnableAddr);
  psx_write_byte(kEnableAddr, 1);
  struct Row {
    const char* name;
    int cam, lo, hi;
    int override_on, override_lo, override_hi;
    int enable;
    WsViewWindow want;
  };
  // With the camera at 20 and bounds 0..1000, the left gets 20, the right 106 - 20 = 86, and the
  // shift is -33. With bounds 0..31 and the camera at 10 there are only 10 + 21 pixels; the
  // missing 75 become pads of 37 and 38, and the shift is 10 + 37 - 53 = -6.
  const Row rows[] = {
      {"centred", 500, 0, 1000, 0, 0, 0, 1, {53, 53, 0, 0, 0}},
      {"at the left bound", 0, 0, 1000, 0, 0, 0, 1, {0, 106, -53, 0, 0}},
      {"near the left bound", 20, 0, 1000, 0, 0, 0, 1, {20, 86, -33, 0, 0}},
      {"at the right bound", 1000, 0, 1000, 0, 0, 0, 1, {106, 0, 53, 0, 0}},
      {"narrow room pads", 10, 0, 30, 0, 0, 0, 1, {10, 20, -5, 38, 38}},
      {"odd padding goes right", 10, 0, 31, 0, 0, 0, 1, {10, 21, -6, 37, 38}},
      {"negative halfwords", -100, -120, 500, 0, 0, 0, 1, {20, 86, -33, 0, 0}},
      {"outside the bounds", 2000, 0, 1000, 0, 0, 0, 1, {53, 53, 0, 0, 0}},
      {"override", 500, 480, 1000, 1, 0, 1000, 1, {53, 53, 0, 0, 0}},
      {"override hi below lo is off", 500, 480, 1000, 1, 10, 5, 1, {20, 86, -33, 0, 0}},
      {"enable byte 0", 0, 0, 1000, 0, 0, 0, 0, {53, 53, 0, 0, 0}},
  };
  u64 f = kStartFrame;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    set_frame(++f);
    // The values are stored as 16-bit two's complement and must be read back signed: -100 is
    // written as 0xFF9C, and read unsigned it would lie outside its bounds.
    psx_write_half(kCamAddr, static_cast<u32>(r.cam) & 0xFFFF);
    psx_write_half(kLeftAddr, static_cast<u32>(r.lo) & 0xFFFF);
    psx_write_half(kRightAddr, static_cast<u32>(r.hi) & 0xFFFF);
    psx_write_byte(kEnableAddr, static_cast<u32>(r.enable));
    gpu_ws_set_view_bounds_override(r.override_on, r.override_lo, r.override_hi);
    ws_view_sample();
    WsViewWindow v{};
    ws_view_current(&v);
    EXPECT_EQ(v.left, r.want.left);
    EXPECT_EQ(v.right, r.want.right);
    EXPECT_EQ(v.shift, r.want.shift);
    EXPECT_EQ(v.pad_left, r.want.pad_left);
    EXPECT_EQ(v.pad_right, r.want.pad_right);
    GpuWsDebugInfo d;
    gpu_ws_get_debug(&d, 0);
    EXPECT_EQ(d.view_anchored, 1);
    EXPECT_EQ(d.view_left, r.want.left);
    EXPECT_EQ(d.view_shift, r.want.shift);
  }

  // A sample one frame old still holds; two frames old gives the symmetric window.
  gpu_ws_set_view_bounds_override(0, 0, 0);
  psx_write_half(kCamAddr, 0);
  psx_write_byte(kEnableAddr, 1);
  ws_view_sample();
  WsViewWindow v{};
  set_frame(f + 1);
  ws_view_current(&v);
  EXPECT_EQ(v.left, 0);
  set_frame(f + 2);
  ws_view_current(&v);
  EXPECT_EQ(v.left, 53);
  EXPECT_EQ(v.right, 53);
  EXPECT_EQ(v.shift, 0);

  // Anchoring again forgets the sample and the override.
  set_frame(f);
  gpu_ws_set_view_bounds_override(1, 0, 1000);
  gpu_ws_set_view_anchor(kCamAddr, kLeftAddr, kRightAddr, kEnableAddr);
  EXPECT_EQ(g_ws.view_override_on, 0);
  EXPECT_EQ(g_ws.view_frame, -1);
  ws_view_current(&v);
  EXPECT_EQ(v.left, 53);
  // An unanchored model and a native frame give the symmetric / empty window.
  gpu_ws_set_view_anchor(0, kLeftAddr, kRightAddr, kEnableAddr);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.view_anchored, 0);
  gpu_ws_set_view_anchor(kCamAddr, kLeftAddr, kRightAddr, kEnableAddr);
  const u32 other = kGameplay + 1;
  gpu_ws_set_full_2d(0);
  gpu_ws_set_gameplay_state_gate(kGateAddr, &other, 1);
  psx_write_byte(kEnableAddr, 0);
  ws_view_sample();
  EXPECT_EQ(g_ws.view.left, 0) << "enable 0 on a native frame reveals nothing";
  EXPECT_EQ(g_ws.view.right, 0);
}

// Covers the sorted list of instruction addresses: its cap of 256, the merging of address aliases,
// and empty input. Null data and a negative count both leave an empty list.
TEST_F(WidescreenModel, SiteLists) {
  static WsSiteList list;
  std::vector<u32> pcs(300);
  // Addresses are given in descending order so that capping before sorting differs from capping
  // after it. The first 256 given are the highest ones, down to offset 4 * 44; sorting first would
  // have kept the lowest instead.
  for (size_t i = 0; i < pcs.size(); i++) pcs[i] = 0x80020000u + 4u * static_cast<u32>(299 - i);
  testing::internal::CaptureStderr();
  ws_site_list_set(&list, "cull_sites", pcs.data(), 300);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[widescreen] cull_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla "
            "in interpreted code\n");
  EXPECT_EQ(list.count, 256);
  EXPECT_EQ(ws_site_list_contains(&list, 0x80020000u + 4u * 299), 1) << "the first given PC";
  EXPECT_EQ(ws_site_list_contains(&list, 0x80020000u + 4u * 44), 1) << "the 256th given PC";
  EXPECT_EQ(ws_site_list_contains(&list, 0x80020000u + 4u * 43), 0) << "past the cap";
  for (int i = 1; i < list.count; i++) EXPECT_LT(list.pcs[i - 1], list.pcs[i]);

  testing::internal::CaptureStderr();
  // Addresses are compared by their low 29 bits, so the first three entries are one site and the
  // five make three. The same rule lets 0xFFFFFFFC find 0x1FFFFFFC.
  const u32 aliases[] = {0x80030000u, 0x00030000u, 0xA0030000u, 0x80030004u, 0x1FFFFFFCu};
  ws_site_list_set(&list, "cull_sites", aliases, 5);
  const std::vector<u32> at_cap(256, 0x80030000u);
  ws_site_list_set(&list, "cull_sites", at_cap.data(), 256);  // exactly the cap: no message
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ws_site_list_set(&list, "cull_sites", aliases, 5);
  EXPECT_EQ(list.count, 3);
  for (u32 pc : {0x00030000u, 0x80030000u, 0xA0030000u, 0x00030004u, 0xFFFFFFFCu})
    EXPECT_EQ(ws_site_list_contains(&list, pc), 1) << std::hex << pc;
  EXPECT_EQ(ws_site_list_contains(&list, 0x80030008u), 0);
  EXPECT_EQ(ws_site_list_contains(&list, 0x8002FFFCu), 0);

  ws_site_list_set(&list, "cull_sites", nullptr, 5);
  EXPECT_EQ(list.count, 0);
  ws_site_list_set(&list, "cull_sites", aliases, -1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(ws_site_list_contains(&list, 0x80030000u), 0);

  // The comparison must be unsigned and must not be done by subtraction: 0 - 0xFFFFFFFF wraps to 1
  // and would put 0 after the largest value.
  const struct {
    u32 a, b;
    int want;
  } cmp[] = {{1, 2, -1}, {2, 2, 0}, {0x80000000u, 1, 1}, {0, 0xFFFFFFFFu, -1}};
  for (const auto& c : cmp) EXPECT_EQ(ws_explicit_cmp_u32(&c.a, &c.b), c.want) << c.a << " " << c.b;
}

// Switch setters turn any nonzero argument tried here (5, 9, 3) into 1. One RTPT in the first
// frame is three projections, and the next frame's RTPS moves that count into the previous-frame
// field. The ratio is 4/3, the widening over 4:3, not the 16:9 aspect itself.
TEST_F(WidescreenModel, DebugRecordAndSwitches) {
  gameplay_gate();
  gpu_ws_set_auto_ui_squash(5);
  gpu_ws_set_auto_ui_in_place(1);
  gpu_ws_set_clear_reveal(9);
  gpu_ws_set_local_viewport_native_wide(3);
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(g_ws.clear_reveal, 1);
  EXPECT_EQ(g_ws.local_viewport_native_wide, 1);
  gpu_ws_configure(16, 9, 0x80012345u, 1, 1);
  EXPECT_EQ(g_ws.sprite_anchor_addr, 0x80012345u);
  EXPECT_EQ(g_ws.sprite_squash, 1);
  project(1, 0);
  set_frame(kStartFrame + 1);
  project(0, 1);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.projection_active, 1);
  EXPECT_EQ(d.widening_now, 1);
  EXPECT_EQ(d.game_mode, 1);
  EXPECT_EQ(d.native_43, 0);
  EXPECT_EQ(d.margin, 53);
  EXPECT_EQ(d.num, 4);
  EXPECT_EQ(d.den, 3);
  EXPECT_EQ(d.mode, 1);
  EXPECT_EQ(d.nw_extra, 0);
  EXPECT_EQ(d.frame_count, kStartFrame + 1);
  EXPECT_EQ(d.prev_projection_count, 3);
  EXPECT_EQ(d.auto_ui_squash, 1);
  EXPECT_EQ(d.auto_ui_in_place, 1);
  EXPECT_EQ(d.selected_rank, -1);
  // The default stamp left by the model reset, since no sprite was tagged in this test.
  EXPECT_EQ(d.sprite_tag_frame, -1000);
}

}  // namespace
