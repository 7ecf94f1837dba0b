// VSync-query HLE: the game's "how many vertical blanks have passed" routine
// (called with a0 = -1) busy-reads GPU and timer registers; the host runs its
// straight path instead, charging what those instructions would. While a disc
// read is in progress it can also skip guest time to the next device event at
// registered call sites.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

struct CPUState;

// Capacity of each call-site list.
constexpr u32 PSX_VSYNC_QUERY_SITE_CAPACITY = 48;
// Bounds of one event-horizon skip, in cycles.
constexpr u32 PSX_VSYNC_HORIZON_MIN = 65;
constexpr u32 PSX_VSYNC_HORIZON_MAX = 1200000;

extern "C" {

// Everything back to how the program starts: no routine configured, every
// switch at its default, both site lists empty and the counters at zero.
PSX_EXPORT void psx_vsync_query_hle_reset(void);
PSX_EXPORT void psx_vsync_query_hle_configure(u32 entry_pc, u32 counter, u32 gpustat_ptr, u32 timer_ptr,
                                              u32 counter2);
// 1 when pc is the configured entry and the call was handled (pc = r31).
PSX_EXPORT u32 psx_vsync_query_hle_try(CPUState* ctx, u32 pc);
PSX_EXPORT u32 psx_vsync_query_hle_enter(CPUState* ctx, u32 pc, u32 counter, u32 gpustat_ptr, u32 timer_ptr,
                                         u32 counter2);
PSX_EXPORT void psx_vsync_query_hle_set_enabled(u32 flag);
PSX_EXPORT void psx_vsync_query_hle_set_horizon_enabled(u32 flag);
PSX_EXPORT void psx_vsync_query_hle_set_extra_horizon_enabled(u32 flag);
PSX_EXPORT void psx_vsync_query_hle_set_horizon_any(u32 flag);
PSX_EXPORT void psx_vsync_query_hle_add_event_horizon_site(u32 pc);
PSX_EXPORT void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc);
// JSON members without braces; returns what snprintf would write.
PSX_EXPORT int psx_vsync_query_hle_stats_json(char* buffer, size_t size);
PSX_EXPORT void psx_vsync_query_hle_horizon_totals(u64* hits, u64* cycles);
// Cycles one horizon skip advances, from the next device event and the
// CD-ROM's next event (0xFFFFFFFF none); 0 = no skip.
PSX_EXPORT u32 psx_vsync_query_hle_horizon_cycles(u32 next_event, u32 cdrom_event);

}  // extern "C"
