// Hand-written generated-shape functions with the data-shard calls compiled
// in; the comments give the guest address and instruction each step mirrors.
#include "support/datashard_guest_functions.h"

#include "core/cycles.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/syscall.h"
#include "dyncode/data_shards.h"

u32 g_dsg_body_runs = 0;

namespace {

constexpr u32 R(u32 r) { return 1u << r; }
constexpr u32 kNone = 1;
enum : u32 { at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, t8 = 24, sp = 29, ra = 31 };

// Prologue; false when a shard was applied (the body is skipped, pc = ra).
bool enter(CPUState* ctx, u32 entry) {
  ++g_psx_cyc_bb_defer;
  g_psx_last_fn_entry = entry & 0x1FFFFFFF;
  if (psx_datashard_enter(ctx, entry)) {
    if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
    return false;
  }
  ++g_dsg_body_runs;
  return true;
}

// jr ra ; nop, leaving through psx_datashard_ret.
void leave(CPUState* ctx) {
  psx_cyc_step(ctx, R(ra));
  const u32 target = ctx->r[ra];
  psx_cyc_step(ctx, kNone);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(ctx, target);
  ctx->pc = target;
  psx_datashard_ret(ctx);
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

u32 load_word(CPUState* ctx, u32 base, u32 offset) {
  psx_cyc_step(ctx, R(base));
  return ctx->read_word(ctx->r[base] + offset);
}

void store_word(CPUState* ctx, u32 pc, u32 base, u32 offset, u32 value) {
  psx_cyc_step(ctx, R(base));
  g_debug_last_store_pc = pc;
  ctx->write_word(ctx->r[base] + offset, value);
}

}  // namespace

extern "C" void dsg_word_rw(CPUState* ctx) {
  u32* r = ctx->r;
  if (!enter(ctx, kDsgWordRw)) return;
  r[t0] = load_word(ctx, a0, 0);  // 00 lw t0, 0(a0)
  psx_cyc_step(ctx, R(t0));       // 04 addiu t0, t0, 1
  r[t0] += 1;
  store_word(ctx, kDsgWordRw + 8, a0, 0, r[t0]);  // 08 sw t0, 0(a0)
  r[v0] = load_word(ctx, a0, 0);                  // 0C lw v0, 0(a0)
  leave(ctx);                                     // 10 jr ra
}

extern "C" void dsg_sum(CPUState* ctx) {
  u32* r = ctx->r;
  if (!enter(ctx, kDsgSum)) return;
  r[t0] = load_word(ctx, a0, 0);  // 00 lw t0, 0(a0)
  r[t1] = load_word(ctx, a0, 4);  // 04 lw t1, 4(a0)
  psx_cyc_step(ctx, R(t0) | R(t1));  // 08 addu t2, t0, t1
  r[t2] = r[t0] + r[t1];
  store_word(ctx, kDsgSum + 12, a1, 0, r[t2]);  // 0C sw t2, 0(a1)
  psx_cyc_step(ctx, R(t2));  // 10 move v0, t2
  r[v0] = r[t2];
  psx_cyc_step(ctx, R(t0));  // 14 move v1, t0
  r[v1] = r[t0];
  psx_cyc_step(ctx, R(t1));  // 18 move t8, t1
  r[t8] = r[t1];
  psx_cyc_step(ctx, R(t0));  // 1C mthi t0
  ctx->hi = r[t0];
  psx_cyc_step(ctx, R(t1));  // 20 mtlo t1
  ctx->lo = r[t1];
  leave(ctx);  // 24 jr ra
}

extern "C" void dsg_bytes(CPUState* ctx) {
  u32* r = ctx->r;
  if (!enter(ctx, kDsgBytes)) return;
  psx_cyc_step(ctx, R(a0));  // 00 lbu t0, 0(a0)
  r[t0] = ctx->read_byte(r[a0]);
  psx_cyc_step(ctx, R(t0));  // 04 addiu v0, t0, 1
  r[v0] = r[t0] + 1;
  psx_cyc_step(ctx, R(a1) | R(v0));  // 08 sb v0, 0(a1)
  g_debug_last_store_pc = kDsgBytes + 8;
  ctx->write_byte(r[a1], r[v0]);
  leave(ctx);  // 0C jr ra
}

extern "C" void dsg_read_io(CPUState* ctx) {
  u32* r = ctx->r;
  if (!enter(ctx, kDsgReadIo)) return;
  psx_cyc_step(ctx, R(at));  // 00 lui at, 0x1F80
  r[at] = 0x1F800000;
  r[t0] = load_word(ctx, at, 0x1070);  // 04 lw t0, 0x1070(at)
  psx_cyc_step(ctx, R(t0));            // 08 move v0, t0
  r[v0] = r[t0];
  leave(ctx);  // 0C jr ra
}

extern "C" void dsg_recurse(CPUState* ctx) {
  u32* r = ctx->r;
  if (!enter(ctx, kDsgRecurse)) return;
  psx_cyc_step(ctx, R(sp));  // 00 addiu sp, sp, -8
  r[sp] -= 8;
  store_word(ctx, kDsgRecurse + 4, sp, 0, r[ra]);  // 04 sw ra, 0(sp)
  psx_cyc_step(ctx, R(a0));                        // 08 beq a0, zero, 18
  const bool done = r[a0] == 0;
  psx_cyc_step(ctx, R(a0));  // 0C addiu a0, a0, -1 (delay slot)
  r[a0] -= 1;
  if (!done) {
    psx_cyc_step(ctx, kNone);  // 10 jal kDsgRecurse
    psx_cyc_step(ctx, kNone);  // 14 nop
    r[ra] = kDsgRecurseLink;
    psx_cyc_batch_flush();
    dsg_recurse(ctx);
  }
  r[ra] = load_word(ctx, sp, 0);  // 18 lw ra, 0(sp)
  psx_cyc_step(ctx, R(sp));       // 1C addiu sp, sp, 8
  r[sp] += 8;
  leave(ctx);  // 20 jr ra
}

extern "C" void dsg_scratch(CPUState* ctx) {
  u32* r = ctx->r;
  if (!enter(ctx, kDsgScratch)) return;
  psx_cyc_step(ctx, R(at));  // 00 lui at, 0x1F80
  r[at] = 0x1F800000;
  store_word(ctx, kDsgScratch + 4, at, 0x10, r[a1]);  // 04 sw a1, 0x10(at)
  psx_cyc_step(ctx, R(a1));                           // 08 move v0, a1
  r[v0] = r[a1];
  leave(ctx);  // 0C jr ra
}

extern "C" void dsg_spin(CPUState* ctx) {
  if (!enter(ctx, kDsgSpin)) return;
  // The whole body's cost at once, and no per-instruction steps, so the
  // recorded cycles are exactly a0.
  psx_cyc_charge(ctx->r[a0]);
  ctx->r[v0] = ctx->r[a0];
  const u32 target = ctx->r[ra];
  psx_cyc_batch_flush();
  ctx->pc = target;
  psx_datashard_ret(ctx);
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

extern "C" void dsg_change_thread(CPUState* ctx) {
  u32* r = ctx->r;
  if (!enter(ctx, kDsgChangeThread)) return;
  psx_cyc_step(ctx, kNone);  // 00 addiu a0, zero, 3
  r[a0] = 3;
  psx_cyc_step(ctx, kNone);  // 04 syscall
  ctx->pc = kDsgChangeThread + 4;
  if (psx_syscall(ctx, 0x0000000C) != 0) {
    if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
    return;
  }
  leave(ctx);  // 08 jr ra
}

extern "C" void dsg_note_mmio(CPUState* ctx) {
  u32* r = ctx->r;
  if (!enter(ctx, kDsgNoteMmio)) return;
  ds_note_mmio();            // the device access the generated code reports
  psx_cyc_step(ctx, R(a0));  // 00 move v0, a0
  r[v0] = r[a0];
  leave(ctx);  // 04 jr ra
}
