// The chat panel and the player menu in real frames (ImGui 1.86 on SDL2's
// offscreen driver), fed by the scripted netplay table: sending and its
// trimming and refusal, the log with ignored and blocked accounts, the
// records read as terminated, scrolling on a new line, the refocus after
// Enter, and the right-click menu with moderation and reports.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>

#include "fake_netplay_table.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_netplay.h"
#include "support/temp_dir.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
using launcher_test::np_chat;

constexpr const char* kRefusal = "Chat is not available in this room.";
constexpr const char* kEmptyLog = "Say hello \xE2\x80\x94 everyone in the room sees this.";

ChatLine system_line(const char* text, int serial, const char* account = "") {
  ChatLine l = np_chat("", text, serial, 0, account);
  l.system = 1;
  return l;
}

// The fixture keeps one model, one scripted table and one UI for a check. body() draws the panel,
// the click helpers act on the text it drew, and the checks then read the model, the table's
// recorded calls or the next frame.
class LobbyChat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    riravu_moderation_load(dir_.str().c_str());
    table_ = fake_.table();
    m_->netplay_available = 1;
    // The model holds a pointer to table_ and not a copy, so a check that clears a slot in table_
    // later changes what the player menu offers.
    m_->netplay_callbacks = &table_;
    m_->lobby_kind = 2;
    // The three chat functions are copied here, next to the fake. Replacing a chat slot in table_
    // after this line does not reach the panel.
    io_ = ChatPanelIo{&fake_, table_.chat_send, table_.chat_count, table_.chat_get};
    ui_.park_pointer();
  }
  void TearDown() override {
    // The moderation list is process-wide: leave it empty for the next check.
    test_support::TempDir empty("lobby-chat-empty");
    riravu_moderation_load(empty.str().c_str());
  }

  void body() {
    // Input buffer, refocus flag and last seen serial belong to the model and are passed in from
    // there, so they outlast a frame and the checks can preset or read them between frames.
    draw_chat_panel(m_.get(), ui_.theme(), &io_, "lobby_chat", "CHAT", kEmptyLog, "Message the lobby\xE2\x80\xA6",
                    kRefusal, m_->lobby_chat_input, &m_->lobby_chat_refocus, &m_->lobby_chat_seen);
  }
  std::function<void()> drawer() {
    return [this] { body(); };
  }
  ImGuiWindow* frame_window() { return ImGui::FindWindowByName("##ui_frame_test"); }
  // ImGui hashes an item's id from its window and the ids pushed around it, so the path has to
  // repeat the "lobby_chat" that body() passes in.
  ImGuiID edit_id() { return launcher_test::UiFrames::item_id(frame_window(), {"lobby_chat", "##chat_edit"}); }
  ImGuiWindow* log_window() {
    // ImGui builds a child window's name from its parent's name, its own and its id, so the log is
    // found by a part of the name. The result is null until a frame has drawn it.
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strstr(w->Name, "##chat_log")) return w;
    return nullptr;
  }
  void click_send() {
    ui_.frame(drawer());
    const ImVec2 at = ui_.text_centre("Send");
    ASSERT_GE(at.x, 0.0f);
    ui_.click(at, drawer());
    ui_.park_pointer();
  }
  // Right-clicks the drawn name and draws the menu that opens.
  void open_menu_on(const char* name) {
    ui_.frame(drawer());
    const ImVec2 at = ui_.text_centre(name);
    ASSERT_GE(at.x, 0.0f) << name;
    // Button 1 is the right one in ImGui. The frame after the click draws the opened menu, which
    // leaves its entries in the drawn text for click_text() or drawn_text().
    ui_.click(at, drawer(), 1);
    ui_.frame(drawer());
  }
  // Unlike click_send() this draws no frame before looking, so the text must come from the frame
  // drawn last; open_menu_on() leaves the menu in that state.
  void click_text(const char* text) {
    const ImVec2 at = ui_.text_centre(text);
    ASSERT_GE(at.x, 0.0f) << text;
    ui_.click(at, drawer());
    ui_.park_pointer();
  }
  bool menu_open() const { return GImGui->OpenPopupStack.Size > 0; }

  launcher_test::UiFrames ui_{1200, 500};
  test_support::TempDir dir_{"lobby-chat"};
  launcher_test::FakeNetplay fake_;
  RiravuLauncherCNetplayCallbacks table_{};
  // Declared after fake_ and table_, hence destroyed before them: the model's callback pointer
  // does not outlive the table it points to.
  std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
  ChatPanelIo io_{};
};

