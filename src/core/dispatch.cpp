// The guest dispatcher: one loop per invocation that finds who runs the next
// guest address, runs it, and keeps going until control comes back to the
// caller. Written once over a backend's table and key layout so the generated
// BIOS and the test backends share it. Invocations nest (exception handlers,
// event callbacks, mod calls) and may be abandoned by a long jump, so the loop
// keeps no host objects with destructors.
#include "core/dispatch.h"
#include "core/code_tracking.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch_observers.h"
#include "core/game_module.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/unknown_dispatch.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "frontend/frontend_hooks.h"
#include "mods/mod_runtime_hooks.h"

s32 g_psx_dispatch_depth = 0;
s32 g_psx_call_bail = 0;
u64 g_psx_bail_first = 0;
u64 g_psx_bail_flattened = 0;
u64 g_psx_bail_resolved = 0;
u64 g_psx_bail_anomaly = 0;
u64 g_dispatch_static_hits = 0;
u32 g_debug_current_func_addr = 0;
PsxBiosHleHookFn g_psx_bios_hle_hook = nullptr;
// The function-entry trace's bit starts raised: its trace-all switch is read
// at the first dispatch.
std::atomic<u32> g_psx_dispatch_observers{PSX_DISPATCH_OBSERVER_ENTRY_TRACE};

namespace {

constexpr u32 kPhysMask = 0x1FFFFFFF;
constexpr u32 kRomBase = 0x1FC00000;
constexpr u32 kRomWindowMask = 0x1FF80000;
constexpr u32 kKseg0 = 0x80000000;
constexpr u32 kKseg1 = 0xA0000000;
// Segment misses are diagnostic records of kind 1 (a BIOS entry).
constexpr int kSegmentMissBios = 1;

// MIPS words of the BIOS call gates the kernel writes into low RAM.
constexpr u32 kLuiT0 = 0x3C080000;
constexpr u32 kAddiuT0T0 = 0x2508;
constexpr u32 kAddiuT0Zero = 0x24080000;
constexpr u32 kJrT0 = 0x01000008;
constexpr u32 kT0 = 8;
// Register masks of the gate instructions for the per-instruction step.
constexpr u32 kMaskT0 = 0x100;
constexpr u32 kMaskT0Zero = 0x101;
constexpr u32 kMaskNone = 1;

inline bool in_scratchpad_page(u32 sp) { return (sp >> 10) == 0x7E000; }

inline u32 sign_extend16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v & 0xFFFF))); }

// The A0/B0/C0 gates are RAM stubs with no generated function: decode them
// and charge them exactly as if their instructions had run.
bool run_call_gate(CPUState* ctx, u32 a, u32 phys) {
  const u32 w0 = ctx->read_word(phys);
  const u32 w1 = ctx->read_word(phys + 4);
  const u32 w2 = ctx->read_word(phys + 8);
  const u32 w3 = ctx->read_word(phys + 12);
  u32 target;
  if ((w0 & 0xFFFF0000) == kLuiT0 && (w1 >> 16) == kAddiuT0T0 && w2 == kJrT0 && w3 == 0) {
    target = (w0 << 16) + sign_extend16(w1);
    psx_icache_fetch(ctx, a);
    psx_cyc_step(ctx, kMaskT0);
    psx_icache_fetch(ctx, a | 4);
    psx_cyc_step(ctx, kMaskT0);
    psx_icache_fetch(ctx, a | 8);
    psx_cyc_step(ctx, kMaskT0Zero);
    psx_icache_fetch(ctx, a | 12);
    psx_cyc_step(ctx, kMaskNone);
  } else if ((w0 & 0xFFFF0000) == kAddiuT0Zero && w1 == kJrT0 && w2 == 0 && w3 == 0) {
    target = sign_extend16(w0);
    psx_icache_fetch(ctx, a);
    psx_cyc_step(ctx, kMaskT0Zero);
    psx_icache_fetch(ctx, a | 4);
    psx_cyc_step(ctx, kMaskT0Zero);
    psx_icache_fetch(ctx, a | 8);
    psx_cyc_step(ctx, kMaskNone);
  } else {
    return false;
  }
  ctx->r[kT0] = target;
  ctx->pc = target;
  return true;
}

inline bool is_kernel_key(const PsxDispatchLayout* L, u32 k) { return k - L->kernel_ram_start < L->kernel_size; }

// The address a BIOS function is compiled to run at, or 0 when it has none.
u32 canonical_address(const PsxDispatchLayout* L, u32 k) {
  if (is_kernel_key(L, k)) return k;
  if (k - L->shell_rom_key < L->shell_size) return kKseg0 + L->shell_ram_start + (k - L->shell_rom_key);
  if ((k & kRomWindowMask) == kRomBase) return k | kKseg1;
  return 0;
}

// Dynamic code goes first where the game may have replaced what the BIOS
// table describes: the shell area once the game runs (or when the game module
// claims the address as its unchanged text), and game text that was rewritten.
bool dynamic_code_first(const PsxDispatchLayout* L, u32 a, u32 phys) {
  if (phys - L->shell_ram_start < L->shell_size &&
      (fntrace_is_game_started() || (psx_game_address_in_text(a) && dirty_ram_text_native_ok(phys)))) {
    return true;
  }
  // Game text written at run time (in the shell area too) is interpreted.
  return psx_game_address_in_text(a) && dirty_ram_is_dirty(phys);
}

}  // namespace

