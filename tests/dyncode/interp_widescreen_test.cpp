// Widescreen sites in interpreted code: assembled guest instructions run by
// the interpreter with sites configured at their PCs through the engine's own
// setters, automatic cull verdicts over an overlay function with their cache,
// and the backdrop scroll patterns the interpreter finds by itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interp_widescreen.h"
#include "dyncode/interpreter.h"
#include "frontend/frontend_hooks.h"
#include "geometry/session_geometry_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "support/guest_machine.h"
#include "support/mips_words.h"
#include "support/ws_test_model.h"

namespace {

const MipsWord kWords[] = {
#include "data/ws_interp_programs.inc"
};
u32 W(const std::string& name) {
  const MipsWord* w = mips_word_find(kWords, name.c_str());
  EXPECT_NE(w, nullptr) << name;
  return w ? w->word : 0xFFFFFFFFu;
}
// The words of program name ("<name>.00", "<name>.01", ...).
std::vector<u32> program(const std::string& name) {
  std::vector<u32> out;
  for (const MipsWord& w : kWords)
    if (std::string(w.name).rfind(name + ".", 0) == 0) out.push_back(w.word);
  return out;
}

enum : u32 { a0 = 4, a1 = 5, a2 = 6, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14 };
enum : u32 { s0 = 16, s4 = 20, s7 = 23, ra = 31 };

constexpr u32 kSitePc = 0x80100000u;    // each row's instruction
constexpr u32 kPlainPc = 0x80100800u;   // the same instruction, no site
constexpr u32 kData = 0x80120000u;
constexpr u32 kForward = 0x80121000u;
constexpr u32 kTable = 0x80130000u;
constexpr u32 kFunc = 0x80140000u;      // programs, 4 KiB apart
constexpr u32 kCamera = 0x1F800176u;

void clear_sites() { ws_test_clear_cull_sites(); }

class InterpWidescreen : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    ws_test_display_up();
    reset();
    dirty_ram_ld_delay_discard(&m.ctx);
    dirty_ram_unsupported_clear();
  }
  void TearDown() override {
    ws_test_display_down();
    reset();
  }
  static void reset() {
    clear_sites();
    ws_test_reset_model();
    g_ws_bd_margin = 0;
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
  }
  // Native-wide gameplay frames at 16:9: M = 53.
  static void widen() {
    ws_test_gameplay_16_9(2);
    ASSERT_EQ(psx_ws_x_margin(), 53);
  }
  static void vanilla() {
    gpu_ws_configure(4, 3, 0, 0, 0);
    ASSERT_EQ(psx_ws_x_margin(), 0);
  }
  static void place(u32 address, const std::vector<u32>& words) {
    for (size_t i = 0; i < words.size(); i++) psx_host_write_word(address + 4 * static_cast<u32>(i), words[i]);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4 * static_cast<u32>(words.size()));
  }
  GuestMachine m;
};

// ---- Every hook row ------------------------------------------------------------

struct Regs {
  u32 t0, t2, data;
};
struct HookRow {
  const char* name;
  const char* word;
  std::function<void(u32 pc, u32 word)> configure;
  Regs regs;
  // What the row reads: "t1" the destination, "taken" the branch, "half"
  // the halfword stored at kData.
  const char* reads;
  u32 wide, plain;
};

const u32 kAngle512 = static_cast<u32>(psx_ws_widen_angle_q12(512, 53));

void cone_at(u32 pc, u32 word) {
  const s32 cos[] = {512};
  // Object t6 (0), x t0, y t3, z t4: forward +y, point (t0, 1000, 0).
  const u8 obj[] = {t6}, xr[] = {t0}, yr[] = {t3}, zr[] = {t4}, qg[] = {0};
  const u32 addrs[] = {0, 0, 0}, caps[] = {1, 1, 1}, masks[] = {0, 0, 0};
  gpu_ws_set_aspect_cone(&pc, &word, cos, obj, xr, yr, zr, qg, 1, kForward, 0, 0, 0, addrs, caps, masks);
}
void keep_at(u32 pc, u32 word, u32 result) { gpu_ws_set_cull_keep_sites(&pc, &word, &result, 1); }
void scale_at(u32 pc, u32 word) {
  const u32 operand = 1;  // rt
  const s32 half = 160;
  gpu_ws_set_cull_scale_sites(&pc, &word, &operand, &half, 1);
}
void branch_keep_at(u32 pc, u32) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, &pc, 1); }

