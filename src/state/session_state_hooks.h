// What a game session's start and end ask of the save-state, rewind,
// self-check and netplay-glue services (the save-state slots are
// savestate_slots.h's).
#pragma once
#include "core/psx_types.h"
#include "state/savestate_slots.h"

struct CPUState;
struct PsxNetplayConfig;

extern "C" {

PSX_EXPORT void psx_rewind_set_enabled(int on);
PSX_EXPORT void psx_rewind_set_depth(int depth);
PSX_EXPORT void psx_rewind_set_interval(int interval);
PSX_EXPORT void psx_rewind_configure(u32 bios_checksum, u32 entry_pc);
PSX_EXPORT void psx_rewind_shutdown(void);
// Arms the determinism self-check from PSX_RB_SELFCHECK* once the CPU
// context is built.
PSX_EXPORT void psx_selfcheck_init(CPUState* cpu, u32 bios_checksum, u32 entry_pc);
// The netplay host presents without a frame cap: vsync off on every active
// presenter (cleared by the soft exit and the session teardown).
PSX_EXPORT void netplay_host_present_uncap(void);
// Tells the player on standard error why the netplay session did not start.
PSX_EXPORT void netplay_start_failure(int code, const PsxNetplayConfig* request);

}  // extern "C"
