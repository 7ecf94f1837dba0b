// BIOS HLE: the start-up plan, the host-run event functions on a guest event
// table, the gate-call ring and the one-shot boot skip, all through the
// dispatcher over a test backend.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "core/bios_hle.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "support/guest_machine.h"
#include "support/test_backend.h"

namespace {

// Tests drive the B0 gate with a function number in r9 and arguments in r4 to r7, then read back
// four things: the guest event table, r2, the charged cycles and the newest ring record. The stub
// BIOS routines below count their hits, so a count of 0 shows that the host did the work and 1
// that the call was passed on. SetUp rebuilds the machine, backend and table for each fixture
// test, but the counters are process-wide statics and the mark that the game has started outlasts
// a test.
constexpr u32 kRet = 0x80010000;
constexpr u32 kEventReturn = 0xBFC02000;
constexpr u32 kHandler = 0xBFC02100;
constexpr u32 kNestingHandler = 0xBFC02200;
constexpr u32 kTable = 0x80100000;
constexpr u32 kBlocks = 4;
constexpr u32 kShell = 0x30000;

// Backend entries are plain functions without a user pointer, so what they see goes into these
// statics; SetUp clears the three counters, while the ra and phase hold whatever the last handler
// run left.
int s_b0_bios_hits;
int s_shell_hits;
int s_handler_hits;
u32 s_handler_ra;
s32 s_handler_phase;

void b0_bios(CPUState* ctx) {
  ++s_b0_bios_hits;
  ctx->pc = ctx->r[31];
}
void shell_bios(CPUState* ctx) {
  ++s_shell_hits;
  ctx->pc = ctx->r[31];
}
// Saves ra and the execution phase while the handler runs, because DeliverEvent has put both back
// by the time the test can look. It leaves through kEventReturn directly, since r31 has just been
// overwritten.
void event_handler(CPUState* ctx) {
  ++s_handler_hits;
  s_handler_ra = ctx->r[31];
  s_handler_phase = g_exec_phase;
  ctx->r[31] = 0x12345678;  // handlers may clobber ra; DeliverEvent puts it back
  ctx->pc = kEventReturn;
}

// A handler that uses the argument registers and makes a gate call of its
// own: TestEvent of block 3.
void nesting_handler(CPUState* ctx) {
  // Everything the outer DeliverEvent was called with is overwritten here, so a record or a result
  // taken from the registers after the handler would show 0xDEAD or the nested call's values.
  ++s_handler_hits;
  ctx->r[4] = 0xF1000003;
  ctx->r[5] = ctx->r[6] = ctx->r[7] = 0xDEAD;
  ctx->r[9] = 0x0B;
  ctx->r[31] = kEventReturn;
  // This re-enters the dispatcher while the outer B0 call is still in progress; the return address
  // passed must match r31, which is why r31 is set just before.
  psx_dispatch_call(ctx, 0xB0, kEventReturn);
  ctx->pc = kEventReturn;
}

class BiosHle : public ::testing::Test {
 protected:
  // Order matters: the machine boots first because the backend takes its identity from m.rom, and
  // event_return is set before build. Configure comes after activate because it looks at the
  // anchors of the active image.
  void SetUp() override {
    s_b0_bios_hits = s_shell_hits = s_handler_hits = 0;
    m.boot();
    TestBackend& b = TestBackend::create("HLE");
    // Entries are registered by physical address, so the segment bits are masked off: kHandler
    // 0xBFC02100 becomes 0x1FC02100.
    b.rom_identity(m.rom)
        .entry(0xB0, b0_bios)
        .entry(kTestShellRomKey, shell_bios)
        .entry(kHandler & 0x1FFFFFFF, event_handler)
        .entry(kNestingHandler & 0x1FFFFFFF, nesting_handler)
        .shell_entry(kShell);
    b.image.event_return = kEventReturn;
    b.build();
    ASSERT_EQ(b.activate(), 1);
    psx_bios_hle_configure(1, 1);
    set_table(kTable, kBlocks * 28);
    m.ctx.r[29] = 0x801FFF00;
  }