TEST_F(LobbyChat, SendTrimsAndEmptiesOrKeepsTheInput) {
  struct Row {
    const char* input;
    int answer;
    const char* sent;  // null: nothing sent
    const char* input_after;
    const char* status_after;
  };
  // Blank input is not sent and stays as typed. A 0 answer empties the input; a nonzero one, -3 as
  // well as 1, keeps it for another try, but trimmed: "hi  " goes out as "hi", and "hi" is what
  // remains.
  const Row rows[] = {
      {"   ", 0, nullptr, "   ", ""},
      {"", 0, nullptr, "", ""},
      {"hi  ", 0, "hi", "", ""},
      {"  hi there ", 0, "hi there", "", ""},
      {"hi  ", 1, "hi", "hi", kRefusal},
      {"x", -3, "x", "x", kRefusal},
  };
  for (const Row& r : rows) {
    // The call record is cleared for each row, so last() and count() speak of this click alone and
    // an earlier row's "hi" cannot pass for a new send.
    fake_.calls.clear();
    fake_.ret["chat_send"] = r.answer;
    std::strcpy(m_->lobby_chat_input, r.input);
    m_->lobby_status[0] = '\0';
    click_send();
    EXPECT_EQ(fake_.last("chat_send"), r.sent ? std::string("chat_send|") + r.sent : "") << r.input;
    EXPECT_EQ(fake_.count("chat_send"), r.sent ? 1 : 0) << r.input;
    EXPECT_STREQ(m_->lobby_chat_input, r.input_after) << r.input;
    EXPECT_STREQ(m_->lobby_status, r.status_after) << r.input;
  }
}

TEST_F(LobbyChat, EnterSendsAndTheInputKeepsTheFocus) {
  ui_.frame(drawer());
  const ImVec2 at = ui_.text_centre("Message the lobby\xE2\x80\xA6");
  ASSERT_GE(at.x, 0.0f);
  ui_.click(at, drawer());
  ASSERT_EQ(GImGui->ActiveId, edit_id());
  ui_.type("hey  ", drawer());
  ui_.key(ImGuiKey_Enter, drawer());
  EXPECT_EQ(fake_.last("chat_send"), "chat_send|hey");
  EXPECT_STREQ(m_->lobby_chat_input, "");
  // Enter let go of the input; the refocus flag brings the focus back.
  ui_.frame(drawer());
  EXPECT_EQ(m_->lobby_chat_refocus, 0);
  EXPECT_EQ(GImGui->ActiveId, edit_id());
}

