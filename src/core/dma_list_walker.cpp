// The generic linked-list walk: one step per guest cycle through a table of
// operations, so a node of N payload words costs N + 1 cycles and an empty
// node one. It knows nothing about the device it feeds.
#include "core/dma_list_walker.h"

namespace {

u32 resolve(const PsxDmaLinkedListOps* ops, void* user, u32 address) {
  return ops->resolve ? ops->resolve(user, address) : address;
}

void finish(PsxDmaLinkedListWalker* w, const PsxDmaLinkedListOps* ops, void* user, bool aborted) {
  if (aborted) w->aborted = 1;
  w->active = 0;
  w->phase = 0;
  w->wait = 0;
  if (ops->complete) ops->complete(user, aborted ? 1 : 0);
}

// Leaves the node just finished: the list ends, or the next header is read
// one cycle later.
void go_next(PsxDmaLinkedListWalker* w, const PsxDmaLinkedListOps* ops, void* user) {
  if (w->next == DMA_LL_END) {
    finish(w, ops, user, false);
    return;
  }
  w->phase = DMA_LL_PHASE_HEADER;
  w->node = resolve(ops, user, w->next);
  w->wait = 1;
}

// One step; sets the wait before the next one.
void step(PsxDmaLinkedListWalker* w, const PsxDmaLinkedListOps* ops, void* user) {
  switch (w->phase) {
    case DMA_LL_PHASE_HEADER: {
      if (w->nodes_visited >= w->node_limit) {
        finish(w, ops, user, true);  // a chain that loops
        return;
      }
      const u32 address = resolve(ops, user, w->node);
      const u32 header = ops->read_word(user, address);
      if (ops->observe_header) ops->observe_header(user, address, header);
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
      w->accepted = ops->begin_node ? (ops->begin_node(user, w->node, 0) != 0) : 1;
      go_next(w, ops, user);
      return;
    }
    case DMA_LL_PHASE_BEGIN:
      w->accepted = ops->begin_node ? (ops->begin_node(user, w->node, w->node_words) != 0) : 1;
      w->phase = DMA_LL_PHASE_PAYLOAD;
      w->wait = 1;
      return;
    case DMA_LL_PHASE_PAYLOAD: {
      const u32 address = resolve(ops, user, w->node + 4 + 4 * w->words_done);
      if (w->accepted) {
        const u32 word = ops->read_word(user, address);
        if (ops->emit_word) ops->emit_word(user, address, word);
      }
      ++w->words_done;
      ++w->total_steps;
      if (w->words_done < w->node_words) {
        w->wait = 1;
        return;
      }
      go_next(w, ops, user);
      return;
    }
    default:
      finish(w, ops, user, true);  // a restored walker in no known phase
      return;
  }
}

}  // namespace

void dma_gpu_ll_start(PsxDmaLinkedListWalker* walker, u32 address, u32 node_limit) {
  *walker = PsxDmaLinkedListWalker{};
  walker->active = 1;
  walker->phase = DMA_LL_PHASE_HEADER;
  walker->start = walker->node = address;
  walker->wait = 1;
  walker->node_limit = node_limit;
  walker->rank = -1;
}

void dma_gpu_ll_cancel(PsxDmaLinkedListWalker* walker) { *walker = PsxDmaLinkedListWalker{}; }

u32 dma_gpu_ll_cycles_to_event(const PsxDmaLinkedListWalker* walker) {
  if (!walker->active) return 0xFFFFFFFFu;
  return walker->wait ? walker->wait : 1;
}

void dma_gpu_ll_advance(PsxDmaLinkedListWalker* walker, u32 cycles, const PsxDmaLinkedListOps* ops,
                        void* user) {
  if (!ops || !cycles || !walker->active || !ops->read_word) return;
  u32 budget = cycles;
  while (walker->active) {
    if (budget < walker->wait) {
      walker->wait -= budget;
      return;
    }
    budget -= walker->wait;
    step(walker, ops, user);
  }
}
