// The angle, aspect-cone, bound, screen-x and backdrop site hooks with the
// margin M taken from the real widescreen model, the automatic screen-cull
// detection over assembled words, the backdrop preload and its ring dump.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/guest_memory_fixture.h"
#include "frontend/frontend_hooks.h"
#include "geometry/session_geometry_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "support/mips_words.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/ws_test_model.h"

namespace {

const MipsWord kWords[] = {
#include "data/ws_site_words.inc"
};
u32 W(const char* name) {
  const MipsWord* w = mips_word_find(kWords, name);
  EXPECT_NE(w, nullptr) << name;
  return w ? w->word : 0xFFFFFFFFu;
}

constexpr u32 kForward = 0x80011000u;
constexpr u32 kQueues = 0x80011100u;  // three halfword counters
constexpr u32 kConePc = 0x80040010u;
constexpr u32 kObject = 0x80100000u;
constexpr u32 kTypeOffset = 4;

class WsSiteHooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot_guest_memory(); }
  void SetUp() override {
    ws_test_display_up();
    reset();
  }
  void TearDown() override {
    ws_test_display_down();
    reset();
  }
  static void reset() {
    ws_test_reset_model();
    g_ws_bd_margin = 0;
    g_ws_bd_from_interp = 0;
  }
  // Gameplay frames at 16:9 in the given mode: M = 53 plus the cull guard.
  static void widen(int mode, int guard = 0) {
    gpu_ws_set_cull_guard_pixels(guard);
    ws_test_gameplay_16_9(mode);
    ASSERT_EQ(psx_ws_x_margin(), 53 + guard);
  }
  static void vanilla() {
    gpu_ws_configure(4, 3, 0, 0, 0);
    ASSERT_EQ(psx_ws_x_margin(), 0);
  }
};

TEST_F(WsSiteHooks, AngleWideningAndItsCounters) {
  const u32 pcs[] = {0x80030000u, 0x00030004u};
  const u32 expected[] = {W("addiu_v0_zero_512"), W("addiu_v0_zero_1024")};
  gpu_ws_set_angle_sites(pcs, expected, 2);
  widen(1);
  EXPECT_EQ(psx_ws_angle_widen(0), 0);
  EXPECT_EQ(psx_ws_angle_widen(1024), 1023);
  const int w512 = psx_ws_widen_angle_q12(512, 53);
  EXPECT_GT(w512, 512);
  int out = -1;
  // KSEG0 and KUSEG aliases match; the fetched word must be the expected one.
  EXPECT_EQ(psx_ws_angle_site(0x00030000u, expected[0], &out), 1);
  EXPECT_EQ(out, w512);
  EXPECT_EQ(psx_ws_angle_site(0xA0030004u, expected[1], nullptr), 1);
  EXPECT_EQ(psx_ws_angle_site(0x80030000u, expected[1], &out), 0);
  EXPECT_EQ(psx_ws_angle_site(0x80030008u, expected[0], &out), 0);
  vanilla();
  for (int a : {0, 1, 512, 1024, 4000}) EXPECT_EQ(psx_ws_angle_widen(a), a);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.angle_sites_seen, 8u);  // 2 + 1 site widening (no out, no call) + 5 vanilla
  EXPECT_EQ(d.angle_sites_vanilla, 5u);
  EXPECT_EQ(d.angle_imm_max, 1024u);
  EXPECT_EQ(d.angle_widened_max, 1023u);
  // Setting the sites again resets the counters.
  gpu_ws_set_angle_sites(pcs, expected, 2);
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.angle_sites_seen, 0u);
  EXPECT_EQ(d.angle_imm_max, 0u);
}

