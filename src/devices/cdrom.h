// CD-ROM controller as guest code and the machine see it: four banked byte
// ports, the command set, sector streaming into an 8-slot ring read by the
// data port and DMA channel 3, XA-ADPCM and CD-DA into the SPU's CD input,
// timing with load acceleration, and the lid with a multi-disc roster.
// The files under devices/cdrom/ implement it (see cdrom_internal.h).
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// Resets the controller; with a path, mounts that image (closing any other).
PSX_EXPORT void cdrom_init(const char* path);
// Registers 0x1F801800-0x1F801803; the full physical address is passed.
PSX_EXPORT u32 cdrom_read(u32 address);
PSX_EXPORT void cdrom_write(u32 address, u32 value);
// 1 when an image is mounted and the lid is closed.
PSX_EXPORT int cdrom_has_disc(void);

// Device timing protocol.
PSX_EXPORT u32 cdrom_cycles_to_irq(u32 mask);
PSX_EXPORT void cdrom_advance(u32 n);
PSX_EXPORT void cdrom_tick(void);  // one millisecond

// DMA channel 3 side of the drive.
PSX_EXPORT int cdrom_dma_ready(void);       // data request on and a word unread
PSX_EXPORT u32 cdrom_dma_read(void);        // next word of the sector buffer
PSX_EXPORT u32 cdrom_dma_sector_word_count(void);
PSX_EXPORT s32 cdrom_get_setloc_lba(void);  // -1 when no Setloc target
PSX_EXPORT s32 cdrom_get_delivered_lba(void);  // -1 when none

// Stream state for start-up, the host frame and the core.
PSX_EXPORT int cdrom_xa_stream_active(void);
PSX_EXPORT int cdrom_fmv_stream_pending(void);
PSX_EXPORT int cdrom_data_read_active(void);
PSX_EXPORT int cdrom_load_in_progress(void);

// Speed: divisor 1 is hardware pace, n > 1 n times faster, 0 instant mode.
PSX_EXPORT void cdrom_set_speed(int divisor);
PSX_EXPORT void cdrom_set_game_speed(int divisor);
PSX_EXPORT void cdrom_notify_game_started(void);
PSX_EXPORT void cdrom_set_instant_rate(int rate);  // sectors per NTSC frame, 1..4096
PSX_EXPORT u32 cdrom_get_instant_rate(void);

// Warm routes: known loading sequences replayed at a fixed rate.
constexpr u32 CDROM_WARM_ROUTES_MAX = 16;
constexpr u32 CDROM_WARM_ROUTE_ENTRIES_MAX = 64;
PSX_EXPORT void cdrom_register_warm_route(int arm_lba, const u32* lbas, u32 count, int rate);
PSX_EXPORT void cdrom_warm_route_set_enabled(int on);
// Warm-route members of a JSON object (no braces); the formatted length.
PSX_EXPORT int cdrom_warm_route_stats_json(char* buf, int size);

// Post-load boost after a state load or rewind.
PSX_EXPORT void cdrom_accelerate_after_savestate(void);
PSX_EXPORT void cdrom_savestate_boost_vblank(void);
PSX_EXPORT int cdrom_savestate_cd_wait_active(void);
PSX_EXPORT u32 cdrom_savestate_boost_vblanks_remaining(void);
PSX_EXPORT void cdrom_resync_deadlines_after_restore(void);

// The lid and the multi-disc roster.
constexpr u32 CDROM_ROSTER_MAX = 8;
// Stores the first min(count, 8) paths, skipping null ones and ones of 1024
// characters or more; selected (1-based) when it names a stored disc.
PSX_EXPORT void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
PSX_EXPORT u32 cdrom_disc_roster_count(void);
PSX_EXPORT const char* cdrom_disc_roster_path(int n);  // 1-based; null out of range
PSX_EXPORT u32 cdrom_disc_selected(void);              // 0 = none
// Opens the lid, swaps to roster disc n; 0 when n is out of range, its path
// is empty or the image cannot be opened (the lid then closes on no disc).
PSX_EXPORT int cdrom_disc_select(int n);
PSX_EXPORT void debug_force_cd_reinsert(void);
PSX_EXPORT u32 cdrom_mounted_sector_count(void);
PSX_EXPORT u32 cdrom_mounted_track_count(void);

