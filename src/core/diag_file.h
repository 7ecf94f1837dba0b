// Files the program writes for diagnostics: event and fingerprint logs,
// census tables, screenshots and renderer dumps. Their paths mostly come from
// a debug client, which is local but whose paths are outside input; such a
// path is relative and stays beneath the working directory. Every writer of
// these files writes through here, so the check and the write are one step
// on open folders: nothing swapped in between a request and its write (a
// link for a folder, a link, a hard link or a FIFO at the file's name) is
// written through or waited on.
#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>

// True when path names a file inside the working directory: relative, no ".."
// component, no symbolic link on the way, its folder present, and the file
// itself absent or a regular file with no other name (never a link, a FIFO,
// a device or a folder, nor a hard link to a file elsewhere).
bool diag_path_allowed(const char* path);

// Makes the folder path with any missing parents, inside the working
// directory: relative, no ".." component, no symbolic link on the way. True
// when the folder is there afterwards.
bool diag_make_dir(const char* path);

// Writes a file through a temporary with a fresh name beside it, renamed over
// the file when complete; false when refused or not written (the temporary is
// then removed and any old file stays). The temporaries that killed writes
// left in the folder are removed by its first write of the run
// (core/file_temporaries.h). A relative path meets every rule of
// diag_path_allowed, each checked on the open folder. An absolute path is the
// program's own (a test's folder, a developer's script): its folder is taken
// as named, and the file itself meets the same rules. `fill` writes the
// content to the stream and returns true when all of it went out.
[[nodiscard]] bool diag_write_file_with(const char* path, const std::function<bool(std::FILE*)>& fill);
[[nodiscard]] bool diag_write_file(const char* path, const void* bytes, size_t length);

// The same write from a crash-signal handler, for a file `name` in the
// working directory (a bare name, no folder part): the same checks, the same
// temporaries and the same rename, through only open, openat, fstat(at),
// flock, dup, write, close, renameat and unlinkat, with no
// allocation and no stdio. Leaves the sweep of old temporaries to the
// ordinary path.
[[nodiscard]] bool diag_write_file_signal_safe(const char* name, const void* bytes, size_t length);

// Tells standard error that the diagnostic file `name` could not be written
// in the working folder. write(2) alone: safe inside a signal handler.
void diag_say_unwritten(const char* name);
