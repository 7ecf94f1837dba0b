// The generic linked-list walk over a fake device: step timing, list end,
// loop abort, refused nodes and restored walkers in an unknown phase.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/dma_list_walker.h"

namespace {

// A word-addressed fake memory and a device that records what it is sent.
struct FakeDevice {
  std::map<u32, u32> mem;
  std::vector<u32> emitted;
  // Every address fetched, headers and payload alike and in order, so a test can tell which words
  // the walk touched.
  std::vector<u32> reads;
  int completions = 0;
  // Stays -1 until the first completion, then holds 0 for a normal end or 1 for an abort.
  int last_aborted = -1;
  bool accept = true;
};

u32 fake_read(void* user, u32 address) {
  auto* d = static_cast<FakeDevice*>(user);
  d->reads.push_back(address);
  // An address missing from the map reads as 0, so a test need only fill in the words it cares
  // about.
  return d->mem[address];
}
void fake_emit(void* user, u32, u32 word) { static_cast<FakeDevice*>(user)->emitted.push_back(word); }
int fake_begin(void* user, u32, u32) { return static_cast<FakeDevice*>(user)->accept ? 1 : 0; }
void fake_complete(void* user, int aborted) {
  auto* d = static_cast<FakeDevice*>(user);
  ++d->completions;
  d->last_aborted = aborted;
}

// The two null hooks are optional: lists must still run to their end without them.
const PsxDmaLinkedListOps kOps = {
    .resolve = nullptr,
    .read_word = fake_read,
    .observe_header = nullptr,
    .begin_node = fake_begin,
    .emit_word = fake_emit,
    .complete = fake_complete,
};

// The word count sits in the top byte and the next address in the low 24 bits: header(3, 0x200) is
// 0x03000200.
u32 header(u32 words, u32 next) { return (words << 24) | (next & 0xFFFFFF); }

// Advances one cycle at a time and returns the cycle on which the list ended.
u32 cycles_until_done(PsxDmaLinkedListWalker& w, FakeDevice& d, u32 limit = 100000) {
  for (u32 cycle = 1; cycle <= limit; ++cycle) {
    dma_gpu_ll_advance(&w, 1, &kOps, &d);
    if (!w.active) return cycle;
  }
  // Zero marks a list that outlived the limit; it cannot equal an expected count, since even a
  // lone terminator takes one cycle.
  return 0;
}

TEST(DmaListWalker, ListsCompleteAfterOneCyclePerWordPlusOnePerNode) {
  struct Case {
    const char* name;
    std::vector<std::pair<u32, std::vector<u32>>> nodes;  // address, payload
    // Payload words plus nodes: the first case has 3 words and 2 nodes, hence 5.
    u32 cycles;
  };
  const std::vector<Case> cases = {
      {"three words then an empty node", {{0x100, {0xA, 0xB, 0xC}}, {0x200, {}}}, 5},
      {"single empty terminator", {{0x100, {}}}, 1},
      {"empty nodes chained", {{0x100, {}}, {0x104, {}}, {0x108, {}}}, 3},
      {"two full nodes", {{0x100, {1, 2}}, {0x300, {3}}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice d;
    std::vector<u32> expected;
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      const u32 next = i + 1 < c.nodes.size() ? c.nodes[i + 1].first : DMA_LL_END;
      const auto& [address, payload] = c.nodes[i];
      d.mem[address] = header(static_cast<u32>(payload.size()), next);
      // Payload follows its header directly, so a node fills 4 + 4 * words bytes; the empty nodes
      // can therefore sit only 4 bytes apart.
      for (size_t k = 0; k < payload.size(); ++k) d.mem[address + 4 + 4 * static_cast<u32>(k)] = payload[k];
      expected.insert(expected.end(), payload.begin(), payload.end());
    }
    PsxDmaLinkedListWalker w;
    dma_gpu_ll_start(&w, c.nodes[0].first, DMA_GPU_LL_NODE_LIMIT);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
    EXPECT_EQ(cycles_until_done(w, d), c.cycles);
    EXPECT_EQ(d.emitted, expected);
    EXPECT_EQ(d.completions, 1);
    EXPECT_EQ(d.last_aborted, 0);
    EXPECT_EQ(w.aborted, 0);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);

    // The same list walked with one large budget ends in the same state.
    FakeDevice d2;
    d2.mem = d.mem;
    PsxDmaLinkedListWalker w2;
    dma_gpu_ll_start(&w2, c.nodes[0].first, DMA_GPU_LL_NODE_LIMIT);
    // One cycle short of the end must leave the list running. For the lone terminator this budget
    // is 0.
    dma_gpu_ll_advance(&w2, c.cycles - 1, &kOps, &d2);
    EXPECT_TRUE(w2.active);
    dma_gpu_ll_advance(&w2, 1000, &kOps, &d2);
    EXPECT_FALSE(w2.active);
    EXPECT_EQ(d2.emitted, expected);
    // Equal step counts show that the surplus of the 1000-cycle budget is not counted once the
    // list has ended.
    EXPECT_EQ(w2.total_steps, w.total_steps);
    EXPECT_EQ(w2.nodes_visited, static_cast<u32>(c.nodes.size()));
  }
}

TEST(DmaListWalker, EmptyNodesAdvanceTheRank) {
  FakeDevice d;
  d.mem[0x10] = header(0, 0x14);
  d.mem[0x14] = header(2, 0x20);
  d.mem[0x20] = header(0, DMA_LL_END);
  PsxDmaLinkedListWalker w;
  dma_gpu_ll_start(&w, 0x10, DMA_GPU_LL_NODE_LIMIT);
  EXPECT_EQ(w.rank, -1);
  cycles_until_done(w, d);
  // The rank goes from -1 to 0 at 0x10, stays there through the two-word node at 0x14, and reaches
  // 1 at 0x20.
  EXPECT_EQ(w.rank, 1);
}

TEST(DmaListWalker, LoopingChainAbortsOnTheNodeLimit) {
  FakeDevice d;
  d.mem[0x40] = header(0, 0x40);  // points at itself
  PsxDmaLinkedListWalker w;
  dma_gpu_ll_start(&w, 0x40, DMA_GPU_LL_NODE_LIMIT);
  // Each empty node costs one cycle, so this budget stops one node short of the limit.
  dma_gpu_ll_advance(&w, DMA_GPU_LL_NODE_LIMIT - 1, &kOps, &d);
  EXPECT_TRUE(w.active);
  dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &kOps, &d);
  EXPECT_FALSE(w.active);
  EXPECT_EQ(w.aborted, 1);
  EXPECT_EQ(w.nodes_visited, 262144u);
  EXPECT_EQ(d.completions, 1);
  EXPECT_EQ(d.last_aborted, 1);
}

