// The netplay views over a scripted table in real ImGui frames: the match
// timing the host's PLAY picks from the seats' pings, the lobby list's rows
// and their Join, the network settings file read once from the working
// folder, the players online with the moderation list, the saved sign-in
// check of the mode chooser, the follow rule, and this program's own
// configuration, in which nothing of it is drawn or called.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_debug_script.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "netplay_front_fixture.h"
#include "support/scoped_env.h"

namespace {

using namespace TrelvanV4;
using launcher_test::np_lobby;
using netplay_test::NetplayFront;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own and a base
// for the fixtures below.
class NetplayViews : public NetplayFront {};

// ---- Match timing ---------------------------------------------------------------

struct TimingCase {
  const char* what;
  // Seat 0 is filled even when its ping is -1, which is how an unmeasured but present player is
  // tested. A -1 in the other two places means the seat stays empty.
  int pings[3];        // seat pings; a negative one is not measured
  int excluded_ping;   // a spectator's ping, never counted (-1: none)
  bool link;
  int manual_delay;    // 0: automatic, else kept as set by hand
  int manual_window;   // 0: automatic, else kept as set by hand
  int delay, window;   // expected; window -1: not set
};

// On one console the expected delays fit 4 plus one for each full 33 ms in the ping less 1, capped
// at 20: 34 gives 5, 528 gives 19, 529 gives 20. With linked consoles the steps differ, and an
// automatic window is the delay plus 4, as in 8 and 12 for 130 ms. That also holds for a delay set
// by hand: 2 gives 6.
TEST_F(NetplayViews, StartMatchPicksDelayAndWindowFromTheWorstPing) {
  const TimingCase cases[] = {
      {"one console, no ping", {0, -1, -1}, -1, false, 0, 0, 4, -1},
      {"one console, 32 ms", {10, 32, -1}, -1, false, 0, 0, 4, -1},
      {"one console, 34 ms", {34, 5, -1}, -1, false, 0, 0, 5, -1},
      {"one console, last stepped ping", {528, -1, -1}, -1, false, 0, 0, 19, -1},
      {"one console, first capped ping", {529, -1, -1}, -1, false, 0, 0, 20, -1},
      {"one console, 600 ms", {600, -1, -1}, -1, false, 0, 0, 20, -1},
      {"unmeasured seats count as 0", {-1, -1, -1}, -1, false, 0, 0, 4, -1},
      {"a spectator's ping is left out", {30, -1, -1}, 600, false, 0, 0, 4, -1},
      {"link, 49 ms", {49, -1, -1}, -1, true, 0, 0, 4, 8},
      {"link, 50 ms", {50, -1, -1}, -1, true, 0, 0, 5, 9},
      {"link, 130 ms", {130, 20, -1}, -1, true, 0, 0, 8, 12},
      {"link, 199 ms", {199, -1, -1}, -1, true, 0, 0, 9, 13},
      {"link, 200 ms", {200, -1, -1}, -1, true, 0, 0, 10, 14},
      {"link, delay 2 by hand", {130, -1, -1}, -1, true, 2, 0, 2, 6},
      {"link, delay 12 by hand", {130, -1, -1}, -1, true, 12, 0, 12, 16},
      {"link, window by hand", {130, -1, -1}, -1, true, 0, 9, 8, 9},
      {"one console, delay by hand", {600, -1, -1}, -1, false, 7, 0, 7, -1},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake keeps its log across rows, so it is emptied here; otherwise a setter skipped in
    // this row would show the previous row's call.
    fake_.calls.clear();
    LobbySnapshot snap{};
    for (int i = 0; i < 3; ++i) {
      if (c.pings[i] == -1 && i > 0) continue;
      snap.seats[i] = launcher_test::np_member(i, "P");
      snap.seats[i].latency_ms = c.pings[i];
      snap.seat_present[i] = 1;
    }
    if (c.excluded_ping >= 0) {
      // Seat 3 lies beyond the three seats filled from pings, so the spectator never replaces a
      // player. With 600 ms here and 30 ms in seat 0 the delay must still be 4.
      snap.seats[3] = launcher_test::np_member(3, "S");
      snap.seats[3].latency_ms = c.excluded_ping;
      snap.seats[3].spectator = 1;
      snap.seat_present[3] = 1;
    }
    snap.linked_consoles = c.link ? 1 : 0;
    m_->lobby_manual_delay = c.manual_delay ? 1 : 0;
    // Automatic rows start from 3, a value no row expects, so a delay or window that was left
    // uncalculated shows up as a mismatch.
    m_->lobby_input_delay = c.manual_delay ? c.manual_delay : 3;
    m_->lobby_manual_prediction = c.manual_window ? 1 : 0;
    m_->lobby_input_prediction = c.manual_window ? c.manual_window : 3;
    fake_.ret["match_flag_source"] = 1;
    np_lobby_start_match(m_, &table_, snap);
    EXPECT_EQ(m_->lobby_input_delay, c.delay);
    EXPECT_EQ(fake_.last("set_link_mode"), std::string("set_link_mode|") + (c.link ? "1" : "0"));
    // A delay set by hand is kept in the model and not sent again, so the log has no such call and
    // last() gives an empty text.
    EXPECT_EQ(fake_.last("set_input_delay"), c.manual_delay ? "" : "set_input_delay|" + std::to_string(c.delay));
    if (c.window >= 0) {
      EXPECT_EQ(m_->lobby_input_prediction, c.window);
    }
    // The window goes to the table only for linked consoles with an automatic window. In the other
    // rows the setter must stay silent, even where the model holds a window set by hand.
    const bool window_set = c.link && !c.manual_window;
    EXPECT_EQ(fake_.last("set_input_prediction"), window_set ? "set_input_prediction|" + std::to_string(c.window) : "");
    // The source answers 1 in each row and the setter receives 0, so the flag arrives inverted.
    EXPECT_EQ(fake_.last("set_match_flag"), "set_match_flag|0");
    EXPECT_EQ(fake_.count("start_match"), 1);
  }
}

// The status line follows what start_match returns: -1 gives the refusal, 0 the starting text. The
// snapshot has no seats at all, so it is the table's answer, not a count of players, that decides
// here.
TEST_F(NetplayViews, StartMatchSaysWhetherItStarted) {
  LobbySnapshot snap{};
  fake_.ret["start_match"] = -1;
  np_lobby_start_match(m_, &table_, snap);
  EXPECT_STREQ(m_->lobby_status, "Could not start lobby (need at least two players, or server rejected start).");
  // Without a match flag source the setter is told 0 (the source counts as 1).
  table_.match_flag_source = nullptr;
  fake_.ret["start_match"] = 0;
  np_lobby_start_match(m_, &table_, snap);
  EXPECT_STREQ(m_->lobby_status, "Starting match\xE2\x80\xA6");
  EXPECT_EQ(fake_.last("set_match_flag"), "set_match_flag|0");
  // Without a start operation the match cannot start.
  table_.start_match = nullptr;
  // An empty start slot takes the same path as a refusal and must replace the "Starting match"
  // text left by the call before.
  np_lobby_start_match(m_, &table_, snap);
  EXPECT_STREQ(m_->lobby_status, "Could not start lobby (need at least two players, or server rejected start).");
}

// ---- The lobby list -----------------------------------------------------------------

class LobbyList : public NetplayViews {
 protected:
  void SetUp() override {
    NetplayViews::SetUp();
    // 1 is the LAN and direct list, 2 the online one. Tests that need online behaviour switch to 2
    // themselves.
    m_->lobby_kind = 1;
    m_->lobby_list_pending = 1;
    m_->view = LAUNCHER_VIEW_NETPLAY;
    // The order matters to the tests below, which select by position: this lobby is 0 and "Link
    // room" is 2. Its empty name is what the list shows as "Unnamed lobby".
    LobbyListEntry open = np_lobby("lan:10.0.0.2:7777", "", 1, 2);
    LobbyListEntry locked = np_lobby("lan:10.0.0.3:7777", "Locked room", 1, 2, 1);
    LobbyListEntry linked = np_lobby("abc", "Link room", 2, 4);
    linked.linked_consoles = 1, linked.latency_ms = 42;
    linked.spectators_enabled = 1, linked.spectator_capacity = 4, linked.spectators = 1;
    // The name is made of printf conversions, so passing it to a text call as the format would
    // garble the row or crash.
    LobbyListEntry both = np_lobby("def", "%s%n%x", 1, 4, 1);
    both.linked_consoles = 1;
    both.spectators_enabled = 1;  // no slots: shown as "No"
    fake_.lobbies = {open, locked, linked, both};
  }
  // Draws from the current model each time it runs, so one test can change the model between
  // frames and keep using the same body.
  std::function<void()> body() {
    return [this] { draw_netplay_view(m_, ui_.theme()); };
  }
};

TEST_F(LobbyList, RowsShowNameTagsSpectatorsAndLatency) {
  // ImGui sizes windows and columns from the frame before, so the text is taken from the second
  // frame, once the layout has settled.
  ui_.frame(body());
  const std::string text = ui_.frame(body());
  EXPECT_NE(text.find("Unnamed lobby"), std::string::npos) << text;
  EXPECT_NE(text.find("Locked room  [locked]"), std::string::npos) << text;
  EXPECT_NE(text.find("Link room  [DIZ-Avur]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Link room  [DIZ-Avur] [locked]"), std::string::npos) << text;
  // A server's name is a text, never a format.
  EXPECT_NE(text.find("%s%n%x  [DIZ-Avur] [locked]"), std::string::npos) << text;
  EXPECT_NE(text.find("1/4"), std::string::npos) << text;  // the link room's spectators
  EXPECT_NE(text.find("42 ms"), std::string::npos) << text;
  const std::string all = drawn();
  size_t no = 0;
  // Counts "No" as a whole word by requiring a space, a line break or the end of the text after
  // it; otherwise words that merely begin with those letters would be counted too.
  for (size_t at = all.find("No"); at != std::string::npos; at = all.find("No", at + 1))
    if (all.compare(at, 3, "No ") == 0 || all.compare(at, 3, "No\n") == 0 || at + 2 == all.size()) ++no;
  EXPECT_EQ(no, 3u) << all;  // three lobbies without spectator slots
  // The bytes are the UTF-8 form of an em dash, drawn in place of a latency. Of the four lobbies
  // only the link room has one, 42 ms.
  EXPECT_EQ(ui_.drawn("\xE2\x80\x94").size(), 3u);  // three unknown latencies
  for (const auto& d : ui_.drawn("\xE2\x80\x94")) EXPECT_EQ(d.colour, ImGui::ColorConvertFloat4ToU32(panel_colour(ui_.theme()->text_dim)));
  EXPECT_EQ(fake_.last("set_browse_mode"), "set_browse_mode|1");
  // Two frames were drawn, so the table must have been pumped at least twice.
  EXPECT_GE(fake_.count("pump"), 2);
}

TEST_F(LobbyList, NoLobbiesSaysSo) {
  fake_.lobbies.clear();
  ui_.frame(body());
  EXPECT_NE(ui_.frame(body()).find("No lobbies yet - host one."), std::string::npos);
}

TEST_F(LobbyList, JoinWaitsForANetplayReadyDisc) {
  disc_ready(false);
  ui_.frame(body());
  ui_.frame(body());
  // The header's "Join" is the first; then the rows' buttons (the first lobby's is open).
  ImRect r;
  // Index 1 asks for the second match, which skips the column header and lands on the first row's
  // button.
  ASSERT_TRUE(ui_.find_text("Join", &r, 1));
  ui_.io().MousePos = r.GetCenter();
  ui_.frame(body());
  // Read from ImGui's internals: it tells whether the item under the pointer is disabled. Hovering
  // is worked out while drawing, so a frame has to run after the pointer moves.
  EXPECT_TRUE(GImGui->HoveredIdDisabled);
  ui_.click(r.GetCenter(), body());
  EXPECT_EQ(fake_.count("join_lobby"), 0);  // the click only selects the row under it
  disc_ready(true);
  // The refused click still selected row 0. Clearing the selection makes the check below prove
  // that the second click selected it again.
  m_->lobby_selected = -1;
  ui_.frame(body());
  ui_.io().MousePos = r.GetCenter();
  ui_.frame(body());
  EXPECT_FALSE(GImGui->HoveredIdDisabled);
  ui_.click(r.GetCenter(), body());
  EXPECT_EQ(m_->lobby_selected, 0);
  EXPECT_GE(fake_.count("join_lobby"), 1);
}

TEST_F(LobbyList, AClickSelectsADoubleClickJoins) {
  disc_ready(true);
  // An old status gives the click something to clear; selecting a row must empty it.
  copy_str(m_->lobby_status, sizeof m_->lobby_status, "old news");
  ui_.frame(body());
  ui_.frame(body());
  ui_.park_pointer();
  ImRect r;
  ASSERT_TRUE(ui_.find_text("Link room", &r));
  ui_.click(r.GetCenter(), body());
  EXPECT_EQ(m_->lobby_selected, 2);
  EXPECT_STREQ(m_->lobby_status, "");
  EXPECT_EQ(fake_.count("join_lobby"), 0);
  // The second press of a double click joins (the rows moved up with the status gone).
  ui_.park_pointer();
  ui_.frame(body());
  // Looked up again because the row moved when the status line above it went away; the earlier
  // rectangle would point at another place.
  ASSERT_TRUE(ui_.find_text("Link room", &r));
  ImGuiIO& io = ui_.io();
  io.MousePos = r.GetCenter();
  ui_.frame(body());
  // ImGui samples the button once per frame, so each press and each release needs a frame of its
  // own. Two presses at the same spot in quick succession make the double click.
  io.MouseDown[0] = true;
  ui_.frame(body());
  io.MouseDown[0] = false;
  ui_.frame(body());
  io.MouseDown[0] = true;
  ui_.frame(body());
  io.MouseDown[0] = false;
  ui_.frame(body());
  EXPECT_EQ(m_->lobby_selected, 2);
  EXPECT_GE(fake_.count("join_lobby"), 1);
}

// ---- The network settings file ----------------------------------------------------

void write_settings(const std::string& text) {
  // The path is relative, so the file lands in the working folder. It is written in binary mode to
  // keep the "\r\n" of the test text as it stands.
  std::filesystem::create_directories("saves/netplay");
  std::ofstream(kNpSettingsPath, std::ios::binary) << text;
}

TEST_F(LobbyList, NetworkSettingsAreReadOncePerProcess) {
  // A line longer than 319 characters is cut there; its tail is no line.
  const std::string long_line = "note=" + std::string(314, 'y') + "preferred_port=9999";
  // Mixes the forms the reader has to cope with: a carriage return that must not end up in the
  // address, an empty value, an unknown key, a line without "=", and a last line without a line
  // break, which still counts.
  write_settings("lobby_url=lobby.example:7000\r\n"
                 "preferred_ip=10.1.2.3\n"
                 "preferred_port=\n"  // empty: ignored
                 "colour=red\n"       // unknown: ignored
                 "noequals\n" +
                 long_line + "\npreferred_port=7781");
  ui_.frame(body());
  EXPECT_STREQ(m_->lobby_url, "lobby.example:7000");
  EXPECT_STREQ(m_->lobby_preferred_ip, "10.1.2.3");
  EXPECT_STREQ(m_->lobby_port, "7781");
  EXPECT_EQ(fake_.count("set_lobby_server_address"), 1);
  EXPECT_EQ(fake_.last("set_lobby_server_address"), "set_lobby_server_address|lobby.example:7000");

  // The file now holds other values, but the next frame must keep the first ones and must not send
  // the address to the table again.
  write_settings("lobby_url=other.example\npreferred_port=1234\n");
  ui_.frame(body());
  EXPECT_STREQ(m_->lobby_url, "lobby.example:7000");
  EXPECT_STREQ(m_->lobby_port, "7781");
  EXPECT_EQ(fake_.count("set_lobby_server_address"), 1);
}

TEST_F(LobbyList, AFileWithoutAUrlLeavesTheServerAlone) {
  // Each line stands on its own: the empty address is ignored while the port after it is still
  // taken.
  write_settings("lobby_url=\npreferred_port=7790\n");
  ui_.frame(body());
  EXPECT_STREQ(m_->lobby_port, "7790");
  EXPECT_EQ(fake_.count("set_lobby_server_address"), 0);
}

TEST_F(LobbyList, AFifoAtTheSettingsPathIsRefusedWithoutWaiting) {
  // Nothing ever writes to the pipe: a plain open for reading would block the frame.
  std::filesystem::create_directories("saves/netplay");
  // A FIFO with no writer. Opening one for reading normally waits until a writer appears, so a
  // reader that does not check the kind of file would hang this test, not fail it.
  ASSERT_EQ(mkfifo(kNpSettingsPath, 0600), 0);
  ui_.frame(body());
  std::filesystem::remove(kNpSettingsPath);
  // The default port shows that nothing was taken from the pipe.
  EXPECT_STREQ(m_->lobby_port, "7777");
  EXPECT_EQ(fake_.count("set_lobby_server_address"), 0);
}

TEST_F(LobbyList, WithoutAFileTheDefaultsStay) {
  ui_.frame(body());
  EXPECT_STREQ(m_->lobby_port, "7777");
  EXPECT_EQ(fake_.count("set_lobby_server_address"), 0);
}

TEST_F(LobbyList, AnEmptyNameOpensThePlayerNameDialogOnce) {
  m_->settings.player_name[0] = '\0';
  ui_.frame(body());
  EXPECT_TRUE(m_->name_prompt_open);
  EXPECT_STREQ(m_->name_prompt_input, "");
  // Closes the dialog while the name is still empty. The next frame must not open it again, or a
  // player who dismissed it could never reach the list.
  m_->name_prompt_open = 0;
  ui_.frame(body());
  EXPECT_FALSE(m_->name_prompt_open);
}

// ---- Players online -----------------------------------------------------------------

NetplayOnlinePlayer online(const char* name, const char* account, int self = 0, int in_lobby = 0, int hosting = 0) {
  // Starts from zeros and copies the texts within their fields. The lobby name is set for every
  // player, even one who is not in a lobby.
  NetplayOnlinePlayer p{};
  copy_str(p.name, sizeof p.name, name);
  copy_str(p.account_id, sizeof p.account_id, account);
  copy_str(p.lobby_name, sizeof p.lobby_name, "Room of Tess");
  p.self = self, p.in_lobby = in_lobby, p.hosting = hosting;
  return p;
}

TEST_F(LobbyList, BlockedPlayersNeverShowThePlayerAlways) {
  m_->lobby_kind = 2;
  // The player's own account is put on the blocked list on purpose: the row marked as self has to
  // stay visible all the same.
  riravu_moderation_set("acct-me", "Me", RIRAVU_MODERATION_BLOCKED);
  riravu_moderation_set("acct-bad", "Bad", RIRAVU_MODERATION_BLOCKED);
  riravu_moderation_set("acct-meh", "Meh", RIRAVU_MODERATION_IGNORED);
  // Five players go in and one, Vexa, is blocked and dropped, which leaves the 4 in the heading.
  // Tess is only ignored, so she stays with a mark. The empty name is drawn as "Player", which the
  // capitals of the heading cannot match by accident.
  fake_.online = {online("Ondrel", "acct-me", 1), online("Vexa", "acct-bad", 0, 1, 1),
                  online("Tess", "acct-meh", 0, 1, 1), online("Rook", "acct-ok", 0, 1, 0),
                  online("", "acct-anon")};
  ui_.frame(body());
  const std::string text = ui_.frame(body());
  EXPECT_NE(text.find("PLAYERS ONLINE"), std::string::npos) << text;
  EXPECT_NE(text.find("Ondrel"), std::string::npos);
  EXPECT_NE(text.find("(you)"), std::string::npos);
  EXPECT_EQ(text.find("Vexa"), std::string::npos) << text;
  EXPECT_NE(text.find("Tess"), std::string::npos);
  EXPECT_NE(text.find("(ignored)"), std::string::npos);
  EXPECT_NE(text.find("Hosting"), std::string::npos);
  EXPECT_NE(text.find("In lobby"), std::string::npos);
  EXPECT_NE(text.find("Browsing"), std::string::npos);
  EXPECT_NE(text.find("Player"), std::string::npos);
  // The count is of the players shown: the player, Tess, Rook and the nameless one.
  EXPECT_NE(text.find("PLAYERS ONLINE 4"), std::string::npos) << text;
}

TEST_F(LobbyList, FullTextFieldsOfPlayersAndLobbiesAreCut) {
  m_->lobby_kind = 2;
  NetplayOnlinePlayer p = online("", "acct-x", 0, 1, 1);
  // Fills the whole field and leaves no terminator, as a table that ignores the limit would.
  std::memset(p.name, 'N', sizeof p.name);
  fake_.online = {p};
  LobbyListEntry e = np_lobby("abc", "");
  std::memset(e.name, 'L', sizeof e.name);
  e.players = 7;
  fake_.lobbies = {e};
  ui_.frame(body());
  const std::string text = ui_.frame(body());
  EXPECT_NE(text.find(std::string(sizeof p.name - 1, 'N')), std::string::npos) << text;
  // A drawn name that ran past its field into the account id would show this text. Together with
  // the lines around it, the name must be exactly one character shorter than its field.
  EXPECT_EQ(text.find("Nacct"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(sizeof p.name, 'N')), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(sizeof e.name - 1, 'L')), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(sizeof e.name, 'L')), std::string::npos) << text;
}

