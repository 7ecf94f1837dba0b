// Pieces the lobby room's two files share: the room as one frame sees it,
// the seat tables, and the room's status-line writer.
#pragma once
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// Which table a seat table draws.
constexpr int kLobbySeatTable = 0;
constexpr int kLobbySpectatorTable = 1;
// Row height of the seat tables.
constexpr float kLobbyRowHeight = 42.0f;
// The payload a dragged row carries: its 4-byte slot number.
constexpr const char* kLobbyMemberPayload = "NETPLAY_MEMBER_SLOT";

// One frame of the room: the model, its theme, the table and the snapshot
// the frame built.
struct LobbyRoom {
  LauncherModel* m;
  const LauncherTheme* th;
  const RiravuLauncherCNetplayCallbacks* cb;
  const LobbySnapshot* snap;
  bool psx;  // the psx profile: memory-card and BIOS lines
};

inline ImVec4 lobby_col(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
inline ImU32 lobby_u32(const ThemeColor& c, float alpha = 1.0f) {
  return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha));
}

// Formats into the model's lobby status line, cut to its 160 bytes without
// splitting a UTF-8 character.
void lobby_say(LauncherModel* m, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// One seat table: rows first..end-1 of the seats (kLobbySeatTable) or of the
// spectator slots (kLobbySpectatorTable), titled when `title` is given.
void draw_lobby_seats(const LobbyRoom& room, const char* table_id, const char* title, int table, int first,
                      int end);

// What dropping the row of slot `from` on the row of slot `to` asks of the
// table (seat moves, seat requests and swap requests).
void lobby_drop(const LobbyRoom& room, int from, int to);

}  // namespace TrelvanV4
