// The DMA save-state section: registers, the three asynchronous transfer
// records, the channel 2 walker and the timed completions, 253 bytes packed
// little-endian. A restore parses into a copy, validates every field the
// controller later uses as an index, length or phase, and only then commits,
// so a damaged state changes nothing.
#include "core/dma_internal.h"
#include "core/memory.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/pst_cursor.h"

namespace {

// The cursor has no byte writer of its own; this one keeps its rule (refuse
// without changing anything when the buffer is full, count in both passes).
int pst_w_byte(PstCursor* c, u8 value) {
  if (c->cur) {
    if (!c->end || c->end - c->cur < 1) return 0;
    *c->cur++ = value;
  }
  c->size += 1;
  return 1;
}

int emit_async(PstCursor* c, const PsxDmaAsyncTransfer& x) {
  return pst_w_byte(c, x.active) && pst_w_byte(c, x.started) && pst_w_u32(c, x.total) &&
         pst_w_u32(c, x.remaining) && pst_w_u32(c, x.credit) && pst_w_u32(c, x.start_addr);
}

int emit_section(PstCursor* c, void* user) {
  const DmaState& s = *static_cast<const DmaState*>(user);
  for (const DmaChannelRegs& ch : s.ch) {
    if (!pst_w_u32(c, ch.madr) || !pst_w_u32(c, ch.bcr) || !pst_w_u32(c, ch.chcr)) return 0;
  }
  if (!pst_w_u32(c, s.dpcr) || !pst_w_u32(c, s.dicr)) return 0;
  for (const PsxDmaAsyncTransfer& x : s.xfer) {
    if (!emit_async(c, x)) return 0;
  }
  const PsxDmaLinkedListWalker& w = s.walker;
  if (!pst_w_byte(c, w.active) || !pst_w_byte(c, w.phase) || !pst_w_byte(c, w.accepted) ||
      !pst_w_byte(c, w.aborted)) {
    return 0;
  }
  const u32 words[] = {w.start, w.node, w.next, w.node_words, w.words_done,
                       w.wait, w.nodes_visited, w.node_limit, w.total_steps};
  for (u32 v : words) {
    if (!pst_w_u32(c, v)) return 0;
  }
  if (!pst_w_i32(c, w.rank)) return 0;
  for (const PsxDmaTimedCompletion& t : s.timed) {
    if (!pst_w_byte(c, t.active) || !pst_w_u32(c, t.words) || !pst_w_u32(c, t.cycles_left)) return 0;
  }
  return 1;
}

// Little-endian reader over the section; the length was checked up front.
struct Reader {
  const u8* p;
  u8 byte() { return *p++; }
  u32 word() {
    const u32 v = u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
    p += 4;
    return v;
  }
};

void read_async(Reader& r, PsxDmaAsyncTransfer& x) {
  x.active = r.byte();
  x.started = r.byte();
  x.total = r.word();
  x.remaining = r.word();
  x.credit = r.word();
  x.start_addr = r.word();
}

// Largest payload a list node header can announce (its top byte).
constexpr u32 kMaxNodeWords = 0xFF;

bool valid(const DmaState& s) {
  for (const PsxDmaAsyncTransfer& x : s.xfer) {
    // Register writes never start a longer transfer; a restored one would
    // move billions of words in the next advance.
    if (x.total > DMA_MAX_TRANSFER_WORDS || x.remaining > x.total) return false;
  }
  // The CD-ROM start address becomes a length (RAM size - start).
  if (s.xfer[DMA_ASYNC_CDROM].start_addr >= g_psx_ram_size) return false;
  const PsxDmaLinkedListWalker& w = s.walker;
  if (w.words_done > w.node_words || w.node_words > kMaxNodeWords || w.phase > DMA_LL_PHASE_PAYLOAD) return false;
  // A node being offered or moved has payload left; without it the next
  // step would leave a state this restore refuses.
  if (w.active && (w.phase == DMA_LL_PHASE_BEGIN || w.phase == DMA_LL_PHASE_PAYLOAD) &&
      w.words_done >= w.node_words) {
    return false;
  }
  return true;
}

// Credit beyond what the remaining words cost buys nothing, and a list
// never walks more nodes than a live start allows.
void clamp(DmaState& s) {
  for (PsxDmaAsyncTransfer& x : s.xfer) {
    const u64 dearest = u64{x.remaining} * DMA_MDEC_OUT_CYCLES_PER_WORD;
    if (x.credit > dearest) x.credit = static_cast<u32>(dearest);
  }
  if (s.walker.node_limit > DMA_GPU_LL_NODE_LIMIT) s.walker.node_limit = DMA_GPU_LL_NODE_LIMIT;
}

}  // namespace

// The counting pass over the writer is the one measure of the section, so a
// field added to the writer cannot leave the reader accepting the old size.
u32 dma_snapshot_bytes(void) { return pst_section_size(emit_section, &g_dma_state); }

int dma_snapshot_write(u8* buffer) { return pst_section_write(emit_section, &g_dma_state, buffer); }

int dma_snapshot_read(const u8* buffer, u32 length) {
  if (!buffer || length != dma_snapshot_bytes()) return 0;
  DmaState s = g_dma_state;  // keeps what the section does not hold (initiator pcs)
  Reader r{buffer};
  for (DmaChannelRegs& ch : s.ch) {
    ch.madr = r.word();
    ch.bcr = r.word();
    ch.chcr = r.word();
  }
  s.dpcr = r.word();
  s.dicr = r.word();
  for (PsxDmaAsyncTransfer& x : s.xfer) read_async(r, x);
  PsxDmaLinkedListWalker& w = s.walker;
  w.active = r.byte();
  w.phase = r.byte();
  w.accepted = r.byte();
  w.aborted = r.byte();
  w.start = r.word();
  w.node = r.word();
  w.next = r.word();
  w.node_words = r.word();
  w.words_done = r.word();
  w.wait = r.word();
  w.nodes_visited = r.word();
  w.node_limit = r.word();
  w.total_steps = r.word();
  w.rank = static_cast<s32>(r.word());
  for (PsxDmaTimedCompletion& t : s.timed) {
    t.active = r.byte();
    t.words = r.word();
    t.cycles_left = r.word();
  }
  if (!valid(s)) return 0;
  clamp(s);

  const bool list_before = g_dma_state.walker.active;
  g_dma_state = s;
  if (list_before) gpu_ws_end_linked_list();
  if (s.walker.active) {
    // The widescreen rank counting follows the restored walker.
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(s.walker.start);
    gpu_ws_restore_linked_list_rank(s.walker.rank);
  }
  return 1;
}
