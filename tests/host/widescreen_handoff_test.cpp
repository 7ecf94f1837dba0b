// game.toml's widescreen description reaches the widescreen engine, the
// renderer, the draw-distance clamp and the serial port in the engine's order.
// This program is linked with the linker's --wrap on every receiving
// function (tests/host/CMakeLists.txt), so each call lands in a recorder
// below with its arguments: arrays as their elements, then the count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/game_config.h"
#include "core/psx_types.h"
#include "geometry/draw_distance_hooks.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"

namespace {

// One intercepted call, with its arguments flattened into a single vector of 64-bit integers. That
// width holds a u32 address such as 0x80080004 without it turning negative, and still keeps a
// signed value such as -5, so calls with quite different signatures can be compared in the same
// form.
struct Call {
  std::string name;
  std::vector<int64_t> args;
  bool operator==(const Call& o) const { return name == o.name && args == o.args; }
};
// The log shared by the receivers below and the tests, in order of arrival. It keeps growing until
// a test clears it, so a test has to clear it right before the step whose calls it wants to see.
std::vector<Call> s_calls;

// Gives a call as text so that a failed comparison prints something readable. The numbers come out
// in decimal: {"gpu_ws_set_nw_textured_edges", {1, 150}} becomes "gpu_ws_set_nw_textured_edges(1,
// 150)", and the address 0x80080004 shows as 2148007940.
std::string shown(const Call& c) {
  std::string t = c.name + "(";
  // The separator goes in front of an element, except the first, so a call without arguments ends
  // up as "name()".
  for (size_t i = 0; i < c.args.size(); ++i) t += (i ? ", " : "") + std::to_string(c.args[i]);
  return t + ")";
}

// Builds the argument vector of a Call. The methods append and return the same object, so the
// order of the chain in a receiver is the order of the values in the log. A receiver must
// therefore chain its arguments in the order that the rows of kExpectedCalls use.
class Args {
 public:
  Args& v(int64_t x) {
    a_.push_back(x);
    return *this;
  }
  // Appends n elements without their count, for arrays that share one count with others. With n at
  // zero the loop never reads p, so an empty list may come with any pointer. The cast also turns
  // u8 register numbers into plain integers.
  template <typename T>
  Args& list(const T* p, int n) {
    for (int i = 0; i < n; ++i) a_.push_back(static_cast<int64_t>(p[i]));
    return *this;
  }
  // Puts the count after the elements, so {0x80080004, 0x80080000} is logged as those two values
  // and then 2. The count marks where one list ends when several are flattened into the same
  // vector, and an empty list still leaves a 0 behind.
  template <typename T>
  Args& counted(const T* p, int n) {
    return list(p, n).v(n);
  }
  std::vector<int64_t> a_;
};

// Copies the values into the log, so an entry stays valid after the caller's arrays and the
// temporary Args are gone.
void record(const char* name, const Args& a) { s_calls.push_back({name, a.a_}); }

}  // namespace