TEST_F(LobbyList, ANarrowWindowOrLanModeHasNoPlayersColumn) {
  // lobby_kind stays 1 from SetUp, so this player is available to the list but must not be drawn.
  fake_.online = {online("Rook", "acct-ok")};
  ui_.frame(body());
  EXPECT_EQ(ui_.frame(body()).find("PLAYERS ONLINE"), std::string::npos);
}

TEST_F(LobbyList, ConnectionStatusFollowsTheTable) {
  m_->lobby_kind = 2;
  // The check starts from this exact status text. It stays while the table is connecting, becomes
  // a failure once that ends without a connection, and is cleared when a connection is there.
  copy_str(m_->lobby_status, sizeof m_->lobby_status, "Connecting to lobby server\xE2\x80\xA6");
  fake_.ret["is_connecting"] = 1;
  ui_.frame(body());
  EXPECT_STREQ(m_->lobby_status, "Connecting to lobby server\xE2\x80\xA6");
  fake_.ret["is_connecting"] = 0;
  ui_.frame(body());
  EXPECT_STREQ(m_->lobby_status, "Could not reach lobby server.");
  copy_str(m_->lobby_status, sizeof m_->lobby_status, "Connecting to lobby server\xE2\x80\xA6");
  fake_.ret["is_connected"] = 1;
  ui_.frame(body());
  EXPECT_STREQ(m_->lobby_status, "");
}

