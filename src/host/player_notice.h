// Start-up problems the player must act on: written to standard error as
// "title: text", then shown in a message box unless the run is headless or
// its window hidden (no one would see the box, and it would block).
#pragma once
#include "core/psx_types.h"
#include "frontend/sdl_message_box.h"

// kind: PSX_SDL_BOX_INFO, _WARNING or _ERROR.
void host_player_notice(int kind, const char* title, const char* text);
// A warning notice.
void launcher_warning(const char* title, const char* text);

// While one lives with `on` (the launcher's window may open), notices go to
// the window's notice box instead (launcher_notice_post), those before the
// window waiting for it; standard error still has them at once. When the
// last one ends, the notices the window did not show are shown in boxes.
// The notices waiting for the launcher's window shown in boxes now: the
// window will not open again in this process (the program replaces itself).
void host_player_notice_show_waiting();

class HostNoticesForWindow {
 public:
  explicit HostNoticesForWindow(bool on);
  ~HostNoticesForWindow();
  HostNoticesForWindow(const HostNoticesForWindow&) = delete;
  HostNoticesForWindow& operator=(const HostNoticesForWindow&) = delete;

 private:
  bool on_;
};

// Where boxes go; tests replace it to see which boxes would be shown.
using HostMessageBoxFn = int (*)(int kind, const char* title, const char* text);
SKARVEL_TEST_SEAM void host_player_notice_set_box(HostMessageBoxFn box);