const HookRow kRows[] = {
    // Branches: taken (1) or not (0).
    {"bltz cull site", "site.bltz", [](u32 pc, u32) { gpu_ws_set_branch_cull_sites(&pc, 1, nullptr, 0, nullptr, 0); },
     {static_cast<u32>(-40), 0, 0}, "taken", 0, 1},
    {"bgez cull site", "site.bgez", [](u32 pc, u32) { gpu_ws_set_branch_cull_sites(nullptr, 0, &pc, 1, nullptr, 0); },
     {static_cast<u32>(-40), 0, 0}, "taken", 1, 0},
    {"bltz keep", "site.bltz", branch_keep_at, {static_cast<u32>(-40), 0, 0}, "taken", 0, 1},
    {"bgez keep", "site.bgez", branch_keep_at, {5, 0, 0}, "taken", 0, 1},
    {"bltzal keep", "site.bltzal", branch_keep_at, {static_cast<u32>(-40), 0, 0}, "taken", 0, 1},
    {"bgezal keep", "site.bgezal", branch_keep_at, {5, 0, 0}, "taken", 0, 1},
    {"bgtz keep", "site.bgtz", branch_keep_at, {5, 0, 0}, "taken", 0, 1},
    {"blez keep", "site.blez", branch_keep_at, {static_cast<u32>(-5), 0, 0}, "taken", 0, 1},
    {"beq keep", "site.beq", branch_keep_at, {7, 7, 0}, "taken", 0, 1},
    {"bne keep", "site.bne", branch_keep_at, {7, 8, 0}, "taken", 0, 1},
    {"bne masked reject", "site.bne_zero",
     [](u32 pc, u32 word) {
       const u32 mask = 0x01;
       gpu_ws_set_masked_reject_sites(&pc, &word, &mask, 1);
     },
     {0x10, 0, 0}, "taken", 0, 1},
    // ADDI / ADDIU.
    {"addiu angle", "site.addiu_angle", [](u32 pc, u32 word) { gpu_ws_set_angle_sites(&pc, &word, 1); }, {0, 0, 0},
     "t1", kAngle512, 512},
    {"addiu bias", "site.addiu_bias",
     [](u32 pc, u32) { gpu_ws_set_explicit_cull_sites(&pc, 1, nullptr, 0, nullptr, 0); }, {100, 0, 0}, "t1", 163,
     110},
    {"addi bias lower", "site.addi_bias", [](u32 pc, u32) { gpu_ws_set_bias_lower_cull_sites(&pc, 1); },
     {100, 0, 0}, "t1", 57, 110},
    {"addiu signed edge", "site.addiu_edge", [](u32 pc, u32 word) { gpu_ws_set_signed_x_bound_sites(&pc, &word, 1); },
     {0, 0, 0}, "t1", static_cast<u32>(-69), static_cast<u32>(-16)},
    // SLTI, first replacement that applies.
    {"slti aspect cone", "site.slti_320", cone_at, {100, 0, 0}, "t1", 0, 1},
    {"slti keep", "site.slti_320", [](u32 pc, u32 word) { keep_at(pc, word, 0); }, {100, 0, 0}, "t1", 0, 1},
    {"slti depth", "site.slti_1000", [](u32 pc, u32) { gpu_ws_set_depth_cull_sites(&pc, 1); }, {1200, 0, 0}, "t1",
     1, 0},
    {"slti lower", "site.slti_0", [](u32 pc, u32) { gpu_ws_set_slti_lower_cull_sites(&pc, 1); },
     {static_cast<u32>(-40), 0, 0}, "t1", 0, 1},
    {"slti right edge", "site.slti_320",
     [](u32 pc, u32) { gpu_ws_set_explicit_cull_sites(nullptr, 0, &pc, 1, nullptr, 0); }, {350, 0, 0}, "t1", 1, 0},
    {"slti cone before keep", "site.slti_320",
     [](u32 pc, u32 word) {
       cone_at(pc, word);
       keep_at(pc, word, 1);
     },
     {100, 0, 0}, "t1", 0, 1},
    // SLTIU.
    {"sltiu keep", "site.sltiu_320", [](u32 pc, u32 word) { keep_at(pc, word, 1); }, {400, 0, 0}, "t1", 1, 0},
    {"sltiu depth", "site.sltiu_1000", [](u32 pc, u32) { gpu_ws_set_depth_cull_sites(&pc, 1); }, {1200, 0, 0}, "t1",
     1, 0},
    {"sltiu vxrange", "site.sltiu_320", [](u32 pc, u32) { gpu_ws_set_vxrange_cull_sites(&pc, 1); },
     {static_cast<u32>(-40), 0, 0}, "t1", 1, 0},
    {"sltiu range", "site.sltiu_320",
     [](u32 pc, u32) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, &pc, 1); }, {340, 0, 0}, "t1", 1, 0},
    {"sltiu keep before depth", "site.sltiu_1000",
     [](u32 pc, u32 word) {
       keep_at(pc, word, 0);
       gpu_ws_set_depth_cull_sites(&pc, 1);
     },
     {10, 0, 0}, "t1", 0, 1},
    // ORI, LUI, SUB, SUBU.
    {"ori signed edge", "site.ori_edge", [](u32 pc, u32 word) { gpu_ws_set_signed_x_bound_sites(&pc, &word, 1); },
     {0, 0, 0}, "t1", 389, 336},
    {"lui player bound", "site.lui_bound", [](u32 pc, u32 word) { gpu_ws_set_signed_x_bound_sites(&pc, &word, 1); },
     {0, 0, 0}, "t1", static_cast<u32>(0x01400000LL * 426 / 320), 0x01400000},
    {"subu negated edge", "site.subu_neg", [](u32 pc, u32) { gpu_ws_set_negsub_cull_sites(&pc, 1); }, {10, 0, 0},
     "t1", static_cast<u32>(-63), static_cast<u32>(-10)},
    {"sub negated edge", "site.sub_neg", [](u32 pc, u32) { gpu_ws_set_negsub_cull_sites(&pc, 1); }, {10, 0, 0}, "t1",
     static_cast<u32>(-63), static_cast<u32>(-10)},
    // SLT and SLTU: scale, then cone (SLT), then keep.
    {"slt scale", "site.slt", scale_at, {300, 250, 0}, "t1", 1, 0},
    {"slt aspect cone", "site.slt", cone_at, {100, 250, 0}, "t1", 0, 1},
    {"slt scale before cone", "site.slt",
     [](u32 pc, u32 word) {
       scale_at(pc, word);
       cone_at(pc, word);
     },
     {300, 250, 0}, "t1", 1, 0},
    {"slt keep", "site.slt", [](u32 pc, u32 word) { keep_at(pc, word, 0); }, {100, 250, 0}, "t1", 0, 1},
    {"sltu scale", "site.sltu", scale_at, {300, 250, 0}, "t1", 1, 0},
    {"sltu keep", "site.sltu", [](u32 pc, u32 word) { keep_at(pc, word, 1); }, {300, 250, 0}, "t1", 1, 0},
    // Loads.
    {"lh clip edge", "site.lh", [](u32 pc, u32) { gpu_ws_set_clip_edge_x_load_sites(&pc, 1, 320); }, {0, 0, 320},
     "t1", 373, 320},
    {"lhu clip edge", "site.lhu", [](u32 pc, u32) { gpu_ws_set_clip_edge_x_load_sites(&pc, 1, 320); }, {0, 0, 0},
     "t1", static_cast<u32>(-53), 0},
    {"lw plane nx", "site.lw", [](u32 pc, u32) { gpu_ws_set_plane_nx_sites(&pc, 1); }, {0, 0, 1000}, "t1", 750,
     1000},
    {"lw x clip", "site.lw", [](u32 pc, u32) { gpu_ws_set_xclip_load_sites(&pc, 1); }, {0, 0, 0x140}, "t1",
     0x7FFFFFFF, 0x140},
    {"lw clip edge", "site.lw", [](u32 pc, u32) { gpu_ws_set_clip_edge_x_load_sites(&pc, 1, 320); }, {0, 0, 320},
     "t1", 373, 320},
    // A halfword store at a backdrop x site.
    {"sh backdrop x", "site.sh", [](u32 pc, u32) { psx_ws_set_backdrop_sites(&pc, 1); }, {0, 0, 0}, "half",
     static_cast<u16>(-53), 0},
};

