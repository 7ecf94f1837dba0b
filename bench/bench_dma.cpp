// The DMA controller sits on two hot paths: the scheduler asks it for its next
// event at every device step, and a frame's ordering table is walked word by
// word into the GPU while the CPU is held.
// Targets: the idle event query in a few nanoseconds; the walk of a
// 4096-entry ordering table with 2048 four-word packets well under a
// millisecond (a frame is 16.7 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/dma.h"
#include "core/dma_list_walker.h"

namespace {

void BM_IdleEventQuery(benchmark::State& state) {
  dma_init();
  for (auto _ : state) benchmark::DoNotOptimize(dma_cycles_to_internal_event());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleEventQuery);

// An ordering table in a flat word array (word address / 4 = index), with a
// packet linked into every other entry.
struct Table {
  std::vector<u32> words;
  u32 sink = 0;
};

u32 table_read(void* user, u32 address) { return static_cast<Table*>(user)->words[address / 4]; }
void table_emit(void* user, u32, u32 word) { static_cast<Table*>(user)->sink ^= word; }

const PsxDmaLinkedListOps kTableOps = {
    .resolve = nullptr,
    .read_word = table_read,
    .observe_header = nullptr,
    .begin_node = nullptr,
    .emit_word = table_emit,
    .complete = nullptr,
};

void BM_OrderingTableWalk(benchmark::State& state) {
  constexpr u32 kEntries = 4096;
  constexpr u32 kPacketWords = 4;
  Table t;
  const u32 packets = kEntries * 4;  // packet area after the table, in bytes
  t.words.assign(kEntries + (kEntries / 2) * (kPacketWords + 1), 0);
  for (u32 z = 0; z < kEntries; ++z) t.words[z] = z ? (z - 1) * 4 : DMA_LL_END;
  u32 at = packets;
  for (u32 z = 0; z < kEntries; z += 2) {
    t.words[at / 4] = (kPacketWords << 24) | t.words[z];
    for (u32 i = 1; i <= kPacketWords; ++i) t.words[at / 4 + i] = 0x28000000 | i;
    t.words[z] = at;
    at += 4 * (kPacketWords + 1);
  }
  PsxDmaLinkedListWalker w;
  for (auto _ : state) {
    dma_gpu_ll_start(&w, (kEntries - 1) * 4, DMA_GPU_LL_NODE_LIMIT);
    dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &kTableOps, &t);
  }
  benchmark::DoNotOptimize(t.sink);
  state.SetItemsProcessed(state.iterations() * w.total_steps);
}
BENCHMARK(BM_OrderingTableWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
