// A new memory card for the player: the memory-card device's blank image,
// written through its crash-safe writer, so the launcher and the running game
// agree on one card layout; and the device's rule for two slots' files.
#pragma once
#include "core/psx_types.h"

// 0 after a blank 131072-byte card was written to path (a temporary beside it
// renamed over it); -1 for a null or empty path or a failed write, which
// leaves any old file whole.
PSX_EXPORT int zevidivo_memcard_format_file(const char* path);

// Why `path` cannot be one slot's card while `other` is the other slot's: the
// memory-card device's own check (one file by path, link or hard link); null
// when it can.
const char* launcher_card_same_file_refusal(const char* path, const char* other);

// Why the file at path cannot be a card (empty, another size, no card
// header, a folder, a FIFO, its folder gone): the memory-card device's own
// reason; null when it can. `in_folder`: the card folder's own card, which
// start-up makes together with its folder where that folder's parent is.
const char* launcher_card_file_problem(const char* path, bool in_folder = false);

// The memory-card device's own looks at a file: one card image without the
// card header (the run uses it, not formatted); a file that holds nothing
// (empty or all zero bytes, at most one card's size), which New may format
// over once the player says so.
bool launcher_card_file_unformatted(const char* path);
bool launcher_card_file_holds_nothing(const char* path);

// The errno a save to the card at `path` would meet before it is tried (the
// file made read-only, its folder on a read-only medium): the card writer's
// own check; 0 when saves are tried. Looks only.
int launcher_card_write_refusal(const char* path);

// What of a card the run would make blank at its start is not there yet.
enum LauncherCardAbsence : u8 {
  kLauncherCardPresent = 0,
  kLauncherCardFileAbsent = 1,    // its folder is there, the file is not
  kLauncherCardFolderAbsent = 2,  // neither its folder nor the file is there
};
// Looks only: nothing is made.
LauncherCardAbsence launcher_card_absence(const char* path);
