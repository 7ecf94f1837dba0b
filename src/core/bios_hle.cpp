// BIOS HLE hook: gate-call ring, host-run event functions and boot skip.
#include "core/bios_hle.h"
#include <cstdio>
#include "core/bios_backend.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"

namespace {

// Kernel variables the BIOS keeps in low RAM.
constexpr u32 kEvcbTablePtr = 0xA0000120;
constexpr u32 kEvcbTableSize = 0xA0000124;
constexpr u32 kProcessPtr = 0xA0000108;
constexpr u32 kEvcbBytes = 28;
constexpr u32 kEvcbSizeMax = 0x1C01B;  // larger sizes are not a table the BIOS built

constexpr u32 kEvStatusFree = 0;
constexpr u32 kEvStatusDisabled = 0x1000;
constexpr u32 kEvStatusEnabled = 0x2000;
constexpr u32 kEvStatusReady = 0x4000;
constexpr u32 kEvModeCall = 0x1000;
constexpr u32 kEvModeReady = 0x2000;
constexpr u32 kEventHandleBase = 0xF1000000;
constexpr s32 kExecPhaseEventCallback = 3;

u32 s_boot_skip = 0;
u32 s_event_hle = 0;
u8 s_boot_skip_done = 0;

PsxHleRecord s_ring[PSX_HLE_RING_CAPACITY];
u64 s_ring_seq = 0;

u32 current_tcb(CPUState* ctx) {
  const u32 p = ctx->read_word(kProcessPtr);
  if (p == 0 || (p & 0x1FFFFFFF) + 4 > memory_get_ram_bytes()) return 0;
  return ctx->read_word(p);
}

void hle_record(CPUState* ctx, u32 gate, u32 fn, u32 result, u8 mode) {
  const u64 now = psx_get_cycle_count();
  PsxHleRecord r{};
  r.gate = gate;
  r.fn = fn;
  r.a0 = ctx->r[4];
  r.a1 = ctx->r[5];
  r.a2 = ctx->r[6];
  r.a3 = ctx->r[7];
  r.ra = ctx->r[31];
  r.result = result;
  r.tcb = current_tcb(ctx);
  r.mode = mode;
  r.in_exception = psx_get_in_exception() != 0 ? 1 : 0;
  const u64 window = s_ring_seq < PSX_HLE_RING_FOLD_WINDOW ? s_ring_seq : PSX_HLE_RING_FOLD_WINDOW;
  for (u64 i = 1; i <= window; ++i) {
    PsxHleRecord& o = s_ring[(s_ring_seq - i) & (PSX_HLE_RING_CAPACITY - 1)];
    if (o.gate == r.gate && o.fn == r.fn && o.mode == r.mode && o.a0 == r.a0 && o.a1 == r.a1 && o.a2 == r.a2 &&
        o.a3 == r.a3 && o.ra == r.ra && o.result == r.result && o.tcb == r.tcb && o.in_exception == r.in_exception) {
      ++o.count;
      o.last_cycle = now;
      return;
    }
  }
  r.seq = s_ring_seq;
  r.first_cycle = now;
  r.last_cycle = now;
  r.count = 1;
  s_ring[s_ring_seq & (PSX_HLE_RING_CAPACITY - 1)] = r;
  ++s_ring_seq;
}

void charge(u32 cycles) {
  psx_cyc_batch_flush();
  psx_advance_cycles(cycles);
}

// One event block, addressed through the guest bus as the kernel would.
struct Evcb {
  CPUState* ctx;
  u32 base;
  u32 word(u32 index, u32 offset) const { return ctx->read_word(base + index * kEvcbBytes + offset); }
  void set(u32 index, u32 offset, u32 value) const { ctx->write_word(base + index * kEvcbBytes + offset, value); }
};
constexpr u32 kClass = 0, kStatus = 4, kSpec = 8, kMode = 12, kHandler = 16;

void deliver_event(CPUState* ctx, const Evcb& t, u32 n) {
  const u32 cls = ctx->r[4];
  const u32 spec = ctx->r[5];
  const u32 event_return = psx_bios_image.event_return;
  for (u32 i = 0; i < n; ++i) {
    if (t.word(i, kStatus) != kEvStatusEnabled || t.word(i, kClass) != cls || t.word(i, kSpec) != spec) continue;
    const u32 mode = t.word(i, kMode);
    if (mode == kEvModeCall) {
      const u32 handler = t.word(i, kHandler);
      if (handler == 0 || event_return == 0) continue;
      const u32 saved_ra = ctx->r[31];
      const s32 saved_phase = g_exec_phase;
      ctx->r[31] = event_return;
      g_exec_phase = kExecPhaseEventCallback;
      psx_dispatch_call(ctx, handler, event_return);
      g_exec_phase = saved_phase;
      ctx->r[31] = saved_ra;
    } else if (mode == kEvModeReady) {
      t.set(i, kStatus, kEvStatusReady);
    }
  }
  ctx->r[2] = 0;
  charge(12 * n + 36);
}

void open_event(CPUState* ctx, const Evcb& t, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if (t.word(i, kStatus) != kEvStatusFree) continue;
    t.set(i, kClass, ctx->r[4]);
    t.set(i, kSpec, ctx->r[5]);
    t.set(i, kMode, ctx->r[6]);
    t.set(i, kHandler, ctx->r[7]);
    t.set(i, kStatus, kEvStatusDisabled);
    ctx->r[2] = kEventHandleBase | i;
    charge(6 * (i + 1) + 40);
    return;
  }
  ctx->r[2] = 0xFFFFFFFF;
  charge(6 * n + 40);
}

