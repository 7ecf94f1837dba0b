// Crash-safe whole-file writes for memory cards, through the one durable
// writer of player files (config/atomic_file.h): the bytes go to a temporary
// file in the same folder, which is synced and then renamed over the target,
// so a crash or a full disk never leaves a short card behind, and a card keeps
// the permission bits the player gave it. A card the player made read-only
// is never written: EACCES ("Permission denied").
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "config/atomic_file.h"
#include "core/psx_types.h"

// 0 when all bytes reached path; -1 (path unchanged, no temporary left,
// errno saying why) otherwise.
[[nodiscard]] int card_file_write(const char* path, const u8* data, size_t len);

// The first half of card_file_write: the whole card written to its temporary,
// which `staged` then holds open. 0, or -1 (nothing left behind, errno saying
// why) when the bytes could not be written.
[[nodiscard]] int card_file_stage(const char* path, const u8* data, size_t len, TrelvanV4::ConfigStagedFile* staged);
// The second half: synced and renamed over the card file. 0, or -1 (the old
// file untouched, errno saying why). `staged` is empty afterwards.
[[nodiscard]] int card_file_commit(TrelvanV4::ConfigStagedFile* staged);

// Why a write of the card at `path` is refused before it starts: the file
// made read-only (EACCES), or its folder taking no new file, which the
// temporary beside the card needs (a read-only medium: EROFS; no
// permission: EACCES); 0 when a write would be tried. Looks only.
int card_file_write_refusal(const char* path);
// The folder's half of that: 0 for a folder that takes a new file or is not
// there.
int card_file_folder_refusal(const char* folder);

// The low-level write step, replaceable so tests can inject a failing disk.
typedef ssize_t (*CardFileWriteFn)(int fd, const void* buf, size_t count);
// Null restores the system's write.
SKARVEL_TEST_SEAM void card_file_set_write_fn(CardFileWriteFn fn);
// An errno the next commits fail with before they sync (a disk that breaks
// after the bytes were accepted); 0 restores real commits.
SKARVEL_TEST_SEAM void card_file_set_commit_errno(int err);
// How long each of those injected failures takes to come back, in
// milliseconds (a failing medium that refuses the sync late); 0 at once.
SKARVEL_TEST_SEAM void card_file_set_commit_delay_ms(int ms);
// While held, commits wait before they begin (a sync that has not answered
// yet), until released; false releases them.
SKARVEL_TEST_SEAM void card_file_hold_commits(bool hold);