// Save-state section (4935 bytes). Write with a null buffer only counts;
// read returns 0 and changes nothing unless the length is exact and every
// count, position and rate in it is one the controller can hold.
PSX_EXPORT u32 cdrom_snapshot_bytes(void);
PSX_EXPORT void cdrom_snapshot_write(void* buffer);
PSX_EXPORT int cdrom_snapshot_read(const void* buffer, u32 length);

// Read bursts: runs of delivered sectors no more than 30 frames apart.
struct PsxCdReadBurst {
  u32 first_frame;
  u32 last_frame;
  u64 first_ms;  // monotonic host clock
  u64 last_ms;
  s32 sectors;
  u32 rate;           // the active warm route's rate, else the instant rate
  u64 speed_divisor;  // 0 while a warm route is active
};
static_assert(sizeof(PsxCdReadBurst) == 40);
static_assert(offsetof(PsxCdReadBurst, first_ms) == 8 && offsetof(PsxCdReadBurst, sectors) == 24 &&
              offsetof(PsxCdReadBurst, speed_divisor) == 32);
constexpr u32 CDROM_BURSTS_MAX = 128;
// Copies up to min(max, 128) bursts, newest first.
PSX_EXPORT int cdrom_get_bursts(PsxCdReadBurst* out, int max);
PSX_EXPORT u32 cdrom_get_burst_total(void);

// The drive's debug record (192 bytes); cycle distances are 0 when none or
// passed and at most 0x7FFFFFFF.
struct PsxCdromDebugSnapshot {
  u64 trace_count;
  u8 index, status, request, irq_enable, irq_flags, mode;
  u8 setloc_minute, setloc_second, setloc_frame;
  u8 command, queued_command, command_queued, queued_param_count;
  u8 zero0[3];
  u32 disc_present;
  u32 param_count;
  u32 response_pos;
  u32 response_len;
  s32 slot_read_pos;
  u32 slot_has_unread;
  s32 slot_size;
  u32 reading;
  u32 read_minute, read_second, read_frame;
  u8 read_command, filter_file, filter_channel, mute;
  u32 sector_countdown;
  u32 cycles_to_presentation;
  u32 second_response_pending;
  u32 cycles_to_second_response;
  u32 second_pending_marker;
  u32 speed_divisor;
  u32 istat;
  s32 delivered_lba;
  u32 last_delivered_len;   // also the size used when slot_size is not positive
  u32 last_delivery_frame;
  u8 mode_at_last_sector;
  u8 raw_read;
  u8 zero1[6];
  u64 zero2[2];
  u64 deferred_data_ready;
  u64 lost_data_ready;
  u64 data_underruns;
  u64 ring_overruns;
  u64 stalls;
  u64 stall_cycles;
  u8 data_ready_waiting;
  u8 zero3[7];
};
static_assert(sizeof(PsxCdromDebugSnapshot) == 192);
static_assert(offsetof(PsxCdromDebugSnapshot, disc_present) == 24);
static_assert(offsetof(PsxCdromDebugSnapshot, delivered_lba) == 100);
static_assert(offsetof(PsxCdromDebugSnapshot, deferred_data_ready) == 136);

// Fills a zeroed record; null for null.
PSX_EXPORT PsxCdromDebugSnapshot* cdrom_debug_snapshot(PsxCdromDebugSnapshot* out);

// Diagnostic rings. Each slot is sequence modulo the capacity; the rings are
// static and stay untouched until written.
constexpr u32 CDROM_TRACE_RECORDS = 65536;
constexpr u32 CDROM_COMMAND_RECORDS = 8192;
constexpr u32 CDROM_SECTOR_RECORDS = 8192;
constexpr u32 CDROM_TIMING_RECORDS = 4096;
constexpr u32 CDROM_SECTOR_SAMPLE_BYTES = 128;

// One register access or controller event; kind is an ASCII letter.
struct PsxCdTraceRecord {
  u64 sequence;
  u32 arg;  // port address, disc number, else 0
  u32 value;
  u32 func;      // current guest function
  u32 store_pc;  // last guest store
  s32 frame;
  u32 istat;
  u8 kind, width, index, status, irq_enable, irq_flags, param_count, response_pos;
  u8 response_len, slot_has_unread, request, mode, command, second_pending, reading, read_command;
  u32 slot_read_pos;
  s32 slot_size;
  u32 cycles_to_second_response;
  u32 sector_countdown;
};
static_assert(sizeof(PsxCdTraceRecord) == 64);
static_assert(offsetof(PsxCdTraceRecord, kind) == 32 && offsetof(PsxCdTraceRecord, slot_read_pos) == 48);

