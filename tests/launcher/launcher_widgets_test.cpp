// The two text helpers with the launcher's own font: the left-elided path
// always fits its width and its buffer and never shows half a character,
// and the section caption puts its bar and tracked letters where they go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_views.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;

const std::string kEllipsis = "\xE2\x80\xA6";

float text_width(const std::string& s) { return ImGui::CalcTextSize(s.c_str(), s.c_str() + s.size()).x; }

bool starts_with_continuation(const std::string& s, size_t at) {
  return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

// The checks elide_left keeps whatever the text, width and buffer: the
// result fits both, is the text or "…" and one of its tails, never starts a
// character halfway, and is the longest tail that fits.
void expect_sound_elision(const std::string& text, float width, size_t size) {
  SCOPED_TRACE(testing::Message() << "text '" << text << "' width " << width << " size " << size);
  std::vector<char> out(size + 1, '#');
  elide_left(text.c_str(), width, out.data(), size);
  EXPECT_EQ(out[size], '#') << "wrote past the buffer";
  const std::string r(out.data());
  ASSERT_LE(r.size(), size - 1);
  if (r == text) {
    EXPECT_LE(text_width(r), width);
    return;
  }
  if (r.empty()) {
    EXPECT_LT(size, kEllipsis.size() + 1) << "only a buffer too small for the ellipsis leaves nothing";
    return;
  }
  ASSERT_EQ(r.compare(0, kEllipsis.size(), kEllipsis), 0) << r;
  const std::string tail = r.substr(kEllipsis.size());
  ASSERT_LE(tail.size(), text.size());
  EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << "not a tail of the text: " << r;
  EXPECT_FALSE(starts_with_continuation(r, kEllipsis.size())) << "half a character after the ellipsis: " << r;
  if (!tail.empty()) {
    EXPECT_LE(text_width(r), width);
  }
  // The next longer whole-character tail must not have fitted.
  size_t longer = text.size() - tail.size();
  if (longer > 0) {
    --longer;
    while (longer > 0 && starts_with_continuation(text, longer)) --longer;
    if (longer > 0) {
      const std::string bigger = kEllipsis + text.substr(longer);
      EXPECT_TRUE(text_width(bigger) > width || bigger.size() > size - 1) << "a longer tail fits: " << bigger;
    }
  }
}

TEST(LauncherElideLeft, KeepsFittingTextsAndTheLongestFittingTail) {
  launcher_test::UiFrames ui(400, 200);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const std::string path = "/home/player/games/Racing Spirits (Disc 1).cue";
  ui.frame([&] {
    char out[320];
    const float whole = text_width(path);
    // Exactly the text's width: unchanged; a hair less: elided.
    EXPECT_EQ(std::string(elide_left(path.c_str(), whole, out, sizeof out)), path);
    EXPECT_NE(std::string(elide_left(path.c_str(), whole - 0.5f, out, sizeof out)), path);
    EXPECT_EQ(std::string(elide_left("short.cue", 500.0f, out, sizeof out)), "short.cue");
    EXPECT_EQ(std::string(elide_left("", 0.0f, out, sizeof out)), "");
    EXPECT_EQ(std::string(elide_left(nullptr, 10.0f, out, sizeof out)), "");
    // One character too wide for the width: only the ellipsis.
    EXPECT_EQ(std::string(elide_left("W", 1.0f, out, sizeof out)), kEllipsis);
    EXPECT_EQ(std::string(elide_left(path.c_str(), 0.0f, out, sizeof out)), kEllipsis);
    for (float w = 0.0f; w <= whole + 8.0f; w += 3.0f) expect_sound_elision(path, w, sizeof out);
  });
}

TEST(LauncherElideLeft, NeverCutsACharacterOfAnAccentedPath) {
  launcher_test::UiFrames ui(400, 200);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const std::vector<std::string> texts = {
      "/home/jos\xC3\xA9/jeux/\xC3\xA9t\xC3\xA9 \xC3\xA0 Montr\xC3\xA9" "al.cue",
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
      "/d/\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94 jos\xC3\xA9.bin",
  };
  ui.frame([&] {
    for (const std::string& t : texts)
      for (float w = 0.0f; w <= text_width(t) + 4.0f; w += 1.0f) expect_sound_elision(t, w, 320);
  });
}

TEST(LauncherElideLeft, HoldsToTheBufferSize) {
  launcher_test::UiFrames ui(400, 200);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const std::string path = "/media/jos\xC3\xA9/disc.cue";
  ui.frame([&] {
    // A wide width: only the buffer limits the result. Sizes from none up
    // to one past the whole text, each ending on a whole character.
    for (size_t size = 1; size <= path.size() + 2; ++size) expect_sound_elision(path, 5000.0f, size);
    char out[8] = "keep";
    elide_left(path.c_str(), 5000.0f, out, 0);
    EXPECT_STREQ(out, "keep") << "a zero-sized buffer is not written";
    char four[4];
    EXPECT_EQ(std::string(elide_left(path.c_str(), 5000.0f, four, sizeof four)), kEllipsis);
    char three[3];
    EXPECT_EQ(std::string(elide_left(path.c_str(), 5000.0f, three, sizeof three)), "");
    EXPECT_EQ(std::string(elide_left("ab", 5000.0f, three, sizeof three)), "ab");
  });
}

// Corners of the vertices drawn in `colour` from index `from` on.
struct Box {
  ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
  int count = 0;
};
Box box_of(const ImDrawList* dl, int from, int to, ImU32 colour) {
  Box b;
  for (int i = from; i < to; ++i) {
    const ImDrawVert& v = dl->VtxBuffer[i];
    if (v.col != colour) continue;
    b.min = ImVec2(std::min(b.min.x, v.pos.x), std::min(b.min.y, v.pos.y));
    b.max = ImVec2(std::max(b.max.x, v.pos.x), std::max(b.max.y, v.pos.y));
    ++b.count;
  }
  return b;
}

TEST(LauncherEyebrow, DrawsTheBarAndTracksEachLetter) {
  launcher_test::UiFrames ui(600, 200);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.frame([&] {
    const ThemeColor h = ui.theme()->highlight;
    const ImU32 colour = ImGui::GetColorU32(ImVec4(h.r, h.g, h.b, h.a));
    const float line = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;

    // The plain text drawn once for reference glyph positions.
    const int plain_from = dl->VtxBuffer.Size;
    const ImVec2 plain_at(at.x, at.y + 100.0f);
    dl->AddText(plain_at, colour, "AW");
    const int plain_to = dl->VtxBuffer.Size;
    const float plain_gap = dl->VtxBuffer[plain_from + 4].pos.x - dl->VtxBuffer[plain_from].pos.x;
    ASSERT_EQ(plain_to - plain_from, 8) << "two glyph quads";

    const int from = dl->VtxBuffer.Size;
    eyebrow_tracked("AW");
    const int to = dl->VtxBuffer.Size;
    // Bar: the first shape, 3 wide, from 0.12 to 0.9 of the line height.
    const int glyphs_from = to - 8;
    const Box bar = box_of(dl, from, glyphs_from, colour);
    ASSERT_GT(bar.count, 0);
    // (Anti-aliasing puts the solid vertices half a unit inside the shape.)
    EXPECT_NEAR(bar.min.x, at.x + 0.5f, 0.01f);
    EXPECT_NEAR(bar.max.x, at.x + 3.0f - 0.5f, 0.01f);
    EXPECT_NEAR(bar.min.y, at.y + 0.12f * line + 0.5f, 0.01f);
    EXPECT_NEAR(bar.max.y, at.y + 0.9f * line - 0.5f, 0.01f);
    // Letters: the first starts 10 right of the bar; each next one 2.2
    // further than plain text puts it.
    const float first = dl->VtxBuffer[glyphs_from].pos.x;
    const float second = dl->VtxBuffer[glyphs_from + 4].pos.x;
    // Text starts on whole pixels, so each letter sits at the floor of its
    // pen position plus the glyph's own offset (read from the plain text).
    const float adv_a = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, "A").x;
    const float offset_a = dl->VtxBuffer[plain_from].pos.x - std::floor(plain_at.x);
    const float offset_w = dl->VtxBuffer[plain_from + 4].pos.x - std::floor(plain_at.x) - adv_a;
    EXPECT_NEAR(first, std::floor(at.x + 13.0f) + offset_a, 0.01f);
    EXPECT_NEAR(second, std::floor(at.x + 13.0f + adv_a + 2.2f) + offset_w, 0.01f);
    EXPECT_GT(second - first, plain_gap + 1.0f) << "tracked wider than plain text";
    EXPECT_EQ(dl->VtxBuffer[glyphs_from].col, colour);
    // The caption's width and one line are reserved, then a spacing.
    const ImVec2 item = ImGui::GetItemRectSize();
    const float advances = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, "AW").x;
    EXPECT_NEAR(item.x, 13.0f + advances + 2.2f, 0.01f);
    EXPECT_NEAR(item.y, line, 0.01f);
    EXPECT_NEAR(ImGui::GetCursorScreenPos().y, at.y + line + 2 * spacing, 0.01f);
  });
  // A running text capture sees the caption.
  EXPECT_NE(ui.frame([] { eyebrow_tracked("HOTKEYS"); }).find("HOTKEYS"), std::string::npos);
}

TEST(LauncherEyebrow, FadesInsideADisabledBlock) {
  launcher_test::UiFrames ui(600, 200);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  ui.frame([&] {
    const ThemeColor h = ui.theme()->highlight;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGui::BeginDisabled();
    const ImU32 faded = ImGui::GetColorU32(ImVec4(h.r, h.g, h.b, h.a));
    const int from = dl->VtxBuffer.Size;
    eyebrow_tracked("I");
    ImGui::EndDisabled();
    EXPECT_GT(box_of(dl, from, dl->VtxBuffer.Size, faded).count, 0);
    EXPECT_LT(faded >> IM_COL32_A_SHIFT & 0xFF, 255u);
  });
}

}  // namespace
