// Unknown dispatch: resolves jump stubs (J, JR, LUI+ORI/ADDIU+JR, the jump-
// table form, ADDIU+JR) that the generator left without a function, ends the
// chain for the sentinel, address 0 and the idle key, and reports the rest.
#include "core/unknown_dispatch.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/crash_reports.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mips_fields.h"
#include "core/syscall.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"

// Counts sentinel dispatches outside an exception; g_sentinel_reach_async keeps the resume address
// seen at the latest one, and g_async_rfe_fire_count counts those that were sent on to such an
// address.
u64 g_sentinel_reach_traps = 0;
u32 g_sentinel_reach_async = 0;
u64 g_async_rfe_fire_count = 0;

namespace {

// Key of a kernel address the BIOS dispatches with nothing to run there.
constexpr u32 kSilentKey = 0xE10;
constexpr u32 kPc0UnknownDispatch = 4;
constexpr size_t kMisalignedReportBytes = 16384;
// The 48 bytes left below the buffer's size hold one more tail line (21 characters for a two-digit
// index); the RAM scan's limit leaves 65 for a hit line of 33.
constexpr size_t kDispatchTailStop = 16336;  // stop listing the tail past this length
constexpr size_t kRamScanStop = 16319;       // stop scanning RAM past this length
constexpr u32 kDispatchTailMax = 32;
constexpr u32 kRamScanMaxHits = 16;

// On unless the variable starts with '0'. The answer is cached at the first call, so a later
// change of the environment has no effect.
int fail_fast_enabled() {
  static int s_cached = -1;
  if (s_cached < 0) {
    const char* v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    s_cached = (v == nullptr || v[0] != '0') ? 1 : 0;
  }
  return s_cached;
}

// JR: SPECIAL with funct 8 (the other fields are not looked at).
constexpr bool is_jr(u32 w) { return op_of(w) == 0 && funct_of(w) == 8; }

// Small stubs the generator leaves without a function. Returns 1 with pc set.
int resolve_jump_stub(CPUState* ctx, u32 a) {
  const u32 w0 = ctx->read_word(a);
  // J keeps the top four address bits: 0x08008000 found at 0x80010000 goes to 0x80020000.
  if (op_of(w0) == 2) {
    ctx->pc = (a & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
    return 1;
  }
  if (is_jr(w0)) {
    ctx->pc = ctx->r[rs_of(w0)];
    return 1;
  }
  const u32 w1 = ctx->read_word(a + 4);
  if (op_of(w0) == 15) {
    const u32 r = rt_of(w0);
    const bool ori = op_of(w1) == 13, addiu = op_of(w1) == 9;
    if ((ori || addiu) && rs_of(w1) == r && rt_of(w1) == r) {
      // ORI fills the low half, while ADDIU adds a signed one: LUI 0x8002 with 0x8000 gives
      // 0x80028000 by ORI but 0x80018000 by ADDIU.
      const u32 target = ori ? (imm16_of(w0) << 16) | imm16_of(w1) : (imm16_of(w0) << 16) + simm16_word_of(w1);
      const u32 w2 = ctx->read_word(a + 8);
      if (is_jr(w2) && rs_of(w2) == r) {
        ctx->pc = target;
        return 1;
      }
      // Not a plain LUI pair with JR, so try the jump-table form: SLL x, idx, 2; ADD or ADDU r, r,
      // x; LW r, offset(r); JR r. Each word must match, with the same registers carried through,
      // before anything is read from the table.
      const u32 w3 = ctx->read_word(a + 12);
      const u32 w4 = ctx->read_word(a + 16);
      const u32 w5 = ctx->read_word(a + 20);
      const u32 x = rd_of(w2), idx = rt_of(w2);
      const bool sll = (w2 & 0xFC0007FFu) == 0x80;
      const u32 funct3 = funct_of(w3);
      const bool add = op_of(w3) == 0 && (funct3 == 0x20 || funct3 == 0x21) && sa_of(w3) == 0 &&
                       rs_of(w3) == r && rt_of(w3) == x && rd_of(w3) == r;
      const bool lw = (w4 & 0xFFFF0000u) == (0x8C000000u | r << 21 | r << 16);
      // A zero word (NOP) may stand between LW and JR, filling the load delay slot; the JR is then
      // one word later.
      const u32 jr_word = w5 != 0 ? w5 : ctx->read_word(a + 24);
      if (sll && add && lw && is_jr(jr_word) && rs_of(jr_word) == r) {
        // The entry's address is rebuilt from the live index register: table 0x80020000, index 3
        // and offset 0x10 read the word at 0x8002001C.
        ctx->pc = ctx->read_word(target + 4 * ctx->r[idx] + simm16_word_of(w4));
        return 1;
      }
    }
  }
  if (op_of(w0) == 9 && rs_of(w0) == 0 && is_jr(w1) && rs_of(w1) == rt_of(w0)) {
    ctx->pc = simm16_word_of(w0);
    const u32 w2 = ctx->read_word(a + 8);
    // The instruction after the JR is its delay slot and still takes effect on the CPU, so a
    // constant load there (ADDIU rt, r0, imm) is carried out here. Register 0 is left out because
    // it must stay zero.
    if ((w2 >> 21) == 0x120 && rt_of(w2) != 0) ctx->r[rt_of(w2)] = simm16_word_of(w2);
    return 1;
  }
  return 0;
}

// Report text that is cut at the buffer's end instead of overrunning it: len stays at most one
// below the size, leaving room for the terminator.
struct ReportBuffer {
  char text[kMisalignedReportBytes];
  size_t len = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (len >= sizeof text - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text + len, sizeof text - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the untruncated length, so a cut append sets len to the last byte and
    // later calls return at once.
    if (n > 0) len += static_cast<size_t>(n) < sizeof text - len ? static_cast<size_t>(n) : sizeof text - len - 1;
  }
};

void ram_scan(ReportBuffer& r, u32 value) {
  r.add("\n  RAM scan for 0x%08X:\n", value);
  const u8* ram = memory_get_ram_ptr();
  const u32 size = memory_get_ram_bytes();
  u32 hits = 0;
  // Looks at aligned words only, and a null RAM pointer ends up as "not found".
  for (u32 off = 0; ram && off + 4 <= size && hits < kRamScanMaxHits && r.len <= kRamScanStop; off += 4) {
    u32 w;
    std::memcpy(&w, ram + off, 4);
    if (w == value) {
      r.add("    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
      ++hits;
    }
  }
  if (!hits) r.add("    (not found in live PSX RAM)\n");
}

[[noreturn]] void misaligned_target(CPUState* ctx, u32 a, u32 key) {
  // Static, so the 16 KB buffer does not take up stack space; len is reset because the storage
  // outlives a call.
  static ReportBuffer r;
  r.len = 0;
  r.add("DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
        "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
        "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
        "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
        a, a & ~3u, key, ctx->pc, ctx->r[31], ctx->r[25], ctx->r[2], ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7],
        ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_CAUSE]);
  const u64 total = crash_trace_dispatch_seq_get();
  // The ring is indexed by the low 16 bits of the sequence number. With a total of 100, n is 32
  // and the loop lists entries 68 to 99, oldest first.
  const u32 n = total < kDispatchTailMax ? static_cast<u32>(total) : kDispatchTailMax;
  r.add("\n  dispatch_tail (last %d of %llu):\n", static_cast<int>(n), static_cast<unsigned long long>(total));
  for (u32 i = 0; i < n && r.len < kDispatchTailStop; ++i) {
    r.add("    [%3d] 0x%08X\n", static_cast<int>(i),
          crash_trace_dispatch_ring_get(static_cast<u32>((total - n + i) & 0xFFFF)));
  }
  ram_scan(r, a);
  if ((a & ~3u) != a) ram_scan(r, a & ~3u);
  std::fputs(r.text, stderr);
  trap_crash(r.text);
}

}  // namespace

