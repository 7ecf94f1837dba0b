// Handlers of the interrupt, timer and DMA debug commands: the interrupt
// registers and video timing, each device's distance to its next event, the
// root counters, the core's interrupt, I_MASK, watched-word and stack rings,
// and the DMA controller's registers, trace and histories. The ring listings
// format into one heap block sized from the clamped count and stop at an
// entry boundary before the block's budget, so a cut list still closes.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/dma_list_walker.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "core/root_counters.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "debug/debug_server_hooks.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "dyncode/fntrace_ring.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_state.h"

#include <cstdio>

namespace {

using ull = unsigned long long;

// Per-entry byte allowances of the listings and their fixed extras.
constexpr size_t kIrqctxEntryBytes = 480;
// Added once per reply on top of the entry allowances. The entry loop's budget leaves it out, so
// it stays free for the last entry and the closing text.
constexpr size_t kIrqctxExtraBytes = 512;
// An entry with every number at its widest takes 181 characters, so a full count fits the
// allowance.
constexpr size_t kSpEntryBytes = 200;
constexpr size_t kTraceEntryBytes = 512;
// Taken off the entry budget. With 256 entries the block has 131328 bytes and the last entry must
// start below byte 130816, which leaves at least 512 bytes for it and the closing text.
constexpr size_t kTraceTailBytes = 256;
// Much larger than the other allowances because an entry also carries two arrays of data words.
constexpr size_t kCdHistoryEntryBytes = 1152;
constexpr size_t kCdHistoryTailBytes = 896;
// The widest entry takes 250 characters, so this allowance holds for any values.
constexpr size_t kHoldEntryBytes = 260;
constexpr size_t kListHeadBytes = 256;
constexpr size_t kD44Block = 8192;
// Leaves 256 bytes of the block. An entry takes at most 202 characters, so one that starts just
// below the budget still fits together with the closing brackets.
constexpr size_t kD44Budget = 7936;
constexpr size_t kDmaStateBlock = 4096;
// Leaves 193 bytes past the limit, enough for one more channel or cancel entry, which take at most
// 142 and 117 characters.
constexpr size_t kDmaStateLimit = 3903;
constexpr size_t kExcStatsBlock = 2048;
// The full text for three timers stays below 350 characters. The handler adds up snprintf's
// results without testing them, so the buffer must remain larger than the longest text.
constexpr size_t kTimersBytes = 640;
constexpr size_t kWordArrayReserve = 16;  // word arrays stop with fewer bytes left
constexpr int kTraceCountDefault = 256;
constexpr int kIrqctxCountDefault = 128;
constexpr int kSpCountDefault = 64;
constexpr int kImaskCountDefault = 64;


// Interrupt sources in the order of the exception statistics.
constexpr const char* kSourceNames[PSX_EXC_SRC_SLOTS] = {"vblank", "gpu",  "cdrom", "dma",      "tmr0", "tmr1",
                                                         "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};

// "[", the words as x8 strings, "]"; words stop while fewer than 16 bytes of
// the block remain.
void append_word_array(DebugReplyBlock* b, const u32* words, u32 count) {
  // The closing bracket is added even after a cut, so the array stays well formed. The word count
  // is also held to the history window, whatever count the record gives.
  debug_reply_block_add(b, "[");
  for (u32 k = 0; k < count && k < CD_DMA_HISTORY_WINDOW; ++k) {
    // A word with its comma takes 13 characters. With exactly 16 bytes left, 3 remain after it,
    // enough for the bracket and the terminator.
    if (b->size - b->used < kWordArrayReserve) break;
    debug_reply_block_add(b, "%s\"0x%08X\"", k ? "," : "", words[k]);
  }
  debug_reply_block_add(b, "]");
}

// A kind outside the three known ones still gets a name, so %s never receives a null pointer.
const char* dma_kind_name(u32 kind) {
  switch (kind) {
    case DMA_TRACE_DICR_WRITE: return "write";
    case DMA_TRACE_START: return "start";
    case DMA_TRACE_COMPLETE: return "complete";
    default: return "unknown";
  }
}

}  // namespace

void handle_irq_state(int id, const char*) {
  // Without a CPU state the status register is reported as 0, so IEc, IM2 and BEV also read 0.
  const u32 sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
  // pending is the set of raised sources that the mask lets through: i_stat 0x5 with i_mask 0x4
  // gives 0x4. The three flags are bits 0, 10 and 22 of the status register, so 0x00400401 shows
  // all three as 1.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
      "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u, dma_get_dpcr(),
      dma_get_dicr());
}

