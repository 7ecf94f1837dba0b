// The players the local player ignores (chat hidden) or blocks (hidden
// everywhere, and the matchmaker is asked not to pair them), keyed by the
// lobby server's account id and kept in "<folder>/moderation.ini". Loaded once
// when the launcher starts and saved after every change.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

constexpr int RIRAVU_MODERATION_CAPACITY = 512;
constexpr size_t RIRAVU_MODERATION_ID_BYTES = 40;    // 39 characters and a NUL
constexpr size_t RIRAVU_MODERATION_NAME_BYTES = 64;  // 63 characters and a NUL
constexpr size_t RIRAVU_MODERATION_PATH_BYTES = 1024;
constexpr int RIRAVU_MODERATION_IGNORED = 1;
constexpr int RIRAVU_MODERATION_BLOCKED = 2;

struct RiravuModerationEntry {
  char id[RIRAVU_MODERATION_ID_BYTES];
  char name[RIRAVU_MODERATION_NAME_BYTES];  // last known display name, a label only
  s32 level;                                // 1 ignored, 2 blocked
};
static_assert(sizeof(RiravuModerationEntry) == 108);

// Empties the list, remembers "<folder>/moderation.ini" ("." for a null or
// empty folder) and reads it when it exists.
PSX_EXPORT void riravu_moderation_load(const char* folder);
// Rewrites the file whole (a temporary renamed over it); 0, or -1 before the
// first load or when it cannot be written.
PSX_EXPORT int riravu_moderation_save(void);
// Level of the first entry with the id; 0 when none.
PSX_EXPORT int riravu_moderation_level(const char* id);
PSX_EXPORT int riravu_moderation_is_ignored(const char* id);
PSX_EXPORT int riravu_moderation_is_blocked(const char* id);
// Level 1 or 2 adds or updates the id (a non-empty name replaces the label,
// its control characters stored as blanks); level 0 removes it (the last entry
// takes its place). Ids the file could not hold back (empty, over 39
// characters, a control character or '=', a leading blank, '[', '#' or ';',
// a trailing blank) are refused; a change is saved at once.
PSX_EXPORT void riravu_moderation_set(const char* id, const char* name, int level);
PSX_EXPORT int riravu_moderation_count(void);
// 1 and the entry's fields (cut to the buffers; each may be null) for a valid
// index, 0 otherwise.
PSX_EXPORT int riravu_moderation_get(int index, char* id, int id_size, char* name, int name_size, int* level);
// Blocked ids joined with ';'; returns that text's full length. buf receives
// the whole ids (with their separators) that fit beside the NUL.
PSX_EXPORT int riravu_moderation_blocked_list(char* buf, int size);
