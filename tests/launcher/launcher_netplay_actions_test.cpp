// The netplay page's actions against a scripted netplay table: connecting
// and listing, joining the chosen lobby, hosting, automatch, this machine's
// addresses and the network settings file written into a temporary working
// folder. The guest's UDP bind is wrapped at link time so that a run can be
// told "no free port" without holding ports other checks need.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/fake_netplay_table.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_netplay.h"
#include "support/run_program.h"

namespace {

// A global because the wrapper below is a plain function with no way to the fixture. SetUp and
// TearDown both clear it, so a test that stops early does not leave later joins without a port.
bool g_bind_fails = false;

}  // namespace

// With the linker option --wrap for this function, calls from other object files reach __wrap_,
// and __real_ names the function itself. Both need C linkage for the exact symbol names and must
// stand outside the unnamed namespaces, which would make them local to this file. The signatures
// are repeated by hand, so a change to the real function has to be made here too.
extern "C" int __real_launcher_udp_prepare_guest_bind(char* buf, int size);
extern "C" int __wrap_launcher_udp_prepare_guest_bind(char* buf, int size) {
  if (g_bind_fails) return -1;
  return __real_launcher_udp_prepare_guest_bind(buf, size);
}

namespace {

using namespace TrelvanV4;
using launcher_test::FakeNetplay;
using launcher_test::np_lobby;

namespace fs = std::filesystem;

// The zeroed struct and the copy of at most size - 1 bytes keep both texts terminated, so a longer
// text is cut rather than run on. Tests that need an unterminated field fill the struct
// themselves.
HostAddress address(const char* text, const char* label = "") {
  HostAddress a{};
  std::strncpy(a.address, text, sizeof a.address - 1);
  std::strncpy(a.label, label, sizeof a.label - 1);
  return a;
}

// Holds a fake table, the callback struct taken from it and a model that points at that struct.
// Because the model keeps a pointer and not a copy, a test can empty a slot of table_ after SetUp
// and the next action sees it.
class NetplayActions : public ::testing::Test {
 protected:
  // Also run again inside a table's loop: every row starts from a fresh
  // model and table.
  void SetUp() override {
    // Replacing the fake drops the recorded calls and scripted answers of the row before; the
    // struct is then taken from it afresh, which also brings back slots a test had emptied.
    fake_ = FakeNetplay{};
    model_ = std::make_unique<LauncherModel>();
    // The last resort for a room's size: the join table expects 2 when neither the lobby nor the
    // callbacks give one.
    m()->players = 2;
    m()->netplay_available = 1;
    table_ = fake_.table();
    m()->netplay_callbacks = &table_;
    m()->lobby_kind = 2;
    m()->lobby_selected = -1;
    g_bind_fails = false;
  }
  void TearDown() override { g_bind_fails = false; }
  LauncherModel* m() { return model_.get(); }
  std::string status() { return m()->lobby_status; }
  void set_status(const char* text) { std::strcpy(m()->lobby_status, text); }

  FakeNetplay fake_;
  RiravuLauncherCNetplayCallbacks table_{};
  std::unique_ptr<LauncherModel> model_;
};

// ---- The gate ------------------------------------------------------------------

TEST_F(NetplayActions, WithoutNetplayOrWithoutATableNothingIsAskedOrChanged) {
  // Round 0 switches netplay off, round 1 takes the table away; either is enough to stop all six
  // actions.
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    SetUp();
    if (variant == 0) m()->netplay_available = 0;
    else m()->netplay_callbacks = nullptr;
    fake_.lobbies = {np_lobby("abc", "Room")};
    m()->lobby_selected = 0;
    set_status("keep");
    np_connect_and_list(m());
    np_refresh_lobby_list(m());
    np_join_selected(m());
    np_refresh_host_ip(m());
    np_host_action(m());
    np_automatch_action(m());
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_EQ(status(), "keep");
    EXPECT_EQ(m()->lobby_selected, 0);
    EXPECT_EQ(m()->lobby_list_pending, 0);
    EXPECT_EQ(m()->host_dialog_open, 0);
    // Still empty, not "Unavailable", which the address refresh writes when it runs and finds
    // none.
    EXPECT_STREQ(m()->lobby_host_ip, "");
  }
}

// ---- Connect and list ------------------------------------------------------------

