// One R3000 instruction of guest code against the CPU context, with the same
// memory callbacks, cycle accounting and GTE entry points compiled code uses,
// so interpreted and compiled code can take over from each other at any
// instruction boundary.
#include <cstring>
#include <initializer_list>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/game_module.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mips_fields.h"
#include "core/syscall.h"
#include "core/traps.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interp_widescreen.h"
#include "dyncode/interpreter.h"
#include "geometry/draw_distance_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/ws_site_list.h"
#include "mods/mod_runtime_hooks.h"

u64 g_dirty_ram_aborts = 0;
u32 g_dirty_ram_unsupported = 0;

namespace {

constexpr u32 kBadVaddr = 8;
constexpr u32 kExcLoadAddress = 4;
constexpr u32 kExcStoreAddress = 5;
constexpr u32 kCauseBD = 0x80000000u;
constexpr u32 kSrBEV = 1u << 22;
constexpr u32 kVectorRam = 0x80000080u;
constexpr u32 kVectorRom = 0xBFC00180u;
constexpr u32 kRa = 31;

DirtyLoadDelay s_ld = {};

struct Unsupported {
  u32 pc;
  u32 word;
  const char* reason;
};
Unsupported s_unsupported = {};

// Set by the address-error entry so a branch can tell its delay slot raised.
bool s_exception_raised = false;

// Register roles of each opcode for the per-instruction step: bit 0 rs,
// bit 1 rt, bit 2 rd, bit 3 r31 (linking forms).
enum : u8 { RS = 1, RT = 2, RD = 4, R31 = 8 };
struct RoleTables {
  u8 primary[64];
  u8 special[64];
};
constexpr RoleTables make_roles() {
  RoleTables t{};
  t.primary[1] = RS;  // REGIMM; the linking forms add r31 at run time
  t.primary[3] = R31;
  t.primary[4] = t.primary[5] = RS | RT;
  t.primary[6] = t.primary[7] = RS;
  for (int op = 8; op <= 14; ++op) t.primary[op] = RS | RT;
  t.primary[15] = RT;
  t.primary[16] = t.primary[18] = RT;
  for (int op = 32; op <= 38; ++op) t.primary[op] = RS | RT;
  for (int op : {40, 41, 42, 43, 46}) t.primary[op] = RS | RT;
  t.primary[50] = t.primary[58] = RS;
  for (int f : {0, 2, 3}) t.special[f] = RT | RD;
  for (int f : {4, 6, 7}) t.special[f] = RS | RT | RD;
  t.special[8] = RS;
  t.special[9] = RS | RD;
  t.special[16] = t.special[18] = RD;
  t.special[17] = t.special[19] = RS;
  for (int f = 24; f <= 27; ++f) t.special[f] = RS | RT;
  for (int f = 32; f <= 43; ++f) t.special[f] = RS | RT | RD;
  return t;
}
constexpr RoleTables kRoles = make_roles();

// The step ignores bit 0 (r0 is never cleared), so an instruction naming no
// register has mask 0.
constexpr u32 register_mask(u32 w) {
  const u32 op = op_of(w);
  u32 roles = op == 0 ? kRoles.special[w & 63] : kRoles.primary[op];
  if (op == 1 && (rt_of(w) & 0x10)) roles |= R31;
  u32 mask = 0;
  if (roles & RS) mask |= 1u << rs_of(w);
  if (roles & RT) mask |= 1u << rt_of(w);
  if (roles & RD) mask |= 1u << rd_of(w);
  if (roles & R31) mask |= 1u << kRa;
  return mask & ~1u;
}

// Register facts of recently run words, so a loop's body is decoded once. The
// entry holds the word it was decoded from and a lookup compares it with the
// word just fetched: a guest store, a DMA transfer or a host write that
// rewrites code simply misses, with nothing to invalidate. An all-zero entry
// is the true decoding of the word 0 (NOP).
enum : u8 {
  kFactLoad = 1,      // a CPU load (its own step, in the load timing)
  kFactFullTest = 2,  // may leave pc + 4, touch SR/Cause or stop the run
  kFactJump = 4,      // a jump or branch that calls nothing (J, JR, BEQ..BGTZ, REGIMM)
};
struct DecodedWord {
  u32 word;
  u32 mask;     // register_mask(word)
  u8 regs[3];   // the registers of mask, repeated to fill all three
  u8 any;       // mask names a register
  u8 facts;     // kFact*
};
constexpr u32 kDecodedWords = 4096;  // power of two
static_assert(register_mask(0) == 0);
DecodedWord s_decoded[kDecodedWords];

// Transfers, calls, system calls, breaks and every COP0 form: the straight
// run decides what follows them with the run loop's full test.
constexpr u8 word_facts(u32 w) {
  const u32 op = op_of(w);
  u8 facts = op - 32u <= 6u ? kFactLoad : 0;
  const u32 fn = w & 63;
  if ((op >= 1 && op <= 7) || op == 16 || (op == 0 && (fn == 8 || fn == 9 || fn == 12 || fn == 13))) {
    facts |= kFactFullTest;
  }
  if (op == 1 || op == 2 || (op >= 4 && op <= 7) || (op == 0 && fn == 8)) facts |= kFactJump;
  return facts;
}
static_assert(word_facts(0) == 0);

__attribute__((noinline)) void decode_word(DecodedWord& e, u32 word) {
  e = DecodedWord{word, register_mask(word), {0, 0, 0}, 0, word_facts(word)};
  u32 m = e.mask;
  u32 n = 0;
  while (m && n < 3) {
    e.regs[n++] = static_cast<u8>(__builtin_ctz(m));
    m &= m - 1;
  }
  for (u32 i = n; i < 3 && n > 0; ++i) e.regs[i] = e.regs[0];
  e.any = n > 0 ? 1 : 0;
}

inline const DecodedWord& decoded(u32 pc, u32 word) {
  DecodedWord& e = s_decoded[(pc >> 2) & (kDecodedWords - 1)];
  if (__builtin_expect(e.word != word, 0)) decode_word(e, word);
  return e;
}

// The per-instruction step with the decoded registers: the same as
// psx_cyc_step_inline with the word's mask.
template <bool kNoSpecialMode>
inline void step_decoded(CPUState* ctx, const DecodedWord& d) {
  // The entry is read whole before the byte stores, which the compiler must
  // assume could change it.
  const u32 any = d.any, r0 = d.regs[0], r1 = d.regs[1], r2 = d.regs[2];
  psx_cyc_step_issue<kNoSpecialMode>(ctx);
  if (any) {
    u8* sb = ctx->load_scoreboard;
    sb[r0] = 0;
    sb[r1] = 0;
    sb[r2] = 0;
  }
  psx_cyc_step_hand_over(ctx, ~0u);
}

// The precision hooks, called only while tracking is active (they return at
// once otherwise, and the call alone costs the run loop its registers).
// kInPage: a straight run's page, which starts only while tracking is off.
template <auto Hook, bool kInPage, typename... A>
__attribute__((always_inline)) inline void pgxp(CPUState* ctx, A... args) {
  if (!kInPage && __builtin_expect(g_pgxp_active != 0, 0)) Hook(ctx, args...);
}

inline void set_reg(CPUState* ctx, u32 r, u32 v) { ctx->r[r] = v; }  // r0 is forced to 0 after each instruction

// The I-type ALU forms hand the precision hook their immediate as the
// instruction uses it: sign-extended (ADDI to SLTIU), zero-extended (ANDI to
// XORI), none for LUI.
constexpr u32 itype_pgxp_operand(u32 w) {
  const u32 op = op_of(w);
  return op == 15 ? 0u : op < 12 ? simm16_word_of(w) : imm16_of(w);
}

inline bool in_delayed_load_region(u32 pc) {
  const u32 phys = pc & 0x1FFFFFFFu;
  return dirty_ram_physical(pc, g_psx_ram_mask) < 0x10000u || (phys & 0x1FF80000u) == 0x1FC00000u;
}

void ld_apply(u32* regs) {
  s_ld.pending = 0;
  s_ld.armed = 0;
  if (s_ld.reg != 0 && s_ld.reg < 32) regs[s_ld.reg] = s_ld.value;
  regs[0] = 0;
}

u32 refuse(CPUState*, u32 pc, u32 word, const char* reason) { return dirty_ram_refuse(pc, word, reason); }

u32 address_error(CPUState* ctx, u32 pc, u32 address, u32 code) {
  u32* c0 = ctx->cop0;
  c0[kBadVaddr] = address;
  c0[PSX_COP0_SR] = psx_sr_push(c0[PSX_COP0_SR]);
  c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
  c0[PSX_COP0_EPC] = pc;
  ctx->pc = (c0[PSX_COP0_SR] & kSrBEV) ? kVectorRom : kVectorRam;
  s_exception_raised = true;
  return 1;
}

__attribute__((always_inline)) inline void mark_executed(u32 pc) {
  if (pc & 3) return;
  const u32 phys = dirty_ram_physical(pc, g_psx_ram_mask);
  if (phys >= g_psx_ram_size) return;
  u32& word = g_dirty_ram_exec_pc_bitmap[phys >> 7];
  const u32 bit = 1u << ((pc >> 2) & 31);
  if (word & bit) return;
  word |= bit;
  g_dirty_ram_exec_page_bitmap[(phys >> 17) & (PSX_DIRTY_PAGE_BITMAP_WORDS - 1)] |= 1u << ((pc >> 12) & 31);
  g_ram_store_watch |= PSX_STORE_WATCH_EXECUTED;
}

__attribute__((noinline)) void mark_executed_out_of_line(u32 pc) { mark_executed(pc); }

// mark_executed for an aligned pc in RAM, with the bits of its 4 KiB page.
__attribute__((always_inline)) inline void mark_executed_in_page(const u32* page_bits, u32 pc) {
  const u32 offset = pc & 0xFFFu;
  if (__builtin_expect(!(page_bits[offset >> 7] & (1u << ((offset >> 2) & 31))), 0)) mark_executed_out_of_line(pc);
}

// kInPage: a straight run's page, which starts only with no replay and the
// model set up. There the tag test alone decides: a fill asks whether the
// model is on before anything else, so with it off a miss changes nothing.
template <bool kInPage = false>
__attribute__((always_inline)) inline void icache_timing(CPUState* ctx, u32 pc) {
  if (kInPage) {
    if (g_psx_icache_tv[(pc & 0xFFF) >> 2] != pc) psx_icache_fetch_miss(ctx, pc);
    return;
  }
  if (g_ls_replay_active) return;
  if (g_psx_icache_active < 0) {
    psx_icache_fetch(ctx, pc);
  } else if (g_psx_icache_active && g_psx_icache_tv[(pc & 0xFFF) >> 2] != pc) {
    psx_icache_fetch_miss(ctx, pc);
  }
}

// exec_delay_slot; kInPage: the slot lies in a straight run's page (see
// exec_one_t), whose executed-word bits are page_bits.
template <bool kInPage>
u32 run_delay_slot(CPUState* ctx, u32 address, const u32* page_bits);

// The delay slot of the control transfer at pc.
template <bool kInPage>
__attribute__((always_inline)) inline u32 delay_slot_of(CPUState* ctx, u32 pc, const u32* page_bits) {
  // A branch on its page's last word has its slot on the next page.
  if (kInPage && (pc & 0xFFFu) != 0xFFCu) return run_delay_slot<true>(ctx, pc + 4, page_bits);
  return run_delay_slot<false>(ctx, pc + 4, nullptr);
}

// A control transfer's delay slot and then its target (or fall-through).
template <bool kInPage>
u32 transfer(CPUState* ctx, u32 pc, bool taken, u32 target, const u32* page_bits) {
  if (delay_slot_of<kInPage>(ctx, pc, page_bits)) return 1;
  ctx->pc = taken ? target : pc + 8;
  return 1;
}

inline bool is_control_transfer(u32 w) {
  const u32 op = op_of(w);
  if (op >= 1 && op <= 7) return true;
  return op == 0 && ((w & 63) == 8 || (w & 63) == 9);
}

// The shifts, the register ALU forms, multiply, divide and the HI/LO moves of
// SPECIAL, inline in the run loop: false for every other function code.
template <bool kInPage>
__attribute__((always_inline)) inline bool exec_special_alu(CPUState* ctx, u32 w) {
  u32* r = ctx->r;
  const u32 a = r[rs_of(w)], b = r[rt_of(w)];
  const u32 rd = rd_of(w);
  u32 v;
  switch (w & 63) {
    case 0: v = b << sa_of(w); break;
    case 2: v = b >> sa_of(w); break;
    case 3: v = static_cast<u32>(static_cast<s32>(b) >> sa_of(w)); break;
    case 4: v = b << (a & 31); break;
    case 6: v = b >> (a & 31); break;
    case 7: v = static_cast<u32>(static_cast<s32>(b) >> (a & 31)); break;
    case 32: case 33: v = a + b; break;  // ADD wraps here: no overflow exception
    case 34: case 35: v = a - b; break;
    case 36: v = a & b; break;
    case 37: v = a | b; break;
    case 38: v = a ^ b; break;
    case 39: v = ~(a | b); break;
    case 42: v = static_cast<s32>(a) < static_cast<s32>(b) ? 1 : 0; break;
    case 43: v = a < b ? 1 : 0; break;
    case 16: case 18:
      psx_muldiv_stall_inline(ctx);
      v = (w & 63) == 16 ? ctx->hi : ctx->lo;
      set_reg(ctx, rd, v);
      pgxp<psx_pgxp_alu, kInPage>(ctx, w, v, v, 0u);
      return true;
    case 17: ctx->hi = a; pgxp<psx_pgxp_alu, kInPage>(ctx, w, a, a, 0u); return true;
    case 19: ctx->lo = a; pgxp<psx_pgxp_alu, kInPage>(ctx, w, a, a, 0u); return true;
    case 24: {
      const u64 p = static_cast<u64>(static_cast<s64>(static_cast<s32>(a)) * static_cast<s32>(b));
      ctx->hi = static_cast<u32>(p >> 32);
      ctx->lo = static_cast<u32>(p);
      psx_muldiv_set_inline(ctx, psx_mult_latency_s_inline(a));
      pgxp<psx_pgxp_muldiv, kInPage>(ctx, w, ctx->hi, ctx->lo, a, b);
      return true;
    }
    case 25: {
      const u64 p = static_cast<u64>(a) * b;
      ctx->hi = static_cast<u32>(p >> 32);
      ctx->lo = static_cast<u32>(p);
      psx_muldiv_set_inline(ctx, psx_mult_latency_u_inline(a));
      pgxp<psx_pgxp_muldiv, kInPage>(ctx, w, ctx->hi, ctx->lo, a, b);
      return true;
    }
    case 26: {
      const s32 n = static_cast<s32>(a), d = static_cast<s32>(b);
      if (d == 0) {
        ctx->lo = n < 0 ? 1u : 0xFFFFFFFFu;
        ctx->hi = a;
      } else if (a == 0x80000000u && d == -1) {
        ctx->lo = 0x80000000u;
        ctx->hi = 0;
      } else {
        ctx->lo = static_cast<u32>(n / d);
        ctx->hi = static_cast<u32>(n % d);
      }
      psx_muldiv_set_inline(ctx, 37);
      pgxp<psx_pgxp_muldiv, kInPage>(ctx, w, ctx->hi, ctx->lo, a, b);
      return true;
    }
    case 27:
      if (b == 0) {
        ctx->lo = 0xFFFFFFFFu;
        ctx->hi = a;
      } else {
        ctx->lo = a / b;
        ctx->hi = a % b;
      }
      psx_muldiv_set_inline(ctx, 37);
      pgxp<psx_pgxp_muldiv, kInPage>(ctx, w, ctx->hi, ctx->lo, a, b);
      return true;
    default: return false;
  }
  set_reg(ctx, rd_of(w), v);
  if ((w & 63) < 8) {
    // Shifts hand the hook the shifted register and the amount.
    pgxp<psx_pgxp_alu, kInPage>(ctx, w, v, b, (w & 63) < 4 ? sa_of(w) : a);
  } else {
    pgxp<psx_pgxp_alu, kInPage>(ctx, w, v, a, b);
  }
  return true;
}

// The rest of SPECIAL.
template <bool kInPage>
u32 exec_special(CPUState* ctx, u32 pc, u32 w, u32* next_pc, const u32* page_bits) {
  u32* r = ctx->r;
  const u32 rd = rd_of(w);
  const u32 a = r[rs_of(w)];
  switch (w & 63) {
    case 8:  // JR
      if (a & 3) return address_error(ctx, pc, a, kExcLoadAddress);
      return transfer<kInPage>(ctx, pc, true, a, page_bits);
    case 9:  // JALR
      if (a & 3) return address_error(ctx, pc, a, kExcLoadAddress);
      if (rd) r[rd] = pc + 8;
      if (delay_slot_of<kInPage>(ctx, pc, page_bits)) return 1;
      return interp_call_jalr(ctx, pc, a, rd, next_pc);
    case 12:  // SYSCALL
      ctx->pc = pc;
      psx_syscall(ctx, r[2]);
      return ctx->pc != 0 ? 1 : 0;
    case 13: psx_break(ctx, (w >> 6) & 0xFFFFF, pc);
    default: return 0;  // undefined function codes do nothing
  }
}

template <bool kInPage>
u32 exec_regimm(CPUState* ctx, u32 pc, u32 w, const u32* page_bits) {
  const u32 rt = rt_of(w);
  if ((rt & 0x1E) != 0 && rt != 16 && rt != 17) return refuse(ctx, pc, w, "REGIMM rt");
  const bool taken = (rt & 1) ? static_cast<s32>(ctx->r[rs_of(w)]) >= 0 : static_cast<s32>(ctx->r[rs_of(w)]) < 0;
  if (rt & 0x10) ctx->r[kRa] = pc + 8;
  return transfer<kInPage>(ctx, pc, taken, pc + 4 + (simm16_word_of(w) << 2), page_bits);
}

u32 exec_cop0(CPUState* ctx, u32 pc, u32 w, u32* next_pc) {
  const u32 rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
  u32* c0 = ctx->cop0;
  switch (rs) {
    case 0: case 2:
      set_reg(ctx, rt, c0[rd]);
      ctx->pending_load_reg = static_cast<u8>(rt);
      ctx->pending_load_latency = 0;
      return 0;
    case 4: case 6: {
      const u32 v = ctx->r[rt];
      if (rd == PSX_COP0_CAUSE) {
        c0[rd] = (c0[rd] & ~0x300u) | (v & 0x300u);
      } else {
        c0[rd] = v;
      }
      if ((rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) && (c0[PSX_COP0_CAUSE] & c0[PSX_COP0_SR] & 0x300u) &&
          (c0[PSX_COP0_SR] & 1u)) {
        // A software interrupt became deliverable: it is taken before the next instruction.
        const u32 resume = pc + 4;
        g_dirty_safe_resume_pc = resume;
        ctx->pc = resume;
        psx_check_interrupts(ctx);
        g_dirty_safe_resume_pc = 0;
        if (ctx->pc != resume) return 1;
        *next_pc = resume;
      }
      return 0;
    }
    case 16:
      if ((w & 63) == 16) {
        c0[PSX_COP0_SR] = psx_sr_pop_keep_old(c0[PSX_COP0_SR]);
        psx_rfe_mark_escape(0);
        return 0;
      }
      break;
    default:
      break;
  }
  return refuse(ctx, pc, w, "COP0 op");
}

template <bool kInPage>
__attribute__((always_inline)) inline u32 exec_cop2(CPUState* ctx, u32 pc, u32 w) {
  const u32 rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
  if (rs >= 16) {
    gte_execute(ctx, w & 0x1FFFFFFu);
    return 0;
  }
  switch (rs) {
    case 0: case 2: {
      psx_gte_read(ctx, rd);
      const u32 v = rs == 0 ? gte_read_data(ctx, rd) : gte_read_ctrl(ctx, rd);
      set_reg(ctx, rt, v);
      pgxp<psx_pgxp_cop2, kInPage>(ctx, w, v, 0);
      return 0;
    }
    case 4: case 6:
      psx_gte_stall(ctx);
      if (rs == 4) {
        gte_write_data(ctx, rd, ctx->r[rt]);
      } else {
        gte_write_ctrl(ctx, rd, static_cast<s32>(ctx->r[rt]));
      }
      pgxp<psx_pgxp_cop2, kInPage>(ctx, w, ctx->r[rt], 0);
      return 0;
    default:
      return refuse(ctx, pc, w, "COP2 op");
  }
}

template <bool kInPage>
__attribute__((always_inline)) inline u32 exec_load(CPUState* ctx, u32 pc, u32 w, u32 op, u32 mask) {
  const u32 rt = rt_of(w);
  const u32 addr = ctx->r[rs_of(w)] + simm16_word_of(w);
  u32 v;
  switch (op) {
    case 32: v = static_cast<u32>(static_cast<s32>(static_cast<s8>(psx_cyc_load_byte(ctx, addr, rt, mask)))); break;
    case 36: v = psx_cyc_load_byte(ctx, addr, rt, mask) & 0xFF; break;
    case 33: case 37:
      if (addr & 1) return address_error(ctx, pc, addr, kExcLoadAddress);
      v = psx_cyc_load_half(ctx, addr, rt, mask) & 0xFFFF;
      if (op == 33) v = static_cast<u32>(static_cast<s32>(static_cast<s16>(v)));
      break;
    case 35:
      if (addr & 3) return address_error(ctx, pc, addr, kExcLoadAddress);
      v = psx_cyc_load_word(ctx, addr, rt, mask);
      break;
    case 34: case 38: {
      const u32 word = psx_cyc_load_word(ctx, addr & ~3u, rt, mask);
      const u32 shift = (addr & 3) * 8;
      const u32 old = ctx->r[rt];
      if (op == 34) {  // LWL: the word's low bytes go to the register's high end
        v = (old & (0x00FFFFFFu >> shift)) | (word << (24 - shift));
      } else {  // LWR
        v = (old & ~(0xFFFFFFFFu >> shift)) | (word >> shift);
      }
      break;
    }
    default: return 0;
  }
  set_reg(ctx, rt, v);
  pgxp<psx_pgxp_load, kInPage>(ctx, w, addr, v);
  return 0;
}

template <bool kInPage>
__attribute__((always_inline)) inline u32 exec_store(CPUState* ctx, u32 pc, u32 w, u32 op) {
  const u32 addr = ctx->r[rs_of(w)] + simm16_word_of(w);
  const u32 v = ctx->r[rt_of(w)];
  g_debug_last_store_pc = pc;
  switch (op) {
    case 40: ctx->write_byte(addr, v & 0xFF); break;
    case 41:
      if (addr & 1) return address_error(ctx, pc, addr, kExcStoreAddress);
      ctx->write_half(addr, v & 0xFFFF);
      break;
    case 43:
      if (addr & 3) return address_error(ctx, pc, addr, kExcStoreAddress);
      ctx->write_word(addr, v);
      break;
    case 42: case 46: {
      const u32 aligned = addr & ~3u;
      const u32 shift = (addr & 3) * 8;
      const u32 mem = ctx->read_word(aligned);
      u32 merged;
      if (op == 42) {  // SWL: the register's high bytes go to the word's low end
        merged = (mem & ~(0xFFFFFFFFu >> (24 - shift))) | (v >> (24 - shift));
      } else {  // SWR
        merged = (mem & ~(0xFFFFFFFFu << shift)) | (v << shift);
      }
      ctx->write_word(aligned, merged);
      break;
    }
    default: break;
  }
  pgxp<psx_pgxp_store, kInPage>(ctx, w, addr, v);
  return 0;
}

// The loads and stores other than LW and SW, which execute runs inline.
template <bool kInPage>
__attribute__((noinline)) u32 exec_load_other(CPUState* ctx, u32 pc, u32 w, u32 op, u32 mask) {
  return exec_load<kInPage>(ctx, pc, w, op, mask);
}
template <bool kInPage>
__attribute__((noinline)) u32 exec_store_other(CPUState* ctx, u32 pc, u32 w, u32 op) {
  return exec_store<kInPage>(ctx, pc, w, op);
}

// The kinds execute_wide looks at: REGIMM and the branches, the I-type ALU
// forms, LH, LW, LHU and SH; of SPECIAL, ADDU, SUB, SUBU, OR, SLT and SLTU.
constexpr u64 kWidePrimary = (1ull << 1) | (0xFFFull << 4) | (1ull << 33) | (1ull << 35) | (1ull << 37) | (1ull << 41);
constexpr u64 kWideSpecial = (1ull << 33) | (1ull << 34) | (1ull << 35) | (1ull << 37) | (1ull << 42) | (1ull << 43);
inline bool is_wide_kind(u32 w) {
  const u32 op = op_of(w);
  return op == 0 ? (kWideSpecial >> (w & 63)) & 1 : (kWidePrimary >> op) & 1;
}

// The instructions whose results the widescreen engine may replace, while
// any widescreen site or automatic hook is configured: true with *result set
// when the instruction was executed here.
template <bool kInPage>
__attribute__((noinline)) bool execute_wide(CPUState* ctx, u32 pc, u32 w, u32 mask, const u32* page_bits,
                                            u32* result) {
  if (!ws_interp_live()) return false;
  u32* r = ctx->r;
  const u32 op = op_of(w);
  const u32 a = r[rs_of(w)], b = r[rt_of(w)];
  const u32 target = pc + 4 + (simm16_word_of(w) << 2);
  switch (op) {
    case 1: {
      const u32 rt = rt_of(w);
      if ((rt & 0x1E) != 0 && rt != 16 && rt != 17) return false;
      const bool plain = (rt & 1) ? static_cast<s32>(a) >= 0 : static_cast<s32>(a) < 0;
      const bool taken = ws_interp_branch(pc, w, a, plain) != 0;
      if (rt & 0x10) r[kRa] = pc + 8;
      *result = transfer<kInPage>(ctx, pc, taken, target, page_bits);
      return true;
    }
    case 4: case 5: case 6: case 7: {
      const bool plain = op == 4 ? a == b : op == 5 ? a != b : op == 6 ? static_cast<s32>(a) <= 0 : static_cast<s32>(a) > 0;
      *result = transfer<kInPage>(ctx, pc, ws_interp_branch(pc, w, a, plain) != 0, target, page_bits);
      return true;
    }
    case 0: {
      const u32 fn = w & 63;
      if (fn != 33 && fn != 34 && fn != 35 && fn != 37 && fn != 42 && fn != 43) return false;
      u32 v;
      if (!ws_interp_alu(ctx, pc, w, &v)) return false;
      set_reg(ctx, rd_of(w), v);
      pgxp<psx_pgxp_alu, kInPage>(ctx, w, v, a, b);
      *result = 0;
      return true;
    }
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: {
      u32 v;
      if (!ws_interp_alu(ctx, pc, w, &v)) return false;
      set_reg(ctx, rt_of(w), v);
      pgxp<psx_pgxp_alu, kInPage>(ctx, w, v, a, itype_pgxp_operand(w));
      *result = 0;
      return true;
    }
    case 33: case 35: case 37: {
      *result = exec_load<kInPage>(ctx, pc, w, op, mask);
      const u32 rt = rt_of(w);
      if (*result == 0 && rt != 0) r[rt] = ws_interp_load(pc, w, r[rt]);
      return true;
    }
    case 41: {
      const u32 addr = a + simm16_word_of(w);
      if (addr & 1) return false;  // the plain store raises the address error
      const u32 v = ws_interp_store_half(pc, w, b);
      g_debug_last_store_pc = pc;
      ctx->write_half(addr, v & 0xFFFF);
      pgxp<psx_pgxp_store, kInPage>(ctx, w, addr, v);
      *result = 0;
      return true;
    }
    default: return false;
  }
}

template <bool kInPage>
__attribute__((always_inline)) inline u32 execute(CPUState* ctx, u32 pc, u32 w, u32* next_pc, u32 mask,
                                                  const u32* page_bits) {
  u32* r = ctx->r;
  const u32 op = op_of(w);
  const u32 rs = rs_of(w), rt = rt_of(w);
  const u32 a = r[rs];
  u32 v;
  if (__builtin_expect(g_ws_site_check, 0) && is_wide_kind(w) && ws_interp_wanted(pc, w)) {
    u32 result;
    if (execute_wide<kInPage>(ctx, pc, w, mask, page_bits, &result)) return result;
  }
  switch (op) {
    case 0: return exec_special_alu<kInPage>(ctx, w) ? 0 : exec_special<kInPage>(ctx, pc, w, next_pc, page_bits);
    case 1: return exec_regimm<kInPage>(ctx, pc, w, page_bits);
    case 2: case 3: {
      const u32 target = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
      if (op == 2) return transfer<kInPage>(ctx, pc, true, target, page_bits);
      r[kRa] = pc + 8;
      if (delay_slot_of<kInPage>(ctx, pc, page_bits)) return 1;
      return interp_call_jal(ctx, pc, target, next_pc);
    }
    case 4: return transfer<kInPage>(ctx, pc, a == r[rt], pc + 4 + (simm16_word_of(w) << 2), page_bits);
    case 5: return transfer<kInPage>(ctx, pc, a != r[rt], pc + 4 + (simm16_word_of(w) << 2), page_bits);
    case 6: return transfer<kInPage>(ctx, pc, static_cast<s32>(a) <= 0, pc + 4 + (simm16_word_of(w) << 2), page_bits);
    case 7: return transfer<kInPage>(ctx, pc, static_cast<s32>(a) > 0, pc + 4 + (simm16_word_of(w) << 2), page_bits);
    case 8: case 9: v = a + simm16_word_of(w); break;  // ADDI wraps here: no overflow exception
    case 10: v = static_cast<s32>(a) < static_cast<s32>(simm16_word_of(w)) ? 1 : 0; break;
    case 11: v = a < simm16_word_of(w) ? 1 : 0; break;
    case 12: v = a & (w & 0xFFFF); break;
    case 13: v = a | (w & 0xFFFF); break;
    case 14: v = a ^ (w & 0xFFFF); break;
    case 15: v = w << 16; break;
    case 16: return exec_cop0(ctx, pc, w, next_pc);
    case 18: return exec_cop2<kInPage>(ctx, pc, w);
    case 35: return exec_load<kInPage>(ctx, pc, w, 35, mask);
    case 32: case 33: case 34: case 36: case 37: case 38: return exec_load_other<kInPage>(ctx, pc, w, op, mask);
    case 43: return exec_store<kInPage>(ctx, pc, w, 43);
    case 40: case 41: case 42: case 46: return exec_store_other<kInPage>(ctx, pc, w, op);
    case 50: {
      psx_gte_stall(ctx);
      const u32 addr = a + simm16_word_of(w);
      const u32 word = psx_cyc_lwc2_read(ctx, addr);
      gte_write_data(ctx, rt, word);
      pgxp<psx_pgxp_cop2, kInPage>(ctx, w, word, addr);
      return 0;
    }
    case 58: {
      psx_gte_stall(ctx);
      const u32 addr = a + simm16_word_of(w);
      const u32 word = gte_read_data(ctx, rt);
      g_debug_last_store_pc = pc;
      ctx->write_word(addr, word);
      gte_precision_store_word(addr, rt);
      pgxp<psx_pgxp_cop2, kInPage>(ctx, w, word, addr);
      return 0;
    }
    default: return refuse(ctx, pc, w, "primary opcode");
  }
  set_reg(ctx, rt, v);
  pgxp<psx_pgxp_alu, kInPage>(ctx, w, v, a, itype_pgxp_operand(w));
  return 0;
}

}  // namespace

