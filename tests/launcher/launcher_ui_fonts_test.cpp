// The launcher's font rebuild on a real ImGui context with the OpenGL3 back
// end (offscreen driver over llvmpipe): the primary typeface from the
// system's Lato or ImGui's own, the symbol font merged, the style from the
// theme, and colour-emoji sprites from the Noto colour font attached as
// glyphs whose pixels reach the font texture, within the byte budget.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "launcher/emoji/emoji_render.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "fixture_fonts.h"
#include "launcher_window_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;

constexpr const char* kLato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The UTF-8 form of a code point above U+FFFF.
std::string utf8(u32 cp) {
  return {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
          char(0x80 | (cp & 0x3F))};
}

class LauncherUiFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_.opened()) << SDL_GetError();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    reset_sprites();
  }
  void TearDown() override {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    g_ui_font = nullptr;
    reset_sprites();
  }
  static void reset_sprites() {
    emoji_sprites_reset();
    g_emoji_px = 0;
    g_fonts_dirty = 0;
  }
  void build(const LauncherTheme& t, const std::string& primary = "", const std::string& symbols = "") {
    testing::internal::CaptureStderr();
    apply_scale(&t, 1.0f, primary.c_str(), dir_.str("none-jp.ttf").c_str(), symbols.c_str(), "");
    testing::internal::GetCapturedStderr();
  }
  // Caches `count` distinct emoji through the text routine.
  void cache_emoji(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string text = "a" + utf8(0x1F600 + u32(i)) + "b";
      char out[64];
      emoji_display(text.c_str(), out, sizeof out);
    }
  }
  std::vector<u8> font_texture(int* w, int* h) {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* px = nullptr;
    io.Fonts->GetTexDataAsRGBA32(&px, w, h);
    std::vector<u8> out(size_t(*w) * *h * 4);
    glBindTexture(GL_TEXTURE_2D, GLuint(reinterpret_cast<intptr_t>(io.Fonts->TexID)));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  test_support::LauncherWindowEnv env_;
  test_support::TempDir dir_{"launcher-ui-fonts"};
  test_support::LauncherWindow window_{640, 480};
  LauncherTheme theme_ = launcher_theme_by_name("psx");
};

TEST_F(LauncherUiFonts, LatoIsThePrimaryFontAndImGuisOwnStandsInSilently) {
  ASSERT_TRUE(fs::exists(kLato)) << "fonts-lato";
  const std::string lato = dir_.str("LatoLatin-Regular.ttf");
  fs::copy_file(kLato, lato);
  std::ofstream(dir_.str("broken.ttf")) << "not a font at all";
  struct Row {
    std::string path;
    bool lato;
  };
  const Row rows[] = {{lato, true}, {"", false}, {dir_.str("missing.ttf"), false}, {dir_.str("broken.ttf"), false}};
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    apply_scale(&theme_, 1.0f, r.path.c_str(), "", "", "");
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(g_ui_font, nullptr);
    const std::string name = g_ui_font->ConfigData->Name;
    EXPECT_EQ(name.find("LatoLatin-Regular.ttf") == 0, r.lato) << r.path << ": " << name;
    EXPECT_EQ(g_ui_font->FontSize, theme_.font_size) << r.path;
    EXPECT_EQ(said.find("font"), std::string::npos) << said;
    EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
  }
}

TEST_F(LauncherUiFonts, TheSymbolFontIsMergedIntoThePrimary) {
  ASSERT_TRUE(fs::exists(kDejaVu)) << "fonts-dejavu-core";
  build(theme_, "", dir_.str("no-symbols.ttf"));
  EXPECT_EQ(g_ui_font->FindGlyphNoFallback(0x2192), nullptr);
  build(theme_, "", kDejaVu);
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0x2192), nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1) << "merged, not a second font";
}

