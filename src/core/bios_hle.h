// BIOS HLE: a dispatcher hook that sees every call through the A0/B0/C0 gates
// and the shell entry. It can skip the boot intro, run the six B0 event
// functions on the host against the guest's own event-block table, and logs
// every gate call in a ring for the debug server. What the player asked for
// and what the active BIOS image makes possible are combined into a plan at
// start-up.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

struct CPUState;

extern "C" {

// Filled by start-up; every member is 0 or 1.
struct PsxBiosHleOptions {
  u32 requested;          // the player's BIOS-HLE wish (environment overrides the setting)
  u32 keep_intro;         // play the real intro even with HLE on
  u32 skip_intro;         // the player's skip-intro choice
  u32 event_anchor;       // the active image has an event_return
  u32 shell_anchor;       // the active image has a shell_entry
  u32 boot_skip_allowed;  // 0 forbids boot skip (no game entry point)
};

struct PsxBiosHlePlan {
  u32 event_on;
  u32 boot_on;
  u32 event_warn;
  u32 boot_warn;
};

// Ring record modes.
constexpr u8 PSX_HLE_MODE_PASSED = 0;     // left to the compiled BIOS
constexpr u8 PSX_HLE_MODE_HOST = 1;       // done on the host
constexpr u8 PSX_HLE_MODE_BOOT_SKIP = 2;  // shell call returned at once

constexpr u32 PSX_HLE_RING_CAPACITY = 16384;
// Repeats fold into one of this many newest records.
constexpr u32 PSX_HLE_RING_FOLD_WINDOW = 8;

struct PsxHleRecord {
  u64 seq;
  u64 first_cycle;
  u64 last_cycle;
  u32 gate;  // 0xA0, 0xB0, 0xC0, or the shell entry for a boot skip
  u32 fn;    // t1
  u32 a0, a1, a2, a3;
  u32 ra;
  u32 result;  // v0
  u32 count;   // repeats folded into this record
  u32 tcb;     // current thread control block
  u8 mode;
  u8 in_exception;
  u8 _pad[6];
};

PSX_EXPORT PsxBiosHlePlan psx_bios_hle_plan(const PsxBiosHleOptions* options);
// The start-up warning for each warn flag of a plan, with the image name; an
// empty string when the flag is clear. Returns what snprintf would write.
PSX_EXPORT int psx_bios_hle_event_warning(char* buffer, size_t size, const char* image_name);
PSX_EXPORT int psx_bios_hle_boot_warning(char* buffer, size_t size, const char* image_name);

// Configures event HLE and boot skip and installs or removes the
// dispatcher's HLE hook.
PSX_EXPORT void psx_bios_hle_configure(u32 event_request, u32 boot_request);
PSX_EXPORT u32 psx_bios_hle_enabled(void);
PSX_EXPORT u32 psx_bios_hle_boot_skip_enabled(void);
// 1 while boot skip is on and the game has not started: frames run unpaced.
PSX_EXPORT u32 psx_bios_hle_boot_turbo_active(void);
PSX_EXPORT const char* psx_bios_hle_backend_name(void);

PSX_EXPORT u64 psx_hle_ring_seq(void);
// The record with this sequence, or null when not yet written or overwritten.
PSX_EXPORT const PsxHleRecord* psx_hle_ring_entry(u64 seq);

// The hook itself (installed as g_psx_bios_hle_hook).
PSX_EXPORT u32 bios_hle_dispatch(CPUState* ctx, u32 physical);

}  // extern "C"

static_assert(sizeof(PsxBiosHleOptions) == 24);
static_assert(sizeof(PsxBiosHlePlan) == 16);
static_assert(sizeof(PsxHleRecord) == 72);
static_assert(offsetof(PsxHleRecord, gate) == 24);
static_assert(offsetof(PsxHleRecord, tcb) == 60);
static_assert(offsetof(PsxHleRecord, mode) == 64);
