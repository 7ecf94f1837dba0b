// The cull-widening hooks with the margin M taken from the real widescreen
// model (projection widening and native-wide at 16:9, a margin override and
// vanilla), and the cull-widening PC lists with their predicates.
#include <gtest/gtest.h>

#include <climits>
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
#include "gpu/gr_backend.h"
#include "support/mips_assembler.h"
#include "support/ws_test_model.h"

namespace {

void reset_model() { ws_test_reset_model(); }

// One widescreen setup and the margin M, in pixels, that it must give. Tests pick rows by position
// as well as looping over them: index 0 is the projection-widening setup, 1 the native-wide one
// and 3 vanilla, so a new row belongs at the end.
struct MarginCase {
  const char* name;
  // An override of -1 leaves the margin to the model: 320 pixels grow to 426 at 16:9, and half of
  // the 106 extra is 53. With 12 the override wins over that value.
  int mode, override_margin, margin;
};
// M = 0 is vanilla; the others widen by M.
const MarginCase kSetups[] = {
    {"mode 1 at 16:9", 1, -1, 53},
    {"mode 2 at 16:9", 2, -1, 53},
    {"override 12", 1, 12, 12},
    {"vanilla", 0, -1, 0},
};

// Tests fill the cull lists, call configure for each setup and then ask the hooks. The lists are
// state apart from the model, so they outlive configure and a test may register its sites once
// before its loop; TearDown empties them for the next test.
class WsCullHooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot_guest_memory(); }
  void SetUp() override { ws_test_display_up(); }
  void TearDown() override {
    ws_test_display_down();
    clear_lists();
  }
  // The reset comes first so that the override of one row does not leak into the next when a test
  // loops over the setups. The final assertion ties the table's margin to the model's; when it
  // fails it leaves only this function, and the calling test runs on with the failure recorded.
  static void configure(const MarginCase& s) {
    reset_model();
    gpu_ws_set_margin_override(s.override_margin);
    ws_test_gameplay_16_9(s.mode);
    ASSERT_EQ(psx_ws_x_margin(), s.margin) << s.name;
  }
  static void clear_lists() { ws_test_clear_cull_sites(); }
};

