// Interrupt checks and exception delivery against hand-written guest code in
// the generated shape: vertical-blank interrupts taken by handlers at the BEV
// and RAM vectors, acknowledged through I_STAT and left by RFE; the gates,
// hold-off, nesting, the sentinel EPC, the register-context restore escape and
// the thread switches a handler can make.
#include <gtest/gtest.h>

#include <unistd.h>


#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "core/scheduler.h"
#include "dyncode/dyncode_hooks.h"
#include "state/netplay.h"
#include "support/synthetic_rom.h"
#include "support/test_backend.h"

namespace {

constexpr u32 kIStat = 0x1F801070;
constexpr u32 kIMask = 0x1F801074;
constexpr u32 kSrIEc = 1u << 0;
constexpr u32 kSrIM2 = 1u << 10;
constexpr u32 kSrBEV = 1u << 22;

// Guest addresses of the test program.
constexpr u32 kMainSpin = 0xBFC02000;       // charges time and checks until enough handlers ran
constexpr u32 kInterrupted = 0xBFC02100;    // the resume pc handed to direct checks
constexpr u32 kBevHandler = 0xBFC00180;
constexpr u32 kRamHandler = 0x80005000;
constexpr u32 kRestoreTarget = 0xBFC02200;  // where a register-context restore resumes
constexpr u32 kTcbPtrVar = 0x80001000;      // kernel variable holding the current TCB
constexpr u32 kTcbA = 0x80002000;
constexpr u32 kTcbB = 0x800020C0;

// What the handler does this time.
enum class HandlerMode {
  AckAll,          // acknowledge every pending interrupt, RFE
  NoAck,           // RFE without acknowledging
  AckNested,       // enable interrupts, take a nested one, acknowledge, RFE
  RestoreContext,  // BIOS register-context restore to kRestoreTarget, which then RFEs
  SwitchThread,    // make thread B current, acknowledge, RFE
  HeldBlank,       // let 200,000 cycles pass with the vertical blank due, acknowledge, RFE
};

HandlerMode g_mode = HandlerMode::AckAll;
u32 g_handled;          // handler entries
u32 g_want_handled;     // the spinning program stops after this many
u32 g_seen_r26;         // k0 at handler entry
u32 g_seen_sr;          // SR at handler entry
u32 g_seen_epc;         // EPC at handler entry
u32 g_nested_pending;   // interrupt bit the outer handler raises for a nested delivery
u32 g_depth_seen_inner; // psx_get_in_exception inside the nested handler

u32 g_handler_charge;   // cycles the handler charges before its exit (0 = none)
u32 g_fake_advances;    // advance calls the counting device received

// A device with no event of its own that counts how often the scheduler
// steps it.
u32 no_event() { return 0xFFFFFFFFu; }
void count_advance(u32) { g_fake_advances++; }

u32& sr_of(CPUState* ctx) { return ctx->cop0[PSX_COP0_SR]; }

// Resume pc a device service saw (a device hook that records it).
u32 g_resume_pc_at_service;
void record_resume_pc() { g_resume_pc_at_service = psx_compiled_irq_resume_pc(); }

// Entry and exit of every generated function: the nesting count that keeps
// charges batched, and the outermost function's flush.
void shape_prologue() { g_psx_cyc_bb_defer++; }
void shape_epilogue() {
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// Block end of JR k0 with RFE in its delay slot, as generated code does it.
void rfe_return(CPUState* ctx) {
  ctx->r[26] = ctx->cop0[PSX_COP0_EPC];
  u32& sr = sr_of(ctx);
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  psx_rfe_mark_escape(0);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(ctx, ctx->r[26]);
  ctx->pc = ctx->r[26];
}

void ack_all(CPUState* ctx) {
  const u32 pending = ctx->read_word(kIStat);
  ctx->write_word(kIStat, ~pending);
}

extern "C" void test_irq_handler(CPUState* ctx) {
  shape_prologue();
  if (g_handler_charge) psx_cyc_charge(g_handler_charge);
  g_handled++;
  g_seen_r26 = ctx->r[26];
  g_seen_sr = sr_of(ctx);
  g_seen_epc = ctx->cop0[PSX_COP0_EPC];
  ctx->r[2] = 0xDEAD0000 | g_handled;  // clobbers: delivery must put v0 back
  switch (g_mode) {
    case HandlerMode::AckAll:
      ack_all(ctx);
      break;
    case HandlerMode::NoAck:
      break;
    case HandlerMode::AckNested:
      if (g_handled == 1) {
        // Outer handler: acknowledge its own interrupt, raise another, enable
        // interrupts and reach a block end.
        ack_all(ctx);
        psx_irq_raise(g_nested_pending, 0);
        sr_of(ctx) |= kSrIEc;
        psx_check_interrupts_at(ctx, kBevHandler + 0x40);
        sr_of(ctx) &= ~kSrIEc;
      } else {
        g_depth_seen_inner = psx_get_in_exception();
        ack_all(ctx);
        // A third interrupt inside the nested handler is refused by depth.
        psx_irq_raise(PSX_IRQ_TIMER2, 0);
        sr_of(ctx) |= kSrIEc;
        psx_check_interrupts_at(ctx, kBevHandler + 0x80);
        sr_of(ctx) &= ~kSrIEc;
        ack_all(ctx);
      }
      break;
    case HandlerMode::RestoreContext:
      ctx->pc = kRestoreTarget;
      psx_restore_state_escape(0);
      ADD_FAILURE() << "restore escape returned inside a handler";
      return;
    case HandlerMode::SwitchThread:
      ack_all(ctx);
      ctx->write_word(kTcbPtrVar, kTcbB);
      break;
    case HandlerMode::HeldBlank: {
      const PsxDeviceTiming devices[] = {
          {"vblank", interrupts_cycles_to_vblank, interrupts_advance_cycles, interrupts_service_scheduled_events},
          {"counter", no_event, count_advance, nullptr},
      };
      psx_devices_set_timing_table(devices, 2);
      interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);
      g_fake_advances = 0;
      psx_advance_cycles(200000);
      psx_devices_set_timing_table(nullptr, 0);
      ack_all(ctx);
      break;
    }
  }
  rfe_return(ctx);
  shape_epilogue();
}

// The BIOS's restore path resumed here: acknowledge and return from exception.
extern "C" void test_restore_target(CPUState* ctx) {
  shape_prologue();
  ack_all(ctx);
  rfe_return(ctx);
  shape_epilogue();
}

extern "C" void test_main_spin(CPUState* ctx) {
  for (u32 i = 0; i < 100000 && g_handled < g_want_handled; i++) {
    psx_cyc_charge(2000);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, kMainSpin);
  }
  ctx->pc = 0;
}

