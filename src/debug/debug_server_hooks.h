// What the machine core calls in the debug server: the service point, the
// status the fatal halt prints, and the trace and log hooks (empty bodies
// while their tracing is not armed).
#pragma once
#include "core/psx_types.h"

#include <cstddef>

struct CPUState;

extern "C" {
// The CPUState registered with the debug server; null until registered.
extern __attribute__((visibility("default"))) CPUState* debug_cpu_ptr;
}

// Serves at most one pending request on the guest thread (callers without a
// value pass 0); inert until the server has started.
PSX_EXPORT void debug_server_poll(int ignored);
// Holds the emulation thread while the server has paused it (never here).
PSX_EXPORT void debug_server_wait_if_paused(void);
// Appends to the device trace ring while device tracing is armed.
PSX_EXPORT void device_trace_note(u32 source, u32 detail);
// I/O accesses; size is 1, 2 or 4 bytes.
PSX_EXPORT void debug_server_trace_mmio_read(u32 address, u32 value, int size);
PSX_EXPORT void debug_server_trace_mmio_write(u32 address, u32 value, int size);
// Every serial-port register write (the port passes size 2).
PSX_EXPORT void debug_server_log_sio_write(u32 address, u32 value, int size);
PSX_EXPORT void debug_server_log_restore_event(int kind, u32 pc, int mode);
PSX_EXPORT void debug_server_log_thread_event(int kind, CPUState* ctx, u32 a, u32 b, u32 c);
// Every BIOS table hit of the dispatcher, with its table key.
PSX_EXPORT void debug_server_trace_dispatch(u32 key);
// Probe log of compiled BIOS code (handed to BIOS modules); empty body.
PSX_EXPORT void debug_server_log_probe(u32 kind, u32 a, u32 b);
// Frame-recording read watch: word reads report while g_ram_read_watch_active.
extern "C" s32 g_ram_read_watch_active;
PSX_EXPORT void debug_server_trace_ram_read_watch(u32 physical, u32 value);
// Records the pc of stores that hit armed parity-trace watch words. The bus
// calls it only while PSX_STORE_WATCH_PARITY is set in g_ram_store_watch:
// arming a watch word sets that bit.
PSX_EXPORT void parity_trace_note_write(u32 physical, u32 size, u32 pc);

// Backdrop stretch of native-wide drawing, read by the rasterisers: the
// switch (initially 1) and the percentage (initially 0); the debug commands
// "ws_backdrop_stretch" and "ws_dbg_stretch" set them.
PSX_EXPORT int g_ws_bd_stretch_on;
PSX_EXPORT int g_ws_bd_stretch_pct;

// GPU timeline ring: 1 vertical blank, 2 display start, 3 drawing-area
// top-left, 4 linked-list DMA start, 5 list end, 9 fill.
PSX_EXPORT void gpu_timeline_note(u32 kind, u32 a, u32 b);
#include <cstdio>

// Listening state of the server; fills the non-null outputs.
PSX_EXPORT void debug_server_get_status(int* listening, int* port, int* other);
PSX_EXPORT u64 debug_server_get_tcp_stall_ms(void);
PSX_EXPORT u32 debug_server_get_tcp_drops(void);

// Unknown-dispatch ring read by the crash report.
struct PsxUnknownDispatchRecord {
  u64 seq;
  u32 addr;
  u32 phys;
  u32 ra;
  u32 a0;
  u32 a1;
  u32 frame;
  u64 reserved;  // never written: always 0
};
static_assert(sizeof(PsxUnknownDispatchRecord) == 40);
static_assert(offsetof(PsxUnknownDispatchRecord, frame) == 28);
PSX_EXPORT void psx_unknown_dispatch_record(u32 address, u32 physical, u32 ra, u32 a0, u32 a1);
PSX_EXPORT u64 crash_trace_unknown_seq_get(void);
PSX_EXPORT PsxUnknownDispatchRecord crash_trace_unknown_get(u64 seq);
// The dispatch tail of reports: empty in this system.
PSX_EXPORT u64 crash_trace_dispatch_seq_get(void);
PSX_EXPORT u32 crash_trace_dispatch_ring_get(u32 index);
// Call-entry stack profile object for the reports (always the empty
// profile); returns the length the formatting produced.
PSX_EXPORT int ce_profile_json(char* buffer, int size);

// Freeze-dump ring writers: each writes a JSON array (at most cap records).
PSX_EXPORT void debug_server_freeze_dump_frame_history_json(FILE* f, u32 cap);
PSX_EXPORT void debug_server_freeze_dump_dirty_block_json(FILE* f, u32 cap);
PSX_EXPORT void debug_server_freeze_dump_wtrace_all_json(FILE* f, u32 cap);
PSX_EXPORT void debug_server_freeze_dump_wtrace_json(FILE* f, u32 cap);
PSX_EXPORT void debug_server_freeze_dump_sio_pc_json(FILE* f, u32 cap);
PSX_EXPORT void debug_server_freeze_dump_thread_trace_json(FILE* f, u32 cap);
PSX_EXPORT void debug_server_freeze_dump_restore_trace_json(FILE* f, u32 cap);
PSX_EXPORT void debug_server_freeze_dump_fn_entry_json(FILE* f, u32 cap);

// Hooks for outside code: the call-entry hook stores the compiled function
// entry the phase sampler tallies; the rest return at once.
PSX_EXPORT void debug_server_log_call_entry_fn(u32 entry);
PSX_EXPORT void debug_server_log_call_entry_cpu(void);
PSX_EXPORT void debug_server_cyc_observe(void);
PSX_EXPORT void debug_server_trace_write_check(void);
PSX_EXPORT void debug_server_check_watchpoints(void);

// Scheduler parity trace: records thread switches while armed.
typedef u32 (*PsxParityReadWordFn)(CPUState* ctx, u32 address);
PSX_EXPORT u32 parity_trace_is_armed(void);
PSX_EXPORT void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 tcb, PsxParityReadWordFn read_word,
                                    CPUState* ctx);

// Input-to-present latency ring: frame marks (1 paced, 2 before the present,
// 3 after it) and the presenter's swap interval. Inert without the server.
PSX_EXPORT void latency_ring_mark(int mark);
PSX_EXPORT void latency_ring_set_present_mode(int swap_interval);
PSX_EXPORT void latency_ring_frame_begin(void);
// Restamps the input of the previous frame (the value is ignored).
PSX_EXPORT void latency_ring_restamp_input(int ignored);