TEST_F(LobbyList, TheBlockedListIsPushedOnceWhileConnected) {
  riravu_moderation_set("acct-bad", "Bad", RIRAVU_MODERATION_BLOCKED);
  ui_.frame(body());
  EXPECT_EQ(fake_.count("set_blocked_list"), 0);  // not connected
  fake_.ret["is_connected"] = 1;
  ui_.frame(body());
  ui_.frame(body());
  // Two connected frames but a single push: an unchanged list is not sent again.
  EXPECT_EQ(fake_.count("set_blocked_list"), 1);
  EXPECT_EQ(fake_.last("set_blocked_list"), "set_blocked_list|acct-bad");
  riravu_moderation_set("acct-worse", "Worse", RIRAVU_MODERATION_BLOCKED);
  ui_.frame(body());
  // A changed list goes out on the next frame, with the blocked ids joined by semicolons.
  EXPECT_EQ(fake_.last("set_blocked_list"), "set_blocked_list|acct-bad;acct-worse");
  // A reconnect pushes it again.
  fake_.ret["is_connected"] = 0;
  // This disconnected frame is needed: the view compares states from frame to frame and would miss
  // a drop that happened between two frames. The push after it is the third, after the first list
  // and the changed one.
  ui_.frame(body());
  fake_.ret["is_connected"] = 1;
  ui_.frame(body());
  EXPECT_EQ(fake_.count("set_blocked_list"), 3);
}

