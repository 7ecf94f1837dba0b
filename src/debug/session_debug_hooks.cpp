/*
 * Hands the debug server the session's CPU by pointer, without copying it.
 */
#include "debug/session_debug_hooks.h"

#include "debug/debug_server_hooks.h"

void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
