// Colour-emoji checks that depend on the process-wide state set up on first
// use: the font chosen once (and never again), the probe, and the flag sheet
// before its first load. Each case needs a process of its own: ctest starts
// one per case (tests/launcher/CMakeLists.txt, with
// SKARVEL_EMOJI_CASE_PROCESS set), and run whole, the program starts itself
// again for each case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "launcher/emoji/emoji_flags.h"
#include "launcher/emoji/emoji_render.h"
#include "launcher/emoji_fixtures.h"
#include "launcher/emoji_text.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using emoji_fixtures::in_case_process;
using emoji_fixtures::kNotoFont;
using emoji_fixtures::kPlainFont;
using emoji_text::utf8;

const std::string kGrinning = utf8({0x1F600});
const std::string kThumb = utf8({0x1F44D});
const std::string kFlagJP = utf8({0x1F1EF, 0x1F1F5});

void expect_empty_failure(int (*render)(const char*, size_t, int, EmojiImage*), const std::string& text,
                          const char* what) {
  u8 scratch[4];
  EmojiImage img{3, 3, scratch};
  EXPECT_EQ(render(text.data(), text.size(), 16, &img), 0) << what;
  EXPECT_EQ(img.pixels, nullptr) << what;
  EXPECT_EQ(img.width, 0) << what;
  EXPECT_EQ(img.height, 0) << what;
}

TEST(EmojiProcessState, PlainFontGivesNoneAndIsNotRetried) {
  if (!in_case_process()) return;
  test_support::ScopedEnv font(kEmojiFontEnv, kPlainFont);
  EXPECT_STREQ(riravu_emoji_backend_name(), "none");
  EXPECT_EQ(riravu_emoji_backend_available(), 0);
  EXPECT_STREQ(riravu_emoji_freetype_name(), "freetype+harfbuzz");
  expect_empty_failure(riravu_emoji_render, kGrinning, "render");
  expect_empty_failure(riravu_emoji_render_freetype, kGrinning, "font backend");
  // Naming the colour font now changes nothing: the set-up ran once.
  test_support::ScopedEnv colour(kEmojiFontEnv, kNotoFont);
  expect_empty_failure(riravu_emoji_render_freetype, kGrinning, "font backend after the variable changed");
  EXPECT_STREQ(riravu_emoji_backend_name(), "none");
  EXPECT_EQ(emoji_font_strike_height(), 0);
  EmojiGlyph glyphs[kEmojiMaxGlyphs];
  EXPECT_EQ(emoji_font_glyphs(kGrinning.data(), kGrinning.size(), glyphs, kEmojiMaxGlyphs), -1);
}

TEST(EmojiProcessState, SheetFlagsDrawWithoutAFont) {
  if (!in_case_process()) return;
  test_support::ScopedEnv font(kEmojiFontEnv, kPlainFont);
  test_support::TempDir dir("skarvel-emoji-sheet");
  const std::string sheet = dir.str("flags.png");
  ASSERT_TRUE(emoji_fixtures::write_sheet(sheet, 26 * 4, 26 * 3, {{15 * 4, 9 * 3, 16 * 4, 10 * 3, 200, 10, 20, 255}}));
  ASSERT_EQ(riravu_emoji_flags_load(sheet.c_str()), 1);
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_render(kFlagJP.data(), kFlagJP.size(), 18, &img), 1);
  EXPECT_EQ(img.width, 24);
  EXPECT_EQ(img.height, 18);
  EXPECT_EQ(img.pixels[0], 200);
  EXPECT_EQ(img.pixels[3], 255);
  riravu_emoji_free(&img);
  EXPECT_STREQ(riravu_emoji_backend_name(), "none");
  // A pair the sheet lacks needs the font, which is unusable.
  expect_empty_failure(riravu_emoji_render, utf8({0x1F1FA, 0x1F1F8}), "pair missing from the sheet");
  expect_empty_failure(riravu_emoji_render, kGrinning, "face");
}

