// The launcher's side of the PlayStation keyboard bindings: five players, a
// primary and a secondary key per DualShock control, kept in keybinds.ini in
// the format the game's own keyboard reader reads and regenerates. Key names
// are read and written by the runtime's own functions, so both readers agree.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

constexpr int RUI_PSX_KB_PLAYERS = 5;
constexpr int RUI_PSX_KB_CONTROLS = 24;
// Labels of the binding views are 32-byte fields.
constexpr size_t RUI_KEY_LABEL_BYTES = 32;

// The label of a key code: "(unbound)" for 0 and codes SDL cannot name,
// "Mouse1".."Mouse5" for 513..517, else SDL's scancode name; cut to 31
// characters and to `size`.
PSX_EXPORT void scancode_label(s32 code, char* out, size_t size);

// Every operation takes the path of keybinds.ini and loads it on first use.
// Players 0..4, controls 0..23; outside them getters give 0 and setters do
// nothing.
PSX_EXPORT void rui_psx_binds_init(const char* path);
PSX_EXPORT s32 rui_psx_binds_get(const char* path, int player, int control);
PSX_EXPORT void rui_psx_binds_set(const char* path, int player, int control, s32 key);
PSX_EXPORT s32 rui_psx_binds_get_slot(const char* path, int player, int control, int slot);
PSX_EXPORT void rui_psx_binds_set_slot(const char* path, int player, int control, int slot, s32 key);
PSX_EXPORT void rui_psx_binds_save(const char* path);
PSX_EXPORT void rui_psx_binds_reset(const char* path, int player);

// Writes the whole file (a temporary renamed over it); 1 when written, 0 when
// it could not be.
PSX_EXPORT int psx_kb_write_ini(const char* path);
PSX_EXPORT s32 psx_kb_name_to_scancode(const char* name);