  // The BIOS keeps the event table's address and its size in bytes, not in blocks, at RAM words
  // 0x120 and 0x124; they are written here through the uncached mirror at 0xA0000000.
  void set_table(u32 address, u32 size) {
    psx_host_write_word(0xA0000120, address);
    psx_host_write_word(0xA0000124, size);
  }
  // A block is 28 bytes, of which the first five words are set here. Status is 0 for free, 0x1000
  // disabled, 0x2000 enabled and 0x4000 ready; mode 0x1000 calls the handler and 0x2000 marks the
  // block ready. Block i has the handle 0xF1000000 + i.
  void block(u32 i, u32 cls, u32 status, u32 spec, u32 mode, u32 handler) {
    const u32 b = kTable + 28 * i;
    psx_host_write_word(b, cls);
    psx_host_write_word(b + 4, status);
    psx_host_write_word(b + 8, spec);
    psx_host_write_word(b + 12, mode);
    psx_host_write_word(b + 16, handler);
  }
  u32 status(u32 i) { return psx_guest_read_word(kTable + 28 * i + 4); }

  // Calls B0 function fn through the gate; returns the cycles it charged.
  u64 b0(u32 fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
    m.ctx.r[9] = fn;
    m.ctx.r[4] = a0;
    m.ctx.r[5] = a1;
    m.ctx.r[6] = a2;
    m.ctx.r[7] = a3;
    m.ctx.r[31] = kRet;
    // Flushing before the first reading keeps cycles still batched from earlier work out of the
    // difference.
    psx_cyc_batch_flush();
    const u64 before = psx_get_cycle_count();
    psx_dispatch_call(&m.ctx, 0xB0, kRet);
    return psx_get_cycle_count() - before;
  }
  // The sequence number is that of the next record to be written, so the newest one is at seq - 1.
  // A repeated call can fold into that record instead of adding one.
  const PsxHleRecord* last() { return psx_hle_ring_entry(psx_hle_ring_seq() - 1); }

