// The CD-ROM controller's one state record and the helpers its files share.
// cdrom_registers.cpp: ports, FIFOs, interrupts, the command set.
// cdrom_stream.cpp: the sector ring, reading sectors, delivery, DMA.
// cdrom_timing.cpp: the device timing protocol, sector periods, delays,
//   speed, warm routes, the post-load boost and load detection.
// cdrom_debug.cpp: debug record and the read-burst records.
// cdrom_snapshot.cpp: the save-state section.
#pragma once
#include "core/cycles.h"
#include "core/psx_types.h"
#include "devices/cdrom/cd_bcd.h"
#include "devices/cdrom/iso_access.h"

constexpr u32 CD_FIFO_BYTES = 16;
constexpr u32 CD_RING_SLOTS = 8;
constexpr u32 CD_SLOT_BYTES = 2340;       // whole sector from raw offset 12
constexpr u32 CD_RAW_BYTES = 2352;
constexpr u32 CD_USER_BYTES = 2048;
constexpr u32 CD_PREFIXED_BYTES = 2060;   // BCD address prefix + user data

// Guest times in CPU cycles (33.8688 MHz).
constexpr u64 CD_NTSC_FRAME_CYCLES = 564480;
constexpr u64 CD_SECTOR_CYCLES_1X = 451584;  // 75 sectors per second
// The first sector of a single-speed read waits two periods (the head
// settles): the longest any sector countdown ever runs.
constexpr u64 CD_FIRST_SECTOR_CYCLES_1X = 2 * CD_SECTOR_CYCLES_1X;
constexpr u64 CD_RESPONSE_DELAY = 5000;
constexpr u64 CD_DEFERRED_READY_DELAY = 500;
constexpr u64 CD_LID_OPEN_CYCLES = 67737600;  // 2 s
constexpr s32 CD_MIN_PERIOD = 500;
constexpr s32 CD_BOOST_CAP = 4096;
constexpr s32 CD_BOOST_VBLANKS = 180;
constexpr u32 CD_LOAD_TAIL_FRAMES = 30;

// Interrupt numbers of the flags register.
enum CdIrq : u8 { CD_INT_NONE = 0, CD_INT1 = 1, CD_INT2 = 2, CD_INT3 = 3, CD_INT4 = 4, CD_INT5 = 5 };

// Status bits.
constexpr u8 CD_STAT_ERROR = 0x01, CD_STAT_MOTOR = 0x02, CD_STAT_SEEK_ERROR = 0x04, CD_STAT_ID_ERROR = 0x08,
             CD_STAT_SHELL_OPEN = 0x10, CD_STAT_READING = 0x20, CD_STAT_SEEKING = 0x40, CD_STAT_PLAYING = 0x80;
// Mode bits.
constexpr u8 CD_MODE_AUTOPAUSE = 0x02, CD_MODE_REPORT = 0x04, CD_MODE_XA_FILTER = 0x08, CD_MODE_WHOLE_SECTOR = 0x20,
             CD_MODE_XA_ADPCM = 0x40, CD_MODE_DOUBLE_SPEED = 0x80;

struct CdromState {
  // Host-visible registers.
  u8 index;
  u8 status;
  u8 mode;
  u8 request;
  u8 irq_enable;
  u8 irq_flags;
  u8 vol_pending[4];  // L->L, L->R, R->L, R->R; 0x80 is unity
  u8 vol_applied[4];

  // Parameter and response FIFOs.
  u8 params[CD_FIFO_BYTES];
  s32 param_count;
  u8 response[CD_FIFO_BYTES];
  s32 response_pos;
  s32 response_len;

  // Interrupt state.
  u64 present_deadline;  // 0 = none
  s32 raised;            // the current flags reached the interrupt controller
  s32 response_seq;
  s32 raised_seq;

  // Command state.
  u8 command;
  s32 second_pending;
  s32 second_marker;
  u64 second_deadline;
  u8 queued_command;
  u8 queued_params[CD_FIFO_BYTES];
  s32 queued_count;
  s32 command_queued;

