// The emoji text forms through the real emoji services, with the Noto colour
// font named by RIRAVU_UI_EMOJI_FONT (fonts-noto-color-emoji): the display
// form and its sprite cache (render once, hits, the sprite and byte caps,
// cuts at the buffer's end), the sequence form, the chat input's callback,
// and the country flag in real frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_netplay_table.h"
#include "launcher/emoji/emoji_render.h"
#include "launcher/emoji/emoji_scan.h"
#include "launcher/emoji_fixtures.h"
#include "launcher/emoji_text.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_ui_services.h"
#include "support/scoped_env.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
using emoji_text::utf8;

const std::string kGrin = utf8({0x1F600});
const std::string kStar = utf8({0x2B50});                 // an emoji in three bytes, typeable in 16-bit ImGui
const std::string kStarStyled = utf8({0x2B50, 0xFE0F});   // the same with its emoji selector
const std::string kUnassigned = utf8({0x1F6FF});          // scanned as emoji, drawn by no font
const std::string kFlagUS = utf8({0x1F1FA, 0x1F1F8});
const std::string kFamily = utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466});  // 25 bytes

// The private-use character of a code point (three bytes).
std::string pua(u32 cp) { return utf8({char32_t(cp)}); }

class EmojiText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(riravu_emoji_backend_available(), 1) << "fonts-noto-color-emoji";
    emoji_sprites_reset();
    g_emoji_px = 16;
    g_fonts_dirty = 0;
  }
  void TearDown() override {
    emoji_sprites_reset();
    g_emoji_px = 0;
    g_fonts_dirty = 0;
  }
  static std::string display(const std::string& text, size_t size = 1024) {
    std::vector<char> out(size, '\x7f');
    emoji_display(text.c_str(), out.data(), size);
    return out.data();
  }
  static std::string restore(const std::string& text) {
    char out[1024];
    std::memset(out, 0x7f, sizeof out);
    emoji_restore(text.c_str(), out);
    return out;
  }
  // The display character of a cached sequence ("" when it has no sprite).
  static std::string sprite_char(const std::string& seq) {
    for (const LauncherEmojiSprite& s : g_emoji_sprites)
      if (s.sequence == seq) return s.valid ? pua(s.code_point) : "";
    return "";
  }

  // Set before anything asks for the backend: the font is chosen once.
  test_support::ScopedEnv font_{kEmojiFontEnv, emoji_fixtures::kNotoFont};
};

TEST_F(EmojiText, PixelSizeZeroCopiesTextsUnchanged) {
  display(kGrin);  // cached at 16 pixels
  ASSERT_EQ(g_emoji_sprites.size(), 1u);
  g_emoji_px = 0;
  for (const std::string& text : {std::string(), kGrin, "a" + kGrin + "b" + kStarStyled + kFlagUS, std::string("plain")}) {
    EXPECT_EQ(display(text), text);
  }
  EXPECT_EQ(g_emoji_sprites.size(), 1u) << "nothing cached at size 0";
}

TEST_F(EmojiText, ASequenceRendersOnceThenHitsTheCache) {
  EXPECT_EQ(display("a" + kGrin + "b"), "a" + pua(0xE000) + "b");
  ASSERT_EQ(g_emoji_sprites.size(), 1u);
  const LauncherEmojiSprite& s = g_emoji_sprites[0];
  EXPECT_EQ(s.sequence, kGrin);
  EXPECT_EQ(s.valid, 1);
  EXPECT_GT(s.width, 0);
  EXPECT_EQ(s.height, 16);
  EXPECT_EQ(g_emoji_bytes, s64(s.width) * s.height * 4);
  EXPECT_EQ(g_fonts_dirty, 1) << "a new sprite needs its glyph";
  g_fonts_dirty = 0;
  const s64 bytes = g_emoji_bytes;
  EXPECT_EQ(display(kGrin + kGrin + kStarStyled), pua(0xE000) + pua(0xE000) + pua(0xE001));
  EXPECT_EQ(g_emoji_sprites.size(), 2u);
  EXPECT_EQ(g_emoji_bytes, bytes + s64(g_emoji_sprites[1].width) * g_emoji_sprites[1].height * 4);
  g_fonts_dirty = 0;
  EXPECT_EQ(display(kStarStyled + kGrin), pua(0xE001) + pua(0xE000));
  EXPECT_EQ(g_fonts_dirty, 0) << "hits render nothing";
  // A sequence no font draws is cached once as a failure and stays text.
  EXPECT_EQ(display("x" + kUnassigned), "x" + kUnassigned);
  ASSERT_EQ(g_emoji_sprites.size(), 3u);
  EXPECT_EQ(g_emoji_sprites[2].valid, 0);
  EXPECT_EQ(g_fonts_dirty, 0);
  EXPECT_EQ(display(kUnassigned), kUnassigned);
  EXPECT_EQ(g_emoji_sprites.size(), 3u) << "a failed sequence is not tried every frame";
}

