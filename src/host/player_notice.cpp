// Player-facing start-up notices (see player_notice.h).
#include "host/player_notice.h"

#include <atomic>
#include <cstdio>

#include "core/crash_reports.h"
#include "core/unsaved_files.h"
#include "host/startup_settings.h"
#include "launcher/launcher_model.h"

namespace {
HostMessageBoxFn s_box = psx_sdl_message_box;
std::atomic<int> s_carried{0};

void show_box(int kind, const char* title, const char* text);

}  // namespace

void host_player_notice_set_box(HostMessageBoxFn box) { s_box = box ? box : psx_sdl_message_box; }

HostNoticesForWindow::HostNoticesForWindow(bool on) : on_(on) {
  if (on_) s_carried.fetch_add(1);
}

HostNoticesForWindow::~HostNoticesForWindow() {
  if (on_ && s_carried.fetch_sub(1) == 1) host_player_notice_show_waiting();
}

void host_player_notice_show_waiting() {
  for (const auto& [title, text] : TrelvanV4::launcher_notice_take_posted())
    show_box(PSX_SDL_BOX_WARNING, title.c_str(), text.c_str());
}

void host_player_notice(int kind, const char* title, const char* text) {
  std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
  std::fflush(stderr);
  if (g_startup_settings.headless || g_startup_settings.hidden_context) return;
  // A box of the desktop's takes a pad's press only as its OK, and at times
  // no key at all: while the launcher's window is or will be up, the notice
  // is shown there, on a button the pad and the keys close.
  if (s_carried.load() > 0) {
    TrelvanV4::launcher_notice_post(title, text);
    return;
  }
  show_box(kind, title, text);
}

void launcher_warning(const char* title, const char* text) { host_player_notice(PSX_SDL_BOX_WARNING, title, text); }

namespace {

void show_box(int kind, const char* title, const char* text) {
  // Standard error keeps the text whole; the box gets lines that fit the screen.
  // A run asked to end by a signal (a logout, the terminal closed) has no
  // one left to answer a box: one still to come is not shown, one open is
  // ended (psx_sdl_message_box), and the report keeps what it said.
  // A box that could not be opened (no display, a helper that refused it)
  // is no more seen than one a signal ended: the report keeps it either way.
  int shown = kPsxSdlBoxEndedByExitRequest;
  if (!psx_crash_trace_exit_requested()) {
    const std::string lines = psx_sdl_box_fit(text);
    shown = s_box(kind, title, lines.c_str());
    if (shown == 0) return;
  }
  TrelvanV4::unshown_notice_note(title, text);
  std::fprintf(stderr, "%s: not shown in a box: %s\n", title ? title : "",
               shown == kPsxSdlBoxEndedByExitRequest ? "the run was asked to end" : "no box could be opened");
  std::fflush(stderr);
}

}  // namespace
