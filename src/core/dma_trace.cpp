// DMA diagnostics: the register and completion trace, the per-transfer
// CD-ROM history and the CD DMA log. None of it affects emulation or is saved;
// the debug server reads it to explain what a game's transfers did.
#include <cstring>

#include "core/dispatch.h"
#include "core/dma_internal.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "frontend/frontend_hooks.h"

namespace {

// Entry number seq lives in slot seq % DMA_TRACE_CAPACITY, so a reader needs s_trace_seq as well
// as the array to tell the oldest entry from the newest.
PsxDmaTraceEntry s_trace[DMA_TRACE_CAPACITY];
u64 s_trace_seq = 0;

PsxCdDmaHistoryEntry s_cd_history[CD_DMA_HISTORY_CAPACITY];
u64 s_cd_history_seq = 0;
// Filled by begin and word, and copied into the ring only by finish, so the ring never holds a
// half-filled transfer.
PsxCdDmaHistoryEntry s_cd_working;  // the transfer in progress
bool s_cd_in_progress = false;

PsxCdDmaLogEntry s_cd_log[CD_DMA_LOG_CAPACITY];
u16 s_cd_log_index = 0;  // wraps with the capacity
u32 s_cd_log_total = 0;
static_assert(CD_DMA_LOG_CAPACITY == 0x10000, "the log index is a 16-bit counter");

u32 frame_now() { return static_cast<u32>(s_frame_count); }

// Claims the next slot, overwriting the oldest entry once the ring is full. The slot is zeroed
// first, so a field the caller leaves alone reads 0 instead of a value from the entry that was
// there before. The caller fills the rest through the returned reference.
PsxDmaTraceEntry& trace_append(u32 kind, s32 channel) {
  PsxDmaTraceEntry& e = s_trace[s_trace_seq % DMA_TRACE_CAPACITY];
  e = PsxDmaTraceEntry{};
  e.seq = s_trace_seq++;
  e.frame = frame_now();
  e.kind = kind;
  e.channel = channel;
  e.dpcr = g_dma_state.dpcr;
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  return e;
}

void fill_channel(PsxDmaTraceEntry& e, int n) {
  e.madr = g_dma_state.ch[n].madr;
  e.bcr = g_dma_state.ch[n].bcr;
  e.chcr = g_dma_state.ch[n].chcr;
}

// The drive values a history entry copies at the start and the end.
struct DriveView {
  s32 lba;
  s32 sector_size;
  s32 read_pos;
  u8 mode;
  u8 available;
};

DriveView drive_view() {
  PsxCdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  DriveView v;
  v.lba = snap.delivered_lba;
  // With no slot size to report, the length of the last delivery stands in for it.
  v.sector_size = snap.slot_size > 0 ? snap.slot_size : static_cast<s32>(snap.last_delivered_len);
  v.read_pos = snap.slot_read_pos;
  v.mode = snap.mode ? snap.mode : snap.status;
  v.available = snap.slot_has_unread ? 1 : 0;
  return v;
}

}  // namespace

// A start has one moment to show, so a single reading of DICR and I_STAT fills both the before and
// the after fields.
void dma_trace_start(int n, u32 words) {
  PsxDmaTraceEntry& e = trace_append(DMA_TRACE_START, n);
  e.words = words;
  fill_channel(e, n);
  e.dicr_before = e.dicr_after = dma_dicr_computed(g_dma_state.dicr);
  e.istat_before = e.istat_after = i_stat;
}

// The caller must sample dicr_before and istat_before ahead of its own changes; the after values
// are read here, so the call belongs after them.
void dma_trace_complete(int n, u32 dicr_before, u32 istat_before) {
  PsxDmaTraceEntry& e = trace_append(DMA_TRACE_COMPLETE, n);
  fill_channel(e, n);
  e.dicr_before = dicr_before;
  e.dicr_after = dma_dicr_computed(g_dma_state.dicr);
  e.istat_before = istat_before;
  e.istat_after = i_stat;
}

// The write belongs to no single channel: channel is -1, and madr, bcr, chcr and words stay 0.
void dma_trace_dicr_write(u32 value, u32 lane_mask, u32 dicr_before, u32 istat_before) {
  PsxDmaTraceEntry& e = trace_append(DMA_TRACE_DICR_WRITE, -1);
  e.reg_addr = DMA_REG_DICR;
  e.value = value;
  e.lane_mask = lane_mask;
  e.dicr_before = dicr_before;
  e.dicr_after = dma_dicr_computed(g_dma_state.dicr);
  e.istat_before = istat_before;
  e.istat_after = i_stat;
}

// The CD DMA log is left alone: its entries and running total carry on across a reset.
void dma_trace_reset_all(void) {
  dma_debug_clear_trace();
  dma_debug_clear_cdrom_history();
}

