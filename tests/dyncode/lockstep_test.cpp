// The lockstep check: hand-written compiled forms of small guest functions
// recorded live and replayed by the interpreter over the same code assembled
// into RAM, at block and function granularity, through the interpreter's
// hand-offs, and the shadow hooks and reports.
#include "dyncode/lockstep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "support/guest_functions.h"
#include "support/guest_machine.h"
#include "support/lockstep_guest_functions.h"
#include "support/mips_assembler.h"
#include "support/mips_encoder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/test_game_module.h"

namespace {

constexpr u32 kData = 0x80080000;
constexpr u32 kRet = 0x80010000;
constexpr u32 kStack = 0x801FFF00;
constexpr u32 kCode = 0x80100000;  // interpreted caller
constexpr u32 kIrqHandler = 0x80005000;
// The sum function's data: t2 = 0x2A, v0 = 0x2B + 0x100.
constexpr u32 kWordA = 0x10, kWordB = 0x1A, kWordD = 0x100;
// With the words stored by SetUp, kSum is 0x10 + 0x1A = 0x2A and kV0 is 0x2A + 1 + 0x100 = 0x12B.
// The expectations derive from these constants, so a changed word carries through to the reports
// checked below.
constexpr u32 kSum = kWordA + kWordB;
constexpr u32 kV0 = kSum + 1 + kWordD;

// Both word lists are assembled once for the suite and copied into guest RAM again for each test.
std::vector<u32> s_sum_words;
std::vector<u32> s_many_words;

// Runs a report writer with the given size limit and returns its text. The buffer starts out
// filled with a nonzero byte, so the terminator found by strlen has to come from the writer. A
// result below size leaves room for that terminator, and the returned count must exclude it.
std::string json(int (*writer)(char*, int), int size = 8192) {
  std::vector<char> buf(static_cast<size_t>(size) + 1, '\x7F');
  const int n = writer(buf.data(), size);
  EXPECT_LT(n, size);
  EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(n));
  return std::string(buf.data(), static_cast<size_t>(n));
}
// Builds the exact text of one JSON member, with no space after the colon, because the tests
// search the reports as plain strings.
std::string field(const char* key, const char* value) { return std::string("\"") + key + "\":" + value; }
// The value is searched as a quoted string of eight upper-case digits: 0x2A becomes "0x0000002A".
// That is 12 characters and a terminator, which fits the 16 bytes.
std::string hex_field(const char* key, u32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "\"0x%08X\"", v);
  return field(key, b);
}
std::string num_field(const char* key, unsigned long long v) { return field(key, std::to_string(v).c_str()); }
std::string kind_field(const char* kind) { return field("kind", (std::string("\"") + kind + "\"").c_str()); }
void expect_in(const std::string& doc, const std::string& piece) {
  EXPECT_NE(doc.find(piece), std::string::npos) << piece << " in " << doc;
}

// What the interpreter-visible state looked like right around ls_func_exit.
u64 s_cycles_before_exit = 0, s_cycles_after_exit = 0;
std::vector<u8> s_ram_before_exit;
bool s_ram_same_after_exit = false;
// Installed by SetUp as the hook around the exit. The call with 0 takes the cycle count and a copy
// of the whole guest RAM; the call with another value compares against that copy, so the two calls
// must come in this order.
void around_exit(int after) {
  if (!after) {
    s_cycles_before_exit = psx_get_cycle_count();
    s_ram_before_exit.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
  } else {
    s_cycles_after_exit = psx_get_cycle_count();
    s_ram_same_after_exit = std::memcmp(s_ram_before_exit.data(), g_psx_ram, g_psx_ram_size) == 0;
  }
}

