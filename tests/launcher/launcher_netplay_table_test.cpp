// The model's questions to the host's netplay table: the room size, the
// player's signed-in name, the lobby server, automatch and the auto-start,
// each with a table that answers, one that has the slot empty, and none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay_callbacks.h"

namespace {

using namespace TrelvanV4;

// What the scripted host replies. The callbacks read these values at the moment of the call, so a
// test can change an answer after the table has been built.
struct Answers {
  int room_size = 0;
  int sign_in_state = 2;
  const char* account = "Ondrel";
  const char* lobby_url = "lobby.example:7000";
  int automatch = 1;
  int automatch_state = 0;
  int connected = 0, connecting = 0;
  std::vector<int> room_size_lans;
  std::vector<std::string> calls;
};
// The callbacks ignore their user pointer and reach the current test's answers through this one.
// It is set in SetUp and cleared in TearDown, so a callback must not run outside a test.
Answers* g_answers = nullptr;

// Logs the room kind as well as answering, so a test can check both how often it was asked and
// with which argument.
int room_size(void*, int lan) {
  g_answers->room_size_lans.push_back(lan);
  return g_answers->room_size;
}
int sign_in_state(void*) { return g_answers->sign_in_state; }
const char* account_name(void*) { return g_answers->account; }
const char* lobby_server_address(void*) { return g_answers->lobby_url; }
int automatch_supported(void*) { return g_answers->automatch; }
int automatch_state(void*) { return g_answers->automatch_state; }
int is_connected(void*) { return g_answers->connected; }
int is_connecting(void*) { return g_answers->connecting; }
// Only logs the call: is_connected keeps its scripted answer, so a connect here never turns into a
// connection by itself.
void connect(void*) { g_answers->calls.push_back("connect"); }
void request_lobby_list(void*) { g_answers->calls.push_back("list"); }

// Value-initialised first, so a slot not named below is null. automatch_state is one of those; the
// test that needs it fills it in.
RiravuLauncherCNetplayCallbacks full_table() {
  RiravuLauncherCNetplayCallbacks t{};
  t.room_size = room_size;
  t.sign_in_state = sign_in_state;
  t.account_name = account_name;
  t.lobby_server_address = lobby_server_address;
  t.automatch_supported = automatch_supported;
  t.is_connected = is_connected;
  t.is_connecting = is_connecting;
  t.connect = connect;
  t.request_lobby_list = request_lobby_list;
  return t;
}

class NetplayTable : public ::testing::Test {
 protected:
  // Points the model's configuration at this fixture's own table. The player count of 4 is the
  // fallback room size the tests expect, and "Stored" is the name a signed-in account competes
  // with.
  void SetUp() override {
    g_answers = &answers_;
    config_.system_name = "PLAYSTATION";
    config_.players = 4;
    config_.netplay_enabled = 1;
    config_.netplay = &table_;
    std::snprintf(settings_->player_name, sizeof settings_->player_name, "%s", "Stored");
  }
  void TearDown() override { g_answers = nullptr; }
  // Runs the real model start-up over the same model, settings and configuration. Tests call it
  // again after changing an answer, because the name, lobby server and automatch values are filled
  // in there.
  LauncherModel& init() {
    launcher_model_init(model_.get(), settings_.get(), &config_, nullptr);
    return *model_;
  }

