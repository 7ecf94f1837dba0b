// The words a player reads when a choice could not be written to its file:
// one form for the launcher's window, the in-game menu and standard error,
// so every place names the file and the system's reason the same way.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace TrelvanV4 {

// A writer that will not replace a file it could not read first (the keys it
// holds would be lost) leaves this in errno; it is no system error number,
// and save_failure_text words it.
constexpr int kSaveRefusedUnread = -2;

// A writer of a one-line file (a remembered path) leaves this in errno for a
// value holding a line break, refused rather than written: read back, the
// file would name another path, cut at the break.
constexpr int kSaveRefusedLineBreak = -3;
// True when `value` cannot be kept on one line (it holds a CR or LF; the
// readers of one-line files end the line at either).
bool save_value_breaks_line(std::string_view value);

// A writer that replaces only a regular file leaves this in errno when the
// name (a link's final target) is something else: a FIFO, a device, a socket
// or a folder. The kind's type bits negated, no system error number either;
// save_failure_text words it as the readers refuse that kind.
constexpr int save_refused_kind(mode_t mode) { return -int(mode & S_IFMT); }

// A path as the player reads it: "." components and doubled separators are
// dropped ("/game/./keybinds.ini" is "/game/keybinds.ini"). ".." stays, since
// through a linked folder it need not undo the component before it.
std::string player_path_shown(const std::string& path);

// The reason part of save_failure_text for `err`.
std::string save_failure_reason(int err);

// "could not be saved: <path>: <reason>", the path as player_path_shown gives
// it and the reason strerror(err), "the write failed" when the writer left no
// error number (err 0), for kSaveRefusedUnread that the file was not read
// and so is not rewritten, and for save_refused_kind what the name is.
std::string save_failure_text(const std::string& path, int err);

}  // namespace TrelvanV4