// Gives each test a booted machine in which a guest function exists twice: as a compiled form
// registered with the test game module, and as assembled words in RAM at the same address. The
// recording comes from the first and the replay interprets the second, so a change to one form
// needs the same change in the other.
class LockstepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // The assembler pads its section to 16 bytes.
    s_sum_words = mips_as::assemble(lsg_sum_source(), error);
    // The lower bound makes the resize below a pure cut. A shorter result would otherwise be
    // filled up with zero words, which are valid MIPS nops, and the replay would run a different
    // function.
    ASSERT_GE(s_sum_words.size(), 11u) << error;
    s_sum_words.resize(11);
    s_many_words = mips_as::assemble(lsg_many_reads_source(), error);
    ASSERT_GE(s_many_words.size(), 8u) << error;
    s_many_words.resize(8);
  }

  void SetUp() override {
    // A fatal failure in SetUpTestSuite leaves that function early, so the word list is checked
    // again before it is placed.
    ASSERT_FALSE(s_sum_words.empty());
    m.boot();
    TestBackend& b = TestBackend::create("LOCKSTEP");
    b.rom_identity(m.rom)
        .entry(kGuestLeaf & 0x1FFFFFFF, guest_leaf)
        .entry(kIrqHandler & 0x1FFFFFFF, guest_irq_ack_handler);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    test_game_module_reset();
    test_game_module_set_text(0x50000, 0x60000);
    test_game_module_add(kLsgSum, lsg_sum);
    test_game_module_add(kLsgManyReads, lsg_many_reads);
    ASSERT_EQ(test_game_module_bind_in_process(), 1);
    place(kLsgSum, s_sum_words);
    place(kLsgManyReads, s_many_words);
    // The sum function reads the words at offsets 0, 4 and 12. Offset 8 is where it stores its
    // result, so no input is put there.
    psx_host_write_word(kData, kWordA);
    psx_host_write_word(kData + 4, kWordB);
    psx_host_write_word(kData + 12, kWordD);
    dirty_ram_ld_delay_discard(&m.ctx);
    ls_reset();
    g_lsg_variant = LSG_FAITHFUL;
    g_lsg_live_pc_zero = 0;
    g_lsg_brackets = 1;
    g_lsg_around_exit = around_exit;
    reset_regs();
  }
  // The lockstep state, the variant switches, the hook and the module binding are globals that
  // outlive the fixture object, so they are put back here to keep one test from steering the next.
  void TearDown() override {
    ls_reset();
    g_lsg_around_exit = nullptr;
    g_lsg_brackets = 1;
    g_lsg_variant = LSG_FAITHFUL;
    g_lsg_live_pc_zero = 0;
    psx_game_module_bind(nullptr);
    g_psx_call_bail = 0;
  }
  // Sets up the registers for a fresh call: the data pointer in a0, the stack, and kRet as the
  // return address. Tests that call the function repeatedly use it again between runs.
  void reset_regs() {
    m.ctx.r[mips::sp] = kStack;
    m.ctx.r[mips::ra] = kRet;
    m.ctx.r[mips::a0] = kData;
    m.ctx.pc = 0;
  }
  static void place(u32 address, const std::vector<u32>& words) {
    for (size_t i = 0; i < words.size(); ++i) psx_host_write_word(address + 4 * static_cast<u32>(i), words[i]);
  }
  GuestMachine m;
};