// A path's characters that the fonts lack (CJK) are noted once and come
// from a system font that has them, found through fontconfig (here a folder
// holding one fixture font); a character no font has asks for one build
// only; characters of Latin-1 or already drawn are not noted; at most 2048
// are kept. Cyrillic, Greek and Latin Extended letters come the same way,
// from another face where the CJK one lacks them.
TEST_F(LauncherUiFonts, CjkCharactersOfAPathComeFromASystemFontThatHasThem) {
  ASSERT_TRUE(fs::exists(kLato)) << "fonts-lato";
  launcher_test::FixtureFonts fonts(dir_.path());
  ASSERT_TRUE(fonts.add("cjk.ttf", {"6E38", "620F", "20000", "1D49C"}));
  // A second system face with the Cyrillic, Greek and Latin Extended letters
  // of a path: Игры/Łódź/Čeština/Ελληνικά.
  const std::string europe = "/games/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B/\xC5\x81\xC3\xB3\x64\xC5\xBA/"
                             "\xC4\x8C\x65\xC5\xA1tina/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA"
                             "\xCE\xAC/disc.cue";
  const std::vector<std::string> europe_points = {"0418", "0433", "0440", "044B", "0141", "017A", "010C", "0161",
                                                  "0395", "03BB", "03B7", "03BD", "03B9", "03BA", "03AC"};
  ASSERT_TRUE(fonts.add("europe.ttf", europe_points));
  ASSERT_TRUE(fonts.use());

  launcher_ui_forget_noted_glyphs();
  build(theme_, kLato);
  EXPECT_EQ(g_ui_font->FindGlyphNoFallback(0x6E38), nullptr);
  g_fonts_dirty = 0;
  launcher_ui_note_glyphs("/games/caf\xC3\xA9/\xE6\xB8\xB8\xE6\x88\x8F/disc.cue");  // café/游戏
  EXPECT_EQ(launcher_ui_noted_glyph_count(), 2u) << "only the CJK characters";
  EXPECT_EQ(g_fonts_dirty, 1);
  build(theme_, kLato);
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0x6E38), nullptr);
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0x620F), nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1) << "merged, not a second font";
  g_fonts_dirty = 0;
  launcher_ui_note_glyphs("/games/\xE6\xB8\xB8\xE6\x88\x8F/disc.cue");
  EXPECT_EQ(g_fonts_dirty, 0) << "drawn now: no second build";

  // Cyrillic, Greek and Latin Extended letters: every one drawn, from the
  // primary face where it has them and a second system face for the rest,
  // beside the CJK face's.
  for (unsigned c : {0x0418u, 0x03A9u}) EXPECT_EQ(g_ui_font->FindGlyphNoFallback(ImWchar(c)), nullptr);
  launcher_ui_note_glyphs(europe.c_str());
  EXPECT_EQ(g_fonts_dirty, 1);
  build(theme_, kLato);
  for (const std::string& c : europe_points)
    EXPECT_NE(g_ui_font->FindGlyphNoFallback(ImWchar(std::stoul(c, nullptr, 16))), nullptr) << c;
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0x6E38), nullptr) << "the CJK face is merged still";
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1) << "merged, not a second font";
  g_fonts_dirty = 0;
  launcher_ui_note_glyphs(europe.c_str());
  EXPECT_EQ(g_fonts_dirty, 0) << "drawn now: no second build";

  // Characters above U+FFFF, which 16-bit ImGui cannot hold, in the same
  // path: the emoji as its colour sprite, U+20000 and U+1D49C from the
  // system face that has them (the CJK one). The display form holds no
  // replacement mark and no character past U+FFFF; each sprite is a glyph
  // of the font, not the fallback, whose pixels in the font texture are its
  // own: a glyph's coverage, a full square in the middle of U+20000.
  const std::string wide = "/games/\xE6\xB8\xB8\xE6\x88\x8F/disc " + utf8(0x1F3AE) + utf8(0x20000) + utf8(0x1D49C) +
                           ".cue";
  char shown[128];
  EXPECT_TRUE(emoji_display(wide.c_str(), shown, sizeof shown));
  launcher_ui_note_glyphs(wide.c_str());
  EXPECT_EQ(g_fonts_dirty, 1) << "new sprites ask for a build";
  build(theme_, kLato);
  ASSERT_TRUE(emoji_display(wide.c_str(), shown, sizeof shown));
  const std::string display = shown;
  EXPECT_EQ(display.find("\xEF\xBF\xBD"), std::string::npos) << display;
  ASSERT_EQ(g_emoji_sprites.size(), 3u);
  for (const char* p = shown; *p;) {
    unsigned c = 0;
    p += ImTextCharFromUtf8(&c, p, nullptr);
    EXPECT_LE(c, 0xFFFFu);
    const ImFontGlyph* g = g_ui_font->FindGlyphNoFallback(ImWchar(c));
    if (c != ' ') EXPECT_TRUE(g && g != g_ui_font->FallbackGlyph) << std::hex << c;
  }
  int aw = 0, ah = 0;
  const std::vector<u8> tex = font_texture(&aw, &ah);
  for (const LauncherEmojiSprite& s : g_emoji_sprites) {
    ASSERT_EQ(s.valid, 1) << s.sequence;
    EXPECT_EQ(s.kind, s.sequence == utf8(0x1F3AE) ? kSpriteEmoji : kSpriteGlyph) << s.sequence;
    const ImFontAtlasCustomRect* r = ImGui::GetIO().Fonts->GetCustomRectByIndex(s.rect_id);
    ASSERT_TRUE(r && r->IsPacked());
    int differ = 0, covered = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const u8* px = &tex[(size_t(r->Y + y) * aw + r->X + x) * 4];
        differ += std::memcmp(px, &s.rgba[(size_t(y) * s.width + x) * 4], 4) != 0;
        covered += px[3] > 0;
      }
    EXPECT_EQ(differ, 0) << s.sequence;
    EXPECT_GT(covered, s.width * s.height / 4) << s.sequence;
    if (s.sequence == utf8(0x20000))
      EXPECT_EQ(tex[(size_t(r->Y + s.height / 2) * aw + r->X + s.width / 2) * 4 + 3], 255) << "the fixture's square";
  }
  g_fonts_dirty = 0;

  // U+AC00, which no font here has: one build, then nothing more.
  launcher_ui_note_glyphs("\xEA\xB0\x80");
  EXPECT_EQ(g_fonts_dirty, 1);
  build(theme_, kLato);
  EXPECT_EQ(g_ui_font->FindGlyphNoFallback(0xAC00), nullptr);
  g_fonts_dirty = 0;
  launcher_ui_note_glyphs("\xEA\xB0\x80");
  EXPECT_EQ(g_fonts_dirty, 0);

  // The list's capacity: the 2048th character is kept, the 2049th is not.
  launcher_ui_forget_noted_glyphs();
  std::string many;
  for (unsigned c = 0xAC00; c < 0xAC00 + 2049; ++c)
    many += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  launcher_ui_note_glyphs(many.c_str());
  EXPECT_EQ(launcher_ui_noted_glyph_count(), 2048u);

  launcher_ui_forget_noted_glyphs();
}