// The receivers, as the linker redirects them.
extern "C" {
// The logged name is the plain function name, without the __wrap_ prefix, because #fn takes the
// macro argument as written. The receivers do not pass the call on to the real function, so the
// engine's own state plays no part in these tests. They need C linkage for the linker to find the
// __wrap_ names unmangled.
#define SWITCH_RECEIVER(fn) \
  void __wrap_##fn(int on) { record(#fn, Args().v(on)); }
SWITCH_RECEIVER(gpu_ws_set_auto_ui_squash)
SWITCH_RECEIVER(gpu_ws_set_auto_ui_in_place)
SWITCH_RECEIVER(gpu_ws_set_full_2d)
SWITCH_RECEIVER(gpu_ws_set_gte_game_mode)
SWITCH_RECEIVER(gpu_ws_set_precise_nclip)
SWITCH_RECEIVER(gpu_ws_set_clear_reveal)
SWITCH_RECEIVER(gpu_ws_set_local_viewport_native_wide)
SWITCH_RECEIVER(gpu_ws_set_cull_guard_pixels)
SWITCH_RECEIVER(gpu_ws_set_activation_guard_pixels)
SWITCH_RECEIVER(gpu_ws_set_nw_hud_corners)
SWITCH_RECEIVER(gpu_ws_set_nw_backdrop)
SWITCH_RECEIVER(gpu_ws_set_nw_flat_backdrop)
SWITCH_RECEIVER(gpu_ws_set_nw_phase_backdrop)
SWITCH_RECEIVER(gl_renderer_set_wide_fast)
SWITCH_RECEIVER(gl_renderer_set_texture_window_batching)
SWITCH_RECEIVER(sio_set_multitap_port)
SWITCH_RECEIVER(sio_set_multitap_analog)
#undef SWITCH_RECEIVER

#define LIST_RECEIVER(fn) \
  void __wrap_##fn(const u32* pcs, int count) { record(#fn, Args().counted(pcs, count)); }
LIST_RECEIVER(gpu_ws_set_local_viewport_width_sites)
LIST_RECEIVER(gpu_ws_set_slti_lower_cull_sites)
LIST_RECEIVER(gpu_ws_set_bias_lower_cull_sites)
LIST_RECEIVER(gpu_ws_set_negsub_cull_sites)
LIST_RECEIVER(gpu_ws_set_vxrange_cull_sites)
LIST_RECEIVER(gpu_ws_set_depth_cull_sites)
LIST_RECEIVER(gpu_ws_set_plane_nx_sites)
LIST_RECEIVER(gpu_ws_set_xclip_load_sites)
LIST_RECEIVER(gte_ws_configure_dome_sites)
LIST_RECEIVER(psx_ws_set_backdrop_sites)
#undef LIST_RECEIVER

#define THREE_LIST_RECEIVER(fn)                                                                        \
  void __wrap_##fn(const u32* a, int an, const u32* b, int bn, const u32* c, int cn) {                \
    record(#fn, Args().counted(a, an).counted(b, bn).counted(c, cn));                                  \
  }
THREE_LIST_RECEIVER(gpu_ws_set_explicit_cull_sites)
THREE_LIST_RECEIVER(gpu_ws_set_branch_cull_sites)
#undef THREE_LIST_RECEIVER

#define GATE_RECEIVER(fn) \
  void __wrap_##fn(u32 address, const u32* values, int count) { record(#fn, Args().v(address).counted(values, count)); }
GATE_RECEIVER(gpu_ws_set_gameplay_state_gate)
GATE_RECEIVER(gpu_ws_set_local_viewport_state_gate)
#undef GATE_RECEIVER

#define PAIR_RECEIVER(fn) \
  void __wrap_##fn(const u32* pcs, const u32* expected, int n) { record(#fn, Args().list(pcs, n).counted(expected, n)); }
PAIR_RECEIVER(gpu_ws_set_signed_x_bound_sites)
PAIR_RECEIVER(gpu_ws_set_angle_sites)
#undef PAIR_RECEIVER

#define TRIPLE_RECEIVER(fn)                                                       \
  void __wrap_##fn(const u32* pcs, const u32* expected, const u32* third, int n) { \
    record(#fn, Args().list(pcs, n).list(expected, n).counted(third, n));         \
  }
TRIPLE_RECEIVER(gpu_ws_set_cull_keep_sites)
TRIPLE_RECEIVER(gpu_ws_set_masked_reject_sites)
#undef TRIPLE_RECEIVER

void __wrap_gpu_ws_bg2d_configure(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 h) {
  // The values are logged in parameter order. In the expected row these are four guest addresses
  // followed by 32 columns, 2 layers, a stride of 80 and a cap of 900.
  record("gpu_ws_bg2d_configure", Args().v(a).v(b).v(c).v(d).v(e).v(f).v(g).v(h));
}
void __wrap_gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi) {
  record("gpu_ws_set_nw_left_hud_packet_range", Args().v(lo).v(hi));
}
void __wrap_gpu_ws_set_nw_textured_edges(int on, int percent) {
  record("gpu_ws_set_nw_textured_edges", Args().v(on).v(percent));
}
void __wrap_gpu_ws_set_clip_edge_x_load_sites(const u32* pcs, int count, int width) {
  // The width comes after the count, so a call with no sites is logged as {0, width}. The
  // ClipEdgeWidth test relies on that form.
  record("gpu_ws_set_clip_edge_x_load_sites", Args().counted(pcs, count).v(width));
}
void __wrap_gpu_ws_set_cull_scale_sites(const u32* pcs, const u32* expected, const u32* operands,
                                        const s32* half_extents, int n) {
  // The four arrays run in parallel under one n, so the count is logged once, after the last of
  // them. In the fixture the operand "rt" arrives as 1 and "rs" as 0, giving 1, 0 and then the
  // half extents 9, 1024 and the count 2.
  record("gpu_ws_set_cull_scale_sites", Args().list(pcs, n).list(expected, n).list(operands, n).counted(half_extents, n));
}
// This receiver gets an array of structures, so it logs site by site: address, expected word,
// register and limit of the first site, then the same four of the second. It is also the one
// receiver with a result, and hands back the count it was given.
int __wrap_psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp* sites, int n) {
  Args a;
  for (int i = 0; i < n; ++i) a.v(sites[i].pc).v(sites[i].expected_word).v(sites[i].reg).v(sites[i].max_value);
  record("psx_draw_distance_set_clamp_sites", a.v(n));
  return n;
}
void __wrap_gpu_ws_set_aspect_cone(const u32* pcs, const u32* expected, const s32* cosines, const u8* object_regs,
                                   const u8* x_regs, const u8* y_regs, const u8* z_regs, const u8* queue_guards,
                                   int n, u32 forward, u32 type_offset, u32 hysteresis, u32 reserve,
                                   const u32* queue_counts, const u32* queue_caps, const u32* queue_masks) {
  // Eight parallel arrays share n, so their count follows the last one, queue_guards. The three
  // queue arrays have a fixed length of 3 and no count. The second site in the fixture sets its
  // own y_reg and queue_guard, which is why the y registers read 7, 2 and the guards 1, 0, while
  // the object, x and z registers repeat the values of the enclosing table.
  record("gpu_ws_set_aspect_cone", Args()
                                       .list(pcs, n)
                                       .list(expected, n)
                                       .list(cosines, n)
                                       .list(object_regs, n)
                                       .list(x_regs, n)
                                       .list(y_regs, n)
                                       .list(z_regs, n)
                                       .counted(queue_guards, n)
                                       .v(forward)
                                       .v(type_offset)
                                       .v(hysteresis)
                                       .v(reserve)
                                       .list(queue_counts, 3)
                                       .list(queue_caps, 3)
                                       .list(queue_masks, 3));
}
void __wrap_gpu_ws_set_auto_hooks(int cull, int preload) { record("gpu_ws_set_auto_hooks", Args().v(cull).v(preload)); }
void __wrap_gpu_ws_set_cull_imms(const u32* w, int wn, const u32* h, int hn) {
  // The two lists have separate lengths, so each is followed by its own count: 0x150, 0x151, 2 and
  // then 0xE8, 0xF0, 2.
  record("gpu_ws_set_cull_imms", Args().counted(w, wn).counted(h, hn));
}
}  // extern "C"

