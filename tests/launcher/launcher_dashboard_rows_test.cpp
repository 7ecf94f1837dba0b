// The dashboard rows on drawn frames. Input sources: pads the binding store
// saved in input.ini and SDL2 virtual pads listed by the launcher's poll, in
// their order, one per GUID, at most 32, an unplugged saved pad still
// offered, another player's pad refused, a pick applying the saved profile.
// Under cartridge profiles: the battery-save row and the transfer-pak rows,
// their requests answered by the stand-in zenity, which a click opens and the
// frames after it look at. Presses are real clicks.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/binds_fixture.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_pad_binds.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"
#include "ui_frame_fixture.h"
#include "ui_items.h"
#include "zenity_standin.h"

namespace {

using namespace TrelvanV4;
using launcher_test::ui_click_item;
using launcher_test::ui_item_enabled;
using launcher_test::UiFrames;

constexpr const char* kBody = "##ui_frame_test";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines a frame logged, each as ImGui wrote it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

class SourceSelectablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    config_ = dir_.str("config.ini");
    keybinds_ = dir_.str("keybinds.ini");
    m_->players = 2;
    launcher_binds_load(m_.get(), config_.c_str(), keybinds_.c_str());
    g_pad_count = 0;
  }
  void TearDown() override {
    g_pad_count = 0;
    launcher_input_shutdown();
    test_support::release_virtual_pads(joys_);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_launcher_config_path = nullptr;
    g_launcher_keybinds_path = nullptr;
  }

  // A plugged-in pad whose GUID follows the product number; `name` is what
  // the system calls it.
  std::string attach(const char* name, u16 product) {
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    d.name = "Virtual";
    d.vendor_id = 0x4321;
    d.product_id = product;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    EXPECT_GE(SDL_GameControllerAddMapping(test_support::full_controller_mapping(index, name).c_str()), 0);
    char guid[40];
    SDL_GUIDToString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    joys_.push_back(SDL_JoystickOpen(index));
    return guid;
  }
  // The launcher's poll of plugged-in pads, as its frame loop runs it.
  void poll() {
    testing::internal::CaptureStderr();
    g_pad_count = launcher_input_poll(g_pads, kLauncherOpenPads, 0);
    testing::internal::GetCapturedStderr();
  }
  // A pad saved in input.ini by the binding store, through player 8; a
  // custom name is one the player typed.
  void save_pad(const std::string& guid, const char* name, bool custom, int deadzone = 25) {
    launcher_test::set_pad_player(m_.get(), 8, guid.c_str(), custom ? "" : name);
    m_->settings.deadzone[7] = deadzone;
    ASSERT_TRUE(launcher_binds_save_psx_gamepad(m_.get(), 8));
    if (custom) launcher_binds_rename_psx_gamepad(m_.get(), 8, name);
    launcher_model_set_source(m_.get(), 7, kLauncherSourceNone, 0, nullptr, nullptr);
  }
  std::string draw(int player) {
    player_ = player;
    return ui_.frame(body_);
  }
  // The pad items a frame listed, after "None" and "Keyboard".
  std::vector<std::string> pad_items(int player) {
    std::vector<std::string> all = lines(draw(player));
    EXPECT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "None");
    EXPECT_EQ(all[1], "Keyboard");
    return std::vector<std::string>(all.begin() + std::min<size_t>(2, all.size()), all.end());
  }
  // A pad's row is known by its GUID, whatever its name draws as; the name
  // is the one the list shows for it.
  bool pick(const std::string& guid, const char* label) {
    const std::vector<std::string> items = pad_items(player_);
    EXPECT_NE(std::find(items.begin(), items.end(), label), items.end()) << label;
    return ui_click_item(ui_, kBody, {guid.c_str(), "##pad"}, body_);
  }

  UiFrames ui_{600, 1400};
  test_support::TempDir dir_{"skarvel-source-rows"};
  std::string config_, keybinds_;
  std::unique_ptr<LauncherModel> m_ = launcher_test::bare_model(&kSystemProfilePsx);
  std::vector<SDL_Joystick*> joys_;
  int player_ = 0;
  std::function<void()> body_ = [this] { draw_source_selectables(m_.get(), player_); };
};