TEST_F(WsSiteHooks, BoundAndCompareHooksWithTheRealMargin) {
  widen(1);  // M = 53
  EXPECT_EQ(psx_ws_activation_margin(), 53);
  gpu_ws_set_activation_guard_pixels(7);
  EXPECT_EQ(psx_ws_activation_margin(), 60);
  struct Row {
    int in, want;
  };
  for (const Row& r : {Row{-16, -69}, Row{336, 389}, Row{0, 0}, Row{1, 54}, Row{-1, -54}, Row{INT_MAX, INT_MAX},
                       Row{INT_MIN, INT_MIN}})
    EXPECT_EQ(psx_ws_screen_x_bound(r.in), r.want) << r.in;
  EXPECT_EQ(psx_ws_player_x_bound(0x01400000), static_cast<int>(0x01400000LL * 426 / 320));
  EXPECT_EQ(psx_ws_player_x_bound(-320), -426);
  struct Cmp {
    const char* name;
    int (*hook)(int, int);
    int v, imm, want;
  };
  const Cmp rows[] = {
      // SLTI right edge: v < imm + 53.
      {"slti last kept", psx_ws_cull_slti, 372, 320, 1},
      {"slti first culled", psx_ws_cull_slti, 373, 320, 0},
      {"slti extreme", psx_ws_cull_slti, INT_MAX, 32767, 0},
      // SLTI left edge: v < (s16)imm - 53.
      {"slti lower", psx_ws_cull_slti_lower, -54, 0, 1},
      {"slti lower edge", psx_ws_cull_slti_lower, -53, 0, 0},
      {"slti lower negative imm", psx_ws_cull_slti_lower, -70, 0xFFF0, 1},
      {"slti lower negative imm edge", psx_ws_cull_slti_lower, -69, 0xFFF0, 0},
      // SLTIU: 53 + (s16)v < imm + 106, unsigned.
      {"sltiu left margin", psx_ws_cull_sltiu, -53, 320, 1},
      {"sltiu past left margin", psx_ws_cull_sltiu, -54, 320, 0},
      {"sltiu right margin", psx_ws_cull_sltiu, 372, 320, 1},
      {"sltiu past right margin", psx_ws_cull_sltiu, 373, 320, 0},
      {"sltiu high half ignored", psx_ws_cull_sltiu, 0x70000005, 320, 1},
      // VXRANGE: ((v + 53) & 0xFFFF) < 106 + (s16)imm.
      {"vxrange left", psx_ws_cull_vxrange, -53, 320, 1},
      {"vxrange past left", psx_ws_cull_vxrange, -54, 320, 0},
      {"vxrange right", psx_ws_cull_vxrange, 372, 320, 1},
      {"vxrange past right", psx_ws_cull_vxrange, 373, 320, 0},
  };
  for (const Cmp& r : rows) EXPECT_EQ(r.hook(r.v, r.imm), r.want) << r.name;
  vanilla();
  EXPECT_EQ(psx_ws_activation_margin(), 0);
  EXPECT_EQ(psx_ws_screen_x_bound(-16), -16);
  EXPECT_EQ(psx_ws_player_x_bound(0x01400000), 0x01400000);
  // Vanilla SLTIU: the sign-extended low half, compared unsigned.
  EXPECT_EQ(psx_ws_cull_sltiu(0x0001FFFF, 320), 0);  // 0xFFFFFFFF
  EXPECT_EQ(psx_ws_cull_sltiu(0x7FFF0005, 320), 1);
  EXPECT_EQ(psx_ws_cull_sltiu(319, 320), 1);
  EXPECT_EQ(psx_ws_cull_sltiu(320, 320), 0);
  EXPECT_EQ(psx_ws_cull_slti(319, 320), 1);
  EXPECT_EQ(psx_ws_cull_slti(320, 320), 0);
  EXPECT_EQ(psx_ws_cull_slti_lower(-1, 0), 1);
  EXPECT_EQ(psx_ws_cull_slti_lower(0, 0), 0);
  EXPECT_EQ(psx_ws_cull_vxrange(0x10000 + 319, 320), 1);
  EXPECT_EQ(psx_ws_cull_vxrange(320, 320), 0);
  // The margin override applies even without widening.
  gpu_ws_set_margin_override(10);
  EXPECT_EQ(psx_ws_screen_x_bound(-16), -26);
}

