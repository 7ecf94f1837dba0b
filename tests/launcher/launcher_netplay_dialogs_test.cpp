// The netplay dialogs of the modal pass over a scripted table in real ImGui
// frames: the Host Lobby's port texts and ports held by a UDP socket this
// check binds on loopback, what a created lobby leaves in the model and the
// network settings file, the answers of both joins, the player's name and
// the lobby named after it, the message report, and the match offer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "netplay_front_fixture.h"
#include "ui_item_locator.h"

namespace {

using namespace TrelvanV4;
using launcher_test::np_lobby;
using netplay_test::NetplayFront;

// A UDP socket bound to a port of 127.0.0.1 the system picked; closed when
// the holder ends.
class HeldPort {
 public:
  // The zeroed sin_port asks the system to pick a port, and getsockname reads back which one it
  // was. If any step fails, port_ stays 0, so tests that need a real port check for a value above
  // 0 first.
  HeldPort() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this length as the room available and writes back the size it used, so it
    // has to be set before the call.
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  // Closing the descriptor gives the port back. Tests that only want a free port number let a
  // holder end in an inner block for this reason.
  ~HeldPort() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would own the same descriptor, and the second destructor would close a number that may
  // already belong to another socket.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Draws the netplay dialogs alone, without the page behind them. Each test sets flags and texts in
// the model, lets frames run, presses buttons through ImGui, then reads the model and the calls
// recorded by fake_.
class NetplayDialogs : public NetplayFront {
 protected:
  void SetUp() override {
    // The base comes first, so the view and the disc set here are applied on top of whatever it
    // prepares.
    NetplayFront::SetUp();
    m_->view = LAUNCHER_VIEW_NETPLAY;
    disc_ready(true);
  }
  // The function captures this and fetches the theme on each call, so it may be passed to as many
  // frames as needed but must not outlive the fixture.
  std::function<void()> body() {
    return [this] { draw_netplay_dialogs(m_, ui_.theme()); };
  }
  // Opens the dialog through its flag and lets it settle.
  void open(u8* flag) {
    *flag = 1;
    // Two frames are needed because ImGui sizes an auto-fitting window from the content of the
    // frame before; item positions can be relied on only after the second.
    ui_.frame(body());
    ui_.frame(body());
  }
  // Also used on buttons that should be disabled. The press then has no effect, and the test
  // checks that no call was recorded.
  void press_in(const char* dialog, const char* label) { press(item_in(dialog, label), body()); }
  // ImGui keeps a window's record after it closes, so finding it by name is not enough; Active
  // tells whether it was submitted in the current frame.
  bool shown(const char* title) { return ImGui::FindWindowByName(title) && ImGui::FindWindowByName(title)->Active; }

