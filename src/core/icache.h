// Instruction-cache model: 4 KiB direct-mapped, 16-byte lines, one tag per
// word. A miss charges the line fill; uncached fetches cost 4 cycles.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"

constexpr u32 PSX_ICACHE_WORDS = 1024;
extern "C" u32 g_psx_icache_tv[PSX_ICACHE_WORDS];  // tag = word's full address when valid

// -1 until psx_icache_reset has read the switch, then 0 off / 1 on.
extern "C" s32 g_psx_icache_active;
PSX_EXPORT int psx_icache_enabled(void);
PSX_EXPORT void psx_icache_reset(void);
PSX_EXPORT void psx_icache_fetch(CPUState* ctx, u32 pc);
PSX_EXPORT void psx_icache_fetch_fn(CPUState* ctx, u32 pc);
PSX_EXPORT void psx_icache_fetch_miss(CPUState* ctx, u32 pc);
PSX_EXPORT void psx_icache_isc_store(u32 cache_control, u32 address, u32 value);
PSX_EXPORT int psx_icache_shadow_record_begin(void);
PSX_EXPORT int psx_icache_shadow_replay_begin(void);
// Both return 1 when they put the live tags back, else 0.
PSX_EXPORT int psx_icache_shadow_replay_end(void);
PSX_EXPORT int psx_icache_shadow_abort(void);
