// Entry points of an earlier built-in interpreter, kept so that modules
// linked against them still load. They do nothing; the interpreter for guest
// code in RAM belongs to the dynamic-code layer.
#pragma once
#include "core/psx_types.h"

struct CPUState;

PSX_EXPORT void interp_init(void);
PSX_EXPORT int interp_step(CPUState* ctx);
PSX_EXPORT int interp_run(CPUState* ctx, u32 max_steps);
PSX_EXPORT int interp_hit_breakpoint(u32 address);
PSX_EXPORT int interp_break_add(u32 address);      // -1: refused
PSX_EXPORT int interp_break_remove(u32 address);
PSX_EXPORT void interp_break_clear_all(void);
PSX_EXPORT void interp_trace_enable(int enable);
PSX_EXPORT u32 interp_trace_count(void);
PSX_EXPORT const void* interp_trace_get(u32 index);  // always null
