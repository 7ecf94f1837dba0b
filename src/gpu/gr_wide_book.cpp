// Slot choice and freshness of the native-wide surfaces, one rule for the
// software and OpenGL renderers.
#include "gpu/gr_wide_book.h"

#include <algorithm>
#include <cstdlib>

namespace {

s64 s_frame = 0;
u32 s_epoch = 0;

s64 last_use(const GrWideBook* b, int i) { return std::max(b->drawn[i], b->shown[i]); }

}  // namespace

GrWideBook gr_wide_book_initial(void) {
  GrWideBook b{};
  for (int i = 0; i < kGrWideSlots; ++i) {
    b.drawn[i] = b.shown[i] = kGrWideNever;
    b.epoch[i] = s_epoch;
    b.rows_lo[i] = b.rows_hi[i] = b.prev_lo[i] = b.prev_hi[i] = 0;
  }
  return b;
}

int gr_wide_book_find(const int keys[kGrWideSlots], int display_x) {
  int best = -1, best_d = kGrWideShakeSpan + 1;
  for (int i = 0; i < kGrWideSlots; ++i) {
    if (keys[i] < 0) continue;
    const int d = std::abs(keys[i] - display_x);
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

int gr_wide_book_victim(const GrWideBook* book, const int keys[kGrWideSlots]) {
  for (int i = 0; i < kGrWideSlots; ++i)
    if (keys[i] < 0) return i;
  // A surface drawn or shown this frame or the one before may still be on
  // screen (a game drawing at 30 frames a second shows each picture twice).
  int victim = -1;
  for (int i = 0; i < kGrWideSlots; ++i) {
    if (last_use(book, i) >= s_frame - 1) continue;
    if (victim < 0 || last_use(book, i) < last_use(book, victim)) victim = i;
  }
  return victim;
}

void gr_wide_book_take(GrWideBook* book, int slot) {
  if (slot < 0 || slot >= kGrWideSlots) return;
  book->drawn[slot] = book->shown[slot] = kGrWideNever;
  book->epoch[slot] = s_epoch;
  book->rows_lo[slot] = book->rows_hi[slot] = book->prev_lo[slot] = book->prev_hi[slot] = 0;
}

int gr_wide_book_note_draw(GrWideBook* book, int slot, int top, int bottom) {
  if (slot < 0 || slot >= kGrWideSlots) return 0;
  const int lo = std::max(top, 0), hi = std::max(bottom + 1, lo);
  if (book->drawn[slot] != s_frame) {
    // The first draw of a frame: the rows of the frame before move back.
    const bool last_frame = book->drawn[slot] == s_frame - 1;
    book->prev_lo[slot] = last_frame ? book->rows_lo[slot] : 0;
    book->prev_hi[slot] = last_frame ? book->rows_hi[slot] : 0;
    book->rows_lo[slot] = lo;
    book->rows_hi[slot] = hi;
  } else if (book->rows_hi[slot] <= book->rows_lo[slot]) {
    book->rows_lo[slot] = lo;
    book->rows_hi[slot] = hi;
  } else if (hi > lo) {
    book->rows_lo[slot] = std::min(book->rows_lo[slot], lo);
    book->rows_hi[slot] = std::max(book->rows_hi[slot], hi);
  }
  book->drawn[slot] = s_frame;
  if (book->epoch[slot] == s_epoch) return 0;
  book->epoch[slot] = s_epoch;
  return 1;
}

int gr_wide_book_take_for_present(GrWideBook* book, int slot, int y, int h) {
  if (slot < 0 || slot >= kGrWideSlots || book->epoch[slot] != s_epoch) return 0;
  const auto meets = [&](int lo, int hi) { return lo < hi && lo < y + h && y < hi; };
  const s64 d = book->drawn[slot];
  const bool drawn_here = (d == s_frame && (meets(book->rows_lo[slot], book->rows_hi[slot]) ||
                                            meets(book->prev_lo[slot], book->prev_hi[slot]))) ||
                          (d == s_frame - 1 && meets(book->rows_lo[slot], book->rows_hi[slot]));
  // Shown in this present already (a capture before it) counts as current.
  const bool current = drawn_here || book->shown[slot] >= s_frame - 1;
  if (!current) return 0;
  book->shown[slot] = s_frame;
  return 1;
}

s64 gr_wide_frame(void) { return s_frame; }

void gr_wide_frame_end(void) { ++s_frame; }

void gr_wide_invalidate(void) { ++s_epoch; }