u32 ring_u32(u64 seq, u32 off) {
  u32 v;
  std::memcpy(&v, reinterpret_cast<const u8*>(&g_irqctx_ring[seq % PSX_IRQCTX_RING_LEN]) + off, 4);
  return v;
}

class ExceptionDelivery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static SyntheticRom rom;
    static bool ready = false;
    if (!ready) {
      // One file per process: ctest runs the cases of this program in parallel.
      rom_path_ = rom.write_file("exception_delivery_rom_" + std::to_string(getpid()) + ".bin");
      TestBackend& b = TestBackend::create("IRQTEST");
      b.rom_identity(rom)
          .entry(kBevHandler & 0x1FFFFFFF, test_irq_handler)
          .entry(kRamHandler & 0x1FFFFFFF, test_irq_handler)
          .entry(kMainSpin & 0x1FFFFFFF, test_main_spin)
          .entry(kRestoreTarget & 0x1FFFFFFF, test_restore_target);
      b.build();
      b.activate();
      ready = true;
    }
  }

  static void TearDownTestSuite() { std::remove(rom_path_.c_str()); }

  void SetUp() override {
    memory_init(rom_path_.c_str());
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    std::memset(&ctx_, 0, sizeof ctx_);
    ctx_.pending_load_reg = PSX_LOAD_REG_NONE;
    ctx_.prev_load_reg = PSX_LOAD_REG_NONE;
    ctx_.read_word = psx_read_word;
    ctx_.write_word = psx_write_word;
    ctx_.read_half = psx_read_half;
    ctx_.write_half = psx_write_half;
    ctx_.read_byte = psx_read_byte;
    ctx_.write_byte = psx_write_byte;
    sr_of(&ctx_) = kSrBEV | kSrIM2 | kSrIEc;
    memory_set_sr_ptr(&ctx_.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx_.cop0[PSX_COP0_CAUSE]);
    g_mode = HandlerMode::AckAll;
    g_handled = g_want_handled = 0;
    g_handler_charge = 0;
    g_seen_r26 = g_seen_sr = g_seen_epc = 0;
    g_depth_seen_inner = 0;
  }

  void TearDown() override {
    psx_irq_set_cause_ptr(nullptr);
    memory_set_sr_ptr(nullptr);
  }

  // One interrupt pending and enabled, checked at a block end.
  u32 raise_and_check(u32 bit) {
    psx_write_word(kIMask, psx_read_word(kIMask) | (1u << bit));
    psx_irq_raise(bit, 0);
    return psx_check_interrupts_at(&ctx_, kInterrupted);
  }

  static std::string rom_path_;
  CPUState ctx_;
};