TEST_F(EmojiText, RestoreGivesTheOriginalBytesBack) {
  const std::string original = "x" + kGrin + "y " + kStarStyled + kFlagUS + kUnassigned + " z";
  const std::string shown = display(original);
  ASSERT_NE(shown, original);
  EXPECT_EQ(restore(shown), original);
  const size_t cached = g_emoji_sprites.size();
  ASSERT_EQ(cached, 4u);
  struct Row {
    std::string text, restored;
  };
  const Row rows[] = {
      {pua(0xE000), kGrin},
      {pua(0xE000 + u32(cached) - 1), kUnassigned},  // the failed sprite's character names it too
      {pua(0xE000 + u32(cached)), pua(0xE000 + u32(cached))},  // not cached: left alone
      {pua(0xDFFF), pua(0xDFFF)},
      {"\xF0\x8E\x80\x80", "\xF0\x8E\x80\x80"},  // U+E000 in a four-byte overlong form names no sprite
      {"\xFF\xEE\x80", "\xFF\xEE\x80"},          // malformed bytes are copied one at a time
      {std::string(1019, 'a') + pua(0xE000), std::string(1019, 'a') + kGrin},  // exactly 1023 bytes
      {std::string(1020, 'a') + pua(0xE000) + "b", std::string(1020, 'a')},   // the sequence does not fit
      {std::string(1023, 'a') + "b", std::string(1023, 'a')},
      {std::string(1022, 'a') + "\xC3\xA9", std::string(1022, 'a')},  // a character is not split
  };
  for (const Row& r : rows) EXPECT_EQ(restore(r.text), r.restored) << r.text.size();
  // A real private-use character of the sprites' code points (U+E000 is the
  // grin's) and a stray byte go through the table too: the display form
  // restores to them, never to the sprite that has their code point.
  const std::string real = "a" + pua(0xE000) + "\xFF" + kGrin + "b";
  const std::string escaped = display(real);
  EXPECT_EQ(escaped.substr(0, 1 + 3), "a" + pua(0xE000 + u32(cached))) << "an escape of its own";
  EXPECT_EQ(restore(escaped), real);
  char out[4] = "zz";
  emoji_restore(nullptr, out);
  EXPECT_STREQ(out, "");
}

TEST_F(EmojiText, CutsAtTheEndNeverHoldPartOfASpriteCharacter) {
  const std::string text = "ab" + kStar + "c";
  const std::string star = pua(0xE000);
  display(kStar);
  struct Row {
    size_t size;
    std::string out;
  };
  const Row rows[] = {
      {1, ""},        {2, "a"},        {3, "ab"},       {4, "ab"}, {5, "ab"},
      {6, "ab" + star}, {7, "ab" + star + "c"}, {8, "ab" + star + "c"},
  };
  for (const Row& r : rows) EXPECT_EQ(display(text, r.size), r.out) << r.size;
  // Plain bytes are copied as far as they fit, a failed sprite's sequence too.
  EXPECT_EQ(display("\xC3\xA9" + kStar, 2), "\xC3");
  EXPECT_EQ(display("a" + kUnassigned, 4), "a" + kUnassigned.substr(0, 2));
  char none[1] = {'x'};
  emoji_display(kStar.c_str(), none, 0);
  EXPECT_EQ(none[0], 'x') << "no room: nothing written";
}

