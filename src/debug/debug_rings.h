// Diagnostic rings the runtime feeds while the game runs and that debug
// commands read after the fact: the scheduler parity trace, the device
// (interrupt) trace, the GPU timeline, the unknown-dispatch tally and the
// input-to-present latency ring. Every ring is a fixed array indexed by a
// running total modulo its capacity, fed and read on the emulation thread
// without locks. The feeders the core calls are declared in
// debug_server_hooks.h and session_debug_hooks.h.
#pragma once
#include "core/psx_types.h"

#include <cstddef>

// Parity trace event kinds.
enum ParityTraceKind : u32 {
  PARITY_DISPATCH = 0,
  PARITY_CHANGETHREAD = 1,
  PARITY_RFE = 2,
  PARITY_YIELD = 3,
  PARITY_SAVE = 4,
  PARITY_RESTORE = 5,
  PARITY_TRIGGER = 6,
};

constexpr u32 PSX_PARITY_RING_CAP = 131072;
constexpr int PSX_PARITY_WATCH_SLOTS = 6;

// One parity event (or, in the read ring, one watched read).
struct ParityTraceRecord {
  u64 seq;
  u32 frame;
  u32 kind;
  u64 cycle;
  u32 tcb;
  u32 pc;  // the value read, in the read ring
  u32 ra;
  u32 sp;
  u32 epc_word;    // the address read, in the read ring
  u32 extra_word;
  u32 target;      // the reader pc, in the read ring
  u32 watch_val[PSX_PARITY_WATCH_SLOTS];
  u32 last_pc[PSX_PARITY_WATCH_SLOTS];
  u64 last_cycle[PSX_PARITY_WATCH_SLOTS];
  u32 last_frame[PSX_PARITY_WATCH_SLOTS];
  u32 last_tcb[PSX_PARITY_WATCH_SLOTS];
};
static_assert(offsetof(ParityTraceRecord, cycle) == 16);
static_assert(offsetof(ParityTraceRecord, watch_val) == 52);
static_assert(offsetof(ParityTraceRecord, last_cycle) == 104);
static_assert(sizeof(ParityTraceRecord) == 200);

PSX_EXPORT void parity_trace_reset(void);
PSX_EXPORT u32 parity_trace_is_frozen(void);
PSX_EXPORT u64 parity_trace_total(void);
PSX_EXPORT u64 parity_trace_reads_total(void);
PSX_EXPORT const char* parity_kind_str(u32 kind);
PSX_EXPORT void parity_trace_note_read(u32 address, u32 reader_pc, u32 value);
PSX_EXPORT int parity_trace_get(ParityTraceRecord* out, int n);
PSX_EXPORT int parity_trace_reads_get(ParityTraceRecord* out, int n);

// Device trace sources (interrupt numbers; vertical blank is 0).
enum DeviceTraceSource : u32 {
  DEVSRC_VBLANK = 0,
  DEVSRC_GPU = 1,
  DEVSRC_CDROM = 2,
  DEVSRC_DMA = 3,
  DEVSRC_TIMER0 = 4,
  DEVSRC_TIMER1 = 5,
  DEVSRC_TIMER2 = 6,
  DEVSRC_SIO0 = 7,
  DEVSRC_SIO1 = 8,
  DEVSRC_SPU = 9,
  DEVSRC_PIO = 10,
};

constexpr u32 PSX_DEVICE_RING_CAP = 1048576;
struct DeviceTraceRecord {
  u64 seq;
  u64 cycle;
  u32 frame;
  u32 source;
  u32 detail;
};
static_assert(offsetof(DeviceTraceRecord, frame) == 16);
static_assert(sizeof(DeviceTraceRecord) == 32);

PSX_EXPORT void device_trace_reset(void);
PSX_EXPORT u32 device_trace_is_armed(void);
PSX_EXPORT u64 device_trace_total(void);
PSX_EXPORT const char* device_source_str(u32 source);
PSX_EXPORT int device_trace_get(DeviceTraceRecord* out, int n);

// GPU timeline kinds.
enum GpuTimelineKind : u32 {
  GPUTL_VBLANK = 1,
  GPUTL_DISP_START = 2,
  GPUTL_DRAW_AREA = 3,
  GPUTL_LL_START = 4,
  GPUTL_LL_END = 5,
  GPUTL_PRESENT = 6,
  GPUTL_PRESENT_SKIP = 7,
  GPUTL_DISP_CAPTURE = 8,
  GPUTL_FILL = 9,
};

