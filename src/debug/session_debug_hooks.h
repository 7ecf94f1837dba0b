// What a game session's start and end ask of the debug server: the CPU it
// inspects, the optional scheduler-parity and device-event traces, the
// presenter name for latency reports, and the stop at the very end (which
// ends a started debug server's I/O thread). Start-up arms the traces when
// their switches are on.
#pragma once
#include "core/psx_types.h"

struct CPUState;

extern "C" {

PSX_EXPORT void debug_server_set_cpu(CPUState* cpu);
PSX_EXPORT void debug_server_shutdown(void);
// Capacity of the parity trace's watch list.
constexpr int PSX_PARITY_WATCH_MAX = 6;
PSX_EXPORT void parity_trace_config(u32 tcb, u32 trigger, u32 tcb_stride, u32 flags, const u32* watch, int count);
PSX_EXPORT void parity_trace_arm(int on);
PSX_EXPORT void device_trace_arm(int on);
// "opengl", "vulkan" or "software".
PSX_EXPORT void latency_ring_set_backend(const char* name);

}  // extern "C"
