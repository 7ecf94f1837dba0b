// The temporaries the program's writers make beside a file before renaming
// it into place. A write killed half-way leaves its temporary behind; the
// first write into a folder after the program starts removes the ones
// nobody writes any more.
//
// Every writer names its temporary ".<file>.skarvel-tmp.<pid>.<n>": hidden,
// with the program's own marker, the writer's process id and a counter, a
// name no player would give a copy of their own. A sweep removes only names
// of exactly that shape. A file name too long for that to fit in a folder's
// 255 bytes is cut (where a character begins) and ended with '~' and a hash
// of the whole name, so every file whose name fits can be written.
//
// One rule tells a stale temporary from one being written: a writer holds an
// exclusive flock on its temporary from creation to rename, and the lock
// dies with its process however that ends. A temporary whose lock can be
// taken is stale. The rule holds across processes and across threads of one
// process (each open has its own lock), and a reused process id changes
// nothing. On a file system without locks (some network and FUSE ones) the
// writer still writes, and a sweep takes a temporary for stale only when the
// process id in its name is gone and it was also last written an hour ago or
// more (a writer in another pid namespace has an id that means nothing here).
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

#include "core/psx_types.h"

// A folder opened only to work beneath it (the *at calls, a sweep): a folder
// that may be written but not listed still takes a file.
#if defined(O_PATH)
constexpr int kTempFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kTempFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Room for a temporary's name: a file name (NAME_MAX) and the writer's part.
constexpr size_t kTempNameBytes = 256 + 48;

// Writes the next temporary name for `file` to out (cap bytes with the
// terminator); the counter is shared by every writer of the process. False
// when it does not fit. No allocation: safe inside a signal handler.
bool temp_name_make(char* out, size_t cap, const char* file);

// True when `entry` is a temporary's name for `file`; for any file's when
// `file` is empty.
bool temp_name_is_ours(const char* entry, const char* file);

// Marks the temporary `name` that the caller has just created in `dir` (a
// folder descriptor) and opened as `fd`: takes the exclusive lock and checks
// that the file is still the one at that name. False when a sweep got to it
// first; the caller then closes fd and tries a fresh name, and must not
// remove the name (it is no longer its file). Where the file system has no
// locks the name's process id stands for the lock. Uses only flock, fstat
// and fstatat: safe inside a signal handler.
[[nodiscard]] bool temp_file_claim(int dir, const char* name, int fd);

// A new temporary for `file` in `dir`, created by this open (never through
// a link, never a FIFO's or a device's name) with `mode` and claimed; its
// name in tmp (kTempNameBytes). A name already taken is a killed write's
// from an earlier process with this one's id: *in_the_way is set and the
// next counter tried. -1 (errno says why) when none could be made. Safe
// inside a signal handler.
int temp_file_create(int dir, const char* file, mode_t mode, char* tmp, size_t tmp_size, bool* in_the_way);

// temp_file_create after the folder's sweep (temp_folder_sweep_once), and
// the folder swept again when a stale name was in the way. For writers
// outside a signal handler.
int temp_file_open(int dir, const char* file, mode_t mode, char* tmp, size_t tmp_size);

// Removes the stale temporaries in `dir` (a folder descriptor, O_PATH will
// do): every entry that temp_name_is_ours(entry, file), is a regular file
// with one name and whose writer is gone (its lock can be taken; where no
// lock can be had, its process has ended and it is an hour old). Never follows a link, never opens
// a FIFO or a device, never touches a folder. The count removed.
int temp_file_sweep(int dir, const char* file);

// The sweep of every file's temporaries in `dir`, run once per folder (told
// apart by device and inode) and process; later calls list nothing. `also`,
// when given, is a writer's own clean-up of the folder, run with that first
// sweep. The count removed.
int temp_folder_sweep_once(int dir, void (*also)(int dir) = nullptr);
// The same sweep now, whether or not the folder was swept before.
int temp_folder_sweep(int dir);

// Test seams: the flock the claims and sweeps call (null: the system's), to
// stand in for a file system without locks; and a fresh start, so the next
// write into any folder sweeps it again.
SKARVEL_TEST_SEAM void temp_file_set_flock(int (*fn)(int fd, int op));
SKARVEL_TEST_SEAM void temp_folders_forget(void);