  // Position state.
  u8 setloc_m, setloc_s, setloc_f;
  s32 setloc_lba;  // -1 none
  u8 setloc_pending;
  s32 far_seek;
  s32 read_m, read_s, read_f;
  s32 reading;
  u8 read_command;
  s32 delivered_lba;  // -1 none
  s32 last_delivered_len;
  u8 last_mode_at, last_raw_flag, last_hdr_mode, last_file, last_channel, last_submode, last_coding;

  // Streaming.
  u8 filter_file, filter_channel, mute;
  u8 data_ready_pending;
  u8 data_ready_status;
  u32 deferred_slot;
  u64 deferred_deadline;  // 0 = none
  s32 data_end_pending;
  s32 sector_countdown;
  u64 next_sector_deadline;

  // CD-DA.
  s32 cdda_playing, cdda_track, cdda_lba, cdda_countdown, cdda_end_pending;
  u64 cdda_sectors;

  // XA decoder.
  s32 xa_hist[4];  // left s1, left s2, right s1, right s2
  u8 xa_file, xa_channel, xa_coding;  // 0xFF none
  s32 xa_active;

  // Lid and disc.
  IsoDisc* disc;
  u8 lid_open, shell_latch, lid_irq_pending;
  u64 lid_close_deadline;

  // Speed settings.
  s32 speed_divisor;  // 0 = instant
  s32 game_speed_divisor;
  s32 instant_rate;  // sectors per NTSC frame in instant mode

  // Timing state.
  s64 stall_acc;
  s32 boost_vblanks;
};

extern CdromState g_cd;

// Deadlines are absolute guest cycles; the scheduler has counted the
// advanced cycles before it steps a device.
inline u64 cd_now() { return psx_cycle_count; }
// The read position's minute keeps counting while a read runs on past the
// disc's end; it stops at this bound so the position always has an LBA.
// Seconds and frames start from a Setloc whose BCD digits can be garbage,
// so they span a byte until the first carry.
constexpr s32 CD_READ_MINUTE_MAX = 0xFFFF;
constexpr s32 CD_READ_PART_MAX = 0xFF;
constexpr s32 cd_msf_to_lba(s32 m, s32 s, s32 f) { return m * 4500 + s * 75 + f - 150; }
// Every LBA the controller can hold lies in [CD_LBA_MIN, CD_LBA_MAX].
constexpr s32 CD_LBA_MIN = -150;
constexpr s32 CD_LBA_MAX = cd_msf_to_lba(CD_READ_MINUTE_MAX, CD_READ_PART_MAX, CD_READ_PART_MAX);
// A disc holds at most 99 tracks; 0 means no track.
constexpr s32 CD_TRACK_MAX = 99;
// Absolute time of lba as BCD minute, second, frame (0 below -149).
void cd_lba_to_bcd_msf(s32 lba, u8 out[3]);

// ---- registers and responses (cdrom_registers.cpp)
bool cd_disc_ready();  // a disc is mounted and the lid is closed
void cd_response_clear();
void cd_response_push(u8 byte);
// Sets the flags to irq, restarts the raise and schedules presentation.
void cd_set_irq(u8 irq);
void cd_try_present();
// The LBA GetTD answers for its parameters (disc mounted): the disc's end for
// track 0, 0xAA or none, else that track's start.
u32 cd_gettd_lba(const u8* params, s32 count);
void cd_deliver_second_response();
void cd_release_queued_command();
void cd_trace(char kind, u32 value, u32 arg = 0, u8 width = 0);
// Closes the mounted image and opens path (null leaves no disc).
void cd_mount(const char* path);