// Runs B0 function fn on the host; false leaves it to the compiled BIOS.
// Each handled call is recorded with its own arguments: DeliverEvent before
// its handlers run (they are guest code that changes the registers and may
// make gate calls of their own, which then follow it in the ring), the
// others after, with their result.
bool b0_event_function(CPUState* ctx, u32 fn) {
  if (s_event_hle == 0) return false;
  if (fn != 0x07 && fn != 0x08 && fn != 0x09 && fn != 0x0B && fn != 0x0C && fn != 0x0D) return false;
  const u32 base = ctx->read_word(kEvcbTablePtr);
  const u32 size = ctx->read_word(kEvcbTableSize);
  if (base == 0 || size < kEvcbBytes || size > kEvcbSizeMax) return false;
  const u32 n = size / kEvcbBytes;
  const Evcb t{ctx, base};
  const u32 index = ctx->r[4] & 0xFFFF;
  switch (fn) {
    case 0x07:
      hle_record(ctx, 0xB0, fn, 0, PSX_HLE_MODE_HOST);
      deliver_event(ctx, t, n);
      return true;
    case 0x08:
      open_event(ctx, t, n);
      break;
    case 0x09:
      t.set(index, kStatus, kEvStatusFree);
      ctx->r[2] = 1;
      charge(36);
      break;
    case 0x0B:
      if (t.word(index, kStatus) == kEvStatusReady) {
        t.set(index, kStatus, kEvStatusEnabled);
        ctx->r[2] = 1;
      } else {
        ctx->r[2] = 0;
      }
      charge(40);
      break;
    default:  // 0x0C enable, 0x0D disable
      if (t.word(index, kStatus) != 0) t.set(index, kStatus, fn == 0x0C ? kEvStatusEnabled : kEvStatusDisabled);
      ctx->r[2] = 1;
      charge(40);
      break;
  }
  hle_record(ctx, 0xB0, fn, ctx->r[2], PSX_HLE_MODE_HOST);
  return true;
}

}  // namespace

PsxBiosHlePlan psx_bios_hle_plan(const PsxBiosHleOptions* o) {
  PsxBiosHlePlan p{};
  p.event_on = (o->requested && o->event_anchor) ? 1 : 0;
  p.event_warn = (o->requested && !o->event_anchor) ? 1 : 0;
  const bool boot_wanted = o->boot_skip_allowed && (o->skip_intro || (o->requested && !o->keep_intro));
  if (boot_wanted) {
    p.boot_on = o->shell_anchor ? 1 : 0;
    p.boot_warn = o->shell_anchor ? 0 : 1;
  }
  return p;
}

int psx_bios_hle_event_warning(char* buffer, size_t size, const char* image_name) {
  return std::snprintf(buffer, size,
                       "trelvan: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                       "stay LLE\n",
                       image_name != nullptr ? image_name : "");
}

int psx_bios_hle_boot_warning(char* buffer, size_t size, const char* image_name) {
  return std::snprintf(buffer, size,
                       "trelvan: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                       image_name != nullptr ? image_name : "");
}

void psx_bios_hle_configure(u32 event_request, u32 boot_request) {
  s_event_hle = (event_request != 0 && psx_bios_image.event_return != 0) ? 1 : 0;
  s_boot_skip = (boot_request != 0 && psx_bios_image.shell_entry != 0) ? 1 : 0;
  s_boot_skip_done = 0;
  g_psx_bios_hle_hook = (s_event_hle != 0 || s_boot_skip != 0) ? bios_hle_dispatch : nullptr;
}

u32 psx_bios_hle_enabled(void) { return s_event_hle; }
u32 psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip; }
u32 psx_bios_hle_boot_turbo_active(void) { return (s_boot_skip != 0 && fntrace_is_game_started() == 0) ? 1 : 0; }
const char* psx_bios_hle_backend_name(void) {
  return s_event_hle != 0 ? "HLE (LLE fallback)" : "LLE (riravuiled BIOS)";
}

u64 psx_hle_ring_seq(void) { return s_ring_seq; }
const PsxHleRecord* psx_hle_ring_entry(u64 seq) {
  if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_CAPACITY) return nullptr;
  return &s_ring[seq & (PSX_HLE_RING_CAPACITY - 1)];
}

u32 bios_hle_dispatch(CPUState* ctx, u32 physical) {
  if (physical == 0xA0 || physical == 0xC0) {
    hle_record(ctx, physical, ctx->r[9], 0, PSX_HLE_MODE_PASSED);
    return 0;
  }
  if (physical == 0xB0) {
    const u32 fn = ctx->r[9];
    if (b0_event_function(ctx, fn)) return 1;
    hle_record(ctx, 0xB0, fn, 0, PSX_HLE_MODE_PASSED);
    return 0;
  }
  const u32 shell = psx_bios_image.shell_entry;
  if (shell != 0 && physical == shell && s_boot_skip != 0 && s_boot_skip_done == 0 && fntrace_is_game_started() == 0) {
    s_boot_skip_done = 1;
    ctx->r[2] = 0;
    hle_record(ctx, shell, 0, 0, PSX_HLE_MODE_BOOT_SKIP);
    return 1;
  }
  return 0;
}
