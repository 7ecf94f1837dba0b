// State and helpers shared by the DMA controller's source files only; the
// rest of the program goes through dma.h and dma_list_walker.h.
#pragma once
#include "core/dma.h"
#include "core/dma_list_walker.h"

struct DmaChannelRegs {
  u32 madr;
  u32 bcr;
  u32 chcr;
};

// Index of each asynchronous transfer record.
enum DmaAsyncSlot : int { DMA_ASYNC_MDEC_IN = 0, DMA_ASYNC_MDEC_OUT = 1, DMA_ASYNC_CDROM = 2, DMA_ASYNC_COUNT = 3 };

// Cycles a word costs on the paced asynchronous channels; the CD-ROM's words
// cost one cycle each, like MDEC input.
constexpr u32 DMA_MDEC_IN_CYCLES_PER_WORD = 1;
constexpr u32 DMA_MDEC_OUT_CYCLES_PER_WORD = 14;

// Everything the snapshot saves, plus the initiator pcs (which it does not).
struct DmaState {
  DmaChannelRegs ch[DMA_CH_COUNT];
  u32 dpcr;
  u32 dicr;  // as stored; bit 31 is computed on every read
  PsxDmaAsyncTransfer xfer[DMA_ASYNC_COUNT];
  PsxDmaLinkedListWalker walker;  // channel 2
  PsxDmaTimedCompletion timed[DMA_CH_COUNT];
  u32 initiator_pc[DMA_CH_COUNT];
};

extern DmaState g_dma_state;

// DICR as the guest reads it: bit 31 from the force bit, or the master enable
// with any flag.
inline u32 dma_dicr_computed(u32 stored) {
  const bool irq = (stored & DMA_DICR_FORCE_IRQ) || ((stored & DMA_DICR_MASTER_ENABLE) && (stored & DMA_DICR_FLAGS));
  return (stored & 0x7FFFFFFFu) | (irq ? 0x80000000u : 0u);
}

inline bool dma_channel_enabled(int n) { return (g_dma_state.dpcr >> (4 * n + 3)) & 1u; }
inline bool dma_channel_busy(int n) { return (g_dma_state.ch[n].chcr & DMA_CHCR_BUSY) != 0; }

// Word-aligned address inside the active RAM.
u32 dma_ram_address(u32 address);
// The next address after one word, by the channel's step direction.
u32 dma_step_address(u32 address, u32 chcr);

// Saves the DMA context and raises the nesting depth; the destructor puts the
// old context back. Every path that moves words runs under one and sets the
// context with dma_context_set first.
class DmaContextScope {
 public:
  DmaContextScope();
  ~DmaContextScope();
  DmaContextScope(const DmaContextScope&) = delete;
  DmaContextScope& operator=(const DmaContextScope&) = delete;

 private:
  s32 ch_;
  u32 madr_;
  u32 bcr_;
  u32 initiator_pc_;
};

void dma_context_set(int channel, u32 madr, u32 bcr, u32 initiator_pc);

// Completion of channel n: busy and trigger cleared, flag and interrupt by
// the DICR rules, trace and event ring.
void dma_channel_complete(int n);

// Traces (dma_trace.cpp).
void dma_trace_start(int n, u32 words);
void dma_trace_complete(int n, u32 dicr_before, u32 istat_before);
void dma_trace_dicr_write(u32 value, u32 lane_mask, u32 dicr_before, u32 istat_before);
void dma_trace_reset_all(void);
// CD-ROM history working entry.
void dma_cd_history_begin(void);
void dma_cd_history_word(u32 word);
void dma_cd_history_finish(int completed);
void dma_cd_log_append(s32 lba, u32 address, u32 length);

// GPU linked list (dma_gpu_list.cpp).
// Starts the list from channel 2's MADR; true when the CPU must now be held.
bool dma_gpu_list_start(void);
// Holds the guest until the list is consumed, running guest time and devices.
void dma_gpu_list_hold(void);
void dma_gpu_list_cancel(void);
void dma_gpu_list_advance(u32 cycles);
// Cycles to the walker's next event for the device look-ahead: inside a hold
// window, to the window's end.
u32 dma_gpu_list_cycles_to_event(void);
void dma_gpu_list_note_chcr_read(void);