// ---- stream (cdrom_stream.cpp)
struct CdSlot {
  u8 data[CD_SLOT_BYTES];
  s32 size;  // 0 = empty
  s32 pos;   // next byte the guest reads
};
void cd_ring_reset();
const CdSlot& cd_current_slot();
const u8* cd_last_sector_bytes();  // CD_SLOT_BYTES
u32 cd_last_sector_frame();
// A restored ring: current becomes slot 0, the only filled one, and the one
// read and written last; the last-sector copy and its length and frame.
void cd_ring_restore(const CdSlot& current, const u8* last_sector, s32 last_len, u32 last_frame);
void cd_start_read();
void cd_stop_reading();
// Reads the sector at the read position, advances it; 1 when delivered to the ring.
int cd_read_next_sector();
void cd_make_newest_current();
void cd_make_slot_current(u32 slot);
u32 cd_newest_slot();
void cd_deliver_data_ready(u8 status_byte);
// Slot the data FIFO reads.
u8 cd_data_fifo_read();
int cd_data_fifo_has_data();
void cd_data_fifo_rewind();
void cd_sector_due(bool flags_clear);
void cd_deliver_pending_ends();
void cd_deliver_deferred_ready();
// Copies from the last-sector copy; the bytes copied.
u32 cd_last_sector_copy(u32 offset, u32 max, u8* dst, u32* frame);
// ---- audio (cdrom_audio.cpp)
void cd_xa_reset_stream();
// Decodes one real-time audio sector and pushes it to the SPU's CD input.
void cd_xa_play_sector(const u8* raw, s32 lba);
void cd_cdda_stop();
void cd_cdda_start(s32 track, u32 lba);
void cd_cdda_advance(u32 cycles);
void cd_ring_slot_info(s32* size, s32* pos, u32* unread);

// ---- timing (cdrom_timing.cpp)
s32 cd_sector_period(bool first);
s32 cd_command_delay();
s32 cd_seek_delay();
s32 cd_pause_delay();
void cd_warm_route_on_setloc(s32 target);
void cd_warm_route_reset_matching();
void cd_warm_routes_clear();
bool cd_warm_route_active();
s32 cd_warm_route_rate();
void cd_warm_route_note_sector();
void cd_burst_note_sector();
void cd_timing_clear();

// ---- diagnostic rings (cdrom_history.cpp)
enum CdDelayKind { CD_DELAY_READ_START = 0, CD_DELAY_PAUSE, CD_DELAY_SEEK, CD_DELAY_MOTOR, CD_DELAY_STOP, CD_DELAY_KINDS };
void cd_count_delay(CdDelayKind kind, s64 cycles);
void cd_delay_counts_clear();
// params holds count bytes (clamped to the FIFO); the response is the current one.
void cd_command_record(char kind, u8 command, const u8* params, s32 count);
// The "rb cd-cmd" line of a netplay CD bisection run for event ("ISSUE",
// "QUEUE" or "DONE"); cd_command_log writes it to standard error while the
// netplay interface reports such a run.
int cd_command_log_line(char* buf, size_t size, const char* event, u8 command, const u8* params, s32 count);
void cd_command_log(const char* event, u8 command, const u8* params, s32 count);
// sample: the first 128 bytes given to the ring, or of the user data when withheld.
void cd_sector_record(s32 lba, u32 length, const u8* sample, u8 delivered, u8 xa_decoded);
// Sector timing: a record per due sector; flags on the newest; a deferred
// data-ready replaces one still waiting; arming takes the newest record or
// the deferred one; an INT1 raise completes the record armed last.
void cd_timing_sector_due(s32 lba);
void cd_timing_flag(u8 flag);
void cd_timing_defer();
void cd_timing_arm(bool deferred);
void cd_timing_raised(u8 irq);
// Empties the trace, the command and sector histories and the timing records
// (with their statistics window).
void cd_diagnostic_rings_clear();

// ---- counters (cdrom_debug.cpp)
struct CdromCounters {
  u64 data_ready_fires, deferred, lost, underruns, overruns, stalls, stall_cycles;
  u64 consumer_waits, consumer_wait_cycles;
};
extern CdromCounters g_cd_counters;
void cd_counters_clear();
// Cycles to a deadline: 0 when none or passed, at most 0x7FFFFFFF.
u32 cd_cycles_until(u64 deadline);

// ---- lid (cdrom_disc.cpp)
void cd_lid_deliver_pending();
void cd_lid_step();
void cd_lid_reset();