// ---- Mode chooser and sign-in page ---------------------------------------------------

class ModeChooser : public NetplayViews {
 protected:
  std::function<void()> body() {
    return [this] { draw_netplay_mode_view(m_, ui_.theme()); };
  }
};

TEST_F(ModeChooser, ASlowSavedSignInFreesTheOnlineCardAfterFiveSeconds) {
  m_->view = LAUNCHER_VIEW_NETPLAY_MODE;
  fake_.ret["sign_in_offered"] = 1;
  // State 1 is a sign-in still waiting for its answer, which is what holds the online card.
  fake_.ret["sign_in_state"] = 1;
  ui_.frame(body());
  EXPECT_NE(drawn().find("Checking your saved sign-in\xE2\x80\xA6"), std::string::npos);
  click_text("Online Netplay", body());
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY_MODE);  // still held
  ui_.park_pointer();
  // The second argument is the time a frame lasts, so six frames pass the five-second limit
  // without the test really waiting.
  for (int i = 0; i < 6; ++i) ui_.frame(body(), 1.0f);
  const std::string all = drawn();
  EXPECT_NE(all.find("Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest."), std::string::npos)
      << all;
  click_text("Online Netplay", body());
  // Once released, the card leads to the sign-in page, not straight to the lobby list, because a
  // sign-in is on offer.
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY_SIGN_IN);
}

