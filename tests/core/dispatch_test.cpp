// The guest dispatcher over a test backend with the built-in key layout:
// table keys, call gates, kernel bless, continuation entries, return
// matching and call bails.
#include <gtest/gtest.h>

#include <vector>
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "support/guest_functions.h"
#include "support/guest_machine.h"
#include "support/mips_encoder.h"
#include "support/test_backend.h"

namespace {

constexpr u32 kRet = 0x80010000;  // return address handed to dispatch_call (outside the kernel window)
constexpr u32 kStack = 0x801FFF00;      // guest stack top used by the tests
constexpr u32 kLowerSp = 0xBFC03000;    // returns with sp lowered by 16
constexpr u32 kScratchSp = 0xBFC03010;  // returns with sp in the scratchpad
constexpr u32 kRetFn = kRet;            // what runs at the return address when dispatch continues there
constexpr u32 kNestedCaller = 0xBFC03200;
constexpr u32 kPastCaller = 0xBFC03240;  // returns to its caller's caller
constexpr u32 kCallersCaller = 0xBFC03280;
constexpr u32 kNestedRet = 0xBFC03204;

enum Marker { kM548, kMB0, kMShell, kMRet, kMCallersCaller, kMarkerCount };
int s_hits[kMarkerCount];
u32 s_pc_at_entry[kMarkerCount];

template <Marker M>
void marker(CPUState* ctx) {
  ++s_hits[M];
  s_pc_at_entry[M] = ctx->pc;
  ctx->pc = ctx->r[31];
}

void lower_sp(CPUState* ctx) {
  ctx->r[29] -= 16;
  ctx->pc = ctx->r[31];
}
void scratch_sp(CPUState* ctx) {
  ctx->r[29] = 0x1F800300;
  ctx->pc = ctx->r[31];
}
// Runs where dispatch continued at the return address: puts sp back.
void ret_fn(CPUState* ctx) {
  ++s_hits[kMRet];
  ctx->r[29] += 16;
  ctx->pc = ctx->r[31];
}
// Host code making a nested guest call, as event callbacks do.
void nested_caller(CPUState* ctx) {
  ctx->r[31] = kNestedRet;
  psx_dispatch_call(ctx, kPastCaller, kNestedRet);
  if (g_psx_call_bail) return;  // the guest went past us: unwind at once
  ctx->pc = 0;
}
void past_caller(CPUState* ctx) {
  ctx->r[31] = kCallersCaller;
  ctx->pc = ctx->r[31];
}
void callers_caller(CPUState* ctx) {
  ++s_hits[kMCallersCaller];
  ctx->pc = 0;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int& h : s_hits) h = 0;
    m.boot();
    TestBackend& b = TestBackend::create("DISPATCH");
    b.rom_identity(m.rom)
        .entry(0x1FC01000, guest_leaf)
        .entry(0x1FC01100, guest_caller)
        .entry(0x1FC01110, guest_caller_cont_BFC01110)
        .entry(0x548, marker<kM548>)
        .entry(0x5C0, guest_kernel_marker)
        .entry(0xB0, marker<kMB0>)
        .entry(0x1FC0A600, marker<kMShell>)
        .entry(kLowerSp & 0x1FFFFFFF, lower_sp)
        .entry(kScratchSp & 0x1FFFFFFF, scratch_sp)
        .entry(kRetFn & 0x1FFFFFFF, ret_fn)
        .entry(kNestedCaller & 0x1FFFFFFF, nested_caller)
        .entry(kPastCaller & 0x1FFFFFFF, past_caller)
        .entry(kCallersCaller & 0x1FFFFFFF, callers_caller)
        .entry(0x1FC095F8, test_placeholder<0xBFC095F8, 0x1FC095F8>)
        .kernel_body(0x548, 0x540, 0x560)
        .kernel_body(0x5C0, 0x5C0, 0x5D0);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    layout = *b.layout();
    m.ctx.r[29] = kStack;
    m.ctx.r[31] = kRet;
  }

  GuestMachine m;
  PsxDispatchLayout layout{};
};