u32 psx_dispatch_table_key(const PsxDispatchLayout* L, u32 address) {
  const u32 phys = address & kPhysMask;
  u32 k = phys < 0x800000 ? (phys & g_psx_ram_mask) : phys;
  if (k - L->kernel_rom_key < L->kernel_size) k = k - L->kernel_rom_key + L->kernel_ram_start;
  if (k - L->shell_ram_start < L->shell_size) k = k - L->shell_ram_start + L->shell_rom_key;
  return k;
}

const PsxDispatchEntry* psx_dispatch_table_find(const PsxDispatchLayout* L, u32 key) {
  if (L->count == 0) return nullptr;
  // The last row whose key is not above `key`, found by halving with no
  // data-dependent branch (keys are unique, so it is the row with the key if
  // there is one). Every game-module call misses the table, a branchy search
  // mispredicts on its way to a miss.
  const PsxDispatchEntry* base = L->table;
  for (u32 n = L->count; n > 1;) {
    const u32 half = n / 2;
    base = base[half].key <= key ? base + half : base;
    n -= half;
  }
  return base->key == key ? base : nullptr;
}

u32 psx_dispatch_with_layout(const PsxDispatchLayout* L, CPUState* ctx, u32 address, u32 ret) {
  const s32 depth0 = g_psx_dispatch_depth;
  const u32 sp0 = ctx->r[29];
  ++g_psx_dispatch_depth;
  u32 result = 0;
  u32 a = address;

  for (;;) {
    fntrace_record_inline(ctx, a);
    ctx->pc = 0;
    const u32 phys = a & kPhysMask;
    bool handled = false;

    if (g_psx_mod_guest_functions != 0 && psx_mod_dispatch_guest_function(ctx, a) != 0) {
      ctx->pc = ctx->r[31];
      handled = true;
    }
    if (!handled && g_psx_bios_hle_hook != nullptr && g_psx_bios_hle_hook(ctx, phys) != 0) {
      ctx->pc = ctx->r[31];
      handled = true;
    }
    if (!handled && ((a & 0x1FFFFFEF) == 0xA0 || phys == 0xC0)) handled = run_call_gate(ctx, a, phys);

    if (!handled) {
      const bool ran_dynamic = dynamic_code_first(L, a, phys) && dirty_ram_dispatch(ctx, a, ret) != 0;
      if (!ran_dynamic) {
        const u32 k = psx_dispatch_table_key(L, a);
        const PsxDispatchEntry* e = psx_dispatch_table_find(L, k);
        if (e != nullptr && is_kernel_key(L, k) && !psx_kernel_bless_dispatchable(k)) e = nullptr;
        if (e != nullptr) {
          g_debug_current_func_addr = k;
          debug_server_trace_dispatch(k);
          const u32 canon = canonical_address(L, k);
          if (canon != 0 && ((canon ^ a) >> 29) != 0) {
            psx_segment_miss_record_kind(a, canon, ctx->r[31], ctx->r[29], static_cast<u32>(s_frame_count),
                                         kSegmentMissBios);
          }
          e->fn(ctx);
          ++g_dispatch_static_hits;
        } else if (dirty_ram_dispatch(ctx, a, ret) == 0) {
          psx_unknown_dispatch(ctx, a, k);
        }
      }
    }

    result = psx_rfe_escape_check(ctx);

    if (g_psx_call_bail != 0) {
      if (ret != 0 && ctx->pc == ret && ctx->r[29] == sp0) {
        // The abandoned call came back to us after all.
        g_psx_call_bail = 0;
        ++g_psx_bail_resolved;
        break;
      }
      if (depth0 != 0) {
        --g_psx_dispatch_depth;
        return result;
      }
      g_psx_call_bail = 0;
      ++g_psx_bail_flattened;
      a = ctx->pc;
      continue;
    }

    const u32 next = ctx->pc;
    if (next == 0 && ret == 0) {
      --g_psx_dispatch_depth;
      if (depth0 != 0) return result;
      return psx_check_interrupts(ctx);
    }
    if (next == 0) {
      if (ctx->r[29] == sp0 && ctx->r[31] == ret) break;
      // The guest returned past the expected return address: every nested
      // dispatcher unwinds and the outermost continues where it went.
      g_psx_call_bail = 1;
      ++g_psx_bail_first;
      ctx->pc = ctx->r[31];
      if (depth0 != 0) {
        --g_psx_dispatch_depth;
        return result;
      }
      g_psx_call_bail = 0;
      ++g_psx_bail_flattened;
      a = ctx->r[31];
      continue;
    }
    if (next != ret) {
      a = next;
      continue;
    }
    if (ctx->r[29] == sp0) break;
    // A routine that moved its stack into the scratchpad and back counts as
    // returned; otherwise a recursive use of the same return address runs on.
    if (ctx->r[31] == ret && in_scratchpad_page(sp0) != in_scratchpad_page(ctx->r[29])) break;
    a = ret;
  }

  ctx->pc = 0;
  --g_psx_dispatch_depth;
  if (depth0 == 0) {
    result = psx_check_interrupts_at(ctx, ret);
    if (ctx->pc == ret) ctx->pc = 0;
  }
  return result;
}

u32 psx_dispatch(CPUState* ctx, u32 address) {
  const PsxBiosBackend* b = psx_bios_active;
  if (b == nullptr || b->dispatch == nullptr) return 0;
  return b->dispatch(ctx, address);
}

u32 psx_dispatch_call(CPUState* ctx, u32 address, u32 return_address) {
  const PsxBiosBackend* b = psx_bios_active;
  if (b == nullptr || b->dispatch_call == nullptr) return 0;
  return b->dispatch_call(ctx, address, return_address);
}
