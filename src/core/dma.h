// DMA controller: the seven channels that move words between guest RAM and
// the devices, paced by guest cycles instead of bus arbitration. The guest
// starts a transfer through a channel's CHCR; completion clears the busy bit
// and may raise the DMA interrupt (I_STAT bit 3).
//
// Files: dma.cpp (registers, start, cancel, completion, advance and the cycle
// queries), dma_snapshot.cpp (the save-state section), dma_trace.cpp (trace
// rings, CD-ROM history, CD DMA log and the debug getters). The channel 2
// linked-list walker and its statistics are in dma_list_walker.h.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

extern "C" {

enum PsxDmaChannel : int {
  DMA_CH_MDEC_IN = 0,   // RAM to MDEC
  DMA_CH_MDEC_OUT = 1,  // MDEC to RAM
  DMA_CH_GPU = 2,
  DMA_CH_CDROM = 3,     // drive to RAM
  DMA_CH_SPU = 4,
  DMA_CH_PIO = 5,       // parallel port: nothing is attached
  DMA_CH_OTC = 6,       // ordering-table clear
  DMA_CH_COUNT = 7,
};

// Register window (physical addresses).
constexpr u32 DMA_REG_BASE = 0x1F801080;  // channel n at BASE + 16 n: MADR, BCR, CHCR
constexpr u32 DMA_REG_DPCR = 0x1F8010F0;
constexpr u32 DMA_REG_DICR = 0x1F8010F4;
constexpr u32 DMA_DPCR_RESET = 0x07654321;

constexpr u32 DMA_CHCR_FROM_RAM = 1u << 0;
constexpr u32 DMA_CHCR_STEP_BACK = 1u << 1;
constexpr u32 DMA_CHCR_BUSY = 1u << 24;
constexpr u32 DMA_CHCR_TRIGGER = 1u << 28;

constexpr u32 DMA_DICR_FORCE_IRQ = 1u << 15;
constexpr u32 DMA_DICR_MASTER_ENABLE = 1u << 23;
constexpr u32 DMA_DICR_FLAGS = 0x7F000000u;  // one per channel, from bit 24

// Longest block (or drive-sized CD-ROM) transfer the guest may ask for;
// anything longer is a corrupt register write and stops the guest.
constexpr u32 DMA_MAX_TRANSFER_WORDS = 0x80000;

// Size of the save-state section written by dma_snapshot_write.
constexpr u32 DMA_SNAPSHOT_SIZE = 253;

// One asynchronous transfer: MDEC in, MDEC out and CD-ROM have one each.
struct PsxDmaAsyncTransfer {
  u8 active;
  u8 started;       // the device's start hook has run
  u32 total;        // words requested
  u32 remaining;    // words still to move
  u32 credit;       // cycles earned and not yet spent on words
  u32 start_addr;   // CD-ROM only: masked RAM address of the first word
};

// A completion that fires a number of cycles after the words were copied.
struct PsxDmaTimedCompletion {
  u8 active;
  u32 words;
  u32 cycles_left;
};

// Trace record kinds.
constexpr u32 DMA_TRACE_START = 0x53;
constexpr u32 DMA_TRACE_COMPLETE = 0x43;
constexpr u32 DMA_TRACE_DICR_WRITE = 0x57;

struct PsxDmaTraceEntry {
  u64 seq;
  u32 frame;        // low half of the host frame count
  u32 kind;         // DMA_TRACE_*
  s32 channel;      // -1 for a DICR write
  u32 words;        // transfer length of a start, else 0
  u32 reg_addr;     // DICR address for a write, else 0
  u32 value;        // value written (write entries)
  u32 lane_mask;    // byte lanes written (write entries)
  u32 madr, bcr, chcr;  // 0 in write entries
  u32 dpcr;
  u32 dicr_before, dicr_after;    // as read (computed bit 31)
  u32 istat_before, istat_after;
  u32 func;         // guest function running
  u32 store_pc;     // last guest store pc
};

constexpr u32 DMA_TRACE_CAPACITY = 16384;

constexpr u32 CD_DMA_HISTORY_CAPACITY = 8192;
constexpr u32 CD_DMA_HISTORY_WINDOW = 16;  // first and newest words kept per transfer

struct PsxCdDmaHistoryEntry {
  u64 seq;
  u32 frame_start, frame_end;
  u32 start_addr, final_addr;
  u32 requested_words, moved_words;
  u32 bcr, chcr, dpcr;
  u32 dicr_start, dicr_end;
  u32 istat_start, istat_end;
  u32 func, store_pc;
  s32 lba;                 // the drive's last delivered sector
  s32 sector_size;         // bytes in the drive's sector buffer
  s32 read_pos_start, read_pos_end;
  u8 mode;                 // the drive's mode (its status byte when the mode is 0)
  u8 avail_start, avail_end;  // unread sector data available
  u8 completed;            // 1 finished, 0 cancelled
  u8 first_count, last_count;
  u32 first_words[CD_DMA_HISTORY_WINDOW];
  u32 last_words[CD_DMA_HISTORY_WINDOW];  // sliding window of the newest words
};

constexpr u32 CD_DMA_LOG_CAPACITY = 65536;

struct PsxCdDmaLogEntry {
  s32 lba;
  u32 address;  // RAM address
  u32 length;   // bytes
};

struct PsxDmaDebugChannel {
  u32 madr, bcr, chcr;
  u32 active;
  u32 remaining;  // words
  u32 cycles;     // credit, wait or cycles left, by kind
};

struct PsxDmaDebugState {
  u32 dpcr;
  u32 dicr;
  PsxDmaDebugChannel ch[DMA_CH_COUNT];
};

// The DMA context: which transfer is moving a word right now, read by the
// memory bus's store hooks to attribute stores and to keep DMA traffic out
// of the lockstep recording.
PSX_EXPORT s32 g_dma_cur_ch;         // -1 when no transfer runs
PSX_EXPORT u32 g_dma_cur_madr;       // address of the word being moved
PSX_EXPORT u32 g_dma_cur_bcr;
PSX_EXPORT s32 g_dma_exec_depth;     // nesting count of DMA work in progress
PSX_EXPORT u32 g_dma_initiator_pc;   // guest store pc that started the transfer

// Register access (the I/O decode routes 0x1F801080-0x1F8010FF here).
PSX_EXPORT u32 dma_read(u32 address);
PSX_EXPORT void dma_write(u32 address, u32 value);
PSX_EXPORT void dma_write_masked(u32 address, u32 value, u32 lane_mask);

// Device timing protocol.
PSX_EXPORT void dma_advance(u32 cycles);
PSX_EXPORT u32 dma_cycles_to_irq(u32 irq_mask);
PSX_EXPORT u32 dma_cycles_to_internal_event(void);
PSX_EXPORT u32 dma_cycles_to_deliverable_irq(u32 irq_mask);

// Save-state section (DMA_SNAPSHOT_SIZE bytes, little-endian).
PSX_EXPORT u32 dma_snapshot_bytes(void);
PSX_EXPORT int dma_snapshot_write(u8* buffer);  // null only counts
PSX_EXPORT int dma_snapshot_read(const u8* buffer, u32 length);  // 1 restored, 0 refused

// Queries and host services.
PSX_EXPORT void dma_init(void);
PSX_EXPORT u32 dma_get_dicr(void);
PSX_EXPORT u32 dma_get_dpcr(void);
PSX_EXPORT int dma_cdrom_transfer_active(void);
PSX_EXPORT int dma_host_cdrom_write(u32 address, const u8* data, u32 length, s32 lba);
PSX_EXPORT u32 cd_dma_log_get_total(void);
PSX_EXPORT void cd_dma_log_get_entry(u32 index, s32* lba, u32* address, u32* length);

// Diagnostics for the debug server (every output pointer may be null).
PSX_EXPORT void dma_debug_get_state(PsxDmaDebugState* out);
PSX_EXPORT u64 dma_debug_get_trace(const PsxDmaTraceEntry** ring);
PSX_EXPORT void dma_debug_clear_trace(void);
PSX_EXPORT u64 dma_debug_get_cdrom_history(const PsxCdDmaHistoryEntry** ring);
PSX_EXPORT void dma_debug_clear_cdrom_history(void);

}  // extern "C"

// The debug server copies these records out field by field in this order.
static_assert(sizeof(PsxDmaAsyncTransfer) == 20 && offsetof(PsxDmaAsyncTransfer, total) == 4);
static_assert(sizeof(PsxDmaTimedCompletion) == 12 && offsetof(PsxDmaTimedCompletion, words) == 4);
static_assert(sizeof(PsxDmaTraceEntry) == 80 && offsetof(PsxDmaTraceEntry, madr) == 36 &&
              offsetof(PsxDmaTraceEntry, store_pc) == 72);
static_assert(sizeof(PsxCdDmaHistoryEntry) == 224 && offsetof(PsxCdDmaHistoryEntry, lba) == 68 &&
              offsetof(PsxCdDmaHistoryEntry, mode) == 84 && offsetof(PsxCdDmaHistoryEntry, first_words) == 92 &&
              offsetof(PsxCdDmaHistoryEntry, last_words) == 156);
static_assert(sizeof(PsxCdDmaLogEntry) == 12);
static_assert(sizeof(PsxDmaDebugChannel) == 24 && sizeof(PsxDmaDebugState) == 176);