// Each hook is probed on both sides of its edge, with expected values written in terms of M, so
// one body serves the widening rows and vanilla, where M = 0 gives back the guest's own answers.
TEST_F(WsCullHooks, EdgeHooksMoveTheScreenEdgeByTheMargin) {
  for (const MarginCase& s : kSetups) {
    SCOPED_TRACE(s.name);
    configure(s);
    const int m = s.margin;
    // Clip edges at width 320.
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), -m);
    // Only values equal to 0 or to the full width count as screen edges and move. 1 and 100 lie
    // inside the picture and come back unchanged.
    EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 320 + m);
    EXPECT_EQ(psx_ws_clip_edge_x(100, 320), 100);
    EXPECT_EQ(psx_ws_clip_edge_x(1, 320), 1);
    // BLTZ: -M is kept, -M - 1 culled; BGEZ the same edge from the other side.
    EXPECT_EQ(psx_ws_cull_bltz(-m), 0);
    EXPECT_EQ(psx_ws_cull_bltz(-m - 1), 1);
    EXPECT_EQ(psx_ws_cull_bltz(INT_MIN), 1);
    EXPECT_EQ(psx_ws_cull_bltz(INT_MAX), 0);
    EXPECT_EQ(psx_ws_cull_bgez(-m), 1);
    EXPECT_EQ(psx_ws_cull_bgez(-m - 1), 0);
    // The _hi form takes a value with its pixel in the upper 16 bits, so the edge is -M x 65536.
    // For M = 53 that is -3473408, which is kept, while one less is culled. The edge is
    // multiplied, not shifted, because M is negated.
    EXPECT_EQ(psx_ws_cull_bltz_hi(-m * 65536), 0);
    EXPECT_EQ(psx_ws_cull_bltz_hi(-m * 65536 - 1), 1);
    // LUI: positive edges move right, negative left, 0 stays.
    EXPECT_EQ(psx_ws_cull_lui_hi(160), static_cast<u32>(160 + m) << 16);
    // The 16-bit immediate is read as signed: 0xFFF0 is -16, and with M = 53 it becomes -69,
    // giving 0xFFBB0000.
    EXPECT_EQ(psx_ws_cull_lui_hi(0xFFF0), static_cast<u32>(-16 - m) << 16);
    EXPECT_EQ(psx_ws_cull_lui_hi(0), 0u);
    // The largest positive immediate is not clamped: 0x7FFF + 53 is 0x8034, so the result runs
    // into the sign bit as 0x80340000.
    EXPECT_EQ(psx_ws_cull_lui_hi(0x7FFF), static_cast<u32>(0x7FFF + m) << 16);
    // X clip: none at all while widening.
    EXPECT_EQ(psx_ws_xclip_bound(0x140u), m > 0 ? 0x7FFFFFFFu : 0x140u);
    // Forced keep results and masked rejects.
    EXPECT_EQ(psx_ws_cull_keep_result(0, 1), m > 0 ? 1 : 0);
    // Arguments are the guest's result, then the forced one. The forced value counts only as zero
    // or non-zero, so 5 yields 1.
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), m > 0 ? 0 : 1);
    EXPECT_EQ(psx_ws_cull_keep_result(0, 5), m > 0 ? 1 : 0);
    // While widening only the flag bits inside the mask reject: 0x10 & 0x01 is 0 and the object
    // stays, 0x11 & 0x01 is 1 and it goes. In vanilla any non-zero flag rejects.
    EXPECT_EQ(psx_ws_masked_reject(0x10, 0x01), m > 0 ? 0 : 1);
    EXPECT_EQ(psx_ws_masked_reject(0x11, 0x01), 1);
    EXPECT_EQ(psx_ws_masked_reject(0, 0xFFFFFFFFu), 0);
  }
  // The vanilla BLTZ culls -1 and keeps 0.
  configure(kSetups[3]);
  EXPECT_EQ(psx_ws_cull_bltz(-1), 1);
  EXPECT_EQ(psx_ws_cull_bltz(0), 0);
  EXPECT_EQ(psx_ws_cull_bgez(-1), 0);
}

