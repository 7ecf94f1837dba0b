// The settings page's panels and the dashboard's player cards on drawn
// frames: the hotkeys shown and their columns, the BIOS rows with the way
// back to OpenBIOS and its tooltip after the hover delay, the input
// switches, the online name, and the player cards' modes and controls.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_capture.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_views.h"
#include "panel_fixture.h"

namespace {

using namespace panel_test;

// Each test builds a model with init(), wraps one panel's draw function in a small body and lets
// UiFrames run that body for a few frames, which returns the text drawn. Clicks, hovers and typing
// then go through the same body, and the outcome is read back from the model's settings or from
// the next frame. Offers in config_ and values in settings_ are filled in before init(), while
// fields of the returned model are changed afterwards and show on the next frame. Controls are
// found by ImGui id, so the label, the pushed numbers and the child window's name all have to
// match what the panel uses.
class SettingsPanels : public PanelTest {};

// One name for each of the eight bits set in 0x2C391, the mask the first test expects for this
// profile.
const char* const kPsxHotkeys[] = {"Fullscreen", "Fast-forward", "Volume up", "Volume down",
                                   "FPS readout", "Rewind", "Save states menu", "Fast-forward toggle"};
const char* const kOtherHotkeys[] = {"Reset", "Pause", "Window bigger", "Window smaller", "Toggle renderer",
                                     "Solar level up", "Solar level down", "Resume live solar", "Open launcher"};

// Bit i of the mask stands for hotkey i. 0x2C391 has bits 0, 4, 7, 8, 9, 14, 15 and 17 set; the
// solar offer adds bits 11 to 13 (0x3800) and the open-launcher offer adds bit 16 (0x10000).
// Changing the order of the hotkeys changes these numbers.
TEST_F(SettingsPanels, HotkeyMaskAndColumns) {
  LauncherModel& m = init();
  EXPECT_EQ(launcher_panel_hotkey_mask(&m), 0x2C391u);
  m.offer_solar = 1;
  EXPECT_EQ(launcher_panel_hotkey_mask(&m), 0x2C391u | 0x3800u);
  m.offer_solar = 0;
  m.offer_open_launcher_hotkey = 1;
  EXPECT_EQ(launcher_panel_hotkey_mask(&m), 0x2C391u | 0x10000u);
  // Without a profile there is no console to choose by, so the mask falls back to bits 0 to 10,
  // which is 0x7FF.
  m.profile = nullptr;
  m.offer_open_launcher_hotkey = 0;
  EXPECT_EQ(launcher_panel_hotkey_mask(&m), 0x7FFu) << "the first eleven without a profile";

  // One column for each full 280 units of width, held between 1 and 3: 559 / 280 is still 1, 560
  // gives 2, 840 gives 3, and 5000 stays at 3. Width 0 still gives one column, as a table needs at
  // least one.
  struct Row {
    float width;
    int columns;
  } rows[] = {{0, 1}, {279, 1}, {280, 1}, {559, 1}, {560, 2}, {839, 2}, {840, 3}, {1200, 3}, {5000, 3}};
  for (const Row& r : rows) EXPECT_EQ(launcher_panel_hotkey_columns(r.width), r.columns) << r.width;
}

TEST_F(SettingsPanels, HotkeysShowThePsxEightAndCapture) {
  launcher_test::UiFrames ui(1400, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  LauncherModel& m = init();
  auto body = [&] { panel_hotkeys_draw(&m, &th); };
  const std::string text = ui.frames(2, body);
  EXPECT_TRUE(has(text, "HOTKEYS"));
  for (const char* name : kPsxHotkeys) EXPECT_TRUE(has(text, name)) << name;
  for (const char* name : kOtherHotkeys) EXPECT_FALSE(has(text, name)) << name;
  EXPECT_TRUE(has(text, "(unbound)"));

  // The table's columns follow the card's width.
  struct Row {
    // No column count is listed here, because the card's inner width differs from the body's; the
    // expected count is worked out from the card as it was really drawn.
    float body_w;
  } rows[] = {{400}, {800}, {1300}};
  for (const Row& r : rows) {
    ui.set_body_size(r.body_w, 600);
    ui.frames(2, body);
    ImGuiWindow* card = child_window("hotkeys");
    ASSERT_NE(card, nullptr);
    // ImGui derives the table's id from the name "hk" and the id of the window holding it, so the
    // lookup has to start from the card.
    const ImGuiTable* table = ImGui::TableFindByID(card->GetID("hk"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->ColumnsCount, launcher_panel_hotkey_columns(card->ContentRegionRect.GetWidth()))
        << "body " << r.body_w;
  }

  // Pressing a hotkey's button starts its capture; the button then asks.
  // (A table keeps its items under its own id.)
  ImGuiWindow* card = child_window("hotkeys");
  const ImGuiTable* table = ImGui::TableFindByID(card->GetID("hk"));
  ASSERT_NE(table, nullptr);
  // The 7 is the number pushed around the button and also the hotkey's index. The visible label is
  // part of the id, so this id is valid only while the hotkey is unbound.
  press(ui, item_id(table->ID, "(unbound)##hk", {7}), body);
  EXPECT_EQ(m.hotkey_capture_active, 1);
  EXPECT_EQ(m.hotkey_capture_index, 7);
  const std::string capturing = ui.frame(body);
  EXPECT_TRUE(has(capturing, "[ press... ]")) << capturing;
  size_t asks = 0;
  // Counts the prompts by searching again one character past each hit, so a second hotkey showing
  // the prompt would raise the count to 2.
  for (size_t at = capturing.find("[ press"); at != std::string::npos; at = capturing.find("[ press", at + 1)) ++asks;
  EXPECT_EQ(asks, 1u) << "only the hotkey being captured";

  // Two hotkeys on one key (Rewind and Save states menu on F5) are marked
  // on both, as the binding grids mark theirs; an unbound pair is not.
  m.hotkey_capture_active = 0;
  // Drawn text carries packed 32-bit colours, so the theme's float colour is converted once for
  // the comparisons below.
  const ImU32 warn = ImGui::ColorConvertFloat4ToU32(panel_colour(th.warn));
  // Indices 14 and 15 get the same label directly in the model, without going through a capture.
  for (int i : {14, 15}) copy_str(m.hotkey_label[i], sizeof m.hotkey_label[i], "F5");
  // One column, so that every button is in sight and drawn.
  ui.set_body_size(400, 600);
  ui.frames(2, body);
  // The count is asserted first, as the loop below would pass without checking anything if no F5
  // had been drawn.
  ASSERT_EQ(ui.drawn("F5").size(), 2u);
  for (const auto& d : ui.drawn("F5")) EXPECT_EQ(d.colour, warn);
  // Once one of the two moves to F6 the clash is gone, and the F5 that remains has to lose the
  // warning colour on the next frames.
  copy_str(m.hotkey_label[15], sizeof m.hotkey_label[15], "F6");
  ui.frames(2, body);
  ASSERT_EQ(ui.drawn("F5").size(), 1u);
  EXPECT_NE(ui.drawn("F5")[0].colour, warn);
  // Several hotkeys share the text "(unbound)", so a clash test that compared labels alone would
  // mark them all.
  for (const auto& d : ui.drawn("(unbound)")) EXPECT_NE(d.colour, warn);

  // A long key name widens its button (and the column's others) to the
  // whole name: none is cut, the shortest button keeps its least width.
  m.hotkey_capture_active = 0;
  struct Label {
    const char* text;
    bool wider;  // than the least width
  };
  for (const Label& l : {Label{"P", false}, Label{"Shift+Keypad Enter", true},
                         Label{"Ctrl+Alt+Shift+Keypad MemSubtra", true}}) {
    SCOPED_TRACE(l.text);
    copy_str(m.hotkey_label[7], sizeof m.hotkey_label[7], l.text);
    ui.frames(2, body);
    ImGuiWindow* hotkeys = child_window("hotkeys");
    const ImGuiTable* hk = ImGui::TableFindByID(hotkeys->GetID("hk"));
    ASSERT_NE(hk, nullptr);
    // The id is built anew for each label: the text before ## is hashed along with the rest, so
    // the button's id changes with its binding.
    const std::string id = std::string(l.text) + "##hk";
    const ImRect rect = item_rect(ui, hotkeys, item_id(hk->ID, id.c_str(), {7}), body);
    // An ImGui button needs its text's width plus the frame padding on both sides; anything
    // narrower would cut the name.
    const float need = ImGui::CalcTextSize(l.text).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    EXPECT_GE(rect.GetWidth() + 0.5f, need);
    // Both directions are checked: "P" has to stay within 130.5, and the two long names have to go
    // beyond it.
    EXPECT_EQ(rect.GetWidth() > 130.5f, l.wider) << rect.GetWidth();
  }
}

TEST_F(SettingsPanels, PsxSystemPanelWithoutAChosenBios) {
  launcher_test::UiFrames ui(800, 600);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  LauncherModel& m = init();
  auto body = [&] { panel_system_draw(&m, &th); };
  const std::string text = ui.frames(2, body);
  EXPECT_TRUE(has(text, "SYSTEM"));
  EXPECT_TRUE(has(text, "OpenBIOS")) << text;
  EXPECT_TRUE(has(text, "Use OpenBIOS")) << text;
  EXPECT_TRUE(has(text, "Browse")) << text;

  ImGuiWindow* card = child_window("system");
  ASSERT_NE(card, nullptr);
  const ImGuiID use = item_id(card, "Use OpenBIOS");
  // Disabled: pressing does nothing, and the tooltip says why once the
  // pointer has rested on it for the hover delay, not before.
  press(ui, use, body);
  EXPECT_STREQ(m.settings.bios_path, "");
  const ImRect r = item_rect(ui, card, use, body);
  // An empty rectangle would give a centre that is not on the button, and the hover checks below
  // would then mean nothing.
  ASSERT_GT(r.GetWidth(), 0.0f);
  const ImVec2 centre = r.GetCenter();
  // The short rest comes first, because the second call may only find the tooltip after the first
  // has shown that 0.2 is too little. Swapping the two would leave the tooltip already up.
  EXPECT_FALSE(has(hover(ui, centre, 0.2f, body), "OpenBIOS is already selected."));
  EXPECT_TRUE(has(hover(ui, centre, 0.6f, body), "OpenBIOS is already selected."));
}

TEST_F(SettingsPanels, PsxSystemPanelWithAChosenBios) {
  launcher_test::UiFrames ui(800, 600);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  const std::string bios = path("bios/scph1001.bin");
  // The file is on disk before the path is put in the settings. 512 KiB is the size of a
  // PlayStation BIOS image.
  launcher_test::write_file(bios, std::string(512 * 1024, '\0'));
  LauncherModel& m = init();
  // Written straight into the model after init(), bounded by the field's size so that a long
  // temporary path cannot run past it.
  std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", bios.c_str());
  auto body = [&] { panel_system_draw(&m, &th); };
  const std::string text = ui.frames(2, body);
  EXPECT_TRUE(has(text, "scph1001.bin")) << text;
  ImGuiWindow* card = child_window("system");
  ASSERT_NE(card, nullptr);
  const ImGuiID use = item_id(card, "Use OpenBIOS");
  const ImVec2 centre = item_rect(ui, card, use, body).GetCenter();
  EXPECT_TRUE(has(hover(ui, centre, 0.6f, body), "Switch to bundled OpenBIOS (no rebuild).")) << "enabled tooltip";
  // The hover check left the pointer resting on the button with its tooltip up; moving it outside
  // the window ends that before the press.
  ui.io().MousePos = ImVec2(-100, -100);
  press(ui, use, body);
  // An empty path is how the settings say that the bundled BIOS is in use, so going back means
  // clearing the field.
  EXPECT_STREQ(m.settings.bios_path, "") << "back to the bundled OpenBIOS";
}

TEST_F(SettingsPanels, InputSwitchesOnlyWhereOffered) {
  launcher_test::UiFrames ui(800, 600);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  {
    // The number of players decides whether a multitap is offered, and it has to be set before
    // init(). The inner block lets the test build a second model under the same name.
    config_.players = 2;
    LauncherModel& m = init();
    const std::string text = ui.frames(2, [&] { panel_input_draw(&m, &th); });
    // This one search covers both switches, since "Multitap" is also the start of "Multitap analog
    // (hack)".
    EXPECT_FALSE(has(text, "Multitap"));
    EXPECT_FALSE(has(text, "Virtual Stylus"));
  }
  config_.players = 8;
  LauncherModel& m = init();
  auto body = [&] { panel_input_draw(&m, &th); };
  const std::string text = ui.frames(2, body);
  EXPECT_TRUE(has(text, "INPUT"));
  EXPECT_TRUE(has(text, "Multitap")) << text;
  EXPECT_TRUE(has(text, "Multitap analog (hack)")) << text;
  EXPECT_FALSE(has(text, "Virtual Stylus"));
  // The starting state is read rather than assumed, so the check holds whichever default the model
  // begins with: one press has to flip it.
  const int before = launcher_model_multitap_enabled(&m);
  press(ui, item_id(child_window("input"), "Multitap"), body);
  EXPECT_EQ(launcher_model_multitap_enabled(&m), before ? 0 : 1);
}

TEST_F(SettingsPanels, IdentityNameIsEditedInPlace) {
  launcher_test::UiFrames ui(800, 600);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  // Both the offer and its explaining text come from the host's configuration, so they are set
  // before the model is built.
  config_.offer_identity = 1;
  config_.identity_text = "Shown to other players in lobbies.";
  LauncherModel& m = init();
  auto body = [&] { panel_identity_draw(&m, &th); };
  const std::string text = ui.frames(2, body);
  for (const char* t : {"ONLINE", "Player name", "Shown to other players in lobbies."}) EXPECT_TRUE(has(text, t)) << t;
  ImGuiWindow* card = child_window("identity");
  ASSERT_NE(card, nullptr);
  // The field's label is all behind ##, so it shows no text and can be found only by its id.
  const ImVec2 field = item_rect(ui, card, item_id(card, "##identity_name"), body).GetCenter();
  ui.click(field, body);
  ui.type("Jos\xC3\xA9", body);
  // The name is in the settings as soon as it is typed, with no button to confirm it. The two
  // bytes C3 A9 are one character in UTF-8 and have to arrive together.
  EXPECT_STREQ(m.settings.identity_name, "Jos\xC3\xA9");
}

TEST_F(SettingsPanels, PlayerCardsModesSourceAndConfigure) {
  launcher_test::UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  config_.offer_input_sources = 1;
  config_.offer_pad_modes = 1;
  // Only player 1 is given a source, and before init(), so that one card reads "connected" and the
  // other "not assigned".
  settings_->source[0] = kLauncherSourceKeyboard;
  LauncherModel& m = init();
  auto body = [&] { panel_controller_draw(&m, &th); };
  const std::string text = ui.frames(3, body);
  for (const char* t : {"PLAYER 1", "PLAYER 2", "Analog", "D-Pad", "Configure", "connected", "not assigned"})
    EXPECT_TRUE(has(text, t)) << t << " in\n" << text;

  // Child windows are numbered from 0 and titles from 1, so "player1" is the card headed PLAYER 2.
  ImGuiWindow* second = nested_child({"pc1", "player1"});
  ASSERT_NE(second, nullptr);
  press(ui, item_id(second, "D-Pad", {1}), body);
  // Mode 2 is the D-pad and mode 1 the analog pad. The index 1 shows that the press changed the
  // second player's setting.
  EXPECT_EQ(m.settings.pad_mode[1], 2);
  press(ui, item_id(second, "Configure"), body);
  // Configure has to do both: pick the player whose card was pressed and change the view. With
  // only the view changed, the page would open on whoever was selected before.
  EXPECT_EQ(m.selected_player, 1);
  EXPECT_EQ(m.view, LAUNCHER_VIEW_CONTROLLER);

  // The connected dot: filled in `ok` for player 1, a ring in `text_dim`
  // for player 2, whose word is in the same colour.
  ImGuiWindow* first = nested_child({"pc0", "player0"});
  ASSERT_NE(first, nullptr);
  // The colours are counted in the windows' draw lists, which hold the latest frame only. The body
  // calls the panel directly, so the cards are drawn even though the model's view has changed.
  ui.frame(body);
  EXPECT_GT(colour_count(first->DrawList, colour_u32(th.ok)), 0);
  EXPECT_GT(colour_count(second->DrawList, colour_u32(th.text_dim)), 0);
  // Player 1's colour has to be absent here, which shows that the dot's colour follows each
  // player's own state.
  EXPECT_EQ(colour_count(second->DrawList, colour_u32(th.ok)), 0);
}

TEST_F(SettingsPanels, HiddenControllerPanelDrawsNothing) {
  launcher_test::UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  config_.hide_controller_panel = 1;
  LauncherModel& m = init();
  // Empty text means that not even a heading or an empty card is left behind.
  EXPECT_EQ(ui.frames(2, [&] { panel_controller_draw(&m, &th); }), "");
}

TEST_F(SettingsPanels, VideoAndAudioCardsKeepTheLayoutsHeightUnlessTheyGrow) {
  launcher_test::UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  LauncherModel& m = init();
  struct Row {
    // The card fills the room only with two columns and no language list. One column alone, or a
    // language list alone, is enough to make it take its own height.
    bool two_col, languages;
    bool fills;
  } rows[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the "a" of "ais" would be read as part of \xA7.
  const char* languages[] = {"English", "Fran\xC3\xA7" "ais"};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "two columns " << r.two_col << " languages " << r.languages);
    g_settings_two_col = r.two_col;
    // Pointer and count change together, so that the count never promises entries behind a null
    // pointer. The array outlives each use of the model in this loop.
    m.languages = r.languages ? languages : nullptr;
    m.language_count = r.languages ? 2 : 0;
    // Whether the card grows depends on the languages alone, not on the number of columns.
    EXPECT_EQ(audio_card_grows(&m), r.languages);
    float room = 0;
    ui.frames(3, [&] {
      // Measured before the panel is drawn, since drawing moves the cursor on and would leave less
      // room to report.
      room = ImGui::GetContentRegionAvail().y;
      panel_audio_draw(&m, &th);
    });
    ImGuiWindow* card = child_window("audio");
    ASSERT_NE(card, nullptr);
    if (r.fills)
      EXPECT_NEAR(card->Size.y, room, 0.5f);
    else
      EXPECT_LT(card->Size.y, room - 1.0f);
  }
}

}  // namespace

namespace {

using namespace panel_test;

class CardPictures : public PanelTest {};

// The controller picture by source and pad mode: the digital picture for a
// keyboard player without the profile's mode list and for the D-pad mode,
// the analog one otherwise, the plain picture without an analog one.
TEST_F(CardPictures, PadPictureBySourceAndMode) {
  launcher_test::UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  // Declared after ui, so they are destroyed before it. All three have the same size, so only the
  // texture's id can tell which one was drawn.
  const GlTexture plain(60, 40), analog(60, 40), digital(60, 40);
  g_tex_pad = plain.texture();
  g_tex_pad_analog = analog.texture();
  g_tex_pad_digital = digital.texture();
  struct Row {
    const char* name;
    s32 source, mode;
    // When false, the model's profile is cleared. The plain picture is then expected, even with
    // mode 1 and an analog texture loaded.
    bool profile;
    const GlTexture* want;
  } rows[] = {
      {"pad player, analog mode", kLauncherSourceGamepad, 1, true, &analog},
      {"pad player, d-pad mode", kLauncherSourceGamepad, 2, true, &digital},
      {"keyboard player, no mode list", kLauncherSourceKeyboard, 1, true, &digital},
      {"no profile", kLauncherSourceGamepad, 1, false, &plain},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LauncherModel& m = init();
    m.settings.source[0] = r.source;
    m.settings.pad_mode[0] = r.mode;
    // Has to come after init(), which builds the model anew for each row.
    if (!r.profile) m.profile = nullptr;
    ui.frames(2, [&] { panel_controller_draw(&m, &th); });
    ImGuiWindow* card = nested_child({"pc0", "player0"});
    ASSERT_NE(card, nullptr);
    int shown = 0, others = 0;
    for (const ImDrawCmd& c : card->DrawList->CmdBuffer) {
      // A command without elements draws nothing but can still name a texture, so it must not be
      // counted.
      if (c.ElemCount == 0) continue;
      // The comparison adds 0 or 1. ImGui needs a separate draw command for each change of
      // texture, so a picture drawn once counts as 1.
      shown += c.TextureId == r.want->im();
      for (const GlTexture* t : {&plain, &analog, &digital}) others += t != r.want && c.TextureId == t->im();
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(others, 0);
  }
}

class CartridgePanels : public PanelTest {};

TEST_F(CartridgePanels, TransferPakCardsForEnabledPortsOnly) {
  launcher_test::UiFrames ui(1400, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  // Clears whatever the fixture had set up for its own console, so that only the fields below
  // describe the host.
  std::memset(&config_, 0, sizeof config_);
  config_.system_name = "NINTENDO 64";
  config_.players = 4;
  config_.pak_ports = 4;
  LauncherModel& m = init();
  EXPECT_EQ(ui.frames(2, [&] { panel_tpak_draw(&m, &th); }), "") << "no pak enabled: nothing";
  // Index 2 is player 3. The first check ran with four ports and every pak off, so this single
  // change is what brings the card up.
  m.settings.tpak_state[2] = 1;
  const std::string text = ui.frames(2, [&] { panel_tpak_draw(&m, &th); });
  EXPECT_TRUE(has(text, "PLAYER 3 - TRANSFER PAK")) << text;
  EXPECT_FALSE(has(text, "PLAYER 1")) << text;
  EXPECT_NE(nested_child({"pk2", "pak2"}), nullptr);
  // A port without an enabled pak gets no child window at all, not merely an empty one.
  EXPECT_EQ(child_window("pk0"), nullptr);
}

TEST_F(CartridgePanels, SolarSourceLevelAndPostalCode) {
  launcher_test::UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  std::memset(&config_, 0, sizeof config_);
  config_.system_name = "GAME BOY ADVANCE";
  config_.offer_solar = 1;
  LauncherModel& m = init();
  auto body = [&] { panel_solar_draw(&m, &th); };
  std::string text = ui.frames(2, body);
  // The three bytes E2 9C 93 are a check mark, which the chosen source carries in its label. Live
  // is chosen at the start.
  for (const char* t : {"SOLAR SENSOR", "Live \xE2\x9C\x93", "Fixed", "(not set \xE2\x80\x94 sensor stays dark)", "Full sun"})
    EXPECT_TRUE(has(text, t)) << t << " in\n" << text;
  EXPECT_FALSE(has(text, "Level")) << "no level slider for the live source";

  ImGuiWindow* card = child_window("solar");
  ASSERT_NE(card, nullptr);
  // The id uses the label without the mark, which is how the button reads until it is chosen.
  press(ui, item_id(card, "Fixed"), body);
  EXPECT_EQ(m.settings.solar_source, 1);
  text = ui.frame(body);
  EXPECT_TRUE(has(text, "Fixed \xE2\x9C\x93")) << text;
  EXPECT_TRUE(has(text, "Level")) << text;

  // Edit, type and save the postal code; Cancel on the country keeps it.
  press(ui, item_id(card, "Edit"), body);
  // The text field is looked up after the press on Edit, because it is the edit state that puts it
  // on the page.
  const ImVec2 field = item_rect(ui, card, item_id(card, "##solarzip"), body).GetCenter();
  ui.click(field, body);
  ui.type("80331", body);
  press(ui, item_id(card, "Save"), body);
  EXPECT_STREQ(m.settings.solar_zip, "80331");
  // Both rows have a button reading Edit; the hidden suffix ##cc keeps the country's ids apart
  // from the postal code's.
  press(ui, item_id(card, "Edit##cc"), body);
  press(ui, item_id(card, "Cancel##cc"), body);
  EXPECT_STREQ(m.settings.solar_country, "");
  // Cancelling the country's edit must leave the postal code saved just before untouched.
  EXPECT_TRUE(has(ui.frame(body), "80331"));
}

}  // namespace
