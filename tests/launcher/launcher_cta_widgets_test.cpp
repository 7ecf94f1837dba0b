// The glowing call-to-action button and the netplay mode card in real
// frames: clicks by the pointer, where the cursor and the texts end up, and
// the drawn look read back from a PNG of the frame by python3-pil.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "launcher/launcher_frame.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_views.h"
#include "launcher/ui_frame_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace TrelvanV4;

const ImVec2 kCtaAt(100, 100);
const ImVec2 kCtaSize(190, 46);

class CtaWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    ui_.park_pointer();
  }
  ImVec2 cta_centre() const { return ImVec2(kCtaAt.x + kCtaSize.x / 2, kCtaAt.y + kCtaSize.y / 2); }

  launcher_test::UiFrames ui_{900, 700};
};

TEST_F(CtaWidgets, OnlyAnEnabledButtonReportsTheClick) {
  struct Row {
    bool enabled, arrow;
    int clicks;
  };
  for (const Row& r : {Row{true, false, 1}, Row{true, true, 1}, Row{false, false, 0}, Row{false, true, 0}}) {
    SCOPED_TRACE(std::to_string(r.enabled) + "/" + std::to_string(r.arrow));
    int clicks = 0;
    bool hovered_after = false;
    auto body = [&] {
      ImGui::SetCursorScreenPos(kCtaAt);
      if (neon_cta("##cta", "HOST LOBBY", kCtaSize, r.enabled, r.arrow)) ++clicks;
      // The caller's checks after the call see the button itself.
      hovered_after = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    };
    ui_.frames(2, body);
    EXPECT_EQ(clicks, 0);
    ui_.click(cta_centre(), body);
    EXPECT_EQ(clicks, r.clicks);
    EXPECT_TRUE(hovered_after);
    // A press outside the button is no click.
    ui_.click(ImVec2(kCtaAt.x + kCtaSize.x + 20, kCtaAt.y + 10), body);
    EXPECT_EQ(clicks, r.clicks);
    ui_.park_pointer();
  }
}

TEST_F(CtaWidgets, TheLabelIsCentredWithItsTriangle) {
  for (bool arrow : {false, true}) {
    SCOPED_TRACE(arrow);
    const std::string text = ui_.frame([&] {
      ImGui::SetCursorScreenPos(kCtaAt);
      neon_cta("##play", "PLAY##hidden part", kCtaSize, true, arrow);
    });
    EXPECT_NE(text.find("PLAY"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    ImRect label;
    ASSERT_TRUE(ui_.find_text("PLAY", &label));
    const auto drawn = ui_.drawn("PLAY");
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].colour, frame_colour(ui_.theme()->on_accent));
    // The pair (triangle, gap, label) is centred together: the label moves
    // right by half the triangle and its gap.
    const float shift = arrow ? (11.0f + 10.0f) / 2 : 0.0f;
    EXPECT_NEAR(label.GetCenter().x, cta_centre().x + shift, 2.0f);
    EXPECT_NEAR(label.GetCenter().y, cta_centre().y, 3.0f);
  }
}

TEST_F(CtaWidgets, TheModeCardLeavesTheCursor164PixelsBelowItsTop) {
  const LauncherTheme* th = ui_.theme();
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    ImVec2 top, after, beside;
    int clicks = 0;
    auto body = [&] {
      ImGui::SetCursorScreenPos(ImVec2(40, 60));
      top = ImGui::GetCursorScreenPos();
      if (np_mode_card(th, "lan", "LAN / Direct IP",
                       "Play with someone on your network, or connect straight to an address they give you. No "
                       "account, no lobby server.",
                       420, enabled))
        ++clicks;
      after = ImGui::GetCursorScreenPos();
      ImGui::SameLine(0, 24);
      beside = ImGui::GetCursorScreenPos();
      np_mode_card(th, "online", "Online Netplay", "Find players on the lobby server.", 300, true);
      ImGui::SetCursorScreenPos(after);
    };
    ui_.frame(body);
    EXPECT_EQ(after.y - top.y, 164.0f);
    EXPECT_EQ(after.x, top.x);
    EXPECT_EQ(beside.y, top.y);
    EXPECT_EQ(beside.x, top.x + 420 + 24);

    // The title at (+20, +18) in highlight (enabled) or text (disabled).
    const auto title = ui_.drawn("LAN / Direct IP");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0].at.x, top.x + 20);
    EXPECT_EQ(title[0].at.y, top.y + 18);
    EXPECT_EQ(title[0].colour, frame_colour(enabled ? th->highlight : th->text));
    // The text from (+20, +50) in text_dim, wrapped 48 pixels before the
    // card's right edge.
    const auto words = ui_.drawn("Play with");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].at.x, top.x + 20);
    EXPECT_EQ(words[0].at.y, top.y + 50);
    EXPECT_EQ(words[0].colour, frame_colour(th->text_dim));
    ImRect body_text;
    ASSERT_TRUE(ui_.find_text("Play with someone on your network, or connect straight to an address they give you. "
                              "No account, no lobby server.",
                              &body_text));
    EXPECT_LE(body_text.Max.x, top.x + 420 - 48);
    EXPECT_GT(body_text.GetHeight(), 2 * ImGui::GetFontSize());  // more than one line

    // A click on the card reports it, enabled or not: the caller decides.
    ui_.click(ImVec2(top.x + 200, top.y + 140), body);
    EXPECT_EQ(clicks, 1);
    ui_.park_pointer();
  }
}