// Texts of one distinct emoji each, in the scanner's single-emoji ranges.
std::vector<std::string> distinct_emoji(size_t count) {
  std::vector<std::string> out;
  const std::pair<u32, u32> ranges[] = {{0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}};
  for (const auto& r : ranges)
    for (u32 cp = r.first; cp <= r.second && out.size() < count; ++cp) {
      const std::string s = utf8({char32_t(cp)});
      size_t start = 0, len = 0;
      if (riravu_emoji_scan(s.data(), s.size(), 0, &start, &len) && start == 0 && len == s.size()) out.push_back(s);
    }
  return out;
}

TEST_F(EmojiText, The1025thDistinctEmojiStaysText) {
  g_emoji_px = 4;  // small pictures: the sprite cap comes long before the byte cap
  const std::vector<std::string> all = distinct_emoji(kEmojiSpriteCapacity + 1);
  ASSERT_EQ(all.size(), kEmojiSpriteCapacity + 1);
  for (size_t i = 0; i < kEmojiSpriteCapacity; ++i) display(all[i]);
  ASSERT_EQ(g_emoji_sprites.size(), kEmojiSpriteCapacity);
  ASSERT_LT(g_emoji_bytes, kEmojiSpriteBytesMax);
  const LauncherEmojiSprite& last = g_emoji_sprites.back();
  EXPECT_EQ(last.code_point, 0xE000 + kEmojiSpriteCapacity - 1);
  EXPECT_EQ(display(all[kEmojiSpriteCapacity]), all[kEmojiSpriteCapacity]);
  EXPECT_EQ(g_emoji_sprites.size(), kEmojiSpriteCapacity);
  // Cached ones still draw as sprites.
  EXPECT_EQ(display(all[0]), pua(0xE000));
  if (last.valid) {
    EXPECT_EQ(display(all[kEmojiSpriteCapacity - 1]), pua(last.code_point));
  }
}

TEST_F(EmojiText, ALargePixelSizeStopsAdditionsAtTheByteCap) {
  g_emoji_px = 400;
  const std::vector<std::string> all = distinct_emoji(200);
  size_t added = 0;
  for (const std::string& e : all) {
    const s64 before = g_emoji_bytes;
    const size_t n = g_emoji_sprites.size();
    display(e);
    if (g_emoji_sprites.size() == n) break;
    EXPECT_LT(before, kEmojiSpriteBytesMax) << "added past the cap";
    ++added;
  }
  ASSERT_GT(added, 1u);
  ASSERT_LT(added, all.size()) << "the cap must stop additions";
  EXPECT_GE(g_emoji_bytes, kEmojiSpriteBytesMax);
  s64 held = 0;
  for (const LauncherEmojiSprite& s : g_emoji_sprites) held += s64(s.rgba.size());
  EXPECT_EQ(held, g_emoji_bytes);
  // Over the cap a new emoji stays text; a cached one still draws.
  EXPECT_EQ(display(all[added]), all[added]);
  EXPECT_EQ(g_emoji_sprites.size(), added);
  EXPECT_EQ(display(all[0]), sprite_char(all[0]));
}

// The callback on a buffer of `size` bytes holding `text`, the cursor at
// `cursor`; the buffer's text and the cursor after it.
struct CallbackResult {
  std::string text;
  int cursor;
  int sel_start, sel_end;
};
CallbackResult run_callback(const std::string& text, int size, int cursor,
                            ImGuiInputTextFlags event = ImGuiInputTextFlags_CallbackEdit) {
  std::vector<char> buf(size_t(size), '\0');
  std::memcpy(buf.data(), text.c_str(), text.size() + 1);
  ImGuiInputTextCallbackData d;
  d.EventFlag = event;
  d.Flags = ImGuiInputTextFlags_CallbackEdit;
  d.Buf = buf.data();
  d.BufSize = size;
  d.BufTextLen = int(text.size());
  d.CursorPos = d.SelectionStart = d.SelectionEnd = cursor;
  EXPECT_EQ(emoji_input_callback(&d), 0);
  return {buf.data(), d.CursorPos, d.SelectionStart, d.SelectionEnd};
}