// One command issued ('C') or queued ('Q').
struct PsxCdCommandRecord {
  u64 sequence;
  u64 cycle;
  s32 frame;
  u32 func;
  u32 store_pc;
  u32 istat;
  u8 kind, command, param_count;
  u8 params[16];
  u8 status, request, irq_enable, irq_flags, mode;
  u8 setloc_minute, setloc_second, setloc_frame, read_minute, read_second, read_frame;
  u8 read_command, reading, current_command, second_pending, queued_command, command_queued;
  u8 response_len;
  u8 response[16];
  u8 zero[3];
};
static_assert(sizeof(PsxCdCommandRecord) == 88);
static_assert(offsetof(PsxCdCommandRecord, params) == 35 && offsetof(PsxCdCommandRecord, response) == 69);

// One sector read.
struct PsxCdSectorRecord {
  u64 sequence;
  s32 lba;
  u32 length;  // given to the ring; 2048 when withheld
  s32 frame;
  u8 mode, raw_read, header_mode, file, channel, submode, coding;
  u8 delivered, xa_decoded, withheld;
  u16 sample_bytes;  // 128
  u8 sample[CDROM_SECTOR_SAMPLE_BYTES];  // the ring slot's start (user data when withheld)
};
static_assert(sizeof(PsxCdSectorRecord) == 160);
static_assert(offsetof(PsxCdSectorRecord, sample_bytes) == 30 && offsetof(PsxCdSectorRecord, sample) == 32);

// One due sector of a data read and when its data-ready got out.
constexpr u8 CDROM_TIMING_DELIVERED = 0x01, CDROM_TIMING_UNDER_DMA = 0x02, CDROM_TIMING_DEFERRED = 0x04,
             CDROM_TIMING_REPLACED = 0x08, CDROM_TIMING_ARMED = 0x10, CDROM_TIMING_RAISED = 0x20;
struct PsxCdTimingRecord {
  u64 sequence;
  u64 scheduled;  // next-sector deadline, or the delivery cycle when none was set
  u64 delivered;
  u64 armed;
  u64 raised;
  u32 frame;
  s32 lba;
  u8 flags;
  u8 zero[7];
};
static_assert(sizeof(PsxCdTimingRecord) == 56);
static_assert(offsetof(PsxCdTimingRecord, frame) == 40 && offsetof(PsxCdTimingRecord, flags) == 48);

// What cdrom_debug_copy_last_sector reports beside the bytes.
struct PsxCdLastSectorInfo {
  u32 slot_has_unread;
  u32 slot_read_pos;
  s32 slot_size;
  s32 delivered_lba;
  s32 last_delivered_len;
  u32 last_delivery_frame;
  u8 mode_at_last_sector;
  u8 raw_read;
};
static_assert(sizeof(PsxCdLastSectorInfo) == 28);

// Each stores the ring's address when out is not null and returns the
// number of records ever written.
PSX_EXPORT u64 cdrom_debug_get_trace(PsxCdTraceRecord** out);
PSX_EXPORT u64 cdrom_debug_get_command_history(PsxCdCommandRecord** out);
PSX_EXPORT u64 cdrom_debug_get_sector_history(PsxCdSectorRecord** out);
PSX_EXPORT void cdrom_debug_clear_trace(void);
PSX_EXPORT void cdrom_debug_clear_command_history(void);
PSX_EXPORT void cdrom_debug_clear_sector_history(void);
// Copies min(max, length - offset) bytes of the last sector from offset; 0
// when dst is null, nothing was read or offset is past the end.
PSX_EXPORT u32 cdrom_debug_copy_last_sector(u32 offset, u32 max, u8* dst, PsxCdLastSectorInfo* out);
// Sector timing: a statistics window from the reset on.
PSX_EXPORT void cdrom_timing_reset(void);
PSX_EXPORT u64 cdrom_timing_total(void);
// 1 with the record when the sequence is still in the ring.
PSX_EXPORT int cdrom_timing_record(u64 sequence, PsxCdTimingRecord* out);
// Timing members of a JSON object (no braces) for the window.
PSX_EXPORT void cdrom_timing_stats_json(char* buf, int size);
PSX_EXPORT u64 cdrom_get_dataready_fires(void);
