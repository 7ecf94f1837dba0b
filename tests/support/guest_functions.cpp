// Hand-written generated-shape guest functions. Each mirrors what the code
// generator emits for the listed MIPS instructions; the instruction comments
// give the guest address and the instruction.
#include "support/guest_functions.h"
#include "core/bus.h"
#include "core/cycles.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/syscall.h"
#include "core/traps.h"

u32 g_guest_probe_batch = 0;
s32 g_guest_probe_defer = 0;

namespace {

constexpr u32 R(u32 r) { return 1u << r; }
constexpr u32 kNone = 1;  // instructions that name no register
enum : u32 { zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, k0 = 26, sp = 29, ra = 31 };

inline void prologue(u32 key) {
  ++g_psx_cyc_bb_defer;
  g_psx_last_fn_entry = key;
}

// Every exit: the outermost generated function flushes the batch.
inline void epilogue() {
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// Uncached (KSEG1) code fetches before every instruction.
inline void fetch_step(CPUState* ctx, u32 pc, u32 mask) {
  psx_icache_fetch(ctx, pc);
  psx_cyc_step(ctx, mask);
}

// Cached code fetches only at entry, block starts and new 16-byte lines.
inline void step(CPUState* ctx, u32 mask) { psx_cyc_step(ctx, mask); }

inline u32 block_end(CPUState* ctx, u32 next) {
  psx_cyc_batch_flush();
  return psx_check_interrupts_at(ctx, next);
}

inline u32 sext16(u32 imm) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(imm))); }

inline void set(CPUState* ctx, u32 r, u32 v) {
  if (r != 0) ctx->r[r] = v;
}

// JR ra ; NOP, then leave to the link address.
inline void return_via_ra(CPUState* ctx, u32 jr_pc) {
  fetch_step(ctx, jr_pc, R(ra));
  const u32 target = ctx->r[ra];
  fetch_step(ctx, jr_pc + 4, kNone);
  block_end(ctx, target);
  ctx->pc = target;
  epilogue();
}

}  // namespace

extern "C" {

void guest_leaf(CPUState* ctx) {
  prologue(0x1FC01000);
  fetch_step(ctx, 0xBFC01000, R(v0));  // addiu v0, zero, 5
  set(ctx, v0, 5);
  return_via_ra(ctx, 0xBFC01004);  // jr ra ; nop
}

void guest_caller(CPUState* ctx) {
  prologue(0x1FC01100);
  if (ctx->pc != 0) {
    const u32 resume = ctx->pc;
    ctx->pc = 0;
    if (resume == kGuestCallerResume) goto resume_110;
  }
  fetch_step(ctx, 0xBFC01100, R(sp));  // addiu sp, sp, -8
  set(ctx, sp, ctx->r[sp] + sext16(0xFFF8));
  fetch_step(ctx, 0xBFC01104, R(sp) | R(ra));  // sw ra, 0(sp)
  {
    const u32 addr = ctx->r[sp];
    if (addr & 3) {
      psx_unaligned_access(ctx, addr, 0xBFC01104);
      epilogue();
      return;
    }
    g_debug_last_store_pc = 0xBFC01104;
    ctx->write_word(addr, ctx->r[ra]);
  }
  fetch_step(ctx, 0xBFC01108, kNone);  // jal 0xBFC01000
  set(ctx, ra, kGuestCallerResume);
  fetch_step(ctx, 0xBFC0110C, R(ra));  // addiu ra, zero, 1 (delay slot)
  set(ctx, ra, 1);
  set(ctx, ra, kGuestCallerResume);
  block_end(ctx, kGuestLeaf);
  ctx->pc = kGuestLeaf;
  epilogue();
  return;

resume_110:
  fetch_step(ctx, 0xBFC01110, R(sp));  // lw ra, 0(sp)
  {
    const u32 addr = ctx->r[sp];
    if (addr & 3) {
      psx_unaligned_access(ctx, addr, 0xBFC01110);
      epilogue();
      return;
    }
    set(ctx, ra, psx_cyc_load_word(ctx, addr, ra, R(sp)));
  }
  fetch_step(ctx, 0xBFC01114, R(sp));  // addiu sp, sp, 8
  set(ctx, sp, ctx->r[sp] + 8);
  fetch_step(ctx, 0xBFC01118, R(v1) | R(v0));  // addiu v1, v0, 1
  set(ctx, v1, ctx->r[v0] + 1);
  return_via_ra(ctx, 0xBFC0111C);
}

void guest_caller_cont_BFC01110(CPUState* ctx) {
  ctx->pc = kGuestCallerResume;
  guest_caller(ctx);
}

void guest_load_bytes(CPUState* ctx) {
  prologue(0x1FC01200);
  fetch_step(ctx, 0xBFC01200, R(a0));  // lb v0, 0(a0)
  set(ctx, v0, static_cast<u32>(static_cast<s32>(static_cast<s8>(psx_cyc_load_byte(ctx, ctx->r[a0], v0, R(a0))))));
  fetch_step(ctx, 0xBFC01204, R(a0));  // lbu v1, 0(a0)
  set(ctx, v1, psx_cyc_load_byte(ctx, ctx->r[a0], v1, R(a0)));
  return_via_ra(ctx, 0xBFC01208);
}

void guest_store_word(CPUState* ctx) {
  prologue(0x1FC01300);
  fetch_step(ctx, 0xBFC01300, R(a0) | R(a1));  // sw a1, 0(a0)
  const u32 addr = ctx->r[a0];
  if (addr & 3) {
    psx_unaligned_access(ctx, addr, 0xBFC01300);
    epilogue();
    return;
  }
  g_debug_last_store_pc = 0xBFC01300;
  ctx->write_word(addr, ctx->r[a1]);
  return_via_ra(ctx, 0xBFC01304);
}

void guest_addi(CPUState* ctx) {
  prologue(0x1FC01400);
  fetch_step(ctx, 0xBFC01400, R(v0) | R(a0));  // addi v0, a0, 8
  const s32 lhs = static_cast<s32>(ctx->r[a0]);
  s32 sum;
  if (__builtin_add_overflow(lhs, 8, &sum)) {
    ctx->pc = 0xBFC01400;
    psx_arith_overflow(ctx);
  }
  set(ctx, v0, static_cast<u32>(sum));
  return_via_ra(ctx, 0xBFC01404);
}

void guest_addiu(CPUState* ctx) {
  prologue(0x1FC01410);
  fetch_step(ctx, 0xBFC01410, R(v1) | R(a0));  // addiu v1, a0, 8
  set(ctx, v1, ctx->r[a0] + 8);
  return_via_ra(ctx, 0xBFC01414);
}

void guest_syscall(CPUState* ctx) {
  prologue(0x1FC01500);
  fetch_step(ctx, 0xBFC01500, kNone);  // syscall
  ctx->pc = 0xBFC01500;
  if (psx_syscall(ctx, ctx->r[v0]) != 0) {
    epilogue();
    return;
  }
  fetch_step(ctx, 0xBFC01504, R(v1));  // addiu v1, zero, 7
  set(ctx, v1, 7);
  return_via_ra(ctx, 0xBFC01508);
}

void guest_rfe_return(CPUState* ctx) {
  prologue(0x1FC01600);
  fetch_step(ctx, 0xBFC01600, R(k0));  // jr k0
  const u32 target = ctx->r[k0];
  fetch_step(ctx, 0xBFC01604, kNone);  // rfe (delay slot)
  u32& sr = ctx->cop0[PSX_COP0_SR];
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xF);
  psx_rfe_mark_escape(0);
  block_end(ctx, target);
  ctx->pc = target;
  epilogue();
}

