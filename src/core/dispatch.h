// Guest-address dispatch. Compiled guest code never calls another guest
// function: it leaves the target in CPUState.pc and returns here, and the
// dispatcher decides who runs that address next (a mod replacement, the BIOS
// HLE hook, an A0/B0/C0 call gate, the dynamic-code layer with the game module,
// or the active backend's sorted table), until control returns to its caller.
#pragma once
#include <cstddef>
#include "core/bios_backend.h"
#include "core/psx_types.h"

struct CPUState;

extern "C" {

// How a backend's table keys guest addresses. Code the BIOS copies from ROM
// into RAM is named by one table key whatever alias it runs from: kernel
// copies by their RAM address, shell copies by their ROM image address.
// A generated backend and the test backends each provide one of these and
// route their two dispatch entries through psx_dispatch_with_layout: the
// generated BIOS unit defines its sorted table, a layout over it, the entries
// OpenBIOS_psx_dispatch (ret 0) and OpenBIOS_psx_dispatch_call, and the
// backend record OpenBIOS_psx_bios_backend that the registry seeds from.
struct PsxDispatchLayout {
  const PsxDispatchEntry* table;  // sorted ascending by key, no duplicates
  u32 count;
  u32 kernel_ram_start;  // kernel window in RAM (physical), e.g. 0x500
  u32 kernel_size;       // bytes of the window, e.g. 0x46A0
  u32 kernel_rom_key;    // physical address of the kernel's ROM image, e.g. 0x1FC1E4D4
  u32 shell_ram_start;   // RAM area the BIOS copies its shell to, e.g. 0x30000
  u32 shell_size;        // bytes of that area, e.g. 0x13D44
  u32 shell_rom_key;     // physical address of the shell's ROM image, e.g. 0x1FC0A500
  u32 _pad0;
};

// Function pointer for the BIOS HLE hook: non-zero = handled, pc = r31.
typedef u32 (*PsxBiosHleHookFn)(CPUState* ctx, u32 physical);

// Dispatcher state shared with the game module and native overlays.
extern __attribute__((visibility("default"))) s32 g_psx_dispatch_depth;  // 0 = outermost running
extern __attribute__((visibility("default"))) s32 g_psx_call_bail;      // a nested call is being abandoned
extern __attribute__((visibility("default"))) u64 g_psx_bail_first;
extern __attribute__((visibility("default"))) u64 g_psx_bail_flattened;
extern __attribute__((visibility("default"))) u64 g_psx_bail_resolved;
// Bails found set when an exception was delivered (cleared there).
extern __attribute__((visibility("default"))) u64 g_psx_bail_anomaly;
extern __attribute__((visibility("default"))) u64 g_dispatch_static_hits;
extern __attribute__((visibility("default"))) u32 g_debug_current_func_addr;  // table key dispatched last
extern __attribute__((visibility("default"))) PsxBiosHleHookFn g_psx_bios_hle_hook;

// Run guest code from address until the chain ends. Does nothing (returns 0)
// while no backend is active. The result carries no meaning for callers.
PSX_EXPORT u32 psx_dispatch(CPUState* ctx, u32 address);
// Run guest code from address until it returns to return_address. On return
// with g_psx_call_bail set the guest went back past it: unwind at once.
PSX_EXPORT u32 psx_dispatch_call(CPUState* ctx, u32 address, u32 return_address);

// The dispatcher itself, over a backend's table and key layout; ret = 0 for a
// plain dispatch.
PSX_EXPORT u32 psx_dispatch_with_layout(const PsxDispatchLayout* layout, CPUState* ctx, u32 address, u32 ret);
// Table key of a guest address under a layout.
PSX_EXPORT u32 psx_dispatch_table_key(const PsxDispatchLayout* layout, u32 address);
// The table row with exactly this key, or null.
PSX_EXPORT const PsxDispatchEntry* psx_dispatch_table_find(const PsxDispatchLayout* layout, u32 key);

}  // extern "C"

static_assert(sizeof(PsxDispatchLayout) == 40);
static_assert(offsetof(PsxDispatchLayout, count) == 8);
static_assert(offsetof(PsxDispatchLayout, shell_rom_key) == 32);
