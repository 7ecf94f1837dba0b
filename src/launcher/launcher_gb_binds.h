// The Game Boy profiles' keyboard bindings: eight actions with two key slots
// each, kept as "keyboard.<action>.<slot>" lines of runtime_prefs.ini, a file
// the emulator core shares with its other preferences. One key drives at
// most one slot, so a key bound anew is taken from wherever it was.
#pragma once
#include "core/psx_types.h"

constexpr int RUI_GB_ACTIONS = 8;  // up, down, left, right, a, b, start, select
constexpr int RUI_GB_SLOTS = 2;
// Keys are SDL scancodes below this; 0 is unbound.
constexpr s32 RUI_GB_KEY_CODES = 512;
// The file the front uses when no keybinds path is given.
constexpr const char* kGbBindsDefaultFile = "runtime_prefs.ini";

// Every operation loads on first use: the defaults, then (for a non-null
// path) the file when it exists, then every key held by more than one slot
// is left to one of them. Actions 0..7, slots 0..1; outside them getters give
// 0 and setters do nothing. Setters ignore keys outside 0..511, take the key
// from every other slot first and, for a non-null path, rewrite the file
// through a temporary beside it (a file that cannot be read whole or written
// is left as it was; the change stays in memory).
PSX_EXPORT void rui_gb_binds_init(const char* path);
PSX_EXPORT s32 rui_gb_binds_get(const char* path, int action);
PSX_EXPORT s32 rui_gb_binds_get_slot(const char* path, int action, int slot);
PSX_EXPORT void rui_gb_binds_set(const char* path, int action, s32 key);
PSX_EXPORT void rui_gb_binds_set_slot(const char* path, int action, int slot, s32 key);
PSX_EXPORT void rui_gb_binds_reset(const char* path);
// Clears a non-zero key from both slots of every other action and from the
// other slot of `action`.
PSX_EXPORT void gb_take_key(s32 key, int action, int slot);
// Rewrites the eight actions' lines of the file, keeping every other line;
// 1 when written.
PSX_EXPORT int gb_write_prefs(const char* path);
