// The Genesis profile's bindings: per player the key and the gamepad input of
// each of the twelve buttons, kept in one "[input.pN]" section per player of
// settings.ini, a file the emulator core shares with its other settings.
// A change rewrites only its player's section lines and keeps every other
// line of the file.
#pragma once
#include "core/psx_types.h"

constexpr int RUI_GENESIS_PLAYERS = 4;
constexpr int RUI_GENESIS_BUTTONS = 12;  // Up Down Left Right A B C Start X Y Z Mode
// Pad inputs a binding may name: game-controller buttons and axes.
constexpr int RUI_GENESIS_PAD_BUTTONS = 32;
constexpr int RUI_GENESIS_PAD_AXES = 8;
// The file used when the path given is null or empty.
constexpr const char* kGenesisBindsDefaultFile = "settings.ini";

enum : s32 { RUI_GENESIS_PAD_NONE = 0, RUI_GENESIS_PAD_BUTTON = 1, RUI_GENESIS_PAD_AXIS = 2 };

// Every operation takes the file's path and loads it on first use (defaults,
// then the file when it exists; a missing file is not created). Players
// 0..3, buttons 0..11; outside them getters give zeros and setters do
// nothing. Keys are SDL scancodes (0 unbound, 513..517 mouse buttons). Each
// setter rewrites the player's section through a temporary beside the file;
// a file that cannot be read whole or written is left as it was, and the
// change stays in memory.
PSX_EXPORT void rui_genesis_binds_init(const char* path);
PSX_EXPORT s32 rui_genesis_binds_get_key(const char* path, int player, int button);
// type RUI_GENESIS_PAD_*, index of the button or axis, sign -1/+1 for an
// axis and 0 otherwise.
PSX_EXPORT void rui_genesis_binds_get_pad(const char* path, int player, int button, int* type, int* index,
                                          int* sign);
PSX_EXPORT void rui_genesis_binds_set_key(const char* path, int player, int button, s32 key);
// type 1 button, 2 axis (a negative direction is the axis's negative half),
// anything else unbinds; an index outside the pad's buttons or axes is
// refused.
PSX_EXPORT void rui_genesis_binds_set_pad(const char* path, int player, int button, int type, int index,
                                          int direction);
// Keys to the player's defaults (players 3 and 4 unbound), pads to the
// default pad layout.
PSX_EXPORT void rui_genesis_binds_reset(const char* path, int player);
// The index of an exact button name ("Up" .. "Mode"), -1 otherwise.
PSX_EXPORT int gen_button_by_name(const char* name);
// Rewrites player `player`'s section of the file; 1 when written.
PSX_EXPORT int gen_write_player(const char* path, int player);
