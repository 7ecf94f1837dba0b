// The linked-list walk's steps, written once over an operations type so the
// generic walker (a table of function pointers, any device) and channel 2's
// own walk (the GPU operations called directly, one call less per word and
// nothing to look up per step) run the same steps. Internal to the walker and
// channel 2; the contract is dma_list_walker.h.
//
// Ops provides resolve(address), read_word(address), observe_header(address,
// header), begin_node(address, word_count) (non-zero: take the payload),
// emit_word(address, word) and complete(aborted), each doing what the
// matching PsxDmaLinkedListOps entry does, an absent entry included.
#pragma once
#include "core/dma_list_walker.h"

template <class Ops>
inline void dma_ll_finish(PsxDmaLinkedListWalker* w, Ops& ops, bool aborted) {
  if (aborted) w->aborted = 1;
  w->active = 0;
  w->phase = 0;
  w->wait = 0;
  ops.complete(aborted ? 1 : 0);
}

// Leaves the node just finished: the list ends, or the next header is read
// one cycle later.
template <class Ops>
inline void dma_ll_go_next(PsxDmaLinkedListWalker* w, Ops& ops) {
  if (w->next == DMA_LL_END) {
    dma_ll_finish(w, ops, false);
    return;
  }
  w->phase = DMA_LL_PHASE_HEADER;
  w->node = ops.resolve(w->next);
  w->wait = 1;
}

// One step; sets the wait before the next one.
template <class Ops>
inline void dma_ll_step(PsxDmaLinkedListWalker* w, Ops& ops) {
  switch (w->phase) {
    case DMA_LL_PHASE_HEADER: {
      if (w->nodes_visited >= w->node_limit) {
        dma_ll_finish(w, ops, true);  // a chain that loops
        return;
      }
      const u32 address = ops.resolve(w->node);
      const u32 header = ops.read_word(address);
      ops.observe_header(address, header);
      w->node_words = header >> 24;
      w->words_done = 0;
      w->next = header & 0xFFFFFF;
      ++w->nodes_visited;
      ++w->total_steps;
      if (w->node_words) {
        // The begin step shares the header's cycle.
        w->phase = DMA_LL_PHASE_BEGIN;
        w->accepted = 1;
        w->wait = 0;
        return;
      }
      ++w->rank;
      w->accepted = ops.begin_node(w->node, 0) != 0;
      dma_ll_go_next(w, ops);
      return;
    }
    case DMA_LL_PHASE_BEGIN:
      w->accepted = ops.begin_node(w->node, w->node_words) != 0;
      w->phase = DMA_LL_PHASE_PAYLOAD;
      w->wait = 1;
      return;
    case DMA_LL_PHASE_PAYLOAD: {
      const u32 address = ops.resolve(w->node + 4 + 4 * w->words_done);
      if (w->accepted) {
        const u32 word = ops.read_word(address);
        ops.emit_word(address, word);
      }
      ++w->words_done;
      ++w->total_steps;
      if (w->words_done < w->node_words) {
        w->wait = 1;
        return;
      }
      dma_ll_go_next(w, ops);
      return;
    }
    default:
      dma_ll_finish(w, ops, true);  // a restored walker in no known phase
      return;
  }
}

// Runs the steps due within `cycles` (the caller has checked that the walker
// is active and cycles is not 0).
template <class Ops>
inline void dma_ll_advance_steps(PsxDmaLinkedListWalker* walker, u32 cycles, Ops& ops) {
  u32 budget = cycles;
  while (walker->active) {
    if (budget < walker->wait) {
      walker->wait -= budget;
      return;
    }
    budget -= walker->wait;
    dma_ll_step(walker, ops);
  }
}
