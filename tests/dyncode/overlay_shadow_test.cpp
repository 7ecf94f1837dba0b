// The shadow diff end to end: assembled guest functions compared against
// their native twins (real libraries), the divergence kinds and records, the
// device skip, the escape paths out of a comparison, the fingerprint log and
// the loader dumps, each dump and the fingerprint file checked with python3.
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interp_watch.h"
#include "dyncode/interpreter.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "overlay_hand_candidate.h"
#include "overlay_twin_fixture.h"
#include "support/bounded_child.h"
#include "support/scoped_env.h"

namespace {

using namespace overlay_twin;
using test_support::ScopedEnv;

// Runs a python3 program on one file; true when it exits 0.
bool python_ok(const TempDir& dir, const std::string& program, const std::string& file) {
  const test_support::BoundedRun r = test_support::spawn_bounded(
      {"/usr/bin/python3", "-c", program, file}, {"PATH=/usr/bin:/bin"}, dir.str(""), dir.str("py.out"),
      dir.str("py.err"));
  if (!r.ended || r.status != 0) {
    std::ifstream err(dir.str("py.err"));
    std::stringstream text;
    text << err.rdbuf();
    ADD_FAILURE() << "python3 on " << file << ": " << text.str();
    return false;
  }
  return true;
}

const char kParses[] = "import json,sys; json.load(open(sys.argv[1]))";

class OverlayShadowTest : public OverlayTwinFixture {
 protected:
  void SetUp() override {
    OverlayTwinFixture::SetUp();
    ASSERT_EQ(call(), 12u);  // loads A with the diff off
    attach(a, path_a);
    // One interpreted run leaves the load-delay state as the interpreter
    // ends every run (the twins do not touch it).
    overlay_loader_set_native_exec(0);
    call();
    overlay_loader_set_native_exec(1);
  }
  // The interpreter's cost of add7, warm, as the comparison measures it.
  u64 interpreted_cycles() {
    overlay_loader_set_native_exec(0);
    call();
    const u64 before = psx_get_cycle_count();
    call();
    const u64 cost = psx_get_cycle_count() - before;
    overlay_loader_set_native_exec(1);
    return cost;
  }
  const OverlayCandidate& cand_a() const { return *overlay_candidate(overlay_candidate_head(kA & 0x1FFFFFFF)); }
  std::string dump_file(const char* name, int (*dump)(char*, int), int size) {
    std::string text(size_t(size), '\0');
    const int n = dump(text.data(), size);
    text.resize(size_t(n < size ? n : size - 1));
    const std::string path = dir.str(name);
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(OverlayShadowTest, AFaithfulTwinPassesThirtyTwoTimesThenRunsUncompared) {
  a.mode(kModeCycles, int(interpreted_cycles()));
  overlay_loader_set_diff_mode(1);
  const unsigned native_before = a.calls();
  for (int i = 0; i < OVERLAY_DIFF_PASS_MAX; ++i) {
    m.ctx.r[mips::a0] = 5;
    ASSERT_EQ(call(), 12u) << i;
  }
  u64 calls = 0, divergences = 0;
  overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
  ASSERT_EQ(divergences, 0u) << "kind " << overlay_shadow_divergence(0)->kind;
  EXPECT_EQ(calls, 32u);
  EXPECT_EQ(cand_a().diff_passes, 32u);
  EXPECT_EQ(a.calls() - native_before, 32u) << "each comparison replays the twin";
  ASSERT_EQ(call(), 12u);
  overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
  EXPECT_EQ(calls, 32u) << "no comparison after 32 passes";
  EXPECT_EQ(a.calls() - native_before, 33u);

  // With a diff address, the related function is compared at every dispatch.
  g_overlay_switches.diff_addr_set = 1;
  g_overlay_switches.diff_addr = kA + 4;
  ASSERT_EQ(call(), 12u);
  ASSERT_EQ(call(), 12u);
  overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
  EXPECT_EQ(calls, 34u);
}

TEST_F(OverlayShadowTest, DivergencesByKindKeepTheInterpretersResult) {
  struct Row {
    const char* what;
    u32 mode;
    int extra_cycles;
    int kind;
    int index;
  };
  const u64 cost = interpreted_cycles();
  const Row rows[] = {{"other cycles", kModeCycles, 3, kShadowCycles, 0}, {"other v0", kModeWrongV0, 0, kShadowGpr, 2}};
  overlay_loader_set_diff_mode(1);
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    OverlayCandidate& c = *overlay_candidate(overlay_candidate_head(kA & 0x1FFFFFFF));
    c.device_touch = 0;  // as a fresh registration would be
    a.mode(r.mode, int(cost) + r.extra_cycles);
    m.ctx.r[mips::a0] = 5;
    EXPECT_EQ(call(), 12u) << "the interpreter's v0 stands";
    ASSERT_EQ(overlay_shadow_divergence_count(), ++n);
    const ShadowDivergence& d = *overlay_shadow_divergence(n - 1);
    EXPECT_EQ(d.kind, r.kind);
    EXPECT_EQ(d.index, r.index);
    EXPECT_EQ(d.entry, kA & 0x1FFFFFFF);
    EXPECT_EQ(c.device_touch, 1u);
    EXPECT_EQ(c.diff_passes, 0u);
    const unsigned native = a.calls();
    EXPECT_EQ(call(), 12u);
    EXPECT_EQ(a.calls(), native) << "never run natively again";
  }
  // The first divergence (cycles) is the captured one; its registers agree.
  char detail[1024];
  overlay_loader_dump_shadow_detail(detail, sizeof detail);
  EXPECT_NE(std::string(detail).find("\"captured\":1,\"addr\":\"0x00100000\",\"regs\":[]"), std::string::npos)
      << detail;
  EXPECT_TRUE(python_ok(dir, kParses, dump_file("detail.json", overlay_loader_dump_shadow_detail, 1024)));
}

TEST_F(OverlayShadowTest, TheDetailDumpShowsBothValuesOfAnotherV0) {
  a.mode(kModeWrongV0);
  overlay_loader_set_diff_mode(1);
  EXPECT_EQ(call(), 12u);
  char detail[1024];
  overlay_loader_dump_shadow_detail(detail, sizeof detail);
  EXPECT_NE(std::string(detail).find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x0000000D\",\"interp\":\"0x0000000C\"}"),
            std::string::npos)
      << detail;
}

TEST_F(OverlayShadowTest, AFunctionThatReadsADeviceIsSkippedEveryTime) {
  overlay_loader_set_diff_mode(1);
  for (int i = 0; i < 3; ++i) call(kC);
  attach(c, path_c);
  EXPECT_EQ(c.calls(), 0u);
  EXPECT_EQ(overlay_shadow_summary()->skipped_device, 3u);
  EXPECT_EQ(overlay_candidate(overlay_candidate_head(kC & 0x1FFFFFFF))->diff_passes, 0u);
  EXPECT_EQ(g_shadow_mmio_watch, 0u) << "the watch word is put back";
}

u32 g_cost = 0;

TEST_F(OverlayShadowTest, AThreadSwitchInTheNativeReplayBlacklists) {
  // The twin charges what the interpreter does, so only the escape differs.
  g_cost = u32(interpreted_cycles());
  a.mode(kModeHook);
  a.hook([] {
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 1u);
    psx_advance_cycles(g_cost);
  });
  overlay_loader_set_diff_mode(1);
  EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0u) << "no replay runs";
  EXPECT_EQ(call(), 12u);
  EXPECT_EQ(g_psx_call_bail, 0);
  ASSERT_EQ(overlay_shadow_divergence_count(), 1);
  EXPECT_EQ(overlay_shadow_divergence(0)->kind, kShadowEscaped);
  EXPECT_EQ(cand_a().state, OVERLAY_CAND_BLACKLISTED);
  int lines = 0;
  for (const std::string& l : g_loader_log) lines += l == "blacklist shadow scheduler divergence 0x00100000";
  EXPECT_EQ(lines, 1);
}

