// The lobby room's dialogs on real frames, each drawn by itself against a
// scripted netplay table: "Lobby Settings" (address and port, the public
// address looked up once, the server and relay of an online room, the match
// settings read once for the host and every frame for a guest, the frame
// counts clamped and sent, the disabled rows, connection type, multitap
// analog), "Swap seats?" with its 30-second decline, and "Lobby Mods" for the
// host (through the mod runtime's real provider) and for a guest (the host's
// plan rows, downloads and totals).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_netplay_table.h"
#include "launcher/launcher_lobby_dialogs.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_text.h"
#include "mods/catalogue_test_support.h"
#include "mods_page_fixture.h"
#include "ui_frame_fixture.h"
#include "ui_items.h"

namespace {

using namespace TrelvanV4;
using catalogue_test::feature;
using catalogue_test::int_option;
using launcher_test::FakeNetplay;
using launcher_test::ForwardingProvider;
using launcher_test::RealMods;
using launcher_test::UiFrames;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Zeroed first, then filled through copy_str with each field's size, so a plan row can be written
// as one line in the tables below. A state or note that is left out is an empty string.
LobbyPlanEntry plan_entry(const char* id, const char* name, const char* version, int installed,
                          const char* state = "", const char* note = "") {
  LobbyPlanEntry e{};
  copy_str(e.id, sizeof e.id, id);
  copy_str(e.name, sizeof e.name, name);
  copy_str(e.version, sizeof e.version, version);
  copy_str(e.state, sizeof e.state, state);
  copy_str(e.host_note, sizeof e.host_note, note);
  e.installed = installed;
  return e;
}

// The fixture joins a fake netplay table with the real mod runtime behind one model. settings(),
// swap() and mods() each wrap one dialog's draw call; a check presets fake_.ret and fake_.text,
// draws frames and reads back the text, the model or the recorded calls.
class LobbyDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp leaves the check's body out but still runs TearDown, so the globals are
    // reset on this way too.
    if (!ui_.ready()) GTEST_SKIP() << "no offscreen OpenGL context";
    // These two are globals of the dialogs and outlive the fixture. A decline time or a loaded
    // mark left by one check would answer the next one's swap request or keep its host values from
    // being read.
    g_lobby_decline_until = 0;
    g_lobby_host_settings_loaded = 0;
    // No download runs unless a check says so.
    fake_.ret["download_progress_all"] = -1;
    table_ = fake_.table();
    mods_.model().netplay_available = 1;
    // The model points at table_, which is also what the dialogs get as their argument, so one
    // assignment to a slot changes both views.
    mods_.model().netplay_callbacks = &table_;
    mods_.open();
  }
  void TearDown() override {
    g_lobby_decline_until = 0;
    g_lobby_host_settings_loaded = 0;
  }

  LauncherModel& m() { return mods_.model(); }
  const LauncherTheme* th() { return ui_.theme(); }

  std::function<void()> settings() {
    return [this] { draw_lobby_settings_dialog(&m(), th(), &table_); };
  }
  std::function<void()> swap() {
    return [this] { draw_lobby_swap_dialog(&m(), th(), &table_); };
  }
  std::function<void()> mods() {
    return [this] { draw_lobby_mods_dialog(&m(), th(), &table_); };
  }
  // What the frames drew, popups and tooltips included, after a few frames
  // (a modal that sizes itself to its content shows from its second frame).
  std::string shown(const std::function<void()>& body, int frames = 3) {
    ui_.frames(frames, body);
    return ui_.drawn_text();
  }
  // The dialogs' text fields are the room's read-only fields: a field that
  // draws nothing would make the checks of their text pass vacuously.
  bool readonly_fields_drawn() {
    ui_.frame([this] { np_copyable_readonly_input("##probe", "probe", 6, th()); });
    return !ui_.drawn("probe").empty();
  }
  bool enabled(const char* window, std::initializer_list<launcher_test::UiIdPart> path,
               const std::function<void()>& body) {
    return launcher_test::ui_item_enabled(ui_, window, path, body);
  }
  bool click(const char* window, std::initializer_list<launcher_test::UiIdPart> path,
             const std::function<void()>& body) {
    return launcher_test::ui_click_item(ui_, window, path, body);
  }

  UiFrames ui_{1000, 800};
  FakeNetplay fake_;
  RiravuLauncherCNetplayCallbacks table_{};
  RealMods mods_;
};

// ---- Lobby Settings ----

TEST(LobbyRoomAddress, CutAtTheLastColonWith7777ForNoPort) {
  const std::string long_host(80, 'h');
  // The cut is at the last colon, so "[fe80::1]:7001" keeps the colons inside its brackets.
  // "host:" has nothing after the colon and gets 7777. Overlong parts are cut to leave room for
  // the terminator: 80 letters become 63 in the 64-byte address, 20 digits become 15 in the
  // 16-byte port.
  const struct {
    std::string room, address, port;
  } rows[] = {
      {"192.168.0.2", "192.168.0.2", "7777"},
      {"192.168.0.2:9000", "192.168.0.2", "9000"},
      {"[fe80::1]:7001", "[fe80::1]", "7001"},
      {"host:", "host", "7777"},
      {"", "", "7777"},
      {long_host + ":1", long_host.substr(0, 63), "1"},
      {"h:12345678901234567890", "h", "123456789012345"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.room);
    char address[64], port[16];
    std::memset(address, 'x', sizeof address);
    std::memset(port, 'x', sizeof port);
    np_split_room_address(r.room.c_str(), address, sizeof address, port, sizeof port);
    EXPECT_EQ(std::string(address), r.address);
    EXPECT_EQ(std::string(port), r.port);
  }
}