TEST(DispatchKeyTest, AddressesFoldOntoTheirTableKeys) {
  const PsxDispatchLayout l = test_builtin_layout(nullptr, 0);
  struct Case {
    u32 address;
    u32 key;
  } cases[] = {
      {0x00000548, 0x548},         // kernel code at its RAM address
      {0xBFC1E51C, 0x548},         // the ROM image of kernel address 0x548
      {0x80000548, 0x548},         // KSEG0 alias
      {0x80200548, 0x548},         // RAM mirror folds with 2 MiB active
      {0x80030100, 0x1FC0A600},    // shell copy in RAM keys to its ROM image
      {0xA0030100, 0x1FC0A600},    // KSEG1 alias of the shell copy
      {0xBFC0A600, 0x1FC0A600},    // the shell's ROM image itself
      {0x80043D44, 0x43D44},       // first byte after the shell area
      {0xBFC22B74, 0x1FC22B74},    // first byte after the kernel's ROM image
      {0xBFC00000, 0x1FC00000},    // reset vector
      {0x1F801070, 0x1F801070},    // beyond RAM: unmasked
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psx_dispatch_table_key(&l, c.address), c.key) << std::hex << c.address;
  }
}

TEST(DispatchKeyTest, TableSearchFindsExactKeysOnly) {
  auto fn = [](CPUState*) {};
  const PsxDispatchEntry table[] = {{0x540, 0, fn}, {0x548, 0, fn}, {0x1FC00000, 0, fn}};
  const PsxDispatchLayout l = test_builtin_layout(table, 3);
  EXPECT_EQ(psx_dispatch_table_find(&l, 0x548), &table[1]);
  EXPECT_EQ(psx_dispatch_table_find(&l, 0x1FC00000), &table[2]);
  EXPECT_EQ(psx_dispatch_table_find(&l, 0x100), nullptr) << "below the first key";
  EXPECT_EQ(psx_dispatch_table_find(&l, 0x544), nullptr);
  EXPECT_EQ(psx_dispatch_table_find(&l, 0xFFFFFFFF), nullptr);
  const PsxDispatchLayout empty = test_builtin_layout(nullptr, 0);
  EXPECT_EQ(psx_dispatch_table_find(&empty, 0x548), nullptr);
}

// Every table size from one row up (odd and even halvings): each key finds its
// own row, the gaps on both sides of it and the ends of the key range miss.
TEST(DispatchKeyTest, TableSearchFindsEveryRowAtEveryTableSize) {
  auto fn = [](CPUState*) {};
  std::vector<PsxDispatchEntry> table;
  for (u32 count = 1; count <= 40; ++count) {
    table.assign(count, PsxDispatchEntry{0, 0, fn});
    for (u32 i = 0; i < count; ++i) table[i].key = 0x1000 + 16 * i;
    const PsxDispatchLayout l = test_builtin_layout(table.data(), count);
    for (u32 i = 0; i < count; ++i) {
      ASSERT_EQ(psx_dispatch_table_find(&l, table[i].key), &table[i]) << count << " rows, row " << i;
      ASSERT_EQ(psx_dispatch_table_find(&l, table[i].key - 1), nullptr) << count << " rows, below row " << i;
      ASSERT_EQ(psx_dispatch_table_find(&l, table[i].key + 1), nullptr) << count << " rows, above row " << i;
    }
    ASSERT_EQ(psx_dispatch_table_find(&l, 0), nullptr) << count;
    ASSERT_EQ(psx_dispatch_table_find(&l, 0xFFFFFFFF), nullptr) << count;
  }
}

