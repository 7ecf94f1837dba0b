// Linked-list walker: follows a chain of {header, payload} nodes in guest
// memory one step per guest cycle through a table of operations, so the same
// walk can feed any device. Channel 2 runs the same steps with the operations
// of gpu_ll_ops called directly, to send the GPU the packets a game chains
// through its ordering table, holding the CPU until the list is consumed.
//
// Files: dma_list_walk_steps.h (the steps), dma_list_walker.cpp (the walk
// through a table), dma_gpu_list.cpp (the GPU operations, list start, CPU
// hold, end, cancellation and statistics).
#pragma once
#include <cstddef>
#include "core/psx_types.h"

extern "C" {

// Walker phases.
constexpr u8 DMA_LL_PHASE_HEADER = 1;   // read the next node's header
constexpr u8 DMA_LL_PHASE_BEGIN = 2;    // offer a non-empty node to the device
constexpr u8 DMA_LL_PHASE_PAYLOAD = 3;  // move one payload word

constexpr u32 DMA_LL_END = 0xFFFFFF;          // next-node value that ends a list
constexpr u32 DMA_GPU_LL_NODE_LIMIT = 0x40000;  // headers read before a list counts as looping

struct PsxDmaLinkedListWalker {
  u8 active;
  u8 phase;       // DMA_LL_PHASE_*
  u8 accepted;    // the current node's payload goes to the device
  u8 aborted;     // stopped on the node limit or a bad phase
  u32 start;      // list start address
  u32 node;       // current node address
  u32 next;       // next node address (header bits 0-23)
  u32 node_words; // payload words of the current node (header bits 24-31)
  u32 words_done; // payload words handled in the current node
  u32 wait;       // cycles before the next step
  u32 nodes_visited;
  u32 node_limit;
  u32 total_steps;  // headers plus payload words
  s32 rank;         // ordering-table rank: -1 at start, +1 per empty node
};

// The walker's operations, each given `user` first. Only read_word is
// required; the others may be null.
struct PsxDmaLinkedListOps {
  u32 (*resolve)(void* user, u32 address);     // absent: address unchanged
  u32 (*read_word)(void* user, u32 address);   // required
  void (*observe_header)(void* user, u32 address, u32 header);
  int (*begin_node)(void* user, u32 address, u32 word_count);  // non-zero: take payload; absent: take
  void (*emit_word)(void* user, u32 address, u32 word);
  void (*complete)(void* user, int aborted);
};

PSX_EXPORT void dma_gpu_ll_start(PsxDmaLinkedListWalker* walker, u32 address, u32 node_limit);
PSX_EXPORT void dma_gpu_ll_cancel(PsxDmaLinkedListWalker* walker);
PSX_EXPORT u32 dma_gpu_ll_cycles_to_event(const PsxDmaLinkedListWalker* walker);
PSX_EXPORT void dma_gpu_ll_advance(PsxDmaLinkedListWalker* walker, u32 cycles,
                                   const PsxDmaLinkedListOps* ops, void* user);

// The GPU instance of the operations (channel 2).
PSX_EXPORT const PsxDmaLinkedListOps gpu_ll_ops;

PSX_EXPORT int dma_gpu_linked_list_active(void);

// Statistics.
constexpr u32 DMA_GPU_HOLD_RING_CAPACITY = 4096;
constexpr u32 DMA_GPU_OT_CANCEL_SLOTS = 8;

struct PsxDmaGpuHoldEntry {
  u64 seq;
  u64 start_cycle;   // guest cycle at the start of the hold
  u32 held_cycles;
  u32 words;         // walker steps done during the hold
  u32 steps;         // service iterations
  u32 host_us;       // host microseconds, capped at 0xFFFFFFFF
  u32 frame;
  u32 kick_pc;       // last guest store pc
  u32 madr;          // channel 2 MADR after the hold
  u8 in_exception;
  u8 walker_active;
};

struct PsxDmaGpuHoldStats {
  u64 holds;
  u64 held_cycles;
  u64 host_us;
  u64 walker_steps;
  u64 service_iterations;
  u64 holds_in_exception;
  u64 held_cycles_in_exception;
  u64 host_us_in_exception;
};

struct PsxDmaGpuOtCancel {
  u32 store_pc;
  u32 chcr;
  u32 nodes;
  u32 steps;
  u32 cycles;  // capped at 0xFFFFFFFF
  u32 polls;   // CHCR 2 reads since the list started
};

struct PsxDmaGpuOtStats {
  u64 starts;
  u64 starts_dropped;   // a start while a list was running
  u64 completions;
  u64 cancellations;
  u32 last_nodes, max_nodes;
  u32 last_steps, max_steps;
  u64 last_cycles, max_cycles;
  u64 walker_active;    // filled on copy
  u64 chcr_reads;
  u64 chcr_reads_in_list;
  u32 initiator_pc;     // filled on copy: channel 2's initiator pc
  u32 cancel_count;
  PsxDmaGpuOtCancel cancels[DMA_GPU_OT_CANCEL_SLOTS];  // written at cancel_count mod 8
};

PSX_EXPORT void dma_debug_get_gpu_ot_stats(PsxDmaGpuOtStats* out);
// Copies the totals, hands out the hold ring and returns its sequence.
PSX_EXPORT u64 dma_debug_get_gpu_hold(PsxDmaGpuHoldStats* totals, const PsxDmaGpuHoldEntry** ring);

}  // extern "C"

// Fixed records: the walker is saved field by field, the statistics are
// copied out to the debug server in this order.
static_assert(sizeof(PsxDmaLinkedListWalker) == 44 && offsetof(PsxDmaLinkedListWalker, start) == 4 &&
              offsetof(PsxDmaLinkedListWalker, rank) == 40);
static_assert(sizeof(PsxDmaLinkedListOps) == 48);
static_assert(sizeof(PsxDmaGpuHoldEntry) == 48 && offsetof(PsxDmaGpuHoldEntry, held_cycles) == 16 &&
              offsetof(PsxDmaGpuHoldEntry, in_exception) == 44);
static_assert(sizeof(PsxDmaGpuHoldStats) == 64);
static_assert(sizeof(PsxDmaGpuOtCancel) == 24);
static_assert(sizeof(PsxDmaGpuOtStats) == 288 && offsetof(PsxDmaGpuOtStats, last_nodes) == 32 &&
              offsetof(PsxDmaGpuOtStats, last_cycles) == 48 && offsetof(PsxDmaGpuOtStats, initiator_pc) == 88 &&
              offsetof(PsxDmaGpuOtStats, cancels) == 96);
