// DMA controller: the register window, channel start and cancel, completion
// with the DICR interrupt rules, the cycle-paced moves of MDEC and CD-ROM
// transfers, timed completions, and the queries the device scheduler asks.
// Words always move through the memory bus so that its store hooks, code-write
// tracking and overlay capture see DMA traffic like any other store.
#include <algorithm>
#include <cstdio>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/dma_internal.h"
#include "core/event_ring.h"
#include "core/fatal_halt.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "core/memory.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "dyncode/dyncode_hooks.h"
#include "geometry/render_pass_store.h"
#include "gpu/gpu_core.h"

extern "C" {
// Together these describe the DMA access in progress. DmaContextScope saves and restores the
// channel, address, BCR and initiator PC, and counts open scopes in g_dma_exec_depth, so the
// channel reads -1 until a transfer sets it.
s32 g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
s32 g_dma_exec_depth = 0;
u32 g_dma_initiator_pc = 0;
}

DmaState g_dma_state;

namespace {

constexpr u32 kSyncImmediate = 0;
constexpr u32 kSyncBlock = 1;

// Cycles a word costs on the paced channels (MDEC costs in dma_internal.h).
constexpr u32 kMdecInCyclesPerWord = DMA_MDEC_IN_CYCLES_PER_WORD;
constexpr u32 kMdecOutCyclesPerWord = DMA_MDEC_OUT_CYCLES_PER_WORD;
constexpr u32 kSpuCyclesPerWord = 48;
// From this many SPU words on, words x 48 no longer fits in 32 bits.
constexpr u32 kSpuWordsSaturate = 89478486;

// Top 256 KiB of the first 2 MiB: CD-ROM transfers landing here are scratch
// buffers, not code, and are kept out of overlay capture and the CD DMA log.
constexpr u32 kCaptureExcludedLo = 0x1C0000;
constexpr u32 kCaptureExcludedHi = 0x200000;

DmaState& S = g_dma_state;

u32 sync_mode(u32 chcr) { return (chcr >> 9) & 3; }
// A zero size field stands for the largest block: BCR 0 gives 0x10000 words, BCR 0x20 gives 0x20.
u32 block_size(u32 bcr) { return (bcr & 0xFFFF) ? (bcr & 0xFFFF) : 0x10000; }
// Replaces only the bits in mask, so a byte or halfword store leaves the rest of a register alone:
// old 0x11223344, value 0xAA, mask 0xFF gives 0x112233AA.
u32 merge(u32 old, u32 value, u32 mask) { return (old & ~mask) | (value & mask); }
// Tests against the headroom before adding, because the sum itself would wrap; the result sticks
// at 0xFFFFFFFF.
u32 add_saturating(u32 a, u32 b) { return (a > 0xFFFFFFFFu - b) ? 0xFFFFFFFFu : a + b; }
bool capture_excluded(u32 start) { return start >= kCaptureExcludedLo && start < kCaptureExcludedHi; }
// The mask picks bit 0 (direction) and bits 9-10 (sync mode), so only mode 2 from RAM matches.
bool is_linked_list_from_ram(u32 chcr) { return (chcr & 0x601) == 0x401; }

void context_set(int channel, u32 madr, u32 bcr, u32 initiator_pc) {
  g_dma_cur_ch = channel;
  g_dma_cur_madr = madr;
  g_dma_cur_bcr = bcr;
  g_dma_initiator_pc = initiator_pc;
}

// Transfer length in words, as the start trace, the event ring and the
// length check see it.
u32 transfer_words(int n) {
  const DmaChannelRegs& c = S.ch[n];
  // With no size in BCR the drive decides how many words its sector holds; the usual 0x10000 for a
  // zero size does not apply here.
  if (n == DMA_CH_CDROM && (c.bcr & 0xFFFF) == 0) return cdrom_dma_sector_word_count();
  const u32 bs = block_size(c.bcr);
  // Block mode multiplies size by count, with a zero count taken as one: BCR 0x00100020 gives 0x20
  // * 0x10 = 0x200 words, BCR 0x20 gives 0x20.
  if (sync_mode(c.chcr) == kSyncBlock) return bs * (c.bcr > 0x10000 ? (c.bcr >> 16) : 1);
  return bs;
}

// Paced transfers end here too; clearing the timed record means the loop at the end of dma_advance
// cannot complete the same channel a second time.
void finish_timed_and_complete(int n) {
  S.timed[n] = PsxDmaTimedCompletion{};
  dma_channel_complete(n);
}

// ---- channel starts ---------------------------------------------------------

void start_mdec(int n, u32 words) {
  // Starting only arms the slot and latches the length; mdec_step moves the words later, as cycles
  // are handed out.
  PsxDmaAsyncTransfer& x = S.xfer[n == DMA_CH_MDEC_IN ? DMA_ASYNC_MDEC_IN : DMA_ASYNC_MDEC_OUT];
  if (x.active) return;  // a second start while one runs is ignored
  x = PsxDmaAsyncTransfer{};
  x.active = 1;
  x.total = x.remaining = words;
  const u32 address = dma_ram_address(S.ch[n].madr);
  if (n == DMA_CH_MDEC_IN) {
    mdec_debug_dma_in_start(address, words);
  } else {
    mdec_debug_dma_out_start(address, words);
  }
  x.started = 1;
}

void start_cdrom(u32 words) {
  DmaChannelRegs& c = S.ch[DMA_CH_CDROM];
  if (c.chcr & DMA_CHCR_FROM_RAM) {
    // Towards the drive: nothing is wired, the channel just stops.
    c.chcr &= ~(DMA_CHCR_BUSY | DMA_CHCR_TRIGGER);
    return;
  }
  PsxDmaAsyncTransfer& x = S.xfer[DMA_ASYNC_CDROM];
  // A restart while sectors are still arriving keeps the running transfer and its progress.
  if (x.active) return;
  x = PsxDmaAsyncTransfer{};
  x.active = 1;
  x.total = x.remaining = words;
  // MADR moves on with each step, so the first address is kept for the capture and log calls made
  // when the transfer ends.
  x.start_addr = dma_ram_address(c.madr);
  dma_cd_history_begin();
}

// Moves all the words at once, then delays only the completion, so the guest sees the channel busy
// for a plausible time although the data is already in place.
void start_gpu(void) {
  DmaChannelRegs& c = S.ch[DMA_CH_GPU];
  const u32 sync = sync_mode(c.chcr);
  const bool from_ram = c.chcr & DMA_CHCR_FROM_RAM;
  u32 words;
  // Sync mode 2 from RAM never arrives here, since channel_start hands it to the list walker.
  if (from_ram && (sync == kSyncImmediate || sync == 3)) {
    words = block_size(c.bcr);
  } else if (sync == kSyncBlock) {
    // Block copies take BCR literally: a zero size moves nothing.
    words = (c.bcr & 0xFFFF) * (c.bcr >> 16);
  } else {
    dma_channel_complete(DMA_CH_GPU);  // nothing to read back outside block mode
    return;
  }
  u32 address = dma_ram_address(c.madr);
  if (words == 0) {
    c.madr = address;
    dma_channel_complete(DMA_CH_GPU);
    return;
  }
  for (u32 i = 0; i < words; ++i) {
    g_dma_cur_madr = address;
    if (from_ram) {
      // The source address is announced before each word so that the GPU side can tie the GP0 word
      // to the RAM it came from.
      gpu_set_gp0_source(address);
      gpu_write_gp0(psx_read_word(address));
    } else {
      psx_write_word(address, gpu_read_gpuread());
    }
    address = dma_step_address(address, c.chcr);
  }
  c.madr = address;
  // During a render pass nothing is timed: the channel completes before the register write
  // returns.
  if (g_psx_render_pass_active) {
    dma_channel_complete(DMA_CH_GPU);
    return;
  }
  // The second field is the word count and the third the cycles left, so the GPU is charged one
  // cycle per word.
  S.timed[DMA_CH_GPU] = PsxDmaTimedCompletion{1, words, words};
  event_ring_record_aux(PSX_EV_DMA_SCHED, DMA_CH_GPU, c.chcr);
}

void start_spu(u32 words) {
  DmaChannelRegs& c = S.ch[DMA_CH_SPU];
  const bool from_ram = c.chcr & DMA_CHCR_FROM_RAM;
  const u32 start = dma_ram_address(c.madr);
  u32 address = start;
  for (u32 i = 0; i < words; ++i) {
    g_dma_cur_madr = address;
    if (from_ram) {
      spu_dma_write(psx_read_word(address));
    } else {
      psx_write_word(address, spu_dma_read());
    }
    address = dma_step_address(address, c.chcr);
  }
  audio_trace_event(from_ram ? 8 : 11, words, start);
  c.madr = address;
  if (g_psx_render_pass_active) {
    dma_channel_complete(DMA_CH_SPU);
    return;
  }
  // The limit is checked first because the product would wrap: 89478485 * 48 = 4294967280 still
  // fits, one word more does not.
  const u32 cycles = words >= kSpuWordsSaturate ? 0xFFFFFFFFu : words * kSpuCyclesPerWord;
  S.timed[DMA_CH_SPU] = PsxDmaTimedCompletion{1, words, cycles};
  event_ring_record_aux(PSX_EV_DMA_SCHED, DMA_CH_SPU, c.chcr);
}

void start_pio(u32 words) {
  DmaChannelRegs& c = S.ch[DMA_CH_PIO];
  u32 address = dma_ram_address(c.madr);
  // Nothing is attached to this port: words read from RAM are dropped and transfers towards RAM
  // store zeros, but addresses and completion behave as usual.
  for (u32 i = 0; i < std::max(words, 1u); ++i) {
    g_dma_cur_madr = address;
    if (c.chcr & DMA_CHCR_FROM_RAM) {
      (void)psx_read_word(address);
    } else {
      psx_write_word(address, 0);
    }
    address = dma_step_address(address, c.chcr);
  }
  c.madr = address;
  dma_channel_complete(DMA_CH_PIO);
}

// Ordering-table clear: a backward chain of empty entries ending in the list
// terminator, always downwards whatever CHCR says.
void start_otc(void) {
  DmaChannelRegs& c = S.ch[DMA_CH_OTC];
  const u32 count = block_size(c.bcr);
  // The low two address bits are carried along here and masked off at each store. With MADR 0x1000
  // and a count of 4, 0x1000 links to 0xFFC, 0xFFC to 0xFF8, 0xFF8 to 0xFF4, and 0xFF4 receives
  // the terminator.
  u32 a = c.madr & g_psx_ram_mask & 0x7FFFFF;
  for (u32 i = 0; i + 1 < count; ++i) {
    g_dma_cur_madr = a & 0x7FFFFC;
    // The link keeps 24 bits and is not cut to the RAM size, while the next store address is: at
    // address 0 the link reads 0xFFFFFC although the walk wraps inside RAM.
    psx_write_word(a & 0x7FFFFC, (a - 4) & 0xFFFFFC);
    a = (a - 4) & g_psx_ram_mask & 0x7FFFFF;
  }
  g_dma_cur_madr = a & 0x7FFFFC;
  // The last entry is written outside the loop, so a count of 1 stores just the terminator. MADR
  // is left as the guest wrote it.
  psx_write_word(a & 0x7FFFFC, DMA_LL_END);
  dma_channel_complete(DMA_CH_OTC);
}

[[noreturn]] void halt_insane_length(int n, u32 words) {
  const DmaChannelRegs& c = S.ch[n];
  char message[160];
  std::snprintf(message, sizeof message,
                "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", n,
                words, c.madr, c.bcr, c.chcr);
  psx_fatal_halt(message);
}

void channel_start(int n) {
  DmaChannelRegs& c = S.ch[n];
  // A start on a channel disabled in DPCR does nothing now and leaves BUSY set in CHCR.
  if (!(c.chcr & DMA_CHCR_BUSY) || !dma_channel_enabled(n)) return;
  // The trigger bit drops as soon as the transfer begins; BUSY stays up until completion, which is
  // what the guest polls.
  c.chcr &= ~DMA_CHCR_TRIGGER;

  const u32 words = transfer_words(n);
  dma_trace_start(n, words);
  event_ring_record_aux(PSX_EV_DMA_KICK, static_cast<u8>(n), c.chcr);
  event_ring_record_aux(PSX_EV_ENQ, static_cast<u8>(PSX_EV_SRC_DMA_BASE + n), words);

  // A list carries its lengths in its nodes, so the BCR-based word count says nothing about it and
  // the length check below is skipped.
  const bool linked_list = n == DMA_CH_GPU && is_linked_list_from_ram(c.chcr);
  if (!linked_list) {
    const bool drive_sized = n == DMA_CH_CDROM && (c.bcr & 0xFFFF) == 0;
    // Only these two cases can exceed 0x10000 words or take their length from the drive; the other
    // modes are bounded by block_size.
    if ((drive_sized || sync_mode(c.chcr) == kSyncBlock) && words > DMA_MAX_TRANSFER_WORDS) {
      halt_insane_length(n, words);
    }
  }

  // Paced steps run long after this store, when the last store PC has moved on, so the PC that
  // started the channel is kept for their context.
  S.initiator_pc[n] = g_debug_last_store_pc;
  bool hold = false;
  {
    DmaContextScope scope;
    context_set(n, c.madr, c.bcr, g_debug_last_store_pc);
    switch (n) {
      case DMA_CH_MDEC_IN:
      case DMA_CH_MDEC_OUT: start_mdec(n, words); break;
      case DMA_CH_GPU:
        if (linked_list) {
          hold = dma_gpu_list_start();
        } else {
          start_gpu();
        }
        break;
      case DMA_CH_CDROM: start_cdrom(words); break;
      case DMA_CH_SPU: start_spu(words); break;
      case DMA_CH_PIO: start_pio(words); break;
      case DMA_CH_OTC: start_otc(); break;
      default: break;
    }
  }
  // The hold runs every device, the host frame included, so it runs outside
  // the start's DMA context: only the walker's own steps are DMA traffic.
  if (hold) dma_gpu_list_hold();
}

// Runs when the guest clears BUSY. The transfer is dropped without a completion: no DICR flag, no
// interrupt, and words already moved stay where they are.
void channel_cancel(int n) {
  switch (n) {
    case DMA_CH_MDEC_IN: S.xfer[DMA_ASYNC_MDEC_IN] = PsxDmaAsyncTransfer{}; break;
    case DMA_CH_MDEC_OUT: S.xfer[DMA_ASYNC_MDEC_OUT] = PsxDmaAsyncTransfer{}; break;
    case DMA_CH_GPU: dma_gpu_list_cancel(); break;
    case DMA_CH_CDROM: {
      // The argument marks the history entry as cut short; cdrom_step passes 1 when every word
      // arrived.
      dma_cd_history_finish(0);
      PsxDmaAsyncTransfer& x = S.xfer[DMA_ASYNC_CDROM];
      x.active = 0;
      x.started = 0;
      x.total = x.remaining = x.credit = 0;
      break;
    }
    default: break;
  }
  // For the GPU and SPU the data moved at the start, so cancelling takes away only the pending
  // completion.
  S.timed[n] = PsxDmaTimedCompletion{};
}

void write_dicr(u32 value, u32 mask) {
  const u32 before = dma_dicr_computed(S.dicr);
  const u32 istat_before = i_stat;
  const u32 written = value & mask;
  const u32 writable = mask & 0xFF807Fu;  // bits 0-6, 15, 16-23
  u32 stored = (S.dicr & ~writable) | (value & writable);
  // Flags are outside the writable mask, so writing can only clear them: with flags 0x03000000
  // held, writing 0x01000000 leaves 0x02000000.
  stored &= ~(written & DMA_DICR_FLAGS);  // writing 1 acknowledges a flag
  S.dicr = stored;
  const bool raise = (written & DMA_DICR_FORCE_IRQ) || ((stored & DMA_DICR_MASTER_ENABLE) && (stored & DMA_DICR_FLAGS));
  // The interrupt is raised on an edge only: if bit 31 already read as set before the write, the
  // line is still up and no new request is made.
  if (!(before >> 31) && raise) psx_irq_raise(3, (stored >> 24) & 0x7F);
  dma_trace_dicr_write(value, mask, before, istat_before);
}

// ---- paced channels -----------------------------------------------------------

void mdec_step(int n, u32 cycles) {
  const bool input = n == DMA_CH_MDEC_IN;
  PsxDmaAsyncTransfer& x = S.xfer[input ? DMA_ASYNC_MDEC_IN : DMA_ASYNC_MDEC_OUT];
  DmaChannelRegs& c = S.ch[n];
  // While the channel is disabled in DPCR or no longer busy the transfer is paused: it keeps its
  // place and earns no credit.
  if (!x.active || !(c.chcr & DMA_CHCR_BUSY) || !dma_channel_enabled(n)) return;

  // Must read x.total for the trace before the slot is wiped, and wipe the slot before completing
  // the channel.
  auto finish = [&](u32 address) {
    if (input) {
      mdec_debug_dma_in_end(address, x.total);
    } else {
      mdec_debug_dma_out_end(address, x.total);
    }
    x = PsxDmaAsyncTransfer{};
    finish_timed_and_complete(n);
  };

  const bool from_ram = c.chcr & DMA_CHCR_FROM_RAM;
  if (input != from_ram) {  // the MDEC only takes input and only gives output
    finish(dma_ram_address(c.madr));
    return;
  }
  // Time spent waiting for the MDEC earns no credit, so a stalled transfer does not burst through
  // its backlog once the MDEC is ready again.
  if (!(input ? mdec_dma_write_ready() : mdec_dma_read_ready())) return;
  x.credit = add_saturating(x.credit, cycles);
  const u32 cost = input ? kMdecInCyclesPerWord : kMdecOutCyclesPerWord;
  if (x.credit < cost) return;
  // At least 1 after the check above. As an illustration, credit 10 at a cost of 4 allows 2 words,
  // and moving both leaves 2 for the next step.
  u32 allowance = x.credit / cost;

  context_set(n, c.madr, c.bcr, S.initiator_pc[n]);
  u32 address = dma_ram_address(c.madr);
  u32 moved = 0;
  if (input && !(c.chcr & DMA_CHCR_STEP_BACK)) {
    // Forward input hands the MDEC whole runs of RAM at once.
    const u8* ram = memory_get_ram_ptr();
    while (x.remaining && mdec_dma_write_ready() && address + 4 <= g_psx_ram_size) {
      // The run stops at the end of RAM because the MDEC reads straight from the host array;
      // dma_ram_address then wraps the address and the loop goes on from there.
      const u32 left_in_ram = (g_psx_ram_size - address) / 4;
      const u32 want = std::min({x.remaining, allowance, left_in_ram});
      const u32 taken = mdec_dma_write_words(reinterpret_cast<const u32*>(ram + address), want);
      // The MDEC may accept fewer words than offered; taking none means it is full, and without
      // this exit the loop could spin.
      if (taken == 0) break;
      x.remaining -= taken;
      moved += taken;
      address = dma_ram_address(address + 4 * taken);
      // Leaving when the allowance is used up keeps it above zero, so the next pass never offers
      // an empty run.
      if (x.remaining == 0 || taken == allowance) break;
      allowance -= taken;
    }
  } else if (input) {
    while (moved < allowance && x.remaining && mdec_dma_write_ready()) {
      g_dma_cur_madr = address;
      mdec_dma_write_word(psx_read_word(address));
      address = dma_step_address(address, c.chcr);
      --x.remaining;
      ++moved;
    }
  } else {
    while (moved < allowance && x.remaining && mdec_dma_read_ready()) {
      g_dma_cur_madr = address;
      psx_write_word(address, mdec_dma_read_word());
      address = dma_step_address(address, c.chcr);
      --x.remaining;
      ++moved;
    }
  }
  if (!moved) return;
  // Pays only for words that moved; the remainder, including whole words the MDEC would not take,
  // carries over to the next step.
  x.credit -= moved * cost;
  c.madr = address;
  if (x.remaining == 0) finish(address);
}

void cdrom_step(u32 cycles) {
  PsxDmaAsyncTransfer& x = S.xfer[DMA_ASYNC_CDROM];
  DmaChannelRegs& c = S.ch[DMA_CH_CDROM];
  if (!x.active || !(c.chcr & DMA_CHCR_BUSY) || (c.chcr & DMA_CHCR_FROM_RAM) ||
      !dma_channel_enabled(DMA_CH_CDROM) || !cdrom_dma_ready()) {
    return;
  }
  x.credit = add_saturating(x.credit, cycles);
  context_set(DMA_CH_CDROM, c.madr, c.bcr, S.initiator_pc[DMA_CH_CDROM]);
  const u32 ram_size = g_psx_ram_size;
  // start_addr is below the RAM size: starts mask it and restores check it.
  const u32 span = static_cast<u32>(std::min<u64>(u64{x.total} * 4, ram_size - x.start_addr));
  // True only until the first word moves, so the capture sees the old contents of the range before
  // they are overwritten.
  if (x.remaining == x.total && !capture_excluded(x.start_addr)) {
    overlay_capture_before_dma(x.start_addr, span);
  }
  u32 address = dma_ram_address(c.madr);
  u32 moved = 0;
  // A CD-ROM word costs one cycle, so credit and word count compare directly: credit 100 moves at
  // most 100 words.
  while (moved < x.credit && x.remaining && cdrom_dma_ready()) {
    const u32 word = cdrom_dma_read();
    g_dma_cur_madr = address;
    psx_write_word(address, word);
    dma_cd_history_word(word);
    // Loaded data may be code, so each word's range is marked for the dynamic-code tracking as it
    // is written.
    dirty_ram_mark_executable_range(address, 4);
    address = dma_step_address(address, c.chcr);
    --x.remaining;
    ++moved;
  }
  x.credit -= moved;
  c.madr = address;
  if (x.remaining) return;

  dma_cd_history_finish(1);
  // The span runs upwards from start_addr, which does not describe a transfer that stepped
  // backwards, so those are left out.
  if (!(c.chcr & DMA_CHCR_STEP_BACK) && x.total != 0 && !capture_excluded(x.start_addr)) {
    const s32 lba = cdrom_get_setloc_lba();
    if (lba >= 0) dma_cd_log_append(lba, x.start_addr, span);
    overlay_capture_on_dma(x.start_addr, span, memory_get_ram_ptr() + x.start_addr);
  }
  x = PsxDmaAsyncTransfer{};
  finish_timed_and_complete(DMA_CH_CDROM);
}

// Minimum helper for the cycle queries.
void take_min(u32& best, u32 value) { best = std::min(best, value); }

// Counts one cycle per word left, less the credit already held: 512 words with credit 12 give 500,
// and 0 once the credit covers them.
u32 async_cycles(const PsxDmaAsyncTransfer& x) {
  return x.remaining > x.credit ? x.remaining - x.credit : 0;
}

u32 async_channel(int slot) {
  return slot == DMA_ASYNC_MDEC_IN ? DMA_CH_MDEC_IN : slot == DMA_ASYNC_MDEC_OUT ? DMA_CH_MDEC_OUT : DMA_CH_CDROM;
}

// Shared body of the two interrupt queries; `deliverable` limits them to
// channels whose completion would reach I_STAT.
u32 cycles_to_irq(u32 irq_mask, bool deliverable) {
  // Interrupt 3 is the DMA line; if the caller's mask excludes it, no completion matters and the
  // answer is "no event", 0xFFFFFFFF.
  if (!(irq_mask & (1u << 3))) return 0xFFFFFFFFu;
  auto counts = [&](int n) {
    // Mirrors the test in dma_channel_complete: without the master enable and the channel's own
    // enable bit, finishing sets no flag and raises nothing.
    return !deliverable || ((S.dicr & DMA_DICR_MASTER_ENABLE) && (S.dicr & (1u << (16 + n))));
  };
  u32 best = 0xFFFFFFFFu;
  for (int slot = 0; slot < DMA_ASYNC_COUNT; ++slot) {
    const PsxDmaAsyncTransfer& x = S.xfer[slot];
    if (x.active && x.remaining && counts(async_channel(slot))) take_min(best, async_cycles(x));
  }
  if (counts(DMA_CH_GPU)) take_min(best, dma_gpu_ll_cycles_to_event(&S.walker));
  for (int n = 0; n < DMA_CH_COUNT; ++n) {
    if (S.timed[n].active && counts(n)) take_min(best, S.timed[n].cycles_left);
  }
  return best;
}

}  // namespace