// Rounds a theme colour to the 8-bit channels the frame holds.
std::string rgb(const ThemeColor& c) {
  auto ch = [](float v) { return std::to_string(int(std::lround(v * 255))); };
  return "(" + ch(c.r) + ", " + ch(c.g) + ", " + ch(c.b) + ")";
}

TEST_F(CtaWidgets, TheDrawnLookReadBackFromAPng) {
  const LauncherTheme* th = ui_.theme();
  const ImVec2 card_at(100, 250);
  ui_.frame([&] {
    ImGui::SetCursorScreenPos(kCtaAt);
    neon_cta("##cta", "HOST LOBBY", kCtaSize, true, false);
    ImGui::SetCursorScreenPos(card_at);
    np_mode_card(th, "lan", "LAN", "Short.", 420, true);
  });
  test_support::TempDir dir("cta-widgets");
  const std::string png = dir.str("cta.png");
  ASSERT_TRUE(ui_.save_png(png));

  // Left of the button at distance d only the glow rings at least d pixels
  // out cover a pixel: ring k (1 = 12 pixels out .. 5 = 4 pixels out) is
  // accent at alpha k / 6 x 0.10, blended over what lies below. The bottom
  // of the button is accent_dim (two pixels in, inside the outline), its
  // top accent; the card is card_bg inside and border on its edge.
  const int mid = int(kCtaAt.y + kCtaSize.y / 2);
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('RGB')\n"
      "accent = " + rgb(th->accent) + "\n"
      "def blend(under, alphas):\n"
      "  c = list(under)\n"
      "  for a in alphas:\n"
      "    a = round(a * 255) / 255\n"
      "    c = [u * (1 - a) + t * a for u, t in zip(c, accent)]\n"
      "  return c\n"
      "def near(name, at, want, tol):\n"
      "  got = im.getpixel(at)\n"
      "  if max(abs(g - w) for g, w in zip(got, want)) > tol:\n"
      "    print(name, at, 'got', got, 'want', [round(w) for w in want])\n"
      "under = im.getpixel((40, 40))\n"
      "ring = lambda k: k / 6 * 0.10\n"
      "left = " + std::to_string(int(kCtaAt.x)) + "\n"
      "mid = " + std::to_string(mid) + "\n"
      "near('glow 3 out', (left - 3, mid), blend(under, [ring(k) for k in range(1, 6)]), 3)\n"
      "near('glow 7 out', (left - 7, mid), blend(under, [ring(k) for k in range(1, 4)]), 3)\n"
      "near('glow 11 out', (left - 11, mid), blend(under, [ring(1)]), 3)\n"
      "near('no glow 14 out', (left - 14, mid), under, 1)\n"
      "near('top of the button', (195, 101), accent, 10)\n"
      "near('bottom edge', (195, " + std::to_string(int(kCtaAt.y + kCtaSize.y) - 2) + "), " + rgb(th->accent_dim) +
      ", 10)\n"
      "near('card inside', (500, 390), " + rgb(th->panel) + ", 3)\n"
      "near('card edge', (300, 250), " + rgb(th->border) + ", 12)\n"
      "print('checked')\n";
  const auto out = dir.path() / "pil.txt";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", script, png}, out), 0) << test_files::read_text(out);
  EXPECT_EQ(test_files::read_text(out), "checked\n");
  // The glow is accent: the blue channel leads just outside the button.
  const ImU32 px = ui_.pixel(int(kCtaAt.x) - 3, mid);
  EXPECT_GT(int((px >> IM_COL32_B_SHIFT) & 0xFF), int((px >> IM_COL32_R_SHIFT) & 0xFF));
}

