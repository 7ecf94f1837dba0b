// Views 5 and 6 in real frames. View 5 as this program's start-up fills it
// (four host shortcuts, no assist mode, no fast-forward range) is the
// host-shortcut page; its controller column follows player 1's gamepad,
// found among SDL2 virtual controllers. View 6 falls back to a fixed line.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/user_settings.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_run.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "launcher/launcher_folders.h"
#include "launcher/model_options_fixture.h"
#include "support/virtual_controller.h"
#include "ui_item_locator.h"

namespace {

using namespace TrelvanV4;
using launcher_test::find_window;
using launcher_test::hover_scan_y;

// Draws the launcher's assist and credits pages in real ImGui frames and looks for expected or
// unwanted strings in the drawn text. The fixture prepares config_, model() builds a model from it
// and stores it in m_, and frame() draws that model through body_ and returns the text. So config_
// has to be filled before model(), and model() has to run before frame(), while model settings can
// still change between frames. Virtual pads reach the page through the global g_pads list. The
// last test uses no fixture: it checks that the program's own host record matches the one the
// fixture fills by hand.
const char* const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
constexpr const char* kKeyboardNote = "Controller shortcuts hidden: set Player 1's input source to a gamepad.";
constexpr const char* kMissingPadNote = "Controller shortcuts hidden: Player 1's gamepad is not connected.";
constexpr const char* kSelectNote = "Single-button shortcuts fire with Select held";

class AssistCreditsViews : public launcher_test::ModelOptionsTest {
 protected:
  // The ASSERTs stop a test before it draws without a UI or attaches a pad without SDL's
  // controller subsystem.
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    config_.system_name = "PLAYSTATION";
    config_.offer_assist_bindings = 1;
    // The array decays to a pointer, so config_ refers to kShortcuts itself, and assist_count has
    // to match its four entries.
    config_.assist_names = kShortcuts;
    config_.assist_count = 4;
  }
  // g_pads and g_pad_count are globals that outlive the fixture. Polling after the virtual pads
  // are released, but before the subsystem closes, brings the count up to date for the next test.
  void TearDown() override {
    test_support::release_virtual_pads(opened_);
    g_pad_count = launcher_input_poll(g_pads, kLauncherOpenPads, 0);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  // Keeps the model's address in m_ because body_ draws through that pointer. Calling it again, as
  // the tests with several configurations do, points body_ at the latest result.
  LauncherModel& model() {
    LauncherModel& m = init();
    m_ = &m;
    return m;
  }
  // Draws one frame whose text is dropped, then returns the text of a second drawing, so a setting
  // changed just before the call has had a frame to take effect.
  std::string frame() {
    ui_.frame(body_);
    return launcher_test::frame_with_popups(ui_, body_);
  }
  // A virtual controller the launcher's pad poll lists; its record.
  LauncherGamepadInfo attach_pad() {
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    d.name = "Shortcut Pad";
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    // The open handle goes into opened_ so that TearDown can release it even when a later check
    // fails.
    opened_.push_back(SDL_JoystickOpen(index));
    g_pad_count = launcher_input_poll(g_pads, kLauncherOpenPads, 0);
    // Exactly one listed pad is required, since the record returned is simply entry 0. It is
    // returned by value, so a later poll does not alter the caller's copy.
    EXPECT_EQ(g_pad_count, 1);
    return g_pads[0];
  }

  launcher_test::UiFrames ui_{900, 700};
  LauncherModel* m_ = nullptr;
  std::vector<SDL_Joystick*> opened_;
  // Captures the fixture and reads m_ when called, so it can be built while m_ is still null.
  std::function<void()> body_ = [this] { draw_assist_tools_view(m_, ui_.theme()); };
};

TEST_F(AssistCreditsViews, HostShortcutPageWithPlayerOneOnTheKeyboard) {
  LauncherModel& m = model();
  m.settings.source[0] = kLauncherSourceKeyboard;
  m.settings.assist_keys[0] = SDL_SCANCODE_F5;
  // Scancode 0 means no key, which the page shows as "(unbound)".
  m.settings.assist_keys[1] = 0;
  const std::string text = frame();
  for (const char* want : {"HOST SHORTCUTS", "Press a controller button or chord.", "Rewind", "Fast-forward toggle",
                           "Keyboard", "F5", "(unbound)", kKeyboardNote, "Reset Host Shortcuts"})
    EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
  // The newline in "Controller\n" matches the column heading alone; without it the search would
  // hit kKeyboardNote, which starts with the same word.
  for (const char* absent : {"ASSIST CONTROLS", "FAST-FORWARD SPEED", "Controller\n", kSelectNote, "Listening..."})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in " << text;

  // No pad is attached in this test, so switching the source swaps the keyboard note for the
  // missing-pad one.
  m.settings.source[0] = kLauncherSourceGamepad;
  EXPECT_NE(frame().find(kMissingPadNote), std::string::npos);
}

TEST_F(AssistCreditsViews, PlayerOnesGamepadShowsTheControllerColumn) {
  const LauncherGamepadInfo pad = attach_pad();
  LauncherModel& m = model();
  m.settings.source[0] = kLauncherSourceGamepad;
  m.settings.assist_pads[0] = 1;  // drawn only in the controller column
  // A pad counts as player 1's when either its instance id or its GUID matches. Adding 100 to the
  // id rules out the first match, so the second row can succeed by GUID alone.
  const struct {
    const char* what;
    s32 instance;
    const char* guid;
    bool shown;
  } rows[] = {
      {"by instance id", s32(pad.instance_id), "", true},
      {"by GUID", s32(pad.instance_id) + 100, pad.guid, true},
      {"another pad", s32(pad.instance_id) + 100, "", false},
      {"another GUID", s32(pad.instance_id) + 100, "00000000000000000000000000000000", false},
  };
  for (const auto& r : rows) {
    m.pad_instance_id[0] = r.instance;
    // Rewritten for every row, so the GUID that matched in the second row does not carry over into
    // the third.
    copy_str(m.settings.guid[0], sizeof m.settings.guid[0], r.guid);
    const std::string text = frame();
    EXPECT_EQ(text.find("select + a") != std::string::npos, r.shown) << r.what << ": " << text;
    // The note and the controller column exclude each other: whenever one is drawn the other must
    // be missing.
    EXPECT_EQ(text.find(kMissingPadNote) == std::string::npos, r.shown) << r.what << ": " << text;
  }
}

TEST_F(AssistCreditsViews, ChordsNeedNoSelectAndBringNoSelectNote) {
  const LauncherGamepadInfo pad = attach_pad();
  LauncherModel& m = model();
  m.settings.source[0] = kLauncherSourceGamepad;
  m.pad_instance_id[0] = s32(pad.instance_id);
  // A chord is 1000 plus a bit mask of SDL button numbers. Here bits 0 and 2 give 1000 + 1 + 4 =
  // 1005, shown as "a + x".
  const int chord = 1000 + (1 << 0) + (1 << 2);  // a + x
  // The rows sit on the edges of the code ranges. Code 1 is button 0 ("a"), 99 is still a single
  // button though it has no name of its own, 101 is an axis direction, and 1000 is a chord with no
  // buttons, so it reads as unbound.
  const struct {
    const char* what;
    s32 pads[4];
    const char* shown;
    bool note;
  } rows[] = {
      {"a chord alone", {chord, 0, 0, 0}, "a + x", false},
      {"the last single button", {chord, 99, 0, 0}, "select + button", true},
      {"the first single button", {1, 0, 0, 0}, "select + a", true},
      {"an axis", {101, 0, 0, 0}, "select + leftx+", true},
      {"the first chord code", {1000, 0, 0, 0}, "(unbound)", false},
  };
  for (const auto& r : rows) {
    // All four slots are overwritten, so a code from the previous row cannot bring up the note.
    for (int i = 0; i < 4; ++i) m.settings.assist_pads[i] = r.pads[i];
    const std::string text = frame();
    EXPECT_NE(text.find(r.shown), std::string::npos) << r.what << ": " << text;
    // One single-button or axis code in any slot is enough for the note, as the row mixing a chord
    // with 99 shows.
    EXPECT_EQ(text.find(kSelectNote) != std::string::npos, r.note) << r.what << ": " << text;
    if (!r.note) {
      EXPECT_EQ(text.find("select + "), std::string::npos) << r.what << ": " << text;
    }
  }
}

TEST_F(AssistCreditsViews, AssistModeAndTheFastForwardRange) {
  // The slider needs a maximum above the minimum: 2..3 shows it, while 2..2 leaves nothing to
  // choose and 0..0 is no range.
  const struct {
    int min, max;
    bool slider;
  } rows[] = {{2, 2, false}, {2, 3, true}, {0, 0, false}};
  for (const auto& r : rows) {
    // SetUp's offer_assist_bindings stays at 1, so these rows also show that the assist page
    // replaces the host-shortcut page when both are offered.
    config_.offer_assist = 1;
    config_.fast_forward_min = r.min;
    config_.fast_forward_max = r.max;
    LauncherModel& m = model();
    const std::string text = frame();
    EXPECT_EQ(text.find("FAST-FORWARD SPEED") != std::string::npos, r.slider) << r.min << ".." << r.max;
    if (r.slider) {
      // The expected speed is read from the model, so the check does not depend on which value in
      // the range it starts with.
      EXPECT_NE(text.find(std::to_string(m.settings.fast_forward_speed) + "x"), std::string::npos) << text;
    }
    for (const char* want : {"ASSIST TOOLS", "Enable Assist Tools / Cheats", "ASSIST CONTROLS",
                             "Global controls; they only operate while Assist Tools is enabled.",
                             "Reset Assist Controls", "This optional host mode enables game-specific"})
      EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
  }
}

TEST_F(AssistCreditsViews, PadButtonStartsAControllerCaptureForItsRow) {
  const LauncherGamepadInfo pad = attach_pad();
  LauncherModel& m = model();
  m.settings.source[0] = kLauncherSourceGamepad;
  m.pad_instance_id[0] = s32(pad.instance_id);
  // The page's window has to be drawn once before find_window can look it up.
  frame();
  ImGuiWindow* page = find_window("/assist_tools_page_");
  ASSERT_NE(page, nullptr);
  // The row's "pad" button inside the table's own id scope.
  const ImGuiID table = page->GetID("assist_binds");
  const int row = 2;
  // Rebuilds the id ImGui gives the button: the row number is hashed over the table's id, then the
  // label over that. It must follow the view's id scopes, or the scan below finds nothing.
  const ImGuiID pad_id = ImHashStr("###pad", 0, ImHashData(&row, sizeof row, table));
  const float cell = ImGui::GetStyle().CellPadding.x;
  // Only y is searched for; x is worked out from fixed widths and must land on the pad button.
  // With a cell padding of 4 the offset is 150 + 180 + 24 + 85 = 439. A change to the view's
  // column widths has to be repeated here.
  const float x = page->ContentRegionRect.Min.x + 150.0f + 180.0f + 6 * cell + 85.0f;
  const auto y = hover_scan_y(ui_, body_, pad_id, x, page->Pos.y, page->Pos.y + page->Size.y);
  ASSERT_TRUE(y.has_value());
  ui_.click(ImVec2(x, *y), body_);
  EXPECT_EQ(m.capture_active, 1);
  EXPECT_EQ(m.assist_capture, 1);
  EXPECT_EQ(m.capture_index, row);
  EXPECT_EQ(m.capture_from_pad, 1);
  const std::string text = frame();
  EXPECT_NE(text.find("[ press a button... ]"), std::string::npos) << text;
  // The keyboard cell of the same row must not prompt as well, since this capture listens to the
  // pad.
  EXPECT_EQ(text.find("[ press a key... ]"), std::string::npos) << text;
  EXPECT_NE(text.find("Listening... (Esc cancels, Backspace unbinds)"), std::string::npos) << text;
  launcher_model_cancel_capture(&m);
}

TEST_F(AssistCreditsViews, CreditsShowTheHostTextOrTheFallback) {
  const struct {
    const char* credits;
    const char* shown;
  } rows[] = {{nullptr, "Credits have not been supplied for this title."},
              {"", "Credits have not been supplied for this title."},
              {"Music by the Night Shift band.", "Music by the Night Shift band."}};
  for (const auto& r : rows) {
    config_.credits_text = r.credits;
    LauncherModel& m = model();
    // Draws the credits view directly, because body_ is tied to the assist page.
    auto credits = [&] { draw_credits_view(&m, ui_.theme()); };
    ui_.frame(credits);
    const std::string text = launcher_test::frame_with_popups(ui_, credits);
    EXPECT_NE(text.find(r.shown), std::string::npos) << text;
  }
}


// The host record this program's start-up hands the launcher: the host
// shortcuts are offered for binding, with no assist mode, fast-forward range
// or credits, so the page is "HOST SHORTCUTS" and its cells capture.
TEST(AssistCreditsGlue, TheProgramsHostRecordOffersTheShortcutBindings) {
  launcher_test::LauncherFolders folders("assist-glue");
  // The global context is saved before launcher_fill_config and put back straight after, so
  // nothing the call does to it reaches other tests.
  const HostLauncherContext saved = g_launcher_context;
  LauncherConfigTexts texts;
  RiravuLauncherCConfig config{};
  launcher_fill_config(nullptr, folders.dir().str("exe/skarvel").c_str(), 1080, &texts, &config);
  g_launcher_context = saved;
  EXPECT_EQ(config.offer_assist, 0);
  EXPECT_EQ(config.offer_assist_bindings, 1);
  EXPECT_EQ(config.assist_text, nullptr);
  EXPECT_EQ(config.credits_text, nullptr);
  EXPECT_EQ(config.fast_forward_min, 0);
  EXPECT_EQ(config.fast_forward_max, 0);
  // An ASSERT, because the loop below indexes four names and must not run past a shorter list.
  ASSERT_EQ(config.assist_count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(config.assist_names[i], kShortcuts[i]) << i;

  RiravuLauncherCSettings block{};
  launcher_fill_settings_block(launcher_settings_snapshot(UserSettings{}), "", &block);
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &block, &config, nullptr);
  // Starts a capture for row 1 from the keyboard (last argument 0), which shows that bindings can
  // be captured with offer_assist at 0.
  launcher_model_begin_assist_capture(m.get(), 1, 0);
  EXPECT_EQ(m->capture_active, 1);
  EXPECT_EQ(m->assist_capture, 1);
  EXPECT_EQ(m->capture_index, 1);
  launcher_model_cancel_capture(m.get());
}

}  // namespace
