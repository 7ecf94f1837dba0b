#include "debug/session_debug_hooks.h"

#include "debug/debug_server_hooks.h"

void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void parity_trace_config(u32, u32, u32, u32, const u32*, int) {}
void parity_trace_arm(int) {}
void device_trace_arm(int) {}
void latency_ring_set_backend(const char*) {}