TEST_F(ModeChooser, CardsChooseTheBrowseMode) {
  m_->view = LAUNCHER_VIEW_NETPLAY_MODE;
  ui_.frame(body());
  click_text("LAN / Direct IP", body());
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
  EXPECT_EQ(m_->lobby_kind, 1);
  m_->view = LAUNCHER_VIEW_NETPLAY_MODE;
  // The view was put back by hand, so the cards have to be drawn once before one of them can be
  // clicked.
  ui_.frame(body());
  click_text("Online Netplay", body());  // no sign-in offered: straight online
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
  EXPECT_EQ(m_->lobby_kind, 2);
  EXPECT_STREQ(m_->lobby_status, "Connecting to lobby server\xE2\x80\xA6");
}

TEST_F(ModeChooser, AFailedSignInSaysWhy) {
  fake_.ret["sign_in_offered"] = 1;
  // State 3 is a failed sign-in; the reason shown after the dash is the table's own text.
  fake_.ret["sign_in_state"] = 3;
  fake_.text["auth_error"] = "denied";
  ui_.frame(body());
  EXPECT_NE(drawn().find("Not signed in \xE2\x80\x94 denied"), std::string::npos) << drawn();
}

TEST_F(ModeChooser, TheSignInPageOffersARetryAfterTenSeconds) {
  auto page = [this] { draw_sign_in_view(m_, ui_.theme()); };
  m_->view = LAUNCHER_VIEW_NETPLAY_SIGN_IN;
  fake_.ret["sign_in_state"] = 1;
  ui_.frame(page);
  EXPECT_EQ(drawn().find("Retry Discord Sign In"), std::string::npos);
  // Nine one-second frames stay short of the ten-second limit, so the button must still be
  // missing. The next second and the extra tenth go past it.
  for (int i = 0; i < 9; ++i) ui_.frame(page, 1.0f);
  EXPECT_EQ(drawn().find("Retry Discord Sign In"), std::string::npos);
  ui_.frame(page, 1.0f);
  ui_.frame(page, 0.1f);
  EXPECT_NE(drawn().find("Retry Discord Sign In"), std::string::npos);
  click_text("Retry Discord Sign In", page);
  EXPECT_EQ(fake_.count("start_sign_in"), 1);
  ui_.frame(page);
  EXPECT_EQ(drawn().find("Retry Discord Sign In"), std::string::npos);  // the timer started over
  // State 2 means signed in: the page leaves by itself for the list, in online mode, without a
  // click.
  fake_.ret["sign_in_state"] = 2;
  ui_.frame(page);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
  EXPECT_EQ(m_->lobby_kind, 2);
}