// Runs the compiled sum function once per variant with the function check open, then compares the
// report with the difference that the variant introduces. The faithful form makes four accesses:
// reads at offsets 0 and 4, a store at 8 and a read at 12.
TEST_F(LockstepTest, FunctionCheckFindsEachDivergenceOfTheCompiledForm) {
  // The count mismatches follow from those four accesses. An extra compiled read records 5 where
  // the replay uses 4, which leaves one over. A missing read records 3, so the replay runs out
  // when it asks for offset 12.
  struct Case {
    const char* name;
    u32 variant;
    u32 live_pc_zero;
    const char* kind;
    std::vector<std::string> fields;  // further fields of the report
  } cases[] = {
      {"faithful, pc = ra", LSG_FAITHFUL, 0, "none", {}},
      {"faithful, normal return (pc 0)", LSG_FAITHFUL, 1, "none", {}},
      {"other stored value",
       LSG_STORE_OTHER,
       1,
       "write-val",
       {hex_field("pc", kLsgSumStore), hex_field("addr", kData + 8), hex_field("interp_expected", kSum),
        hex_field("compiled_actual", kSum + 1)}},
      {"extra compiled read",
       LSG_EXTRA_READ,
       1,
       "trace-leftover",
       {hex_field("interp_expected", 5), hex_field("compiled_actual", 4), num_field("trace_ops", 5)}},
      {"extra compiled read, pc = ra", LSG_EXTRA_READ, 0, "trace-leftover", {hex_field("interp_expected", 5)}},
      {"missing compiled read",
       LSG_MISSING_READ,
       1,
       "trace-exhausted",
       {hex_field("interp_expected", 3), hex_field("compiled_actual", 3), hex_field("pc", kLsgSumFallLeader),
        hex_field("addr", kData + 12)}},
      {"other read address",
       LSG_READ_OTHER,
       0,
       "read-addr",
       {hex_field("pc", kLsgSum + 4), hex_field("addr", kData + 4), hex_field("interp_expected", kData + 4),
        hex_field("compiled_actual", kData + 20)}},
      {"other v0",
       LSG_OTHER_V0,
       0,
       "gpr",
       {num_field("reg", 2), hex_field("interp_expected", kV0), hex_field("compiled_actual", kV0 + 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ls_reset();
    ls_func_set_window(0, 1000);
    reset_regs();
    g_lsg_variant = c.variant;
    g_lsg_live_pc_zero = c.live_pc_zero;
    // Cleared for each case, so the RAM check below fails if the exit hook did not run.
    s_ram_same_after_exit = false;
    lsg_sum(&m.ctx);
    // The variant with the other read address loads offset 20, which the fixture does not set, so
    // no v0 is predicted for it.
    if (c.variant != LSG_READ_OTHER) {
      // Expected results are 0x12C for the altered v0, 0x2B when the last read and its 0x100 are
      // left out, and 0x12B for the remaining variants.
      const u32 v0 = c.variant == LSG_OTHER_V0 ? kV0 + 1 : c.variant == LSG_MISSING_READ ? kSum + 1 : kV0;
      EXPECT_EQ(m.ctx.r[mips::v0], v0) << "the compiled form ran";
    }
    const std::string doc = json(ls_get_func_json);
    expect_in(doc, kind_field(c.kind));
    expect_in(doc, field("found", std::strcmp(c.kind, "none") ? "true" : "false"));
    expect_in(doc, num_field("segments_checked", 1));
    for (const std::string& f : c.fields) expect_in(doc, f);
    EXPECT_EQ(s_cycles_after_exit, s_cycles_before_exit) << "the replay charges no guest time";
    EXPECT_TRUE(s_ram_same_after_exit) << "the replay writes nothing to RAM";
    // Recording and replay must both be switched off after the exit, whether or not a divergence
    // was found.
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(dirty_ram_unsupported_flag(), 0u);
  }
}

TEST_F(LockstepTest, StoreDivergenceExcerptShowsTheCompiledAccesses) {
  ls_func_set_window(0, 1000);
  g_lsg_variant = LSG_STORE_OTHER;
  lsg_sum(&m.ctx);
  const std::string doc = json(ls_get_func_json);
  // Entries show direction, width, address and value. The store appears with the compiled value
  // 0x2B, not the interpreter's 0x2A, and the comma at the end of the searched text requires a
  // further entry after it.
  EXPECT_NE(doc.find("\"trace\":[\"R4:80080000=00000010\",\"R4:80080004="
                     "0000001A\",\"W4:80080008=0000002B\","),
            std::string::npos)
      << doc;
  // The store is the third access, and the report gives its position counted from one.
  expect_in(doc, num_field("div_idx", 3));
  expect_in(doc, hex_field("entry", kLsgSum));
  // The first divergence is kept; the check no longer arms.
  g_lsg_variant = LSG_OTHER_V0;
  lsg_sum(&m.ctx);
  EXPECT_EQ(json(ls_get_func_json), doc);
}

// A block is compared when the next leader is reached, so the count tells where the check stopped.
// The wrong store and the wrong read address show up in the first block, giving 1. The missing
// read belongs to the block at kLsgSumFallLeader, giving 2. A faithful run gets through 3.
TEST_F(LockstepTest, BlockCheckReplaysEachBlockUpToTheNextLeader) {
  struct Case {
    const char* name;
    u32 variant;
    const char* kind;
    u32 blocks_checked;
    std::vector<std::string> fields;
  } cases[] = {
      {"faithful", LSG_FAITHFUL, "none", 3, {}},
      {"other stored value",
       LSG_STORE_OTHER,
       "write-val",
       1,
       {hex_field("block", kLsgSum & 0x1FFFFFFF), hex_field("pc", kLsgSumStore), hex_field("addr", kData + 8),
        hex_field("interp_expected", kSum), hex_field("compiled_actual", kSum + 1)}},
      {"other read address",
       LSG_READ_OTHER,
       "read-addr",
       1,
       {hex_field("block", kLsgSum & 0x1FFFFFFF), hex_field("addr", kData + 4),
        hex_field("compiled_actual", kData + 20)}},
      {"missing compiled read",
       LSG_MISSING_READ,
       "trace-exhausted",
       2,
       {hex_field("block", kLsgSumFallLeader & 0x1FFFFFFF), hex_field("addr", kData + 12)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ls_reset();
    ls_set_window(0, 1000);
    reset_regs();
    g_lsg_variant = c.variant;
    lsg_sum(&m.ctx);
    // The last block of the function has no leader after it inside the function. Without this call
    // it would stay open and the faithful case would not reach 3 blocks.
    ls_at_leader(kRet & 0x1FFFFFFF, &m.ctx);  // the caller's next block
    const std::string doc = json(ls_get_diverge_json);
    expect_in(doc, kind_field(c.kind));
    expect_in(doc, num_field("blocks_checked", c.blocks_checked));
    for (const std::string& f : c.fields) expect_in(doc, f);
    // After a divergence the block check stops for good.
    if (std::strcmp(c.kind, "none") != 0) {
      lsg_sum(&m.ctx);
      EXPECT_EQ(json(ls_get_diverge_json), doc);
      EXPECT_EQ(g_ls_mode, 0);
    }
  }
  ls_set_window(0, 0);
  EXPECT_EQ(g_ls_mode, 0) << "switching the window off stops a recording";
}

// Uses a variant that diverges in a normal check. In record-only mode the blocks and the segment
// are still counted, but no divergence is reported because nothing is compared. Each check has its
// own switch.
TEST_F(LockstepTest, RecordOnlyChecksCountWithoutReplaying) {
  ls_set_window(0, 1000);
  ls_set_record_only(1);
  ls_func_set_record_only(1);
  g_lsg_variant = LSG_STORE_OTHER;
  lsg_sum(&m.ctx);
  ls_at_leader(kRet & 0x1FFFFFFF, &m.ctx);
  EXPECT_NE(json(ls_get_diverge_json).find(num_field("blocks_checked", 3)), std::string::npos);
  // The block window is closed before the function window opens, so the second run is recorded by
  // one check alone.
  ls_set_window(0, 0);
  ls_func_set_window(0, 1000);
  reset_regs();
  lsg_sum(&m.ctx);
  const std::string doc = json(ls_get_func_json);
  expect_in(doc, num_field("segments_checked", 1));
  expect_in(doc, field("found", "false"));
}

// A comparison needs three things at the exit: the same entry that was armed, a recording that has
// started, and a completed call. Each case breaks one of them and expects a skip counter to go up
// while segments_checked stays 0.
TEST_F(LockstepTest, FunctionExitsThatCannotBeComparedAreCounted) {
  struct Case {
    const char* name;
    u32 exit_entry;
    bool leader;  // the recording started
    int completed;
    const char* counter;
  } cases[] = {
      {"another function's exit", kLsgManyReads, true, 1, "skipped_conflict"},
      {"no block leader reached", kLsgSum, false, 1, "skipped_unhandled"},
      {"not completed", kLsgSum, true, 0, "skipped_unhandled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ls_reset();
    ls_func_set_window(0, 1000);
    // Entering only arms the check. Recording starts at the first block leader, which is why
    // g_ls_mode stays 0 in the case that reaches none.
    ls_func_enter(kLsgSum, &m.ctx);
    if (c.leader) ls_at_leader(kLsgSum & 0x1FFFFFFF, &m.ctx);
    EXPECT_EQ(g_ls_mode, c.leader ? 1 : 0);
    ls_func_exit(c.exit_entry, &m.ctx, c.completed);
    EXPECT_EQ(g_ls_mode, 0);
    const std::string doc = json(ls_get_func_json);
    expect_in(doc, num_field(c.counter, 1));
    expect_in(doc, num_field("segments_checked", 0));
    ls_func_exit(kLsgSum, &m.ctx, 1);  // nothing is armed any more
    EXPECT_EQ(json(ls_get_func_json), doc);
  }
}

TEST_F(LockstepTest, WindowOutsideTheFrameCountsDisabled) {
  ls_func_set_window(5, 9);  // frame 0 is outside
  lsg_sum(&m.ctx);
  const std::string doc = json(ls_get_func_json);
  expect_in(doc, num_field("skipped_disabled", 1));
  expect_in(doc, num_field("segments_checked", 0));
  expect_in(doc, "\"window\":[5,9]");
}

TEST_F(LockstepTest, OverflowIsSkipped) {
  ls_func_set_window(0, 1000);
  // Makes more reads than the trace can hold. The stored count stays at the capacity and the
  // overflow flag is set. The segment is then skipped, as a cut-off trace would make the replay
  // run out of recorded accesses.
  lsg_many_reads(&m.ctx);
  LockstepTraceStatus st{};
  ls_trace_status(&st);
  EXPECT_EQ(st.overflow, 1u) << "the 65,537th read";
  EXPECT_EQ(st.trace_ops, PSX_LS_TRACE_CAPACITY);
  std::string doc = json(ls_get_func_json);
  expect_in(doc, num_field("skipped_overflow", 1));
  expect_in(doc, num_field("segments_checked", 0));
}

TEST_F(LockstepTest, InterruptDeliveredDuringTheRecordingIsSkipped) {
  ls_func_set_window(0, 1000);
  // An interrupt delivered at the sum function's first block end.
  // The RAM vector's stub leads to the acknowledging handler.
  psx_host_write_word(kGuestExceptionVector, mips::lui(26, 0x8000));
  // Register 26 ends up as 0x80000000 + 0x5000 = 0x80005000. The low half is below 0x8000, so the
  // sign extension of addiu does not disturb the upper half.
  psx_host_write_word(kGuestExceptionVector + 4, mips::addiu(26, 26, kIrqHandler & 0xFFFF));
  reset_regs();
  // Sets the current interrupt enable (bit 0) and the mask bit of the hardware interrupt line (bit
  // 10). Delivery also needs the timer's bit in i_mask, and the request is raised before the call
  // so that it is already pending when the function runs.
  m.ctx.cop0[PSX_COP0_SR] = 0x401;
  i_mask = 1u << PSX_IRQ_TIMER2;
  psx_irq_raise(PSX_IRQ_TIMER2, 0);
  const u64 deliveries = g_irqctx_seq;
  lsg_sum(&m.ctx);
  EXPECT_GT(g_irqctx_seq, deliveries) << "the interrupt was delivered";
  const std::string doc = json(ls_get_func_json);
  expect_in(doc, num_field("skipped_irq", 1));
  expect_in(doc, num_field("segments_checked", 0));
  // The interrupt registers are globals that TearDown leaves alone, so the test clears them
  // itself.
  i_mask = 0;
  i_stat = 0;
}

// Reaches the compiled function in two ways, by a JAL in interpreted code and by a direct dispatch
// to its address, and expects the interpreter to arm and compare the call in both.
TEST_F(LockstepTest, InterpreterHandOffsArmAndCompareTheCompiledCall) {
  struct Case {
    const char* name;
    u32 dispatch_target;
    u32 variant;
    const char* kind;
  } cases[] = {
      {"JAL from interpreted code", kCode, LSG_FAITHFUL, "none"},
      {"JAL from interpreted code, other v0", kCode, LSG_OTHER_V0, "gpr"},
      {"dispatch to compiled text", kLsgSum, LSG_FAITHFUL, "none"},
      {"dispatch to compiled text, other store", kLsgSum, LSG_STORE_OTHER, "write-val"},
  };
  // The caller reserves 8 bytes (0xFFF8 is -8 when sign-extended) and saves ra, because the JAL
  // overwrites it and the final jr needs the old value. The addu in the delay slot of jr copies v0
  // to register 3, so equal registers show that the code after the call was interpreted.
  const u32 caller[] = {mips::addiu(mips::sp, mips::sp, 0xFFF8),
                        mips::sw(mips::ra, mips::sp, 0),
                        mips::jal(kLsgSum),
                        mips::nop(),
                        mips::lw(mips::ra, mips::sp, 0),
                        mips::addiu(mips::sp, mips::sp, 8),
                        mips::jr(mips::ra),
                        mips::addu(3, 2, 0)};
  for (u32 i = 0; i < sizeof caller / sizeof caller[0]; ++i) psx_host_write_word(kCode + 4 * i, caller[i]);
  dirty_ram_mark_executable_range(kCode & 0x1FFFFFFF, sizeof caller);
  // If the compiled form also announced its own entry and exit, the call would be bracketed twice.
  // The zero conflict and unhandled counts below confirm that the hand-off's own pair matched up.
  g_lsg_brackets = 0;  // the hand-off brackets the call
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ls_reset();
    ls_func_set_window(0, 1000);
    reset_regs();
    g_lsg_variant = c.variant;
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, c.dispatch_target, 0), 1u);
    EXPECT_EQ(test_game_module_compiled_runs() > 0, true);
    const std::string doc = json(ls_get_func_json);
    expect_in(doc, kind_field(c.kind));
    expect_in(doc, num_field("segments_checked", 1));
    expect_in(doc, num_field("skipped_conflict", 0));
    expect_in(doc, num_field("skipped_unhandled", 0));
    if (c.dispatch_target == kCode) {
      EXPECT_EQ(m.ctx.r[3], m.ctx.r[2]) << "interpretation resumed after the call";
    }
  }
}

// Surplus ends must leave no debt. One begin followed by three ends stops at 0 instead of -2, and
// a later pair returns to 0 again.
TEST_F(LockstepTest, SuppressionDepthNeverGoesBelowZero) {
  ls_suppress_begin();
  EXPECT_EQ(g_ls_suppress_record, 1);
  for (int i = 0; i < 3; ++i) ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 0);
  ls_suppress_begin();
  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 0);
}

TEST_F(LockstepTest, ShadowRecordBeginRefusesWhileAnotherRecordingRuns) {
  ls_func_set_window(0, 1000);
  // No leader is reached here, so nothing is being recorded yet. The armed function check alone is
  // enough to refuse a shadow recording.
  ls_func_enter(kLsgSum, &m.ctx);
  EXPECT_EQ(ls_shadow_record_begin(), 0) << "a function recording is armed";
  ls_func_exit(kLsgSum, &m.ctx, 1);
  ls_func_set_window(0, 0);

  ls_set_window(0, 1000);
  ls_at_leader(kLsgSum & 0x1FFFFFFF, &m.ctx);
  EXPECT_EQ(g_ls_mode, 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0) << "a block is recording";
  ls_set_window(0, 0);
  EXPECT_EQ(g_ls_mode, 0);

  ASSERT_EQ(ls_shadow_record_begin(), 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0) << "one shadow recording at a time";
  // Both outputs start with values that a recording without accesses cannot give, so the checks
  // show that they were written.
  u32 ops = 99;
  int disturbed = 1;
  EXPECT_EQ(ls_shadow_record_end(&ops, &disturbed), 1);
  EXPECT_EQ(ops, 0u);
  EXPECT_EQ(disturbed, 0);
  EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0) << "no recording is active";
}

