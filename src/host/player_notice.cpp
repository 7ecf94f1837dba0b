// Player-facing start-up notices (see player_notice.h).
#include "host/player_notice.h"

#include <cstdio>

#include "host/startup_settings.h"

namespace {
HostMessageBoxFn s_box = psx_sdl_message_box;
}  // namespace

void host_player_notice_set_box(HostMessageBoxFn box) { s_box = box ? box : psx_sdl_message_box; }

void host_player_notice(int kind, const char* title, const char* text) {
  std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
  std::fflush(stderr);
  if (g_startup_settings.headless || g_startup_settings.hidden_context) return;
  // Standard error keeps the text whole; the box gets lines that fit the screen.
  const std::string lines = psx_sdl_box_fit(text);
  s_box(kind, title, lines.c_str());
}

void launcher_warning(const char* title, const char* text) { host_player_notice(PSX_SDL_BOX_WARNING, title, text); }