u32 dirty_ram_fetch_word(u32 pc, u32* word) { return dirty_ram_fetch_word_inline(pc, word); }

namespace {

// The general register an instruction writes, 0 for none (r0 itself, stores,
// branches without a link, HI/LO, the coprocessors' own registers).
constexpr u32 written_register(u32 w) {
  const u32 op = op_of(w);
  if (op == 0) {
    const u32 fn = w & 63;
    const bool writes_rd = fn <= 7 ? fn != 1 && fn != 5 : fn == 9 || fn == 16 || fn == 18 || (fn >= 32 && fn <= 43);
    return writes_rd ? rd_of(w) : 0;
  }
  if (op == 1) return (rt_of(w) & 0x10) ? kRa : 0;
  if (op == 3) return kRa;
  if (op >= 8 && op <= 15) return rt_of(w);
  if ((op == 16 || op == 18) && (rs_of(w) == 0 || rs_of(w) == 2)) return rt_of(w);  // MFCz, CFCz
  if (op >= 32 && op <= 38) return rt_of(w);
  return 0;
}
static_assert(written_register(0x24080005) == 8);    // addiu $t0,$zero,5
static_assert(written_register(0x00004010) == 8);    // mfhi $t0
static_assert(written_register(0xAC880000) == 0);    // sw $t0,0($a0)
static_assert(written_register(0x0C000000) == kRa);  // jal
static_assert(written_register(0x00000018) == 0);    // mult writes HI/LO only

// Before an instruction while a delayed load is in flight: the instruction
// may be the load's delay slot, so the loaded value lands now, merges into
// an LWL/LWR, or is dropped when the slot itself writes the register.
__attribute__((noinline)) void ld_before(u32* r, u32 op, u32 word) {
  if (s_ld.armed) {
    ld_apply(r);
  } else if ((op == 0x22 || op == 0x26) && rt_of(word) == s_ld.reg) {
    ld_apply(r);  // LWL/LWR merge into the value still in flight
  } else if (written_register(word) == s_ld.reg) {
    // The delay slot writes the loading register: on the console its write
    // lands after the load's, so the loaded value is never seen. It still
    // reads the old value, which is what the register holds now.
    s_ld.pending = 0;
  } else {
    s_ld.armed = 1;
  }
}

__attribute__((noinline)) void clamp_draw_distance(CPUState* ctx, u32 pc, u32 word) {
  psx_draw_distance_clamp_apply(ctx->r, pc, word);
}

// After a load in the console's delayed region: the register keeps its old
// value for one more instruction (the delay slot) and the loaded one waits.
__attribute__((noinline)) void ld_after(u32* r, u32 rt, u32 old) {
  const u32 loaded = r[rt];
  if (s_ld.pending && s_ld.reg != rt) ld_apply(r);
  if (loaded != old) {
    r[rt] = old;
    s_ld = DirtyLoadDelay{rt, loaded, 0, 1};
  } else if (s_ld.pending) {
    s_ld.pending = 0;  // the newer load of the same register wins
    s_ld.armed = 0;
  }
}

}  // namespace

