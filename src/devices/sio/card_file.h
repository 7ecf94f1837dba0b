// Crash-safe whole-file writes for player files such as memory cards: the
// bytes go to a temporary file in the same folder, which is then renamed over
// the target, so a crash or a full disk never leaves a short card behind.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "core/psx_types.h"

// 0 when all bytes reached path; -1 (path unchanged, no temporary left) otherwise.
int card_file_write(const char* path, const u8* data, size_t len);

// The low-level write step, replaceable so tests can inject a failing disk.
typedef ssize_t (*CardFileWriteFn)(int fd, const void* buf, size_t count);
// Null restores the system's write.
SKARVEL_TEST_SEAM void card_file_set_write_fn(CardFileWriteFn fn);