TEST_F(WsSiteHooks, SignedBoundAndBackdropSiteLists) {
  std::vector<u32> pcs, expected;
  for (u32 i = 0; i < 70; i++) {
    pcs.push_back(0x80050000u + 4 * i);
    expected.push_back(0x3C010000u | i);  // lui at, i
  }
  gpu_ws_set_signed_x_bound_sites(pcs.data(), expected.data(), 70);
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x00050000u, expected[0]), 1);
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(pcs[63], expected[63]), 1);  // the last kept
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(pcs[64], expected[64]), 0);  // the first past the cap
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(pcs[1], expected[0]), 0);
  gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 3);
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(pcs[0], expected[0]), 0);

  psx_ws_set_backdrop_sites(pcs.data(), 20);
  EXPECT_EQ(psx_ws_is_backdrop_site(0xA0050000u), 1);
  EXPECT_EQ(psx_ws_is_backdrop_site(pcs[15]), 1);
  EXPECT_EQ(psx_ws_is_backdrop_site(pcs[16]), 0);
  psx_ws_set_backdrop_sites(pcs.data(), -1);
  EXPECT_EQ(psx_ws_is_backdrop_site(pcs[0]), 0);
}

TEST_F(WsSiteHooks, BackdropXMapsOntoTheWidePicture) {
  struct Row {
    int mode, x, want;
  };
  // Native-wide: 160 + (x - 160) x 426 / 320; projection: 160 + (x - 160) x 3 / 4.
  // Halves round away from zero.
  const Row rows[] = {
      {2, 160, 160}, {2, 0, -53}, {2, 320, 373}, {2, 0xFFF0, -74},  // -16 -> 160 - 176 x 1.33125 = -74.3
      {2, 161, 161}, {2, 162, 163},                                  // 2 x 1.33125 = 2.6625
      {1, 0, 40},    {1, 320, 280}, {1, 162, 162},                   // 1.5 rounds away to 2
      {1, 158, 158},                                                 // -1.5 -> -2
      {0, 0, 0},     {0, 320, 320},
  };
  for (const Row& r : rows) {
    reset();
    if (r.mode)
      widen(r.mode);
    else
      vanilla();
    EXPECT_EQ(psx_ws_backdrop_x(r.x), r.want) << r.mode << " " << r.x;
  }
}

// --- Aspect cone ---

// Forward +y; cosine 512 (60 degrees): at depth y = 1000 the cone's half-width
// is 1732.05, widened by (g + 160) / 160 for a margin g.
constexpr int kDepth = 1000;
constexpr int kCosine = 512;
// With M = 63 (guard 10) and hysteresis 20: unguarded limit 2305.8 (g 53),
// widened 2414.0 (g 63), hysteresis 2630.6 (g 83).
constexpr int kUnguardedX = 2300, kWidenedX = 2400, kHysteresisX = 2600, kOutsideX = 2700;

class WsAspectCone : public WsSiteHooks {
 protected:
  void SetUp() override {
    WsSiteHooks::SetUp();
    psx_write_half(kForward, 0);
    psx_write_half(kForward + 2, 4096);
    psx_write_half(kForward + 4, 0);
    for (u32 q = 0; q < 3; q++) psx_write_half(kQueues + 2 * q, 0);
    configure(1);
    widen(1, 10);  // M = 63
  }
  static void configure(u8 guard) {
    const u32 pcs[] = {kConePc};
    const u32 expected[] = {0x0109482Au};  // slt t1, t0, t1
    const s32 cos[] = {kCosine};
    const u8 obj[] = {4}, xr[] = {5}, yr[] = {6}, zr[] = {7}, qg[] = {guard};
    const u32 addrs[] = {kQueues, kQueues + 2, kQueues + 4};
    const u32 caps[] = {10, 10, 10};
    const u32 masks[] = {1u << 5, 1u << 6, 1u << 7};
    gpu_ws_set_aspect_cone(pcs, expected, cos, obj, xr, yr, zr, qg, 1, kForward, kTypeOffset, 20, 2, addrs, caps,
                           masks);
  }
  static int cull(u32 object, int x, int guest = 1) { return psx_ws_aspect_cone_result(kConePc, guest, object, x, kDepth, 0); }
  static u64 counter(int i) {
    GpuWsAspectConeSiteDebug d;
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kConePc, &d), 1);
    return d.counters[i];
  }
};