// The body of exec_one_fetched, inlined into the straight-line loop. Inside a
// straight run's page (kInPage) pc is aligned, in RAM at or above the
// kernel's low area (so no load there is delayed), no work of
// in_page_work_pending is due, the page's executed-word bits are at hand and
// the word's decoded facts go back to the run.
template <bool kInPage>
__attribute__((always_inline)) inline u32 exec_one_t(CPUState* ctx, u32 pc, u32 word, u32* next_pc,
                                                     const u32* page_bits, u32* facts) {
  u32* r = ctx->r;
  const u32 op = op_of(word);
  s_exception_raised = false;
  if constexpr (!kInPage) {
    // Load-delay bookkeeping: this instruction may be the delay slot.
    if (__builtin_expect(s_ld.pending, 0)) ld_before(r, op, word);
    // Mod instruction hooks.
    if (__builtin_expect(g_psx_mod_instruction_hooks, 0)) psx_mod_instruction(ctx, pc, word);
  }
  // Delayed loads: only where the console's own pipeline is visible.
  const u32 rt = rt_of(word);
  const bool delayed = !kInPage && op - 32u <= 6u && rt != 0 && in_delayed_load_region(pc);
  const u32 old = delayed ? r[rt] : 0;
  // Draw-distance clamp.
  if (!kInPage && __builtin_expect(g_psx_draw_distance_clamp_live, 0)) clamp_draw_distance(ctx, pc, word);
  // Executed-code bitmaps.
  if constexpr (kInPage) {
    mark_executed_in_page(page_bits, pc);
  } else {
    mark_executed(pc);
  }
  // Next pc, fetch timing and the per-instruction step.
  *next_pc = pc + 4;
  icache_timing<kInPage>(ctx, pc);
  const DecodedWord& d = decoded(pc, word);
  const u32 mask = d.mask;
  const u32 word_facts = d.facts;
  if (!(word_facts & kFactLoad) && (kInPage || !g_ls_replay_active)) step_decoded<kInPage>(ctx, d);
  // Execute.
  const u32 result = execute<kInPage>(ctx, pc, word, next_pc, mask, page_bits);
  // The load's delay slot begins.
  if (__builtin_expect(delayed, 0) && !s_exception_raised) ld_after(r, rt, old);
  r[0] = 0;
  if constexpr (kInPage) *facts = word_facts;
  return result;
}

