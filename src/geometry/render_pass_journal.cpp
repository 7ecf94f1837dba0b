// VRAM write policy and journal of a render pass.
#include "geometry/render_pass_journal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The count lives in a record the caller owns: never trust it past the arrays.
static int live_entries(const RenderPassJournal* j) {
  return std::clamp<int>(j->count, 0, RENDER_PASS_JOURNAL_ENTRIES);
}

// Touching edges count as inside. The 64-bit type keeps x + w from overflowing for int
// coordinates.
static bool contains(s64 ox, s64 oy, s64 ow, s64 oh, s64 x, s64 y, s64 w, s64 h) {
  return x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
}

int render_pass_vram_policy(const RenderPassJournal* journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int limit_w, int limit_h, int journal_allowed, int* x, int* y, int* w, int* h) {
  if (!x || !y || !w || !h) return RENDER_PASS_VRAM_REFUSE;
  if (*w < 1 || *h < 1) return RENDER_PASS_VRAM_GO;
  s64 rx = *x, ry = *y, rw = *w, rh = *h;
  // Clipping the left or top edge shrinks the size by the part cut off: x = -4, w = 10 becomes x =
  // 0, w = 6.
  if (rx < 0) {
    rw += rx;
    rx = 0;
  }
  if (ry < 0) {
    rh += ry;
    ry = 0;
  }
  if (rx + rw > limit_w) rw = static_cast<s64>(limit_w) - rx;
  if (ry + rh > limit_h) rh = static_cast<s64>(limit_h) - ry;
  // Nothing is left after clipping. Only the sizes are changed, to no less than 0: x = 1030, w =
  // 10 against a limit of 1024 gives w = 0 with x untouched.
  if (rw < 1 || rh < 1) {
    *w = static_cast<int>(std::max<s64>(rw, 0));
    *h = static_cast<int>(std::max<s64>(rh, 0));
    return RENDER_PASS_VRAM_GO;
  }
  *x = static_cast<int>(rx);
  *y = static_cast<int>(ry);
  *w = static_cast<int>(rw);
  *h = static_cast<int>(rh);
  if (contains(pass_x, pass_y, pass_w, pass_h, rx, ry, rw, rh)) return RENDER_PASS_VRAM_GO;
  if (!journal_allowed || !journal) return RENDER_PASS_VRAM_REFUSE;
  const int n = live_entries(journal);
  // A rectangle inside one entry already has its original pixels saved. One that spans two entries
  // matches neither and is journaled again.
  for (int i = 0; i < n; ++i) {
    if (contains(journal->x[i], journal->y[i], journal->w[i], journal->h[i], rx, ry, rw, rh)) {
      return RENDER_PASS_VRAM_GO;
    }
  }
  // With no free entry the old pixels could not be put back, so the write is refused.
  return n < RENDER_PASS_JOURNAL_ENTRIES ? RENDER_PASS_VRAM_JOURNAL : RENDER_PASS_VRAM_REFUSE;
}

// Call this before the pixels are overwritten. The rectangle and count are stored last, so a
// failure leaves the live entries unchanged.
int render_pass_journal_add(RenderPassJournal* journal, const u16* vram, int stride, int x, int y, int w, int h) {
  if (!journal || !vram || w < 1 || h < 1) return -1;
  // Rows must lie inside one stride; the callers clip to VRAM before this.
  if (x < 0 || y < 0 || stride < 1 || static_cast<s64>(x) + w > stride) return -1;
  if (journal->count < 0 || journal->count >= RENDER_PASS_JOURNAL_ENTRIES) return -1;
  const int e = journal->count;
  const u64 pixels = static_cast<u64>(w) * static_cast<u64>(h);
  // Rollback keeps the buffers, so an entry reallocates only for a rectangle larger than it has
  // held. The record must start zeroed, as realloc and free act on these pointers.
  if (journal->capacity[e] < pixels || !journal->buffer[e]) {
    void* grown = std::realloc(journal->buffer[e], pixels * sizeof(u16));
    if (!grown) return -1;  // the old buffer stays with its capacity
    journal->buffer[e] = static_cast<u16*>(grown);
    journal->capacity[e] = pixels;
  }
  for (int r = 0; r < h; ++r) {
    std::memcpy(journal->buffer[e] + static_cast<size_t>(r) * w,
                vram + (static_cast<size_t>(y) + r) * stride + x, static_cast<size_t>(w) * sizeof(u16));
  }
  journal->x[e] = x;
  journal->y[e] = y;
  journal->w[e] = w;
  journal->h[e] = h;
  journal->count = e + 1;
  return e;
}

void render_pass_journal_rollback(RenderPassJournal* journal, u16* vram, int stride) {
  if (!journal) return;
  if (vram && stride > 0) {
    // Order matters where entries overlap. If A saved 1, the pass wrote 2, B saved 2 and the pass
    // wrote 3, undoing B and then A ends at 1; the reverse would leave 2.
    for (int e = live_entries(journal) - 1; e >= 0; --e) {
      const s32 x = journal->x[e], y = journal->y[e], w = journal->w[e], h = journal->h[e];
      // Entries came from journal_add, but the record is the caller's: check again.
      if (!journal->buffer[e] || x < 0 || y < 0 || w < 1 || h < 1 || static_cast<s64>(x) + w > stride ||
          static_cast<u64>(w) * static_cast<u64>(h) > journal->capacity[e]) {
        continue;
      }
      for (int r = 0; r < h; ++r) {
        std::memcpy(vram + (static_cast<size_t>(y) + r) * stride + x,
                    journal->buffer[e] + static_cast<size_t>(r) * w, static_cast<size_t>(w) * sizeof(u16));
      }
    }
  }
  journal->count = 0;
}

void render_pass_journal_free(RenderPassJournal* journal) {
  if (!journal) return;
  // Covers all slots, not just the live ones, because buffers outlast the count.
  for (int e = 0; e < RENDER_PASS_JOURNAL_ENTRIES; ++e) {
    std::free(journal->buffer[e]);
    journal->buffer[e] = nullptr;
    journal->capacity[e] = 0;
  }
  journal->count = 0;
}
