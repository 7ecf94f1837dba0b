// Slot choice and freshness of the native-wide surfaces, one rule for the
// software and OpenGL renderers.
#include "gpu/gr_wide_book.h"

#include <algorithm>
#include <cstdlib>

namespace {

s64 s_frame = 0;
u32 s_epoch = 0;
// Advanced by every present that shows a surface and by every present
// without a wide picture, so that a draw's stamp tells whether it came
// after them; starts at 1 so that 0 means never.
u64 s_stamp = 1;
u64 s_without_wide = 0;  // stamp of the last present without a wide picture

s64 last_use(const GrWideBook* b, int i) { return std::max(b->drawn[i], b->shown[i]); }

// VRAM rows [*lo, *hi) of the span [first, end), within the surface.
void clamp_rows(s64 first, s64 end, int* lo, int* hi) {
  *lo = static_cast<int>(std::clamp<s64>(first, 0, kGrWideRows));
  *hi = static_cast<int>(std::clamp<s64>(end, *lo, kGrWideRows));
}

void forget_rows(GrWideBook* b, int i) {
  std::fill(b->row_drawn[i], b->row_drawn[i] + kGrWideRows, u64{0});
  std::fill(b->row_shown[i], b->row_shown[i] + kGrWideRows, u64{0});
  b->shown_stamp[i] = b->noted_stamp[i] = 0;
  b->shown_lo[i] = b->shown_hi[i] = b->noted_lo[i] = b->noted_hi[i] = 0;
}

}  // namespace

int gr_wide_start_offset(int display_x, int key) {
  return ((display_x - key) % 1024 + 1024 + 512) % 1024 - 512;
}

GrWideBook gr_wide_book_initial(void) {
  GrWideBook b{};
  std::fill(b.drawn, b.drawn + kGrWideSlots, kGrWideNever);
  std::fill(b.shown, b.shown + kGrWideSlots, kGrWideNever);
  std::fill(b.epoch, b.epoch + kGrWideSlots, s_epoch);
  return b;
}

int gr_wide_book_find(const int keys[kGrWideSlots], int display_x) {
  int best = -1, best_d = kGrWideShakeSpan + 1;
  for (int i = 0; i < kGrWideSlots; ++i) {
    if (keys[i] < 0) continue;
    const int d = std::abs(gr_wide_start_offset(display_x, keys[i]));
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
  forget_rows(book, slot);
}

int gr_wide_book_note_draw(GrWideBook* book, int slot, int top, int bottom) {
  if (slot < 0 || slot >= kGrWideSlots) return 0;
  int stale = 0;
  if (book->epoch[slot] != s_epoch) {
    // Its rows were drawn before the load: none of them holds a picture now.
    book->epoch[slot] = s_epoch;
    forget_rows(book, slot);
    stale = 1;
  }
  book->drawn[slot] = s_frame;
  int lo, hi;
  clamp_rows(top, static_cast<s64>(bottom) + 1, &lo, &hi);
  if (book->noted_stamp[slot] == s_stamp && book->noted_lo[slot] <= lo && hi <= book->noted_hi[slot])
    return stale;
  std::fill(book->row_drawn[slot] + lo, book->row_drawn[slot] + hi, s_stamp);
  book->noted_stamp[slot] = s_stamp;
  book->noted_lo[slot] = lo;
  book->noted_hi[slot] = hi;
  return stale;
}

int gr_wide_book_take_for_present(GrWideBook* book, int slot, int y, int h) {
  if (slot < 0 || slot >= kGrWideSlots || book->epoch[slot] != s_epoch) return 0;
  int lo, hi;
  clamp_rows(y, static_cast<s64>(y) + h, &lo, &hi);
  if (lo >= hi) return 0;
  const u64* drawn = book->row_drawn[slot];
  const u64* shown = book->row_shown[slot];
  // A stamp equal to a present's was taken after it (presents advance it).
  bool drawn_since = false;
  for (int r = lo; r < hi && !drawn_since; ++r)
    drawn_since = drawn[r] != 0 && drawn[r] >= std::max(shown[r], s_without_wide);
  // Shown in this present already (a capture before it) counts as well.
  const bool held = book->shown[slot] >= s_frame - 1 && book->shown_stamp[slot] > s_without_wide &&
                    book->shown_lo[slot] < hi && lo < book->shown_hi[slot];
  if (!drawn_since && !held) return 0;
  const u64 stamp = ++s_stamp;
  std::fill(book->row_shown[slot] + lo, book->row_shown[slot] + hi, stamp);
  book->shown[slot] = s_frame;
  book->shown_stamp[slot] = stamp;
  book->shown_lo[slot] = lo;
  book->shown_hi[slot] = hi;
  return 1;
}

s64 gr_wide_frame(void) { return s_frame; }

void gr_wide_frame_end(void) { ++s_frame; }

void gr_wide_note_present_without_wide(void) { s_without_wide = ++s_stamp; }

void gr_wide_invalidate(void) { ++s_epoch; }