class InterpWidescreenRows : public InterpWidescreen {
 protected:
  // Runs the row's instruction at pc; what it reads.
  u32 run(const HookRow& r, u32 pc) {
    const u32 word = W(r.word);
    place(pc, {word, 0});
    u32* x = m.ctx.r;
    x[t0] = r.regs.t0;
    x[t2] = r.regs.t2;
    x[t3] = 1000;
    x[t4] = 0;
    x[t6] = 0;
    x[t1] = 0xDEADBEEF;
    x[a0] = kData;
    psx_write_word(kData, r.regs.data);
    psx_write_word(kForward, 4096u << 16);  // (0, 4096)
    psx_write_half(kForward + 4, 0);
    u32 next = 0;
    const u32 result = exec_one_fetched(&m.ctx, pc, word, &next);
    EXPECT_EQ(dirty_ram_unsupported_flag(), 0u);
    if (std::strcmp(r.reads, "taken") == 0) {
      EXPECT_EQ(result, 1u);
      return m.ctx.pc == pc + 16 ? 1 : m.ctx.pc == pc + 8 ? 0 : 0xBAD;
    }
    EXPECT_EQ(result, 0u);
    if (std::strcmp(r.reads, "half") == 0) return psx_read_half(kData);
    return x[t1];
  }
};