std::string ExceptionDelivery::rom_path_;

TEST_F(ExceptionDelivery, VBlankHandlersAtBothVectorsAcknowledgeAndReturnByRfe) {
  struct Case {
    const char* name;
    bool bev;
    u32 expected_vector_r26;  // k0 at entry: set by the decoded RAM stub
  } cases[] = {{"BEV set: ROM vector", true, 0}, {"BEV clear: RAM stub vector", false, kRamHandler}};
  for (const Case& c : cases) {
    SetUp();
    if (!c.bev) {
      sr_of(&ctx_) &= ~kSrBEV;
      psx_write_word(0x80000080, 0x3C1A8000);  // lui k0, 0x8000
      psx_write_word(0x80000084, 0x275A5000);  // addiu k0, k0, 0x5000
    }
    psx_write_word(kIMask, 1u << PSX_IRQ_VBLANK);
    ctx_.r[2] = 0x1234;
    ctx_.r[26] = 0x77;
    g_want_handled = 3;
    const u64 seq0 = g_irqctx_seq;
    psx_dispatch(&ctx_, kMainSpin);

    EXPECT_EQ(g_handled, 3u) << c.name;
    EXPECT_GE(g_vblank_raise_count, 3u) << c.name;
    EXPECT_EQ(i_stat & 1u, 0u) << c.name << ": handler acknowledged";
    EXPECT_EQ(g_seen_sr & 0x3Fu, 0x04u) << c.name << ": KU/IE stack pushed at entry";
    EXPECT_EQ(g_seen_epc, kMainSpin) << c.name;
    if (c.expected_vector_r26) {
      EXPECT_EQ(g_seen_r26, c.expected_vector_r26) << c.name;
    }
    EXPECT_EQ(ctx_.r[2], 0x1234u) << c.name << ": interrupted registers put back";
    EXPECT_EQ(ctx_.r[26], 0x77u) << c.name;
    EXPECT_EQ(sr_of(&ctx_) & 0x3Fu, 0x01u) << c.name << ": RFE popped the stack";
    EXPECT_EQ(psx_get_in_exception(), 0u) << c.name;
    ASSERT_EQ(g_irqctx_seq - seq0, 3u) << c.name;
    for (u64 s = seq0; s < g_irqctx_seq; s++) {
      EXPECT_EQ(ring_u32(s, 40), 1u) << c.name << ": vblank pending and enabled";
      EXPECT_EQ(ring_u32(s, 52), kMainSpin) << c.name << ": EPC";
      EXPECT_EQ(ring_u32(s, 60), PSX_EXC_ESCAPE_RFE) << c.name << ": left by RFE";
      EXPECT_EQ(ring_u32(s, 64), 1u) << c.name << ": same thread";
      EXPECT_EQ(ring_u32(s, 68), 1u) << c.name << ": registers restored";
      EXPECT_EQ(ring_u32(s, 76), 0x1234u) << c.name << ": r2 before";
    }
  }
}

TEST_F(ExceptionDelivery, FastRefusalWithInterruptsOffServicesNothing) {
  sr_of(&ctx_) = kSrIEc;  // IM2 clear
  i_mask = 1u << PSX_IRQ_CDROM;
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  psx_devices_service_to_now();  // devices are up to date: nothing is due
  interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);  // a vertical blank would be due if serviced
  const u64 raises = g_vblank_raise_count;
  u64 fast0 = 0, fast1 = 0;
  u64 total0 = 0, total1 = 0, serviced0 = 0, serviced1 = 0;
  const u64 fast_paths0 = psx_interrupt_fast_maintenance();
  psx_interrupt_check_path_diag(&total0, &fast0, nullptr, nullptr, &serviced0, nullptr);
  psx_check_interrupts_at(&ctx_, kInterrupted);
  psx_interrupt_check_path_diag(&total1, &fast1, nullptr, nullptr, &serviced1, nullptr);
  EXPECT_EQ(g_handled, 0u);
  EXPECT_EQ(fast1 - fast0, 1u);
  EXPECT_EQ(total1 - total0, 1u);
  EXPECT_EQ(serviced1 - serviced0, 0u);
  EXPECT_EQ(psx_interrupt_fast_maintenance() - fast_paths0, 1u);
  EXPECT_EQ(g_vblank_raise_count, raises) << "the fast path serviced the vertical blank";

  // With interrupts on, the serviced path runs the vertical blank and delivers.
  sr_of(&ctx_) = kSrBEV | kSrIM2 | kSrIEc;
  psx_check_interrupts_at(&ctx_, kInterrupted);
  EXPECT_EQ(g_handled, 1u);
  interrupts_set_cycles_since_vblank(0);
}