// ---- shared helpers -------------------------------------------------------------

u32 dma_ram_address(u32 address) { return address & g_psx_ram_mask & 0x7FFFFCu; }

// Both directions wrap inside RAM through the mask, so stepping back from 0 lands on a high RAM
// address instead of leaving RAM.
u32 dma_step_address(u32 address, u32 chcr) {
  return dma_ram_address((chcr & DMA_CHCR_STEP_BACK) ? address - 4 : address + 4);
}

DmaContextScope::DmaContextScope()
    : ch_(g_dma_cur_ch), madr_(g_dma_cur_madr), bcr_(g_dma_cur_bcr), initiator_pc_(g_dma_initiator_pc) {
  ++g_dma_exec_depth;
}

// Restoring the saved values lets one transfer run inside another: the outer one finds its own
// channel and address again.
DmaContextScope::~DmaContextScope() {
  g_dma_cur_ch = ch_;
  g_dma_cur_madr = madr_;
  g_dma_cur_bcr = bcr_;
  g_dma_initiator_pc = initiator_pc_;
  --g_dma_exec_depth;
}

void dma_context_set(int channel, u32 madr, u32 bcr, u32 initiator_pc) {
  context_set(channel, madr, bcr, initiator_pc);
}

void dma_channel_complete(int n) {
  DmaChannelRegs& c = S.ch[n];
  c.chcr &= ~(DMA_CHCR_BUSY | DMA_CHCR_TRIGGER);
  // Sampled before the flag is set, because the edge test below compares the summary bit on both
  // sides of the change.
  const u32 before = dma_dicr_computed(S.dicr);
  const u32 istat_before = i_stat;
  // Channel n has its enable at bit 16+n and its flag at bit 24+n, so channel 2 uses bits 18 and
  // 26. A disabled channel finishes silently, leaving no flag to acknowledge later.
  if ((S.dicr & (1u << (16 + n))) && (S.dicr & DMA_DICR_MASTER_ENABLE)) {
    S.dicr |= 1u << (24 + n);
    if (!(before >> 31) && (dma_dicr_computed(S.dicr) >> 31)) psx_irq_raise(3, (S.dicr >> 24) & 0x7F);
  }
  dma_trace_complete(n, before, istat_before);
  event_ring_record_aux(PSX_EV_DMA_DONE, static_cast<u8>(n), c.chcr);
  event_ring_record_aux(PSX_EV_DEQ, static_cast<u8>(PSX_EV_SRC_DMA_BASE + n), c.chcr);
}

