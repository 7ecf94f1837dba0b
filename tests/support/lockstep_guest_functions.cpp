// Hand-written generated-shape functions with the lockstep calls compiled in;
// the comments give the guest address and instruction each step mirrors.
#include "support/lockstep_guest_functions.h"

#include "core/bus.h"
#include "core/cycles.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "dyncode/lockstep.h"

u32 g_lsg_variant = LSG_FAITHFUL;
u32 g_lsg_live_pc_zero = 0;
u32 g_lsg_brackets = 1;
void (*g_lsg_around_exit)(int after) = nullptr;

namespace {

constexpr u32 R(u32 r) { return 1u << r; }
enum : u32 { zero = 0, v0 = 2, a0 = 4, t0 = 8, t1 = 9, t2 = 10, t3 = 11, ra = 31 };

void enter(CPUState* ctx, u32 entry) {
  ++g_psx_cyc_bb_defer;
  g_psx_last_fn_entry = entry & 0x1FFFFFFF;
  if (g_lsg_brackets) ls_func_enter(entry, ctx);
}

void leader(CPUState* ctx, u32 pc) { ls_at_leader(pc & 0x1FFFFFFF, ctx); }

void block_end(CPUState* ctx, u32 next) {
  psx_cyc_batch_flush();
  psx_check_interrupts_at(ctx, next);
}

u32 load_word(CPUState* ctx, u32 rt, u32 base, u32 offset) {
  psx_cyc_step(ctx, R(base));
  return psx_cyc_load_word(ctx, ctx->r[base] + offset, rt, R(base));
}

// jr ra ; nop, leaving through ls_func_exit.
void leave(CPUState* ctx, u32 entry) {
  psx_cyc_step(ctx, R(ra));
  const u32 target = ctx->r[ra];
  psx_cyc_step(ctx, 1);
  block_end(ctx, target);
  ctx->pc = g_lsg_live_pc_zero ? 0 : target;
  if (g_lsg_around_exit) g_lsg_around_exit(0);
  if (g_lsg_brackets) ls_func_exit(entry, ctx, 1);
  if (g_lsg_around_exit) g_lsg_around_exit(1);
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

}  // namespace

extern "C" void lsg_sum(CPUState* ctx) {
  u32* r = ctx->r;
  enter(ctx, kLsgSum);
  leader(ctx, kLsgSum);
  r[t0] = load_word(ctx, t0, a0, 0);                                         // 200 lw t0, 0(a0)
  r[t1] = load_word(ctx, t1, a0, g_lsg_variant == LSG_READ_OTHER ? 20 : 4);  // 204 lw t1, 4(a0)
  psx_cyc_step(ctx, R(t0) | R(t1));                                          // 208 addu t2, t0, t1
  r[t2] = r[t0] + r[t1];
  psx_cyc_step(ctx, R(a0) | R(t2));  // 20C sw t2, 8(a0)
  g_debug_last_store_pc = kLsgSumStore;
  ctx->write_word(r[a0] + 8, g_lsg_variant == LSG_STORE_OTHER ? r[t2] + 1 : r[t2]);
  psx_cyc_step(ctx, R(t2));  // 210 beq t2, zero, 224
  const bool taken = r[t2] == 0;
  psx_cyc_step(ctx, R(t2));  // 214 addiu v0, t2, 1 (delay slot)
  r[v0] = r[t2] + 1;
  block_end(ctx, taken ? kLsgSumJoinLeader : kLsgSumFallLeader);
  if (!taken) {
    leader(ctx, kLsgSumFallLeader);
    if (g_lsg_variant == LSG_MISSING_READ) {
      psx_cyc_step(ctx, R(a0));
      r[t3] = 0;
    } else {
      r[t3] = load_word(ctx, t3, a0, 12);  // 218 lw t3, 12(a0)
    }
    psx_cyc_step(ctx, 1);              // 21C nop
    psx_cyc_step(ctx, R(v0) | R(t3));  // 220 addu v0, v0, t3
    r[v0] = r[v0] + r[t3];
    if (g_lsg_variant == LSG_EXTRA_READ) (void)psx_cyc_load_word(ctx, r[a0] + 16, zero, R(a0));
  }
  leader(ctx, kLsgSumJoinLeader);
  if (g_lsg_variant == LSG_OTHER_V0) r[v0] += 1;
  leave(ctx, kLsgSum);  // 224 jr ra ; 228 nop
}

extern "C" void lsg_many_reads(CPUState* ctx) {
  u32* r = ctx->r;
  enter(ctx, kLsgManyReads);
  leader(ctx, kLsgManyReads);
  psx_cyc_step(ctx, 1);  // 300 lui t0, 1
  r[t0] = 0x10000;
  psx_cyc_step(ctx, R(t0));  // 304 addiu t0, t0, 1
  r[t0] += 1;
  do {
    leader(ctx, kLsgManyReadsLoop);
    r[t1] = load_word(ctx, t1, a0, 0);  // 308 lw t1, 0(a0)
    psx_cyc_step(ctx, R(t0));           // 30C addiu t0, t0, -1
    r[t0] -= 1;
    psx_cyc_step(ctx, R(t0));  // 310 bne t0, zero, 308
    psx_cyc_step(ctx, 1);      // 314 nop
    block_end(ctx, r[t0] ? kLsgManyReadsLoop : kLsgManyReadsExit);
  } while (r[t0] != 0);
  leader(ctx, kLsgManyReadsExit);
  leave(ctx, kLsgManyReads);  // 318 jr ra ; 31C nop
}

std::vector<std::string> lsg_sum_source() {
  return {"lw $t0, 0($a0)",
          "lw $t1, 4($a0)",
          "addu $t2, $t0, $t1",
          "sw $t2, 8($a0)",
          "beq $t2, $zero, 1f",
          "addiu $v0, $t2, 1",
          "lw $t3, 12($a0)",
          "nop",
          "addu $v0, $v0, $t3",
          "1: jr $ra",
          "nop"};
}

std::vector<std::string> lsg_many_reads_source() {
  return {"lui $t0, 1",
          "addiu $t0, $t0, 1",
          "1: lw $t1, 0($a0)",
          "addiu $t0, $t0, -1",
          "bne $t0, $zero, 1b",
          "nop",
          "jr $ra",
          "nop"};
}
