// CD-ROM controller as the machine core sees it. Until the peripheral
// subsystem lands this is its inert form: no disc activity, registers read 0
// and no interrupt is ever pending.
#pragma once
#include "core/psx_types.h"

// Registers 0x1F801800-0x1F801803; the full physical address is passed.
PSX_EXPORT u32 cdrom_read(u32 address);
PSX_EXPORT void cdrom_write(u32 address, u32 value);
// Device timing protocol.
PSX_EXPORT u32 cdrom_cycles_to_irq(u32 mask);
PSX_EXPORT void cdrom_advance(u32 n);

// DMA channel 3 side of the drive.
PSX_EXPORT int cdrom_dma_ready(void);       // data request on and a word unread
PSX_EXPORT u32 cdrom_dma_read(void);        // next word of the sector buffer
PSX_EXPORT u32 cdrom_dma_sector_word_count(void);
PSX_EXPORT s32 cdrom_get_setloc_lba(void);  // -1 when no Setloc target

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