// ---- exported -------------------------------------------------------------------

u32 dma_read(u32 address) {
  const u32 offset = address & 0x7F;
  // Misaligned addresses and the space behind DICR read as 0 and are counted.
  if ((address & 3) || offset >= 0x78) {
    ++g_io_openbus_reads;
    return 0;
  }
  if (offset == 0x70) return S.dpcr;
  if (offset == 0x74) return dma_dicr_computed(S.dicr);
  // Each channel owns 16 bytes: offset 0x28 is channel 2, register 0x8, its CHCR.
  const int n = static_cast<int>(offset >> 4);
  switch (offset & 0xF) {
    case 0x0: return S.ch[n].madr;
    case 0x4: return S.ch[n].bcr;
    case 0x8:
      // The list walker is told when the guest looks at this register; other channels need no such
      // note.
      if (n == DMA_CH_GPU) dma_gpu_list_note_chcr_read();
      return S.ch[n].chcr;
    default: return 0;
  }
}

void dma_write(u32 address, u32 value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

void dma_write_masked(u32 address, u32 value, u32 lane_mask) {
  const u32 offset = address & 0x7F;
  if ((address & 3) || offset >= 0x78) {
    ++g_io_openbus_writes;
    return;
  }
  if (offset == 0x70) {
    S.dpcr = merge(S.dpcr, value, lane_mask);  // enabling never starts a waiting channel
    return;
  }
  if (offset == 0x74) {
    write_dicr(value, lane_mask);
    return;
  }
  const int n = static_cast<int>(offset >> 4);
  DmaChannelRegs& c = S.ch[n];
  switch (offset & 0xF) {
    // Paced steps reload MADR each time, so writing it mid-transfer moves where the next words go.
    // The length was latched at the start, and a later BCR write does not change it.
    case 0x0: c.madr = merge(c.madr, value, lane_mask); break;
    case 0x4: c.bcr = merge(c.bcr, value, lane_mask); break;
    case 0x8:
      c.chcr = merge(c.chcr, value, lane_mask);
      // A narrow store that misses the BUSY lane changes the other bits but neither starts nor
      // cancels the channel.
      if (!(lane_mask & DMA_CHCR_BUSY)) break;
      if (c.chcr & DMA_CHCR_BUSY) {
        channel_start(n);
      } else {
        channel_cancel(n);
      }
      break;
    default: break;
  }
}

void dma_advance(u32 cycles) {
  if (!cycles) return;
  // The steps below overwrite the current DMA context, and this puts the caller's back on return.
  DmaContextScope scope;
  mdec_step(DMA_CH_MDEC_IN, cycles);
  mdec_step(DMA_CH_MDEC_OUT, cycles);
  dma_gpu_list_advance(cycles);
  cdrom_step(cycles);
  for (int n = 0; n < DMA_CH_COUNT; ++n) {
    PsxDmaTimedCompletion& t = S.timed[n];
    if (!t.active) continue;
    // A completion due exactly at the end of this slice fires now; with 512 cycles left and 300
    // passed, 212 remain.
    if (t.cycles_left <= cycles) {
      finish_timed_and_complete(n);
    } else {
      t.cycles_left -= cycles;
    }
  }
}

u32 dma_cycles_to_irq(u32 irq_mask) { return cycles_to_irq(irq_mask, false); }

u32 dma_cycles_to_deliverable_irq(u32 irq_mask) { return cycles_to_irq(irq_mask, true); }

// Finds the earliest moment at which dma_advance has work, whether or not an interrupt follows. A
// paced channel whose device is not ready adds nothing, as time alone would not move it.
u32 dma_cycles_to_internal_event(void) {
  u32 best = 0xFFFFFFFFu;
  const PsxDmaAsyncTransfer& in = S.xfer[DMA_ASYNC_MDEC_IN];
  const DmaChannelRegs& c0 = S.ch[DMA_CH_MDEC_IN];
  if (in.active && in.remaining && (c0.chcr & DMA_CHCR_BUSY) && dma_channel_enabled(DMA_CH_MDEC_IN)) {
    // A transfer set up in the wrong direction counts as due at once, because mdec_step ends it on
    // its next call without asking the MDEC.
    if (!(c0.chcr & DMA_CHCR_FROM_RAM) || mdec_dma_write_ready()) take_min(best, 1);
  }
  const PsxDmaAsyncTransfer& out = S.xfer[DMA_ASYNC_MDEC_OUT];
  const DmaChannelRegs& c1 = S.ch[DMA_CH_MDEC_OUT];
  if (out.active && out.remaining && (c1.chcr & DMA_CHCR_BUSY) && dma_channel_enabled(DMA_CH_MDEC_OUT)) {
    if (c1.chcr & DMA_CHCR_FROM_RAM) {
      take_min(best, 1);
    } else if (mdec_dma_read_ready()) {
      // Gives the cycles still missing for one more output word, and never 0 even if the credit
      // already covers it.
      take_min(best, out.credit >= kMdecOutCyclesPerWord ? 1 : kMdecOutCyclesPerWord - out.credit);
    }
  }
  const PsxDmaAsyncTransfer& cd = S.xfer[DMA_ASYNC_CDROM];
  const DmaChannelRegs& c3 = S.ch[DMA_CH_CDROM];
  if (cd.active && cd.remaining && (c3.chcr & DMA_CHCR_BUSY) && dma_channel_enabled(DMA_CH_CDROM)) {
    if ((c3.chcr & DMA_CHCR_FROM_RAM) || cdrom_dma_ready()) take_min(best, 1);
  }
  if (S.walker.active && dma_channel_busy(DMA_CH_GPU) && dma_channel_enabled(DMA_CH_GPU)) {
    take_min(best, dma_gpu_list_cycles_to_event());
  }
  for (int n = 0; n < DMA_CH_COUNT; ++n) {
    if (S.timed[n].active) take_min(best, S.timed[n].cycles_left);
  }
  return best;
}

void dma_init(void) {
  S = DmaState{};
  S.dpcr = DMA_DPCR_RESET;
  dma_trace_reset_all();
}

u32 dma_get_dicr(void) { return dma_dicr_computed(S.dicr); }

u32 dma_get_dpcr(void) { return S.dpcr; }

int dma_cdrom_transfer_active(void) {
  const u32 chcr = S.ch[DMA_CH_CDROM].chcr;
  return S.xfer[DMA_ASYNC_CDROM].active && (chcr & DMA_CHCR_BUSY) && !(chcr & DMA_CHCR_FROM_RAM) &&
         dma_channel_enabled(DMA_CH_CDROM);
}

// Places host-supplied disc data in RAM with the same capture, code marking and logging as a real
// transfer, but leaves the channel registers alone and raises no completion. Returns 0 for a
// rejected request.
int dma_host_cdrom_write(u32 address, const u8* data, u32 length, s32 lba) {
  if ((address & 3) || (length & 3)) return 0;
  if (!data && length) return 0;
  const u32 position = dma_ram_address(address);
  // Unlike a guest transfer, this one may not wrap: the whole range must fit. The 64-bit sum keeps
  // a huge length from passing by overflow.
  if (position >= g_psx_ram_size || u64{position} + length > g_psx_ram_size) return 0;
  // An empty request at a valid address succeeds without touching capture or code tracking.
  if (!length) return 1;

  DmaContextScope scope;
  context_set(DMA_CH_CDROM, position, length / 4, g_dma_initiator_pc);
  const bool excluded = capture_excluded(position);
  if (!excluded) overlay_capture_before_dma(position, length);
  for (u32 i = 0; i < length; i += 4) {
    // Assembles the word lowest byte first, whatever the host's byte order or the alignment of
    // data: 78 56 34 12 becomes 0x12345678.
    const u32 word = u32{data[i]} | (u32{data[i + 1]} << 8) | (u32{data[i + 2]} << 16) | (u32{data[i + 3]} << 24);
    g_dma_cur_madr = position + i;
    psx_write_word(position + i, word);
  }
  dirty_ram_mark_executable_range(position, length);
  if (!excluded) {
    // A negative lba means the sector is unknown, so only the log entry is skipped.
    if (lba >= 0) dma_cd_log_append(lba, position, length);
    overlay_capture_on_dma(position, length, memory_get_ram_ptr() + position);
  }
  return 1;
}

void dma_debug_get_state(PsxDmaDebugState* out) {
  if (!out) return;
  *out = PsxDmaDebugState{};
  out->dpcr = S.dpcr;
  out->dicr = dma_dicr_computed(S.dicr);
  for (int n = 0; n < DMA_CH_COUNT; ++n) {
    PsxDmaDebugChannel& d = out->ch[n];
    d.madr = S.ch[n].madr;
    d.bcr = S.ch[n].bcr;
    d.chcr = S.ch[n].chcr;
    const PsxDmaTimedCompletion& t = S.timed[n];
    // The timed record is the default view; an active paced slot or list walk replaces it below.
    d.active = t.active;
    d.remaining = t.words;
    d.cycles = t.cycles_left;
    const int slot = n == DMA_CH_MDEC_IN    ? DMA_ASYNC_MDEC_IN
                     : n == DMA_CH_MDEC_OUT ? DMA_ASYNC_MDEC_OUT
                     : n == DMA_CH_CDROM    ? DMA_ASYNC_CDROM
                                            : -1;
    if (slot >= 0 && S.xfer[slot].active) {
      d.active = 1;
      d.remaining = S.xfer[slot].remaining;
      // For paced channels this field holds the credit banked so far, not the time left as it does
      // for timed completions.
      d.cycles = S.xfer[slot].credit;
    } else if (n == DMA_CH_GPU && S.walker.active) {
      d.active = 1;
      // Covers the current list node only, since the walker cannot know the length of the nodes
      // still to come.
      d.remaining = S.walker.node_words - S.walker.words_done;
      d.cycles = S.walker.wait;
    }
  }
}
