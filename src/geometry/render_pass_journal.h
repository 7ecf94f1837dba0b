// The VRAM write journal of a render pass: which writes of a pass may go
// ahead, which must first save what they overwrite, which are refused; and the
// saved rectangles themselves, rolled back newest first.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

constexpr int RENDER_PASS_JOURNAL_ENTRIES = 64;

struct RenderPassJournal {
  s32 count;  // entries in use, 0..64
  s32 x[RENDER_PASS_JOURNAL_ENTRIES];
  s32 y[RENDER_PASS_JOURNAL_ENTRIES];
  s32 w[RENDER_PASS_JOURNAL_ENTRIES];
  s32 h[RENDER_PASS_JOURNAL_ENTRIES];
  u16* buffer[RENDER_PASS_JOURNAL_ENTRIES];    // grown as needed, kept until freed
  u64 capacity[RENDER_PASS_JOURNAL_ENTRIES];   // pixels each buffer holds
};
static_assert(offsetof(RenderPassJournal, x) == 4, "journal layout");
static_assert(offsetof(RenderPassJournal, h) == 4 + 3 * 256, "journal layout");
static_assert(offsetof(RenderPassJournal, buffer) == 1032, "journal layout");
static_assert(offsetof(RenderPassJournal, capacity) == 1032 + 8 * 64, "journal layout");
static_assert(sizeof(RenderPassJournal) == 1032 + 16 * 64, "journal layout");

enum RenderPassVramDecision : int {
  RENDER_PASS_VRAM_GO = 0,       // nothing to save: go ahead
  RENDER_PASS_VRAM_JOURNAL = 1,  // save the rectangle first, then go ahead
  RENDER_PASS_VRAM_REFUSE = 2,
};

// Clips the write rectangle (x, y, w, h) to limit_w x limit_h in place and
// decides; a null journal or rectangle pointer refuses.
PSX_EXPORT int render_pass_vram_policy(const RenderPassJournal* journal, int pass_x, int pass_y, int pass_w,
                                       int pass_h, int limit_w, int limit_h, int journal_allowed, int* x, int* y,
                                       int* w, int* h);
// Saves the rectangle's pixels (row stride in pixels); the entry index, or -1.
PSX_EXPORT int render_pass_journal_add(RenderPassJournal* journal, const u16* vram, int stride, int x, int y, int w,
                                       int h);
// Copies every entry back, newest first, and empties the journal.
PSX_EXPORT void render_pass_journal_rollback(RenderPassJournal* journal, u16* vram, int stride);
// Frees every buffer and empties the journal.
PSX_EXPORT void render_pass_journal_free(RenderPassJournal* journal);
