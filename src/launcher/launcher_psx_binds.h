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

// True for 0 (unbound) and for a code a binding file can name: a code that
// would be written "None" would come back unbound, so the stores that write
// key names bind only these.
bool launcher_key_nameable(s32 key);

// Every operation takes the path of keybinds.ini and loads it on first use.
// Players 0..4, controls 0..23; outside them getters give 0 and setters do
// nothing. A setter writes the file at once and answers 0 when it could not
// (errno says why): the table then goes back to what the file holds, since
// the game reads the file and a key shown must be the key in force. 1 when
// the file holds the table, or nothing was asked to change.
PSX_EXPORT void rui_psx_binds_init(const char* path);
PSX_EXPORT s32 rui_psx_binds_get(const char* path, int player, int control);
PSX_EXPORT [[nodiscard]] int rui_psx_binds_set(const char* path, int player, int control, s32 key);
PSX_EXPORT s32 rui_psx_binds_get_slot(const char* path, int player, int control, int slot);
PSX_EXPORT [[nodiscard]] int rui_psx_binds_set_slot(const char* path, int player, int control, int slot, s32 key);
PSX_EXPORT [[nodiscard]] int rui_psx_binds_save(const char* path);
PSX_EXPORT [[nodiscard]] int rui_psx_binds_reset(const char* path, int player);

// Writes the whole file (a temporary renamed over it); 1 when written, 0 when
// it could not be.
PSX_EXPORT [[nodiscard]] int psx_kb_write_ini(const char* path);
PSX_EXPORT s32 psx_kb_name_to_scancode(const char* name);

// The gamepad profiles of input.ini with the PlayStation layout; the first
// argument is the path of input.ini.
PSX_EXPORT int rui_psx_pad_binds_init(const char* path);
PSX_EXPORT void rui_psx_pad_binds_label(const char* path, const char* guid, int button, char* out, int size);
PSX_EXPORT [[nodiscard]] int rui_psx_pad_binds_set(const char* path, const char* guid, int button, int type, int index,
                                      int direction);
PSX_EXPORT [[nodiscard]] int rui_psx_pad_binds_reset(const char* path, const char* guid);
PSX_EXPORT [[nodiscard]] int rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
PSX_EXPORT [[nodiscard]] int rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                               int deadzone);
PSX_EXPORT [[nodiscard]] int rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
PSX_EXPORT [[nodiscard]] int rui_psx_pad_binds_delete(const char* path, const char* guid);
PSX_EXPORT int rui_psx_pad_binds_known_count(const char* path);
PSX_EXPORT int rui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                                          int name_size);
PSX_EXPORT void rui_psx_pad_binds_name(const char* path, const char* guid, char* out, int size);
PSX_EXPORT int rui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
PSX_EXPORT int rui_psx_pad_binds_deadzone(const char* path, const char* guid);