TEST_F(LobbyChat, IgnoredAndBlockedAccountsVanishOwnAndSystemLinesStay) {
  riravu_moderation_set("acc-bob", "Bob", RIRAVU_MODERATION_IGNORED);
  riravu_moderation_set("acc-carol", "Carol", RIRAVU_MODERATION_BLOCKED);
  // Bob's account appears three times: on his own chat line, which goes; on a line with own 1,
  // which stays although the account is ignored; and on a system line, which stays too. The last
  // record has neither name nor account and is drawn with "?" as its name.
  fake_.chat = {np_chat("Bob", "bob speaks", 1, 0, "acc-bob"),       np_chat("Carol", "carol speaks", 2, 0, "acc-carol"),
                np_chat("Alice", "alice speaks", 3, 0, "acc-alice"), np_chat("Myself", "mine stays", 4, 1, "acc-bob"),
                system_line("Bob joined", 5, "acc-bob"),            np_chat("", "nameless speaks", 6)};
  const std::string text = ui_.frame(drawer());
  for (const char* hidden : {"bob speaks", "carol speaks"}) EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  for (const char* shown : {"alice speaks", "mine stays", "Bob joined", "? nameless speaks"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  // Own names in `ok`, others in `accent`, system lines in the muted role.
  const LauncherTheme* th = ui_.theme();
  const auto colour = [](const ThemeColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); };
  ASSERT_EQ(ui_.drawn("Myself").size(), 1u);
  EXPECT_EQ(ui_.drawn("Myself")[0].colour, colour(th->ok));
  EXPECT_EQ(ui_.drawn("Alice")[0].colour, colour(th->accent));
  EXPECT_EQ(ui_.drawn("Bob joined")[0].colour, colour(th->text_dim));
  EXPECT_EQ(m_->lobby_chat_seen, 6);
}

TEST_F(LobbyChat, LinesAreReadAsTerminated) {
  ChatLine l = np_chat("", "said", 1, 0, "acc-x");
  std::memset(l.author, 'A', sizeof l.author);  // no NUL: the message id follows
  std::strcpy(l.message_id, "MID");
  std::memset(l.text, 'z', sizeof l.text);  // no NUL: `own` follows
  fake_.chat = {l};
  const std::string text = ui_.frame(drawer());
  // One byte of the field is left for the terminator, so the name shows sizeof - 1 letters. One
  // more "A" would mean that the full field was read, and "MID" that reading ran on into the next
  // one.
  const std::string author(sizeof l.author - 1, 'A');
  EXPECT_NE(text.find(author + " " + std::string(sizeof l.text - 1, 'z')), std::string::npos) << text;
  EXPECT_EQ(text.find(author + "A"), std::string::npos);
  EXPECT_EQ(text.find("MID"), std::string::npos);
}

TEST_F(LobbyChat, ANewLineScrollsTheLogToItsEnd) {
  for (int i = 1; i <= 60; ++i) fake_.chat.push_back(np_chat("Alice", ("line " + std::to_string(i)).c_str(), i));
  // ImGui applies a scroll request in a later frame and knows the content height from the frame
  // before, so the log needs a few frames to settle at its end.
  ui_.frames(3, drawer());
  ImGuiWindow* log = log_window();
  ASSERT_NE(log, nullptr);
  // The 60 lines must overflow the log: with ScrollMax at 0 the next check would hold without any
  // scrolling.
  ASSERT_GT(log->ScrollMax.y, 0.0f);
  EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);
  EXPECT_EQ(m_->lobby_chat_seen, 60);
  // Scrolled back by the player, the log stays while nothing new comes...
  ImGui::SetScrollY(log, 0.0f);
  ui_.frames(2, drawer());
  EXPECT_EQ(log->Scroll.y, 0.0f);
  // ...and goes to the end for a new line.
  fake_.chat.push_back(np_chat("Alice", "line 61", 61));
  ui_.frames(3, drawer());
  EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);
  EXPECT_EQ(m_->lobby_chat_seen, 61);
  // An empty log shows its text and forgets the last line.
  fake_.chat.clear();
  EXPECT_NE(ui_.frame(drawer()).find(kEmptyLog), std::string::npos);
  EXPECT_EQ(m_->lobby_chat_seen, 0);
}

TEST_F(LobbyChat, PlayerMenuIgnoresBlocksAndReports) {
  fake_.chat = {np_chat("Bob", "first", 1, 0, "acc-bob"), np_chat("Dana", "second", 2, 0, "acc-dana")};
  std::strcpy(fake_.chat[0].message_id, "msg-1");
  std::strcpy(fake_.chat[1].message_id, "msg-2");

  open_menu_on("Dana");
  ASSERT_TRUE(menu_open());
  std::string menu = ui_.drawn_text();
  for (const char* item : {"Ignore Player", "Block Player", "Report Message...", "Moderation list..."})
    EXPECT_NE(menu.find(item), std::string::npos) << item << " in " << menu;
  // The menu is the right-clicked player's, not the first line's.
  click_text("Ignore Player");
  EXPECT_EQ(riravu_moderation_level("acc-dana"), RIRAVU_MODERATION_IGNORED);
  EXPECT_EQ(riravu_moderation_level("acc-bob"), 0);
  EXPECT_EQ(ui_.frame(drawer()).find("second"), std::string::npos);

  open_menu_on("Bob");
  click_text("Block Player");
  EXPECT_EQ(riravu_moderation_level("acc-bob"), RIRAVU_MODERATION_BLOCKED);
  // Level 0 lifts the block. Without it Bob's line would stay hidden and open_menu_on() would find
  // no name to right-click.
  riravu_moderation_set("acc-bob", "Bob", 0);

  open_menu_on("Bob");
  // Leftovers of an earlier report: choosing the entry has to empty the note and set the reason
  // back to 0, while it takes over the clicked line's id and name.
  std::strcpy(m_->report_note, "old note");
  m_->report_reason = 3;
  click_text("Report Message...");
  EXPECT_STREQ(m_->report_message_id, "msg-1");
  EXPECT_STREQ(m_->report_name, "Bob");
  EXPECT_EQ(m_->report_reason, 0);
  EXPECT_STREQ(m_->report_note, "");
  EXPECT_EQ(m_->report_dialog_open, 1);

  open_menu_on("Bob");
  click_text("Moderation list...");
  EXPECT_EQ(m_->moderation_window_open, 1);
}

