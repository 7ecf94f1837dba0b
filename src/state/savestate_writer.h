// Save-state files written on a thread of their own. A save is taken into
// memory on the emulation thread; its folder is looked at (and made on first
// use) and its file (and then its thumbnail) written, synced and renamed into
// place here, so a medium that stalls or never answers stops no frame. The
// save is reported "Saved" only once its file is on the medium; until then
// the player is told it waits. Meanwhile the emulation thread leaves the
// medium alone: the save-state menu shows the slots as it last read them and
// a load that needs a slot's file waits (savestate_writer_busy).
// Saves run one at a time in the order they were made; a newer save of a file
// (a slot of one disc and game) replaces one of that file still waiting (it
// holds the newer state).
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

// A save handed to the writer: everything it needs of the slot code, so the
// writer thread reads nothing the emulation thread owns.
struct SaveStateWrite {
  int slot = -1;
  u32 resume_pc = 0;  // reported with the save's end
  std::string root, folder;  // made on first use, on the writer (savestate_folder_make)
  std::string path;           // the blob's file
  std::vector<u8> blob;
  std::string thumb_path;  // written only after the blob is in place
  std::string thumb;
};

// Hands the save to the writer and waits for it at most the inline wait.
// Every call on the medium (the folder's check and first making, the blob,
// its sync and rename, the thumbnail) is made on the writer. True while the
// save still waits for its medium (its end is taken in by
// savestate_writes_poll); false when it has ended and its end is taken in
// ("Saved slot N", or "Save failed slot N: <why>").
bool savestate_writer_save(SaveStateWrite&& save);

// The newest state handed over for the slot's file `path` (its slot of the
// disc and game in play) that is not on its medium yet: a load of the slot
// gets what the player last saved there, never another disc's save of the
// same slot number. False when none.
bool savestate_writer_pending_blob(const std::string& path, std::vector<u8>* out);
// True while a save waits or runs: what is on the medium is then not looked
// at from the emulation thread.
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

// Where the stand-in for a medium that has not answered yet holds a save on
// the writer: at its folder check (and so everything after it), or at its
// sync, once its file is staged.
enum class SaveStateHold { None, FolderCheck, Sync };
// While held, saves wait at that point until released (None releases).
SKARVEL_TEST_SEAM void savestate_writer_hold(SaveStateHold at);
// The inline wait in milliseconds (< 0 restores kSaveStateInlineWaitMs): for
// test programs whose saves' outcomes are looked at right after the poll on a
// disk that may be slow.
SKARVEL_TEST_SEAM void savestate_writer_set_inline_wait_ms(int ms);