// No rate is worked out here. The counters are sent as they stand, together with the line and
// frame timing, so a client compares two replies to see how fast they move.
void handle_vblank_rate(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
      "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
      "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, ull(g_vblank_raise_count), ull(g_vblank_deliver_count), ull(g_pollhack_vblank_count), g_doff_min_last,
      g_doff_max_last, u32(g_doff_cnt_last), psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
      g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

void handle_cycles_to_next_event(int id, const char*) {
  // The mask is read once, so the four devices are asked with the same value that the reply
  // prints.
  const u32 mask = i_mask;
  const u32 next = cycles_to_next_event();
  const u32 timers = timers_cycles_to_irq(mask);
  const u32 cdrom = cdrom_cycles_to_irq(mask);
  const u32 dma = dma_cycles_to_irq(mask);
  const u32 sio = sio_cycles_to_irq(mask);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
      "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      id, i_stat, mask, next, timers, cdrom, dma, sio);
}

void handle_timers_state(int id, const char*) {
  u16 values[3], targets[3];
  u32 modes[3], states[3], accumulators[3];
  // Fills all five arrays in one call, which spares the loop below from asking timer by timer.
  timers_get_snapshot(values, modes, targets, states, accumulators);
  char text[kTimersBytes];
  // n is the write position for the next piece and is taken off the space left, so every piece has
  // to fit: a total beyond the buffer would make that space wrap to a huge number.
  int n = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
  for (int c = 0; c < 3; ++c)
    n += std::snprintf(text + n, sizeof text - size_t(n),
                       "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                       c ? "," : "", c, values[c], modes[c], targets[c], s32(states[c]), accumulators[c]);
  // Closes the array and the object at the position the loop reached. Its length is not added, as
  // nothing follows it.
  std::snprintf(text + n, sizeof text - size_t(n), "]}");
  debug_server_send_line(text);
}

// Lists the newest count records, oldest first, and keeps those whose starting frame lies within
// the bounds.
void handle_irqctx_ring(int id, const char* line) {
  const int lo = json_get_int(line, "frame_lo", -1);
  const int hi = json_get_int(line, "frame_hi", -1);
  const int count = debug_count_arg(line, "count", kIrqctxCountDefault, int(PSX_IRQCTX_RING_LEN));
  const u64 total = g_irqctx_seq;
  // Early on fewer records exist than were asked for; the smaller number keeps total - n from
  // going below 0.
  const u64 n = total < u64(count) ? total : u64(count);
  DebugReplyBlock b;
  if (!debug_list_open(&b, id, size_t(count) * kIrqctxEntryBytes + kIrqctxExtraBytes, total, nullptr)) return;
  // The block is larger than this by the fixed extra, so an entry that starts just under the
  // budget still has that room behind it.
  const size_t budget = size_t(count) * kIrqctxEntryBytes;
  int emitted = 0;
  for (u64 s = total - n; s < total && b.used < budget; ++s) {
    const PsxIrqContextRecord& r = g_irqctx_ring[s % PSX_IRQCTX_RING_LEN];
    // The frame test comes after the newest records were picked. With count=10 it can leave fewer
    // than ten entries even if older records in the ring would match.
    if (!debug_in_bounds(r.frame, lo, hi)) continue;
    if (!debug_reply_block_add(
            &b,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
            "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
            "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
            "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
            "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
            "\"pump_site\":%u,\"exit_cycle\":%llu}",
            emitted ? "," : "", ull(r.seq), ull(r.cycle), r.frame, r.vblank, r.d44, r.cdrom_active, r.dma_depth, r.sr,
            r.istat, r.imask, r.take_pc, r.real_epc, r.exit_pc, r.exit_reason, r.same_thread, r.restored, r.v0_exit,
            r.v0_saved, r.v1_exit, r.v1_saved, r.ra_exit, r.ra_saved, r.redirects, r.entry_sp, r.pump_site,
            ull(r.exit_cycle)))
      break;
    // Counts entries that were really written. It also decides the comma, since the first record
    // of the walk may have been filtered out.
    ++emitted;
  }
  debug_list_close(&b, emitted);
}

void handle_irq_exc_stats(int id, const char*) {
  char text[kExcStatsBlock];
  // deliveries is the sequence counter of the interrupt context ring, which goes on counting past
  // the ring's length.
  int n = std::snprintf(text, sizeof text,
                        "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                        "\"exc_cycles\":%llu,\"src\":{",
                        id, ull(psx_get_cycle_count()), ull(s_frame_count), ull(g_irqctx_seq),
                        ull(g_exc_exits_total), ull(g_exc_cycles_total));
  // Name, delivery count and cycles share the index k, so a new source needs its name at the same
  // position. A slot without a name would hand a null pointer to %s.
  for (u32 k = 0; k < PSX_EXC_SRC_SLOTS; ++k)
    n += std::snprintf(text + n, sizeof text - size_t(n), "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", k ? "," : "",
                       kSourceNames[k], ull(g_exc_src_deliveries[k]), ull(g_exc_src_cycles[k]));
  std::snprintf(text + n, sizeof text - size_t(n), "}}");
  debug_server_send_line(text);
}

// Sends the reply in pieces: the header, each entry with its comma, then the closing brackets. No
// block has to be sized for the whole list.
void handle_imask_trace(int id, const char* line) {
  const int count = json_get_int(line, "count", kImaskCountDefault);
  const int only_b7c = json_get_int(line, "only_b7c", 0);
  int head = 0, total = 0;
  const PsxImaskTraceRecord* ring = memory_get_imask_trace(&head, &total);
  // The request is limited by the records that exist and by the ring length. With an empty trace n
  // is 0; otherwise a count of 0 or less still gives one entry.
  int n = count < total ? count : total;
  if (n > int(PSX_IMASK_TRACE_LEN)) n = int(PSX_IMASK_TRACE_LEN);
  if (total <= 0) n = 0;
  else if (n < 1) n = 1;
  // The count goes out before the filter runs, so with only_b7c the list may hold fewer entries
  // than it says.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
                        "\"entries\":[",
                        id, int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()), total,
                        n);
  bool first = true;
  for (int k = 0; k < n; ++k) {
    // head is the slot after the newest record. Adding the ring length keeps the sum from going
    // negative: in a ring of 16 with head 2 and n 4, the slots read are 14, 15, 0 and 1.
    const u32 slot = u32(head - n + k + int(PSX_IMASK_TRACE_LEN)) % PSX_IMASK_TRACE_LEN;
    const PsxImaskTraceRecord& r = ring[slot];
    if (only_b7c && !r.bit7_cleared) continue;
    // The comma depends on what was sent, not on k, because the filter may have dropped the first
    // records.
    if (!first) debug_server_send_line(",");
    first = false;
    debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,"
                          "\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
                          r.old_mask, r.new_mask, r.func, r.store_pc, r.width, r.bit7_set, r.bit7_cleared,
                          r.in_exception);
  }
  debug_server_send_line("]}\n");
}

