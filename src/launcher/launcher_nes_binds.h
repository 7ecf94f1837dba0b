// The NES profile's keyboard bindings (four players of eight buttons), its
// light-gun switches and the twelve camera keys of 3D-view builds, kept in
// keybinds.ini with SDL key names. The file is written whole only when it is
// missing; every later change sets its own key and keeps every other line, so
// the gamepad sections the emulator core reads survive.
#pragma once
#include "core/psx_types.h"

constexpr int RUI_NES_PLAYERS = 4;
constexpr int RUI_NES_BUTTONS = 8;  // up, down, left, right, a, b, start, select
constexpr int RUI_NES_CAMERA_BINDS = 12;
// The file used when the path given is null or empty.
constexpr const char* kNesBindsDefaultFile = "keybinds.ini";

// Every operation takes the file's path and loads it on first use: defaults,
// then the file when it exists (else the file is written whole), then any
// camera key the file lacks is added to its [camera] section. A path naming
// a folder or a pipe keeps the defaults and is never written. Players 0..3,
// buttons 0..7, camera slots 0..11; outside them getters give 0 and setters
// do nothing. Keys are SDL scancodes (0 unbound, 513..517 mouse buttons); a
// setter refuses a key the file could not name. A change that cannot be
// written stays in memory.
PSX_EXPORT void rui_nes_binds_init(const char* path);
PSX_EXPORT s32 rui_nes_binds_get(const char* path, int player, int button);
PSX_EXPORT void rui_nes_binds_set(const char* path, int player, int button, s32 key);
// Players 1 and 2 back to their defaults, players 3 and 4 unbound.
PSX_EXPORT void rui_nes_binds_reset(const char* path, int player);
PSX_EXPORT void rui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
// Both stored as 0 or 1 and written as "true" or "false".
PSX_EXPORT void rui_nes_zapper_set(const char* path, int mouse, int crosshair);
PSX_EXPORT s32 rui_nes_camera_bind_get(const char* path, int slot);
PSX_EXPORT void rui_nes_camera_bind_set(const char* path, int slot, s32 key);
PSX_EXPORT void rui_nes_camera_bind_reset(const char* path);
// A key name of the file: SDL's names and the file's aliases; 0 otherwise.
PSX_EXPORT s32 nes_kb_name_to_scancode(const char* name);
