// Opening the files a player names (discs, cards, game descriptions, artwork)
// for reading. A path can name a FIFO, a socket, a device or a folder as
// easily as a file; opening a FIFO waits for a writer that never comes, and a
// device or folder has no size to read. Every such path is opened here: the
// kind is checked first and again on the open descriptor, and the open never
// waits.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace TrelvanV4 {

// A file's modification time in nanoseconds; the field is spelled apart on
// macOS.
inline int64_t stat_mtime_ns(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct PlayerFileOpen {
  int fd = -1;               // open for reading (blocking reads), or -1
  uint64_t size = 0;         // bytes in the file (a block device: to its end)
  bool block_device = false;
  int open_errno = 0;        // the open's own error (ENOENT: nothing there), else 0
  std::string error;         // for the player, naming the path; empty when fd is open
};

// Opens `path` for reading when it names a regular file, or a block device
// (a disc in a drive) when `allow_block_device`; anything else is refused with
// a reason and never opened in a way that can wait. The caller closes fd.
PlayerFileOpen player_file_open(const std::string& path, bool allow_block_device = false);
// Why `path` is not a regular file in a few words ("a folder, not a file",
// "a pipe (FIFO), not a file"); null for a regular file or nothing there.
const char* player_path_kind_refusal(const std::string& path);

// The same check as a "rb" stream; null with the reason in `why`.
std::FILE* player_file_fopen(const std::string& path, std::string* why, bool allow_block_device = false);

// Largest settings text file read (key bindings, the moderation list,
// config.ini, a game's saved options): these hold a few hundred short lines,
// some kilobytes; a file far past that is no such file, and is refused on its
// size before a byte is read.
constexpr uint64_t kPlayerTextFileMaxBytes = uint64_t(1) << 20;

// Reads a whole regular file of at most `max_bytes`; the size is checked on the
// open file before anything is read. False with the reason in `why` (out is
// then empty) and the open's own error in `open_errno` (ENOENT: nothing there;
// 0 when the file opened or was refused by kind or size).
bool player_file_read_all(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* out,
                          std::string* why, int* open_errno = nullptr);

// The file a writer that keeps its lines is about to replace, read whole
// into `out` (empty when nothing is there, or a link to nothing). False, with errno
// kSaveRefusedUnread, when something is there that was not read (a folder,
// a FIFO, one over `max_bytes`) or is in a text encoding the line readers
// refuse: writing over it would lose what the player put there.
bool player_file_read_for_rewrite(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* out);
// True when `path` (a link's target for a link) is a regular file holding
// exactly `bytes`. A writer with nothing new for the file leaves it alone:
// its bytes, time and links stay as they were, and a folder that cannot be
// written has no failure to tell.
bool player_file_holds(const std::string& path, const std::string& bytes);
// Length of a UTF-8 byte-order mark at the start of `data` (3, or 0 when there
// is none). Editors put one before the first line of a text file the player
// saves; every reader of such a file skips it, or the first line (often the
// first section header) would not be seen.
size_t text_bom_length(const void* data, size_t size);
// Why bytes read from a text file are no text the line readers take (UTF-16
// with or without its byte-order mark; a NUL, or a byte-order mark, anywhere
// past the start, as in two files joined), or null: read as lines, such a file
// would be taken as holding nothing, and a writer that keeps its lines would
// add UTF-8 ones to it.
const char* text_encoding_refusal(const void* data, size_t size);
// Removes a leading byte-order mark from NUL-terminated text in place (the
// first line of a one-line file); returns the text's new length.
size_t text_cut_bom(char* text);
// The bytes of a text file as text, past a leading byte-order mark.
std::string player_file_text(const std::vector<uint8_t>& bytes);

// Reads the file as player_file_read_all does, and refuses it as no text
// (a text_encoding_refusal, naming the file in `why`, open_errno EILSEQ)
// the way player_file_each_line does; `bytes` still holds a leading
// byte-order mark (player_file_text drops it).
bool player_file_read_text(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                           std::string* why, int* open_errno = nullptr);

// Reads the file as player_file_read_all does, then calls `line` with each
// line without its newline (nor the CR of a CRLF end, nor a leading
// byte-order mark), cut to `max_line` bytes (the rest of a longer
// line is dropped, never read as a line of its own); the text is
// NUL-terminated and may be changed in place. False, with no line given, when
// the file is not read, and for a text_encoding_refusal (open_errno EILSEQ
// then, so the caller can set the file aside rather than write over it).
bool player_file_each_line(const std::string& path, uint64_t max_bytes, size_t max_line,
                           const std::function<void(char* line)>& line, std::string* why,
                           int* open_errno = nullptr);

// A player file that was there but refused on reading, so its defaults (or
// what the reader already held) stay in force: `head` says which and what
// follows ("Keyboard bindings not read, defaults used"), `why` is the
// reader's reason naming the file. Said on standard error at once as
// "[area] head: why", and kept for the launcher's window, since a player
// started from a desktop entry never sees standard error. A reason already
// kept is not kept twice (two readers of one file), and at most
// kPlayerFileNotesKept are kept.
constexpr size_t kPlayerFileNotesKept = 8;
void player_file_note_not_read(const char* area, const char* head, const std::string& why);

// The notes kept since the last call, one a line, oldest first ("" when
// none); they are forgotten.
std::string player_file_take_notes();

// Reads the o->size bytes of a file opened by player_file_open and closes it
// (o->fd is -1 afterwards). False with the reason in `why` (o->error when it
// never opened; out is then empty).
bool player_file_read_opened(PlayerFileOpen* o, const std::string& path, std::vector<uint8_t>* out,
                             std::string* why);

// Why a thing of this kind is no player file ("a pipe (FIFO), not a file"),
// or null for a regular file (or an allowed block device): the one wording
// of the refusal, for the readers and for the writer that will replace only
// a regular file (core/save_failure.h).
const char* player_kind_refusal(mode_t mode, bool allow_block_device = false);

// Why a path that exists is refused ("\"x\" is a folder, not a file", ...),
// or "" when it names a regular file (or an allowed block device) or nothing.
std::string player_path_refusal(const std::string& path, bool allow_block_device = false);

}  // namespace TrelvanV4