__attribute__((always_inline)) inline u32 exec_one(CPUState* ctx, u32 pc, u32 word, u32* next_pc) {
  return exec_one_t<false>(ctx, pc, word, next_pc, nullptr, nullptr);
}

u32 exec_one_fetched(CPUState* ctx, u32 pc, u32 word, u32* next_pc) { return exec_one(ctx, pc, word, next_pc); }

namespace {

// Per-instruction work a straight run's page leaves out: a delayed load in
// flight, mod instruction hooks, the draw-distance clamp, a lockstep replay,
// precision tracking and the special charge modes. The switches are set by the host between runs
// (mod activation, settings, the replay driver), a device service and a
// generated function's accumulator begin and end inside one call, and a
// delayed load arises only in the kernel's low area: what holds when the
// page's run starts holds until an instruction runs other guest code (the
// forms with the full test, after which it is asked again).
inline bool in_page_work_pending() {
  return (s_ld.pending | static_cast<u32>(g_psx_mod_instruction_hooks | g_psx_draw_distance_clamp_live |
                                         g_ls_replay_active | g_pgxp_active)) != 0 ||
         psx_cyc_charge_is_special();
}

// How many more instructions a straight run from pc counts before the one it
// hands back: the one whose next pc leaves pc's 4 KiB page or is the
// continuation, or the one the instruction guard stops (an aligned pc).
inline u32 straight_steps_left(u32 pc, u32 cont, u64 insns) {
  u32 left = (0xFFCu - (pc & 0xFFFu)) >> 2;
  const u32 to_cont = cont - pc;
  if ((to_cont & 3) == 0 && to_cont != 0 && (to_cont >> 2) - 1 < left) left = (to_cont >> 2) - 1;
  const u64 guard_left = insns + 1 >= PSX_DIRTY_INSN_GUARD ? 0 : PSX_DIRTY_INSN_GUARD - 1 - insns;
  return guard_left < left ? static_cast<u32>(guard_left) : left;
}

// The run loop's test after an instruction: anything but a plain step to the
// next instruction of the same dirty page, away from the continuation, a
// write to SR or Cause and the instruction guard goes back to the run loop.
inline bool straight_step_is_plain(u32 result, u32 word, u32 next, u32 page, u32 cont, u64 insns) {
  const u32 phys = dirty_ram_physical(next, g_psx_ram_mask);
  return (result | g_dirty_ram_unsupported) == 0 && (phys >> 12) == page && next != cont &&
         (word & 0xFFE0F000u) != 0x40806000u && insns + 1 < PSX_DIRTY_INSN_GUARD;
}

inline u32 hand_back(DirtyStraightRun* run, u32 pc, u32 word, u32 result, u32 next) {
  run->pc = pc;
  run->word = word;
  run->result = result;
  run->next = next;
  return DIRTY_STRAIGHT_HANDED_BACK;
}

// Whether a page's run can start at pc (page = pc's physical page): an
// aligned pc in RAM, the cache model set up (on or off) and none of the
// per-instruction work the page's run leaves out due.
inline bool page_run_takes(u32 pc) {
  return (pc & 3) == 0 && (pc & 0x1FFFFFFFu) < PSX_RAM_CAPACITY && g_psx_icache_active >= 0 &&
         !in_page_work_pending();
}

// A straight run inside one page at or above the kernel's low area from an
// aligned pc in RAM: the page's place in RAM and in the executed-word bitmap
// is found once, and for the words that can only step to pc + 4 (every form
// but transfers, calls, system calls, breaks and COP0) the hand-back test
// reduces to the result, the unsupported flag and the count of steps left.
// After a jump or branch the run loop's own steps run here; the run goes on
// when they keep it in the page.
u32 run_straight_in_page(CPUState* ctx, DirtyStraightRun* run) {
  u32 pc = run->pc;
  const u32 page = run->page;
  const u32 cont = run->rules->cont;
  u64 counted = *run->insns;  // the run's count, written back when the run hands back
  const u32 base = page << 12;
  const u8* code = g_psx_ram + base;
  const u32* page_bits = g_dirty_ram_exec_pc_bitmap + (base >> 7);
  u32 left = straight_steps_left(pc, cont, counted);
  for (;;) {
    u32 word;
    std::memcpy(&word, code + (pc & 0xFFFu), 4);
    u32 next = pc + 4;
    u32 facts;
    const u32 result = exec_one_t<true>(ctx, pc, word, &next, page_bits, &facts);
    if (__builtin_expect(facts & kFactFullTest, 0)) {
      // The guard stops the run at the transfer itself: the run loop's.
      if ((facts & kFactJump) && ((result ^ 1u) | g_dirty_ram_unsupported) == 0 && counted + 1 < PSX_DIRTY_INSN_GUARD) {
        ++g_dirty_ram_insns_run;
        ++counted;
        const DirtyTransferStep step = dirty_ram_after_transfer(ctx, run->rules);
        if (step != DIRTY_STEP_CONTINUE) {
          *run->insns = counted;
          run->result = step;
          return DIRTY_STRAIGHT_ENDED;
        }
        dirty_ram_poll_after_transfer();
        pc = ctx->pc;
        if ((dirty_ram_physical(pc, g_psx_ram_mask) >> 12) != page || !page_run_takes(pc)) {
          *run->insns = counted;
          run->pc = pc;
          return DIRTY_STRAIGHT_MOVED;
        }
        left = straight_steps_left(pc, cont, counted);
        continue;
      }
      if (!straight_step_is_plain(result, word, next, page, cont, counted) || !page_run_takes(next)) {
        *run->insns = counted;
        return hand_back(run, pc, word, result, next);
      }
      ++g_dirty_ram_insns_run;
      ++counted;
      pc = next;
      left = straight_steps_left(pc, cont, counted);
      continue;
    }
    if (__builtin_expect((result | g_dirty_ram_unsupported) != 0 || left == 0, 0)) {
      *run->insns = counted;
      return hand_back(run, pc, word, result, next);
    }
    ++g_dirty_ram_insns_run;
    ++counted;
    --left;
    pc = next;
  }
}

}  // namespace