TEST_F(SourceSelectablesTest, SavedPadsThenThePlayersPadThenPluggedInOnesOncePerGuid) {
  const std::string stick = attach("Arcade Stick", 0x201);
  const std::string plain = attach("Gamepad", 0x202);
  const std::string lost = "03000000aaaa00000100000000000000";
  save_pad(lost, "My Stick", true);
  save_pad(stick, "Old Name", false);
  // Player 1's own pad, neither saved nor plugged in.
  launcher_model_set_source(m_.get(), 0, kLauncherSourceGamepad, 9, "Lost Pad", "0300000012340000ffff000000000000");
  poll();
  // The plugged-in pad SDL calls "Gamepad" reads "Controller".
  EXPECT_EQ(pad_items(0), (std::vector<std::string>{"My Stick (disconnected)", "Arcade Stick",
                                                    "Lost Pad (disconnected)", "Controller"}));
  (void)plain;
  // A name the player gave stays even while the pad is plugged in.
  launcher_test::set_pad_player(m_.get(), 8, stick.c_str(), "Old Name");
  launcher_binds_rename_psx_gamepad(m_.get(), 8, "Left Stick");
  launcher_model_set_source(m_.get(), 7, kLauncherSourceNone, 0, nullptr, nullptr);
  EXPECT_EQ(pad_items(1), (std::vector<std::string>{"My Stick (disconnected)", "Left Stick", "Controller"}));
}

TEST_F(SourceSelectablesTest, NoPadOffersADisabledLine) {
  EXPECT_EQ(pad_items(0), (std::vector<std::string>{"(no gamepad connected)"}));
  EXPECT_FALSE(ui_item_enabled(ui_, kBody, {"(no gamepad connected)"}, body_));
}

// The combo has room for 32 pads, more than the inputs can hold: input.ini
// keeps 16 pads and the poll lists 8. With both full and the player's own
// pad known to neither, every one of the 25 is listed, in order.
TEST_F(SourceSelectablesTest, FullStoresAreListedWhole) {
  for (int i = 1; i <= RUI_PAD_MAX_DEVICES; ++i) {
    char guid[40], name[16];
    std::snprintf(guid, sizeof guid, "030000005555000000%02d000000000000", i);
    std::snprintf(name, sizeof name, "Pad %02d", i);
    save_pad(guid, name, true);
  }
  ASSERT_EQ(launcher_binds_psx_known_count(), RUI_PAD_MAX_DEVICES);
  launcher_model_set_source(m_.get(), 0, kLauncherSourceGamepad, 9, "Lost Pad", "0300000012340000ffff000000000000");
  for (int i = 0; i < kLauncherOpenPads; ++i) attach(("Stick " + std::to_string(i + 1)).c_str(), u16(0x601 + i));
  poll();
  ASSERT_EQ(g_pad_count, kLauncherOpenPads);
  std::vector<std::string> want;
  for (int i = 1; i <= RUI_PAD_MAX_DEVICES; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "Pad %02d (disconnected)", i);
    want.push_back(line);
  }
  want.push_back("Lost Pad (disconnected)");
  for (int i = 0; i < kLauncherOpenPads; ++i) want.push_back("Stick " + std::to_string(i + 1));
  EXPECT_EQ(pad_items(0), want);
}