void guest_outer_syscall(CPUState* ctx) {
  prologue(0x1FC01700);
  fetch_step(ctx, 0xBFC01700, R(a0));  // addiu a0, zero, 0x10
  set(ctx, a0, 0x10);
  fetch_step(ctx, 0xBFC01704, kNone);  // syscall
  ctx->pc = 0xBFC01704;
  if (psx_syscall(ctx, ctx->r[v0]) != 0) {
    g_guest_probe_batch = g_psx_cyc_batch;
    g_guest_probe_defer = g_psx_cyc_bb_defer;
    epilogue();
    return;
  }
  return_via_ra(ctx, 0xBFC01708);
}

void guest_jal_delay_ra(CPUState* ctx) {
  prologue(0x1FC000F4);
  fetch_step(ctx, 0xBFC000F4, kNone);  // jal 0xBFC01000
  set(ctx, ra, 0xBFC000FC);
  fetch_step(ctx, 0xBFC000F8, R(ra));  // addiu ra, zero, 1 (delay slot)
  set(ctx, ra, 1);
  set(ctx, ra, 0xBFC000FC);
  block_end(ctx, kGuestLeaf);
  ctx->pc = kGuestLeaf;
  epilogue();
}

void guest_kernel_marker(CPUState* ctx) {
  prologue(0x5C0);
  psx_icache_fetch(ctx, 0x5C0);
  step(ctx, R(v0));  // addiu v0, zero, 0x5C0
  set(ctx, v0, 0x5C0);
  step(ctx, R(ra));  // jr ra
  const u32 target = ctx->r[ra];
  step(ctx, kNone);  // nop
  block_end(ctx, target);
  ctx->pc = target;
  epilogue();
}

void guest_irq_ack_handler(CPUState* ctx) {
  prologue(0x80);
  psx_icache_fetch(ctx, 0x80000080);
  step(ctx, R(k0));  // mfc0 k0, EPC
  set(ctx, k0, ctx->cop0[PSX_COP0_EPC]);
  step(ctx, R(at));  // lui at, 0x1F80
  set(ctx, at, 0x1F800000);
  step(ctx, R(at));  // sw zero, 0x1070(at)
  g_debug_last_store_pc = 0x80000088;
  ctx->write_word(ctx->r[at] + 0x1070, 0);
  step(ctx, R(k0));  // jr k0
  const u32 target = ctx->r[k0];
  psx_icache_fetch(ctx, 0x80000090);
  step(ctx, kNone);  // rfe (delay slot)
  u32& sr = ctx->cop0[PSX_COP0_SR];
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xF);
  psx_rfe_mark_escape(0);
  block_end(ctx, target);
  ctx->pc = target;
  epilogue();
}

void guest_nested_leave_handler(CPUState* ctx) {
  prologue(0x80);
  psx_icache_fetch(ctx, 0x80000080);
  step(ctx, kNone);  // mtc0 zero, EPC
  ctx->cop0[PSX_COP0_EPC] = 0;
  step(ctx, R(a0));  // addiu a0, zero, 3
  set(ctx, a0, 3);
  step(ctx, kNone);  // syscall
  ctx->pc = 0x80000088;
  if (psx_syscall(ctx, ctx->r[v0]) != 0) {
    epilogue();
    return;
  }
  psx_icache_fetch(ctx, 0x80000090);
  step(ctx, kNone);  // j 0 ; nop: end the chain
  block_end(ctx, 0);
  ctx->pc = 0;
  epilogue();
}

}  // extern "C"