TEST_F(InterpWidescreenRows, EngineAnswersOnlyAtConfiguredSites) {
  for (const HookRow& r : kRows) {
    SCOPED_TRACE(r.name);
    reset();
    widen();
    r.configure(kSitePc, W(r.word));
    EXPECT_EQ(run(r, kSitePc), r.wide);
    EXPECT_EQ(run(r, kPlainPc), r.plain) << "no site there";
    // With the margin at 0 every site, keep sites included, is plain.
    vanilla();
    EXPECT_EQ(run(r, kSitePc), r.plain) << "vanilla";
  }
}

TEST_F(InterpWidescreenRows, LinkingBranchesStillLink) {
  reset();
  widen();
  branch_keep_at(kSitePc, 0);
  const HookRow& r = kRows[4];  // bltzal keep
  ASSERT_STREQ(r.word, "site.bltzal");
  m.ctx.r[ra] = 0;
  EXPECT_EQ(run(r, kSitePc), 0u);
  EXPECT_EQ(m.ctx.r[ra], kSitePc + 8);
}

// ---- Automatic cull verdicts ----------------------------------------------------

TEST_F(InterpWidescreen, OverlayBltzUsesTheCullHookAndItsVerdictIsCached) {
  const std::vector<u32> f = program("cull_func");
  ASSERT_EQ(f.size(), 6u);
  place(kFunc, f);
  widen();
  // Runs the function to its JR: t0 = -40. The BLTZ skips the height compare
  // (t2) when taken; its delay slot compares t0 against the width (t1).
  const auto run = [&]() {
    m.ctx.r[a0] = static_cast<u32>(-100);
    m.ctx.r[a1] = 60;
    m.ctx.r[t3] = 5;
    m.ctx.r[t2] = 0xDEAD;
    m.ctx.r[ra] = 0x80010000u;
    EXPECT_EQ(dirty_ram_run_span(&m.ctx, kFunc, kFunc + 16, 1000), 1u);
    return m.ctx.r[t2] == 0xDEAD ? "taken" : "fell through";
  };
  EXPECT_STREQ(run(), "taken") << "automatic culling off";
  EXPECT_EQ(m.ctx.r[t1], 0u);
  gpu_ws_set_auto_hooks(1, 0);
  EXPECT_STREQ(run(), "fell through") << "-40 lies inside the margin of 53";
  EXPECT_EQ(m.ctx.r[t1], 1u) << "the width compare widened too";
  EXPECT_EQ(ws_cull_bltz_site(kFunc + 4), 1);
  EXPECT_EQ(ws_cull_site(kFunc + 8), 1);
  EXPECT_EQ(ws_cull_bltz_site(kFunc), 0) << "not a BLTZ";

  // The height compare goes away without the code generation moving: the
  // cached verdict stands.
  const u32 replaced = W("site.sltiu_t2_t3_100");
  std::memcpy(g_psx_ram + ((kFunc + 12) & 0x1FFFFFu), &replaced, 4);
  EXPECT_STREQ(run(), "fell through");
  // Once the code generation moves, the verdict is computed again.
  const u32 gen = g_dirty_ram_code_gen;
  dirty_ram_mark_executable_range(kFunc & 0x1FFFFFFFu, 24);
  ASSERT_NE(g_dirty_ram_code_gen, gen);
  EXPECT_STREQ(run(), "taken");
  EXPECT_EQ(ws_cull_bltz_site(kFunc + 4), 0);
  EXPECT_EQ(ws_cull_site(kFunc + 8), 0);
  // A pc outside RAM has no verdict.
  EXPECT_EQ(ws_cull_site(0x1F000000u), 0);
}