namespace {

using namespace TrelvanV4;
namespace fs = std::filesystem;

// Two records in every list the hand-off passes on.
const char kWidescreenTables[] = R"([netplay]
local_viewport = "vertical_split"
local_viewport_aspect = "21:9"
local_viewport_renderer = "projection"
local_viewport_width_sites = ["80080004", "80080000"]
local_viewport_state_addr = "800A0000"
local_viewport_state_values = ["3", "5"]

[video]
texture_window_batching = true

[controller]
multitap_port = 2
multitap_analog = false

[widescreen]
auto_ui_squash = true
auto_ui_anchor = "in_place"
full_2d = true
gte_game_mode = true
precise_nclip = true
gameplay_state_addr = "800B0000"
gameplay_state_values = ["1", "2"]
nw_hud_corners = true
nw_left_hud_packet_lo = "80100000"
nw_left_hud_packet_hi = "80100100"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 150
nw_full_mirror = true

[[widescreen.signed_x_bound]]
address = "80030004"
expected = "3C028001"

[[widescreen.signed_x_bound]]
address = "80030000"
expected = "2402FF60"

[widescreen.bg2d]
layer_base = "80097000"
ring_base = "800A2000"
map_size_addr = "800CD000"
layer_stride_addr = "8008E000"
ring_cols = 32
layer_count = 2
layer_struct_stride = 80
packet_cap = 900

[widescreen.backdrop]
x_sites = ["80040008", "80040000"]

[widescreen.dome]
call_sites = ["80041008", "80041000"]

[widescreen.cull]
bias_sites = ["80050004", "80050000"]
slti_sites = ["80050104", "80050100"]
range_sites = ["80050204", "80050200"]
slti_lower_sites = ["80050304", "80050300"]
bias_lower_sites = ["80050404", "80050400"]
negsub_sites = ["80050504", "80050500"]
vxrange_sites = ["80050604", "80050600"]
depth_sites = ["80050704", "80050700"]
plane_nx_sites = ["80050804", "80050800"]
xclip_load_sites = ["80050904", "80050900"]
bltz_sites = ["80050A04", "80050A00"]
bgez_sites = ["80050B04", "80050B00"]
branch_keep_sites = ["80050C04", "80050C00"]
clip_edge_x_load_sites = ["80050D04", "80050D00"]
screen_w_imms = ["150", "151"]
screen_h_imms = ["E8", "F0"]
guard_pixels = 16
activation_guard_pixels = 8
auto_screen_x = true
auto_backdrop = true

[[widescreen.cull.masked_reject]]
address = "80060004"
expected = "14400001"
reject_mask = "F0"

[[widescreen.cull.masked_reject]]
address = "80060000"
expected = "14600001"
reject_mask = "0F"

[[widescreen.cull.keep]]
address = "80061004"
expected = "0085102A"
result = 1

[[widescreen.cull.keep]]
address = "80061000"
expected = "0085102B"
result = 0

[[widescreen.cull.scale]]
address = "80062004"
expected = "0085102B"
operand = "rt"
half_extent = 9

[[widescreen.cull.scale]]
address = "80062000"
expected = "0085102A"
operand = "rs"
half_extent = 1024

[[widescreen.cull.angle]]
address = "80063004"
expected = "240203FF"

[[widescreen.cull.angle]]
address = "80063000"
expected = "24030010"

[widescreen.cull.aspect_cone]
forward_addr = "80100000"
object_type_offset = 4
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
hysteresis_pixels = 12
queue_reserve = 2
queue_count_addrs = ["80100010", "80100012", "80100014"]
queue_capacities = [8, 9, 10]
queue_type_masks = ["1", "2", "4"]

[[widescreen.cull.aspect_cone.sites]]
address = "80070004"
expected = "28820200"

[[widescreen.cull.aspect_cone.sites]]
address = "80070000"
expected = "0085102A"
cosine_threshold = 300
y_reg = 2
queue_guard = false

[[draw_distance.clamp]]
address = "80090004"
expected = "24820001"
reg = 4
max = -5

[[draw_distance.clamp]]
address = "80090000"
expected = "24A20002"
reg = 5
max = 2000
)";

