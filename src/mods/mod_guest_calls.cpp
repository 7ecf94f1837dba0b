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

// Copies the timing fields between the CPU and the saved record, either way.
template <class To, class From>
void copy_timing(To& to, const From& from) {
  to.muldiv_ready_cycle = from.muldiv_ready_cycle;
  to.gte_ready_cycle = from.gte_ready_cycle;
  std::memcpy(to.load_scoreboard, from.load_scoreboard, sizeof to.load_scoreboard);
  to.scoreboard_index = from.scoreboard_index;
  to.prev_load_reg = from.prev_load_reg;
  to.pending_load_reg = from.pending_load_reg;
  to.pending_load_latency = from.pending_load_latency;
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
  SavedTiming timing{};
  copy_timing(timing, *cpu);
  PsxCycleFreezeState window{};
  const int started = psx_cycle_uncharged_begin(&window, timeout);
  const u32 result = psx_mod_call_guest(cpu, function, return_address, a0, a1, a2, a3);
  int fired = 0;
  if (started) {
    if (psx_cycle_uncharged_end(&window)) {
      copy_timing(*cpu, timing);
    } else {
      fired = 1;
    }
  }
  if (timed_out) *timed_out = fired;
  return result;
}
