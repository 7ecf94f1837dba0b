// The desktop's file dialogs for the launcher: open file (with a check that
// the chosen file matches the picker's filter), save file and select folder,
// shown by zenity when it is on PATH, and the start-up self-test of the open
// dialog. A dialog that cannot be shown answers -1 so the caller opens the
// launcher's built-in browser instead. Main thread; each dialog blocks.
#pragma once
#include "core/psx_types.h"

namespace TrelvanV4 {

// 1 when zenity is on PATH.
int launcher_native_file_picker_available();

// Each empties `out` first. 1: a path was chosen and accepted (copied, cut to
// out_size); 0: cancelled or, for the open dialog, a file outside the filter
// (after a warning box); -1: `out` null or out_size below 1, or the dialog
// could not be shown (not found, killed, or an unexpected exit status).
// Patterns are "*.ext", "*" or "*.*"; count below 1 means none.
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, int out_size);
// The save dialog asks before it returns a file that exists, naming it;
// `offered` (folder, or folder and name) is where it opens.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* out, int out_size, const char* offered = nullptr);
int launcher_try_pick_folder(const char* title, char* out, int out_size);

// With RIRAVU_UI_PICKER_SELFTEST set to anything but "", "0" or "false":
// shows the open dialog once, prints what came back on standard output and
// returns 1 (the launcher then opens no window); otherwise 0.
int launcher_file_picker_selftest();

}  // namespace TrelvanV4

// The exported forms: 1 when a path was chosen, else 0.
PSX_EXPORT int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                                  char* out, int out_size);
PSX_EXPORT int launcher_pick_save_file(const char* title, const char* const* patterns, int count,
                                       const char* description, char* out, int out_size);
PSX_EXPORT int launcher_pick_folder(const char* title, char* out, int out_size);
// The open dialog titled "Select game file", without filters.
PSX_EXPORT int launcher_pick_rom(char* out, int out_size);