// ---- Follow rule ------------------------------------------------------------------------

TEST_F(NetplayViews, TheFollowRuleEntersAndLeavesTheRoom) {
  m_->view = LAUNCHER_VIEW_NETPLAY;
  // Set beforehand so the check below shows that entering a room clears it; it is set again before
  // leaving for the same reason.
  g_lobby_view_active = 1;
  fake_.ret["lobby_active"] = 1;
  netplay_follow_room(m_);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_LOBBY);
  EXPECT_EQ(g_lobby_view_active, 0);
  g_lobby_view_active = 1;
  // Everything here belongs to the room being left. Each flag is raised by hand so that one
  // surviving the exit would be noticed, as it would carry over into the next room.
  m_->lobby_lan_room = 1, m_->lobby_settings_open = 1, m_->lobby_mods_open = 1, m_->lobby_list_pending = 1;
  m_->lobby_public_looked_up = 1;
  fake_.ret["lobby_active"] = 0;
  netplay_follow_room(m_);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
  EXPECT_EQ(g_lobby_view_active, 0);
  EXPECT_FALSE(m_->lobby_lan_room || m_->lobby_settings_open || m_->lobby_mods_open || m_->lobby_list_pending);
  // The next room looks its public address up again.
  EXPECT_EQ(m_->lobby_public_looked_up, 0);
  // Without the in-room operation a LAN room is the model's flag.
  table_.lobby_active = nullptr;
  m_->lobby_lan_room = 1;
  netplay_follow_room(m_);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_LOBBY);
}