TEST_F(NetplayActions, ConnectIsCalledOnlyWhenNeitherConnectedNorConnecting) {
  struct Row {
    int connected, connecting;
    const char* name;
    int connects;
    const char* status;
  };
  // An open connection wins over one in progress: with both flags set, the status stays. With a
  // connection under way there is no second connect, but the status is still set. An empty player
  // name is not sent.
  const Row rows[] = {
      {0, 0, "Vessa", 1, "Connecting to lobby server…"},
      {0, 1, "Vessa", 0, "Connecting to lobby server…"},
      {1, 0, "", 0, "keep"},
      {1, 1, "Vessa", 0, "keep"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.connected) + "/" + std::to_string(r.connecting));
    SetUp();
    fake_.ret["is_connected"] = r.connected;
    fake_.ret["is_connecting"] = r.connecting;
    std::strcpy(m()->settings.player_name, r.name);
    set_status("keep");
    np_connect_and_list(m());
    EXPECT_EQ(fake_.count("connect"), r.connects);
    EXPECT_EQ(fake_.count("request_lobby_list"), 1);
    EXPECT_EQ(fake_.count("set_player_name"), r.name[0] ? 1 : 0);
    if (r.name[0]) {
      EXPECT_EQ(fake_.last("set_player_name"), std::string("set_player_name|") + r.name);
    }
    EXPECT_EQ(m()->lobby_list_pending, 1);
    EXPECT_EQ(status(), r.status);
  }
}

TEST_F(NetplayActions, ConnectWorksWithEmptySlots) {
  // A missing is_connected or is_connecting slot counts as no, which leads to a connect; a missing
  // set_player_name slot is passed over although a name is set.
  table_.is_connected = nullptr;
  table_.is_connecting = nullptr;
  table_.set_player_name = nullptr;
  std::strcpy(m()->settings.player_name, "Vessa");
  np_connect_and_list(m());
  EXPECT_EQ(fake_.count("connect"), 1);
  EXPECT_EQ(fake_.count("request_lobby_list"), 1);
  EXPECT_EQ(status(), "Connecting to lobby server…");
}

TEST_F(NetplayActions, RefreshSearchesTheLocalNetworkOrConnects) {
  // LAN: discovery, a list request, the status emptied; nothing connects.
  m()->lobby_kind = 1;
  m()->lobby_selected = 3;
  set_status("old");
  np_refresh_lobby_list(m());
  // The whole call list is compared, so this fixes the order, discovery first, and rules out any
  // further call.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"lan_discover|1", "request_lobby_list"}));
  EXPECT_EQ(m()->lobby_list_pending, 1);
  EXPECT_EQ(status(), "");
  // The chosen index belongs to the list being replaced, so a refresh clears it.
  EXPECT_EQ(m()->lobby_selected, -1);

  // Online: the connect sequence.
  SetUp();
  m()->lobby_selected = 2;
  np_refresh_lobby_list(m());
  EXPECT_EQ(fake_.count("lan_discover"), 0);
  EXPECT_EQ(fake_.count("connect"), 1);
  EXPECT_EQ(fake_.count("request_lobby_list"), 1);
  EXPECT_EQ(status(), "Connecting to lobby server…");
  EXPECT_EQ(m()->lobby_selected, -1);
}

// ---- Join ------------------------------------------------------------------------