  // Host Lobby ready to create on `port` (LAN-only or online).
  void host_on(const char* port, bool lan) {
    // lobby_kind and host_lan must agree: 1 and 1 for LAN, 2 and 0 for online. The address is the
    // loopback one that HeldPort binds, so a port held there really collides.
    m_->lobby_kind = lan ? 1 : 2;
    m_->host_lan = lan ? 1 : 0;
    copy_str(m_->lobby_host_ip, sizeof m_->lobby_host_ip, "127.0.0.1");
    copy_str(m_->lobby_port, sizeof m_->lobby_port, port);
    copy_str(m_->lobby_name, sizeof m_->lobby_name, "Ondrel's Lobby");
  }
};

// ---- Host Lobby -------------------------------------------------------------------

TEST_F(NetplayDialogs, CreateLobbyTakesOnlyAPortFrom1To65535) {
  // The cases sit on the edges: 65535 passes and 65536 does not, "77a" fails for its trailing
  // letter, and "007" passes because leading zeros are accepted.
  const struct {
    const char* port;
    bool enabled;
  } cases[] = {{"0", false}, {"65536", false}, {"77a", false}, {"", false},
               {"1", true},  {"65535", true},  {"007", true}, {"99999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    host_on(c.port, false);
    // Error text and recorded calls both count as signs of a press below, so leftovers from the
    // case before would make a disabled button look enabled.
    m_->host_dialog_error[0] = '\0';
    fake_.calls.clear();
    open(&m_->host_dialog_open);
    press_in("Host Lobby", "Create Lobby");
    // Pressed, it either created the lobby or said why it could not.
    const bool pressed = fake_.count("create_lobby") > 0 || m_->host_dialog_error[0];
    EXPECT_EQ(pressed, c.enabled) << m_->host_dialog_error;
    // The dialog is closed and one frame drawn without it, so the next case starts from a fresh
    // opening.
    m_->host_dialog_open = 0;
    ui_.frame(body());
  }
}

// A disabled button leaves neither a call nor an error. The empty error separates "could not be
// pressed" from "pressed and failed".
TEST_F(NetplayDialogs, CreateLobbyWaitsForAHostAddressAndADisc) {
  for (const char* ip : {"", "Unavailable", "Detecting..."}) {
    host_on("7777", false);
    copy_str(m_->lobby_host_ip, sizeof m_->lobby_host_ip, ip);
    open(&m_->host_dialog_open);
    press_in("Host Lobby", "Create Lobby");
    EXPECT_EQ(fake_.count("create_lobby"), 0) << ip;
    EXPECT_STREQ(m_->host_dialog_error, "") << ip;
  }
  // The address is made valid again so that the missing disc is the only thing left to stop the
  // button. The dialog is still open from the loop.
  host_on("7777", false);
  disc_ready(false);
  press_in("Host Lobby", "Create Lobby");
  EXPECT_EQ(fake_.count("create_lobby"), 0);
}

// The holder lives to the end of the test, so the port is busy during the press. A LAN lobby stops
// there and names the port, while an online lobby looks for another one.
TEST_F(NetplayDialogs, ALanPortHeldByASocketIsRefused) {
  HeldPort held;
  ASSERT_GT(held.port(), 0);
  const std::string port = std::to_string(held.port());
  host_on(port.c_str(), true);
  open(&m_->host_dialog_open);
  press_in("Host Lobby", "Create Lobby");
  EXPECT_EQ(std::string(m_->host_dialog_error),
            "Port " + port + " is already in use. Choose a different port for this LAN lobby.");
  EXPECT_EQ(fake_.count("create_lobby"), 0);
  EXPECT_TRUE(m_->host_dialog_open);
  // The error belongs to that opening: closed, it is gone.
  m_->host_dialog_open = 0;
  // The error is cleared by drawing a frame with the flag at 0, not by the flag alone.
  ui_.frame(body());
  EXPECT_STREQ(m_->host_dialog_error, "");
}

TEST_F(NetplayDialogs, ACreatedLobbyKeepsTheEndpointItWasCreatedOn) {
  // The system picks a port, and the end of the block releases it. Without that release the LAN
  // lobby would be refused as already in use.
  int free_port = 0;
  {
    HeldPort probe;
    free_port = probe.port();
  }
  ASSERT_GT(free_port, 0);
  const std::string port = std::to_string(free_port);
  host_on(port.c_str(), true);
  copy_str(m_->lobby_password, sizeof m_->lobby_password, "pw");
  // Two different values, so a mix-up of delay and prediction would show in the recorded calls.
  m_->lobby_input_delay = 5, m_->lobby_input_prediction = 9;
  open(&m_->host_dialog_open);
  press_in("Host Lobby", "Create Lobby");
  // The record is the call's name and its arguments joined by bars: lobby name, endpoint,
  // password, then 1 for this LAN lobby (0 in the online test), then the room size 2.
  EXPECT_EQ(fake_.last("create_lobby"), "create_lobby|Ondrel's Lobby|127.0.0.1:" + port + "|pw|1|2");
  EXPECT_EQ(fake_.last("set_input_delay"), "set_input_delay|5");
  EXPECT_EQ(fake_.last("set_input_prediction"), "set_input_prediction|9");
  EXPECT_FALSE(m_->host_dialog_open);
  EXPECT_EQ(std::string(m_->lobby_room_address), "127.0.0.1:" + port);
  EXPECT_EQ(std::string(m_->lobby_port), port);
  EXPECT_STREQ(m_->lobby_preferred_ip, "127.0.0.1");
  EXPECT_TRUE(m_->lobby_lan_room);
  EXPECT_EQ(m_->lobby_room_size, 2);
  EXPECT_TRUE(std::filesystem::exists(kNpSettingsPath));
  // A file left from earlier could satisfy the check above. Deleting it and creating a second
  // lobby proves that creating writes it.
  std::filesystem::remove(kNpSettingsPath);
  open(&m_->host_dialog_open);
  press_in("Host Lobby", "Create Lobby");
  EXPECT_TRUE(std::filesystem::exists(kNpSettingsPath));
}

TEST_F(NetplayDialogs, AnOnlineLobbyMovesOffAHeldPort) {
  HeldPort held;
  ASSERT_GT(held.port(), 0);
  const std::string port = std::to_string(held.port());
  host_on(port.c_str(), false);
  fake_.ret["is_connected"] = 1;
  open(&m_->host_dialog_open);
  press_in("Host Lobby", "Create Lobby");
  // An assertion rather than an expectation, because the checks below read the port this call was
  // made with.
  ASSERT_EQ(fake_.count("create_lobby"), 1) << m_->host_dialog_error;
  // The model's port field is rewritten to the port really used, and the recorded endpoint must
  // carry that same number. The password is empty here, hence the two bars in a row below.
  const std::string moved = m_->lobby_port;
  EXPECT_NE(moved, port);
  EXPECT_EQ(fake_.last("create_lobby"), "create_lobby|Ondrel's Lobby|127.0.0.1:" + moved + "||0|2");
  EXPECT_FALSE(m_->lobby_lan_room);  // online and connected
}

TEST_F(NetplayDialogs, CreateAnswersBecomeTheHostError) {
  // A free port gets the LAN cases past the dialog's own check, so that the error comes from the
  // answer of create_lobby.
  int free_port = 0;
  {
    HeldPort probe;
    free_port = probe.port();
  }
  const std::string port = std::to_string(free_port);
  // The same answer -4 reads differently by kind: a LAN lobby names the busy port, an online one
  // says that none was free near it. The answer -1 gets the general text.
  const struct {
    int answer;
    bool lan;
    std::string error;
  } cases[] = {
      {-4, true, "Port " + port + " is already in use. Choose a different port for this LAN lobby."},
      {-4, false, "No free UDP port near " + port + ". Try again."},
      {-1, true, "Could not create lobby."},
  };
  for (const auto& c : cases) {
    host_on(port.c_str(), c.lan);
    fake_.ret["create_lobby"] = c.answer;
    open(&m_->host_dialog_open);
    press_in("Host Lobby", "Create Lobby");
    EXPECT_EQ(m_->host_dialog_error, c.error);
    EXPECT_TRUE(m_->host_dialog_open);
  }
}

TEST_F(NetplayDialogs, ARefusedLobbyNameIsSaidUnderTheName) {
  // The refusal has to come before create_lobby, so the count of that call stays 0.
  host_on("7777", true);
  fake_.ret["name_refused"] = 1;
  open(&m_->host_dialog_open);
  press_in("Host Lobby", "Create Lobby");
  EXPECT_EQ(fake_.count("create_lobby"), 0);
  // The press sets the message; one more frame makes sure it is among the drawn texts.
  ui_.frame(body());
  EXPECT_NE(drawn().find("That lobby name can't be used. Please rename the lobby."), std::string::npos);
}

// ---- Joining ----------------------------------------------------------------------------

TEST_F(NetplayDialogs, JoinLobbyAnswers) {
  fake_.lobbies = {np_lobby("lan:10.0.0.7:7777", "Locked", 1, 0, 1)};
  m_->lobby_selected = 0;
  copy_str(m_->password_input, sizeof m_->password_input, "guess");
  // -9 stands for an answer without a text of its own and gets the general one. 0 comes last
  // because the checks after the loop read what a successful join left behind.
  const struct {
    int answer;
    const char* status;
    bool open;
  } cases[] = {{-2, "Incorrect password.", true},
               {-3, "No LAN/Direct IP lobby at that address.", true},
               {-9, "Could not join lobby.", true},
               {0, "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fake_.ret["join_lobby"] = c.answer;
    open(&m_->password_prompt_open);
    press_in("Join Lobby", "Join");
    EXPECT_STREQ(m_->lobby_status, c.status);
    EXPECT_EQ(m_->password_prompt_open != 0, c.open);
  }
  EXPECT_EQ(fake_.last("join_lobby").rfind("join_lobby|lan:10.0.0.7:7777|guess|0.0.0.0:", 0), 0u);
  EXPECT_TRUE(m_->lobby_lan_room);
  // The room address is the lobby's id without its "lan:" prefix.
  EXPECT_STREQ(m_->lobby_room_address, "10.0.0.7:7777");
  EXPECT_EQ(m_->lobby_room_size, launcher_model_netplay_room_max_players(m_, 1));
  // A lobby that is gone.
  fake_.lobbies.clear();
  // The list is now empty, so the selection names no lobby and the prompt has to report that.
  open(&m_->password_prompt_open);
  press_in("Join Lobby", "Join");
  EXPECT_STREQ(m_->lobby_status, "Selected lobby is no longer available.");
}

TEST_F(NetplayDialogs, JoinDirectAnswers) {
  // The direct join keeps its host and port in g_netplay_front rather than in the model; only the
  // status and room fields land in m_.
  copy_str(g_netplay_front.direct_host, sizeof g_netplay_front.direct_host, "192.168.1.20");
  copy_str(g_netplay_front.direct_port, sizeof g_netplay_front.direct_port, "7790");
  const struct {
    int answer;
    const char* status;
  } cases[] = {{-3, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and "
                    "the firewall allows the game port."},
               {-2, "Incorrect password."},
               {-1, "Could not join (lobby full, already started, or game/version mismatch)."},
               {0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fake_.ret["join_lobby"] = c.answer;
    open(&g_netplay_front.join_direct_open);
    press_in("Join Direct", "Join Direct");
    EXPECT_STREQ(m_->lobby_status, c.status);
    // Any answer other than 0 keeps the dialog open, so the player can correct the entry and try
    // again.
    EXPECT_EQ(g_netplay_front.join_direct_open != 0, c.answer != 0);
  }
  EXPECT_EQ(fake_.last("join_lobby").rfind("join_lobby|lan:192.168.1.20:7790||0.0.0.0:", 0), 0u);
  EXPECT_TRUE(m_->lobby_lan_room);
  EXPECT_STREQ(m_->lobby_room_address, "192.168.1.20:7790");
  // A port outside 1..65535, and a host too long for a lobby record, join nothing.
  fake_.calls.clear();
  // 70000 is above 65535, so this press must not reach join_lobby. The count checked at the end
  // covers this press and the next.
  copy_str(g_netplay_front.direct_port, sizeof g_netplay_front.direct_port, "70000");
  open(&g_netplay_front.join_direct_open);
  press_in("Join Direct", "Join Direct");
  // The port is made valid again so that only the host, 33 characters long, can stop the join. The
  // dialog is still open, so it is not opened again.
  copy_str(g_netplay_front.direct_port, sizeof g_netplay_front.direct_port, "7790");
  copy_str(g_netplay_front.direct_host, sizeof g_netplay_front.direct_host, "a-very-long-host-name.example.org");
  press_in("Join Direct", "Join Direct");
  EXPECT_EQ(fake_.count("join_lobby"), 0);
  EXPECT_STREQ(m_->lobby_status, "That host address is too long.");
}

// ---- Player Name ------------------------------------------------------------------------

TEST_F(NetplayDialogs, AGuestRenameCarriesTheDefaultLobbyName) {
  // A lobby name is treated as the default when it is empty or is the old player name followed by
  // "'s Lobby". Only then does it follow the rename; "Cozy corner" stays as it is.
  const struct {
    const char* lobby;
    const char* after;
  } cases[] = {{"Ondrel's Lobby", "Tess's Lobby"}, {"", "Tess's Lobby"}, {"Cozy corner", "Cozy corner"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lobby);
    // The case before saved "Tess", so the old name is put back; otherwise "Ondrel's Lobby" would
    // not match the current player.
    copy_str(m_->settings.player_name, sizeof m_->settings.player_name, "Ondrel");
    copy_str(m_->lobby_name, sizeof m_->lobby_name, c.lobby);
    np_open_player_name(m_, "Tess");
    ui_.frame(body());
    ui_.frame(body());
    press_in("Player Name", "Save");
    EXPECT_STREQ(m_->lobby_name, c.after);
    EXPECT_STREQ(m_->settings.player_name, "Tess");
    EXPECT_EQ(fake_.last("set_player_name"), "set_player_name|Tess");
    EXPECT_FALSE(m_->name_prompt_open);
  }
}

TEST_F(NetplayDialogs, ARefusedNameKeepsThePlayerNameDialog) {
  copy_str(m_->settings.player_name, sizeof m_->settings.player_name, "Ondrel");
  fake_.ret["name_refused"] = 1;
  np_open_player_name(m_, "Rude");
  ui_.frame(body());
  ui_.frame(body());
  press_in("Player Name", "Save");
  EXPECT_TRUE(m_->name_prompt_open);
  EXPECT_STREQ(m_->name_prompt_error, "That name can't be used. Please pick another one.");
  EXPECT_STREQ(m_->settings.player_name, "Ondrel");
  // Signed in, the account's refusal keeps it open too.
  fake_.ret["name_refused"] = 0;
  // With name_refused back at 0, only the non-zero answer of set_account_name can refuse. The old
  // error is emptied as well, so the text checked below must come from the second press.
  fake_.ret["sign_in_state"] = 2;
  fake_.ret["set_account_name"] = 1;
  m_->name_prompt_error[0] = '\0';
  press_in("Player Name", "Save");
  EXPECT_TRUE(m_->name_prompt_open);
  EXPECT_STREQ(m_->name_prompt_error, "That name can't be used. Please pick another one.");
}

TEST_F(NetplayDialogs, CancellingWithoutANameLeavesNetplay) {
  m_->settings.player_name[0] = '\0';
  // Set to 1 so that the 0 checked below proves that Cancel cleared it. The view likewise starts
  // as netplay from SetUp.
  g_netplay_front.name_auto_opened = 1;
  np_open_player_name(m_, "");
  ui_.frame(body());
  ui_.frame(body());
  press_in("Player Name", "Cancel");
  EXPECT_FALSE(m_->name_prompt_open);
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_DASHBOARD);
  EXPECT_EQ(g_netplay_front.name_auto_opened, 0);
}

// ---- Network Settings --------------------------------------------------------------------

TEST_F(NetplayDialogs, NetworkSettingsSaveHandsTheUrlOver) {
  fake_.text["lobby_server_address"] = "old.example";
  np_open_network_settings(m_);
  EXPECT_STREQ(m_->lobby_url, "old.example");
  ui_.frame(body());
  ui_.frame(body());
  // Written after opening, because np_open_network_settings copies the table's address into this
  // field and would overwrite it.
  copy_str(m_->lobby_url, sizeof m_->lobby_url, "new.example:7000");
  press_in("Network Settings", "Save");
  EXPECT_EQ(fake_.last("set_lobby_server_address"), "set_lobby_server_address|new.example:7000");
  EXPECT_FALSE(g_netplay_front.network_settings_open);
  // Cancel puts the table's URL back.
  np_open_network_settings(m_);
  ui_.frame(body());
  ui_.frame(body());
  copy_str(m_->lobby_url, sizeof m_->lobby_url, "typo");
  press_in("Network Settings", "Cancel");
  // The fake only records the set call and still answers "old.example", so that address returns
  // here although another was saved above.
  EXPECT_STREQ(m_->lobby_url, "old.example");
}

// ---- Report, moderation, automatch ---------------------------------------------------------

TEST_F(NetplayDialogs, AReportReasonOutOfRangeIsHarassment) {
  copy_str(m_->report_message_id, sizeof m_->report_message_id, "msg-17");
  copy_str(m_->report_name, sizeof m_->report_name, "Vexa");
  copy_str(m_->report_note, sizeof m_->report_note, "rude");
  // An index outside the list is set back to 0 while the dialog draws, so the frames inside open()
  // are enough for the check below.
  m_->report_reason = 9;
  open(&m_->report_dialog_open);
  EXPECT_EQ(m_->report_reason, 0);
  EXPECT_NE(drawn().find("Harassment"), std::string::npos) << drawn();
  // 1 means the report was not sent: the dialog stays open with its text, ready for another try. 0
  // further down closes it.
  fake_.ret["report_message"] = 1;
  press_in("Report Message", "Send Report");
  EXPECT_TRUE(m_->report_dialog_open);
  ui_.frame(body());
  EXPECT_NE(drawn().find("Could not send the report. Are you still connected?"), std::string::npos);
  // The reason goes out as a lower-case word, not as the index: 0 becomes "harassment" and 6
  // becomes "other".
  EXPECT_EQ(fake_.last("report_message"), "report_message|msg-17|1|harassment|rude");
  fake_.ret["report_message"] = 0;
  m_->report_reason = 6;
  press_in("Report Message", "Send Report");
  EXPECT_FALSE(m_->report_dialog_open);
  EXPECT_EQ(fake_.last("report_message"), "report_message|msg-17|1|other|rude");
  EXPECT_STREQ(m_->lobby_status, "Report sent to the moderation queue.");
  // Nothing to report without a message.
  m_->report_message_id[0] = '\0';
  // Earlier reports are wiped from the record so that a count of 0 speaks for this press alone.
  fake_.calls.clear();
  open(&m_->report_dialog_open);
  press_in("Report Message", "Send Report");
  EXPECT_EQ(fake_.count("report_message"), 0);
}

TEST_F(NetplayDialogs, TheModerationListRemovesAnEntry) {
  open(&m_->moderation_window_open);
  EXPECT_NE(drawn().find("Nobody is ignored or blocked."), std::string::npos);
  // The entries go into the list the dialog itself reads, not into fake_. The second has an empty
  // name, which is drawn as "(unknown)".
  riravu_moderation_set("acct-bad", "Vexa", RIRAVU_MODERATION_BLOCKED);
  riravu_moderation_set("acct-meh", "", RIRAVU_MODERATION_IGNORED);
  ui_.frame(body());  // the dialog grows to its rows over one frame
  ui_.frame(body());
  const std::string all = drawn();
  EXPECT_NE(all.find("Vexa"), std::string::npos) << all;
  EXPECT_NE(all.find("Blocked"), std::string::npos);
  EXPECT_NE(all.find("(unknown)"), std::string::npos);
  EXPECT_NE(all.find("Ignored"), std::string::npos);
  // Both rows carry a Remove button. The checks below show that the click hit the row of acct-bad:
  // one entry is left, and the level of that account is back to 0.
  click_text("Remove", body());
  EXPECT_EQ(riravu_moderation_count(), 1);
  EXPECT_EQ(riravu_moderation_level("acct-bad"), 0);
}

TEST_F(NetplayDialogs, MatchFoundOpensOncePerOffer) {
  fake_.has_match = true;
  copy_str(fake_.match.opponent, sizeof fake_.match.opponent, "Rook");
  copy_str(fake_.match.queue, sizeof fake_.match.queue, "Ranked");
  // A negative latency is drawn as "unknown" instead of as a number.
  fake_.match.latency_ms = -1;
  fake_.match.seconds_left = 5;
  fake_.ret["automatch_state"] = 2;
  ui_.frame(body());
  ui_.frame(body());
  EXPECT_TRUE(shown("Match found"));
  std::string all = drawn();
  EXPECT_NE(all.find("Queue: Ranked"), std::string::npos) << all;
  EXPECT_NE(all.find("Estimated latency: unknown"), std::string::npos);
  // An assertion, because the next check reads element 0 and an empty result must stop the test
  // first. With 5 seconds left the line has the theme's warning colour.
  ASSERT_FALSE(ui_.drawn("Auto-declines in 5s").empty());
  EXPECT_EQ(ui_.drawn("Auto-declines in 5s")[0].colour,
            ImGui::ColorConvertFloat4ToU32(ImVec4(ui_.theme()->warn.r, ui_.theme()->warn.g, ui_.theme()->warn.b,
                                                  ui_.theme()->warn.a)));
  press_in("Match found", "Accept");
  EXPECT_EQ(fake_.last("answer_match"), "answer_match|1");
  // The fake does not change state by itself after Accept. State 2 shows the offer with its
  // buttons, and 3 shows the wait for the opponent.
  fake_.ret["automatch_state"] = 3;
  ui_.frame(body());
  EXPECT_NE(drawn().find("Waiting for Rook to accept..."), std::string::npos);
  // An opponent whose name holds an emoji: the line draws its sprite once,
  // never the mark of a sprite converted a second time.
  emoji_sprites_reset();
  copy_str(fake_.match.opponent, sizeof fake_.match.opponent, "Rook \xF0\x9F\x8E\xAE");
  ui_.frame(body());
  // Meeting a new emoji can mark the fonts for a rebuild. It is done between two frames, so the
  // next one can draw the sprite.
  if (g_fonts_dirty) apply_scale(ui_.theme(), 1.0f, launcher_test::kLauncherTestFont, "", "", "");
  ui_.frame(body());
  // The whole line is converted once, which gives the text the dialog should draw.
  const std::string waiting = emoji_display_string("Waiting for Rook \xF0\x9F\x8E\xAE to accept...");
  // 0xEE is the first UTF-8 byte of U+E000 to U+EFFF, inside the private use area where the sprite
  // has its code point. This guards against a comparison with text that was never converted.
  EXPECT_NE(waiting.find("\xEE"), std::string::npos) << "the emoji is a sprite";
  EXPECT_NE(drawn().find(waiting), std::string::npos) << drawn();
  // These three bytes are U+FFFD, the replacement character.
  EXPECT_EQ(drawn().find("\xEF\xBF\xBD"), std::string::npos) << drawn();
  emoji_sprites_reset();
  copy_str(fake_.match.opponent, sizeof fake_.match.opponent, "Rook");
  // State 1 has no offer to show, so the window goes away. Going back to 3 must open it again,
  // even though state 2 was not seen in between.
  fake_.ret["automatch_state"] = 1;
  ui_.frame(body());
  ui_.frame(body());
  EXPECT_FALSE(shown("Match found"));
  fake_.ret["automatch_state"] = 3;
  ui_.frame(body());
  ui_.frame(body());
  EXPECT_TRUE(shown("Match found"));
}

TEST_F(NetplayDialogs, AutomatchListsTheQueues) {
  NetplayQueue q{};
  copy_str(q.id, sizeof q.id, "ranked-1");
  copy_str(q.description, sizeof q.description, "Best of three");
  copy_str(q.release, sizeof q.release, "1.2");
  fake_.queues = {q};
  fake_.ret["automatch_mode_count"] = 1;
  open(&m_->automatch_chooser_open);
  const std::string all = drawn();
  EXPECT_NE(all.find("ranked-1"), std::string::npos) << all;  // no name: the id
  EXPECT_NE(all.find("Release 1.2"), std::string::npos);
  // Even with the answer 1 the chooser closes, and the status line takes the table's matchmaking
  // text.
  fake_.ret["automatch_join"] = 1;
  fake_.text["matchmaking_text"] = "Cooling down";
  click_text("ranked-1", body());
  EXPECT_EQ(fake_.last("automatch_join"), "automatch_join|ranked-1");
  EXPECT_STREQ(m_->lobby_status, "Cooling down");
  EXPECT_FALSE(m_->automatch_chooser_open);
  // Only the list is emptied; automatch_mode_count still answers 1, and the text for no queues
  // must appear all the same.
  fake_.queues.clear();
  open(&m_->automatch_chooser_open);
  EXPECT_NE(drawn().find("This server has no automatch queues."), std::string::npos);
}

// Texts the table fills to the brim are read as cut at their field's end,
// never run on into the next field.
TEST_F(NetplayDialogs, FullTextFieldsOfQueuesAndOffersAreCut) {
  NetplayQueue q{};
  // Every byte is filled, leaving no terminator. Reading has to stop one short of the field's
  // size, so sizeof - 1 letters are expected and a run of sizeof is not.
  std::memset(q.name, 'Q', sizeof q.name);
  copy_str(q.description, sizeof q.description, "Best of three");
  fake_.queues = {q};
  fake_.ret["automatch_mode_count"] = 1;
  open(&m_->automatch_chooser_open);
  // The button clips its label; ImGui's log keeps it whole.
  std::string all = launcher_test::frame_with_popups(ui_, body());
  EXPECT_NE(all.find(std::string(sizeof q.name - 1, 'Q')), std::string::npos) << all;
  EXPECT_EQ(all.find(std::string(sizeof q.name, 'Q')), std::string::npos) << all;
  // "QBest" would appear if the name ran on into the description.
  EXPECT_EQ(all.find("QBest"), std::string::npos) << all;
  // The chooser is closed and a frame drawn before the offer comes up, so that the two dialogs do
  // not overlap.
  m_->automatch_chooser_open = 0;
  ui_.frame(body());
  fake_.has_match = true;
  std::memset(fake_.match.opponent, 'R', sizeof fake_.match.opponent);
  // A recognisable text in another field of the offer, so that an overrun into it would show up in
  // the line.
  copy_str(fake_.match.handle, sizeof fake_.match.handle, "handle");
  fake_.ret["automatch_state"] = 3;
  ui_.frame(body());
  ui_.frame(body());
  all = drawn();
  // " to accept..." has to follow the last R directly, so one letter too many or a piece of the
  // handle would break the match.
  EXPECT_NE(all.find("Waiting for " + std::string(sizeof fake_.match.opponent - 1, 'R') + " to accept..."),
            std::string::npos)
      << all;
}

}  // namespace