TEST_F(NetplayViews, LeaveLobbyGoesBackToTheList) {
  auto footer = [this] { draw_lobby_footer(m_, ui_.theme()); };
  m_->view = LAUNCHER_VIEW_LOBBY;
  // Gives the room's state values that leaving has to undo: both flags drop and the room size
  // returns to 0.
  m_->lobby_lan_room = 1, m_->lobby_room_size = 4, m_->lobby_list_pending = 1;
  ui_.frame(footer);
  click_text("Leave Lobby", footer);
  EXPECT_EQ(fake_.count("leave_lobby"), 1);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
  EXPECT_FALSE(m_->lobby_lan_room || m_->lobby_list_pending);
  EXPECT_EQ(m_->lobby_room_size, 0);
}

TEST_F(NetplayViews, TheHostsPlayStartsTheMatch) {
  fake_.ret["is_host"] = 1;
  // The guest is ready and has a ping of 34 ms, so PLAY takes the same route as the timing table's
  // 34 ms row and sends a delay of 5.
  fake_.members = {launcher_test::np_member(0, "Host", 1, 1), launcher_test::np_member(1, "Guest")};
  fake_.members[1].latency_ms = 34;
  fake_.members[1].ready = 1;
  auto footer = [this] { draw_lobby_footer(m_, ui_.theme()); };
  m_->view = LAUNCHER_VIEW_LOBBY;
  ui_.frame(footer);
  click_text("PLAY", footer);
  EXPECT_EQ(fake_.count("start_match"), 1);
  EXPECT_EQ(fake_.last("set_input_delay"), "set_input_delay|5");
}

// ---- The lobby browser's footer ---------------------------------------------------------

TEST_F(NetplayViews, TheWideFooterShowsTheQueueAndItsTooltip) {
  auto footer = [this] { draw_netplay_footer(m_, ui_.theme()); };
  m_->view = LAUNCHER_VIEW_NETPLAY;
  m_->lobby_kind = 2;
  fake_.ret["automatch_supported"] = 1;
  fake_.ret["automatch_state"] = 1;
  // 75 seconds are shown as minutes and seconds, 1:15.
  fake_.ret["queue_seconds"] = 75;
  fake_.ret["players_waiting"] = 2;
  ui_.frame(footer);
  std::string all = drawn();
  EXPECT_NE(all.find("Queued 1:15"), std::string::npos) << all;
  EXPECT_NE(all.find("2 waiting"), std::string::npos) << all;
  EXPECT_NE(all.find("Network Settings"), std::string::npos) << all;
  // "Actions" is the menu of the narrow layout, so its absence shows that the wide footer was
  // drawn.
  EXPECT_EQ(all.find("Actions"), std::string::npos) << all;
  ImRect r;
  ASSERT_TRUE(ui_.find_text("Queued", &r));
  ui_.io().MousePos = r.GetCenter();
  // The first frame registers the pointer over the control; the second gives the tooltip its
  // settled size before the text is read.
  ui_.frame(footer);
  ui_.frame(footer);
  EXPECT_NE(drawn().find("Others are waiting in this queue - click to leave"), std::string::npos) << drawn();
  // An offer waiting for an answer holds the control, and says why.
  fake_.ret["automatch_state"] = 2;
  ui_.frame(footer);
  ui_.frame(footer);
  all = drawn();
  EXPECT_NE(all.find("Automatch"), std::string::npos) << all;
  EXPECT_NE(all.find("Answer the match offer to continue"), std::string::npos) << all;
  // Without the operation at all.
  table_.automatch_supported = nullptr;
  ui_.frame(footer);
  ui_.frame(footer);  // the tooltip grows to its longer text
  EXPECT_NE(drawn().find("This build has no automatch support yet"), std::string::npos);
}

TEST_F(NetplayViews, TheNarrowFooterFoldsIntoAMenu) {
  auto footer = [this] { draw_netplay_footer(m_, ui_.theme()); };
  // 700 wide is too narrow for the row of buttons, so they move into the menu and "Network
  // Settings" is not drawn until it is opened.
  ui_.set_body_size(700, 400);
  m_->view = LAUNCHER_VIEW_NETPLAY;
  m_->lobby_kind = 1;
  ui_.frame(footer);
  EXPECT_EQ(drawn().find("Network Settings"), std::string::npos) << drawn();
  click_text("Actions", footer);
  // One more frame for the freshly opened popup to be laid out and drawn before its entries are
  // read.
  ui_.frame(footer);
  const std::string all = drawn();
  for (const char* entry : {"Host Lobby", "Network Settings", "Refresh", "Join Direct"})
    EXPECT_NE(all.find(entry), std::string::npos) << entry << "\n" << all;
  EXPECT_EQ(all.find("Automatch"), std::string::npos);  // LAN mode
  click_text("Join Direct", footer);
  EXPECT_TRUE(g_netplay_front.join_direct_open);
}