TEST_F(LauncherUiFonts, TheStyleComesFromTheTheme) {
  build(theme_);
  const ImGuiStyle& s = ImGui::GetStyle();
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  auto same = [](const ImVec4& c, const ThemeColor& t) { return c.x == t.r && c.y == t.g && c.z == t.b && c.w == t.a; };
  EXPECT_TRUE(same(s.Colors[ImGuiCol_WindowBg], theme_.bg));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_ButtonActive], theme_.accent));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_NavHighlight], theme_.focus));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_TextDisabled], theme_.text_dim));
  EXPECT_EQ(s.FrameRounding, theme_.radius_s);
  EXPECT_EQ(s.WindowRounding, theme_.radius_l);
  EXPECT_EQ(s.WindowPadding.x, theme_.space_l);
  EXPECT_EQ(s.ItemSpacing.y, theme_.space_s);
  EXPECT_EQ(s.FrameBorderSize, 1.0f);
  // Values the theme does not name keep ImGui's dark defaults.
  EXPECT_EQ(s.IndentSpacing, dark.IndentSpacing);
  EXPECT_EQ(s.Colors[ImGuiCol_PlotLines].x, dark.Colors[ImGuiCol_PlotLines].x);
  EXPECT_EQ(s.Colors[ImGuiCol_TitleBg].z, dark.Colors[ImGuiCol_TitleBg].z);
}