// The calls kWidescreenTables must produce, in this exact order; moving a step of the hand-off
// means moving its row. The site lists in the fixture put the higher address first, so sorting
// them on the way would show up here. Quoted numbers in the TOML are hexadecimal and bare ones
// decimal: "150" becomes 0x150, while the edge scale 150 stays 150. The multitap port is 2 in the
// file but reaches the receiver as 1.
const std::vector<Call> kExpectedCalls = {
    // split screen
    {"gpu_ws_set_local_viewport_width_sites", {0x80080004, 0x80080000, 2}},
    {"gpu_ws_set_local_viewport_native_wide", {0}},  // projection renderer
    {"gpu_ws_set_local_viewport_state_gate", {0x800A0000, 3, 5, 2}},
    // video defaults
    {"gl_renderer_set_texture_window_batching", {1}},
    // the widescreen hand-off
    {"gpu_ws_set_auto_ui_squash", {1}},
    {"gpu_ws_set_auto_ui_in_place", {1}},
    {"gpu_ws_set_full_2d", {1}},
    {"gpu_ws_bg2d_configure", {0x80097000, 0x800A2000, 0x800CD000, 0x8008E000, 32, 2, 80, 900}},
    {"gpu_ws_set_gte_game_mode", {1}},
    {"gpu_ws_set_precise_nclip", {1}},
    {"gpu_ws_set_gameplay_state_gate", {0x800B0000, 1, 2, 2}},
    {"gpu_ws_set_nw_hud_corners", {1}},
    {"gpu_ws_set_nw_left_hud_packet_range", {0x80100000, 0x80100100}},
    {"gpu_ws_set_nw_backdrop", {1}},
    {"gpu_ws_set_nw_flat_backdrop", {1}},
    {"gpu_ws_set_nw_phase_backdrop", {1}},
    {"gpu_ws_set_nw_textured_edges", {1, 150}},
    {"gl_renderer_set_wide_fast", {0}},  // the full mirror is the slow path
    {"gpu_ws_set_signed_x_bound_sites", {0x80030004, 0x80030000, 0x3C028001, 0x2402FF60, 2}},
    {"gpu_ws_set_clear_reveal", {1}},
    {"gpu_ws_set_cull_guard_pixels", {16}},
    {"gpu_ws_set_activation_guard_pixels", {8}},
    {"gpu_ws_set_explicit_cull_sites", {0x80050004, 0x80050000, 2, 0x80050104, 0x80050100, 2, 0x80050204, 0x80050200, 2}},
    {"gpu_ws_set_slti_lower_cull_sites", {0x80050304, 0x80050300, 2}},
    {"gpu_ws_set_bias_lower_cull_sites", {0x80050404, 0x80050400, 2}},
    {"gpu_ws_set_negsub_cull_sites", {0x80050504, 0x80050500, 2}},
    {"gpu_ws_set_vxrange_cull_sites", {0x80050604, 0x80050600, 2}},
    {"gpu_ws_set_depth_cull_sites", {0x80050704, 0x80050700, 2}},
    {"gpu_ws_set_plane_nx_sites", {0x80050804, 0x80050800, 2}},
    {"gpu_ws_set_xclip_load_sites", {0x80050904, 0x80050900, 2}},
    {"gpu_ws_set_branch_cull_sites", {0x80050A04, 0x80050A00, 2, 0x80050B04, 0x80050B00, 2, 0x80050C04, 0x80050C00, 2}},
    {"gpu_ws_set_clip_edge_x_load_sites", {0x80050D04, 0x80050D00, 2, 0x150}},  // first width immediate
    {"gpu_ws_set_cull_keep_sites", {0x80061004, 0x80061000, 0x0085102A, 0x0085102B, 1, 0, 2}},
    {"gpu_ws_set_masked_reject_sites", {0x80060004, 0x80060000, 0x14400001, 0x14600001, 0xF0, 0x0F, 2}},
    {"gpu_ws_set_cull_scale_sites", {0x80062004, 0x80062000, 0x0085102B, 0x0085102A, 1, 0, 9, 1024, 2}},
    {"gpu_ws_set_angle_sites", {0x80063004, 0x80063000, 0x240203FF, 0x24030010, 2}},
    {"psx_draw_distance_set_clamp_sites", {0x80090004, 0x24820001, 4, -5, 0x80090000, 0x24A20002, 5, 2000, 2}},
    {"gpu_ws_set_aspect_cone",
     // An SLTI site's threshold is its immediate.
     {0x80070004, 0x80070000, 0x28820200, 0x0085102A, 0x200, 300, 4, 4, 5, 5, 7, 2, 6, 6, 1, 0, 2,
      0x80100000, 4, 12, 2, 0x80100010, 0x80100012, 0x80100014, 8, 9, 10, 1, 2, 4}},
    {"gte_ws_configure_dome_sites", {0x80041008, 0x80041000, 2}},
    {"gpu_ws_set_auto_hooks", {1, 1}},
    {"gpu_ws_set_cull_imms", {0x150, 0x151, 2, 0xE8, 0xF0, 2}},
    {"psx_ws_set_backdrop_sites", {0x80040008, 0x80040000, 2}},
    // the serial port
    {"sio_set_multitap_port", {1}},
    {"sio_set_multitap_analog", {0}},
};