TEST_F(NetplayViews, TheLanFooterOpensJoinDirectAndNetworkSettings) {
  auto footer = [this] { draw_netplay_footer(m_, ui_.theme()); };
  m_->lobby_kind = 1;
  // Opening the network settings must copy the table's current address into the model's field,
  // which the last check reads.
  fake_.text["lobby_server_address"] = "lobby.example";
  ui_.frame(footer);
  click_text("Join Direct", footer);
  EXPECT_TRUE(g_netplay_front.join_direct_open);
  click_text("Network Settings", footer);
  EXPECT_TRUE(g_netplay_front.network_settings_open);
  EXPECT_STREQ(m_->lobby_url, "lobby.example");
}

// ---- In the launcher frame ------------------------------------------------------------------

TEST_F(NetplayViews, TheFrameOffersNetplayAndDrawsTheFooterOnItsRow) {
  ui_.set_bare(true);
  auto frame = [this] { draw_ui(m_, ui_.theme(), 1200.0f, 0); };
  m_->view = LAUNCHER_VIEW_DASHBOARD;
  ui_.frame(frame);
  // Taken while the dashboard is still shown, since its button is gone after the click. It is the
  // reference height for the list's footer further down.
  const float row_middle = ui_.text_centre("NETPLAY").y;
  click_text("NETPLAY", frame);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY_MODE);
  ui_.frame(frame);
  click_text("LAN / Direct IP", frame);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
  m_->lobby_list_pending = 1;
  ui_.frame(frame);
  ui_.frame(frame);
  ImRect lobbies, refresh;
  ASSERT_TRUE(ui_.find_text("LOBBIES", &lobbies));
  ASSERT_TRUE(ui_.find_text("Refresh", &refresh));
  // The footer's buttons sit on the row the other views' footer buttons use.
  EXPECT_NEAR(refresh.GetCenter().y, row_middle, 1.0f);
  // Joining a room takes the frame to it; leaving brings the list back.
  fake_.ret["lobby_active"] = 1;
  // Nothing calls the follow rule here directly: the launcher's own frame has to notice that the
  // table reports a room and change the view.
  ui_.frame(frame);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_LOBBY);
  ui_.frame(frame);
  EXPECT_TRUE(ui_.find_text("Leave Lobby", nullptr));
  fake_.ret["lobby_active"] = 0;
  ui_.frame(frame);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
}

// ---- This program: no table -------------------------------------------------------------

TEST(NetplayViewsWithoutTable, NothingNetplayIsDrawnOrCalled) {
  launcher_test::LauncherFolders folders("launcher-netplay-none");
  launcher_test::UiFrames ui(1100, 760);
  // An assertion that stops the test: without a working window none of the frames below could be
  // drawn.
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.set_bare(true);
  netplay_front_reset();
  launcher_test::FakeNetplay fake;
  RiravuLauncherCNetplayCallbacks table = fake.table();
  // As start-up builds it: the flag cleared (a table handed over with the
  // flag off is not used either).
  RiravuLauncherCConfig config{};
  config.system_name = "PLAYSTATION";
  config.platform_id = "psx";
  config.netplay_enabled = 0;
  config.netplay = &table;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  // Drops whatever start-up logged, so the final check covers the drawing and the scripted views
  // alone.
  fake.calls.clear();
  auto body = [&] { draw_ui(m.get(), ui.theme(), 1100.0f, 0); };
  ui.frame(body);
  EXPECT_EQ(ui.drawn_text().find("NETPLAY"), std::string::npos);
  // Three view commands separated by semicolons, in the same order as the loop below, which runs
  // one step per view. They reach views no button offers while netplay is off.
  test_support::ScopedEnv script("LQX_SCRIPT", "view:netplay;view:netplay_mode;view:lobby");
  launcher_debug_init();
  LauncherPlatform platform{};
  for (int view : {LAUNCHER_VIEW_NETPLAY, LAUNCHER_VIEW_NETPLAY_MODE, LAUNCHER_VIEW_LOBBY}) {
    launcher_debug_step(&platform, m.get());
    EXPECT_EQ(m->view, view);
    ui.frame(body);
    const std::string all = ui.drawn_text();
    for (const char* word : {"NETPLAY", "LOBBIES", "Host Lobby", "LAN / Direct IP", "Leave Lobby", "Set player name"})
      EXPECT_EQ(all.find(word), std::string::npos) << view << ": " << word;
  }
  // The script does not cover the sign-in page, so the model is moved there directly.
  launcher_model_set_view(m.get(), LAUNCHER_VIEW_NETPLAY_SIGN_IN);
  ui.frame(body);
  EXPECT_EQ(ui.drawn_text().find("SIGN IN"), std::string::npos);
  // Raises the three dialogs by force; even with their flags set, none may appear. Two frames give
  // a popup time to open if one were going to.
  m->name_prompt_open = m->host_dialog_open = m->report_dialog_open = 1;
  ui.frame(body);
  ui.frame(body);
  for (const char* title : {"Player Name", "Host Lobby", "Report Message"})
    EXPECT_EQ(ui.drawn_text().find(title), std::string::npos) << title;
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty log.
  EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();
  // Removed by hand before the second init, because the scoped variable lasts until the end of the
  // test. With it still set, the init would load the script again and leave it for later tests.
  unsetenv("LQX_SCRIPT");
  launcher_debug_init();
}

}  // namespace