TEST_F(ExceptionDelivery, EachCheckOutcomeIsCountedWhereItIsRead) {
  // Every way a check can end, through both entries, with what each counter
  // read out must have gained: a quiet outcome that forgot a counter, or
  // counted one twice, fails its row.
  enum Setup { kNothingPending, kMaskedPending, kHeldOff };
  struct Case {
    const char* name;
    Setup setup;
    s32 netplay;
    s32 idle_skip;  // the cached setting; 1 keeps the check off its quiet path
    bool block_end;  // psx_check_interrupts_at, else psx_check_interrupts
    u64 total, refusals, idle, shortcuts, fast;
  } cases[] = {
      {"nothing pending at a block end", kNothingPending, 0, 0, true, 1, 0, 1, 0, 1},
      {"nothing pending, called form", kNothingPending, 0, 0, false, 1, 0, 1, 0, 1},
      {"masked pending at a block end", kMaskedPending, 0, 0, true, 1, 1, 0, 0, 1},
      {"masked pending, called form", kMaskedPending, 0, 0, false, 1, 1, 0, 0, 1},
      {"nothing pending under netplay", kNothingPending, 1, 0, true, 1, 0, 1, 0, 1},
      {"masked pending under netplay", kMaskedPending, 1, 0, true, 1, 1, 0, 0, 1},
      {"nothing pending, idle skip set", kNothingPending, 0, 1, true, 1, 0, 1, 0, 1},
      {"enabled pending held off", kHeldOff, 0, 0, true, 1, 0, 0, 1, 0},
  };
  const s32 idle_skip_before = g_idle_skip_enabled;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    psx_devices_service_to_now();
    if (c.setup == kMaskedPending) {
      sr_of(&ctx_) = kSrIEc;  // IM2 clear
      i_mask = 1u << PSX_IRQ_CDROM;
      psx_irq_raise(PSX_IRQ_CDROM, 0);
    } else if (c.setup == kHeldOff) {
      g_mode = HandlerMode::NoAck;
      raise_and_check(PSX_IRQ_CDROM);
      ASSERT_EQ(g_handled, 1u);
    }
    g_idle_skip_enabled = c.idle_skip;
    g_psx_netplay_active = c.netplay;
    u64 total0 = 0, refusals0 = 0, idle0 = 0, shortcuts0 = 0;
    u64 total1 = 0, refusals1 = 0, idle1 = 0, shortcuts1 = 0;
    psx_interrupt_check_path_diag(&total0, &refusals0, &idle0, &shortcuts0, nullptr, nullptr);
    const u64 fast0 = psx_interrupt_fast_maintenance();
    const u64 checks0 = psx_interrupt_total_checks();
    if (c.block_end) {
      psx_check_interrupts_at(&ctx_, kInterrupted);
    } else {
      psx_check_interrupts(&ctx_);
    }
    g_psx_netplay_active = 0;
    g_idle_skip_enabled = idle_skip_before;
    psx_interrupt_check_path_diag(&total1, &refusals1, &idle1, &shortcuts1, nullptr, nullptr);
    EXPECT_EQ(total1 - total0, c.total);
    EXPECT_EQ(psx_interrupt_total_checks() - checks0, c.total);
    EXPECT_EQ(refusals1 - refusals0, c.refusals);
    EXPECT_EQ(idle1 - idle0, c.idle);
    EXPECT_EQ(shortcuts1 - shortcuts0, c.shortcuts);
    EXPECT_EQ(psx_interrupt_fast_maintenance() - fast0, c.fast);
    EXPECT_EQ(g_handled, c.setup == kHeldOff ? 1u : 0u);
  }
}