TEST_F(SourceSelectablesTest, PickingAppliesTheSavedProfileAndAnotherPlayersPadIsRefused) {
  const std::string stick = attach("Arcade Stick", 0x401);
  const std::string lost = "03000000bbbb00000100000000000000";
  save_pad(stick, "Fight Stick", true, 35);
  save_pad(lost, "Old Pad", true, 60);
  poll();
  draw(0);
  ASSERT_TRUE(pick(stick, "Fight Stick"));
  EXPECT_EQ(m_->settings.source[0], kLauncherSourceGamepad);
  EXPECT_EQ(launcher_binds_guid(m_.get(), 1), stick);
  EXPECT_EQ(m_->settings.deadzone[0], 35);
  EXPECT_STREQ(m_->pad_name[0], "Fight Stick");

  // The unplugged saved pad can still be chosen.
  ASSERT_TRUE(pick(lost, "Old Pad (disconnected)"));
  EXPECT_EQ(launcher_binds_guid(m_.get(), 1), lost);
  EXPECT_EQ(m_->settings.deadzone[0], 60);

  // Player 2 holds the stick: player 1 cannot take it, the click does nothing.
  launcher_model_set_source(m_.get(), 1, kLauncherSourceGamepad, 0, "Fight Stick", stick.c_str());
  draw(0);
  EXPECT_FALSE(ui_item_enabled(ui_, kBody, {stick.c_str(), "##pad"}, body_));
  ASSERT_TRUE(pick(stick, "Fight Stick"));
  EXPECT_EQ(launcher_binds_guid(m_.get(), 1), lost);
  // A player outside the visible columns holds nothing.
  launcher_model_set_source(m_.get(), 1, kLauncherSourceNone, 0, nullptr, nullptr);
  launcher_model_set_source(m_.get(), 4, kLauncherSourceGamepad, 0, "Fight Stick", stick.c_str());
  draw(0);
  EXPECT_TRUE(ui_item_enabled(ui_, kBody, {stick.c_str(), "##pad"}, body_));

  ASSERT_TRUE(ui_click_item(ui_, kBody, {"Keyboard"}, body_));
  EXPECT_EQ(m_->settings.source[0], kLauncherSourceKeyboard);
  EXPECT_EQ(launcher_binds_guid(m_.get(), 1), "");
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"None"}, body_));
  EXPECT_EQ(m_->settings.source[0], kLauncherSourceNone);

  // A deadzone set for the stick survives Keyboard and the stick again, and
  // is what input.ini keeps; so does 0 %, at the low edge.
  launcher_model_set_source(m_.get(), 4, kLauncherSourceNone, 0, nullptr, nullptr);
  for (const int deadzone : {15, 0}) {
    SCOPED_TRACE(deadzone);
    ASSERT_TRUE(pick(stick, "Fight Stick"));
    launcher_model_set_deadzone(m_.get(), 0, deadzone);
    ASSERT_TRUE(ui_click_item(ui_, kBody, {"Keyboard"}, body_));
    ASSERT_TRUE(pick(stick, "Fight Stick"));
    EXPECT_EQ(m_->settings.deadzone[0], deadzone);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(launcher_binds_psx_pad_path(), stick.c_str()), deadzone);
  }
}

// A fresh set-up (player 1 on the keyboard) with one pad plugged: player
// 1's card says the pad is there and not in use, and one press makes it
// player 1's; once it is, no card offers it.
TEST_F(SourceSelectablesTest, AFreePadIsOfferedOnTheFirstCardWithoutOneAndTakenWithOnePress) {
  body_ = [this] { draw_free_pad_offer(m_.get(), player_); };
  m_->settings.source[0] = kLauncherSourceKeyboard;
  m_->settings.source[1] = kLauncherSourceNone;
  EXPECT_EQ(draw(0), "") << "no pad plugged: nothing offered";
  const std::string stick = attach("Arcade Stick", 0x402);
  poll();
  EXPECT_EQ(draw(1), "") << "only the first card without a pad offers it";
  EXPECT_EQ(draw(0), "Arcade Stick is connected and not in use.\n[ Use it for Player 1 ]");
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"Use it for Player 1##free_pad"}, body_));
  EXPECT_EQ(m_->settings.source[0], kLauncherSourceGamepad);
  EXPECT_EQ(launcher_binds_guid(m_.get(), 1), stick);
  EXPECT_STREQ(m_->pad_name[0], "Arcade Stick");
  EXPECT_EQ(draw(0), "");
  EXPECT_EQ(draw(1), "") << "the pad is player 1's: not free";
  // Player 1 on the pad, player 2 without one, a second pad plugged: player 2's card.
  const std::string second = attach("Second Pad", 0x403);
  poll();
  EXPECT_EQ(draw(0), "");
  EXPECT_EQ(draw(1), "Second Pad is connected and not in use.\n[ Use it for Player 2 ]");
}