TEST_F(LockstepTest, CacheIsolatedStoreMakesTheRecordingUnreplayable) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  psx_write_word(kData, 7);
  // With this status bit set, a store goes to the isolated cache and not to RAM. Such a store
  // still counts as an access, but it makes the end call return 0 and the following replay refuse
  // to start.
  m.ctx.cop0[PSX_COP0_SR] |= 0x10000;  // IsC
  psx_write_word(kData + 4, 9);
  m.ctx.cop0[PSX_COP0_SR] &= ~0x10000u;
  u32 ops = 0;
  EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 0);
  EXPECT_EQ(ops, 2u) << "the isolated store is recorded before it is refused";
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
  EXPECT_EQ(g_ls_mode, 0);
}

// Records a store and a read on live memory, then repeats them as a replay with one detail
// changed. In the report, expected is what the replay did and actual is what was recorded:
// replaying 0x2B against a recorded 0x2A gives 0x2B and 0x2A.
TEST_F(LockstepTest, ShadowReplayReportsTheFirstMismatch) {
  struct Case {
    const char* name;
    u32 replay_value;
    u32 replay_address;
    int ok;
    u32 kind;
    u32 expected, actual;
    // After a wrong value the recorded write is used up, so the read gets its recorded 0x1A. After
    // a wrong address the write is still next in the recording, so the read does not match it and
    // gets 0.
    u32 read;  // what the replayed read gets
  } cases[] = {
      {"same accesses", 0x2A, kData, 1, LS_MISMATCH_NONE, 0, 0, kWordB},
      {"other value (the write is consumed)", 0x2B, kData, 0, LS_MISMATCH_WRITE_VAL, 0x2B, 0x2A, kWordB},
      {"other address (the write is not consumed)", 0x2A, kData + 8, 0, LS_MISMATCH_WRITE_ADDR, kData + 8, kData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx_host_write_word(kData, 0x11);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    g_debug_last_store_pc = 0x80012340;
    psx_write_word(kData, 0x2A);
    EXPECT_EQ(psx_read_word(kData + 4), kWordB);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    // Differs from the address set during recording, so the report shows that its pc is taken from
    // the replay side.
    g_debug_last_store_pc = 0x80012344;
    psx_write_word(c.replay_address, c.replay_value);
    EXPECT_EQ(psx_read_word(kData + 4), c.read) << "reads are answered from the recording";
    // The kind starts at a value that no case expects, so the matching case also proves that the
    // output is written.
    u32 replay_ops = 0, kind = 9, pc = 0, address = 0, expected = 0, actual = 0;
    EXPECT_EQ(ls_shadow_replay_end(&replay_ops, &kind, &pc, &address, &expected, &actual), c.ok);
    EXPECT_EQ(kind, c.kind);
    if (!c.ok) {
      EXPECT_EQ(pc, 0x80012344u);
      EXPECT_EQ(address, c.replay_address);
      EXPECT_EQ(expected, c.expected);
      EXPECT_EQ(actual, c.actual);
    }
    EXPECT_EQ(psx_guest_read_word(kData), 0x2Au) << "the replayed store reached no memory";
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
  }
  // A replay whose read finds the recording used up is not a success.
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  // RAM holds 0x2A at this address, so the 0 shows that an exhausted recording does not fall back
  // to memory.
  EXPECT_EQ(psx_read_word(kData), 0u);
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // Abort ends a replay without a report.
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  // The replay being aborted began from a recording that had already been replayed once, so ending
  // a replay does not use the recording up.
  ls_shadow_abort();
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_EQ(g_ls_replay_active, 0);
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(LockstepTest, ReportsParseAsJsonWithKeysInOrderAtEverySize) {
  ls_func_set_window(0, 1000);
  g_lsg_variant = LSG_STORE_OTHER;
  lsg_sum(&m.ctx);
  // The function report keeps its divergence after its window closes. Closing it leaves the second
  // run to the block check, so both documents have a divergence to describe.
  ls_func_set_window(0, 0);
  ls_set_window(0, 1000);
  reset_regs();
  lsg_sum(&m.ctx);
  ls_at_leader(kRet & 0x1FFFFFFF, &m.ctx);

  test_support::TempDir dir("skarvel-lockstep");
  struct Doc {
    const char* file;
    int (*writer)(char*, int);
    const char* keys;
    const char* excerpt;  // entries of the full document's trace
  } docs[] = {
      {"block", ls_get_diverge_json,
       "found,kind,frame,block,pc,addr,interp_expected,compiled_actual,reg,"
       "blocks_checked,window,div_idx,trace",
       "|3"},
      {"func", ls_get_func_json,
       "found,kind,frame,entry,pc,addr,interp_expected,compiled_actual,reg,"
       "segments_checked,skipped_irq,"
       "skipped_overflow,skipped_unhandled,skipped_conflict,skipped_disabled,"
       "window,trace_ops,replay_ops,steps,"
       "div_idx,trace",
       "|4"},
  };
  // The smaller sizes force the writers to leave members out while the text stays valid JSON. At
  // size 3 there is room for two characters and the terminator, which is just enough for an empty
  // object.
  const int sizes[] = {8192, 400, 200, 60, 3};
  // Prints the keys in document order, then a bar and the number of trace entries, counting 0 if
  // the trace was dropped. Text that does not parse raises an exception, so Python exits with a
  // nonzero status and the test fails.
  const std::string script =
      "import json,sys\n"
      "for p in sys.argv[1:]:\n"
      "    d=json.load(open(p))\n"
      "    print(','.join(d.keys()) + '|' + str(len(d.get('trace',[]))))\n";
  for (const Doc& d : docs) {
    for (int size : sizes) {
      SCOPED_TRACE(std::string(d.file) + " " + std::to_string(size));
      const std::string text = json(d.writer, size);
      ASSERT_GE(text.size(), 2u);
      const std::string path = dir.str(std::string(d.file) + std::to_string(size) + ".json");
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before Python opens it.
      std::ofstream(path) << text;
      const std::string out = dir.str("out.txt");
      ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", script, path}, out), 0) << text;
      const std::string got = test_files::read_text(out);
      const std::string keys = got.substr(0, got.find('|'));
      // A search anchored at position 0 accepts only a prefix of the full key list. An empty list,
      // as from an empty object, passes too.
      EXPECT_EQ(std::string(d.keys).rfind(keys, 0), 0u) << "keys form a prefix in order: " << keys;
      if (size == 8192) {
        EXPECT_EQ(keys, d.keys);
        // The block document covers the first block with its three accesses, and the function
        // document covers the whole call with four.
        EXPECT_NE(got.find(d.excerpt), std::string::npos) << "every recorded access in the excerpt: " << got;
      }
    }
  }
}

// Block and function checks number their kinds separately: index 9 is path-cap in one and
// trace-leftover in the other. The first index past the names, 10 for blocks and 12 for functions,
// yields "none".
TEST(LockstepNames, KindNamesByIndex) {
  EXPECT_STREQ(ls_block_kind_name(4), "write-val");
  EXPECT_STREQ(ls_block_kind_name(9), "path-cap");
  EXPECT_STREQ(ls_block_kind_name(10), "none");
  EXPECT_STREQ(ls_func_kind_name(9), "trace-leftover");
  EXPECT_STREQ(ls_func_kind_name(11), "unsupported");
  EXPECT_STREQ(ls_func_kind_name(12), "none");
}

}  // namespace