TEST_F(EmojiText, TheInputCallbackKeepsTheDisplayForm) {
  display(kStarStyled + kUnassigned + kFamily);
  const std::string star = sprite_char(kStarStyled);
  ASSERT_EQ(star, pua(0xE000));
  const std::string failed = pua(0xE001);  // names the sequence no font draws
  const std::string family = sprite_char(kFamily);
  ASSERT_EQ(family, pua(0xE002));
  std::string families;  // 40 sprites of 25 bytes each in sequence form
  for (int i = 0; i < 40; ++i) families += family;
  struct Row {
    std::string text;
    int size, cursor;
    ImGuiInputTextFlags event;
    std::string after;
    int cursor_after;
  };
  const ImGuiInputTextFlags edit = ImGuiInputTextFlags_CallbackEdit;
  const Row rows[] = {
      {kStarStyled + "x", 64, 6, edit, star + "x", 3},
      {"x" + kStarStyled, 64, 1, edit, "x" + star, 1},
      {kStarStyled + "x", 64, 99, edit, star + "x", 4},  // the cursor is clamped to the text
      {star + "x", 64, 1, edit, star + "x", 1},          // already in display form: untouched
      {kStarStyled + "x", 64, 6, ImGuiInputTextFlags_CallbackAlways, kStarStyled + "x", 6},
      // The failed sprite's character turns back into its four bytes while
      // they fit below the capacity.
      {failed, 5, 3, edit, kUnassigned, 4},
      {failed, 4, 3, edit, failed, 3},
      // Texts whose sequence form outgrows the 1024-byte conversion are left
      // as typed rather than cut: 1023 bytes in sequence form convert, 1024
      // do not.
      {families + std::string(17, 'a') + kStarStyled, 256, 0, edit, families + std::string(17, 'a') + star, 0},
      {families + std::string(18, 'a') + kStarStyled, 256, 0, edit, families + std::string(18, 'a') + kStarStyled, 0},
      {std::string(1017, 'a') + kStarStyled, 2048, 0, edit, std::string(1017, 'a') + star, 0},
      {std::string(1018, 'a') + kStarStyled, 2048, 0, edit, std::string(1018, 'a') + kStarStyled, 0},
  };
  for (const Row& r : rows) {
    const CallbackResult got = run_callback(r.text, r.size, r.cursor, r.event);
    EXPECT_EQ(got.text, r.after) << r.text << " cursor " << r.cursor;
    EXPECT_EQ(got.cursor, r.cursor_after) << r.text << " cursor " << r.cursor;
    EXPECT_EQ(got.sel_start, got.cursor);
    EXPECT_EQ(got.sel_end, got.cursor);
  }
}

class EmojiFrames : public EmojiText {
 protected:
  void SetUp() override {
    ui_ = std::make_unique<launcher_test::UiFrames>(600, 300);
    ASSERT_TRUE(ui_->ready()) << SDL_GetError();
    EmojiText::SetUp();
    g_emoji_px = int(ui_->theme()->font_size + 0.5f);
    ui_->park_pointer();
  }
  void TearDown() override {
    EmojiText::TearDown();
    ui_.reset();
  }
  std::unique_ptr<launcher_test::UiFrames> ui_;
};

TEST_F(EmojiFrames, TypedEmojiShowAsSpritesAndLeaveAsSequences) {
  launcher_test::FakeNetplay fake;
  RiravuLauncherCNetplayCallbacks table = fake.table();
  auto m = std::make_unique<LauncherModel>();
  ChatPanelIo io{&fake, table.chat_send, table.chat_count, table.chat_get};
  auto body = [&] {
    draw_chat_panel(m.get(), ui_->theme(), &io, "server_chat", "CHAT", "empty", "Say something", "refused",
                    m->lobby_chat_input, &m->lobby_chat_refocus, &m->lobby_chat_seen);
  };
  ui_->frame(body);
  ui_->click(ui_->text_centre("Say something"), body);
  ui_->type(("hi" + kStarStyled).c_str(), body);
  const std::string star = sprite_char(kStarStyled);
  ASSERT_FALSE(star.empty());
  EXPECT_EQ(std::string(m->lobby_chat_input), "hi" + star);
  ui_->type("!", body);  // the cursor stands after the sprite character
  EXPECT_EQ(std::string(m->lobby_chat_input), "hi" + star + "!");
  ui_->key(ImGuiKey_Enter, body);
  EXPECT_EQ(fake.last("chat_send"), "chat_send|hi" + kStarStyled + "!");
}