TEST_F(SourceSelectablesTest, MouseChoicesForTheFirstPlayer) {
  m_->offer_mouse = 1;
  const std::vector<std::string> first = lines(draw(0));
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[1], "Keyboard + Mouse");
  EXPECT_EQ(first[2], "Keyboard");
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"Keyboard + Mouse"}, body_));
  EXPECT_EQ(m_->settings.source[0], kLauncherSourceKeyboard);
  EXPECT_EQ(m_->settings.mouse_enabled, 1);
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"Keyboard"}, body_));
  EXPECT_EQ(m_->settings.mouse_enabled, 0);
  EXPECT_FALSE(contains(draw(1), "Mouse"));
}

TEST_F(SourceSelectablesTest, NesProfileListsPluggedInPadsByInstance) {
  m_->profile = &kSystemProfileNes;
  EXPECT_TRUE(contains(draw(0), "(no gamepad connected)"));
  attach("Arcade Stick", 0x501);
  poll();
  ASSERT_EQ(g_pad_count, 1);
  EXPECT_TRUE(contains(draw(0), "Arcade Stick"));
  ASSERT_TRUE(ui_click_item(ui_, kBody, {int(g_pads[0].instance_id), "##pad"}, body_));
  EXPECT_EQ(m_->settings.source[0], kLauncherSourceGamepad);
  EXPECT_EQ(m_->settings.gamepad_id[0], int(g_pads[0].instance_id) + 1);
}

// ---- Cartridge rows, under profiles whose hosts have them ----------------

class CartridgeRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ui_.ready()) << SDL_GetError(); }
  UiFrames ui_{700, 500};
  test_support::TempDir dir_{"skarvel-cart-rows"};
  launcher_test::ZenityStandIn zenity_;
  launcher_test::MousePicks mouse_;
  std::unique_ptr<LauncherModel> m_ = launcher_test::bare_model(&kSystemProfileSnes);
};

TEST_F(CartridgeRowsTest, SaveRowImportsAndClears) {
  const std::string save = dir_.str("game.srm");
  m_->sram_path = save.c_str();
  auto body = [this] { draw_save_row(m_.get(), ui_.theme()); };
  EXPECT_TRUE(contains(ui_.frame(body), "no save yet"));
  EXPECT_FALSE(ui_item_enabled(ui_, kBody, {"Clear"}, body));

  const std::string other = dir_.str("other.sav");
  launcher_test::put(other, "imported bytes");
  zenity_.answer(other);
  ASSERT_TRUE(launcher_test::ui_click_and_pick(ui_, kBody, {"Import"}, body, m_.get()));
  EXPECT_EQ(zenity_.calls(), (std::vector<std::vector<std::string>>{
                                 {"--file-selection", "--title=Import SRAM save",
                                  "--file-filter=Battery save (.srm .sav) | *.[sS][rR][mM] *.[sS][aA][vV]"}}));
  EXPECT_EQ(launcher_test::slurp(save), "imported bytes");
  EXPECT_TRUE(contains(ui_.frame(body), "game.srm"));

  EXPECT_TRUE(ui_item_enabled(ui_, kBody, {"Clear"}, body));
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"Clear"}, body));
  EXPECT_FALSE(std::filesystem::exists(save));
  EXPECT_EQ(launcher_test::slurp(save + ".bak"), "imported bytes");
}