TEST_F(LobbyDialogs, NothingDrawsWhileTheFlagIsClearAndCloseClearsIt) {
  m().lobby_lan_room = 1;
  EXPECT_FALSE(has(shown(settings()), "ROOM"));
  EXPECT_EQ(fake_.count("public_address"), 0);
  m().lobby_settings_open = 1;
  EXPECT_TRUE(has(shown(settings()), "ROOM"));
  ASSERT_TRUE(click("Lobby Settings", {"Close"}, settings()));
  EXPECT_EQ(m().lobby_settings_open, 0);
  EXPECT_FALSE(has(shown(settings()), "ROOM"));
  // B, as the frame loop routes it, is its close box.
  m().lobby_settings_open = 1;
  EXPECT_TRUE(has(shown(settings()), "ROOM"));
  launcher_test::route_pad_button(&m(), SDL_CONTROLLER_BUTTON_B);
  ui_.frame(settings());
  // The press is a global that SetUp does not reset. It goes back to 0 here so that the dialog
  // opened next does not take it for a second B.
  g_pad_back_press = 0;
  EXPECT_EQ(m().lobby_settings_open, 0);
  EXPECT_FALSE(has(shown(settings()), "ROOM"));
  // Something else clearing the flag closes it too.
  m().lobby_settings_open = 1;
  EXPECT_TRUE(has(shown(settings()), "ROOM"));
  m().lobby_settings_open = 0;
  EXPECT_FALSE(has(shown(settings()), "ROOM"));
}

TEST_F(LobbyDialogs, PublicAddressIsLookedUpOnceAndReadsUnavailableWithoutOne) {
  // Three ways lead to "Unavailable": a 0 answer even though the text is filled in, an answer of 1
  // with an empty text, and a null slot. The return value and the text both have to be good.
  const struct {
    const char* why;
    bool slot;
    int ret;
    const char* text;
    const char* shown;
  } rows[] = {
      {"found", true, 1, "203.0.113.9", "203.0.113.9"},
      {"refused", true, 0, "203.0.113.9", "Unavailable"},
      {"empty", true, 1, "", "Unavailable"},
      {"no slot", false, 0, "", "Unavailable"},
  };
  m().lobby_lan_room = 1;
  m().lobby_settings_open = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    fake_.calls.clear();
    table_ = fake_.table();
    if (!r.slot) table_.public_address = nullptr;
    fake_.ret["public_address"] = r.ret;
    fake_.text["public_address"] = r.text;
    // Clearing the mark allows one more lookup. Four frames then follow and the count must still
    // be 1: the mark is set after the first try, also when the lookup failed or had no slot.
    m().lobby_public_looked_up = 0;
    shown(settings(), 4);
    EXPECT_STREQ(m().lobby_public_address, r.shown);
    EXPECT_EQ(fake_.count("public_address"), r.slot ? 1 : 0);
    EXPECT_EQ(m().lobby_public_looked_up, 1);
  }
  // An unterminated answer is cut to the field.
  fake_.calls.clear();
  table_ = fake_.table();
  fake_.ret["public_address"] = 1;
  fake_.text["public_address"] = std::string(100, '7');
  m().lobby_public_looked_up = 0;
  shown(settings());
  EXPECT_EQ(std::string(m().lobby_public_address), std::string(63, '7'));
}

TEST_F(LobbyDialogs, LanRoomShowsAddressAndPortFields) {
  ASSERT_TRUE(readonly_fields_drawn());
  m().lobby_lan_room = 1;
  m().lobby_settings_open = 1;
  copy_str(m().lobby_room_address, sizeof m().lobby_room_address, "192.168.0.2");
  const std::string text = shown(settings());
  EXPECT_TRUE(has(text, "LAN IP Address")) << text;
  EXPECT_TRUE(has(text, "Port")) << text;
  EXPECT_TRUE(has(text, "192.168.0.2")) << text;
  EXPECT_TRUE(has(text, "7777")) << text;
  EXPECT_TRUE(has(text, "Public IP Address")) << text;
  EXPECT_TRUE(has(text, "Unavailable")) << text;
  EXPECT_FALSE(has(text, "Lobby Server")) << text;
}

TEST_F(LobbyDialogs, OnlineRoomShowsServerFallbacksAndRelay) {
  m().lobby_settings_open = 1;
  // The relay row needs both a nonzero answer and a text. The two checks further down take away
  // one at a time, the answer first and then the text, and the row goes in both cases.
  fake_.ret["relay_info"] = 1;
  fake_.text["relay_info"] = "relay.example.net (UDP 3478)";
  const std::string relay = shown(settings());
  EXPECT_TRUE(has(relay, "Lobby Server")) << relay;
  EXPECT_TRUE(has(relay, "Match Relay")) << relay;
  EXPECT_TRUE(has(relay, "relay.example.net (UDP 3478)")) << relay;
  EXPECT_FALSE(has(relay, "LAN IP Address")) << relay;
  fake_.ret["relay_info"] = 0;
  EXPECT_FALSE(has(shown(settings()), "Match Relay"));
  fake_.ret["relay_info"] = 1;
  fake_.text["relay_info"] = "";
  EXPECT_FALSE(has(shown(settings()), "Match Relay"));

  ASSERT_TRUE(readonly_fields_drawn());
  // The server's name is sought in three steps: the table's text, then lobby_url, then the words
  // "lobby server". A null text counts like an empty one, so the third row falls through to the
  // url just as the second does.
  const struct {
    bool null_slot;
    const char* server;
    const char* url;
    const char* shown;
  } rows[] = {
      {false, "lobby.example.org:443", "wss://fallback", "lobby.example.org:443"},
      {false, "", "wss://fallback", "wss://fallback"},
      {true, "", "wss://fallback", "wss://fallback"},
      {false, "", "", "lobby server"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.shown);
    // The list of null answers grows by push_back, so it is emptied per row; otherwise the fourth
    // row would run with the null of the third.
    fake_.null_text.clear();
    if (r.null_slot) fake_.null_text.push_back("lobby_server_address");
    fake_.text["lobby_server_address"] = r.server;
    copy_str(m().lobby_url, sizeof m().lobby_url, r.url);
    EXPECT_TRUE(has(shown(settings()), r.shown));
  }
}