TEST_F(WsCullHooks, ScaleDepthAndPlaneHooks) {
  configure(kSetups[0]);  // M = 53 at 16:9
  struct ScaleRow {
    int v, h, want;
  };
  // The result is v x (h + M) / h, truncated: 100 x 213 / 160 = 133, and 160 x 1077 / 1024 = 168.
  // A half width of 0 or below returns v unchanged, and results beyond the 32-bit range stop at
  // its ends.
  const ScaleRow scale[] = {
      {100, 160, 133},  {-100, 160, -133}, {2147483647, 160, 2147483647}, {INT_MIN, 160, INT_MIN},
      {100, 0, 100},    {100, -1, 100},    {160, 1024, 168},              {0, 1, 0},
  };
  for (const ScaleRow& r : scale) EXPECT_EQ(psx_ws_cull_scale(r.v, r.h), r.want) << r.v << " " << r.h;
  struct Row {
    int in, want;
  };
  // b x 16 x 3 / (9 x 4).
  const Row depth[] = {{1000, 1333}, {-1000, -1333}, {0, 0}, {3, 4}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
  // 1000 x 48 / 36 is 1333.3 and drops its fraction; the negative input mirrors it. The two
  // extremes saturate instead of wrapping.
  for (const Row& r : depth) EXPECT_EQ(psx_ws_depth_bound(r.in), r.want) << r.in;
  // n x 9 x 4 / (16 x 3), halves away from zero.
  const Row plane[] = {{4096, 3072}, {2, 2}, {-2, -2}, {1, 1}, {-1, -1}, {0, 0}, {-4096, -3072}};
  // 2 gives 1.5 and rounds to 2, and 1 gives 0.75 and rounds to 1, so a small non-zero normal does
  // not collapse to 0 here.
  for (const Row& r : plane) EXPECT_EQ(psx_ws_plane_nx(r.in), r.want) << r.in;
  // Vanilla: every value as the guest has it.
  configure(kSetups[3]);
  EXPECT_EQ(psx_ws_cull_scale(100, 160), 100);
  EXPECT_EQ(psx_ws_depth_bound(1000), 1000);
  EXPECT_EQ(psx_ws_plane_nx(4096), 4096);
}

TEST_F(WsCullHooks, PlaneNormalFollowsTheLocalViewport) {
  configure(kSetups[1]);
  gpu_ws_set_netplay_local_viewport(1, 0);
  // Both halves of a vertical split screen drawn, then a vertical blank.
  for (u32 left : {0u, 160u}) {
    // The two words set the draw area's top-left and bottom-right corners, with x in the low bits
    // and y from bit 10. The passes cover columns 0 to 159 and 160 to 319, each down to row 239.
    gpu_write_gp0(0xE3000000u | left);
    gpu_write_gp0(0xE4000000u | 239u << 10 | (left + 159u));
  }
  gpu_vblank_tick();
  WsLocalViewport l{};
  // The normals expected below are worked out from these two widths, so the test stops here if the
  // layout was not recognised.
  ASSERT_EQ(ws_local_viewport_layout(&l), 1);
  ASSERT_EQ(l.half_width, 160);
  ASSERT_EQ(l.present_width, 426);
  // n x 160 / 426.
  EXPECT_EQ(psx_ws_plane_nx(4096), 1538);
  EXPECT_EQ(psx_ws_plane_nx(-4096), -1538);
  EXPECT_EQ(psx_ws_plane_nx(426 * 3 / 2), 240);
  gpu_ws_set_netplay_local_viewport(0, 0);
}

TEST_F(WsCullHooks, PcListsAnswerTheirPredicates) {
  // Empty lists answer 0.
  clear_lists();
  EXPECT_EQ(psx_ws_is_cull_slti_site(0x80012000), 0);
  EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0), 0);
  // One instruction through KSEG0 and KUSEG is one site.
  const u32 bias[] = {0x80012000, 0x00012000};
  const u32 bltz[] = {0x80020000}, bgez[] = {0x80020004}, keep[] = {0x80020008};
  // The arguments are the bias, slti and range lists, each followed by its count. The slti list is
  // left empty here, so its predicate must still answer 0 for a PC that the other two hold.
  gpu_ws_set_explicit_cull_sites(bias, 2, nullptr, 0, bias, 1);
  gpu_ws_set_branch_cull_sites(bltz, 1, bgez, 1, keep, 1);
  for (u32 pc : {0x00012000u, 0x80012000u, 0xA0012000u}) EXPECT_EQ(psx_ws_is_cull_bias_site(pc), 1);
  EXPECT_EQ(psx_ws_is_cull_bias_site(0x80012004), 0);
  EXPECT_EQ(psx_ws_is_cull_range_site(0x80012000), 1);
  EXPECT_EQ(psx_ws_is_cull_slti_site(0x80012000), 0);
  EXPECT_EQ(psx_ws_is_cull_bltz_site(0x80020000), 1);
  EXPECT_EQ(psx_ws_is_cull_bltz_site(0x80020004), 0);
  EXPECT_EQ(psx_ws_is_cull_bgez_site(0x80020004), 1);
  EXPECT_EQ(psx_ws_is_cull_branch_keep_site(0x80020008), 1);
  // The single-list setters fill their own family only.
  struct Family {
    void (*set)(const u32*, int);
    int (*is)(u32);
  };
  const Family families[] = {
      {gpu_ws_set_slti_lower_cull_sites, psx_ws_is_cull_slti_lower_site},
      {gpu_ws_set_bias_lower_cull_sites, psx_ws_is_cull_bias_lower_site},
      {gpu_ws_set_negsub_cull_sites, psx_ws_is_cull_negsub_site},
      {gpu_ws_set_vxrange_cull_sites, psx_ws_is_cull_vxrange_site},
      {gpu_ws_set_depth_cull_sites, psx_ws_is_cull_depth_site},
      {gpu_ws_set_plane_nx_sites, psx_ws_is_cull_plane_nx_site},
      {gpu_ws_set_xclip_load_sites, psx_ws_is_cull_xclip_load_site},
  };
  const u32 pc = 0x80030000;
  // Each list is set through a KSEG0 address and queried through its KUSEG alias. A count of 0
  // empties the list even though the pointer is valid.
  for (const Family& f : families) {
    f.set(&pc, 1);
    EXPECT_EQ(f.is(0x00030000), 1);
    EXPECT_EQ(f.is(0x00030004), 0);
    f.set(&pc, 0);
    EXPECT_EQ(f.is(0x00030000), 0);
  }
  // The clip-edge list carries the width; 0 means 320.
  gpu_ws_set_clip_edge_x_load_sites(&pc, 1, 1024);
  EXPECT_EQ(psx_ws_is_cull_clip_edge_x_load_site(pc), 1);
  EXPECT_EQ(psx_ws_clip_edge_width(), 1024);
  gpu_ws_set_clip_edge_x_load_sites(&pc, 1, 0);
  EXPECT_EQ(psx_ws_clip_edge_width(), 320);
  // A width of 1 is kept as given, so only 0 selects the default.
  gpu_ws_set_clip_edge_x_load_sites(&pc, 1, 1);
  EXPECT_EQ(psx_ws_clip_edge_width(), 1);
}