// The size check must come first: on a mismatch ASSERT_EQ leaves this function, so the loop cannot
// index past the end of s_calls. It does not end the calling test, which carries on with its own
// checks. Inside the loop EXPECT_EQ reports each differing call with its index.
void expect_calls(const std::vector<Call>& want) {
  ASSERT_EQ(s_calls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(shown(s_calls[i]), shown(want[i])) << "call " << i;
}

// Runs the whole path from a TOML file on disk through load_game_config and
// session_apply_game_config to the receivers, and then compares the log with kExpectedCalls.
TEST(WidescreenHandOff, EveryListReachesItsReceiverInOrder) {
  config_test::TempDir dir;
  const fs::path file = dir.path() / "game.toml";
  config_test::write_file(file, config_test::minimal_game_toml(kWidescreenTables));
  // The fixture is plain TOML to a second reader too.
  EXPECT_EQ(config_test::tomllib_verdicts(dir.path(), {file}), "ok " + file.string() + "\n");
  const GameConfig game = load_game_config(file);
  session_settings_reset();
  // Cleared after the load and the reset, so that only calls made by session_apply_game_config
  // count.
  s_calls.clear();
  session_apply_game_config(game);
  expect_calls(kExpectedCalls);
  // These results end up in global settings and not in a wrapped call, so they are read back
  // directly. The aspect "21:9" is stored as the number 2.
  EXPECT_EQ(g_startup_settings.native_wide, 1);
  EXPECT_TRUE(g_session_settings.netplay_vertical_split);
  EXPECT_EQ(g_session_settings.netplay_viewport_aspect, 2);
}

// The clip-edge width: the configured one, else the first screen-width
// immediate, else 320.
TEST(WidescreenHandOff, ClipEdgeWidth) {
  // A configured width of 0 counts as not set. The row with 1 shows that even the smallest
  // non-zero width wins over the 320 default, and {0x141, 0x140} shows that the first immediate is
  // taken, not the last or the smallest.
  struct Case {
    uint32_t configured;
    AddressList widths;
    int64_t width;
  } cases[] = {{1024, {0x150}, 1024}, {1, {}, 1}, {0, {0x141, 0x140}, 0x141}, {0, {}, 320}};
  for (const Case& c : cases) {
    // A fresh default configuration per case, filled in by hand without a file. Its site list
    // stays empty, and the width must still be handed over.
    GameConfig game;
    game.clip_edge_width = c.configured;
    game.screen_w_imms = c.widths;
    // Without this the loop below would also find the calls of earlier cases, which carry other
    // widths.
    s_calls.clear();
    session_hand_off_widescreen(game);
    // The comparison sits inside a loop that skips other calls, so it would pass unnoticed if the
    // clip-edge call were missing altogether. This flag turns that into a failure.
    bool seen = false;
    for (const Call& call : s_calls) {
      if (call.name != "gpu_ws_set_clip_edge_x_load_sites") continue;
      seen = true;
      // The 0 is the count of the empty site list. The outer parentheses keep the comma in the
      // braces from splitting the macro's arguments.
      EXPECT_EQ(call.args, (std::vector<int64_t>{0, c.width})) << c.configured;
    }
    EXPECT_TRUE(seen);
  }
}

}  // namespace