constexpr u32 PSX_GPU_TIMELINE_CAP = 32768;
struct GpuTimelineRecord {
  u64 cycle;
  u32 frame;
  u32 a;
  u32 b;
  u8 kind;
};
static_assert(offsetof(GpuTimelineRecord, b) == 16);
static_assert(sizeof(GpuTimelineRecord) == 24);

PSX_EXPORT void gpu_timeline_set_frozen(int on);
PSX_EXPORT u64 gpu_timeline_total(void);
PSX_EXPORT int gpu_timeline_get(u64 seq, GpuTimelineRecord* out);
PSX_EXPORT const char* gpu_timeline_kind_name(u32 kind);

// Unknown-dispatch tally of distinct physical addresses.
constexpr u32 PSX_UNKNOWN_TALLY_CAP = 1024;
PSX_EXPORT int crash_trace_unknown_unique(void);
// Count of dispatches tallied for a physical address (0 when not tallied).
PSX_EXPORT u64 crash_trace_unknown_tally_count(u32 physical);
// Tally slot 0..1023: 1 with its address and count, 0 when empty.
PSX_EXPORT int crash_trace_unknown_tally_slot(u32 slot, u32* physical, u64* count);
// Clears the tally and counts again the records the ring still holds.
PSX_EXPORT void crash_trace_unknown_tally_rebuild(void);

// Latency ring marks.
enum LatencyMark : int {
  LAT_MARK_PACED = 1,
  LAT_MARK_SWAP_BEGIN = 2,
  LAT_MARK_SWAP_END = 3,
};
constexpr u32 PSX_LATENCY_RING_CAP = 4096;
PSX_EXPORT int latency_ring_summary_json(char* buf, int size, int window);
PSX_EXPORT int latency_ring_dump_json(char* buf, int size, int count);
// Clock of the latency ring (CLOCK_MONOTONIC nanoseconds). Tests set a
// function of their own; null restores the monotonic clock.
typedef u64 (*PsxLatencyClockFn)(void);
extern "C" SKARVEL_TEST_SEAM void latency_ring_set_clock(PsxLatencyClockFn fn);

// Presented-image ring: thumbnails 120 rows high in RGB565.
constexpr u32 PSX_PRESENT_IMAGE_SLOTS = 600;
constexpr u32 PSX_PRESENT_THUMB_ROWS = 120;
constexpr u32 PSX_PRESENT_THUMB_MAX_W = 720;
PSX_EXPORT int present_image_ring_thumb_w(int w, int h);
PSX_EXPORT int present_image_ring_accepting(void);
PSX_EXPORT void present_image_ring_push(u32 frame, const u8* pixels, u32 width, int stride, int bottom_up);
PSX_EXPORT void present_image_ring_push_argb(u32 frame, const u32* argb, int width, int height, int stride_pixels);
PSX_EXPORT void present_image_ring_set_frozen(int on);
PSX_EXPORT int present_image_ring_frozen(void);
PSX_EXPORT void present_image_ring_span(u32* oldest_frame, u32* newest_frame, u32* count);
PSX_EXPORT void present_image_ring_sequence_span(u32* oldest_seq, u32* newest_seq);
PSX_EXPORT int present_image_ring_get_rgb(u32 frame, u8** rgb, u32* width, u32* height);
PSX_EXPORT int present_image_ring_get_sequence_rgb(u32 sequence, u8** rgb, u32* width, u32* height, u32* frame);

// BIOS-call ring and its (table, index) tally.
constexpr u32 PSX_BIOSCALL_RING_CAP = 65536;
constexpr u32 PSX_BIOSCALL_TALLY_CAP = 2048;
struct BiosCallRecord {
  u64 seq;
  u32 table;
  u32 index;
  u32 function;
  u32 a[4];
  u32 ra;
  u32 cur_func;
  u32 frame;
  u8 in_exception;
};
static_assert(offsetof(BiosCallRecord, ra) == 36);
static_assert(sizeof(BiosCallRecord) == 56);
PSX_EXPORT void psx_bioscall_record(u32 table, u32 index, u32 function, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
PSX_EXPORT u64 psx_bioscall_total(void);
PSX_EXPORT int psx_bioscall_unique(void);
PSX_EXPORT u64 psx_bioscall_tally_count(u32 table, u32 index);
PSX_EXPORT int psx_bioscall_get(BiosCallRecord* out, int n);
// Tally slot 0..2047: 1 with its key and count, 0 when empty.
PSX_EXPORT int psx_bioscall_tally_slot(u32 slot, u32* table, u32* index, u64* count);
