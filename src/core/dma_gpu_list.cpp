// Channel 2 linked lists: the walker's GPU operations, list start, the CPU
// hold that keeps the starting store from returning until the GPU has taken
// the list (guest time and every device run on meanwhile), list end,
// cancellation and the statistics the debug server reads.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/cycles_internal.h"
#include "core/dma_internal.h"
#include "core/dma_list_walk_steps.h"
#include "core/event_ring.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "geometry/render_pass_store.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_widescreen.h"

namespace {

PsxDmaGpuOtStats s_ot;
PsxDmaGpuHoldStats s_hold_totals;
PsxDmaGpuHoldEntry s_hold_ring[DMA_GPU_HOLD_RING_CAPACITY];
u64 s_hold_seq = 0;

// Per list.
u64 s_list_start_cycle = 0;
u32 s_list_polls = 0;  // CHCR 2 reads since the start

u32 op_resolve(void*, u32 address) { return mem_gpu_dma_resolve(address); }
u32 op_read(void*, u32 address) { return psx_read_word(address); }
void op_observe(void*, u32 address, u32 header) { gpu_ws_validate_linked_list_header(address, header); }
int op_begin(void*, u32 address, u32 count) {
  gpu_ws_validate_linked_list_node(address, count);
  gpu_set_gp0_linked_list_node(address, count);
  return 1;
}
void op_emit(void*, u32 address, u32 word) {
  g_dma_cur_madr = address;
  gpu_set_gp0_source(address);
  gpu_write_gp0(word);
}

// The same operations as gpu_ll_ops, called directly by channel 2's walk.
struct GpuListOps {
  u32 resolve(u32 address) { return op_resolve(nullptr, address); }
  u32 read_word(u32 address) { return op_read(nullptr, address); }
  void observe_header(u32 address, u32 header) { op_observe(nullptr, address, header); }
  int begin_node(u32 address, u32 count) { return op_begin(nullptr, address, count); }
  void emit_word(u32 address, u32 word) { op_emit(nullptr, address, word); }
  void complete(int aborted);
};

// dma_gpu_ll_advance with gpu_ll_ops.
void walk_list(PsxDmaLinkedListWalker& w, u32 cycles) {
  if (!cycles || !w.active) return;
  GpuListOps ops;
  dma_ll_advance_steps(&w, cycles, ops);
}

void note_list_size(void) {
  const PsxDmaLinkedListWalker& w = g_dma_state.walker;
  const u64 cycles = psx_get_cycle_count() - s_list_start_cycle;
  s_ot.last_nodes = w.nodes_visited;
  s_ot.last_steps = w.total_steps;
  s_ot.last_cycles = cycles;
  s_ot.max_nodes = std::max(s_ot.max_nodes, w.nodes_visited);
  s_ot.max_steps = std::max(s_ot.max_steps, w.total_steps);
  s_ot.max_cycles = std::max(s_ot.max_cycles, cycles);
}

// List end: the complete operation of the GPU table.
void op_complete(void*, int aborted) {
  const PsxDmaLinkedListWalker& w = g_dma_state.walker;
  ++s_ot.completions;
  note_list_size();
  gpu_timeline_note(5, w.nodes_visited, w.total_steps);
  // An aborted list leaves MADR where it stopped, as the hardware would.
  g_dma_state.ch[DMA_CH_GPU].madr = aborted ? w.node : DMA_LL_END;
  gpu_ws_end_linked_list();
  dma_channel_complete(DMA_CH_GPU);
}

void GpuListOps::complete(int aborted) { op_complete(nullptr, aborted); }

u32 cap32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

// Hold windows. While the CPU is held no guest code runs, and with no paced
// transfer active nothing but the walker reads or writes guest RAM; the words
// it moves go to the GPU, which no device looks at. So the walk costs the
// same cycles and sends the same words whether the devices are stepped once
// per walker cycle or in longer steps that still stop at every other device's
// own events: inside a window the look-ahead reports the window's end instead
// of the walker's next cycle. A window reaches the list end or stops before a
// header the peek cannot read (outside plain RAM), before the node limit (the
// abort is left to a step of its own) or at the longest window.
constexpr u32 kHoldWindowMaxCycles = 0x10000;
u32 s_hold_window_end = 0;  // walker total_steps at the window's end; 0 outside a window

// A header word as the walker's read will see it, or false when the resolved
// address is not plain RAM.
bool peek_ram_header(u32 address, u32* header) {
  if (address & 0x1F800000u) return false;
  std::memcpy(header, memory_get_ram_ptr() + (address & g_psx_ram_mask), 4);
  return true;
}

// Cycles from the walker's resting state to the end of a window; 0 when no
// window can be taken (a paced transfer runs, replayed reads, or a walker
// that is not at rest one cycle before its next step).
u32 hold_window_cycles(const PsxDmaLinkedListWalker& w) {
  if (!w.active || w.wait != 1 || g_ls_mode == 2) return 0;
  for (const PsxDmaAsyncTransfer& x : g_dma_state.xfer) {
    if (x.active) return 0;
  }
  u32 cycles = 0;
  u32 node = w.node;
  if (w.phase == DMA_LL_PHASE_PAYLOAD) {
    if (w.words_done >= w.node_words) return 0;
    cycles = w.node_words - w.words_done;
    if (w.next == DMA_LL_END) return cycles;
    node = op_resolve(nullptr, w.next);
  } else if (w.phase != DMA_LL_PHASE_HEADER) {
    return 0;
  }
  // Each node costs its header's cycle and one per payload word.
  for (u32 nodes = w.nodes_visited; cycles < kHoldWindowMaxCycles && nodes < w.node_limit; ++nodes) {
    u32 header;
    if (!peek_ram_header(op_resolve(nullptr, node), &header)) break;
    cycles += 1 + (header >> 24);
    if ((header & 0xFFFFFF) == DMA_LL_END) break;
    node = op_resolve(nullptr, header & 0xFFFFFF);
  }
  return cycles;
}

// The devices have been brought up to every charged cycle: a window starts
// where the walker stands.
bool devices_caught_up() { return psx_cycle_count + g_psx_cyc_batch == g_cyc_serviced_upto; }

bool list_may_run(void) {
  return g_dma_state.walker.active && dma_channel_busy(DMA_CH_GPU) && dma_channel_enabled(DMA_CH_GPU);
}

}  // namespace

