// VSync-query HLE: refusals, event-horizon skip and the routine's straight
// path, charged operation by operation.
#include "core/vsync_query_hle.h"
#include <cstdio>
#include "core/bus.h"
#include "core/cycles.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "dyncode/dyncode_hooks.h"

namespace {

constexpr u32 kGpuStat = 0x1F801814;
constexpr u32 kTimer1Count = 0x1F801110;

// The routine's entry pc and the guest addresses its path reads. An entry of 0 means no routine is
// configured, and the try function then refuses each pc.
struct Config {
  u32 entry, counter, gpustat_ptr, timer_ptr, counter2;
};
Config s_cfg{};

u32 s_enabled = 1;
u32 s_horizon = 1;
u32 s_extra_horizon = 1;
u32 s_horizon_any = 0;

// Call sites told apart by their return address (r31), with the skips made for them and the cycles
// those skips added. The list is a fixed array searched from the front, so entries keep the order
// they were added in.
struct SiteList {
  u32 pcs[PSX_VSYNC_QUERY_SITE_CAPACITY];
  u32 count;
  u64 hits;
  u64 cycles;
  bool contains(u32 pc) const {
    for (u32 i = 0; i < count; ++i)
      if (pcs[i] == pc) return true;
    return false;
  }
  void add(u32 pc) {
    // Address 0, a repeat and anything past the capacity are dropped silently: a 49th distinct
    // site leaves count at 48.
    if (pc == 0 || contains(pc) || count >= PSX_VSYNC_QUERY_SITE_CAPACITY) return;
    pcs[count++] = pc;
  }
};
SiteList s_main{};
SiteList s_extra{};

// Each entered call adds one to s_calls and one to exactly one of the other four, so those four
// sum to s_calls.
u64 s_calls = 0, s_handled = 0, s_fallback_mode = 0, s_fallback_diagnostic = 0, s_fallback_layout = 0;

// A register's bit in a PathOp mask: R(sp) | R(ra) sets bits 29 and 31, which is 0xA0000000.
constexpr u32 R(u32 r) { return 1u << r; }
enum : u32 { v0 = 2, v1 = 3, s0 = 16, s1 = 17, sp = 29, ra = 31 };

// The routine's straight path as its compiled code runs it. Offsets are from
// the entry; the wait loop between +64 and +304 is never entered here.
// Register operations: AdjustSp (sp += disp), Clear (reg = 0), Sub (v0 -= v1),
// Low16 (s1 = v0 & 0xFFFF); each is one per-instruction step.
enum class Op : u8 { Fetch, Load, TimingLoad, Store, AdjustSp, Clear, Sub, Low16, IrqCheck };
// Where an operation's address comes from: a value the caller passed, the stack pointer plus disp,
// or one of the two fixed register addresses.
enum Src : u8 { kGpuStatPtr, kTimerPtr, kCounter2, kCounter, kStack, kFixedGpuStat, kFixedTimer, kNoAddr };
struct PathOp {
  Op op;
  u32 offset;  // fetch line, store pc or interrupt-check pc (kAtRa: at r31)
  u8 reg;      // target of a load, source of a store
  Src src;
  s32 disp;    // stack displacement
  u32 mask;    // registers the instruction names
};
constexpr u32 kAtRa = 0xFFFFFFFF;
// The order is the program: r31, s1 and s0 are stored after sp drops by 32 and reloaded before it
// rises again. The difference is worked out although its result does not survive: with 5 at
// counter2, v0 becomes 0 - 5 = 0xFFFFFFFB and s1 0xFFFB, then v0 takes the counter word, which is
// the return value, and s1 its saved value.
constexpr PathOp kStraightPath[] = {
    {Op::Fetch, 0, 0, kNoAddr, 0, 0},
    {Op::Load, 0, v0, kGpuStatPtr, 0, R(v0)},
    {Op::Load, 0, v1, kTimerPtr, 0, R(v1)},
    {Op::Fetch, 16, 0, kNoAddr, 0, 0},
    {Op::AdjustSp, 0, sp, kNoAddr, -32, R(sp)},
    {Op::Store, 20, ra, kStack, 24, R(sp) | R(ra)},
    {Op::Store, 24, s1, kStack, 20, R(sp) | R(s1)},
    {Op::Store, 28, s0, kStack, 16, R(sp) | R(s0)},
    {Op::Fetch, 32, 0, kNoAddr, 0, 0},
    {Op::TimingLoad, 0, s0, kFixedGpuStat, 0, R(v0)},
    {Op::TimingLoad, 0, v0, kFixedTimer, 0, R(v1)},
    {Op::Clear, 0, s0, kNoAddr, 0, 0},
    {Op::Clear, 0, v0, kNoAddr, 0, 0},
    {Op::Load, 0, v1, kCounter2, 0, R(v1)},
    {Op::Fetch, 48, 0, kNoAddr, 0, 0},
    {Op::Sub, 0, v0, kNoAddr, 0, R(v0) | R(v1)},
    {Op::Low16, 0, s1, kNoAddr, 0, R(v0)},
    {Op::IrqCheck, 64, 0, kNoAddr, 0, 0},
    {Op::Fetch, 64, 0, kNoAddr, 0, 0},
    {Op::Load, 0, v0, kCounter, 0, R(v0)},
    {Op::IrqCheck, 304, 0, kNoAddr, 0, 0},
    {Op::Fetch, 304, 0, kNoAddr, 0, 0},
    {Op::Load, 0, ra, kStack, 24, R(sp)},
    {Op::Load, 0, s1, kStack, 20, R(sp)},
    {Op::Load, 0, s0, kStack, 16, R(sp)},
    {Op::AdjustSp, 0, sp, kNoAddr, 32, R(sp)},
    {Op::Fetch, 320, 0, kNoAddr, 0, 0},
    {Op::IrqCheck, kAtRa, 0, kNoAddr, 0, 0},
};

struct PathArgs {
  u32 counter, gpustat_ptr, timer_ptr, counter2;
};

u32 address_of(const CPUState* ctx, const PathOp& p, const PathArgs& a) {
  switch (p.src) {
    case kGpuStatPtr: return a.gpustat_ptr;
    case kTimerPtr: return a.timer_ptr;
    case kCounter2: return a.counter2;
    case kCounter: return a.counter;
    // Uses sp as it is at this step, so the address must be worked out after the earlier AdjustSp
    // has run. Unsigned addition wraps as guest addresses do.
    case kStack: return ctx->r[sp] + static_cast<u32>(p.disp);
    case kFixedGpuStat: return kGpuStat;
    case kFixedTimer: return kTimer1Count;
    default: return 0;
  }
}

// Walks the table once from top to bottom. o is the routine's entry and turns the table's offsets
// into guest addresses, so the same table serves the routine wherever it is placed.
void run_straight_path(CPUState* ctx, u32 o, const PathArgs& a) {
  for (const PathOp& p : kStraightPath) {
    switch (p.op) {
      case Op::Fetch:
        psx_icache_fetch(ctx, o + p.offset);
        break;
      case Op::Load:
        psx_cyc_step(ctx, p.mask);
        ctx->r[p.reg] = psx_cyc_load_word(ctx, address_of(ctx, p, a), p.reg, p.mask);
        break;
      case Op::TimingLoad:
        psx_cyc_step(ctx, p.mask);
        // Only the read's timing is applied here; no value is assigned to the register, and the
        // Clear steps that follow set s0 and v0 to 0.
        psx_cyc_load_word_timing_only(ctx, address_of(ctx, p, a), p.reg, p.mask);
        break;
      case Op::Store:
        psx_cyc_step(ctx, p.mask);
        // Set before the write, so that code reached through write_word can already see which
        // guest instruction is storing.
        g_debug_last_store_pc = o + p.offset;
        ctx->write_word(address_of(ctx, p, a), ctx->r[p.reg]);
        break;
      case Op::AdjustSp:
        psx_cyc_step(ctx, p.mask);
        ctx->r[sp] += static_cast<u32>(p.disp);
        break;
      case Op::Clear:
        psx_cyc_step(ctx, p.mask);
        ctx->r[p.reg] = 0;  // the timed-only reads leave nothing behind
        break;
      case Op::Sub:
        psx_cyc_step(ctx, p.mask);
        ctx->r[v0] -= ctx->r[v1];
        break;
      case Op::Low16:
        psx_cyc_step(ctx, p.mask);
        ctx->r[s1] = ctx->r[v0] & 0xFFFF;
        break;
      case Op::IrqCheck:
        // Cycles still held in the batch are flushed first, so the interrupt check does not work
        // from an outdated time.
        psx_cyc_batch_flush();
        // The last check takes r31 at run time, after the table has reloaded it from the stack,
        // because the return address is no fixed offset from the entry.
        psx_check_interrupts_at(ctx, p.offset == kAtRa ? ctx->r[ra] : o + p.offset);
        break;
    }
  }
}

// Advances guest time in one jump while a disc load is in progress and the caller's site permits
// it. A refusal at any test leaves time and counters as they were.
void event_horizon_skip(CPUState* ctx) {
  if (s_horizon == 0 || cdrom_load_in_progress() == 0) return;
  const u32 site = ctx->r[ra];
  const bool in_main = s_main.contains(site);
  // The main list wins when a site is in both, so turning the extra list off does not affect a
  // site that the main list also holds.
  const bool in_extra = !in_main && s_extra.contains(site);
  if (!(s_horizon_any != 0 || in_main || (s_extra_horizon != 0 && in_extra))) return;
  const u32 k = psx_vsync_query_hle_horizon_cycles(cycles_to_next_event(), cdrom_cycles_to_irq(0xFFFFFFFF));
  if (k == 0) return;
  psx_advance_cycles(k);
  // With s_horizon_any set, a site in neither list is counted under the main list, and a site only
  // in the extra list under the extra one even while that list is switched off.
  SiteList& list = in_extra ? s_extra : s_main;
  ++list.hits;
  list.cycles += k;
}

}  // namespace