TEST_F(InterpWidescreen, ClipEdgeLoadWidensOnlyAtItsSites) {
  widen();
  const u32 pc = kSitePc;
  gpu_ws_set_clip_edge_x_load_sites(&pc, 1, 256);
  EXPECT_EQ(ws_clip_edge_load(pc, 0), static_cast<u32>(-53));
  EXPECT_EQ(ws_clip_edge_load(pc, 256), 309u);
  EXPECT_EQ(ws_clip_edge_load(pc, 100), 100u);
  EXPECT_EQ(ws_clip_edge_load(pc + 4, 0), 0u);
}

// Once the interpreter finds no site configured it stops asking; every site
// setter it reads must wake it again.
TEST_F(InterpWidescreen, SiteSettersWakeTheInterpreter) {
  const u32 pc = kSitePc, word = W("site.lw");
  const struct {
    const char* name;
    std::function<void()> set;
  } rows[] = {
      {"local viewport width", [&] { gpu_ws_set_local_viewport_width_sites(&pc, 1); }},
      {"backdrop", [&] { psx_ws_set_backdrop_sites(&pc, 1); }},
      {"signed bound", [&] { gpu_ws_set_signed_x_bound_sites(&pc, &word, 1); }},
      {"plane nx", [&] { gpu_ws_set_plane_nx_sites(&pc, 1); }},
      {"automatic hooks", [] { gpu_ws_set_auto_hooks(1, 0); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    reset();
    ASSERT_EQ(ws_interp_live(), 0);
    ASSERT_EQ(g_ws_site_check, 0u);
    r.set();
    EXPECT_NE(g_ws_site_check, 0u);
    EXPECT_EQ(ws_interp_live(), 1);
  }
}

// ---- Backdrop patterns -------------------------------------------------------------

class InterpBackdrop : public InterpWidescreen {
 protected:
  void SetUp() override {
    InterpWidescreen::SetUp();
    widen();
    gpu_ws_set_auto_hooks(0, 1);
    g_ws_bd_margin = -2;  // adaptive: ceil(|magnitude| x 53 / 320)
    ASSERT_EQ(psx_ws_backdrop_preload(), 1);
    psx_write_half(kCamera, 8000);  // / 80 = 100
    m.ctx.r[s4] = kTable;
    m.ctx.r[s0] = kData;
    m.ctx.r[s7] = 0;
    psx_write_word(kData, 0);
  }
  // Runs a program from its start to its JR.
  void run_to_jr(u32 at, const std::vector<u32>& words) {
    place(at, words);
    size_t jr = 0;
    while (jr < words.size() && words[jr] != 0x03E00008u) jr++;
    ASSERT_LT(jr, words.size());
    m.ctx.r[ra] = 0x80010000u;
    ASSERT_EQ(dirty_ram_run_span(&m.ctx, at, at + 4 * static_cast<u32>(jr), 1000), 1u);
  }
  // Runs one instruction of a placed program with t3 = 100.
  u32 run_one(u32 at, const std::vector<u32>& words, size_t index, u32 dest) {
    place(at, words);
    m.ctx.r[t3] = 100;
    u32 next = 0;
    EXPECT_EQ(exec_one_fetched(&m.ctx, at + 4 * static_cast<u32>(index), words[index], &next), 0u);
    return m.ctx.r[dest];
  }
};

TEST_F(InterpBackdrop, DivisionOfTheCameraByEightyGivesTwoSites) {
  run_to_jr(kFunc, program("backdrop"));
  // Offsets 10 and 30: magnitude 20, extra ceil(20 x 53 / 320) = 4; A (kind
  // 1) moves left, B (kind 2) right.
  EXPECT_EQ(m.ctx.r[t4], 106u);
  EXPECT_EQ(m.ctx.r[t5], 134u);
  EXPECT_EQ(g_ws_bd_from_interp, 0);
  std::vector<char> buf(1 << 17);
  psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  const std::string text(buf.data());
  char want[256];
  std::snprintf(want, sizeof want,
                "\"pc\":\"%08x\",\"k\":1,\"wc\":20,\"o\":110,\"fin\":106,\"ext\":0,\"cam\":8000,\"cnt\":%d,"
                "\"base\":\"%08x\",\"dl\":\"%08x\"}",
                kFunc + 28, 0, kTable, kData);
  EXPECT_NE(text.find(want), std::string::npos) << text.substr(text.size() > 600 ? text.size() - 600 : 0);
  // The interpreter wrote its own notes: none from the value hook (pc 0).
  EXPECT_EQ(text.find("\"pc\":\"00000000\",\"k\":1,\"wc\":20"), std::string::npos);
}

TEST_F(InterpBackdrop, BackdropRangeFollowsTheTableIndex) {
  struct Row {
    s32 index;
    bool set;
  };
  for (const Row& r : {Row{0, false}, Row{1, true}, Row{256, true}, Row{257, false}, Row{-1, false}}) {
    SCOPED_TRACE(r.index);
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
    m.ctx.r[s7] = 0xABCD0000u | static_cast<u16>(r.index);  // the low half is the index
    psx_write_word(kTable + 4 * static_cast<u32>(r.index), 0x500);
    run_to_jr(kFunc, program("backdrop"));
    EXPECT_EQ(g_ws_backdrop_lo, r.set ? kTable : 0u);
    EXPECT_EQ(g_ws_backdrop_hi, r.set ? kTable + 0x500 + 1024 : 0u);
  }
}

// What the backdrop step notes besides its decision (the byte at s0 + 3 and
// the table word at s4 + 4 x index) comes from guest RAM only, read round the
// bus: a register naming a device register gives 0 and the device is never
// read (a read could pop its FIFO); no such read reaches the context's read
// callbacks, which the lockstep and data-shard hooks sit behind. The camera is
// still the scratchpad's.
u32 s_watched[2];
u32 s_watched_reads = 0;
u32 s_device_reads = 0;
PsxReadFn s_read_word = nullptr, s_read_half = nullptr, s_read_byte = nullptr;
void count_read(u32 address) {
  const u32 phys = address & 0x1FFFFFFFu;
  if (phys >= 0x1F801000u && phys < 0x1F803000u) ++s_device_reads;
  for (u32 w : s_watched)
    if ((address & ~3u) == (w & ~3u)) ++s_watched_reads;
}
u32 counting_read_word(u32 address) { return count_read(address), s_read_word(address); }
u32 counting_read_half(u32 address) { return count_read(address), s_read_half(address); }
u32 counting_read_byte(u32 address) { return count_read(address), s_read_byte(address); }

TEST_F(InterpBackdrop, NotedWordsAreReadFromRamOnly) {
  const u32 ram_end = g_psx_ram_size;
  const u32 last_word = 0x80000000u + ram_end - 4;
  psx_write_word(kData, 0x2A000000u);      // byte 3: 42
  psx_write_word(kTable + 4, 0x500);
  psx_write_word(last_word, 0x2B000000u);  // byte 3: 43
  psx_write_word(0x1F800000u, 0x11000000u);  // a scratchpad byte 3 that must not be taken
  struct Row {
    const char* name;
    u32 s0, s4;  // the noted byte is at s0 + 3, the table word at s4 + 4
    int count;
    u32 table_word;
  };
  const Row rows[] = {
      {"RAM", kData, kTable, 42, 0x500},
      {"a RAM mirror folds", kData + ram_end, kTable + ram_end, 42, 0x500},
      {"last word of the RAM", last_word, last_word - 4, 43, 0x2B000000u},
      {"last word of the RAM window", 0x807FFFFCu, 0x807FFFF8u, 43, 0x2B000000u},
      {"first address past the RAM window", 0x807FFFFDu, 0x807FFFFCu, 0, 0},
      {"CD-ROM registers", 0x1F801800u, 0x1F8017FCu, 0, 0},
      {"CD-ROM registers, KSEG1", 0xBF801800u, 0xBF8017FCu, 0, 0},
      {"interrupt status", 0x1F80106Du, 0x1F80106Cu, 0, 0},
      {"scratchpad", 0x1F800000u, 0x1F7FFFFCu, 0, 0},
  };
  s_read_word = m.ctx.read_word;
  s_read_half = m.ctx.read_half;
  s_read_byte = m.ctx.read_byte;
  m.ctx.read_word = counting_read_word;
  m.ctx.read_half = counting_read_half;
  m.ctx.read_byte = counting_read_byte;
  char site[64];
  std::snprintf(site, sizeof site, "\"pc\":\"%08x\",\"k\":1,", kFunc + 28);
  std::vector<char> buf(1 << 17);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m.ctx.r[s0] = r.s0;
    m.ctx.r[s4] = r.s4;
    m.ctx.r[s7] = 1;
    s_watched[0] = r.s0 + 3;
    s_watched[1] = r.s4 + 4;
    s_watched_reads = s_device_reads = 0;
    run_to_jr(kFunc, program("backdrop"));
    EXPECT_EQ(s_device_reads, 0u);
    EXPECT_EQ(s_watched_reads, 0u);
    psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
    const std::string text(buf.data());
    const size_t at = text.rfind(site);
    ASSERT_NE(at, std::string::npos);
    int cam = -1, cnt = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("\"cam\":", at), "\"cam\":%d,\"cnt\":%d", &cam, &cnt), 2);
    EXPECT_EQ(cam, 8000);
    EXPECT_EQ(cnt, r.count);
    EXPECT_EQ(g_ws_backdrop_lo, r.s4);
    EXPECT_EQ(g_ws_backdrop_hi, r.s4 + r.table_word + 1024);
  }
  m.ctx.read_word = s_read_word;
  m.ctx.read_half = s_read_half;
  m.ctx.read_byte = s_read_byte;
}