TEST_F(WsCullHooks, OverLongListsKeepTheFirst256) {
  std::vector<u32> pcs;
  // Descending, so the first 256 given are the highest PCs.
  for (u32 i = 0; i < 300; i++) pcs.push_back(0x80040000u - 4u * i);
  struct Row {
    int given;
    bool message;
  };
  // 256 entries fit without a message. From 257 on, stderr must name the list, the count given and
  // the limit.
  for (const Row& r : {Row{256, false}, Row{257, true}, Row{300, true}}) {
    testing::internal::CaptureStderr();
    gpu_ws_set_explicit_cull_sites(nullptr, 0, pcs.data(), r.given, nullptr, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    if (r.message) {
      EXPECT_NE(err.find("slti_sites"), std::string::npos) << err;
      EXPECT_NE(err.find(std::to_string(r.given)), std::string::npos) << err;
      EXPECT_NE(err.find("256"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    // Index 0 is the highest PC, so a list sorted before the cut would lose it. Index 255 is the
    // last entry kept and 256 the first one dropped.
    EXPECT_EQ(psx_ws_is_cull_slti_site(pcs[0]), 1);
    EXPECT_EQ(psx_ws_is_cull_slti_site(pcs[255]), 1);
    if (r.given > 256) {
      EXPECT_EQ(psx_ws_is_cull_slti_site(pcs[256]), 0);
    }
  }
  // Bias-lower: cut silently, duplicates kept (and still found).
  std::vector<u32> dup(pcs.begin(), pcs.end());
  // The duplicate overwrites pcs[1], which is therefore absent from the list, and it still takes
  // up a slot: if duplicates were merged before the cut, dup[256] would move up into the kept
  // range.
  dup[1] = dup[0];
  testing::internal::CaptureStderr();
  gpu_ws_set_bias_lower_cull_sites(dup.data(), 300);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(psx_ws_is_cull_bias_lower_site(dup[0]), 1);
  EXPECT_EQ(psx_ws_is_cull_bias_lower_site(dup[255]), 1);
  EXPECT_EQ(psx_ws_is_cull_bias_lower_site(dup[256]), 0);
  EXPECT_EQ(psx_ws_is_cull_bias_lower_site(pcs[1]), 0);
}

// Instruction words as the cross assembler writes them (checked below).
struct AsmWord {
  const char* as;
  u32 word;
};
const AsmWord kBne = {"bne $v0,$zero,1f", 0x14400001};  // past its delay slot
const AsmWord kSlt = {"slt $v0,$a0,$a1", 0x0085102A};
const AsmWord kSltu = {"sltu $v0,$a0,$a1", 0x0085102B};
const AsmWord kSlti = {"slti $v0,$a0,100", 0x28820064};
const AsmWord kSltiu = {"sltiu $v0,$a0,100", 0x2C820064};

TEST(WsCullWords, TableWordsMatchTheCrossAssembler) {
  // The branch needs its delay slot and the label after it, which is why the compare words start
  // at index 3. An immediate of 1 counts from the delay slot and lands on the word at index 2.
  const std::vector<std::string> lines = {kBne.as, "nop", "1: nop", kSlt.as, kSltu.as, kSlti.as, kSltiu.as};
  std::string error;
  const std::vector<uint32_t> w = mips_as::assemble(lines, error);
  ASSERT_GE(w.size(), 7u) << error;
  EXPECT_EQ(w[0], kBne.word);
  EXPECT_EQ(w[3], kSlt.word);
  EXPECT_EQ(w[4], kSltu.word);
  EXPECT_EQ(w[5], kSlti.word);
  EXPECT_EQ(w[6], kSltiu.word);
}

TEST_F(WsCullHooks, MaskedRejectSitesWidenTheGuestBne) {
  const u32 pc = 0x80050000, mask = 0x01;
  // A site is matched on its PC and its instruction word together, and each record carries its own
  // mask.
  gpu_ws_set_masked_reject_sites(&pc, &kBne.word, &mask, 1);
  for (const MarginCase& c : kSetups) {
    SCOPED_TRACE(c.name);
    configure(c);
    const bool widen = c.margin > 0;
    // Vanilla: exactly the guest's BNE on the flags.
    EXPECT_EQ(psx_ws_masked_reject_site(pc, kBne.word, 0x10, 7), widen ? 0 : 1);
    EXPECT_EQ(psx_ws_masked_reject_site(0x00050000, kBne.word, 0x11, 7), 1);
    EXPECT_EQ(psx_ws_masked_reject_site(pc, kBne.word, 0, 7), 0);
    // Another word or PC: the caller's default.
    EXPECT_EQ(psx_ws_masked_reject_site(pc, kSlt.word, 0x10, 7), 7);
    EXPECT_EQ(psx_ws_masked_reject_site(pc + 4, kBne.word, 0x10, 7), 7);
  }
}

TEST_F(WsCullHooks, CullKeepSitesForceTheirResultWhileWidening) {
  // The four records are parallel arrays covering each of the four compare instructions, with a
  // forced result of 5 among them to show that the output is reduced to 0 or 1.
  const u32 pcs[] = {0x80050000, 0x80050010, 0x80050020, 0x80050030};
  const u32 words[] = {kSlti.word, kSltu.word, kSlt.word, kSltiu.word};
  const u32 results[] = {5, 0, 1, 1};
  gpu_ws_set_cull_keep_sites(pcs, words, results, 4);
  for (const MarginCase& c : kSetups) {
    SCOPED_TRACE(c.name);
    configure(c);
    const bool widen = c.margin > 0;
    for (int i = 0; i < 4; i++) {
      for (int guest : {0, 1}) {
        int out = -1;
        // A return of 1 says the site is listed, even in vanilla, where the output is just the
        // guest's own result.
        EXPECT_EQ(psx_ws_cull_keep_site(pcs[i], words[i], guest, &out), 1);
        EXPECT_EQ(out, widen ? (results[i] != 0) : guest) << i;
      }
    }
    int out = -1;
    // The PC matches but the word does not, so the hook answers 0 and leaves the output untouched.
    EXPECT_EQ(psx_ws_cull_keep_site(pcs[0], kSlt.word, 0, &out), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(psx_ws_cull_keep_site(pcs[0], words[0], 0, nullptr), 1);
  }
  // More than 256 records: the first 256 are kept, silently.
  std::vector<u32> many_pcs, many_words(300, kSlti.word), many_results(300, 1);
  for (u32 i = 0; i < 300; i++) many_pcs.push_back(0x80060000u + 4u * i);
  testing::internal::CaptureStderr();
  gpu_ws_set_cull_keep_sites(many_pcs.data(), many_words.data(), many_results.data(), 300);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(psx_ws_cull_keep_site(many_pcs[255], kSlti.word, 0, nullptr), 1);
  EXPECT_EQ(psx_ws_cull_keep_site(many_pcs[256], kSlti.word, 0, nullptr), 0);
  // A negative count acts as an empty list and drops the records set before.
  gpu_ws_set_cull_keep_sites(many_pcs.data(), many_words.data(), many_results.data(), -3);
  EXPECT_EQ(psx_ws_cull_keep_site(many_pcs[0], kSlti.word, 0, nullptr), 0);
}

TEST_F(WsCullHooks, CullScaleSitesScaleTheirOperandBeforeComparing) {
  const u32 pcs[] = {0x80050000, 0x80050010};
  const u32 words[] = {kSlt.word, kSltu.word};
  const u32 operands[] = {0, 7};  // rs; any non-zero is rt
  const s32 halves[] = {160, 160};
  gpu_ws_set_cull_scale_sites(pcs, words, operands, halves, 2);
  struct Row {
    int site;
    u32 rs, rt;
    int widened, vanilla;
  };
  const Row rows[] = {
      {0, 100, 120, 0, 1},                  // rs 100 -> 133, not below 120
      {0, static_cast<u32>(-100), static_cast<u32>(-120), 1, 0},  // -133 < -120
      {0, 0xFFFFFFFFu, 0, 1, 1},            // signed: -1 < 0
      {1, 130, 100, 1, 0},                  // rt 100 -> 133
      {1, 0xFFFFFFFFu, 0, 0, 0},            // unsigned: not below
  };
  for (const MarginCase& c : kSetups) {
    // The expected results are worked out for M = 53. With M = 12 the first row would scale 100 to
    // 107, which is still below 120, and its answer would differ.
    if (c.margin != 0 && c.margin != 53) continue;
    SCOPED_TRACE(c.name);
    configure(c);
    for (const Row& r : rows) {
      int out = -1;
      EXPECT_EQ(psx_ws_cull_scale_site(pcs[r.site], words[r.site], r.rs, r.rt, &out), 1);
      EXPECT_EQ(out, c.margin > 0 ? r.widened : r.vanilla) << r.site << " " << r.rs << " " << r.rt;
    }
    int out = -1;
    EXPECT_EQ(psx_ws_cull_scale_site(pcs[0], kSltu.word, 1, 2, &out), 0);
    EXPECT_EQ(out, -1);
  }
}

// No fixture: a child that ends leaves no guest-memory image behind.
TEST(WsCullHooksDeathTest, TooManyMaskedRejectSitesEndTheProcess) {
  // The threadsafe style starts the test binary again for the child instead of only forking, so
  // the child does not inherit the state built up by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<u32> pcs(257, 0x80050000), words(257, kBne.word), masks(257, 1);
  EXPECT_DEATH(gpu_ws_set_masked_reject_sites(pcs.data(), words.data(), masks.data(), 257),
               "trelvan: invalid masked reject site count 257");
  // 256 is the last count accepted.
  gpu_ws_set_masked_reject_sites(pcs.data(), words.data(), masks.data(), 256);
  // Flags 0x10 lie outside the mask, so 1 is the vanilla answer; with a margin in force it would
  // be 0.
  EXPECT_EQ(psx_ws_masked_reject_site(0x80050000, kBne.word, 0x10, 7), 1);
  gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
}

}  // namespace