// Where the last frame's flag call left the cursor, and what it logged.
struct FlagDrawn {
  std::string text;
  ImVec2 before, after;
  ImRect item;
};
FlagDrawn draw_flag(launcher_test::UiFrames* ui, const char* code) {
  FlagDrawn d;
  d.text = ui->frame([&] {
    d.before = ImGui::GetCursorScreenPos();
    np_draw_country_flag(ui->theme(), code);
    d.after = ImGui::GetCursorScreenPos();
    d.item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  });
  return d;
}

TEST_F(EmojiFrames, AFlagForTwoLettersOfEitherCase) {
  for (const char* code : {"us", "US", "uS", "usa"}) {
    const FlagDrawn d = draw_flag(ui_.get(), code);
    const std::string flag = sprite_char(kFlagUS);
    ASSERT_FALSE(flag.empty()) << code;
    EXPECT_EQ(d.text, flag) << code;
    EXPECT_EQ(d.after.x, d.item.Max.x + 6.0f) << code << ": the next item follows 6 pixels on";
    EXPECT_EQ(d.after.y, d.before.y) << code;
  }
  EXPECT_EQ(g_emoji_sprites.size(), 1u);
  // Its tooltip names the country.
  const FlagDrawn d = draw_flag(ui_.get(), "us");
  ui_->io().MousePos = d.item.GetCenter();
  ui_->frame([&] { np_draw_country_flag(ui_->theme(), "us"); });
  ui_->frame([&] { np_draw_country_flag(ui_->theme(), "us"); });
  EXPECT_NE(ui_->drawn_text().find("US"), std::string::npos) << ui_->drawn_text();
}

TEST_F(EmojiFrames, NoFlagForCodesThatAreNotTwoLetters) {
  for (const char* code : {"1A", "A1", "u", "", "[U", "\xC3\xA9s"}) {
    const FlagDrawn d = draw_flag(ui_.get(), code);
    EXPECT_EQ(d.text, "") << code;
    EXPECT_EQ(d.after.x, d.before.x) << code;
    EXPECT_EQ(d.after.y, d.before.y) << code;
  }
  const FlagDrawn d = draw_flag(ui_.get(), nullptr);
  EXPECT_EQ(d.text, "");
  EXPECT_TRUE(g_emoji_sprites.empty());
}

// Without a colour font and without a flag sheet a flag is its code in
// brackets. The font is chosen once per process: this case runs in one of
// its own with a plain font named.
TEST(EmojiFlagFallback, NeitherBackendNorSheetGivesTheBracketedCode) {
  if (!emoji_fixtures::in_case_process()) return;
  test_support::ScopedEnv font(kEmojiFontEnv, emoji_fixtures::kPlainFont);
  launcher_test::UiFrames ui(600, 300);
  ASSERT_TRUE(ui.ready());
  ASSERT_EQ(riravu_emoji_backend_available(), 0);
  g_emoji_px = 13;
  const FlagDrawn d = draw_flag(&ui, "us");
  EXPECT_EQ(d.text, "[US]");
  const ThemeColor& c = ui.theme()->text_dim;
  ASSERT_EQ(ui.drawn("[US]").size(), 1u);
  EXPECT_EQ(ui.drawn("[US]")[0].colour, ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)));
  EXPECT_EQ(d.after.x, d.item.Max.x + 6.0f);
  EXPECT_TRUE(g_emoji_sprites.empty());
  EXPECT_EQ(draw_flag(&ui, "1A").text, "");
  g_emoji_px = 0;
}

}  // namespace