TEST_F(InterpBackdrop, PatternsThatAreNotADivisionByEighty) {
  run_to_jr(kFunc + 0x1000, program("backdrop_off"));
  // 8000 x 0x66666666 / 2^32 = 3199, / 32 = 99: plain offsets.
  EXPECT_EQ(m.ctx.r[t4], 109u);
  EXPECT_EQ(m.ctx.r[t5], 129u);
  // Without preload the sites are left alone.
  gpu_ws_set_auto_hooks(0, 0);
  run_to_jr(kFunc, program("backdrop"));
  EXPECT_EQ(m.ctx.r[t4], 110u);
  EXPECT_EQ(m.ctx.r[t5], 130u);
}

TEST_F(InterpBackdrop, SkipFormAfterTheMove) {
  run_to_jr(kFunc + 0x2000, program("backdrop_skip"));
  // t3 = 100 + 7 after the rounding; offsets 10 and 40: magnitude 30, extra 5.
  EXPECT_EQ(m.ctx.r[t5], 112u);
  EXPECT_EQ(m.ctx.r[t6], 152u);
}

TEST_F(InterpBackdrop, ConstantDefinedBeforeAJoinPoint) {
  struct Row {
    const char* program;
    size_t a;
    u32 want;
  };
  // One branch landing on the join finds the sites; none or two do not.
  const Row rows[] = {{"join_one", 10, 106}, {"join_none", 10, 110}, {"join_two", 11, 110}};
  u32 at = kFunc + 0x3000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.program);
    EXPECT_EQ(run_one(at, program(r.program), r.a, t4), r.want);
    at += 0x1000;
  }
}

// The one branch landing on the join is the window's last word (516 bytes
// after the analysed pc): its delay slot lies outside the window, so the
// join is not followed and the sites are not found.
TEST_F(InterpBackdrop, AJoinBranchInTheWindowsLastWordIsNotFollowed) {
  const u32 at = kFunc + 0x6000;
  const size_t a = 10;  // addiu t4, t3, 10
  const u32 pc = at + 4 * static_cast<u32>(a);
  // beq zero, zero back to the join (program index 7, window index 125).
  place(pc + 516, {0x1000FF7Bu});
  EXPECT_EQ(run_one(at, program("join_none"), a, t4), 110u);
}

}  // namespace
