// Host calls into guest code. The caller's registers are its own business:
// whatever the guest function does to them, the caller gets them back, and
// no snapshot may capture the machine halfway through the call.
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "mods/mod_services.h"

namespace {
struct SavedRegisters {
  u32 r[32];
  u32 pc, hi, lo;
};

// The fields that would charge later instructions for stalls the
// uncharged call caused.
struct SavedTiming {
  u64 muldiv_ready_cycle;
  u64 gte_ready_cycle;
  u8 load_scoreboard[33];
  u8 scoreboard_index;
  u8 prev_load_reg;
  u8 pending_load_reg;
  u32 pending_load_latency;
};

SavedTiming save_timing(const CPUState& cpu) {
  SavedTiming t{};
  t.muldiv_ready_cycle = cpu.muldiv_ready_cycle;
  t.gte_ready_cycle = cpu.gte_ready_cycle;
  std::memcpy(t.load_scoreboard, cpu.load_scoreboard, sizeof t.load_scoreboard);
  t.scoreboard_index = cpu.scoreboard_index;
  t.prev_load_reg = cpu.prev_load_reg;
  t.pending_load_reg = cpu.pending_load_reg;
  t.pending_load_latency = cpu.pending_load_latency;
  return t;
}

void restore_timing(CPUState& cpu, const SavedTiming& t) {
  cpu.muldiv_ready_cycle = t.muldiv_ready_cycle;
  cpu.gte_ready_cycle = t.gte_ready_cycle;
  std::memcpy(cpu.load_scoreboard, t.load_scoreboard, sizeof t.load_scoreboard);
  cpu.scoreboard_index = t.scoreboard_index;
  cpu.prev_load_reg = t.prev_load_reg;
  cpu.pending_load_reg = t.pending_load_reg;
  cpu.pending_load_latency = t.pending_load_latency;
}
}  // namespace

u32 psx_mod_call_guest(CPUState* cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3) {
  if (!cpu) return 0;
  SavedRegisters saved{};
  std::memcpy(saved.r, cpu->r, sizeof saved.r);
  saved.pc = cpu->pc;
  saved.hi = cpu->hi;
  saved.lo = cpu->lo;
  cpu->r[4] = a0;
  cpu->r[5] = a1;
  cpu->r[6] = a2;
  cpu->r[7] = a3;
  cpu->r[31] = return_address;
  psx_snapshot_host_call_begin();
  psx_dispatch_call(cpu, function, return_address);
  const u32 result = cpu->r[2];
  std::memcpy(cpu->r, saved.r, sizeof saved.r);
  cpu->pc = saved.pc;
  cpu->hi = saved.hi;
  cpu->lo = saved.lo;
  psx_snapshot_host_call_end();
  return result;
}

u32 psx_mod_call_guest_uncharged(CPUState* cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 timeout, int* timed_out) {
  if (!cpu) {
    if (timed_out) *timed_out = 0;
    return 0;
  }
  const SavedTiming timing = save_timing(*cpu);
  PsxCycleFreezeState window{};
  const int started = psx_cycle_uncharged_begin(&window, timeout);
  const u32 result = psx_mod_call_guest(cpu, function, return_address, a0, a1, a2, a3);
  int fired = 0;
  if (started) {
    if (psx_cycle_uncharged_end(&window)) {
      restore_timing(*cpu, timing);
    } else {
      fired = 1;
    }
  }
  if (timed_out) *timed_out = fired;
  return result;
}