TEST_F(LobbyDialogs, HostLoadsMatchSettingsOnceGuestEveryFrame) {
  m().lobby_settings_open = 1;
  fake_.ret["input_delay"] = 6;
  fake_.ret["input_prediction"] = 9;
  fake_.ret["rollback_on"] = 1;
  fake_.ret["manual_delay_on"] = 1;
  fake_.ret["is_host"] = 1;
  shown(settings());
  EXPECT_EQ(m().lobby_input_delay, 6);
  EXPECT_EQ(m().lobby_input_prediction, 9);
  EXPECT_EQ(m().lobby_manual_delay, 1);
  // The mark that ends the host's reading: once it is 1, the table's 11 and 0 below do not replace
  // the 6 and 1 in the model.
  EXPECT_EQ(g_lobby_host_settings_loaded, 1);
  // The host's own edits stand: later table values are not read back.
  fake_.ret["input_delay"] = 11;
  fake_.ret["manual_delay_on"] = 0;
  shown(settings());
  EXPECT_EQ(m().lobby_input_delay, 6);
  EXPECT_EQ(m().lobby_manual_delay, 1);
  const std::string heading = shown(settings());
  EXPECT_FALSE(has(heading, "(set by the host)")) << heading;

  // A guest follows the table every frame, with every control disabled.
  fake_.ret["is_host"] = 0;
  // One frame is enough: a guest's values are read while the dialog draws, not just when it opens.
  // The mark set by the host's frames does not hold a guest back.
  ui_.frame(settings());
  EXPECT_EQ(m().lobby_input_delay, 11);
  EXPECT_EQ(m().lobby_manual_delay, 0);
  fake_.ret["input_delay"] = 13;
  fake_.ret["manual_delay_on"] = 1;
  ui_.frame(settings());
  EXPECT_EQ(m().lobby_input_delay, 13);
  EXPECT_EQ(m().lobby_manual_delay, 1);
  EXPECT_TRUE(has(shown(settings()), "(set by the host)"));
  // Rollback and manual delay are on in the table, so for a host the delay count and the
  // prediction box would be open. What disables them here is being a guest; Close stays usable so
  // that a guest can still leave the dialog.
  EXPECT_FALSE(enabled("Lobby Settings", {"##manual_input_delay"}, settings()));
  EXPECT_FALSE(enabled("Lobby Settings", {"##lobby_input_delay"}, settings()));
  EXPECT_FALSE(enabled("Lobby Settings", {"##manual_input_prediction"}, settings()));
  EXPECT_TRUE(enabled("Lobby Settings", {"Close"}, settings()));
}

TEST_F(LobbyDialogs, TableValuesAreClampedAndALanRoomHasNoManualFlags) {
  m().lobby_settings_open = 1;
  // Delay is kept within 2 to 20 and prediction within 2 to 16. The rows step over each end: 1
  // becomes 2, 21 becomes 20, 17 becomes 16, and the far values -5 and 900 land on the nearest
  // end.
  const struct {
    int delay, prediction, delay_shown, prediction_shown;
  } rows[] = {
      {1, 1, 2, 2}, {2, 2, 2, 2}, {20, 16, 20, 16}, {21, 17, 20, 16}, {-5, 900, 2, 16},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.delay) + "/" + std::to_string(r.prediction));
    fake_.ret["input_delay"] = r.delay;
    fake_.ret["input_prediction"] = r.prediction;
    // is_host is not set, so the dialog reads as a guest and takes each row's numbers in a single
    // frame; a host would keep those of the first row.
    ui_.frame(settings());
    EXPECT_EQ(m().lobby_input_delay, r.delay_shown);
    EXPECT_EQ(m().lobby_input_prediction, r.prediction_shown);
  }
  fake_.ret["manual_delay_on"] = 1;
  fake_.ret["manual_prediction_on"] = 1;
  ui_.frame(settings());
  EXPECT_EQ(m().lobby_manual_delay, 1);
  EXPECT_EQ(m().lobby_manual_prediction, 1);
  m().lobby_lan_room = 1;
  ui_.frame(settings());
  EXPECT_EQ(m().lobby_manual_delay, 0);
  EXPECT_EQ(m().lobby_manual_prediction, 0);
}

