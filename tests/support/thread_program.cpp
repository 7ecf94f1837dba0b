#include "support/thread_program.h"

#include "core/bus.h"
#include "core/cycles.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/syscall.h"
#include "support/guest_machine.h"
#include "support/test_backend.h"

namespace thread_program {
namespace {

enum : u32 { zero = 0, at = 1, v0 = 2, a0 = 4, a1 = 5, t0 = 8, t1 = 9, s0 = 16, k0 = 26, sp = 29, ra = 31 };

constexpr u32 kAMain = 0xBFC01000;
constexpr u32 kAAfterSwitch = 0xBFC01030;  // continuation after A's ChangeThread
constexpr u32 kBMain = 0xBFC02000;
constexpr u32 kBAfterSwitch = 0xBFC02020;
constexpr u32 kHandler = 0xBFC03000;  // reached through the jump stub at the RAM vector
constexpr u32 kIStat = 0x1F801070;
constexpr u32 kIMask = 0x1F801074;

// The generated shape: one step per instruction, uncached ROM fetches, and at
// every block end a batch flush and an interrupt check.
void ins(CPUState* ctx, u32 pc) {
  psx_icache_fetch(ctx, pc);
  psx_cyc_step(ctx, 1);
}
void block_end(CPUState* ctx, u32 next) {
  psx_cyc_batch_flush();
  psx_check_interrupts_at(ctx, next);
}
void store(CPUState* ctx, u32 pc, u32 address, u32 value) {
  g_debug_last_store_pc = pc;
  ctx->write_word(address, value);
}

// Reset: kernel words, TCBs, handler, interrupt mask and SR, then J to A.
void reset(CPUState* ctx) {
  u32 pc = kResetVector;
  auto put = [&](u32 address, u32 value) {
    ins(ctx, pc);
    store(ctx, pc, address, value);
    pc += 4;
  };
  put(0x108, kTcbPtrVar);
  put(0x110, kTcbArray);
  put(0x114, 2 * 192);
  put(kTcbPtrVar, kTcbA);
  put(kTcbA, 0x4000);
  put(kTcbB, 0x4000);
  put(kTcbB + 0x88, kBMain);                  // B starts at its entry
  put(kTcbB + 0x08 + 4 * sp, 0x801FE000);    // with a stack of its own
  put(kTcbB + 0x94, 0x404);                  // SR pushed: pops to IEc | IM2
  put(0x80000080, 0x3C1ABFC0);               // RAM vector stub: lui k0, 0xBFC0
  put(0x80000084, 0x275A3000);               //                  addiu k0, k0, 0x3000
  put(kIMask, 1);                            // vertical blank only
  ins(ctx, pc);                              // mtc0 t0, SR
  ctx->cop0[PSX_COP0_SR] = 0x401;
  pc += 4;
  ins(ctx, pc);                              // j A
  ins(ctx, pc + 4);
  block_end(ctx, kAMain);
  ctx->pc = kAMain;
}

// Interrupt handler: count, acknowledge, return by RFE.
void handler(CPUState* ctx) {
  ins(ctx, kHandler);                        // mfc0 k0, EPC
  ctx->r[k0] = ctx->cop0[PSX_COP0_EPC];
  ins(ctx, kHandler + 4);
  store(ctx, kHandler + 4, kVblankCount, ctx->read_word(kVblankCount) + 1);
  ins(ctx, kHandler + 8);
  store(ctx, kHandler + 8, kIStat, 0);
  ins(ctx, kHandler + 12);                   // jr k0 ; rfe
  u32& sr = ctx->cop0[PSX_COP0_SR];
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  psx_rfe_mark_escape(0);
  block_end(ctx, ctx->r[k0]);
  ctx->pc = ctx->r[k0];
}

// ChangeThread as the BIOS call site does it: ra = the instruction after the
// SYSCALL, a0 = 3, a1 = target. Returns 1 when the dispatcher takes over.
u32 change_thread(CPUState* ctx, u32 pc, u32 target, u32 after) {
  ins(ctx, pc);
  ctx->r[ra] = after;
  ins(ctx, pc + 4);
  ctx->r[a0] = 3;
  ins(ctx, pc + 8);
  ctx->r[a1] = target;
  ins(ctx, pc + 12);
  ctx->pc = pc + 12;
  return psx_syscall(ctx, ctx->r[v0]);
}

// Thread A from its continuation point: spins until enough vertical blanks
// have been taken, switching to B after the first, then ends its chain.
void a_loop(CPUState* ctx) {
  for (;;) {
    ins(ctx, kAAfterSwitch);                 // lw t0, 0x200(zero)
    ctx->r[t0] = ctx->read_word(kVblankCount);
    ins(ctx, kAAfterSwitch + 4);             // sltiu t1, t0, 3
    ctx->r[t1] = ctx->r[t0] < kVblanksToRun;
    ins(ctx, kAAfterSwitch + 8);             // bne t1, zero, loop
    ins(ctx, kAAfterSwitch + 12);
    if (!ctx->r[t1]) break;
    block_end(ctx, kAAfterSwitch);
    if (ctx->read_word(kThreadBRuns) == 0 && ctx->r[t0] >= 1) {
      store(ctx, kAAfterSwitch + 16, kASwitchedAt, ctx->r[t0]);
      if (change_thread(ctx, kAAfterSwitch + 20, kTcbB, kAAfterSwitch) != 0) return;
    }
  }
  store(ctx, kAAfterSwitch + 36, kASavedS0, ctx->r[s0]);
  ins(ctx, kAAfterSwitch + 40);
  psx_cyc_batch_flush();
  ctx->pc = 0;  // the program is done: the chain ends
}

void a_main(CPUState* ctx) {
  ins(ctx, kAMain);                          // lui/ori s0, marker
  ctx->r[s0] = kS0Marker;
  a_loop(ctx);
}

void a_after_switch(CPUState* ctx) { a_loop(ctx); }

void b_main(CPUState* ctx) {
  ins(ctx, kBMain);
  ctx->r[s0] = 0xBBBB0000;                   // clobbers s0: A's copy must survive
  store(ctx, kBMain + 4, kThreadBRuns, ctx->read_word(kThreadBRuns) + 1);
  block_end(ctx, kBMain + 8);
  if (change_thread(ctx, kBMain + 8, kTcbA, kBAfterSwitch) != 0) return;
  ctx->pc = kBAfterSwitch;
}

void b_after_switch(CPUState* ctx) {
  ins(ctx, kBAfterSwitch);
  psx_cyc_batch_flush();
  ctx->pc = 0;
}

}  // namespace

void install(GuestMachine& m) {
  TestBackend& b = TestBackend::create("THREADS");
  b.rom_identity(m.rom)
      .entry(kResetVector & 0x1FFFFFFF, reset)
      .entry(kHandler & 0x1FFFFFFF, handler)
      .entry(kAMain & 0x1FFFFFFF, a_main)
      .entry(kAAfterSwitch & 0x1FFFFFFF, a_after_switch)
      .entry(kBMain & 0x1FFFFFFF, b_main)
      .entry(kBAfterSwitch & 0x1FFFFFFF, b_after_switch);
  b.build();
  b.activate();
}

}  // namespace thread_program
