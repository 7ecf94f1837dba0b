// The desktop's file dialogs for the launcher: open file (with a check that
// the chosen file matches the picker's filter), save file and select folder,
// shown by zenity when it is on PATH, and the start-up self-test of the open
// dialog. A dialog that cannot be shown answers -1 so the caller opens the
// launcher's built-in browser instead. Main thread; the launcher_try_ forms
// block, the window's own (launcher_desktop_dialog_) do not.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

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

// `pattern` ("*.cue") with each ASCII letter as a bracket of both its cases
// ("*.[cC][uU][eE]"): the dialog's filter matches names case by case, and
// a first-time player's GAME.CUE or SCPH1001.BIN must be listed.
std::string launcher_pattern_any_case(const char* pattern);

enum LauncherDialogKind { kLauncherDialogOpenFile = 0, kLauncherDialogSaveFile = 1, kLauncherDialogFolder = 2 };
// launcher_desktop_dialog_poll's answer while the dialog is still open.
constexpr int kLauncherDialogOpen = 2;

// A desktop dialog the launcher's window goes on drawing beside: the window
// never waits behind it, and looks at it once a frame.
struct LauncherDesktopDialog {
  pid_t pid = -1;
  int fd = -1;
  int kind = kLauncherDialogOpenFile;
  int out_size = 0;
  std::string answer;
  std::vector<std::string> patterns;
};

// Starts the dialog of `kind` (arguments as the launcher_try_ forms take
// them; `offered` for a save, or the folder a folder dialog opens in; a path
// of out_size bytes or more is refused) without waiting for it. False when it could not be started or
// `d` holds one already.
bool launcher_desktop_dialog_start(LauncherDesktopDialog* d, int kind, const char* title,
                                   const char* const* patterns, int count, const char* description,
                                   const char* offered, int out_size);
// What the dialog has answered, never waiting: kLauncherDialogOpen while it
// is open; then 1 with the path in *path, 0 cancelled or refused (*warning
// then says why to the player: a file outside the filter, a path too long),
// -1 a dialog that could not run (the caller opens the built-in browser).
int launcher_desktop_dialog_poll(LauncherDesktopDialog* d, std::string* path, std::string* warning);
// Ends an open dialog (SIGTERM, then SIGKILL past a grace time) and reaps it.
void launcher_desktop_dialog_end(LauncherDesktopDialog* d);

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