TEST_F(LobbyDialogs, TypedDelayIsClampedAndSentOnChangeAndAgainWhenEditingEnds) {
  m().lobby_settings_open = 1;
  fake_.ret["is_host"] = 1;
  fake_.ret["input_delay"] = 4;
  fake_.ret["manual_delay_on"] = 1;
  shown(settings());
  ASSERT_TRUE(click("Lobby Settings", {"##lobby_input_delay"}, settings()));
  EXPECT_EQ(fake_.count("set_input_delay"), 0);
  // Clicking into the field has sent nothing. Typing 25 leads to one call with the clamped 20, and
  // the model holds 20 as well, so table and dialog agree while the edit is still open.
  ui_.type("25", settings());
  EXPECT_EQ(fake_.count("set_input_delay"), 1);
  EXPECT_EQ(fake_.last("set_input_delay"), "set_input_delay|20");
  EXPECT_EQ(m().lobby_input_delay, 20);
  // Ending the edit sends once more although the value is still 20, so a count of 2 is expected
  // and not 1.
  ui_.key(ImGuiKey_Enter, settings());
  EXPECT_EQ(fake_.count("set_input_delay"), 2);
  EXPECT_EQ(fake_.last("set_input_delay"), "set_input_delay|20");
  EXPECT_EQ(m().lobby_input_delay, 20);

  // Prediction the same way, clamped at its own top (the host's values
  // were read once: the model is where rollback is on now).
  m().lobby_rollback = 1;
  m().lobby_manual_prediction = 1;
  shown(settings());
  ASSERT_TRUE(click("Lobby Settings", {"##lobby_input_prediction"}, settings()));
  ui_.type("17", settings());
  EXPECT_EQ(fake_.last("set_input_prediction"), "set_input_prediction|16");
  EXPECT_EQ(m().lobby_input_prediction, 16);
  ui_.key(ImGuiKey_Enter, settings());
  EXPECT_EQ(fake_.count("set_input_prediction"), 2);
}

TEST_F(LobbyDialogs, PredictionRowIsDisabledWithoutRollbackWhateverTheBox) {
  m().lobby_settings_open = 1;
  fake_.ret["is_host"] = 1;
  // Both boxes are ticked and the user is the host, which leaves rollback 0 as the one reason for
  // the prediction row to be disabled.
  m().lobby_manual_prediction = 1;
  m().lobby_manual_delay = 1;
  g_lobby_host_settings_loaded = 1;  // the host's own values stand
  m().lobby_rollback = 0;
  shown(settings());
  EXPECT_FALSE(enabled("Lobby Settings", {"##manual_input_prediction"}, settings()));
  EXPECT_FALSE(enabled("Lobby Settings", {"##lobby_input_prediction"}, settings()));
  EXPECT_FALSE(enabled("Lobby Settings", {"?##input_prediction_help"}, settings()));
  EXPECT_TRUE(enabled("Lobby Settings", {"##lobby_input_delay"}, settings()));
  // Its tooltips still show over the disabled row.
  ImRect help;
  ASSERT_TRUE(launcher_test::ui_item_rect(ui_, "Lobby Settings", {"?##input_prediction_help"}, settings(), &help));
  ui_.io().MousePos = help.GetCenter();
  const std::string tip = shown(settings());
  EXPECT_TRUE(has(tip, "Tip: prediction should be 4 + delay.")) << tip;

  m().lobby_rollback = 1;
  shown(settings());
  EXPECT_TRUE(enabled("Lobby Settings", {"##manual_input_prediction"}, settings()));
  EXPECT_TRUE(enabled("Lobby Settings", {"##lobby_input_prediction"}, settings()));
  // The frame count follows its box.
  m().lobby_manual_prediction = 0;
  EXPECT_FALSE(enabled("Lobby Settings", {"##lobby_input_prediction"}, settings()));
}

TEST_F(LobbyDialogs, ConnectionTypePreviewAndChoice) {
  m().lobby_settings_open = 1;
  fake_.ret["is_host"] = 1;
  // Label and id. The ids differ from the positions in the list, so the check can tell whether 7,
  // the id of "Relay", or its index 1 is sent.
  fake_.transports = {{"Direct UDP", 3}, {"Relay", 7}};
  // Id 5 matches neither transport, and the preview says so instead of showing an empty box.
  const struct {
    int current;
    const char* preview;
  } rows[] = {{3, "Direct UDP"}, {7, "Relay"}, {5, "Unsupported connection type"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.preview);
    fake_.ret["transport_current"] = r.current;
    const std::string text = shown(settings());
    EXPECT_TRUE(has(text, r.preview)) << text;
    EXPECT_TRUE(has(text, "Connection type")) << text;
  }
  ASSERT_TRUE(click("Lobby Settings", {"Connection type"}, settings()));
  ImGuiWindow* list = nullptr;
  // ImGui names a combo's popup by its depth, "##Combo_" and a number, not by its label. Closed
  // windows stay in the list, so Active is needed to pick the one that is open.
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::strncmp(w->Name, "##Combo_", 8) == 0) list = w;
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(click(list->Name, {1, "##transport"}, settings()));
  EXPECT_EQ(fake_.last("set_transport"), "set_transport|7");

  // No transports: no combo.
  fake_.transports.clear();
  EXPECT_FALSE(has(shown(settings()), "Connection type"));
}