TEST_F(NetplayActions, JoinTheChosenLobby) {
  // The room size comes from the entry when it has more than one seat: with 2 seats and an answer
  // of 6 it stays 2. With 1 or 0 seats the table's room_size answer counts, and an answer of 0
  // falls back to the model's 2 players.
  struct Row {
    const char* name;
    int selected;
    LobbyListEntry entry;
    bool lobby_get_slot;
    bool bind_fails;
    int join_result;
    const char* status;  // after the call ("keep": untouched)
    int joins;
    int lan_room;          // -1: untouched
    const char* room_address;
    int room_size;
    int room_size_answer;  // the table's room size
  };
  // The first four rows stop before join_lobby is called, for want of a selection, an entry
  // (twice) or a port. Of the failed joins, -3 has a message of its own, while -2 and 5 share the
  // general one. An id starting with lan: marks a local room, and the rest of it becomes the room
  // address.
  const Row rows[] = {
      {"no selection", -1, np_lobby("abc", "A"), true, false, 0, "Select a lobby from the server list.", 0, -1, "", 0,
       0},
      {"vanished lobby", 1, np_lobby("abc", "A"), true, false, 0, "Selected lobby is no longer available.", 0, -1, "",
       0, 0},
      {"no lobby slot", 0, np_lobby("abc", "A"), false, false, 0, "Selected lobby is no longer available.", 0, -1, "",
       0, 0},
      {"no free port", 0, np_lobby("abc", "A"), true, true, 0, "No free UDP port near 7778. Try again.", 0, -1, "", 0,
       0},
      {"nobody at the address", 0, np_lobby("lan:10.0.0.2:7777", "A"), true, false, -3,
       "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.", 1, -1, "", 0, 0},
      {"wrong password", 0, np_lobby("abc", "A"), true, false, -2, "Could not join lobby.", 1, -1, "", 0, 0},
      {"other failure", 0, np_lobby("abc", "A"), true, false, 5, "Could not join lobby.", 1, -1, "", 0, 0},
      {"LAN room", 0, np_lobby("lan:192.168.1.5:7777", "A", 1, 4), true, false, 0, "keep", 1, 1,
       "192.168.1.5:7777", 4, 0},
      {"online room", 0, np_lobby("b7f1", "A", 1, 3), true, false, 0, "keep", 1, 0, "", 3, 0},
      {"two seats kept", 0, np_lobby("b7f1", "A", 1, 2), true, false, 0, "keep", 1, 0, "", 2, 6},
      {"one seat: model's online size", 0, np_lobby("b7f1", "A", 1, 1), true, false, 0, "keep", 1, 0, "", 6, 6},
      {"no seats: model's LAN size", 0, np_lobby("lan:10.0.0.7:7000", "A", 1, 0), true, false, 0, "keep", 1, 1,
       "10.0.0.7:7000", 5, 5},
      {"no seats, no answer: host's players", 0, np_lobby("b7f1", "A", 1, 0), true, false, 0, "keep", 1, 0, "", 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    fake_.lobbies = {r.entry};
    if (!r.lobby_get_slot) table_.lobby_get = nullptr;
    g_bind_fails = r.bind_fails;
    fake_.ret["join_lobby"] = r.join_result;
    fake_.ret["room_size"] = r.room_size_answer;
    m()->lobby_selected = r.selected;
    // 7 and "stale" are values no successful row expects, so a failure that wrote to these fields,
    // even 0 or an empty text, would show.
    m()->lobby_lan_room = 7;
    std::strcpy(m()->lobby_room_address, "stale");
    set_status("keep");
    np_join_selected(m());
    EXPECT_EQ(status(), r.status);
    EXPECT_EQ(fake_.count("join_lobby"), r.joins);
    if (r.joins) {
      const std::string call = fake_.last("join_lobby");
      const std::string head = std::string("join_lobby|") + r.entry.id + "||0.0.0.0:";
      EXPECT_EQ(call.rfind(head, 0), 0u) << call;
      // The real bind runs here and the port depends on what is free on the machine, so the test
      // checks the range 7778 to 7809 instead of one number.
      const int port = std::stoi(call.substr(head.size()));
      EXPECT_GE(port, 7778);
      EXPECT_LT(port, 7778 + 32);
    }
    if (r.lan_room < 0) {
      EXPECT_EQ(m()->lobby_lan_room, 7);
      EXPECT_STREQ(m()->lobby_room_address, "stale");
    } else {
      EXPECT_EQ(m()->lobby_lan_room, r.lan_room);
      EXPECT_STREQ(m()->lobby_room_address, r.room_address);
      EXPECT_EQ(m()->lobby_room_size, r.room_size);
      if (r.entry.max_players <= 1) {
        EXPECT_EQ(fake_.last("room_size"), "room_size|" + std::to_string(r.lan_room));
      }
    }
  }
}

TEST_F(NetplayActions, ALockedLobbyOpensThePasswordPromptAndJoinsNothing) {
  fake_.lobbies = {np_lobby("abc", "Locked", 1, 2, 1)};
  m()->lobby_selected = 0;
  std::strcpy(m()->password_input, "typed before");
  set_status("keep");
  np_join_selected(m());
  EXPECT_EQ(m()->password_prompt_open, 1);
  EXPECT_STREQ(m()->password_input, "");
  EXPECT_EQ(fake_.count("join_lobby"), 0);
  EXPECT_EQ(status(), "keep");
}

TEST_F(NetplayActions, ALobbyIdFilledToTheBrimIsCutBeforeJoining) {
  LobbyListEntry e = np_lobby("", "");
  std::memset(e.id, 'q', sizeof e.id);  // no terminator: the name follows
  // Filled with another letter, so a read running past the id would bring n's into the recorded
  // call.
  std::memset(e.name, 'n', sizeof e.name);
  e.max_players = 2;
  fake_.lobbies = {e};
  m()->lobby_selected = 0;
  np_join_selected(m());
  const std::string call = fake_.last("join_lobby");
  // One byte goes to the terminator, so sizeof - 1 letters are left; the bar after them shows that
  // nothing from the name follows.
  EXPECT_EQ(call.rfind("join_lobby|" + std::string(sizeof e.id - 1, 'q') + "|", 0), 0u) << call;
}

// ---- Host ------------------------------------------------------------------------

TEST_F(NetplayActions, HostingNeedsADiscTheMatchAccepts) {
  // The model keeps the pointer, so the profile outlives this test's frame.
  static LauncherSystemProfile profile;
  // A static keeps its contents when the test is repeated in one process, so it is reset first.
  profile = LauncherSystemProfile{};
  profile.verify_required = 1;
  m()->profile = &profile;  // and no media: not acceptable
  for (const char* message : {"", "Disc TOC not valid for netplay."}) {
    SCOPED_TRACE(message);
    std::strcpy(m()->disc.message, message);
    np_host_action(m());
    EXPECT_EQ(status(), message[0] ? message : "Mount the supported .cue dump before hosting.");
    EXPECT_EQ(m()->host_dialog_open, 0);
    EXPECT_EQ(m()->name_prompt_open, 0);
    // The disc is checked before the callbacks are used, so a refusal leaves the table alone.
    EXPECT_TRUE(fake_.calls.empty());
  }
  m()->profile = nullptr;
}

TEST_F(NetplayActions, HostingSignedOutWithoutANameOpensTheNamePrompt) {
  struct Row {
    const char* name;
    int sign_in_state;
    const char* account;
  };
  // An account name counts only in state 2: with 0 or 1 it is ignored even though the table would
  // give Ondrel, and in state 2 an empty one is no name. No row sets a player name, which would do
  // as well, as the guest row of the next test shows.
  const Row rows[] = {{"signed out", 0, "Ondrel"}, {"signed in without a name", 2, ""}, {"waiting", 1, "Ondrel"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    fake_.ret["sign_in_state"] = r.sign_in_state;
    fake_.text["account_name"] = r.account;
    std::strcpy(m()->name_prompt_input, "left over");
    std::strcpy(m()->name_prompt_error, "That name can't be used.");
    np_host_action(m());
    EXPECT_EQ(m()->name_prompt_open, 1);
    EXPECT_STREQ(m()->name_prompt_input, "");
    EXPECT_STREQ(m()->name_prompt_error, "");
    EXPECT_EQ(m()->host_dialog_open, 0);
    EXPECT_EQ(fake_.count("connect"), 0);
    EXPECT_EQ(fake_.count("request_lobby_list"), 0);
    EXPECT_EQ(fake_.count("host_address_get"), 0);
  }
}

TEST_F(NetplayActions, HostingPreparesTheHostingDialog) {
  struct Row {
    const char* name;
    int kind;
    int sign_in_state;
    const char* account;
    const char* player;
    const char* lobby_name;  // before
    const char* expected_name;
    int connects;
  };
  // The signed-in account goes before the player name, and the player name serves a guest. A lobby
  // name that is already there is kept. Kind 1 hosts on the local network without a connect; kind
  // 2 connects and asks for the list.
  const Row rows[] = {
      {"signed in online", 2, 2, "Ondrel", "", "", "Ondrel's Lobby", 1},
      {"signed in over a guest name", 2, 2, "Ondrel", "Vessa", "", "Ondrel's Lobby", 1},
      {"guest on LAN", 1, 0, "", "Vessa", "", "Vessa's Lobby", 0},
      {"a name already chosen", 1, 0, "", "Vessa", "Friday night", "Friday night", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    m()->lobby_kind = r.kind;
    fake_.ret["sign_in_state"] = r.sign_in_state;
    fake_.text["account_name"] = r.account;
    fake_.host_addresses = {address("192.168.1.20", "eth0")};
    std::strcpy(m()->settings.player_name, r.player);
    std::strcpy(m()->lobby_name, r.lobby_name);
    std::strcpy(m()->lobby_password, "old secret");
    np_host_action(m());
    EXPECT_EQ(m()->host_dialog_open, 1);
    EXPECT_EQ(m()->name_prompt_open, 0);
    EXPECT_EQ(m()->host_lan, r.kind == 1 ? 1 : 0);
    EXPECT_STREQ(m()->lobby_name, r.expected_name);
    EXPECT_STREQ(m()->lobby_password, "");
    EXPECT_EQ(fake_.count("connect"), r.connects);
    EXPECT_EQ(fake_.count("request_lobby_list"), r.connects);
    EXPECT_STREQ(m()->lobby_host_ip, "192.168.1.20");
  }
}

TEST_F(NetplayActions, ALongAccountNameGivesALobbyNameCutAtACharacter) {
  fake_.ret["sign_in_state"] = 2;
  // 48 two-byte characters: 96 bytes, one more than the field keeps; the
  // last character would be cut in half, so it goes whole.
  std::string name;
  for (int i = 0; i < 48; ++i) name += "é";
  fake_.text["account_name"] = name;
  np_host_action(m());
  const std::string got = m()->lobby_name;
  // 94 bytes are the first 47 characters. The name fills the field, so nothing of the usual "'s
  // Lobby" ending is left.
  EXPECT_EQ(got, name.substr(0, 94));
  EXPECT_LE(got.size(), sizeof m()->lobby_name - 1);
}

// ---- Automatch -------------------------------------------------------------------

TEST_F(NetplayActions, Automatch) {
  struct Row {
    const char* name;
    int state;
    int modes;
    int join_result;
    bool has_text;
    const char* text;
    const char* calls_tail;  // the last call
    int chooser;
    const char* status;
  };
  // State 1 means queued, where the action leaves. Otherwise two queues open the chooser without
  // joining, and one or none joins with an empty argument. A nonzero join result, 3 as well as -1,
  // is a refusal: the reason is then asked for, and a general text stands in when it is empty or
  // null.
  const Row rows[] = {
      {"queued: leave", 1, 1, 0, true, "", "automatch_leave", 0, "keep"},
      {"two queues: chooser", 0, 2, 0, true, "", "automatch_mode_count", 1, "keep"},
      {"one queue: join", 0, 1, 0, true, "", "automatch_join|", 0, ""},
      {"no queue count: join", 0, 0, 0, true, "", "automatch_join|", 0, ""},
      {"offered: not queued", 2, 1, 0, true, "", "automatch_join|", 0, ""},
      {"refused with a reason", 0, 1, 3, true, "Cooldown: 30 s left", "matchmaking_text", 0, "Cooldown: 30 s left"},
      {"refused, empty reason", 0, 1, -1, true, "", "matchmaking_text", 0, "Could not join the automatch queue."},
      {"refused, no reason", 0, 1, -1, false, "", "matchmaking_text", 0, "Could not join the automatch queue."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    fake_.ret["automatch_state"] = r.state;
    fake_.ret["automatch_mode_count"] = r.modes;
    fake_.ret["automatch_join"] = r.join_result;
    fake_.text["matchmaking_text"] = r.text;
    if (!r.has_text) fake_.null_text.push_back("matchmaking_text");
    set_status("keep");
    np_automatch_action(m());
    ASSERT_FALSE(fake_.calls.empty());
    EXPECT_EQ(fake_.calls.back(), r.calls_tail);
    EXPECT_EQ(m()->automatch_chooser_open, r.chooser);
    EXPECT_EQ(status(), r.status);
    EXPECT_EQ(fake_.count("automatch_join"), std::string(r.calls_tail) == "automatch_leave" || r.chooser ? 0 : 1);
  }
}

// ---- Host addresses ----------------------------------------------------------------

TEST_F(NetplayActions, HostAddresses) {
  struct Row {
    const char* name;
    std::vector<HostAddress> reported;
    int local_ok;
    const char* local;
    const char* preferred;
    const char* host_ip;
    std::vector<std::string> listed;
    const char* expected_host;
    const char* expected_preferred;
  };
  const Row rows[] = {
      {"one address reported twice", {address("10.0.0.2", "eth0"), address("10.0.0.2", "wlan0")}, 0, "", "", "",
       {"10.0.0.2"}, "10.0.0.2", "10.0.0.2"},
      {"preferred still there", {address("10.0.0.2"), address("10.0.0.3")}, 0, "", "10.0.0.3", "10.0.0.2",
       {"10.0.0.2", "10.0.0.3"}, "10.0.0.3", "10.0.0.3"},
      {"vanished preferred: the first", {address("10.0.0.2"), address("10.0.0.3")}, 0, "", "10.9.9.9", "10.0.0.3",
       {"10.0.0.2", "10.0.0.3"}, "10.0.0.2", "10.0.0.2"},
      {"no preference: the current host address", {address("10.0.0.2"), address("10.0.0.3")}, 0, "", "", "10.0.0.3",
       {"10.0.0.2", "10.0.0.3"}, "10.0.0.3", "10.0.0.3"},
      {"empty addresses skipped", {address(""), address("10.0.0.4")}, 0, "", "", "", {"10.0.0.4"}, "10.0.0.4",
       "10.0.0.4"},
      {"none: the local address", {}, 1, "192.168.0.3", "", "", {"192.168.0.3"}, "192.168.0.3", "192.168.0.3"},
      {"none at all", {}, 0, "192.168.0.3", "10.0.0.1", "10.0.0.1", {}, "Unavailable", "10.0.0.1"},
      {"an empty local address", {}, 1, "", "", "", {}, "Unavailable", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    fake_.host_addresses = r.reported;
    fake_.ret["local_address"] = r.local_ok;
    fake_.text["local_address"] = r.local;
    std::strcpy(m()->lobby_preferred_ip, r.preferred);
    std::strcpy(m()->lobby_host_ip, r.host_ip);
    m()->lobby_host_ip_count = 5;  // left from an earlier refresh
    np_refresh_host_ip(m());
    // Fatal, because the loop below indexes by the expected size and could otherwise read entries
    // that were not filled in.
    ASSERT_EQ(m()->lobby_host_ip_count, int(r.listed.size()));
    for (size_t i = 0; i < r.listed.size(); ++i) EXPECT_EQ(m()->lobby_host_ips[i].address, r.listed[i]);
    EXPECT_STREQ(m()->lobby_host_ip, r.expected_host);
    EXPECT_STREQ(m()->lobby_preferred_ip, r.expected_preferred);
    if (r.reported.empty() && r.local_ok && r.local[0]) {
      EXPECT_STREQ(m()->lobby_host_ips[0].label, "Local network");
    }
    // The local address is a fallback, asked for once and only when the walk listed nothing.
    EXPECT_EQ(fake_.count("local_address"), r.reported.empty() || r.listed.empty() ? 1 : 0);
  }
}

TEST_F(NetplayActions, HostAddressesStopAtTheFirstFailureAndAtEight) {
  for (int i = 0; i < 10; ++i) fake_.host_addresses.push_back(address(("10.0.0." + std::to_string(i)).c_str()));
  np_refresh_host_ip(m());
  EXPECT_EQ(m()->lobby_host_ip_count, kLobbyHostAddresses);
  // The walk ends when the list is full, without trying a ninth address.
  EXPECT_EQ(fake_.count("host_address_get"), kLobbyHostAddresses);
  EXPECT_STREQ(m()->lobby_host_ips[7].address, "10.0.0.7");

  SetUp();
  fake_.host_addresses = {address("10.0.0.1"), address("10.0.0.2")};
  np_refresh_host_ip(m());
  EXPECT_EQ(m()->lobby_host_ip_count, 2);
  EXPECT_EQ(fake_.count("host_address_get"), 3);  // the third fails and ends the walk
}

TEST_F(NetplayActions, AnAddressFillingItsFieldIsCutTo63Bytes) {
  HostAddress full{};
  // No terminator in either field, so a plain string copy would run past the address into what
  // follows.
  std::memset(full.address, '7', sizeof full.address);
  std::memset(full.label, 'L', sizeof full.label);
  fake_.host_addresses = {full};
  np_refresh_host_ip(m());
  ASSERT_EQ(m()->lobby_host_ip_count, 1);
  EXPECT_EQ(std::string(m()->lobby_host_ips[0].address), std::string(63, '7'));
  EXPECT_EQ(std::string(m()->lobby_host_ips[0].label), std::string(63, 'L'));
  EXPECT_EQ(std::string(m()->lobby_host_ip), std::string(63, '7'));

  // The local address filled to the brim as well.
  SetUp();
  fake_.ret["local_address"] = 1;
  fake_.text["local_address"] = std::string(80, '9');
  np_refresh_host_ip(m());
  ASSERT_EQ(m()->lobby_host_ip_count, 1);
  EXPECT_EQ(std::string(m()->lobby_host_ips[0].address), std::string(63, '9'));
}

// ---- The network settings file -------------------------------------------------

class NetworkSettingsFile : public NetplayActions {
 protected:
  void SetUp() override {
    NetplayActions::SetUp();
    std::strcpy(m()->lobby_url, "wss://lobby.example:7000");
    std::strcpy(m()->lobby_host_ip, "192.168.1.20");
    std::strcpy(m()->lobby_port, "7777");
  }
  static std::string read(const char* path = "saves/netplay/network settings") {
    return test_files::read_text(path);
  }
  launcher_test::LauncherFolders folders_{"netplay-settings"};
};

TEST_F(NetworkSettingsFile, ThreeLinesInOrder) {
  struct Row {
    const char* preferred;
    const char* url;
    const char* expected;
  };
  const Row rows[] = {
      {"", "wss://lobby.example:7000",
       "lobby_url=wss://lobby.example:7000\npreferred_ip=192.168.1.20\npreferred_port=7777\n"},
      {"10.0.0.5", "", "lobby_url=\npreferred_ip=10.0.0.5\npreferred_port=7777\n"},
      // A line break in a value would start a key of its own when read back.
      {"", "wss://a\npreferred_ip=6.6.6.6", "lobby_url=wss://a\npreferred_ip=192.168.1.20\npreferred_port=7777\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    std::strcpy(m()->lobby_preferred_ip, r.preferred);
    std::strcpy(m()->lobby_url, r.url);
    EXPECT_EQ(np_save_network_settings(m()), 0);  // the folders exist after the first row
    EXPECT_EQ(read(), r.expected);
  }
  // The mask leaves the nine permission bits, 0755 here, and drops bits such as setgid that a
  // folder can inherit from its parent.
  EXPECT_EQ(fs::status(fs::path("saves/netplay")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

TEST_F(NetworkSettingsFile, ALinkedFileIsWrittenThroughItsLink) {
  fs::create_directories("saves/netplay");
  fs::create_directories("elsewhere");
  { std::ofstream("elsewhere/network.txt") << "old\n"; }
  // The target is resolved from the link's own folder, saves/netplay, so two steps up lead back to
  // the working folder.
  fs::create_symlink("../../elsewhere/network.txt", "saves/netplay/network settings");
  ASSERT_EQ(np_save_network_settings(m()), 0);
  EXPECT_TRUE(fs::is_symlink("saves/netplay/network settings"));
  EXPECT_EQ(read("elsewhere/network.txt"),
            "lobby_url=wss://lobby.example:7000\npreferred_ip=192.168.1.20\npreferred_port=7777\n");
}

TEST_F(NetworkSettingsFile, FailuresAreReportedAndChangeNothing) {
  struct Row {
    const char* name;
    const char* folder;  // made as a folder
    const char* file;    // made as a file
  };
  const Row rows[] = {
      {"a folder in the file's place", "saves/netplay/network settings", nullptr},
      {"a file in the folder's place", "saves", "saves/netplay"},
      {"a file in the first folder's place", nullptr, "saves"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the row before; remove_all takes a plain file as well as a folder.
    fs::remove_all("saves");
    if (r.folder) fs::create_directories(r.folder);
    if (r.file) std::ofstream(r.file) << "not a folder";
    std::vector<std::string> before;
    // The whole tree is listed, so a folder made on the way or a leftover helper file shows up as
    // well.
    for (const auto& e : fs::recursive_directory_iterator(".")) before.push_back(e.path().string());
    EXPECT_NE(np_save_network_settings(m()), 0);
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(".")) after.push_back(e.path().string());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    if (r.file) {
      EXPECT_EQ(read(r.file), "not a folder");
    }
  }
}

TEST_F(NetworkSettingsFile, TheFileIsSavedWithoutATable) {
  // Saving needs only the model's own fields, unlike the actions behind the gate, so it works
  // where connecting would do nothing.
  m()->netplay_callbacks = nullptr;
  EXPECT_EQ(np_save_network_settings(m()), 0);
  EXPECT_EQ(read(), "lobby_url=wss://lobby.example:7000\npreferred_ip=192.168.1.20\npreferred_port=7777\n");
}

}  // namespace