// The save row asks every frame whether the save is there: only a regular
// file counts, and a pipe at the path is never waited on.
TEST_F(CartridgeRowsTest, SaveRowCountsOnlyARegularFile) {
  enum class Kind { kFile, kPipe, kFolder };
  struct Row {
    const char* name;
    Kind kind;
    const char* shown;
  };
  const Row rows[] = {
      {"regular_file", Kind::kFile, "game.srm"},
      {"pipe", Kind::kPipe, "no save yet"},
      {"folder", Kind::kFolder, "no save yet"},
  };
  const std::string save = dir_.str("game.srm");
  m_->sram_path = save.c_str();
  auto body = [this] { draw_save_row(m_.get(), ui_.theme()); };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(save);
    if (r.kind == Kind::kFile) launcher_test::put(save, "bytes");
    if (r.kind == Kind::kPipe) {
      ASSERT_EQ(mkfifo(save.c_str(), 0600), 0);
    }
    if (r.kind == Kind::kFolder) {
      ASSERT_TRUE(std::filesystem::create_directory(save));
    }
    EXPECT_TRUE(contains(ui_.frame(body), r.shown));
  }
  std::filesystem::remove_all(save);
}

TEST_F(CartridgeRowsTest, PasswordRowEditsAndCommits) {
  const std::string text = dir_.str("password.txt");
  m_->password_text_path = text.c_str();
  m_->password_label = "Code";
  auto body = [this] { draw_save_row(m_.get(), ui_.theme()); };
  const std::string shown = ui_.frame(body);
  EXPECT_TRUE(contains(shown, "Code")) << shown;
  EXPECT_TRUE(contains(shown, "(Not set)")) << shown;
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"Edit"}, body));
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"##pwedit"}, body));
  ui_.type("HELLO", body);
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"Save"}, body));
  EXPECT_EQ(launcher_test::slurp(text), "HELLO\n");
  EXPECT_TRUE(contains(ui_.frame(body), "Edit"));
}

TEST_F(CartridgeRowsTest, TransferPakRows) {
  m_->profile = &kSystemProfileN64;
  m_->players = 2;
  m_->pak_ports = 2;
  auto kind = [this] { pak_kind_picker(m_.get(), 1, 200.0f); };
  EXPECT_TRUE(contains(ui_.frame(kind), "None"));
  launcher_model_toggle_tpak(m_.get(), 1);
  EXPECT_TRUE(contains(ui_.frame(kind), "Transfer Pak"));

  auto card = [this] { pak_body_transfer(m_.get(), ui_.theme(), 1); };
  const std::string empty = ui_.frame(card);
  EXPECT_TRUE(contains(empty, "Empty")) << empty;
  EXPECT_TRUE(contains(empty, "No cartridge")) << empty;
  const std::string rom = dir_.str("red.gb");
  launcher_test::put(rom, "rom");
  zenity_.answer(rom);
  ASSERT_TRUE(launcher_test::ui_click_and_pick(ui_, kBody, {"Insert cartridge..."}, card, m_.get()));
  EXPECT_EQ(zenity_.calls(), (std::vector<std::vector<std::string>>{
                                 {"--file-selection", "--title=Select Game Boy cartridge",
                                  "--file-filter=Game Boy cartridge (.gb .gbc) | *.[gG][bB] *.[gG][bB][cC]"}}));
  EXPECT_STREQ(m_->settings.tpak_rom_path[1], rom.c_str());
  const std::string inserted = ui_.frame(card);
  EXPECT_TRUE(contains(inserted, "red.gb")) << inserted;
  EXPECT_TRUE(contains(inserted, "Default (runtime chooses)")) << inserted;
  ASSERT_TRUE(ui_click_item(ui_, kBody, {"Remove"}, card));
  EXPECT_STREQ(m_->settings.tpak_rom_path[1], "");
  EXPECT_EQ(launcher_model_tpak_enabled(m_.get(), 1), 1);
}

}  // namespace