std::jmp_buf g_escape;
void escape_from_replay() {
  overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
  std::longjmp(g_escape, 1);
}

TEST_F(OverlayShadowTest, AnEscapeOutOfAComparisonRestoresEverySwitch) {
  a.mode(kModeHook);
  a.hook(escape_from_replay);
  overlay_loader_set_diff_mode(1);
  g_exec_phase = PSX_EXEC_PHASE_COMPILED;
  g_debug_current_func_addr = 0x1234;
  g_shadow_mmio_watch = 0;
  m.ctx.r[mips::ra] = kRet;
  if (setjmp(g_escape) == 0) {
    overlay_loader_dispatch(&m.ctx, kA);
    ADD_FAILURE() << "the replay did not escape";
  }
  EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  int suppress = -1;
  overlay_loader_get_irq_suppress(&suppress, nullptr, nullptr);
  EXPECT_EQ(suppress, 0);
  EXPECT_EQ(g_exec_phase, PSX_EXEC_PHASE_COMPILED);
  EXPECT_EQ(g_debug_current_func_addr, 0x1234u);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_shadow_mmio_watch, 0u);
  EXPECT_EQ(overlay_shadow_summary()->escapes, 1u);
  EXPECT_EQ(overlay_shadow_summary()->escapes_native, 1u);
  EXPECT_EQ(cand_a().device_touch, 1u);
}

