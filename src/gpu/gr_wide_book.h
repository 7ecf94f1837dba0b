// The book both renderers keep over their native-wide surfaces: which
// surface a display start belongs to, which one a new buffer may take, and
// whether a surface holds the picture of the frame being presented.
//
// A surface is keyed by the display start x it was first drawn for and
// keeps that x as its layout origin. A display start within kGrWideShakeSpan
// of a key is the same buffer shaken (an impact jitters GP1(05) by a few
// pixels while the game keeps drawing at x = 0): it is drawn into and
// presented from that surface, the present shifted by the difference.
//
// Whether a surface is current does not depend on how many vertical blanks
// a game takes per picture: each VRAM row of a surface carries the stamp of
// the last draw that reached it and of the last present that showed it.
#pragma once
#include "core/psx_types.h"

constexpr int kGrWideSlots = 4;
// Two buffers side by side are a display width (256 or more) apart, so a
// start this near a key is that key's buffer moved, not another buffer.
constexpr int kGrWideShakeSpan = 32;
constexpr s64 kGrWideNever = -(s64{1} << 62);
constexpr int kGrWideRows = 512;  // VRAM rows a surface covers

struct GrWideBook {
  s64 drawn[kGrWideSlots];  // present frame of the last draw into the slot
  s64 shown[kGrWideSlots];  // present frame the slot was last presented in
  u32 epoch[kGrWideSlots];  // invalidation epoch its content belongs to
  // Per VRAM row, the stamp (0 never) of the last draw that reached it and
  // of the last present that showed it. Two buffers one above the other
  // share a surface, and a draw into one does not make the other current.
  u64 row_drawn[kGrWideSlots][kGrWideRows];
  u64 row_shown[kGrWideSlots][kGrWideRows];
  // The last present of the slot: its stamp and VRAM rows [lo, hi).
  u64 shown_stamp[kGrWideSlots];
  int shown_lo[kGrWideSlots], shown_hi[kGrWideSlots];
  // Rows [lo, hi) already noted drawn at this stamp: the many draws of one
  // picture into the same draw area cost one pass over the rows.
  u64 noted_stamp[kGrWideSlots];
  int noted_lo[kGrWideSlots], noted_hi[kGrWideSlots];
};

extern "C" {

// How far display start x lies from a buffer's key, across the wrap of
// VRAM's 1024 columns: -512..511. A start shaken left of a buffer at x = 0
// wraps to 1014..1023 and is that buffer moved 2..10 columns left.
int gr_wide_start_offset(int display_x, int key);
// A book whose slots were never drawn nor shown.
GrWideBook gr_wide_book_initial(void);
// The slot whose key is nearest display_x within the shake span; -1 none.
// keys[i] is -1 for an empty slot.
int gr_wide_book_find(const int keys[kGrWideSlots], int display_x);
// The slot a new key takes: an empty one, else the one longest out of use
// (neither drawn nor shown this frame or the one before); -1 when every
// slot is in use.
int gr_wide_book_victim(const GrWideBook* book, const int keys[kGrWideSlots]);
// A slot (re)taken for a new key: never drawn, never shown, current epoch.
void gr_wide_book_take(GrWideBook* book, int slot);
// Notes a draw into VRAM rows [top, bottom] of the slot. Returns 1 when its
// content is from before the last invalidation (a state load): the caller
// clears it before drawing.
int gr_wide_book_note_draw(GrWideBook* book, int slot, int top, int bottom);
// 1 when the slot holds a current picture in VRAM rows [y, y + h) and marks
// those rows shown; 0 when it is stale: the caller presents the 4:3 picture.
// Current is drawn there since those rows were last shown and since the
// last present without a wide picture, however many presents ago (a game at
// 30 frames a second shows the buffer it drew two presents before), or
// shown by the last present and so untouched since (each picture of such a
// game is shown twice). A surface left undrawn, or drawn only before a
// native 4:3 present or a state load, is stale.
int gr_wide_book_take_for_present(GrWideBook* book, int slot, int y, int h);

// The present frame: advanced once at the end of every present.
s64 gr_wide_frame(void);
void gr_wide_frame_end(void);
// A present that showed no wide picture (native 4:3, a movie, native-wide
// off): the game may have redrawn its buffers without the wide draws, so
// no surface drawn before it is current until drawn again.
void gr_wide_note_present_without_wide(void);
// Every surface's content becomes stale (a state load, a rollback): none is
// presented again before it is drawn, and each is cleared at its first draw.
void gr_wide_invalidate(void);

}  // extern "C"