TEST_F(ExceptionDelivery, HoldOffDependsOnWhatTheHandlerAcknowledged) {
  struct Case {
    const char* name;
    HandlerMode mode;
    u32 bit;
    u64 holdoff;  // cycles after the handler's end; 0 = none
  } cases[] = {
      {"unacknowledged", HandlerMode::NoAck, PSX_IRQ_CDROM, 8192},
      {"acknowledged", HandlerMode::AckAll, PSX_IRQ_CDROM, 128},
      {"serial port acknowledged", HandlerMode::AckAll, PSX_IRQ_SIO0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    g_mode = c.mode;
    raise_and_check(c.bit);
    ASSERT_EQ(g_handled, 1u) << c.name;
    const u64 end = psx_get_cycle_count();
    EXPECT_EQ(psx_interrupt_holdoff_cycle(), c.holdoff ? end + c.holdoff : 0) << c.name;
    if (c.mode == HandlerMode::NoAck) {
      // Still pending: the next check is refused until the hold-off ends.
      psx_check_interrupts_at(&ctx_, kInterrupted);
      EXPECT_EQ(g_handled, 1u) << c.name;
      EXPECT_EQ(psx_interrupt_last_refusal(), 0x202u) << c.name;
      EXPECT_EQ(psx_interrupt_delivery_needed(&ctx_), 0) << c.name;
      psx_advance_cycles(8192);
      EXPECT_EQ(psx_interrupt_delivery_needed(&ctx_), 1) << c.name;
      psx_check_interrupts_at(&ctx_, kInterrupted);
      EXPECT_EQ(g_handled, 2u) << c.name;
    }
  }
}

TEST_F(ExceptionDelivery, NestedDeliveryRunsOnceAndDeeperNestingIsRefused) {
  g_mode = HandlerMode::AckNested;
  g_nested_pending = PSX_IRQ_DMA;
  psx_write_word(kIMask, (1u << PSX_IRQ_DMA) | (1u << PSX_IRQ_TIMER2));
  const u64 depth_refusals = g_nestgate_depth;
  raise_and_check(PSX_IRQ_CDROM);
  EXPECT_EQ(g_handled, 2u) << "outer and one nested handler";
  EXPECT_EQ(g_depth_seen_inner, 1u);
  EXPECT_EQ(g_nestgate_depth - depth_refusals, 1u) << "a third level is refused by depth";
  EXPECT_EQ(psx_get_in_exception(), 0u);
  EXPECT_EQ(ctx_.r[2], 0u);
  EXPECT_EQ(i_stat, 0u);
}

TEST_F(ExceptionDelivery, NoResumePcUsesTheSentinelAndStillReturns) {
  psx_write_word(PSX_EXCEPTION_SENTINEL, 0xFFFFFFFF);
  psx_write_word(kIMask, 1u << PSX_IRQ_GPU);
  psx_irq_raise(PSX_IRQ_GPU, 0);
  ctx_.r[2] = 0x55;
  const u64 seq = g_irqctx_seq;
  psx_check_interrupts(&ctx_);  // no block target: nothing to resume at
  ASSERT_EQ(g_handled, 1u);
  EXPECT_EQ(g_seen_epc, PSX_EXCEPTION_SENTINEL);
  EXPECT_EQ(psx_read_word(PSX_EXCEPTION_SENTINEL), 0u);
  EXPECT_EQ(ring_u32(seq, 48), 0u);
  EXPECT_EQ(ring_u32(seq, 52), PSX_EXCEPTION_SENTINEL);
  EXPECT_EQ(ring_u32(seq, 68), 1u);
  EXPECT_EQ(ctx_.r[2], 0x55u);
  EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(ExceptionDelivery, RegisterContextRestoreContinuesInsideTheSameDelivery) {
  g_mode = HandlerMode::RestoreContext;
  const u64 seq = g_irqctx_seq;
  raise_and_check(PSX_IRQ_CDROM);
  EXPECT_EQ(g_handled, 1u);
  EXPECT_EQ(ring_u32(seq, 96), 1u) << "one restore escape seen";
  EXPECT_EQ(i_stat, 0u) << "the restored path acknowledged";
  EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(ExceptionDelivery, EscapesOutOfAHandlerLeaveTheTimeBatchAsBefore) {
  // The handler's functions are abandoned by the escape, never reaching their
  // epilogues; the functions interrupted below the check must find their
  // nesting count and an empty batch, and the handler's time must be kept.
  constexpr u32 kCharge = 40;
  struct Case {
    const char* name;
    HandlerMode mode;
    s32 live_functions;  // generated functions running when the check delivers
  } cases[] = {
      {"restore escape under the outermost function", HandlerMode::RestoreContext, 1},
      {"restore escape under nested functions", HandlerMode::RestoreContext, 3},
      {"RFE escape under nested functions", HandlerMode::AckAll, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_mode = c.mode;
    g_handler_charge = kCharge;
    g_psx_cyc_bb_defer = c.live_functions;
    const u64 before = psx_get_cycle_count();
    raise_and_check(PSX_IRQ_CDROM);
    EXPECT_EQ(g_handled, 1u);
    EXPECT_EQ(g_psx_cyc_bb_defer, c.live_functions);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_GE(psx_get_cycle_count() - before, kCharge);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    g_psx_cyc_bb_defer = 0;
  }
}

TEST_F(ExceptionDelivery, ABlankHeldByAHandlerDoesNotBoundTheLookAhead) {
  // The blank cannot be processed inside the handler; stepping the devices a
  // cycle at a time until it can would make 200,000 advance calls.
  g_mode = HandlerMode::HeldBlank;
  raise_and_check(PSX_IRQ_CDROM);
  ASSERT_EQ(g_handled, 1u);
  EXPECT_LE(g_fake_advances, 2 * (200000 / PSX_SERVICE_LOOKAHEAD + 2));
  EXPECT_GT(g_fake_advances, 0u);
  EXPECT_GE(interrupts_get_cycles_since_vblank(), g_psx_vblank_cycles) << "left for a check outside the handler";
}

TEST_F(ExceptionDelivery, ABlockEndCheckHandsItsResumePcToWhatItRuns) {
  // A flush that services the devices runs them with the block's resume pc,
  // and it is put back after the check.
  const PsxDeviceTiming devices[] = {{"probe", no_event, count_advance, record_resume_pc}};
  ASSERT_EQ(psx_devices_set_timing_table(devices, 1), 1);
  psx_irq_clear_resume_latches();
  g_resume_pc_at_service = 0;
  g_psx_cyc_bb_defer = 1;  // inside a generated function: the charge stays in the batch
  psx_cyc_charge(10);
  g_psx_cyc_bb_defer = 0;
  psx_next_service_cycle = 0;  // and a service is due at the next flush
  psx_check_interrupts_at(&ctx_, kInterrupted);
  EXPECT_EQ(g_resume_pc_at_service, kInterrupted);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
  psx_devices_set_timing_table(nullptr, 0);

  // While a netplay session runs, a check with nothing pending still takes
  // the netplay path, which records the resume pc.
  g_psx_netplay_active = 1;
  psx_irq_clear_resume_latches();
  psx_check_interrupts_at(&ctx_, kInterrupted);
  g_psx_netplay_active = 0;
  EXPECT_EQ(psx_last_irq_check_pc(), kInterrupted);
  EXPECT_EQ(g_handled, 0u);
}

TEST_F(ExceptionDelivery, HandlerThreadSwitchWithoutALoopStops) {
  psx_write_word(0x80000108, kTcbPtrVar);
  psx_write_word(kTcbPtrVar, kTcbA);
  psx_write_word(kTcbA, PSX_TCB_STATUS_IN_USE);
  psx_write_word(kTcbB, PSX_TCB_STATUS_IN_USE);
  g_mode = HandlerMode::SwitchThread;
  const std::string dir = testing::TempDir() + "irq_unarmed_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::_Exit(3);
        raise_and_check(PSX_IRQ_CDROM);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), "interrupt thread switch: scheduler not running");
  std::filesystem::remove_all(dir);
}

TEST_F(ExceptionDelivery, EscapesOutsideADeliveryAreHarmless) {
  EXPECT_EQ(psx_rfe_mark_escape(7), 7u);
  EXPECT_EQ(g_rfe_escape_pending, 0u);
  EXPECT_EQ(psx_restore_state_escape(9), 9u);
  psx_exception_longjmp();  // nothing armed: returns
  ctx_.pc = 0x1234;
  EXPECT_EQ(psx_rfe_escape_check(&ctx_), 0x1234u);
}

TEST_F(ExceptionDelivery, DeliveryNeededFollowsTheGates) {
  struct Case {
    const char* name;
    u32 sr;
    u32 pending;
    u32 mask;
    int expected;
    int counter;  // slot of psx_interrupt_delivery_diag that counts the outcome
  } cases[] = {
      {"nothing pending", kSrIEc | kSrIM2, 0, 0x7FF, 0, 2},
      {"masked", kSrIEc | kSrIM2, 0x4, 0x1, 0, 2},
      {"IEc clear", kSrIM2, 0x4, 0x4, 0, 3},
      {"IM2 clear", kSrIEc, 0x4, 0x4, 0, 3},
      {"deliverable", kSrIEc | kSrIM2, 0x4, 0x4, 1, 1},
  };
  auto diag = [](u64 out[6]) { psx_interrupt_delivery_diag(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]); };
  for (const Case& c : cases) {
    sr_of(&ctx_) = c.sr;
    i_stat = c.pending;
    i_mask = c.mask;
    u64 before[6], after[6];
    diag(before);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx_), c.expected) << c.name;
    diag(after);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(after[k] - before[k], k == c.counter ? 1u : 0u) << c.name << " slot " << k;
  }
}

