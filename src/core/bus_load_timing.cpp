// Load timing: the load-delay scoreboard (issue cycle, hand-over of the
// previous load's latency), the memory cost of the access and the optional
// poll proofing, and the load helpers generated code and the interpreter call.
#include <cstdlib>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/cycles_internal.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"

// Switches read once on first use.
static s8 s_load_delay = -1;  // PSX_LOAD_DELAY: on unless it begins with "0"
static s8 s_mmio_wait = -1;   // PSX_MMIO_WAIT: on unless it begins with "0"
static s32 s_poll_proof = -1; // PSX_POLL_PROOF: extra cycles per RAM load

static void read_switches() {
  const char* v = getenv("PSX_LOAD_DELAY");
  s_load_delay = (v && v[0] == '0') ? 0 : 1;
  v = getenv("PSX_MMIO_WAIT");
  s_mmio_wait = (v && v[0] == '0') ? 0 : 1;
  v = getenv("PSX_POLL_PROOF");
  int n = (v && v[0]) ? atoi(v) : 0;
  s_poll_proof = n > 0 ? n : 0;
}

static inline bool load_delay_on() {
  if (__builtin_expect(s_load_delay < 0, 0)) read_switches();
  return s_load_delay != 0;
}

int psx_load_delay_enabled(void) { return load_delay_on() ? 1 : 0; }

// Wait states of an I/O register read (physical 0x1F801000-0x1F802FFF).
static u32 io_wait_states(u32 phys, u32 size) {
  if (!s_mmio_wait || phys < 0x1F801000u || phys > 0x1F802FFFu) return 0;
  if ((phys & 0x1F803C00u) == 0x1F801C00u) return size == 4 ? 36 : 16;  // SPU
  if ((phys & 0x1F803FF0u) == 0x1F801800u) return 6 * size;             // CD-ROM
  const bool one = (phys >= 0x1F801810u && phys <= 0x1F801817u) ||     // GPU
                   (phys >= 0x1F801820u && phys <= 0x1F801827u) ||     // MDEC
                   (phys >= 0x1F801040u && phys <= 0x1F80105Fu) ||     // SIO
                   (phys >= 0x1F801070u && phys <= 0x1F801077u) ||     // interrupts
                   (phys >= 0x1F801080u && phys <= 0x1F8010FFu) ||     // DMA
                   phys < 0x1F801024u ||                               // memory control
                   (phys >= 0x1F801100u && phys <= 0x1F80113Fu);       // timers
  return one ? 1 : 0;
}

// A load's timing begins with the issue cycle, the registers the instruction
// names, and the hand-over of the previous load's latency into the
// scoreboard.
static inline void issue_and_hand_over(CPUState* ctx, u32 target, u32 mask) {
  psx_cyc_step_inline(ctx, mask, target);
}

static inline void charge_latency(CPUState* ctx, u32 latency, u32 target) {
  ctx->pending_load_latency = latency;
  u32 charged = latency + (ctx->prev_load_reg == PSX_LOAD_REG_NONE ? 2 : 0);
  psx_cyc_batch_flush_inline();
  psx_cyc_charge_inline(charged);
  ctx->pending_load_reg = static_cast<u8>(target);
}

// Then the memory's cost, and the poll proofing.
static void read_mem_cost(CPUState* ctx, u32 address, u32 size, u32 base, u32 target) {
  cyc_scoreboard_drop_pending(ctx);
  const u32 phys = address & 0x1FFFFFFFu;
  if (address < 0xC0000000u && (phys & 0x1FFFFC00u) == 0x1F800000u) {  // scratchpad: free
    ctx->pending_load_latency = 0;
    ctx->pending_load_reg = static_cast<u8>(target);
    return;
  }
  const u32 wait = phys < 0x800000u ? 3 : io_wait_states(phys, size);
  charge_latency(ctx, wait + base, target);
  if (phys < 0x800000u && s_poll_proof >= 1 && !g_ls_replay_active) {
    const u32 n = static_cast<u32>(s_poll_proof);
    if (g_psx_cycle_fast_limit != 0 && psx_cycle_count + n <= g_psx_cycle_fast_limit) {
      psx_cycle_count += n;
    } else {
      psx_cyc_charge(n);
    }
  }
}

void psx_cyc_load_timing(CPUState* ctx, u32 address, u32 size, u32 target, u32 mask) {
  if (!load_delay_on()) return;
  issue_and_hand_over(ctx, target, mask);
  read_mem_cost(ctx, address, size, 2, target);
}

u32 psx_cyc_load_word_slow(CPUState* ctx, u32 address, u32 target, u32 mask) {
  psx_cyc_load_timing(ctx, address, 4, target, mask);
  return psx_read_word(address);
}

u32 psx_cyc_load_half_slow(CPUState* ctx, u32 address, u32 target, u32 mask) {
  psx_cyc_load_timing(ctx, address, 2, target, mask);
  return psx_read_half(address);
}

void psx_cyc_load_word_timing_only(CPUState* ctx, u32 address, u32 target, u32 mask) {
  psx_cyc_load_timing(ctx, address, 4, target, mask);
}

// The RAM fast path of word and half loads: fixed latency 5 (3 wait + 2 base),
// no poll proofing, direct read of g_psx_ram.
static inline bool ram_fast_path(u32 address) {
  return (g_ls_mode | g_ds_recording) == 0 && (address & 0x1F800000u) == 0 && address < 0xC0000000u;
}

static inline void ram_load_timing(CPUState* ctx, u32 target, u32 mask) {
  if (!load_delay_on()) return;
  issue_and_hand_over(ctx, target, mask);
  cyc_scoreboard_drop_pending(ctx);
  charge_latency(ctx, 5, target);
}

u32 psx_cyc_load_word(CPUState* ctx, u32 address, u32 target, u32 mask) {
  if (!ram_fast_path(address)) return psx_cyc_load_word_slow(ctx, address, target, mask);
  ram_load_timing(ctx, target, mask);
  return mem_load32(g_psx_ram + (address & g_psx_ram_mask));
}

u32 psx_cyc_load_half(CPUState* ctx, u32 address, u32 target, u32 mask) {
  if (!ram_fast_path(address)) return psx_cyc_load_half_slow(ctx, address, target, mask);
  ram_load_timing(ctx, target, mask);
  return mem_load16(g_psx_ram + (address & g_psx_ram_mask));
}

// Direct RAM reads skip the bus only when no layer could want to see them.
static inline bool direct_ram_read_ok(u32 address) {
  return g_ls_mode == 0 && !g_ls_replay_active && !g_ds_recording && !g_ram_read_watch_active &&
         g_dma_exec_depth == 0 && address < 0xC0000000u && (address & 0x1F800000u) == 0;
}

u32 psx_cyc_load_byte(CPUState* ctx, u32 address, u32 target, u32 mask) {
  psx_cyc_load_timing(ctx, address, 1, target, mask);
  if (direct_ram_read_ok(address)) return g_psx_ram[address & g_psx_ram_mask];
  return psx_read_byte(address);
}

u32 psx_cyc_lwc2_read(CPUState* ctx, u32 address) {
  if (load_delay_on()) read_mem_cost(ctx, address, 4, 1, PSX_LOAD_REG_NONE);
  if (direct_ram_read_ok(address)) {
    u32 phys = address & g_psx_ram_mask;
    if (phys + 3 <= g_psx_ram_mask) return mem_load32(g_psx_ram + phys);
  }
  return psx_read_word(address);
}