TEST(DmaListWalker, RefusedNodeCostsItsCyclesWithoutReadingPayload) {
  FakeDevice d;
  d.accept = false;
  d.mem[0x100] = header(3, 0x200);
  d.mem[0x200] = header(0, DMA_LL_END);
  PsxDmaLinkedListWalker w;
  dma_gpu_ll_start(&w, 0x100, DMA_GPU_LL_NODE_LIMIT);
  // The same cost as an accepted list: 1 + 3 cycles for the refused node and 1 for the terminator.
  EXPECT_EQ(cycles_until_done(w, d), 5u);
  EXPECT_TRUE(d.emitted.empty());
  EXPECT_EQ(d.reads, (std::vector<u32>{0x100, 0x200}));  // headers only
}

TEST(DmaListWalker, UnknownPhaseAbortsAtTheNextStep) {
  FakeDevice d;
  PsxDmaLinkedListWalker w;
  dma_gpu_ll_start(&w, 0x100, DMA_GPU_LL_NODE_LIMIT);
  // Overwrites the phase set by the start, as a restored walker might carry it. The abort must
  // come before any read, yet still report completion.
  w.phase = 0;
  dma_gpu_ll_advance(&w, 1, &kOps, &d);
  EXPECT_FALSE(w.active);
  EXPECT_EQ(w.aborted, 1);
  EXPECT_EQ(d.last_aborted, 1);
  EXPECT_TRUE(d.reads.empty());
}

TEST(DmaListWalker, MissingOperationsOrZeroBudgetDoNothing) {
  FakeDevice d;
  d.mem[0x100] = header(0, DMA_LL_END);
  PsxDmaLinkedListOps no_read = kOps;
  no_read.read_word = nullptr;
  PsxDmaLinkedListWalker w;
  dma_gpu_ll_start(&w, 0x100, DMA_GPU_LL_NODE_LIMIT);
  dma_gpu_ll_advance(&w, 10, nullptr, &d);
  dma_gpu_ll_advance(&w, 10, &no_read, &d);
  dma_gpu_ll_advance(&w, 0, &kOps, &d);
  EXPECT_TRUE(w.active);
  // The wait set by the start is untouched, so none of the three calls used up a cycle.
  EXPECT_EQ(w.wait, 1u);
  dma_gpu_ll_cancel(&w);
  EXPECT_FALSE(w.active);
  // Cancelling gets neither the operations nor the device, so it ends the walk without a
  // completion call.
  EXPECT_EQ(d.completions, 0);
}

}  // namespace