TEST_F(ExceptionDelivery, HandlerThatSwitchesThreadsEscapesToTheScheduler) {
  psx_write_word(0x80000108, kTcbPtrVar);
  psx_write_word(kTcbPtrVar, kTcbA);
  psx_write_word(kTcbA, PSX_TCB_STATUS_IN_USE);
  psx_write_word(kTcbB, PSX_TCB_STATUS_IN_USE);
  g_mode = HandlerMode::SwitchThread;
  volatile int escaped = 0;
  psx_scheduler_host_armed(1);
  if (setjmp(g_scheduler_jmpbuf) == 0) {
    raise_and_check(PSX_IRQ_CDROM);
  } else {
    escaped = 1;
  }
  psx_scheduler_host_armed(0);
  EXPECT_EQ(escaped, 1);
  EXPECT_EQ(g_sched_escape.code, PSX_SCHED_ESCAPE_THREAD_SWITCH);
  EXPECT_EQ(g_sched_escape.target_tcb, kTcbB);
  EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(ExceptionDelivery, SwitchUnderNestedCompiledCodeIsDeferredToTheNextServicedCheck) {
  psx_write_word(0x80000108, kTcbPtrVar);
  psx_write_word(kTcbPtrVar, kTcbA);
  psx_write_word(kTcbA, PSX_TCB_STATUS_IN_USE);
  psx_write_word(kTcbB, PSX_TCB_STATUS_IN_USE);
  g_mode = HandlerMode::SwitchThread;
  ctx_.r[5] = 0xABC;
  g_psx_dispatch_depth = 1;  // compiled code is nested on the host stack
  raise_and_check(PSX_IRQ_CDROM);
  g_psx_dispatch_depth = 0;
  ASSERT_EQ(g_handled, 1u);
  EXPECT_EQ(psx_read_word(kTcbPtrVar), kTcbA) << "interrupted thread made current again";
  EXPECT_EQ(ctx_.pc, kInterrupted);
  EXPECT_EQ(ctx_.r[5], 0xABCu);
  EXPECT_EQ(sr_of(&ctx_), kSrBEV | kSrIM2 | kSrIEc);
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx_), 1) << "a deferred switch waits";

  volatile int escaped = 0;
  psx_scheduler_host_armed(1);
  if (setjmp(g_scheduler_jmpbuf) == 0) {
    psx_check_interrupts_at(&ctx_, kInterrupted + 8);
  } else {
    escaped = 1;
  }
  psx_scheduler_host_armed(0);
  EXPECT_EQ(escaped, 1);
  EXPECT_EQ(g_sched_escape.target_tcb, kTcbB);
  EXPECT_EQ(psx_read_word(kTcbPtrVar), kTcbB);
  EXPECT_EQ(psx_read_word(kTcbA + PSX_TCB_RESUME_PC), kInterrupted + 8) << "interrupted thread saved";
  EXPECT_EQ(psx_read_word(kTcbA + PSX_TCB_REGS + 4 * 5), 0xABCu);
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx_), 0);
}