// Reads the start address and word count from the asynchronous transfer record, which must
// therefore be set up before this call. A begin without a finish for the previous transfer
// discards that one, and the new one takes the same sequence number.
void dma_cd_history_begin(void) {
  const DmaChannelRegs& c = g_dma_state.ch[DMA_CH_CDROM];
  const PsxDmaAsyncTransfer& x = g_dma_state.xfer[DMA_ASYNC_CDROM];
  PsxCdDmaHistoryEntry& w = s_cd_working;
  w = PsxCdDmaHistoryEntry{};
  w.seq = s_cd_history_seq;
  w.frame_start = frame_now();
  w.start_addr = x.start_addr;
  w.requested_words = x.total;
  w.bcr = c.bcr;
  w.chcr = c.chcr;
  w.dpcr = g_dma_state.dpcr;
  w.dicr_start = dma_dicr_computed(g_dma_state.dicr);
  w.istat_start = i_stat;
  w.func = g_debug_current_func_addr;
  w.store_pc = g_debug_last_store_pc;
  const DriveView v = drive_view();
  w.lba = v.lba;
  w.sector_size = v.sector_size;
  w.read_pos_start = v.read_pos;
  w.mode = v.mode;
  w.avail_start = v.available;
  s_cd_in_progress = true;
}

// Keeps both ends of the transfer. If the window were 4, words 1 to 6 would leave 1 2 3 4 in
// first_words and 3 4 5 6 in last_words; a transfer no longer than the window appears whole in
// both.
void dma_cd_history_word(u32 word) {
  if (!s_cd_in_progress) return;
  PsxCdDmaHistoryEntry& w = s_cd_working;
  ++w.moved_words;
  if (w.first_count < CD_DMA_HISTORY_WINDOW) w.first_words[w.first_count++] = word;
  if (w.last_count < CD_DMA_HISTORY_WINDOW) {
    w.last_words[w.last_count++] = word;
  } else {
    // Dropping the oldest word by shifting keeps last_words in arrival order, with no start index
    // for readers. The ranges overlap, hence memmove.
    std::memmove(w.last_words, w.last_words + 1, sizeof(u32) * (CD_DMA_HISTORY_WINDOW - 1));
    w.last_words[CD_DMA_HISTORY_WINDOW - 1] = word;
  }
}

// A transfer that was cut short is recorded too, with completed at 0. The final address comes from
// the channel's MADR, so that register must be up to date before the call.
void dma_cd_history_finish(int completed) {
  if (!s_cd_in_progress) return;
  PsxCdDmaHistoryEntry& w = s_cd_working;
  w.frame_end = frame_now();
  w.final_addr = dma_ram_address(g_dma_state.ch[DMA_CH_CDROM].madr);
  w.dicr_end = dma_dicr_computed(g_dma_state.dicr);
  w.istat_end = i_stat;
  const DriveView v = drive_view();
  w.read_pos_end = v.read_pos;
  w.avail_end = v.available;
  w.completed = completed ? 1 : 0;
  w.seq = s_cd_history_seq;
  s_cd_history[s_cd_history_seq % CD_DMA_HISTORY_CAPACITY] = w;
  ++s_cd_history_seq;
  s_cd_in_progress = false;
}

void dma_cd_log_append(s32 lba, u32 address, u32 length) {
  s_cd_log[s_cd_log_index] = PsxCdDmaLogEntry{lba, address, length};
  ++s_cd_log_index;
  ++s_cd_log_total;
}

u32 cd_dma_log_get_total(void) { return s_cd_log_total; }

void cd_dma_log_get_entry(u32 index, s32* lba, u32* address, u32* length) {
  // Refuses entries not yet written and those already overwritten. With a total of 70000 and 65536
  // slots, index 4463 is 65537 back and refused, while 4464 is the oldest still held.
  if (index >= s_cd_log_total || s_cd_log_total - index > CD_DMA_LOG_CAPACITY) {
    // Only lba signals the refusal; address and length keep whatever the caller had in them.
    if (lba) *lba = -1;
    return;
  }
  const PsxCdDmaLogEntry& e = s_cd_log[index % CD_DMA_LOG_CAPACITY];
  if (lba) *lba = e.lba;
  if (address) *address = e.address;
  if (length) *length = e.length;
}

// Hands out the live array, not a copy, so later events change what the pointer shows.
u64 dma_debug_get_trace(const PsxDmaTraceEntry** ring) {
  if (ring) *ring = s_trace;
  return s_trace_seq;
}

void dma_debug_clear_trace(void) {
  std::memset(s_trace, 0, sizeof s_trace);
  s_trace_seq = 0;
}

u64 dma_debug_get_cdrom_history(const PsxCdDmaHistoryEntry** ring) {
  if (ring) *ring = s_cd_history;
  return s_cd_history_seq;
}

// Also drops the transfer in progress: its remaining words and its finish are ignored until the
// next begin.
void dma_debug_clear_cdrom_history(void) {
  std::memset(s_cd_history, 0, sizeof s_cd_history);
  s_cd_working = PsxCdDmaHistoryEntry{};
  s_cd_history_seq = 0;
  s_cd_in_progress = false;
}