u32 psx_vsync_query_hle_horizon_cycles(u32 next_event, u32 cdrom_event) {
  u32 k = next_event;
  // A device event due almost at once would waste the skip; the drive's own
  // event is the one a disc load waits for.
  if (k < PSX_VSYNC_HORIZON_MIN && cdrom_event >= PSX_VSYNC_HORIZON_MIN && cdrom_event <= 0xFFFFFFFE) k = cdrom_event;
  // A distance outside the bounds is refused, not clamped: 2000000 gives 0. With 40 and a drive
  // event at 5000 the result is 5000; with 40 and no drive event (0xFFFFFFFF) it is 0.
  return (k >= PSX_VSYNC_HORIZON_MIN && k <= PSX_VSYNC_HORIZON_MAX) ? k : 0;
}

void psx_vsync_query_hle_reset(void) {
  s_cfg = Config{};
  s_enabled = 1;
  s_horizon = 1;
  s_extra_horizon = 1;
  s_horizon_any = 0;
  s_main = SiteList{};
  s_extra = SiteList{};
  s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
}

// Replaces the whole configuration; switches, site lists and counters keep their values.
void psx_vsync_query_hle_configure(u32 entry_pc, u32 counter, u32 gpustat_ptr, u32 timer_ptr, u32 counter2) {
  s_cfg = Config{entry_pc, counter, gpustat_ptr, timer_ptr, counter2};
}