TEST_F(LobbyChat, BlockedPlayersMenuAndItsTooltips) {
  struct Row {
    int level;
    const char* item;
    const char* tooltip;
  };
  const Row rows[] = {
      {0, "Ignore Player", "Hide their chat. They can still be in your lobby."},
      {RIRAVU_MODERATION_BLOCKED, "Ignore Player", "Already blocked, which includes this"},
      {0, "Block Player", "Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."},
      {0, "Report Message...",
       "Send this line to the server's moderation queue. The server records what IT relayed, not text from here."},
  };
  ChatLine line = np_chat("Eve", "hello", 1, 0, "acc-eve");
  std::strcpy(line.message_id, "msg-9");
  fake_.chat = {line};
  for (const Row& r : rows) {
    riravu_moderation_set("acc-eve", "Eve", r.level);
    // A blocked player's lines are hidden: the menu is drawn on its own then.
    auto menu_body = [&] {
      ImGui::TextUnformatted("Eve");
      np_player_menu(m_.get(), ui_.theme(), "acc-eve", "Eve", "msg-9");
    };
    ui_.frame(menu_body);
    ui_.click(ui_.text_centre("Eve"), menu_body, 1);
    ui_.frame(menu_body);
    ui_.io().MousePos = ui_.text_centre(r.item);
    // ImGui keeps a new tooltip hidden for its first frame while it measures the contents, so the
    // text is there from the second.
    ui_.frames(2, menu_body);
    EXPECT_NE(ui_.drawn_text().find(r.tooltip), std::string::npos) << r.item << " level " << r.level << ": " << ui_.drawn_text();
    // Disabled while blocked: a click changes nothing.
    if (r.level == RIRAVU_MODERATION_BLOCKED) {
      ui_.click(ui_.text_centre(r.item), menu_body);
      EXPECT_EQ(riravu_moderation_level("acc-eve"), RIRAVU_MODERATION_BLOCKED);
    }
    // A null window makes ImGui close the whole popup stack, so the next row begins without the
    // old menu.
    ImGui::ClosePopupsOverWindow(nullptr, false);
    ui_.park_pointer();
    ui_.frame(menu_body);
  }
}

TEST_F(LobbyChat, MenuOnlyOnlineAndOnlyWithAnAccount) {
  fake_.chat = {np_chat("Bob", "first", 1, 0, "acc-bob"), np_chat("Ghost", "boo", 2, 0, "")};
  std::strcpy(fake_.chat[0].message_id, "msg-1");
  // Kind 1 is the LAN room. Bob's account is filled in, so it is the room's kind that keeps the
  // menu shut.
  m_->lobby_kind = 1;
  open_menu_on("Bob");
  EXPECT_FALSE(menu_open()) << "a LAN room has no accounts to moderate";

  m_->lobby_kind = 2;
  open_menu_on("Ghost");
  ASSERT_TRUE(menu_open());
  std::string menu = ui_.drawn_text();
  EXPECT_NE(menu.find("Signed-out players cannot be ignored:"), std::string::npos) << menu;
  EXPECT_NE(menu.find("there is no account to remember."), std::string::npos);
  EXPECT_EQ(menu.find("Ignore Player"), std::string::npos);
  ImGui::ClosePopupsOverWindow(nullptr, false);
  ui_.frame(drawer());

  // Without the table's report slot there is nothing to report to.
  table_.report_message = nullptr;
  // The model reads table_ through its pointer, so the cleared slot counts from here on. Blocking
  // does not depend on that slot and stays in the menu.
  open_menu_on("Bob");
  menu = ui_.drawn_text();
  EXPECT_NE(menu.find("Block Player"), std::string::npos);
  EXPECT_EQ(menu.find("Report Message..."), std::string::npos);
}

}  // namespace