TEST_F(LobbyDialogs, MultitapAnalogFollowsTheTableAndSendsAToggle) {
  m().lobby_settings_open = 1;
  fake_.ret["is_host"] = 1;
  // The row depends on the model: it is missing here and appears once the profile and four players
  // make launcher_model_multitap_analog_available() true.
  EXPECT_FALSE(has(shown(settings()), "Multitap analog (hack)"));
  m().profile = &kSystemProfilePsx;
  m().players = 4;
  ASSERT_TRUE(launcher_model_multitap_analog_available(&m()));
  EXPECT_TRUE(has(shown(settings()), "Multitap analog (hack)"));
  ASSERT_TRUE(click("Lobby Settings", {"Multitap analog (hack)"}, settings()));
  EXPECT_EQ(fake_.last("set_multitap_analog"), "set_multitap_analog|1");
  EXPECT_EQ(m().lobby_multitap_analog, 1);
  // Without the reading slot the model's value shows and flips.
  table_.multitap_analog = nullptr;
  fake_.calls.clear();
  // The last click left 1 in the model. With nothing to read from, that 1 is the state shown, so
  // this click sends 0.
  ASSERT_TRUE(click("Lobby Settings", {"Multitap analog (hack)"}, settings()));
  EXPECT_EQ(fake_.last("set_multitap_analog"), "set_multitap_analog|0");
  EXPECT_EQ(m().lobby_multitap_analog, 0);
}

// ---- Swap seats? ----

TEST_F(LobbyDialogs, SwapRequestTextsByNameAndSlot) {
  fake_.swap_pending = true;
  // Slots count from 0 and are shown from 1, so slot 1 reads P2. A negative slot has no second
  // line. INT_MAX reads P2147483648, one more than a 32-bit int can hold, so the addition has to
  // be done in a wider type. An empty name becomes "Another player".
  const struct {
    const char* name;
    int slot;
    const char* first;
    const char* second;  // null: no second line
  } rows[] = {
      {"Mika", 1, "Mika wants to swap seats with you.", "They are in P2; you would move there."},
      {"", 0, "Another player wants to swap seats with you.", "They are in P1; you would move there."},
      {"Mika", -1, "Mika wants to swap seats with you.", nullptr},
      {"Mika", INT_MAX, "Mika wants to swap seats with you.", "They are in P2147483648; you would move there."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first);
    fake_.swap_name = r.name;
    fake_.swap_slot = r.slot;
    const std::string text = shown(swap());
    EXPECT_TRUE(has(text, r.first)) << text;
    if (r.second) {
      EXPECT_TRUE(has(text, r.second)) << text;
    } else {
      EXPECT_FALSE(has(text, "They are")) << text;
    }
    EXPECT_TRUE(has(text, "Swap")) << text;
    EXPECT_TRUE(has(text, "Keep my seat")) << text;
  }
  // A dialog that is merely drawn answers nothing; the answer waits for a button, the back press
  // or a running decline.
  EXPECT_EQ(fake_.count("swap_answer"), 0);
  // A withdrawn request takes the dialog away.
  fake_.swap_pending = false;
  EXPECT_FALSE(has(shown(swap()), "wants to swap"));
}

TEST_F(LobbyDialogs, SwapRequestFromASpectatorSlot) {
  // Whether spectator slots exist comes from the room's snapshot.
  fake_.ret["spectators_enabled"] = 1;
  fake_.ret["spectator_capacity"] = 2;
  fake_.ret["spectator_base"] = 8;
  LobbySnapshot probe;
  np_lobby_snapshot(&m(), &table_, &probe);
  ASSERT_GT(probe.spectator_count, 0);
  fake_.swap_pending = true;
  fake_.swap_name = "Ona";
  fake_.swap_slot = 9;
  const std::string text = shown(swap());
  EXPECT_TRUE(has(text, "They are watching from S2; you would move there and they would take your seat.")) << text;
  fake_.swap_slot = 7;
  EXPECT_TRUE(has(shown(swap()), "They are in P8; you would move there."));
}

TEST_F(LobbyDialogs, SwapAndKeepMySeatAnswerAndKeepStartsA30SecondDecline) {
  fake_.swap_pending = true;
  fake_.swap_name = "Mika";
  fake_.swap_slot = 1;
  shown(swap());
  ASSERT_TRUE(click("Swap seats?", {"Swap"}, swap()));
  EXPECT_EQ(fake_.last("swap_answer"), "swap_answer|1");
  EXPECT_EQ(g_lobby_decline_until, 0.0);

  fake_.calls.clear();
  shown(swap());
  ASSERT_TRUE(click("Swap seats?", {"Keep my seat"}, swap()));
  // The count includes the argument here, so it tells a 0 from a 1. One click must give one
  // answer, not one for each frame drawn since.
  EXPECT_EQ(fake_.count("swap_answer|0"), 1);
  EXPECT_EQ(fake_.count("swap_answer|1"), 0);
  // The time was stored during the click, possibly some frames before this line, hence the margin
  // of 0.2 seconds around now plus 30.
  EXPECT_NEAR(g_lobby_decline_until, ImGui::GetTime() + 30.0, 0.2);
  // B, as the frame loop routes it, keeps the seat too.
  g_lobby_decline_until = 0;
  fake_.calls.clear();
  shown(swap());
  launcher_test::route_pad_button(&m(), SDL_CONTROLLER_BUTTON_B);
  ui_.frame(swap());
  g_pad_back_press = 0;
  EXPECT_EQ(fake_.count("swap_answer|0"), 1);
  EXPECT_EQ(fake_.count("swap_answer|1"), 0);
  EXPECT_NEAR(g_lobby_decline_until, ImGui::GetTime() + 30.0, 0.2);

  // Meanwhile every request is answered 0 at once, without a dialog.
  fake_.calls.clear();
  const std::string text = shown(swap(), 3);
  EXPECT_FALSE(has(text, "wants to swap")) << text;
  EXPECT_EQ(fake_.count("swap_answer"), 3);
  EXPECT_EQ(fake_.count("swap_answer|0"), 3);
}