u32 psx_vsync_query_hle_try(CPUState* ctx, u32 pc) {
  if (s_cfg.entry == 0 || pc != s_cfg.entry) return 0;
  return psx_vsync_query_hle_enter(ctx, pc, s_cfg.counter, s_cfg.gpustat_ptr, s_cfg.timer_ptr, s_cfg.counter2);
}

// Does not compare pc with the configured entry, so the caller must pass the routine's real entry:
// the path's fetches, store pcs and interrupt checks are all offsets from it. On 0 neither
// registers nor pc have been changed here, and the guest routine still has to run.
u32 psx_vsync_query_hle_enter(CPUState* ctx, u32 pc, u32 counter, u32 gpustat_ptr, u32 timer_ptr, u32 counter2) {
  ++s_calls;
  // r4 is a0; the table covers only the query form of the call, a0 = -1.
  if (s_enabled == 0 || ctx->r[4] != 0xFFFFFFFF) {
    ++s_fallback_mode;
    return 0;
  }
  if (g_precise_mode != 0) {
    ++s_fallback_diagnostic;
    return 0;
  }
  // The path's timed reads use the two fixed addresses, so both guest pointers must hold exactly
  // those before the path can stand in for the routine.
  if (ctx->read_word(gpustat_ptr) != kGpuStat || ctx->read_word(timer_ptr) != kTimer1Count) {
    ++s_fallback_layout;
    return 0;
  }
  ++s_handled;
  // The skip comes before the path, whose interrupt check at +64 precedes the counter load, so a
  // vertical blank handled there is already in the returned count.
  event_horizon_skip(ctx);
  run_straight_path(ctx, pc, PathArgs{counter, gpustat_ptr, timer_ptr, counter2});
  // r31 was reloaded from the stack by the path, as a normal return would do.
  ctx->pc = ctx->r[ra];
  return 1;
}

// Each switch is stored as 0 or 1 whatever nonzero flag comes in, so the statistics print plain 0
// or 1.
void psx_vsync_query_hle_set_enabled(u32 flag) { s_enabled = flag != 0 ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(u32 flag) { s_horizon = flag != 0 ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(u32 flag) { s_extra_horizon = flag != 0 ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_any(u32 flag) { s_horizon_any = flag != 0 ? 1 : 0; }
void psx_vsync_query_hle_add_event_horizon_site(u32 pc) { s_main.add(pc); }
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc) { s_extra.add(pc); }

int psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
  using ull = unsigned long long;
  // The 64-bit counters are cast so that they match %llu whatever type u64 is. A result of size or
  // more means the text was cut.
  return std::snprintf(
      buffer, size,
      "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
      "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
      "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
      "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
      static_cast<int>(s_enabled), static_cast<int>(s_horizon), static_cast<int>(s_extra_horizon),
      static_cast<int>(s_horizon_any), static_cast<ull>(s_calls), static_cast<ull>(s_handled),
      static_cast<ull>(s_fallback_mode), static_cast<ull>(s_fallback_diagnostic), static_cast<ull>(s_fallback_layout),
      s_main.count, static_cast<ull>(s_main.hits), static_cast<ull>(s_main.cycles), s_extra.count,
      static_cast<ull>(s_extra.hits), static_cast<ull>(s_extra.cycles));
}

// Sums both site lists; either pointer may be null when the caller wants just one total.
void psx_vsync_query_hle_horizon_totals(u64* hits, u64* cycles) {
  if (hits != nullptr) *hits = s_main.hits + s_extra.hits;
  if (cycles != nullptr) *cycles = s_main.cycles + s_extra.cycles;
}