// Native code of hand-registered functions that always gives another v0.
void wrong_v0(void* p) {
  CPUState* ctx = static_cast<CPUState*>(p);
  ctx->r[2] = 0xBAD;
  ctx->pc = ctx->r[31];
}

TEST_F(OverlayShadowTest, The513thDivergenceIsCountedNotRecordedAndNoEntryHoldsMoreThan16) {
  overlay_loader_set_diff_mode(1);
  constexpr u32 kBase = 0x00110000;
  constexpr int kFunctions = OVERLAY_SDIV_CAP - 16;  // 496 entries, once each
  std::vector<int> index;
  for (int i = 0; i < kFunctions; ++i) {
    const u32 p = kBase + 16 * u32(i);
    place(0x80000000u | p, guest_words::add7);
    index.push_back(overlay_hand_candidate(p, 8, wrong_v0));
  }
  // One entry diverging 20 times (as if registered again each time).
  for (int i = 0; i < 20; ++i) {
    overlay_candidate(index[0])->device_touch = 0;
    EXPECT_EQ(call(0x80000000u | kBase), 12u);
  }
  for (int i = 1; i < kFunctions; ++i) call(0x80000000u | (kBase + 16 * u32(i)));
  int first_entry_records = 0;
  for (int i = 0; i < overlay_shadow_divergence_count(); ++i)
    first_entry_records += overlay_shadow_divergence(i)->entry == kBase;
  EXPECT_EQ(first_entry_records, 16);
  EXPECT_EQ(overlay_shadow_divergence_count(), 16 + kFunctions - 1);  // 511
  // Two more: the 512th record fits, the next is only counted.
  for (int i = 0; i < 2; ++i) {
    overlay_candidate(index[1 + i])->device_touch = 0;
    call(0x80000000u | (kBase + 16 * u32(1 + i)));
  }
  EXPECT_EQ(overlay_shadow_divergence_count(), OVERLAY_SDIV_CAP);
  EXPECT_EQ(overlay_shadow_summary()->divergences, u64(20 + kFunctions - 1 + 2));
  EXPECT_EQ(m.ctx.r[mips::v0], 12u);

  // Every dump parses, whole and cut by a small buffer.
  struct Dump {
    const char* name;
    int (*fn)(char*, int);
  };
  const Dump dumps[] = {{"shadow", overlay_loader_dump_shadow},
                        {"detail", overlay_loader_dump_shadow_detail},
                        {"ring", overlay_loader_dump_native_ring},
                        {"candidates", overlay_loader_dump_candidates},
                        {"candidates_at",
                         [](char* b, int n) { return overlay_loader_dump_candidates_at(0x80000000u | kBase, b, n); }},
                        {"lazy_at", [](char* b, int n) { return overlay_loader_dump_lazy_at(kA, b, n); }}};
  for (const Dump& d : dumps)
    for (int size : {1 << 20, 700}) {
      SCOPED_TRACE(std::string(d.name) + " " + std::to_string(size));
      EXPECT_TRUE(python_ok(dir, kParses, dump_file((std::string(d.name) + ".json").c_str(), d.fn, size)));
    }
}

// The fingerprint file, with the log on in a child process: it parses, each
// CRC is zlib's over r1-r31, hi and lo, only the newest 65,536 records are
// written, oldest first, and interpreted runs are marked as such.
TEST_F(OverlayShadowTest, ChildWritesFingerprints) {
  const char* path = std::getenv("SKARVEL_FP_FILE");
  if (!path) GTEST_SKIP() << "runs in the child of the test below";
  ASSERT_EQ(overlay_fp_enabled(), 1);
  // The set-up's two runs (seq 0 and 1) fall out of the newest 65,536.
  for (int i = 0; i < OVERLAY_FP_SLOTS + 3; ++i) {
    m.ctx.r[mips::a0] = u32(i);
    m.ctx.r[mips::ra] = kRet;
    ASSERT_EQ(overlay_loader_call_native(&m.ctx, kA), 1u);
  }
  // The dispatcher logs an interpreted run too, when it ends; a tool's
  // instruction-log freeze on the candidate counts the dispatch and freezes
  // the log at its first.
  overlay_loader_set_native_exec(0);
  g_insn_freeze_addr = kA & 0x1FFFFFFF;
  g_insn_freeze_nth = 1;
  m.ctx.r[mips::a0] = 1;
  ASSERT_EQ(call(), 8u);
  EXPECT_EQ(g_insn_freeze_count, 1u);
  EXPECT_EQ(g_insn_log_frozen, 1u);
  g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = g_insn_log_frozen = 0;
  ASSERT_EQ(overlay_loader_write_fp_file(path), u32(OVERLAY_FP_SLOTS));
}