TEST_F(CtaWidgets, HoveringBrightensTheGlow) {
  auto body = [&] {
    ImGui::SetCursorScreenPos(kCtaAt);
    neon_cta("##cta", "GO", kCtaSize, true, false);
  };
  const int mid = int(kCtaAt.y + kCtaSize.y / 2);
  ui_.frames(2, body);
  const ImU32 still = ui_.pixel(int(kCtaAt.x) - 3, mid);
  ImGui::GetIO().MousePos = cta_centre();
  ui_.frames(2, body);
  const ImU32 hovered = ui_.pixel(int(kCtaAt.x) - 3, mid);
  EXPECT_GT(int((hovered >> IM_COL32_B_SHIFT) & 0xFF), int((still >> IM_COL32_B_SHIFT) & 0xFF));
}

TEST_F(CtaWidgets, AHoveredOrFocusedCardLightsUp) {
  const LauncherTheme* th = ui_.theme();
  auto near = [&](ImU32 px, const ThemeColor& c, int tol) {
    const int want[3] = {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255))};
    const int got[3] = {int((px >> IM_COL32_R_SHIFT) & 0xFF), int((px >> IM_COL32_G_SHIFT) & 0xFF),
                        int((px >> IM_COL32_B_SHIFT) & 0xFF)};
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > tol) return false;
    return true;
  };
  struct Row {
    bool enabled, keyboard;
    const ThemeColor LauncherTheme::*edge;
  };
  for (const Row& r : {Row{true, false, &LauncherTheme::accent}, Row{false, false, &LauncherTheme::focus},
                       Row{true, true, &LauncherTheme::accent}, Row{false, true, &LauncherTheme::focus}}) {
    SCOPED_TRACE(std::to_string(r.enabled) + "/" + std::to_string(r.keyboard));
    auto body = [&] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      np_mode_card(th, "card", "Card", "Text.", 400, r.enabled);
    };
    ui_.park_pointer();
    GImGui->NavDisableHighlight = true;  // as the pointer leaves it
    ui_.frames(2, body);
    EXPECT_TRUE(near(ui_.pixel(450, 240), th->panel, 3));
    EXPECT_TRUE(near(ui_.pixel(300, 100), th->border, 12));
    if (r.keyboard) {
      ui_.frame([&] {
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        ImGui::SetFocusID(launcher_test::UiFrames::item_id(w, {"card", "##card"}), w);
        body();
      });
      GImGui->NavDisableHighlight = false;
    } else {
      ImGui::GetIO().MousePos = ImVec2(300, 200);
    }
    ui_.frames(2, body);
    EXPECT_TRUE(near(ui_.pixel(450, 240), th->panel_alt, 3));
    EXPECT_TRUE(near(ui_.pixel(300, 100), th->*r.edge, 12));
  }
}

TEST_F(CtaWidgets, TheKeyboardFocusDrawsItsRing) {
  auto body = [&] {
    ImGui::SetCursorScreenPos(kCtaAt);
    neon_cta("##cta", "GO", kCtaSize, true, false);
  };
  const int mid = int(kCtaAt.y + kCtaSize.y / 2);
  auto green = [&] { return int((ui_.pixel(int(kCtaAt.x) - 2, mid) >> IM_COL32_G_SHIFT) & 0xFF); };
  ui_.frames(2, body);
  EXPECT_LT(green(), 100);  // glow only
  // Keyboard navigation puts it there (the pointer hides it again).
  ASSERT_GT(ui_.item_rect("##cta", body).GetWidth(), 0.0f);
  GImGui->NavDisableHighlight = false;
  ui_.frame(body);
  // The focus ring, two pixels out, in the theme's cyan focus colour.
  EXPECT_NEAR(green(), int(std::lround(ui_.theme()->focus.g * 255)), 40);
}

}  // namespace
