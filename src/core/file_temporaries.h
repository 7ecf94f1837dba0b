// The temporaries the program's writers make beside a file before renaming
// it into place. A write killed half-way leaves its temporary behind; the
// next write of the same file (or the first one into a folder, for writers
// of many files) removes the ones nobody writes any more.
//
// One rule tells a stale temporary from one being written: a writer holds an
// exclusive flock on its temporary from creation to rename, and the lock
// dies with its process however that ends. A temporary whose lock can be
// taken is stale. The rule holds across processes and across threads of one
// process (each open has its own lock), and a reused process id changes
// nothing.
#pragma once
#include <fcntl.h>

#include <cstddef>
#include <string>

// A folder opened only to work beneath it (the *at calls, a sweep): a folder
// that may be written but not listed still takes a file.
#if defined(O_PATH)
constexpr int kTempFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kTempFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The shapes of suffix the writers put after a temporary's prefix.
enum class TempSuffix {
  kMkstemp,     // six letters or digits (mkstemp's XXXXXX)
  kAnyMkstemp,  // the whole name is ".<x>.tmp-XXXXXX", any file's; the prefix may be empty
  kDiag,        // 1..48 of [0-9a-f.]: the checked writer's "<pid>.<n>.<hex>"
  kPartialPng,  // the whole name is "<x>.png.partial-<1..20 digits>"; the prefix may be empty
};

// True when `entry` is a temporary name of that shape after `prefix`.
bool temp_name_is_ours(const char* entry, const char* prefix, TempSuffix kind);

// Marks the temporary `name` that the caller has just created in `dir` (a
// folder descriptor) and opened as `fd`: takes the exclusive lock and checks
// that the file is still the one at that name. False when another writer or
// a sweep got to it first; the caller then closes fd and tries a fresh name,
// and must not remove the name (it is no longer its file). Uses only flock,
// fstat and fstatat: safe inside a signal handler.
[[nodiscard]] bool temp_file_claim(int dir, const char* name, int fd);

// Removes the stale temporaries in `dir` (a folder descriptor, O_PATH will
// do): every entry that temp_name_is_ours(entry, prefix, kind), is a regular
// file and is not locked by a writer. Never follows a link, never opens a
// FIFO or a device, never touches a folder. The count removed.
int temp_file_sweep(int dir, const std::string& prefix, TempSuffix kind);