TEST_F(LauncherUiFonts, EmojiSpritesBecomeGlyphsWithTheirPixelsInTheFontTexture) {
  ASSERT_EQ(riravu_emoji_backend_available(), 1) << "fonts-noto-color-emoji";
  // Before the first build nothing is cached: the size is not known yet.
  cache_emoji(2);
  EXPECT_TRUE(g_emoji_sprites.empty());
  build(theme_);
  EXPECT_EQ(g_emoji_px, int(theme_.font_size + 0.5f));
  cache_emoji(2);
  ASSERT_EQ(g_emoji_sprites.size(), 2u);
  EXPECT_EQ(g_fonts_dirty, 1);
  // The text now carries the sprites' code points.
  char out[64];
  emoji_display(("x" + utf8(0x1F601)).c_str(), out, sizeof out);
  EXPECT_STREQ(out, "x\xEE\x80\x81");  // U+E001
  build(theme_);
  EXPECT_EQ(g_fonts_dirty, 0);
  int aw = 0, ah = 0;
  const std::vector<u8> tex = font_texture(&aw, &ah);
  for (const LauncherEmojiSprite& s : g_emoji_sprites) {
    ASSERT_EQ(s.valid, 1);
    ASSERT_GE(s.rect_id, 0);
    const ImFontGlyph* g = g_ui_font->FindGlyphNoFallback(ImWchar(s.code_point));
    ASSERT_NE(g, nullptr) << s.code_point;
    EXPECT_EQ(g->AdvanceX, float(s.width + 1));
    const ImFontAtlasCustomRect* r = ImGui::GetIO().Fonts->GetCustomRectByIndex(s.rect_id);
    ASSERT_TRUE(r->IsPacked());
    int differ = 0;
    for (int y = 0; y < s.height; ++y)
      differ += std::memcmp(&tex[(size_t(r->Y + y) * aw + r->X) * 4], &s.rgba[size_t(y) * s.width * 4],
                            size_t(s.width) * 4) != 0;
    EXPECT_EQ(differ, 0) << s.code_point;
  }
}

TEST_F(LauncherUiFonts, LargeSpritesStopAtTheByteBudget) {
  ASSERT_EQ(riravu_emoji_backend_available(), 1) << "fonts-noto-color-emoji";
  build(theme_);
  constexpr int kSprites = 20;
  cache_emoji(kSprites);
  ASSERT_EQ(g_emoji_sprites.size(), size_t(kSprites));
  LauncherTheme huge = theme_;
  huge.font_size = 400;
  build(huge);
  EXPECT_EQ(g_emoji_px, 400);
  s64 bytes = 0;
  size_t valid = 0;
  for (const LauncherEmojiSprite& s : g_emoji_sprites) {
    if (!s.valid) break;
    EXPECT_LT(bytes, kEmojiSpriteBytesMax) << "rendered after the budget was reached";
    EXPECT_GE(s.rect_id, 0);
    bytes += s64(s.rgba.size());
    ++valid;
  }
  ASSERT_GT(valid, 0u);
  ASSERT_LT(valid, size_t(kSprites)) << "the budget must stop the rebuild";
  EXPECT_GE(bytes, kEmojiSpriteBytesMax);
  EXPECT_EQ(g_emoji_bytes, bytes);
  for (size_t i = valid; i < g_emoji_sprites.size(); ++i) {
    EXPECT_EQ(g_emoji_sprites[i].valid, 0) << i;
    EXPECT_EQ(g_emoji_sprites[i].rect_id, -1) << i;
    EXPECT_TRUE(g_emoji_sprites[i].rgba.empty()) << i;
  }
  // Nothing new is cached over the budget.
  char out[64];
  emoji_display(utf8(0x1F680).c_str(), out, sizeof out);
  EXPECT_EQ(g_emoji_sprites.size(), size_t(kSprites));
}

}  // namespace
