// Save-state files written on a thread of their own. A save is taken into
// memory on the emulation thread; its file (and then its thumbnail) is
// written, synced and renamed into place here, so a medium whose sync stalls
// or never answers stops no frame. The save is reported "Saved" only once its
// file is on the medium; until then the player is told it waits.
// Saves run one at a time in the order they were made; a newer save of a slot
// replaces one of that slot still waiting (it holds the newer state).
#pragma once
#include <string>
#include <vector>

#include "core/psx_types.h"

// How long a save waits for its file on the emulation thread before the game
// goes on and the save ends on a later frame: a medium that answers at once
// gives its outcome at once, within a few frames' time.
constexpr int kSaveStateInlineWaitMs = 50;
// A save still waiting after this long is said again on screen, each time.
constexpr u64 kSaveStateStalledMs = 3000;
// The longest the end of a session waits for saves not yet on their medium
// (the card writes' bound): a medium that hangs its syncs must not keep the
// program from closing.
constexpr int kSaveStateFlushWaitMs = 3000;

// Hands the slot's save (blob for `path`, then thumbnail bytes for
// `thumb_path`, written only after the blob is in place) to the writer and
// waits for it at most the inline wait. True when the file is on the medium;
// false with errno saying why when it could not be written; true with
// *waiting set when it has not ended yet (its end is taken in by
// savestate_writes_poll). `resume_pc` is reported with the save's end.
bool savestate_writer_save(int slot, u32 resume_pc, const std::string& path, std::vector<u8>&& blob,
                           const std::string& thumb_path, std::string&& thumb, bool* waiting);

// The newest state handed over for the slot that is not on its medium yet
// (a load of the slot gets what the player last saved). False when none.
bool savestate_writer_pending_blob(int slot, std::vector<u8>* out);
// True while a save waits or runs.
bool savestate_writer_busy(void);

extern "C" {
// Once a frame: takes in the saves that ended since (each one's "Saved" or
// why not, on screen), and says on screen a save that still waits for its
// medium.
PSX_EXPORT void savestate_writes_poll(void);
// At the end of a session: waits for the saves not yet on their medium, at
// most kSaveStateFlushWaitMs, takes in their ends and says on standard error
// each one that is not written. True when none is left.
PSX_EXPORT int savestate_writes_flush(void);
}

// Waits for the writer as savestate_writes_flush does, and drops the ends it
// reported (a session's state goes back to before configuration).
void savestate_writer_forget(void);

// While held, a save's file waits before it is synced (a medium whose sync
// has not answered yet), until released; false releases it.
SKARVEL_TEST_SEAM void savestate_writer_hold(bool hold);
// The inline wait in milliseconds (< 0 restores kSaveStateInlineWaitMs): for
// test programs whose saves' outcomes are looked at right after the poll on a
// disk that may be slow.
SKARVEL_TEST_SEAM void savestate_writer_set_inline_wait_ms(int ms);