u32 dirty_ram_run_straight(CPUState* ctx, DirtyStraightRun* run) {
  u32 pc = run->pc;
  // A page in the kernel's low area never matches, so every instruction
  // there goes back to the run loop.
  const u32 page = run->page >= (PSX_DIRTY_KERNEL_LOW >> 12) ? run->page : ~0u;
  if (page != ~0u && page_run_takes(pc)) return run_straight_in_page(ctx, run);
  const u32 cont = run->rules->cont;
  u64* insns = run->insns;
  for (;;) {
    u32 word;
    if (!dirty_ram_fetch_word_inline(pc, &word)) {
      run->pc = pc;
      return 0;
    }
    u32 next = pc + 4;
    const u32 result = exec_one(ctx, pc, word, &next);
    if (__builtin_expect(!straight_step_is_plain(result, word, next, page, cont, *insns), 0)) {
      return hand_back(run, pc, word, result, next);
    }
    ++g_dirty_ram_insns_run;
    ++*insns;
    pc = next;
  }
}

namespace {

template <bool kInPage>
__attribute__((noinline)) u32 run_delay_slot(CPUState* ctx, u32 address, const u32* page_bits) {
  const u32 branch_pc = address - 4;
  u32 word;
  if (!dirty_ram_fetch_word_inline(address, &word)) {
    refuse(ctx, address, 0, "fetch outside RAM");
    return 0;
  }
  if (is_control_transfer(word)) {
    refuse(ctx, address, word, "control-transfer in delay slot");
    return 0;
  }
  ++g_dirty_ram_insns_run;
  const bool outer = s_exception_raised;
  s_exception_raised = false;
  u32 next;
  u32 facts;
  const u32 result = exec_one_t<kInPage>(ctx, address, word, &next, page_bits, &facts);
  const bool raised = s_exception_raised;
  s_exception_raised = outer;
  if (raised) {
    // As the console reports it: EPC at the branch, Cause.BD set, and the
    // vector stays where the exception put control.
    ctx->cop0[PSX_COP0_EPC] = branch_pc;
    ctx->cop0[PSX_COP0_CAUSE] |= kCauseBD;
    return 1;
  }
  // A delay slot that handed control elsewhere (a system call that switched
  // threads, a software interrupt that moved on) keeps it.
  return result != 0 && !g_dirty_ram_unsupported && ctx->pc != 0 ? 1 : 0;
}

}  // namespace