TEST_F(LobbyDialogs, DeclineTimeAheadAnswersAtOnce) {
  fake_.swap_pending = true;
  // This frame runs with no decline time, so the dialog is already on its way when the loop sets
  // one, and it has to give way in a single frame.
  ui_.frame(swap());
  // Nearly the whole time and nearly none of it left: both decline, so what counts is whether the
  // time is ahead, not by how much.
  for (double ahead : {29.5, 0.2}) {
    SCOPED_TRACE(ahead);
    fake_.calls.clear();
    g_lobby_decline_until = ImGui::GetTime() + ahead;
    ui_.frame(swap());
    EXPECT_FALSE(has(ui_.drawn_text(), "wants to swap"));
    EXPECT_EQ(fake_.last("swap_answer"), "swap_answer|0");
  }
  // Once the time has passed the request is asked again.
  fake_.calls.clear();
  g_lobby_decline_until = ImGui::GetTime() - 0.01;
  EXPECT_TRUE(has(shown(swap()), "Another player wants to swap seats with you."));
  EXPECT_EQ(fake_.count("swap_answer"), 0);
}

// ---- Lobby Mods: the host ----

TEST_F(LobbyDialogs, HostSwitchThroughTheRealProviderTellsThePlanOnce) {
  mods_.installed("lights", "1.0.0", feature("glow", false) + int_option("glow", "level", 0, 9, 3));
  // SetUp opened the mods before this one was installed, so they are opened again to bring it into
  // the model.
  mods_.open();
  m().lobby_mods_open = 1;
  fake_.ret["is_host"] = 1;
  std::string text = shown(mods());
  EXPECT_TRUE(has(text, "Everyone in this lobby runs the mods you pick here.")) << text;
  EXPECT_TRUE(has(text, "glow name")) << text;
  EXPECT_TRUE(has(text, "(lights 1.0.0)")) << text;
  EXPECT_FALSE(has(text, "level label")) << text;
  ASSERT_TRUE(click("##lobby_mod_list", {"lights", "glow", "##en"}, mods()));
  EXPECT_EQ(fake_.count("plan_changed"), 1);
  RiravuLauncherCModFeature f{};
  // Read from the runtime and not from the dialog, so the switch is known to have reached the
  // provider.
  ASSERT_TRUE(mods_.real().feature_get(mods_.real().user, 0, &f));
  EXPECT_EQ(f.enabled, 1);
  // Enabled, its options follow, indented.
  text = shown(mods());
  EXPECT_TRUE(has(text, "level label")) << text;
  const auto option = ui_.drawn("level label");
  ImGuiWindow* list = launcher_test::ui_find_window("##lobby_mod_list");
  ASSERT_FALSE(option.empty());
  ASSERT_NE(list, nullptr);
  // The option must start at least 24 units right of where the list's contents begin, which sets
  // it apart from the feature above.
  EXPECT_GE(option[0].at.x, list->DC.CursorStartPos.x + 24.0f);
  EXPECT_EQ(fake_.count("plan_changed"), 1);

  // A refused switch writes the provider's text and tells nobody.
  ForwardingProvider forward;
  forward.refuse_enable_at = 1;
  // The model now goes through a provider that lives on this function's stack, so the real one is
  // put back before the check ends and the fixture is torn down.
  m().mod_provider = &forward.table;
  fake_.calls.clear();
  ASSERT_TRUE(click("##lobby_mod_list", {"lights", "glow", "##en"}, mods()));
  EXPECT_STREQ(m().mod_status, ForwardingProvider::kRefusal);
  EXPECT_EQ(fake_.count("plan_changed"), 0);
  EXPECT_TRUE(has(shown(mods()), ForwardingProvider::kRefusal));
  m().mod_provider = &mods_.real();
}

TEST_F(LobbyDialogs, HostWithoutFeaturesAndCloseClearsTheFlag) {
  m().lobby_mods_open = 1;
  fake_.ret["is_host"] = 1;
  EXPECT_TRUE(has(shown(mods()), "No mod features installed."));
  ASSERT_TRUE(click("Lobby Mods", {"Close"}, mods()));
  EXPECT_EQ(m().lobby_mods_open, 0);
  EXPECT_FALSE(has(shown(mods()), "Lobby Mods"));
  // Without a provider the dialog never draws.
  m().lobby_mods_open = 1;
  m().mod_provider = nullptr;
  EXPECT_FALSE(has(shown(mods()), "No mod features installed."));
  m().mod_provider = &mods_.real();
}

// ---- Lobby Mods: a guest ----