TEST_F(WsAspectCone, HysteresisQueueGuardAndCounters) {
  psx_write_byte(kObject + kTypeOffset, 5);
  // Moving outward: kept unguarded, widened, by hysteresis, then culled; once
  // out, the hysteresis band no longer keeps it.
  EXPECT_EQ(cull(kObject, kUnguardedX), 0);
  EXPECT_EQ(cull(kObject, kWidenedX), 0);
  EXPECT_EQ(cull(kObject, kHysteresisX), 0);
  EXPECT_EQ(cull(kObject, kOutsideX), 1);
  EXPECT_EQ(cull(kObject, kHysteresisX), 1);
  // The guest keeping it is final and re-arms the band.
  EXPECT_EQ(cull(kObject, kOutsideX, 0), 0);
  EXPECT_EQ(cull(kObject, kHysteresisX), 0);
  // Queue guard: its queue at capacity minus reserve culls a kept object.
  psx_write_half(kQueues, 8);
  EXPECT_EQ(cull(kObject, kWidenedX), 1);
  psx_write_half(kQueues, 7);
  EXPECT_EQ(cull(kObject, kWidenedX), 0);
  // A type above 31 skips the guard; object 0 always fails it.
  psx_write_half(kQueues, 9);
  psx_write_byte(kObject + 0x1000 + kTypeOffset, 40);
  EXPECT_EQ(cull(kObject + 0x1000, kWidenedX), 0);
  EXPECT_EQ(cull(0, kWidenedX), 1);
  // Unguarded keeps never ask the queue.
  EXPECT_EQ(cull(kObject, kUnguardedX), 0);
  // Not a site: the guest's result.
  EXPECT_EQ(psx_ws_aspect_cone_result(kConePc + 4, 1, kObject, 0, kDepth, 0), 1);

  const u64 want[8] = {12, 0, 1, 2, 3, 2, 2, 2};
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d, 0);
  GpuWsAspectConeSiteDebug s;
  ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0x00040010u, &s), 1);
  EXPECT_EQ(s.pc, 0x80040010u);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(s.counters[i], want[i]) << i;
    EXPECT_EQ(d.cone_counters[i], want[i]) << i;
  }
  EXPECT_EQ(d.cone_queue_max[0], 9u);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kConePc + 4, &s), 0);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kConePc, nullptr), 0);
}

TEST_F(WsAspectCone, WithoutTheQueueGuardAKeptObjectStaysKept) {
  configure(0);
  psx_write_byte(kObject + kTypeOffset, 5);
  psx_write_half(kQueues, 10);
  EXPECT_EQ(cull(kObject, kWidenedX), 0);
  EXPECT_EQ(cull(0, kWidenedX), 0);
}

TEST_F(WsAspectCone, StaleEntriesAreReusedAndVanillaWipesTheTable) {
  // kObject + 2048 hashes to the same first probe as kObject.
  const u32 other = kObject + 2048;
  for (const int age : {120, 121}) {
    SCOPED_TRACE(age);
    configure(1);
    s_frame_count = 5000;
    EXPECT_EQ(cull(kObject, kWidenedX), 0);  // inside
    s_frame_count = 5000 + age;
    EXPECT_EQ(cull(other, kOutsideX), 1);
    // At 120 frames the entry is live and the other object takes the next
    // probe; at 121 it is stale and reused, so the band is forgotten.
    EXPECT_EQ(cull(kObject, kHysteresisX), age == 120 ? 0 : 1);
  }
  configure(1);
  EXPECT_EQ(cull(kObject, kWidenedX), 0);
  vanilla();
  EXPECT_EQ(cull(kObject, kOutsideX), 1);
  EXPECT_EQ(counter(1), 1u);
  widen(1, 10);
  EXPECT_EQ(cull(kObject, kHysteresisX), 1);  // the first vanilla call wiped it
}

