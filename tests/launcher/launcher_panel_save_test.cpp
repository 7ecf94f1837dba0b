// The memory-card panel: the used-block count, the strip of fifteen squares
// in the rendered frame, the faded strip of a disabled card, the enable
// switch and the card pickers' requests.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>
#include <string>

#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_views.h"
#include "panel_fixture.h"
#include "support/scoped_env.h"

namespace {

using namespace panel_test;

class SavePanel : public PanelTest {
 protected:
  // Gives both cards a known state after init(), so the tests need no card files. Bit n of a mask
  // stands for block n, so 0x0001 uses just the first square. Both cards are marked inspected
  // along with their masks.
  LauncherModel& cards(u16 first, u16 second, bool first_on = true, bool second_on = true) {
    LauncherModel& m = init();
    m.settings.memcard_enabled[0] = first_on;
    m.settings.memcard_enabled[1] = second_on;
    m.memcard_inspected[0] = m.memcard_inspected[1] = 1;
    m.memcard_used_mask[0] = first;
    m.memcard_used_mask[1] = second;
    return m;
  }
};

// The colour of the fill drawn inside each of the fifteen squares of a
// card's strip, which starts 14 units under the 108-unit picture at the
// card's content origin and spans its inside.
struct Strip {
  float left = 0, top = 0, side = 0;
  std::vector<ImU32> fills;  // per square; 0 when nothing was filled there
};
// Reads the strip back from the card's draw list, so it has to run after a frame and before the
// next one rebuilds that list. It works out where each square should be, then looks for a known
// fill colour among the vertices there.
Strip strip_of(const ImGuiWindow* card, const LauncherTheme& th) {
  Strip s;
  s.left = card->DC.CursorStartPos.x;
  s.top = card->DC.CursorStartPos.y + 108.0f + 14.0f;
  // Fifteen squares have fourteen gaps of 4 between them, which is the 56. A content width of 326
  // or more gives the full 18 units, and a width of 206 gives (206 - 56) / 15 = 10.
  s.side = std::min(18.0f, (card->ContentRegionRect.GetWidth() - 56.0f) / 15.0f);
  // A filled square's solid vertices ring its edge half a unit inside; the
  // outline is in `border`.
  const ImU32 fills[] = {colour_u32(th.accent), colour_u32(th.control), colour_u32(th.accent, 0.4f),
                         colour_u32(th.control, 0.4f)};
  for (int i = 0; i < 15; ++i) {
    // At the full size the squares are 22 units apart, so the last one starts 308 units in and
    // ends at 326.
    const float x0 = s.left + float(i) * (s.side + 4.0f);
    ImU32 fill = 0;
    for (const ImDrawVert& v : card->DrawList->VtxBuffer) {
      // The 4-unit gap keeps a neighbour's vertices out of these bounds, although the edges
      // themselves count as inside.
      if (v.pos.x < x0 || v.pos.x > x0 + s.side || v.pos.y < s.top || v.pos.y > s.top + s.side) continue;
      // Only the four fill colours are accepted. Outline vertices in the border colour fall in the
      // same area and would otherwise be taken for a fill.
      for (const ImU32 f : fills)
        if (v.col == f) fill = f;
    }
    s.fills.push_back(fill);
  }
  return s;
}

// Compares red, green and blue and ignores alpha. Theme channels run from 0 to 1 and are rounded
// to the nearest byte, so 0.5 becomes 128 and pixels from 126 to 130 pass. The margin of 2 absorbs
// small rounding differences in rendering.
bool pixel_near(ImU32 px, const ThemeColor& c) {
  const int r = int(px >> IM_COL32_R_SHIFT & 0xFF), g = int(px >> IM_COL32_G_SHIFT & 0xFF),
            b = int(px >> IM_COL32_B_SHIFT & 0xFF);
  return std::abs(r - int(c.r * 255 + 0.5f)) <= 2 && std::abs(g - int(c.g * 255 + 0.5f)) <= 2 &&
         std::abs(b - int(c.b * 255 + 0.5f)) <= 2;
}

TEST_F(SavePanel, UsedBlocksCountedAndDrawnAsSquares) {
  launcher_test::UiFrames ui(900, 600);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  // Blocks 0, 1 and 14 of the first card; the bit past the fifteenth is not a block.
  LauncherModel& m = cards(0x4003 | 0x8000, 0);
  const std::string text = ui.frames(3, [&] { panel_save_draw(&m, &th); });
  EXPECT_TRUE(has(text, "3 / 15")) << text;
  EXPECT_TRUE(has(text, "0 / 15")) << text;
  EXPECT_TRUE(has(text, "Memory Card 1")) << text;
  EXPECT_TRUE(has(text, "Memory Card 2")) << text;

  ImGuiWindow* card = nested_child({"mcc0", "mcp0"});
  ASSERT_NE(card, nullptr);
  const Strip got = strip_of(card, th);
  EXPECT_NEAR(got.side, std::min(18.0f, (card->ContentRegionRect.GetWidth() - 56.0f) / 15.0f), 0.01f);
  // Fifteen sides and fourteen gaps, with no gap after the last square.
  const float right = got.left + 15.0f * got.side + 14.0f * 4.0f;
  EXPECT_LE(right, card->ContentRegionRect.Max.x + 0.01f) << "the last square inside the card";
  for (int i = 0; i < 15; ++i) {
    const bool used = i == 0 || i == 1 || i == 14;
    EXPECT_EQ(got.fills[size_t(i)], colour_u32(used ? th.accent : th.control)) << "square " << i;
    // The rendered frame shows the same at the square's centre.
    const ImU32 px = ui.pixel(int(got.left + float(i) * (got.side + 4.0f) + got.side * 0.5f),
                              int(got.top + got.side * 0.5f));
    EXPECT_TRUE(pixel_near(px, used ? th.accent : th.control)) << "pixel of square " << i << ": " << std::hex << px;
  }

  // A card no save reaches says so beside its count and under its buttons,
  // with the reason the run meets.
  const struct {
    int refusal;
    const char* count;
    const char* why;
  } rows[] = {{EROFS, "3 / 15, read-only", "Saves to this card fail (Read-only file system)."},
              {EACCES, "3 / 15, read-only", "Saves to this card fail (Permission denied)."},
              {0, "3 / 15", nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.count);
    m.memcard_write_refusal[0] = r.refusal;
    const std::string shown = ui.frames(2, [&] { panel_save_draw(&m, &th); });
    EXPECT_TRUE(has(shown, r.count)) << shown;
    // "3 / 15" is found inside "3 / 15, read-only" too, so the count alone can't tell the two
    // states apart.
    EXPECT_EQ(has(shown, "read-only"), r.why != nullptr) << shown;
    if (r.why) EXPECT_TRUE(has(shown, r.why)) << shown;
    EXPECT_TRUE(has(shown, "0 / 15")) << "the other card as it was";
  }
}

TEST_F(SavePanel, DisabledCardFadesItsStrip) {
  launcher_test::UiFrames ui(900, 600);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  // Both cards have the same block in use, so the enable switch is the one difference that can
  // change their colours.
  LauncherModel& m = cards(0x0001, 0x0001, true, false);
  ui.frames(3, [&] { panel_save_draw(&m, &th); });
  ImGuiWindow* on = nested_child({"mcc0", "mcp0"});
  ImGuiWindow* off = nested_child({"mcc1", "mcp1"});
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  // Both strips are read from the same frame, with one used and one free square checked on each.
  const Strip lit = strip_of(on, th), faded = strip_of(off, th);
  EXPECT_EQ(lit.fills[0], colour_u32(th.accent));
  EXPECT_EQ(lit.fills[1], colour_u32(th.control));
  EXPECT_EQ(faded.fills[0], colour_u32(th.accent, 0.4f)) << "the strip at 0.4 opacity";
  EXPECT_EQ(faded.fills[1], colour_u32(th.control, 0.4f));
}

TEST_F(SavePanel, SwitchNamesAndPickers) {
  launcher_test::UiFrames ui(900, 600);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  // No desktop dialog: the requests land in the built-in browser to be read.
  test_support::ScopedEnv no_dialog("PATH", folders_.dir().str("work").c_str());
  // Set before cards() runs init(), so the model starts with this path. The two escapes are the
  // UTF-8 bytes of an accented e, and the space after them ends the second escape, which would
  // otherwise swallow a following hex digit.
  std::snprintf(settings_->memcard_path[1], sizeof settings_->memcard_path[1], "%s", "/cards/jos\xC3\xA9 card.mcd");
  LauncherModel& m = cards(0, 0, true, true);
  auto body = [&] { panel_save_draw(&m, &th); };
  const std::string text = ui.frames(3, body);
  EXPECT_TRUE(has(text, "jos\xC3\xA9 card.mcd")) << "the file name of the card's path";

  ImGuiWindow* first = nested_child({"mcc0", "mcp0"});
  ASSERT_NE(first, nullptr);
  // Pressing the first card's switch must leave the second card on, which shows that the two
  // switches have separate ids and settings.
  press(ui, item_id(first, "Enabled"), body);
  EXPECT_EQ(m.settings.memcard_enabled[0], 0);
  EXPECT_EQ(m.settings.memcard_enabled[1], 1);

  // The first card is switched off by now, so this also shows that a disabled card can still be
  // given an image.
  press(ui, item_id(first, "Browse"), body);
  ASSERT_EQ(g_picker.open, 1);
  EXPECT_STREQ(g_picker.title, "Select memory card image");
  EXPECT_EQ(g_picker.mode, kPickOpenFile);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc"}));
  EXPECT_EQ(g_picker.description, "PS1 memory card (.mcd .mcr .mc)");
  const std::string chosen = path("cards/mine.mcd");
  // The image is written before the answer is given, because this request opens an existing file.
  // 128 KiB is the size of a raw PS1 memory card.
  launcher_test::write_file(chosen, std::string(128 * 1024, '\0'));
  // Calling the completion directly stands in for choosing a file in the browser.
  g_picker.completion(chosen.c_str());
  EXPECT_EQ(std::string(m.settings.memcard_path[0]), chosen);

  ImGuiWindow* second = nested_child({"mcc1", "mcp1"});
  ASSERT_NE(second, nullptr);
  press(ui, item_id(second, "New"), body);
  ASSERT_EQ(g_picker.open, 1);
  EXPECT_STREQ(g_picker.title, "Create new memory card");
  // Save mode fits a path that does not exist yet. The completion creates the file, as the check
  // for it on disk shows.
  EXPECT_EQ(g_picker.mode, kPickSaveFile);
  EXPECT_EQ(g_picker.description, "PS1 memory card (.mcd)");
  const std::string fresh = path("cards/fresh.mcd");
  g_picker.completion(fresh.c_str());
  EXPECT_EQ(std::string(m.settings.memcard_path[1]), fresh);
  EXPECT_TRUE(std::filesystem::exists(fresh)) << "a blank card was written";
  // The same callback is run a second time with null, so the path to be kept is the new card's and
  // not the one the test began with.
  g_picker.completion(nullptr);
  EXPECT_EQ(std::string(m.settings.memcard_path[1]), fresh) << "a cancel changes nothing";
}

TEST_F(SavePanel, FillHintTakesTheRemainingHeightOnce) {
  launcher_test::UiFrames ui(900, 700);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  LauncherModel& m = cards(0, 0);
  struct Row {
    float body_h;
    bool fills;
  } rows[] = {{700, true}, {150, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body_h);
    ui.set_body_size(900, r.body_h);
    float room = 0;
    ui.frames(3, [&] {
      // Set again in each frame because the draw clears it. Set once outside, it would affect just
      // the first of the three frames, and the size read afterwards would come from a draw without
      // it.
      g_save_panel_fill = 1;
      // Read before the draw, which moves the cursor down and leaves less room to measure.
      room = ImGui::GetContentRegionAvail().y;
      panel_save_draw(&m, &th);
      EXPECT_EQ(g_save_panel_fill, 0) << "cleared after every draw";
    });
    ImGuiWindow* outer = child_window("mcc0");
    ASSERT_NE(outer, nullptr);
    // With a body of 700 the outer card must match the room to within half a unit. With 150 its
    // height is left to its content.
    if (r.fills)
      EXPECT_NEAR(outer->Size.y, room, 0.5f);
    else
      EXPECT_LT(outer->Size.y, 300.0f) << "grows with its content";
  }
}

}  // namespace