TEST(EmojiProcessState, NoSheetBeforeTheFirstLoad) {
  if (!in_case_process()) return;
  test_support::ScopedEnv font(kEmojiFontEnv, nullptr);
  EXPECT_EQ(riravu_emoji_flags_available(), 0);
  EXPECT_EQ(riravu_emoji_flags_has('J', 'P'), 0);
  EmojiImage img{};
  EXPECT_EQ(riravu_emoji_flags_render('J', 'P', 16, &img), 0);
  EXPECT_EQ(img.pixels, nullptr);
  // The renderer then draws the pair from the font.
  ASSERT_EQ(riravu_emoji_render(kFlagJP.data(), kFlagJP.size(), 16, &img), 1);
  EXPECT_EQ(img.height, 16);
  riravu_emoji_free(&img);
}

TEST(EmojiProcessState, NamedFontComesBeforeTheList) {
  if (!in_case_process()) return;
  test_support::TempDir dir("skarvel-emoji-font");
  const std::string only_grinning = dir.str("grinning.ttf");
  ASSERT_TRUE(emoji_fixtures::subset_font(kNotoFont, only_grinning, 0x1F600, -1));
  test_support::ScopedEnv font(kEmojiFontEnv, only_grinning.c_str());
  EXPECT_STREQ(riravu_emoji_backend_name(), "freetype+harfbuzz");
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_render(kGrinning.data(), kGrinning.size(), 16, &img), 1);
  riravu_emoji_free(&img);
  // The font on the list has it; the named one does not.
  expect_empty_failure(riravu_emoji_render, kThumb, "emoji missing from the named font");
}

// A named path that is no openable font file (here a FIFO nobody writes to,
// which must not stall the launcher) falls back to the built-in list.
TEST(EmojiProcessState, NamedFifoFallsBackToTheList) {
  if (!in_case_process()) return;
  test_support::TempDir dir("skarvel-emoji-fifo");
  const std::string fifo = dir.str("font.ttf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  test_support::ScopedEnv font(kEmojiFontEnv, fifo.c_str());
  EXPECT_STREQ(riravu_emoji_backend_name(), "freetype+harfbuzz");
  EmojiImage img{};
  EXPECT_EQ(riravu_emoji_render(kThumb.data(), kThumb.size(), 16, &img), 1);
  riravu_emoji_free(&img);
}

TEST(EmojiProcessState, MissingNamedFontFallsBackToTheList) {
  if (!in_case_process()) return;
  test_support::TempDir dir("skarvel-emoji-missing");
  test_support::ScopedEnv font(kEmojiFontEnv, dir.str("missing.ttf").c_str());
  EXPECT_STREQ(riravu_emoji_backend_name(), "freetype+harfbuzz");
}

// A named font decides the canvas width through its advances: a canvas wider
// than 4096 pixels is refused, however small the requested picture.
TEST(EmojiProcessState, CanvasWiderThanTheBoundIsRefused) {
  if (!in_case_process()) return;
  test_support::TempDir dir("skarvel-emoji-wide");
  const std::string wide = dir.str("wide.ttf");
  // About 2048 pixels per glyph at the 109 ppem strike.
  ASSERT_TRUE(emoji_fixtures::subset_font(kNotoFont, wide, 0x1F600, 38483));
  test_support::ScopedEnv font(kEmojiFontEnv, wide.c_str());
  ASSERT_STREQ(riravu_emoji_backend_name(), "freetype+harfbuzz");
  EmojiGlyph glyph[1];
  ASSERT_EQ(emoji_font_glyphs(kGrinning.data(), kGrinning.size(), glyph, 1), 1);
  const int advance = glyph[0].advance;
  ASSERT_GT(advance, 1000);
  const int fits = int(kEmojiMaxSide) / advance;
  std::string text;
  for (int i = 0; i < fits; ++i) text += kGrinning;
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_render(text.data(), text.size(), 16, &img), 1);
  riravu_emoji_free(&img);
  for (int extra = 1; fits + extra <= kEmojiMaxGlyphs; extra *= 4) {
    std::string more = text;
    for (int i = 0; i < extra; ++i) more += kGrinning;
    expect_empty_failure(riravu_emoji_render, more, "wider than the bound");
  }
}

}  // namespace