TEST_F(DispatchTest, KernelAddressAndItsRomImageReachTheSameEntry) {
  for (u32 address : {0x00000548u, 0xBFC1E51Cu}) {
    m.ctx.r[31] = kRet;
    psx_dispatch_call(&m.ctx, address, kRet);
    EXPECT_EQ(g_debug_current_func_addr, 0x548u);
  }
  EXPECT_EQ(s_hits[kM548], 2);
  EXPECT_EQ(s_pc_at_entry[kM548], 0u) << "pc is cleared before every call";
}

TEST_F(DispatchTest, ShellAddressBeforeGameStartIsLookedUpAtItsRomKey) {
  psx_dispatch_call(&m.ctx, 0x80030100, kRet);
  EXPECT_EQ(s_hits[kMShell], 1);
  EXPECT_EQ(g_debug_current_func_addr, 0x1FC0A600u);
}

TEST_F(DispatchTest, CallGatesAreDecodedAndChargedAsExecuted) {
  struct Case {
    const char* name;
    u32 words[4];
    bool gate;
    u64 cycles;  // gate plus the kernel function at 0x5C0
  } cases[] = {
      // Fetch miss at word 0 of the line (7) then hits; one step per instruction (4).
      // The kernel function: miss (7) and three steps.
      {"lui/addiu/jr/nop", {mips::lui(mips::t0, 0), mips::addiu(mips::t0, mips::t0, 0x5C0), mips::jr(mips::t0), 0},
       true, 11 + 10},
      {"addiu/jr/nop/nop", {mips::addiu(mips::t0, mips::zero, 0x5C0), mips::jr(mips::t0), 0, 0}, true, 10 + 10},
      {"anything else", {mips::addiu(mips::t1, mips::zero, 0x5C0), mips::jr(mips::t0), 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (u32 i = 0; i < 4; ++i) psx_host_write_word(0xB0 + 4 * i, c.words[i]);
    const u64 before = psx_get_cycle_count();
    psx_dispatch_call(&m.ctx, 0xB0, kRet);
    if (c.gate) {
      EXPECT_EQ(m.ctx.r[8], 0x5C0u);
      EXPECT_EQ(m.ctx.r[2], 0x5C0u) << "0x5C0 ran in the next round";
      EXPECT_EQ(s_hits[kMB0], 0);
      EXPECT_EQ(psx_get_cycle_count() - before, c.cycles);
    } else {
      EXPECT_EQ(s_hits[kMB0], 1) << "an unknown gate is looked up at key 0xB0";
    }
    EXPECT_EQ(m.ctx.pc, 0u);
  }
}

TEST_F(DispatchTest, CallGateWithANegativeOffsetSubtractsIt) {
  // lui t0, 0xBFC1; addiu t0, t0, -0x5A00 reaches 0xBFC0A600 (the ROM image of
  // the shell marker): the offset is sign-extended, not added as 0xA600.
  const u32 words[4] = {mips::lui(mips::t0, 0xBFC1), mips::addiu(mips::t0, mips::t0, 0xA600), mips::jr(mips::t0), 0};
  for (u32 i = 0; i < 4; ++i) psx_host_write_word(0xB0 + 4 * i, words[i]);
  psx_dispatch_call(&m.ctx, 0xB0, kRet);
  EXPECT_EQ(m.ctx.r[8], 0xBFC0A600u);
  EXPECT_EQ(s_hits[kMShell], 1);
  EXPECT_EQ(s_hits[kMB0], 0);
}

TEST_F(DispatchTest, BailThatReachesTheOuterCallsReturnAddressIsResolved) {
  // The nested call returns past its caller, to exactly where the outer call
  // expects to return with its own stack pointer: the outer call ends there.
  const u64 first = g_psx_bail_first;
  const u64 resolved = g_psx_bail_resolved;
  const u64 flattened = g_psx_bail_flattened;
  psx_dispatch_call(&m.ctx, kNestedCaller, kCallersCaller);
  EXPECT_EQ(g_psx_bail_first - first, 1u);
  EXPECT_EQ(g_psx_bail_resolved - resolved, 1u);
  EXPECT_EQ(g_psx_bail_flattened - flattened, 0u);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(s_hits[kMCallersCaller], 1) << "not run again by the outer call";
}

TEST_F(DispatchTest, ContinuationEntryResumesTheCallerAfterItsCallee) {
  const u64 hits = g_dispatch_static_hits;
  psx_dispatch_call(&m.ctx, kGuestCaller, kRet);
  EXPECT_EQ(m.ctx.r[2], 5u);
  EXPECT_EQ(m.ctx.r[3], 6u);
  EXPECT_EQ(m.ctx.r[29], kStack);
  EXPECT_EQ(m.ctx.r[31], kRet);
  EXPECT_EQ(m.ctx.pc, 0u);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_dispatch_static_hits - hits, 3u) << "caller, leaf, caller's continuation";
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(DispatchTest, ReturnMatchingByStackPointer) {
  struct Case {
    const char* name;
    u32 function;
    int ret_fn_runs;
    u32 sp_after;
  } cases[] = {
      {"same sp finishes", kGuestLeaf, 0, kStack},
      {"different sp keeps dispatching at the return address", kLowerSp, 1, kStack},
      {"a switch into the scratchpad counts as returned", kScratchSp, 0, 0x1F800300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    psx_dispatch_call(&m.ctx, c.function, kRet);
    EXPECT_EQ(s_hits[kMRet], c.ret_fn_runs);
    EXPECT_EQ(m.ctx.r[29], c.sp_after);
    EXPECT_EQ(m.ctx.pc, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
  }
}

TEST_F(DispatchTest, CalleeReturningPastItsCallerIsFlattenedByTheOutermost) {
  const u64 first = g_psx_bail_first;
  const u64 flattened = g_psx_bail_flattened;
  psx_dispatch(&m.ctx, kNestedCaller);
  EXPECT_EQ(g_psx_bail_first - first, 1u);
  EXPECT_EQ(g_psx_bail_flattened - flattened, 1u);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  // Once inside the abandoned nested call, once where the outermost continued.
  EXPECT_EQ(s_hits[kMCallersCaller], 2);
}

u32 s_hook_physical = 0;
u32 hle_takes_b0(CPUState*, u32 physical) {
  s_hook_physical = physical;
  return physical == 0xB0 ? 1 : 0;
}

TEST_F(DispatchTest, HleHookHandlesACallBeforeGatesAndTable) {
  g_psx_bios_hle_hook = hle_takes_b0;
  psx_dispatch_call(&m.ctx, 0xA00000B0, kRet);
  g_psx_bios_hle_hook = nullptr;
  EXPECT_EQ(s_hook_physical, 0xB0u);
  EXPECT_EQ(s_hits[kMB0], 0) << "handled calls return to r31 at once";
  EXPECT_EQ(m.ctx.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, KernelFunctionWhoseRamCopyChangedIsNotRunCompiled) {
  // The changed body is interpreted from RAM instead: v0 = 0x77; return.
  psx_host_write_word(0x548, mips::addiu(mips::v0, mips::zero, 0x77));
  psx_host_write_word(0x54C, mips::jr(mips::ra));
  psx_host_write_word(0x550, mips::nop());
  m.ctx.r[31] = kRet;
  psx_dispatch_call(&m.ctx, 0x548, kRet);
  EXPECT_EQ(s_hits[kM548], 0);
  EXPECT_EQ(m.ctx.r[2], 0x77u);
  EXPECT_EQ(m.ctx.pc, 0u);
}

TEST_F(DispatchTest, PlaceholderEntryHandsItsAddressesToUnknownDispatch) {
  EXPECT_EXIT(psx_dispatch_call(&m.ctx, 0xBFC095F8, kRet), ::testing::ExitedWithCode(1),
              "FAIL-FAST unknown dispatch: addr=0xBFC095F8 phys=0x1FC095F8");
}

}  // namespace