// The log switch is read once per process: the records are made in a fresh
// process of this program with PSX_OVERLAY_FP_LOG=1.
TEST_F(OverlayShadowTest, FingerprintFileMatchesPythonsCrcs) {
  const std::string path = dir.str("fp.json");
  const test_support::BoundedRun r = test_support::run_bounded([&](int) {
    setenv("PSX_OVERLAY_FP_LOG", "1", 1);
    setenv("SKARVEL_FP_FILE", path.c_str(), 1);
    char filter[] = "--gtest_filter=OverlayShadowTest.ChildWritesFingerprints";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
    execv("/proc/self/exe", argv);
    return 127;
  });
  ASSERT_TRUE(r.ended);
  ASSERT_EQ(r.status, 0);
  const char program[] =
      "import json,struct,sys,zlib\n"
      "recs=json.load(open(sys.argv[1]))\n"
      "assert len(recs)==65536, len(recs)\n"
      "assert recs[0]['seq']==6 and recs[-1]['seq']==65541, (recs[0]['seq'], recs[-1]['seq'])\n"
      "assert all(b['seq']==a['seq']+1 for a,b in zip(recs,recs[1:]))\n"
      "for r in recs:\n"
      "  for side in ('in','out'):\n"
      "    regs=[int(v,16) for v in r[side+'_regs']]\n"
      "    assert len(regs)==34\n"
      "    crc=zlib.crc32(struct.pack('<33I',*regs[1:]))\n"
      "    assert crc==int(r[side],16),(r['seq'],side)\n"
      "  assert r['native']==(0 if r is recs[-1] else 1) and r['addr']=='0x00100000'\n"
      "  assert int(r['out_regs'][2],16)==int(r['in_regs'][4],16)+7\n";
  EXPECT_TRUE(python_ok(dir, program, path));
  EXPECT_EQ(overlay_loader_write_fp_file(dir.str("no-such-dir/fp.json").c_str()), 0xFFFFFFFFu);
}

// Native code of a hand-registered function: the console's plain NCLIP.
void plain_nclip(void* p) {
  CPUState* ctx = static_cast<CPUState*>(p);
  gte_execute(ctx, GTE_OP_NCLIP);
  ctx->r[2] = ctx->gte_data[GTE_D_MAC0];
  ctx->pc = ctx->r[31];
}

// Precise culling would turn a flat integer triangle's 0 into 3 (its precise
// cross product); inside a comparison the interpreted run keeps the
// console's 0, so both runs see the same winding.
TEST_F(OverlayShadowTest, PreciseCullingHoldsBackWhileAComparisonRuns) {
  constexpr u32 kAt = 0x00104000;
  place(0x80000000u | kAt, guest_words::nclip_v0);
  ASSERT_GE(overlay_hand_candidate(kAt, sizeof guest_words::nclip_v0, plain_nclip), 0);

  pgxp_set_enabled(1);
  gte_geometry_correction_set(1);
  pgxp_set_culling(1);
  auto seed = [this] {
    const u32 w[3] = {0, 10, 20};  // (0,0), (10,0), (20,0)
    const s32 y2[3] = {0, 0, 0x4000};
    for (u32 i = 0; i < 3; ++i) {
      m.ctx.gte_data[GTE_D_SXY0 + i] = w[i];
      m.ctx.gte_data[GTE_D_SZ1 + i] = 500;
      pgxp_test_seed_gte_sxy(i, w[i], s32(w[i]) << 16, y2[i], 500, 1);
    }
  };
  overlay_loader_set_native_exec(0);
  seed();
  EXPECT_EQ(call(0x80000000u | kAt), 3u) << "interpreted outside a comparison: overridden";
  overlay_loader_set_native_exec(1);
  overlay_loader_set_diff_mode(1);
  seed();
  EXPECT_EQ(call(0x80000000u | kAt), 0u);
  EXPECT_EQ(overlay_shadow_summary()->shadow_calls, 1u);
  pgxp_set_culling(0);
  gte_geometry_correction_set(0);
  pgxp_set_enabled(0);
}

}  // namespace
