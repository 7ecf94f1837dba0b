// Trap reports of generated code. None returns: the message goes to
// psx_crash.txt and the machine stops.
#include "core/traps.h"
#include <cstdio>
#include <cstring>
#include "core/cpu_state.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "frontend/frontend_hooks.h"

// Guest table the address-error report dumps (the game's callback table).
static constexpr u32 kAdelTableAddr = 0x800DFEE0;
// Eleven words from 0x800DFEE0 end at 0x800DFF0C (11 * 4 = 0x2C), so the word at kAdelMaskAddr
// directly follows the table.
static constexpr u32 kAdelTableWords = 11;
static constexpr u32 kAdelMaskAddr = 0x800DFF0C;

void psx_break(CPUState*, u32 code, u32 pc) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
  trap_crash(msg);
}

void psx_arith_overflow(CPUState* ctx) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", ctx->pc);
  trap_crash(msg);
}

void psx_unaligned_access(CPUState* ctx, u32 address, u32 pc) {
  char msg[1024];
  // The first report already halts the machine, so it is always hit 1.
  size_t n = static_cast<size_t>(std::snprintf(
      msg, sizeof msg,
      "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback table at 0x800DFEE0:",
      address, pc, ctx->r[31], ctx->r[2], ctx->r[4], ctx->r[25], 1));
  // snprintf returns the length the text would have had, so n can pass the buffer's size; testing
  // n before each append keeps sizeof msg - n from wrapping to a huge size.
  for (u32 i = 0; i < kAdelTableWords && n < sizeof msg; ++i) {
    n += static_cast<size_t>(
        std::snprintf(msg + n, sizeof msg - n, " [%u]=0x%08X", i, ctx->read_word(kAdelTableAddr + 4 * i)));
  }
  if (n < sizeof msg) {
    std::snprintf(msg + n, sizeof msg - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  ctx->read_word(kAdelMaskAddr), ctx->r[16], ctx->r[17], ctx->r[18]);
  }
  trap_crash(msg);
}

namespace {

// One ledger entry, keyed by the pair site_ra and wild_pc. The stack pointers and the frame are
// those of the bail that claimed the slot; later hits only raise count, and a claimed slot is not
// freed again.
struct BailSlot {
  u32 site_ra;
  u32 wild_pc;
  u32 site_sp;
  u32 guest_sp;
  u64 count;
  u32 frame;
  u8 used;
};

BailSlot s_bail[PSX_BAIL_LEDGER_SLOTS];
u32 s_bail_distinct = 0;
PsxBailFirst s_bail_first = {};
PsxRaTripwire s_tripwire = {};

}  // namespace

void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp) {
  const u32 frame = static_cast<u32>(s_frame_count);
  // Latched apart from the ledger, so the very first bail stays readable whichever slot ends up
  // with the highest count.
  if (!s_bail_first.latched) {
    s_bail_first = {site_ra, wild_pc, site_sp, guest_sp, frame, psx_get_in_exception(), 1};
  }
  // The mask keeps the hash inside the table because the slot count is a power of two: site_ra 1
  // and wild_pc 1 give 433 ^ 567 = 902.
  const u32 home = ((site_ra * 433u) ^ (wild_pc * 567u)) & (PSX_BAIL_LEDGER_SLOTS - 1);
  for (u32 i = 0; i < PSX_BAIL_LEDGER_PROBES; ++i) {
    BailSlot& s = s_bail[(home + i) & (PSX_BAIL_LEDGER_SLOTS - 1)];
    if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
      ++s.count;
      return;
    }
    // Slots are filled in probe order and never emptied, so a free one proves that the pair is not
    // stored further along.
    if (!s.used) {
      s = {site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
      ++s_bail_distinct;
      return;
    }
  }
  // Every probed slot holds another pair: count against the home slot.
  ++s_bail[home].count;
}

void psx_bail_ledger_top(u32* ra, u32* wild_pc, u32* site_sp, u32* guest_sp, u64* count, u32* distinct) {
  const BailSlot* best = nullptr;
  for (const BailSlot& s : s_bail) {
    if (s.used && (!best || s.count > best->count)) best = &s;
  }
  if (ra) *ra = best ? best->site_ra : 0;
  if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
  if (site_sp) *site_sp = best ? best->site_sp : 0;
  if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
  if (count) *count = best ? best->count : 0;
  if (distinct) *distinct = s_bail_distinct;
}

PsxBailFirst psx_bail_first_get(void) { return s_bail_first; }

void psx_ra_tripwire(CPUState* ctx, u32 prev_ra, u32 pc, u32 site) {
  // With prev_ra 0x80010000 and r31 now 1 this latches; with 1 both before and after it does not.
  if (s_tripwire.latched || prev_ra == 1 || ctx->r[31] != 1) return;
  s_tripwire = {1, site, pc, prev_ra, static_cast<u32>(s_frame_count), psx_get_in_exception(), ctx->r[29]};
}

PsxRaTripwire psx_ra_tripwire_get(void) { return s_tripwire; }