TEST_F(ExceptionDelivery, DispatchEntryCheckSkipsARepeatAtTheSameCycleAndPc) {
  // An unacknowledged interrupt under hold-off keeps the checks on the path
  // that records where and when they ran.
  g_mode = HandlerMode::NoAck;
  raise_and_check(PSX_IRQ_CDROM);
  ASSERT_EQ(g_handled, 1u);
  psx_check_interrupts_at(&ctx_, 0x80010000);
  EXPECT_EQ(psx_interrupt_last_refusal(), 0x202u);
  const u64 checks = psx_interrupt_total_checks();
  EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0xA0010000), 1) << "aliases of one pc match";
  EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0x80010004), 0);
  psx_check_interrupts_dispatch_entry(&ctx_, 0x00010000);
  EXPECT_EQ(psx_interrupt_total_checks(), checks);
  psx_advance_cycles(1);
  EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0x80010000), 0);
  psx_check_interrupts_dispatch_entry(&ctx_, 0x80010000);
  EXPECT_EQ(psx_interrupt_total_checks(), checks + 1);
}

TEST_F(ExceptionDelivery, SnapshotSafetyOfAPendingInterpreterResumeSite) {
  struct Case {
    const char* name;
    u32 site;
    u32 safe_pc;
    u32 pc;
    int host_calls;
    int expected;
  } cases[] = {
      {"no site pending", 0, 0, 0x80010000, 0, 1},
      {"no site but a host call runs", 0, 0, 0x80010000, 1, 0},
      {"site 1 at its pc", 1, 0x80010000, 0xA0010000, 0, 1},
      {"site 5 is never safe", 5, 0x80010000, 0x80010000, 0, 0},
      {"site 6 at another pc", 6, 0x80010000, 0x80010004, 0, 0},
      {"unaligned pc", 2, 0x80010000, 0x80010002, 0, 0},
      {"site without a safe pc", 3, 0, 0x80010000, 0, 0},
      {"site number out of range", 9, 0x80010000, 0x80010000, 0, 0},
  };
  for (const Case& c : cases) {
    g_cosim_dirty_pump_site = c.site;
    g_dirty_safe_resume_pc = c.safe_pc;
    for (int i = 0; i < c.host_calls; i++) psx_snapshot_host_call_begin();
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.expected) << c.name;
    psx_snapshot_host_call_reset();
  }
  g_cosim_dirty_pump_site = 0;
  g_dirty_safe_resume_pc = 0;
}

