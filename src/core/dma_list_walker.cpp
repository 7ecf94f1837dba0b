// The generic linked-list walk: one step per guest cycle through a table of
// operations, so a node of N payload words costs N + 1 cycles and an empty
// node one. It knows nothing about the device it feeds.
#include "core/dma_list_walker.h"
#include "core/dma_list_walk_steps.h"

namespace {

// The operations of a table; absent entries as the table's contract says.
struct TableOps {
  const PsxDmaLinkedListOps* t;
  void* user;
  u32 resolve(u32 address) { return t->resolve ? t->resolve(user, address) : address; }
  u32 read_word(u32 address) { return t->read_word(user, address); }
  void observe_header(u32 address, u32 header) {
    if (t->observe_header) t->observe_header(user, address, header);
  }
  int begin_node(u32 address, u32 count) { return t->begin_node ? t->begin_node(user, address, count) : 1; }
  void emit_word(u32 address, u32 word) {
    if (t->emit_word) t->emit_word(user, address, word);
  }
  void complete(int aborted) {
    if (t->complete) t->complete(user, aborted);
  }
};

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
  TableOps table{ops, user};
  dma_ll_advance_steps(walker, cycles, table);
}