TEST_F(LobbyDialogs, GuestPlanRowsStatesAndTotals) {
  m().lobby_mods_open = 1;
  const struct {
    const char* why;
    // A state text replaces "not installed" after the version, and the one that names another disc
    // image also brings the "different dump" warning. A host note is split at its line break and
    // each part gets its own "host runs:".
    std::vector<LobbyPlanEntry> plan;
    // Progress by the entry's index in the plan. The -2 of the failed row takes the place of the
    // entry's own state: "download failed" is shown and "queued" is not.
    std::map<int, int> progress;
    int missing;   // plan_missing_count
    // With one mod missing the button says "Download", yet the hint text speaks of "Download All
    // fetches". The absent "Download All\n" therefore ends in a line break: it matches the label
    // and not the hint.
    std::vector<std::string> present, absent;
  } rows[] = {
      {"none", {}, {}, 0, {"The host has not enabled any mods — vanilla match."}, {"Download"}},
      {"all installed",
       {plan_entry("a", "Alpha", "1.0.0", 1)},
       {},
       0,
       {"OK", "Alpha", "1.0.0", "You have every mod this lobby needs."},
       {"not installed", "Download"}},
      {"one missing",
       {plan_entry("a", "Alpha", "1.0.0", 1), plan_entry("b", "Beta", "2.1.0", 0)},
       {},
       1,
       {"--", "Beta", "2.1.0  — not installed", "1 mod(s) unavailable. The match cannot start until they are.",
        "Download All fetches the 1 missing mod(s)", "Download"},
       {"Download All\n", "different dump"}},
      {"two missing",
       {plan_entry("b", "Beta", "2.1.0", 0), plan_entry("c", "Gamma", "0.3.0", 0, "waiting")},
       {},
       2,
       {"2 mod(s) unavailable.", "0.3.0  — waiting"},
       {"different dump"}},
      {"other image",
       {plan_entry("b", "Beta", "2.1.0", 0, "built for another disc image")},
       {},
       1,
       {"One or more mods target a different dump of this game than yours.",
        "Download All fetches"},
       {}},
      {"failed download",
       {plan_entry("b", "Beta", "2.1.0", 0, "queued")},
       {{0, -2}},
       1,
       {"2.1.0  — download failed"},
       {"queued"}},
      {"host note",
       {plan_entry("b", "Beta", "2.1.0", 1, "", "hook_a\nhook_b")},
       {},
       0,
       {"host runs: hook_a", "host runs: hook_b"},
       {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    fake_.plan = r.plan;
    fake_.progress = r.progress;
    fake_.ret["plan_missing_count"] = r.missing;
    fake_.ret["downloads_supported"] = 1;
    const std::string text = shown(mods());
    EXPECT_TRUE(has(text, "The host picks this lobby's mods.")) << text;
    for (const std::string& p : r.present) {
      EXPECT_TRUE(has(text, p)) << p << " in\n" << text;
    }
    for (const std::string& a : r.absent) {
      EXPECT_FALSE(has(text, a)) << a << " in\n" << text;
    }
  }
}

TEST_F(LobbyDialogs, DownloadButtonLabelFollowsTheMissingCountAndNullCountSlotCounts) {
  m().lobby_mods_open = 1;
  fake_.ret["downloads_supported"] = 1;
  fake_.plan = {plan_entry("b", "Beta", "2.1.0", 0), plan_entry("a", "Alpha", "1.0.0", 1)};
  // Without the slot the dialog counts the entries with installed 0 itself. Beta alone gives 1 and
  // "Download"; Gamma added makes 2 and "Download All".
  table_.plan_missing_count = nullptr;
  shown(mods());
  ImRect r;
  EXPECT_TRUE(launcher_test::ui_item_rect(ui_, "Lobby Mods", {"Download"}, mods(), &r));
  EXPECT_FALSE(launcher_test::ui_item_rect(ui_, "Lobby Mods", {"Download All"}, mods(), &r));
  fake_.plan.push_back(plan_entry("c", "Gamma", "0.3.0", 0));
  shown(mods());
  EXPECT_TRUE(launcher_test::ui_item_rect(ui_, "Lobby Mods", {"Download All"}, mods(), &r));
  EXPECT_TRUE(has(shown(mods()), "2 mod(s) unavailable."));

  // Download All: 0 clears the status, a refusal or no slot writes the hint.
  const std::string hint =
      "The download did not start. Leave and re-join to be offered these mods, or install them yourself.";
  copy_str(m().mod_status, sizeof m().mod_status, "old");
  fake_.ret["download_all"] = 0;
  ASSERT_TRUE(click("Lobby Mods", {"Download All"}, mods()));
  EXPECT_STREQ(m().mod_status, "");
  fake_.ret["download_all"] = 3;
  ASSERT_TRUE(click("Lobby Mods", {"Download All"}, mods()));
  EXPECT_EQ(std::string(m().mod_status), hint);
  m().mod_status[0] = 0;
  table_.download_all = nullptr;
  ASSERT_TRUE(click("Lobby Mods", {"Download All"}, mods()));
  EXPECT_EQ(std::string(m().mod_status), hint);
  // Only the first 40 characters are looked for, so a line wrap further on does not matter.
  EXPECT_TRUE(has(shown(mods()), hint.substr(0, 40)));

  // While downloads run: a bar and Cancel instead of the button.
  fake_.ret["download_progress_all"] = 50;
  shown(mods());
  EXPECT_FALSE(launcher_test::ui_item_rect(ui_, "Lobby Mods", {"Download All"}, mods(), &r));
  ASSERT_TRUE(click("Lobby Mods", {"Cancel"}, mods()));
  EXPECT_EQ(fake_.count("download_cancel"), 1);
}

TEST_F(LobbyDialogs, RowArrowStartsOneDownloadAndReportsRefusals) {
  m().lobby_mods_open = 1;
  fake_.ret["downloads_supported"] = 1;
  fake_.ret["plan_missing_count"] = 1;
  fake_.plan = {plan_entry("a", "Alpha", "1.0.0", 1), plan_entry("b", "Beta", "2.1.0", 0)};
  shown(mods());
  // -2 is told apart from the other failures: it says that a download is running and asks to wait.
  // 1, -1 and a null slot share one text, and 0 clears the status.
  const struct {
    int ret;
    bool null_slot;
    const char* status;
  } rows[] = {
      {0, false, ""},
      {-2, false, "Already downloading — let it finish, then get Beta."},
      {1, false, "Could not start the download for Beta."},
      {-1, false, "Could not start the download for Beta."},
      {0, true, "Could not start the download for Beta."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    table_ = fake_.table();
    if (r.null_slot) table_.download_one = nullptr;
    fake_.ret["download_one"] = r.ret;
    copy_str(m().mod_status, sizeof m().mod_status, "old");
    fake_.calls.clear();
    // Rows carry their plan index as id, and the same index goes to download_one: Beta at 1 is the
    // missing one, Alpha at 0 is installed.
    ASSERT_TRUE(click("##lobby_plan_list", {1, "##get"}, mods()));
    EXPECT_STREQ(m().mod_status, r.status);
    EXPECT_EQ(fake_.count("download_one|1"), r.null_slot ? 0 : 1);
  }
  // The tooltips: a missing entry, an installed one again.
  ImRect arrow;
  ASSERT_TRUE(launcher_test::ui_item_rect(ui_, "##lobby_plan_list", {1, "##get"}, mods(), &arrow));
  ui_.io().MousePos = arrow.GetCenter();
  EXPECT_TRUE(has(shown(mods()), "Download Beta 2.1.0 from the host"));
  ASSERT_TRUE(launcher_test::ui_item_rect(ui_, "##lobby_plan_list", {0, "##get"}, mods(), &arrow));
  ui_.io().MousePos = arrow.GetCenter();
  const std::string again = shown(mods());
  EXPECT_TRUE(has(again, "Get Alpha 1.0.0 from the host again (replaces your")) << again;

  // A row that downloads shows its bar instead of the arrow.
  fake_.progress = {{1, 40}};
  shown(mods());
  // Progress belongs to a single row, so row 0 keeps its arrow. At 100 the arrow of row 1 is back:
  // a finished download no longer counts as running.
  EXPECT_FALSE(launcher_test::ui_item_rect(ui_, "##lobby_plan_list", {1, "##get"}, mods(), &arrow));
  EXPECT_TRUE(launcher_test::ui_item_rect(ui_, "##lobby_plan_list", {0, "##get"}, mods(), &arrow));
  fake_.progress = {{1, 100}};
  shown(mods());
  EXPECT_TRUE(launcher_test::ui_item_rect(ui_, "##lobby_plan_list", {1, "##get"}, mods(), &arrow));
}

TEST_F(LobbyDialogs, WithoutDownloadsTheArrowIsInactiveAndTheBuildSaysSo) {
  m().lobby_mods_open = 1;
  fake_.ret["downloads_supported"] = 0;
  fake_.ret["plan_missing_count"] = 1;
  fake_.plan = {plan_entry("b", "Beta", "2.1.0", 0, "built for another disc image")};
  const std::string text = shown(mods());
  EXPECT_TRUE(has(text, "This build cannot download mods from the host yet.")) << text;
  EXPECT_TRUE(has(text, "different dump")) << text;
  EXPECT_FALSE(has(text, "Download All fetches")) << text;
  // Drawn but disabled: the arrow still has its rectangle, which lets the pointer rest on it for
  // the tooltip that explains why.
  EXPECT_FALSE(enabled("##lobby_plan_list", {0, "##get"}, mods()));
  ImRect arrow;
  ASSERT_TRUE(launcher_test::ui_item_rect(ui_, "##lobby_plan_list", {0, "##get"}, mods(), &arrow));
  ui_.io().MousePos = arrow.GetCenter();
  EXPECT_TRUE(has(shown(mods()), "Beta 2.1.0 cannot be downloaded from the host in"));
  // ImGui reads -FLT_MAX as no mouse at all, so the arrow's tooltip is gone from the next frames.
  ui_.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  // With the slot null, downloads count as possible.
  table_.downloads_supported = nullptr;
  EXPECT_TRUE(has(shown(mods()), "Download All fetches the 1 missing mod(s)"));
}

TEST_F(LobbyDialogs, TransferFailureAndUnterminatedPlanTexts) {
  m().lobby_mods_open = 1;
  fake_.ret["download_failure_text"] = 1;
  fake_.text["download_failure_text"] = "host closed the stream";
  // Every text field full to its last byte: read unsealed, the version runs
  // on into the name, the name into the installed flag ("MMMM") and the
  // note past the record. Narrow letters keep the row inside the list.
  LobbyPlanEntry e = plan_entry("b", "", "", 0, "ok");
  std::memset(e.version, 'i', sizeof e.version);
  std::memset(e.name, 'i', sizeof e.name);
  // Four equal bytes, so the letters after the name would read "MMMM" in either byte order; being
  // nonzero, the value also counts as installed.
  e.installed = 0x4D4D4D4D;
  std::memset(e.host_note, 'H', sizeof e.host_note);
  fake_.plan = {e};
  const std::string text = shown(mods());
  EXPECT_TRUE(has(text, "Transfer failed: host closed the stream")) << text;
  // A run of 63 is the longest permitted: 64 would show a field read to its last byte, and "iM"
  // that the name ran on into the flag.
  EXPECT_TRUE(has(text, std::string(63, 'i'))) << text;
  EXPECT_FALSE(has(text, std::string(64, 'i'))) << text;
  EXPECT_FALSE(has(text, "iM")) << text;
  // The letters are counted instead of searched as one run, so the note may be wrapped over
  // several lines. 191 is the field without its last byte.
  EXPECT_EQ(std::count(text.begin(), text.end(), 'H'), 191) << text;
  fake_.ret["download_failure_text"] = 0;
  EXPECT_FALSE(has(shown(mods()), "Transfer failed"));
}

}  // namespace