extern "C" const PsxDmaLinkedListOps gpu_ll_ops = {
    .resolve = op_resolve,
    .read_word = op_read,
    .observe_header = op_observe,
    .begin_node = op_begin,
    .emit_word = op_emit,
    .complete = op_complete,
};

int dma_gpu_linked_list_active(void) { return g_dma_state.walker.active ? 1 : 0; }

bool dma_gpu_list_start(void) {
  PsxDmaLinkedListWalker& w = g_dma_state.walker;
  if (w.active) {
    ++s_ot.starts_dropped;  // the running list goes on untouched
    return false;
  }
  const u32 chcr = g_dma_state.ch[DMA_CH_GPU].chcr;
  const u32 start = psx_mod_gpu_dma_resolve_address(g_dma_state.ch[DMA_CH_GPU].madr);
  gpu_ws_begin_linked_list();
  gpu_ws_prepass_linked_list(start);
  dma_gpu_ll_start(&w, start, DMA_GPU_LL_NODE_LIMIT);
  gpu_timeline_note(4, start, 0);
  event_ring_record_aux(PSX_EV_DMA_SCHED, DMA_CH_GPU, chcr);
  ++s_ot.starts;
  s_list_start_cycle = psx_get_cycle_count();
  s_list_polls = 0;
  if (g_psx_render_pass_active) {
    // A render pass has no guest time to spend: the list completes inside the store.
    while (g_psx_render_pass_active && w.active) walk_list(w, 0xFFFFFFFFu);
  }
  return true;
}