TEST_F(WsAspectCone, SiteFormReadsTheConfiguredRegisters) {
  u32 regs[32] = {};
  regs[4] = kObject;
  regs[5] = 0xABCD0000u | static_cast<u16>(kWidenedX);
  regs[6] = kDepth;
  regs[7] = 0x12340000u;
  psx_write_byte(kObject + kTypeOffset, 5);
  int out = -1;
  EXPECT_EQ(psx_ws_aspect_cone_site(regs, 0x00040010u, 0x0109482Au, 1, &out), 1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(psx_ws_aspect_cone_site(regs, kConePc, 0, 1, nullptr), 1);  // word 0: any word
  EXPECT_EQ(psx_ws_aspect_cone_site(regs, kConePc, 0x0109482Bu, 1, &out), 0);
  regs[5] = static_cast<u16>(-kOutsideX);
  EXPECT_EQ(psx_ws_aspect_cone_site(regs, kConePc, 0x0109482Au, 1, &out), 1);
  EXPECT_EQ(out, 1);
}

// --- Automatic screen-cull detection ---

TEST_F(WsSiteHooks, AutomaticScreenCullDetection) {
  struct Row {
    const char* name;
    std::vector<const char*> words;
    int has_cull;
  };
  const Row funcs[] = {
      {"width and height", {"slti_t1_t0_320", "nop", "sltiu_t1_t0_224"}, 1},
      {"height first", {"sltiu_t1_t0_241", "sltiu_t1_t0_320"}, 1},
      {"width alone", {"slti_t1_t0_320", "sltiu_t1_t0_320"}, 0},
      {"height alone", {"sltiu_t1_t0_224"}, 0},
      {"other immediates", {"sltiu_t1_t0_100", "slti_t1_t0_0"}, 0},
      {"slt is no immediate compare", {"slt_t1_t0_t2", "sltiu_t1_t0_224"}, 0},
  };
  for (const Row& r : funcs) {
    std::vector<u32> words;
    for (const char* n : r.words) words.push_back(W(n));
    EXPECT_EQ(psx_ws_func_has_screen_cull(words.data(), static_cast<int>(words.size())), r.has_cull) << r.name;
  }
  const u32 one = W("slti_t1_t0_320");
  EXPECT_EQ(psx_ws_func_has_screen_cull(&one, 0), 0);
  EXPECT_EQ(psx_ws_func_has_screen_cull(&one, -1), 0);

  struct At {
    const char* name;
    std::vector<const char*> words;
    int n, want;
  };
  const At bltz[] = {
      {"width compare next", {"bltz_t0_8", "sltiu_t1_t0_320"}, 0, 1},
      {"height compare next", {"bltz_t0_8", "sltiu_t1_t0_224"}, 0, 0},
      {"not a bltz", {"bgez_t0_8", "sltiu_t1_t0_320"}, 0, 0},
      {"index past the words", {"bltz_t0_8", "sltiu_t1_t0_320"}, 2, 0},
      {"negative index", {"bltz_t0_8", "sltiu_t1_t0_320"}, -1, 0},
      {"addu bltz subu sltiu", {"addu_t0_a0_a1", "bltz_t0_8", "subu_t2_a0_a1", "sltiu_t1_t2_320"}, 1, 1},
      {"sltiu two after subu",
       {"addu_t0_a0_a1", "bltz_t0_8", "nop", "subu_t2_a0_a1", "nop", "sltiu_t1_t2_320"},
       1,
       1},
      {"sltiu three after subu",
       {"addu_t0_a0_a1", "bltz_t0_8", "subu_t2_a0_a1", "nop", "nop", "sltiu_t1_t2_320"},
       1,
       0},
      {"subu fourth after bltz",
       {"addu_t0_a0_a1", "bltz_t0_8", "nop", "nop", "nop", "subu_t2_a0_a1", "sltiu_t1_t2_320"},
       1,
       1},
      {"subu fifth after bltz",
       {"addu_t0_a0_a1", "bltz_t0_8", "nop", "nop", "nop", "nop", "subu_t2_a0_a1", "sltiu_t1_t2_320"},
       1,
       0},
      {"subu operands swapped", {"addu_t0_a0_a1", "bltz_t0_8", "subu_t2_a1_a0", "sltiu_t1_t2_320"}, 1, 0},
      {"addu writes another register", {"addu_t3_a0_a1", "bltz_t0_8", "subu_t2_a0_a1", "sltiu_t1_t2_320"}, 1, 0},
      {"addu into the tested register", {"addu_t3_a0_a1", "bltz_t3_8", "subu_t2_a0_a1", "sltiu_t1_t2_320"}, 1, 1},
      {"sltiu cut off by the count", {"addu_t0_a0_a1", "bltz_t0_8", "subu_t2_a0_a1"}, 1, 0},
  };
  for (const At& r : bltz) {
    std::vector<u32> words;
    for (const char* n : r.words) words.push_back(W(n));
    EXPECT_EQ(psx_ws_cull_bltz_at(words.data(), static_cast<int>(words.size()), r.n), r.want) << r.name;
  }

  // The immediates can be replaced, each list only when given with a count.
  const u32 widths[] = {100};
  gpu_ws_set_cull_imms(widths, 1, nullptr, 0);
  EXPECT_EQ(psx_ws_is_cull_w_imm(100), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
  const u32 funcs2[] = {W("sltiu_t1_t0_100"), W("sltiu_t1_t0_224")};
  EXPECT_EQ(psx_ws_func_has_screen_cull(funcs2, 2), 1);
  gpu_ws_set_cull_imms(widths, 0, widths, 0);
  EXPECT_EQ(psx_ws_is_cull_w_imm(100), 1);
  std::vector<u32> nine(9);
  for (u32 i = 0; i < 9; i++) nine[i] = 500 + i;
  gpu_ws_set_cull_imms(nine.data(), 9, nullptr, 0);
  EXPECT_EQ(psx_ws_is_cull_w_imm(507), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(508), 0);  // past the 8 kept

  EXPECT_EQ(psx_ws_auto_cull_on(), 0);
  gpu_ws_set_auto_hooks(5, 0);
  EXPECT_EQ(psx_ws_auto_cull_on(), 1);
}

// --- Backdrop preload ---

TEST_F(WsSiteHooks, BackdropPreloadValue) {
  // Off unless automatic preload is on in native-wide mode.
  widen(2);
  EXPECT_EQ(psx_ws_backdrop_preload(), 0);
  g_ws_bd_margin = 5;
  EXPECT_EQ(psx_ws_backdrop_value(100, 0, 10), 100);
  gpu_ws_set_auto_hooks(0, 1);
  EXPECT_EQ(psx_ws_backdrop_preload(), 1);
  struct Row {
    const char* name;
    int margin, value, direction, delta, want;
  };
  // Adaptive: extra = ceil(|delta| x 53 / 320), capped at 0x3FFF; 0..32767.
  const Row rows[] = {
      {"adaptive left", -2, 100, 0, 10, 98},               // ceil(1.656) = 2
      {"adaptive right", -2, 100, 1, -10, 102},
      {"adaptive exact", -2, 100, 7, 320, 153},            // 53 exactly
      {"adaptive no delta", -2, 100, 0, 0, 100},
      {"adaptive cap", -2, 10000, 1, 1000000, 10000 + 0x3FFF},
      {"adaptive clamp high", -2, 30000, 1, 1000000, 32767},
      {"adaptive clamp low", -2, 5, 0, 320, 0},
      {"fixed left", 12, 100, 0, 99, 88},
      {"fixed right", 12, 100, 2, 99, 112},
      {"fixed zero", 0, 100, 1, 99, 100},
      {"other negative left", -1, 100, 0, 5, 0},
      {"other negative right", -3, 100, 1, 5, 32767},
  };
  for (const Row& r : rows) {
    g_ws_bd_margin = r.margin;
    EXPECT_EQ(psx_ws_backdrop_value(r.value, r.direction, r.delta), r.want) << r.name;
  }
  // The mod switch sets the adaptive margin or 0.
  gpu_ws_set_adaptive_backdrop_preload(1);
  EXPECT_EQ(g_ws_bd_margin, -2);
  EXPECT_EQ(gpu_ws_adaptive_backdrop_preload(), 1);
  gpu_ws_set_adaptive_backdrop_preload(0);
  EXPECT_EQ(g_ws_bd_margin, 0);
  // At native 4:3 nothing changes.
  vanilla();
  g_ws_bd_margin = 12;
  EXPECT_EQ(psx_ws_backdrop_value(100, 0, 1), 100);
}

// The ring as a JSON object, parsed by python3 in a child process.
bool json_parses(const std::string& text, std::string* summary) {
  test_support::TempDir dir("ws-ring");
  const std::string in = dir.str("ring.json"), out = dir.str("out.txt");
  std::ofstream(in) << text;
  const std::string script = "import json,sys\nd=json.load(open(sys.argv[1]))\n"
                             "e=d['ents']\nopen(sys.argv[2],'w').write('%d %d %d %s %s %d' % (d['seq'], d['n'], "
                             "len(e), e[0]['pc'], e[-1]['pc'], e[-1]['k']))\n";
  const int status = test_files::run_program({SKARVEL_PYTHON3, "-c", script, in, out}, dir.str("log.txt"));
  std::ifstream f(out);
  std::getline(f, *summary);
  return status == 0;
}

TEST_F(WsSiteHooks, BackdropRingKeepsTheLast512) {
  widen(2);
  gpu_ws_set_auto_hooks(0, 1);
  g_ws_bd_margin = 1;
  // Sequence numbers carry over between tests; count from the current one.
  std::vector<char> buf(1 << 20);
  const int first = psx_ws_backdrop_ring_json(buf.data(), 64);
  unsigned seq0 = 0;
  ASSERT_EQ(std::sscanf(buf.data(), "\"seq\":%u", &seq0), 1);
  ASSERT_GT(first, 0);
  // The interpreter's flag suppresses exactly one note.
  g_ws_bd_from_interp = 1;
  psx_ws_backdrop_value(50, 0, 3);
  EXPECT_EQ(g_ws_bd_from_interp, 0);
  psx_ws_backdrop_ring_json(buf.data(), 64);
  unsigned seq1 = 0;
  ASSERT_EQ(std::sscanf(buf.data(), "\"seq\":%u", &seq1), 1);
  EXPECT_EQ(seq1, seq0);
  psx_ws_backdrop_value(50, 0, 3);
  for (u32 i = 0; i < 600; i++) psx_ws_backdrop_ring_note(0x80000000u + i, 2, 1, 2, 3, 4, 5, 6, 7, 8);
  const int len = psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  ASSERT_EQ(len, static_cast<int>(std::string(buf.data()).size()));
  std::string summary;
  ASSERT_TRUE(json_parses("{" + std::string(buf.data()) + "}", &summary)) << buf.data();
  char want[128];
  // Oldest first: the 601 notes after seq0 leave the last 512 (i = 88..599).
  std::snprintf(want, sizeof want, "%u 512 512 80000058 80000257 2", seq0 + 601);
  EXPECT_EQ(summary, want);
  // The value hook's own note: kind 1 for the left side, |delta| and the values.
  psx_ws_backdrop_value(50, 0, -3);
  psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  const std::string text(buf.data());
  EXPECT_NE(text.find("\"pc\":\"00000000\",\"k\":1,\"wc\":3,\"o\":50,\"fin\":49,"), std::string::npos) << text;
}

TEST_F(WsSiteHooks, BackdropRingDumpStaysInsideItsBuffer) {
  for (u32 i = 0; i < 20; i++) psx_ws_backdrop_ring_note(i, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  for (const int size : {0, 1, 2, 10, 30, 200, 201, 260, 400, 1000}) {
    SCOPED_TRACE(size);
    std::vector<char> buf(static_cast<size_t>(size) + 16, '#');
    const int len = psx_ws_backdrop_ring_json(size ? buf.data() : nullptr, size);
    ASSERT_GE(len, 0);
    if (size == 0) {
      EXPECT_EQ(len, 0);
      continue;
    }
    ASSERT_LT(len, size);
    EXPECT_EQ(buf[static_cast<size_t>(len)], '\0');
    EXPECT_EQ(std::string(buf.data()).size(), static_cast<size_t>(len));
    for (size_t i = static_cast<size_t>(size); i < buf.size(); i++) ASSERT_EQ(buf[i], '#');
    // Whenever the header fits, the text is closed.
    if (len > 0) {
      EXPECT_EQ(buf[static_cast<size_t>(len) - 1], ']');
    }
  }
}

}  // namespace