u32 exec_delay_slot(CPUState* ctx, u32 address) { return run_delay_slot<false>(ctx, address, nullptr); }

u32 dirty_ram_word_looks_decodable(u32 word) {
  if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu) return 0;
  const u32 op = op_of(word);
  if (op > 58) return 0;
  if (op == 0) {
    constexpr u64 kSpecialOk = (1ull << 0) | (1ull << 2) | (1ull << 3) | (1ull << 4) | (1ull << 6) | (1ull << 7) |
                               (1ull << 8) | (1ull << 9) | (1ull << 12) | (1ull << 13) | (0xFull << 16) |
                               (0xFull << 24) | (0xFFull << 32) | (1ull << 42) | (1ull << 43);
    return (kSpecialOk >> (word & 63)) & 1;
  }
  if (op == 1) {
    const u32 rt = rt_of(word);
    return rt == 0 || rt == 1 || rt == 16 || rt == 17;
  }
  constexpr u64 kPrimaryOk = (0x7FFFull << 2) | (1ull << 18) | (0x7Full << 32) | (0xFull << 40) | (1ull << 46) |
                             (1ull << 48) | (1ull << 50) | (1ull << 56) | (1ull << 58);
  return (kPrimaryOk >> op) & 1;
}

void dirty_ram_ld_delay_flush(u32* regs) {
  if (!s_ld.pending || regs == nullptr) return;
  ld_apply(regs);
}

void dirty_ram_ld_delay_discard(CPUState*) { s_ld = DirtyLoadDelay{}; }

void dirty_ram_ld_delay_save(DirtyLoadDelay* out) {
  if (out) *out = s_ld;
}

void dirty_ram_ld_delay_restore(const DirtyLoadDelay* in) {
  if (in) s_ld = *in;
}

u32 dirty_ram_refuse(u32 pc, u32 word, const char* reason) {
  g_dirty_ram_unsupported = 1;
  s_unsupported = Unsupported{pc, word, reason};
  ++g_dirty_ram_aborts;
  return 1;
}

u32 dirty_ram_unsupported_flag(void) { return g_dirty_ram_unsupported; }
void dirty_ram_unsupported_clear(void) { g_dirty_ram_unsupported = 0; }
void dirty_ram_unsupported_last(u32* pc, u32* word, const char** reason) {
  if (pc) *pc = s_unsupported.pc;
  if (word) *word = s_unsupported.word;
  if (reason) *reason = s_unsupported.reason;
}