void dma_gpu_list_hold(void) {
  // Inside the scheduler the devices already run; a replay or frozen time
  // must not advance guest time.
  if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
  PsxDmaLinkedListWalker& w = g_dma_state.walker;
  const u64 start_cycle = psx_get_cycle_count();
  const auto host_start = std::chrono::steady_clock::now();
  const u32 steps_before = w.total_steps;
  u32 iterations = 0;
  bool windowed = false;
  while (list_may_run()) {
    u32 k = dma_gpu_ll_cycles_to_event(&w);
    const u32 steps = w.total_steps;
    if (g_ls_replay_active || g_event_step_conservative) {
      psx_cyc_batch_flush();
      psx_advance_cycles_slow(k);
    } else {
      // Cycles still owed to the devices would be walked before the window
      // starts, so a window needs them caught up.
      const u32 window = devices_caught_up() ? hold_window_cycles(w) : 0;
      if (window > k) {
        k = window;
        s_hold_window_end = w.total_steps + window;
        windowed = true;
      }
      psx_cyc_add_unserviced(k);  // folds in the pending batch; serviced below
    }
    psx_devices_service_to_now();
    s_hold_window_end = 0;
    ++iterations;
    if (w.active && w.total_steps == steps) break;  // nothing moved: do not spin
  }
  // The last service planned the next one from the window; a walker still
  // running needs it planned from its next cycle.
  if (windowed && w.active) psx_devices_service_to_now();
  const u64 held = psx_get_cycle_count() - start_cycle;
  const u64 host_us = static_cast<u64>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - host_start).count());
  const bool in_exception = psx_get_in_exception() != 0;

  PsxDmaGpuHoldEntry& e = s_hold_ring[s_hold_seq % DMA_GPU_HOLD_RING_CAPACITY];
  e = PsxDmaGpuHoldEntry{};
  e.seq = s_hold_seq++;
  e.start_cycle = start_cycle;
  e.held_cycles = cap32(held);
  e.words = w.total_steps - steps_before;
  e.steps = iterations;
  e.host_us = cap32(host_us);
  e.frame = static_cast<u32>(s_frame_count);
  e.kick_pc = g_debug_last_store_pc;
  e.madr = g_dma_state.ch[DMA_CH_GPU].madr;
  e.in_exception = in_exception ? 1 : 0;
  e.walker_active = w.active;

  s_hold_totals.holds += 1;
  s_hold_totals.held_cycles += held;
  s_hold_totals.host_us += host_us;
  s_hold_totals.walker_steps += e.words;
  s_hold_totals.service_iterations += iterations;
  if (in_exception) {
    s_hold_totals.holds_in_exception += 1;
    s_hold_totals.held_cycles_in_exception += held;
    s_hold_totals.host_us_in_exception += host_us;
  }
}

void dma_gpu_list_cancel(void) {
  PsxDmaLinkedListWalker& w = g_dma_state.walker;
  if (!w.active) return;
  note_list_size();
  PsxDmaGpuOtCancel& c = s_ot.cancels[s_ot.cancel_count % DMA_GPU_OT_CANCEL_SLOTS];
  c.store_pc = g_debug_last_store_pc;
  c.chcr = g_dma_state.ch[DMA_CH_GPU].chcr;
  c.nodes = w.nodes_visited;
  c.steps = w.total_steps;
  c.cycles = cap32(s_ot.last_cycles);
  c.polls = s_list_polls;
  ++s_ot.cancel_count;
  ++s_ot.cancellations;
  gpu_ws_end_linked_list();
  dma_gpu_ll_cancel(&w);
}

u32 dma_gpu_list_cycles_to_event(void) {
  const PsxDmaLinkedListWalker& w = g_dma_state.walker;
  if (s_hold_window_end > w.total_steps && w.wait == 1) return s_hold_window_end - w.total_steps;
  return dma_gpu_ll_cycles_to_event(&w);
}

void dma_gpu_list_advance(u32 cycles) {
  if (!list_may_run()) return;
  const DmaChannelRegs& c = g_dma_state.ch[DMA_CH_GPU];
  dma_context_set(DMA_CH_GPU, g_dma_state.walker.node, c.bcr, g_dma_state.initiator_pc[DMA_CH_GPU]);
  walk_list(g_dma_state.walker, cycles);
}

void dma_gpu_list_note_chcr_read(void) {
  ++s_ot.chcr_reads;
  if (g_dma_state.walker.active) {
    ++s_ot.chcr_reads_in_list;
    ++s_list_polls;
  }
}

void dma_debug_get_gpu_ot_stats(PsxDmaGpuOtStats* out) {
  if (!out) return;
  *out = s_ot;
  out->walker_active = g_dma_state.walker.active;
  out->initiator_pc = g_dma_state.initiator_pc[DMA_CH_GPU];
}

u64 dma_debug_get_gpu_hold(PsxDmaGpuHoldStats* totals, const PsxDmaGpuHoldEntry** ring) {
  if (totals) *totals = s_hold_totals;
  if (ring) *ring = s_hold_ring;
  return s_hold_seq;
}