  GuestMachine m;
};

// The rows follow one rule: the boot skip is wanted when skip_intro is set, or when requested is
// set without keep_intro. If it is wanted and allowed, the shell anchor decides between boot_on
// and boot_warn. The event side depends on requested and the event anchor alone.
TEST(BiosHlePlan, CombinesRequestAnchorsAndIntroChoices) {
  struct Case {
    const char* name;
    PsxBiosHleOptions o;  // requested, keep_intro, skip_intro, event_anchor, shell_anchor, boot_skip_allowed
    PsxBiosHlePlan p;     // event_on, boot_on, event_warn, boot_warn
  } cases[] = {
      {"all off", {0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
      {"requested on a full image", {1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
      {"no event anchor: warn, boot skip still planned", {1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},
      {"no shell anchor", {1, 0, 0, 1, 0, 1}, {1, 0, 0, 1}},
      {"keep_intro wins over requested", {1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
      {"skip_intro wins over keep_intro", {1, 1, 1, 1, 1, 1}, {1, 1, 0, 0}},
      {"skip_intro alone", {0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},
      {"skip_intro without shell anchor", {0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},
      {"boot skip not allowed", {1, 0, 1, 1, 1, 0}, {1, 0, 0, 0}},
      {"not allowed and no anchor: no warning", {1, 0, 1, 0, 0, 0}, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PsxBiosHlePlan p = psx_bios_hle_plan(&c.o);
    EXPECT_EQ(p.event_on, c.p.event_on);
    EXPECT_EQ(p.boot_on, c.p.boot_on);
    EXPECT_EQ(p.event_warn, c.p.event_warn);
    EXPECT_EQ(p.boot_warn, c.p.boot_warn);
  }
}

TEST(BiosHlePlan, WarningsNameTheImage) {
  char buf[256];
  psx_bios_hle_event_warning(buf, sizeof buf, "OPENBIOS");
  EXPECT_STREQ(buf,
               "trelvan: bios_hle kernel-call tier unavailable on OPENBIOS (no DeliverEvent anchor); kernel calls "
               "stay LLE\n");
  psx_bios_hle_boot_warning(buf, sizeof buf, "OPENBIOS");
  EXPECT_STREQ(buf, "trelvan: BIOS boot-skip unavailable on OPENBIOS (no shell entry anchor); playing the real intro\n");
}

TEST_F(BiosHle, ConfigureFollowsTheImageAnchors) {
  EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
  EXPECT_EQ(psx_bios_hle_enabled(), 1u);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
  // Clearing the anchor in the active image and configuring again shows that configure reads the
  // image afresh. With events impossible and the boot skip not asked for, nothing needs the hook,
  // so it is removed.
  psx_bios_image.event_return = 0;
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(psx_bios_hle_enabled(), 0u) << "no event_return: event HLE cannot be on";
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (riravuiled BIOS)");
  // The boot skip needs the same hook, so it is installed even with event calls off.
  psx_bios_hle_configure(0, 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1u);
  EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
}

TEST_F(BiosHle, OpenEventFillsTheFirstFreeBlockOrReportsFull) {
  block(0, 0xF0000001, 0x2000, 2, 0x2000, 0);
  // Block 0 is in use, so the search stops at block 1: two blocks visited cost 6 * 2 + 40 = 52
  // cycles. The new event starts out disabled, with status 0x1000.
  EXPECT_EQ(b0(0x08, 0xF0000003, 0x20, 0x1000, kHandler), 6u * 2 + 40);
  EXPECT_EQ(m.ctx.r[2], 0xF1000001u);
  EXPECT_EQ(psx_guest_read_word(kTable + 28), 0xF0000003u);
  EXPECT_EQ(status(1), 0x1000u);
  EXPECT_EQ(psx_guest_read_word(kTable + 28 + 8), 0x20u);
  EXPECT_EQ(psx_guest_read_word(kTable + 28 + 12), 0x1000u);
  EXPECT_EQ(psx_guest_read_word(kTable + 28 + 16), kHandler);
  EXPECT_EQ(last()->mode, PSX_HLE_MODE_HOST);
  EXPECT_EQ(last()->result, 0xF1000001u);

  // Block 1 was taken by the call above, so these two fill the table. Disabled and ready blocks
  // count as used, and the full search costs 6 * 4 + 40 = 64 cycles.
  block(2, 1, 0x1000, 0, 0, 0);
  block(3, 1, 0x4000, 0, 0, 0);
  EXPECT_EQ(b0(0x08, 1, 2, 3, 4), 6u * kBlocks + 40);
  EXPECT_EQ(m.ctx.r[2], 0xFFFFFFFFu);
  EXPECT_EQ(s_b0_bios_hits, 0);
}

TEST_F(BiosHle, TestEnableDisableAndCloseChangeTheStatus) {
  block(1, 1, 0x4000, 0, 0x2000, 0);
  // TestEvent consumes the ready state: the first call returns 1 and puts the block back to
  // enabled, so the second returns 0.
  EXPECT_EQ(b0(0x0B, 0xF1000001), 40u);
  EXPECT_EQ(m.ctx.r[2], 1u);
  EXPECT_EQ(status(1), 0x2000u);
  EXPECT_EQ(b0(0x0B, 0xF1000001), 40u);
  EXPECT_EQ(m.ctx.r[2], 0u);

  EXPECT_EQ(b0(0x0D, 0xF1000001), 40u);
  EXPECT_EQ(status(1), 0x1000u);
  EXPECT_EQ(b0(0x0C, 0xF1000001), 40u);
  EXPECT_EQ(status(1), 0x2000u);
  EXPECT_EQ(m.ctx.r[2], 1u);
  EXPECT_EQ(b0(0x0C, 0xF1000002), 40u);
  EXPECT_EQ(status(2), 0u) << "a free block stays free";
  EXPECT_EQ(b0(0x09, 0xF1000001), 36u);
  EXPECT_EQ(status(1), 0u);
  EXPECT_EQ(m.ctx.r[2], 1u);
}

TEST_F(BiosHle, DeliverEventRunsHandlersAndMarksBlocksReady) {
  block(0, 0xF0000009, 0x2000, 0x20, 0x1000, kHandler);  // call the handler
  block(1, 0xF0000009, 0x2000, 0x20, 0x2000, 0);         // mark ready
  block(2, 0xF0000009, 0x2000, 0x40, 0x2000, 0);         // other spec
  block(3, 0xF0000009, 0x1000, 0x20, 0x2000, 0);         // disabled
  g_exec_phase = 0;
  // The charge covers the whole table, matching or not: 12 * 4 + 36 = 84 cycles. The stub handler
  // adds none of its own.
  EXPECT_EQ(b0(0x07, 0xF0000009, 0x20), 12u * kBlocks + 36);
  EXPECT_EQ(s_handler_hits, 1);
  EXPECT_EQ(s_handler_ra, kEventReturn);
  EXPECT_EQ(s_handler_phase, 3);
  EXPECT_EQ(g_exec_phase, 0);
  EXPECT_EQ(m.ctx.r[31], kRet) << "ra restored after the handler";
  EXPECT_EQ(m.ctx.r[2], 0u);
  EXPECT_EQ(status(0), 0x2000u);
  EXPECT_EQ(status(1), 0x4000u);
  EXPECT_EQ(status(2), 0x2000u);
  EXPECT_EQ(status(3), 0x1000u);
}

// Block 3 has another class, so the delivery itself leaves it alone; its change from 0x4000 to
// 0x2000 can come only from the nested TestEvent.
TEST_F(BiosHle, DeliverEventIsRecordedWithItsOwnArgumentsBeforeItsHandlers) {
  block(0, 0xF0000009, 0x2000, 0x20, 0x1000, kNestingHandler);
  block(3, 0xF0000001, 0x4000, 0x10, 0x2000, 0);  // ready: the nested TestEvent takes it
  const u64 seq = psx_hle_ring_seq();
  b0(0x07, 0xF0000009, 0x20, 0x33, 0x44);
  EXPECT_EQ(s_handler_hits, 1);
  ASSERT_EQ(psx_hle_ring_seq(), seq + 2);
  const PsxHleRecord* deliver = psx_hle_ring_entry(seq);
  const PsxHleRecord* nested = psx_hle_ring_entry(seq + 1);
  ASSERT_NE(deliver, nullptr);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(deliver->fn, 0x07u);
  EXPECT_EQ(deliver->mode, PSX_HLE_MODE_HOST);
  EXPECT_EQ(deliver->a0, 0xF0000009u);
  EXPECT_EQ(deliver->a1, 0x20u);
  EXPECT_EQ(deliver->a2, 0x33u);
  EXPECT_EQ(deliver->a3, 0x44u);
  EXPECT_EQ(deliver->ra, kRet);
  EXPECT_EQ(deliver->result, 0u);
  EXPECT_EQ(nested->fn, 0x0Bu);
  EXPECT_EQ(nested->a0, 0xF1000003u);
  EXPECT_EQ(nested->ra, kEventReturn);
  EXPECT_EQ(nested->result, 1u);
  EXPECT_EQ(status(3), 0x2000u);
  EXPECT_EQ(m.ctx.r[2], 0u) << "DeliverEvent's own result";
}

// The size is rounded down to whole blocks and 1 to 4096 are accepted: 27 bytes give 0, 0x1C01B
// gives 4096 with 27 bytes over, and 0x1C01C gives 4097.
TEST_F(BiosHle, ImplausibleTablesAndOtherFunctionsGoToTheBios) {
  struct Case {
    const char* name;
    u32 address, size, fn;
    bool host;
  } cases[] = {
      {"null table", 0, 28 * kBlocks, 0x08, false},
      {"27 bytes", kTable, 27, 0x08, false},
      {"28 bytes: one block", kTable, 28, 0x08, true},
      {"0x1C01B bytes: last accepted", kTable, 0x1C01B, 0x08, true},
      {"0x1C01C bytes", kTable, 0x1C01C, 0x08, false},
      {"WaitEvent is not taken over", kTable, 28 * kBlocks, 0x0A, false},
  };
  u32 row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_b0_bios_hits = 0;
    block(0, 0, 0, 0, 0, 0);
    set_table(c.address, c.size);
    const u64 seq = psx_hle_ring_seq();
    b0(c.fn, ++row, 2, 3, 4);  // a0 differs per row so no record folds into an earlier row's
    EXPECT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(s_b0_bios_hits, c.host ? 0 : 1);
    EXPECT_EQ(last()->mode, c.host ? PSX_HLE_MODE_HOST : PSX_HLE_MODE_PASSED);
    EXPECT_EQ(last()->fn, c.fn);
    if (c.host) { EXPECT_EQ(m.ctx.r[2], 0xF1000000u); }
  }
}

TEST_F(BiosHle, TablesAtTheEndOfRamOrOutsideItStayOnTheBus) {
  // The table address comes from guest RAM: every block access goes through
  // the guest bus, so a table at the end of RAM is used in place and one
  // outside RAM changes no RAM and no host memory beside it.
  set_table(0x801FFFE4, 28);
  // 0x801FFFE4 + 28 is 0x80200000, so the single block ends exactly where the 2 MB of RAM end.
  b0(0x08, 0xF0000005, 2, 3, 4);
  EXPECT_EQ(m.ctx.r[2], 0xF1000000u);
  EXPECT_EQ(psx_guest_read_word(0x801FFFE4), 0xF0000005u);
  EXPECT_EQ(psx_guest_read_word(0x801FFFF4), 4u) << "handler, last word of RAM";

  // Cut down to 21 bits these addresses would land inside RAM, at 0x1FFFF0 and 0x7FFF0, so code
  // that masked them instead of using the bus would show up as changed RAM.
  for (u32 address : {0x1F9FFFF0u, 0xBFC7FFF0u}) {
    SCOPED_TRACE(address);
    set_table(address, 0x1C000);
    // The copy is taken after set_table, which itself writes to RAM.
    const std::vector<u8> with_table(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    b0(0x08, 1, 2, 3, 4);
    b0(0x07, 1, 2);
    // Index 0xFFFF lies far beyond the 4096 blocks the size allows.
    b0(0x0C, 0xF100FFFF);
    b0(0x09, 0xF100FFFF);
    EXPECT_TRUE(std::memcmp(with_table.data(), memory_get_ram_ptr(), with_table.size()) == 0);
  }
}

TEST_F(BiosHle, RingFoldsRepeatsAndForgetsOldRecords) {
  const u64 seq0 = psx_hle_ring_seq();
  EXPECT_EQ(psx_hle_ring_entry(seq0), nullptr) << "not yet written";
  for (int i = 0; i < 8; ++i) {
    m.ctx.r[4] = 1;
    m.ctx.r[5] = 2;
    m.ctx.r[9] = 0x3F;
    m.ctx.r[31] = kRet;
    bios_hle_dispatch(&m.ctx, 0xA0);
  }
  ASSERT_EQ(psx_hle_ring_seq(), seq0 + 1);
  const PsxHleRecord* r = psx_hle_ring_entry(seq0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 8u);
  EXPECT_EQ(r->gate, 0xA0u);
  EXPECT_EQ(r->fn, 0x3Fu);
  EXPECT_EQ(r->mode, PSX_HLE_MODE_PASSED);

  m.ctx.r[5] = 3;
  bios_hle_dispatch(&m.ctx, 0xA0);
  EXPECT_EQ(psx_hle_ring_seq(), seq0 + 2) << "a different a1 is a new record";
  m.ctx.r[5] = 2;
  bios_hle_dispatch(&m.ctx, 0xC0);
  EXPECT_EQ(psx_hle_ring_seq(), seq0 + 3) << "another gate is a new record";

  // A new a0 on each turn prevents folding, so exactly one ring's worth of records is added and
  // the oldest one still held is end - PSX_HLE_RING_CAPACITY.
  for (u32 i = 0; i < PSX_HLE_RING_CAPACITY; ++i) {
    m.ctx.r[4] = 0x1000 + i;
    bios_hle_dispatch(&m.ctx, 0xC0);
  }
  const u64 end = psx_hle_ring_seq();
  ASSERT_EQ(end, seq0 + 3 + PSX_HLE_RING_CAPACITY);
  EXPECT_EQ(psx_hle_ring_entry(end - PSX_HLE_RING_CAPACITY - 1), nullptr) << "written 16385 records ago";
  ASSERT_NE(psx_hle_ring_entry(end - PSX_HLE_RING_CAPACITY), nullptr);
  EXPECT_EQ(psx_hle_ring_entry(end - PSX_HLE_RING_CAPACITY)->seq, end - PSX_HLE_RING_CAPACITY);
  EXPECT_EQ(psx_hle_ring_entry(end), nullptr);
}

// Last in the file: starting the game cannot be undone in this process.
TEST_F(BiosHle, BootSkipFiresOnceAndOnlyBeforeTheGameStarts) {
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1u);
  m.ctx.r[31] = kRet;
  // A value other than 0, so that the 0 expected below must have been written by the skip.
  m.ctx.r[2] = 0x55;
  psx_dispatch_call(&m.ctx, 0x80000000 | kShell, kRet);
  EXPECT_EQ(s_shell_hits, 0);
  EXPECT_EQ(m.ctx.r[2], 0u);
  EXPECT_EQ(last()->mode, PSX_HLE_MODE_BOOT_SKIP);
  // The call went to 0x80030000, but the record holds the address without its segment bits.
  EXPECT_EQ(last()->gate, kShell);
  m.ctx.r[31] = kRet;
  psx_dispatch_call(&m.ctx, 0x80000000 | kShell, kRet);
  EXPECT_EQ(s_shell_hits, 1) << "boot skip fires once";

  fntrace_mark_game_started();
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0u);
  // Asking for the boot skip again does not bring it back after the game has started, so the next
  // shell call still reaches the BIOS routine.
  psx_bios_hle_configure(1, 1);
  m.ctx.r[31] = kRet;
  psx_dispatch_call(&m.ctx, 0x80000000 | kShell, kRet);
  EXPECT_EQ(s_shell_hits, 2) << "never once the game has started";
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0u);
}

}  // namespace
