// Inert entry points kept for link compatibility.
#include "core/interp_compat.h"

// Stubs that ignore their arguments and keep no state: adding a breakpoint answers -1, trace reads
// give null, and the other results are 0.
void interp_init(void) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, u32) { return 0; }
int interp_hit_breakpoint(u32) { return 0; }
int interp_break_add(u32) { return -1; }
int interp_break_remove(u32) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
u32 interp_trace_count(void) { return 0; }
const void* interp_trace_get(u32) { return nullptr; }