void handle_d44_ring(int id, const char*) {
  const u64 total = g_d44_seq;
  // Takes no count from the request: the whole ring is offered, and the block's budget sets the
  // limit.
  const u64 n = total < PSX_WATCHED_WORD_RING_LEN ? total : PSX_WATCHED_WORD_RING_LEN;
  DebugReplyBlock b;
  if (!debug_list_open(&b, id, kD44Block, total, nullptr)) return;
  bool first = true;
  // The walk goes from old to new, so if the budget runs out first, the newest records are the
  // ones left off.
  for (u64 s = total - n; s < total && b.used < kD44Budget; ++s) {
    const PsxWatchedWordRecord& r = g_d44_ring[s % PSX_WATCHED_WORD_RING_LEN];
    if (!debug_reply_block_add(&b,
                               "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":"
                               "\"0x%08X\",\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                               first ? "" : ",", ull(r.seq), r.frame, r.old_value, r.new_value, r.store_pc,
                               s32(r.dma_depth), s32(r.dma_channel), r.dma_madr, r.dma_bcr))
      break;
    first = false;
  }
  // The list is closed by hand, without the emitted count that the other ring listings add through
  // debug_list_close.
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_sp_ring(int id, const char* line) {
  const u64 total = g_spdom_seq;
  // The count is held to the ring's capacity first and then to the records that exist, so no slot
  // is read that was not yet written.
  u64 n = u64(debug_count_arg(line, "count", kSpCountDefault, int(PSX_SPDOM_RING_CAPACITY)));
  if (n > total) n = total;
  DebugReplyBlock b;
  // An empty ring still needs a block for the header and an empty list, so the size is worked out
  // for at least one entry.
  const size_t slots = n ? size_t(n) : 1;
  if (!debug_list_open(&b, id, slots * kSpEntryBytes + kListHeadBytes, total, nullptr)) return;
  const size_t budget = slots * kSpEntryBytes;
  bool first = true;
  for (u64 s = total - n; s < total && b.used < budget; ++s) {
    const PsxSpDomRecord& r = g_spdom_ring[s % PSX_SPDOM_RING_CAPACITY];
    // The record's pc is printed as target and its thread as tcb.
    if (!debug_reply_block_add(&b,
                               "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":"
                               "\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                               first ? "" : ",", ull(r.seq), ull(r.cycle), r.frame, r.prev_sp, r.new_sp, r.pc, r.ra,
                               r.thread))
      break;
    first = false;
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_dma_state(int id, const char*) {
  // Both structures start zeroed, so a field that the controller does not fill prints as 0.
  PsxDmaDebugState st{};
  dma_debug_get_state(&st);
  PsxDmaGpuOtStats ot{};
  dma_debug_get_gpu_ot_stats(&ot);
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, kDmaStateBlock)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id,
                        st.dpcr, st.dicr);
  // The limit is tested before an entry starts, so a channel is either begun with room to finish
  // or left out.
  for (int c = 0; c < DMA_CH_COUNT && b.used <= kDmaStateLimit; ++c) {
    const PsxDmaDebugChannel& ch = st.ch[c];
    debug_reply_block_add(&b,
                          "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                          "\"remaining_words\":%u,\"cycles_accum\":%u}",
                          c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.active, ch.remaining, ch.cycles);
  }
  // The words members are taken from the walker's step counters.
  debug_reply_block_add(&b,
                        "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                        "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                        "\"cycles_max\":%llu,\"active\":%u}",
                        ull(ot.starts), ull(ot.starts_dropped), ull(ot.completions), ull(ot.cancellations),
                        ot.last_nodes, ot.max_nodes, ot.last_steps, ot.max_steps, ull(ot.last_cycles),
                        ull(ot.max_cycles), u32(ot.walker_active));
  debug_reply_block_add(&b,
                        ",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
                        "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                        ull(ot.chcr_reads), ull(ot.chcr_reads_in_list), ot.cancel_count, ot.initiator_pc);
  // cancel_count goes on rising past the number of slots. The reply gives it in full and lists no
  // more than the slots can hold.
  const u32 shown = ot.cancel_count < DMA_GPU_OT_CANCEL_SLOTS ? ot.cancel_count : DMA_GPU_OT_CANCEL_SLOTS;
  for (u32 k = 0; k < shown && b.used <= kDmaStateLimit; ++k) {
    // Once the ring is full the oldest cancel sits at cancel_count modulo the slot count. With 8
    // slots and 10 cancels the order is 2 to 7, then 0 and 1, so the list still runs from old to
    // new.
    const u32 slot = ot.cancel_count >= DMA_GPU_OT_CANCEL_SLOTS
                         ? (ot.cancel_count - DMA_GPU_OT_CANCEL_SLOTS + k) % DMA_GPU_OT_CANCEL_SLOTS
                         : k;
    const PsxDmaGpuOtCancel& c = ot.cancels[slot];
    debug_reply_block_add(&b,
                          "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,"
                          "\"polls\":%u}",
                          k ? "," : "", c.store_pc, c.chcr, c.nodes, c.steps, c.cycles, c.polls);
  }
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_dma_trace_dump(int id, const char* line) {
  const int count = debug_count_arg(line, "count", kTraceCountDefault, int(DMA_TRACE_CAPACITY));
  const PsxDmaTraceEntry* ring = nullptr;
  // One call gives both the ring's address and the number of entries ever recorded.
  const u64 total = dma_debug_get_trace(&ring);
  // The lowest sequence number the ring can still hold. It is sent in the header, so a client can
  // see how much was overwritten.
  const u64 oldest = debug_ring_oldest(total, DMA_TRACE_CAPACITY);
  DebugReplyBlock b;
  if (!debug_list_open(&b, id, size_t(count) * kTraceEntryBytes + kListHeadBytes, total, &oldest)) return;
  const size_t budget = size_t(count) * kTraceEntryBytes - kTraceTailBytes;
  const u64 first = debug_ring_first(total, oldest, u64(count));
  int emitted = 0;
  for (u64 s = first; s < total && b.used < budget; ++s) {
    const PsxDmaTraceEntry& r = ring[s % DMA_TRACE_CAPACITY];
    // A slot is listed only if it still carries the sequence number it was looked up by, so an
    // entry that belongs to another round of the ring is passed over.
    if (r.seq != s) continue;
    if (!debug_reply_block_add(
            &b,
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":"
            "\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
            "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            emitted ? "," : "", ull(r.seq), r.frame, dma_kind_name(r.kind), u32(r.channel), r.words, r.madr, r.bcr,
            r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after, r.func, r.store_pc))
      break;
    ++emitted;
  }
  // Adds the number of entries written, which falls below the requested count when slots were
  // passed over or the budget ended the list.
  debug_list_close(&b, emitted);
}

void handle_dma_trace_clear(int id, const char*) {
  // The controller does the clearing itself, since these commands see its ring only through a
  // const pointer.
  dma_debug_clear_trace();
  send_ok(id);
}

// Can search the whole history for a range of frames, where the interrupt context and hold rings
// filter just their newest records.
void handle_dma_cdrom_history(int id, const char* line) {
  const int count = debug_count_arg(line, "count", kTraceCountDefault, int(CD_DMA_HISTORY_CAPACITY));
  const int lo = json_get_int(line, "frame_lo", -1);
  const int hi = json_get_int(line, "frame_hi", -1);
  const int newest = json_get_int(line, "newest", 0);
  const PsxCdDmaHistoryEntry* ring = nullptr;
  const u64 total = dma_debug_get_cdrom_history(&ring);
  const u64 oldest = debug_ring_oldest(total, CD_DMA_HISTORY_CAPACITY);
  DebugReplyBlock b;
  if (!debug_list_open(&b, id, size_t(count) * kCdHistoryEntryBytes + kListHeadBytes, total, &oldest)) return;
  const size_t budget = size_t(count) * kCdHistoryEntryBytes - kCdHistoryTailBytes;
  // By default the walk starts at the oldest entry still held, so a frame range deep in the
  // history is found. With newest set it starts only count entries before the end.
  const u64 first = newest ? debug_ring_first(total, oldest, u64(count)) : oldest;
  int emitted = 0;
  // emitted is tested against count because the walk may cover the whole ring, while the block was
  // sized for count entries. Entries dropped by the filter do not use up the count.
  for (u64 s = first; s < total && emitted < count && b.used < budget; ++s) {
    const PsxCdDmaHistoryEntry& r = ring[s % CD_DMA_HISTORY_CAPACITY];
    if (r.seq != s || !debug_in_bounds(r.frame_start, lo, hi)) continue;
    // An entry is written in several steps, and any of them may run out of room. The position
    // before its comma is kept so that all of it can be undone.
    const size_t mark = b.used;
    bool whole = debug_reply_block_add(
        &b,
        "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
        "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
        "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
        "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
        "\"completed\":%u,\"first_words\":",
        emitted ? "," : "", ull(r.seq), r.frame_start, r.frame_end, r.start_addr, r.final_addr, r.requested_words,
        r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.istat_start, r.istat_end, r.func,
        r.store_pc, r.lba, r.sector_size, r.read_pos_start, r.read_pos_end, r.mode, r.avail_start, r.avail_end,
        r.completed);
    if (whole) {
      // append_word_array reports nothing back. If it used up the block, the next add fails and
      // the entry counts as incomplete.
      append_word_array(&b, r.first_words, r.first_count);
      whole = debug_reply_block_add(&b, ",\"last_words\":");
      if (whole) append_word_array(&b, r.last_words, r.last_count);
      whole = whole && debug_reply_block_add(&b, "}");
    }
    if (!whole) {  // an entry that does not fit is taken back whole
      // Moving the position back is not enough: the terminator must move too, so that the text
      // ends after the last complete entry.
      b.used = mark;
      b.data[mark] = '\0';
      break;
    }
    ++emitted;
  }
  debug_list_close(&b, emitted);
}

void handle_dma_hold_stats(int id, const char*) {
  PsxDmaGpuHoldStats st{};
  // The null second argument asks for the totals without the ring.
  dma_debug_get_gpu_hold(&st, nullptr);
  // The member names differ from the fields: words is the walker's step total and steps is the
  // number of service rounds. The members starting with exc_ give the share that fell inside an
  // exception.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
      "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
      id, ull(s_frame_count), ull(st.holds), ull(st.held_cycles), ull(st.host_us), ull(st.walker_steps),
      ull(st.service_iterations), ull(st.holds_in_exception), ull(st.held_cycles_in_exception),
      ull(st.host_us_in_exception));
}

void handle_dma_hold_ring(int id, const char* line) {
  const int lo = json_get_int(line, "frame_lo", -1);
  const int hi = json_get_int(line, "frame_hi", -1);
  const PsxDmaGpuHoldEntry* ring = nullptr;
  // The same call as for the statistics, this time with the ring and without the totals.
  const u64 total = dma_debug_get_gpu_hold(nullptr, &ring);
  u64 n = u64(debug_count_arg(line, "count", kTraceCountDefault, int(DMA_GPU_HOLD_RING_CAPACITY)));
  if (n > total) n = total;
  // With no holds yet, the block is still sized for one entry, so the header and the empty list
  // fit and the budget stays above zero.
  const size_t slots = n ? size_t(n) : 1;
  DebugReplyBlock b;
  if (!debug_list_open(&b, id, slots * kHoldEntryBytes + kListHeadBytes, total, nullptr)) return;
  const size_t budget = slots * kHoldEntryBytes - 4;
  int emitted = 0;
  for (u64 s = total - n; s < total && b.used < budget; ++s) {
    const PsxDmaGpuHoldEntry& r = ring[s % DMA_GPU_HOLD_RING_CAPACITY];
    // As in the interrupt context listing, the newest n holds are chosen first and the frame
    // bounds then thin them out.
    if (!debug_in_bounds(r.frame, lo, hi)) continue;
    if (!debug_reply_block_add(&b,
                               "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,"
                               "\"steps\":%u,\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,"
                               "\"still_active\":%u}",
                               emitted ? "," : "", ull(r.seq), ull(r.start_cycle), r.frame, r.held_cycles, r.words,
                               r.steps, r.host_us, r.kick_pc, r.madr, r.in_exception, r.walker_active))
      break;
    ++emitted;
  }
  debug_list_close(&b, emitted);
}