  launcher_test::LauncherFolders folders_{"launcher-netplay"};
  Answers answers_;
  RiravuLauncherCNetplayCallbacks table_ = full_table();
  RiravuLauncherCConfig config_{};
  std::unique_ptr<RiravuLauncherCSettings> settings_ = std::make_unique<RiravuLauncherCSettings>();
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(NetplayTable, RoomSizeAnswersOfTwoOrMoreReplaceThePlayerCount) {
  LauncherModel& m = init();
  struct Row {
    int answer, lan, want;
  };
  // 0, 1 and -3 are no usable room size and fall back to the configured 4 players; 2, 6 and 8 are
  // taken as they are; 9 is capped at 8.
  const Row rows[] = {{0, 0, 4}, {1, 1, 4}, {2, 1, 2}, {6, 0, 6}, {8, 1, 8}, {9, 0, 8}, {-3, 1, 4}};
  for (const Row& r : rows) {
    answers_.room_size = r.answer;
    // Cleared per row, so the comparison below also proves that the table was asked exactly once.
    answers_.room_size_lans.clear();
    EXPECT_EQ(launcher_model_netplay_room_max_players(&m, r.lan), r.want) << r.answer;
    EXPECT_EQ(answers_.room_size_lans, std::vector<int>{r.lan}) << "the room kind reaches the table";
  }
  table_.room_size = nullptr;
  EXPECT_EQ(launcher_model_netplay_room_max_players(&m, 0), 4);
  // 0 is below the smallest usable size, so a missing table reads as "no answer" and leads to the
  // player count.
  EXPECT_EQ(launcher_netplay_room_size(nullptr, 1), 0);

  answers_.room_size = 6;
  table_.room_size = room_size;
  EXPECT_EQ(init().lobby_room_size, 6) << "init asks for the online room";
}

TEST_F(NetplayTable, ASignedInNameReplacesTheStoredOne) {
  struct Row {
    int state;
    const char* account;
    const char* want;
  };
  // State 2 with a non-empty name is the one combination that wins. The rows after the first also
  // show that the signed-in name is not written back to the stored settings, since "Stored"
  // returns.
  const Row rows[] = {{2, "Ondrel", "Ondrel"}, {2, "", "Stored"}, {2, nullptr, "Stored"},
                      {1, "Ondrel", "Stored"}, {3, "Ondrel", "Stored"}};
  for (const Row& r : rows) {
    answers_.sign_in_state = r.state;
    answers_.account = r.account;
    EXPECT_STREQ(init().settings.player_name, r.want) << r.state;
    // The default lobby name follows whichever name won: "Ondrel's Lobby" or "Stored's Lobby".
    EXPECT_STREQ(model_->lobby_name, (std::string(r.want) + "'s Lobby").c_str());
  }
  table_.account_name = nullptr;
  answers_.sign_in_state = 2;
  EXPECT_STREQ(init().settings.player_name, "Stored");
  // Exactly full: three letters and the terminator. Without a table the call must leave the buffer
  // untouched, not empty it.
  char name[4] = "abc";
  launcher_netplay_player_name(nullptr, name, sizeof name);
  EXPECT_STREQ(name, "abc");
  table_.account_name = account_name;
  answers_.account = "Longer than four";
  launcher_netplay_player_name(&table_, name, sizeof name);
  // Four bytes hold three characters and the terminator, so "Longer than four" becomes "Lon".
  EXPECT_STREQ(name, "Lon") << "cut to the field";
}

TEST_F(NetplayTable, LobbyServerAndAutomatchComeFromTheTable) {
  LauncherModel& m = init();
  EXPECT_STREQ(m.lobby_url, "lobby.example:7000");
  EXPECT_EQ(m.lobby_auto_match, 1);
  answers_.lobby_url = "";
  answers_.automatch = 0;
  EXPECT_STREQ(init().lobby_url, "");
  EXPECT_EQ(model_->lobby_auto_match, 0);
  // Netplay stays enabled in the configuration here; the missing table alone turns automatch off
  // and leaves the address empty.
  config_.netplay = nullptr;
  EXPECT_EQ(init().lobby_auto_match, 0);
  EXPECT_STREQ(model_->lobby_url, "");
}

TEST_F(NetplayTable, SignInAndAutomatchStatesAreReadOnceForEveryPart) {
  struct Row {
    int answer;
    bool signed_in, queued, pending;
  };
  // The same answer from both slots: 1 waiting / queued, 2 signed in /
  // offered, 3 failed / awaiting the other answer; 4 and -1 are no state.
  const Row rows[] = {{0, false, false, false}, {1, false, true, false}, {2, true, false, true},
                      {3, false, false, true},  {4, false, false, false}, {-1, false, false, false}};
  // full_table leaves this slot empty, so it is filled before the rows that read it.
  table_.automatch_state = automatch_state;
  for (const Row& r : rows) {
    answers_.sign_in_state = r.answer;
    answers_.automatch_state = r.answer;
    EXPECT_EQ(launcher_netplay_sign_in_state(&table_), r.answer);
    EXPECT_EQ(launcher_netplay_signed_in(&table_) != 0, r.signed_in) << r.answer;
    const int state = launcher_netplay_automatch_state(&table_);
    EXPECT_EQ(state, r.answer);
    EXPECT_EQ(state == NETPLAY_AUTOMATCH_QUEUED, r.queued) << r.answer;
    EXPECT_EQ(launcher_netplay_match_pending(state) != 0, r.pending) << r.answer;
  }
  // No table, or a table without the slot: "not started" and "not in automatch".
  answers_.sign_in_state = NETPLAY_SIGN_IN_DONE;
  // Both answers are set to states other than 0, so the zeros expected below can only come from
  // the missing table or slot, not from the script.
  answers_.automatch_state = NETPLAY_AUTOMATCH_OFFERED;
  EXPECT_EQ(launcher_netplay_sign_in_state(nullptr), 0);
  EXPECT_EQ(launcher_netplay_automatch_state(nullptr), 0);
  table_.sign_in_state = nullptr;
  table_.automatch_state = nullptr;
  EXPECT_EQ(launcher_netplay_sign_in_state(&table_), 0);
  EXPECT_EQ(launcher_netplay_signed_in(&table_), 0);
  EXPECT_EQ(launcher_netplay_automatch_state(&table_), 0);
}

TEST_F(NetplayTable, AutoStartConnectsOnceAndAsksForLobbies) {
  config_.netplay_autostart = 1;
  struct Row {
    int connected, connecting;
    std::vector<std::string> calls;
  };
  // connect is expected only when the host is neither connected nor connecting; the lobby list is
  // asked for in each case. The vectors are compared in order, so connect has to come before list.
  const Row rows[] = {{0, 0, {"connect", "list"}}, {1, 0, {"list"}}, {0, 1, {"list"}}};
  for (const Row& r : rows) {
    answers_.connected = r.connected;
    answers_.connecting = r.connecting;
    answers_.calls.clear();
    EXPECT_EQ(init().view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(answers_.calls, r.calls);
  }
  // Without the auto-start switch, or with netplay switched off, nothing is called.
  for (int enabled : {1, 0}) {
    // The loop value goes to the auto-start switch and its opposite to netplay itself: first
    // auto-start on with netplay off, then auto-start off with netplay on.
    config_.netplay_autostart = enabled;
    config_.netplay_enabled = 1 - enabled;
    answers_.calls.clear();
    EXPECT_EQ(init().view, LAUNCHER_VIEW_DASHBOARD);
    EXPECT_TRUE(answers_.calls.empty());
  }
}

}  // namespace