void psx_unknown_dispatch(CPUState* ctx, u32 a, u32 key) {
  if (a == PSX_EXCEPTION_SENTINEL) {
    if (psx_get_in_exception()) {
      ctx->pc = 0;
      psx_exception_longjmp();
    }
    // Outside an exception the sentinel continues at the resume address if there is one. With none
    // it is not finished here and goes on through the checks below like any other address.
    ++g_sentinel_reach_traps;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    if (g_async_rfe_resume_pc != 0) {
      ++g_async_rfe_fire_count;
      ctx->pc = g_async_rfe_resume_pc;
      return;
    }
  } else if (a == 0) {
    g_pc0_reason = kPc0UnknownDispatch;
    ctx->pc = 0;
    return;
  }
  // Unlike the other ways to end the chain here, this one leaves g_pc0_reason as it was and
  // records nothing.
  if (key == kSilentKey) {
    ctx->pc = 0;
    return;
  }
  // This does not return, so the stub decoder below only gets word-aligned addresses.
  if (a & 3) misaligned_target(ctx, a, key);
  // A resolved stub returns before the record is made, so only addresses that stay unresolved are
  // logged.
  if (resolve_jump_stub(ctx, a)) return;

  psx_unknown_dispatch_record(a, key, ctx->r[31], ctx->r[4], ctx->r[5]);
  if (fail_fast_enabled()) {
    // Has to come before trap_crash, which does not return.
    psx_crash_trace_dump("fail_fast_unknown_dispatch");
    // The report keeps 256 bytes, so the tail of the hint is cut.
    char full[512];
    std::snprintf(full, sizeof full,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X "
                  "\xE2\x80\x94 see psx_last_run_report.json\n(riravuiler discovery gap: if addr is BIOS ROM, "
                  "seed it \xE2\x80\x94 riravuiler/seeds/ \xE2\x80\x94 and regen; "
                  "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                  a, key, ctx->r[31], ctx->r[4], ctx->r[5]);
    char msg[256];
    std::strncpy(msg, full, sizeof msg - 1);
    // strncpy adds no terminator when the source fills the whole count, so the last byte is set by
    // hand.
    msg[sizeof msg - 1] = '\0';
    trap_crash(msg);
  }
  // Reached only with fail-fast off: the dispatch is already recorded, and the chain ends as it
  // does for address 0.
  g_pc0_reason = kPc0UnknownDispatch;
  ctx->pc = 0;
}