TEST_F(ExceptionDelivery, LastVBlankDeliveryIsLoggedFromTheRing) {
  psx_write_word(kIMask, 1u << PSX_IRQ_VBLANK);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  ctx_.r[2] = 0x42;
  psx_check_interrupts_at(&ctx_, kInterrupted);
  ASSERT_EQ(g_handled, 1u);
  testing::internal::CaptureStderr();
  interrupts_log_last_vblank_irqctx(nullptr);
  const std::string line = testing::internal::GetCapturedStderr();
  char expected[96];
  std::snprintf(expected, sizeof expected, "trelvan: rb irqctx ? vb seq=%llu ",
                static_cast<unsigned long long>(g_irqctx_seq - 1));
  EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
  EXPECT_NE(line.find(" restored=1 same_thr=1 reason=1 exit_pc=bfc02100 epc=bfc02100 v0_exit=dead0001 "
                      "v0_saved=00000042 "),
            std::string::npos)
      << line;
}

TEST(VideoTiming, SwitchingStandardBumpsGenerationOnce) {
  psx_video_timing_set_pal(0);
  const u32 gen = psx_video_timing_generation();
  EXPECT_EQ(psx_video_timing_set_pal(1), 1);
  EXPECT_EQ(psx_video_timing_set_pal(1), 0);
  EXPECT_EQ(psx_video_timing_generation(), gen + 1);
  EXPECT_EQ(psx_video_timing_is_pal(), 1);
  EXPECT_EQ(g_psx_vblank_cycles, PSX_PAL_VBLANK_CYCLES);
  EXPECT_EQ(g_psx_hblank_cycles, PSX_PAL_HBLANK_CYCLES);
  EXPECT_EQ(g_psx_lines_per_frame, PSX_PAL_LINES_PER_FRAME);
  EXPECT_EQ(psx_video_timing_set_pal(0), 1);
  EXPECT_EQ(g_psx_vblank_cycles, PSX_NTSC_VBLANK_CYCLES);
}

TEST(VerticalBlank, CountsFramePeriodsAndRaisesInterruptZero) {
  interrupts_init();
  psx_video_timing_set_pal(0);
  const u64 raises = g_vblank_raise_count;
  EXPECT_EQ(interrupts_cycles_to_vblank(), PSX_NTSC_VBLANK_CYCLES);
  interrupts_advance_cycles(PSX_NTSC_VBLANK_CYCLES - 1);
  EXPECT_EQ(i_stat & 1u, 0u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
  interrupts_advance_cycles(1 + 2 * PSX_NTSC_VBLANK_CYCLES + 5);
  EXPECT_EQ(g_vblank_raise_count - raises, 3u);
  EXPECT_EQ(i_stat & 1u, 1u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
  i_stat = 0;
}

}  // namespace

namespace {

TEST(NextInterruptEvent, IsTheNearestEnabledSource) {
  interrupts_init();
  timers_init();
  psx_video_timing_set_pal(0);
  interrupts_set_cycles_since_vblank(1000);
  timers_write(PSX_TIMERS_BASE + 8, 300);
  timers_write(PSX_TIMERS_BASE + 4, PSX_TMODE_IRQ_AT_TARGET | PSX_TMODE_REPEAT);
  struct Case {
    const char* name;
    u32 mask;
    u32 expected;
  } cases[] = {
      {"nothing enabled", 0, 0xFFFFFFFFu},
      {"vertical blank only", 1u << PSX_IRQ_VBLANK, PSX_NTSC_VBLANK_CYCLES - 1000},
      {"timer 0 only", 1u << PSX_IRQ_TIMER0, 300},
      {"both: the timer is nearer", (1u << PSX_IRQ_VBLANK) | (1u << PSX_IRQ_TIMER0), 300},
  };
  for (const Case& c : cases) {
    i_mask = c.mask;
    EXPECT_EQ(cycles_to_next_event(), c.expected) << c.name;
  }
  i_mask = 0;
  interrupts_set_cycles_since_vblank(0);
  timers_init();
}

}  // namespace
