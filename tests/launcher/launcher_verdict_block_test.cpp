// The disc verdict block per answer of the host's check (sentence, colour,
// badge picture or drawn mark, checklist), the host's own check of real
// images drawn as that checklist, and the drawn check and cross at their
// fractions of the line height.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "host/launcher_callbacks.h"
#include "launcher/launcher_views.h"
#include "panel_fixture.h"
#include "support/run_program.h"

namespace {

using namespace panel_test;

class VerdictBlock : public PanelTest {};

constexpr const char* kDash = "\xE2\x80\x94";

// The draw commands of the list that show `texture`.
int commands_with(const ImDrawList* dl, ImTextureID texture) {
  int n = 0;
  for (const ImDrawCmd& c : dl->CmdBuffer) n += c.TextureId == texture && c.ElemCount > 0;
  return n;
}

TEST_F(VerdictBlock, SentenceColourAndBadgePerVerdict) {
  launcher_test::UiFrames ui(700, 500);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const GlTexture ok(40, 20), warn(30, 20), bad(20, 20), none(20, 40);
  g_tex_verdict_ok = ok.texture();
  g_tex_verdict_warn = warn.texture();
  g_tex_verdict_bad = bad.texture();
  g_tex_verdict_none = none.texture();
  const LauncherTheme& th = *ui.theme();
  struct Row {
    bool media;
    int verdict;
    const char* sentence;
    ThemeColor colour;
    const GlTexture* badge;
    const char* message = "";  // the host's
  } rows[] = {
      {false, 1, "No disc selected", th.text_dim, &none},
      {true, 0, "Disc not recognized", th.warn, &none},
      {true, 1, "Disc verified", th.ok, &ok},
      // Nothing of the game's to match it against: what was checked, never "verified".
      {true, 1, "Disc read (not matched to a game)", th.ok, &ok, "Read an ISO 9660 volume."},
      {true, 2, "Disc verified (warnings)", th.warn, &warn},
      {true, 3, "Disc verification failed", ThemeColor{0.945f, 0.322f, 0.322f, 1.0f}, &bad},
      {true, 7, "Disc not recognized", th.warn, &none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sentence);
    g_disc_answer.verdict = r.verdict;
    g_disc_answer.message = r.message;
    LauncherModel& m = init(r.media ? game().c_str() : nullptr);
    float top = 0, line = 0;
    const ImDrawList* dl = nullptr;
    const std::string text = ui.frame([&] {
      top = ImGui::GetCursorScreenPos().y;
      line = 1.35f * ImGui::GetTextLineHeight();
      dl = ImGui::GetWindowDrawList();
      draw_verdict_block(&m, &th, 400.0f);
    });
    EXPECT_TRUE(has(text, r.sentence)) << text;
    EXPECT_EQ(commands_with(dl, r.badge->im()), 1);
    for (const GlTexture* other : {&ok, &warn, &bad, &none}) {
      if (other != r.badge) {
        EXPECT_EQ(commands_with(dl, other->im()), 0);
      }
    }
    // Every glyph of the badge's line is in the sentence's colour.
    const ImU32 want = colour_u32(r.colour);
    EXPECT_GT(colour_box(dl, want, top, top + line).count, 0);
    for (const ImDrawVert& v : dl->VtxBuffer) {
      if (v.pos.y >= top && v.pos.y <= top + line && v.col != IM_COL32_WHITE) {
        ASSERT_EQ(v.col, want) << "a vertex of the sentence line in another colour";
      }
    }
  }
  // The disc remembered is gone: "No disc selected" names the one looked for.
  {
    const std::string gone = (std::filesystem::temp_directory_path() / "skarvel-gone" / "game.cue").string();
    LauncherModel& m = init(gone.c_str());
    EXPECT_EQ(m.media_set, 0);
    const std::string text = ui.frame([&] { draw_verdict_block(&m, &th, 400.0f); });
    EXPECT_TRUE(has(text, "No disc selected")) << text;
    EXPECT_TRUE(has(text, ("The disc chosen before is not there: " + gone).c_str())) << text;
    LauncherModel& present = init(game().c_str());
    EXPECT_STREQ(present.media_gone, "");
  }
  // The badge keeps the picture's aspect: 40 x 20 drawn 2:1 at 1.35 lines.
  g_disc_answer.verdict = 1;
  g_disc_answer.message = "";
  LauncherModel& m = init(game().c_str());
  ui.frame([&] {
    const float h = 1.35f * ImGui::GetTextLineHeight();
    const ImDrawList* dl = ImGui::GetWindowDrawList();
    const int from = dl->VtxBuffer.Size;
    draw_verdict_block(&m, &th, 400.0f);
    Box img;
    for (int i = from; i < dl->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = dl->VtxBuffer[i];
      if (v.col != IM_COL32_WHITE) continue;
      img.min = ImVec2(std::min(img.min.x, v.pos.x), std::min(img.min.y, v.pos.y));
      img.max = ImVec2(std::max(img.max.x, v.pos.x), std::max(img.max.y, v.pos.y));
    }
    EXPECT_NEAR(img.height(), h, 0.01f);
    EXPECT_NEAR(img.max.x - img.min.x, 2.0f * h, 0.01f);
  });
}

// A listed slot whose disc's serial names another slot's disc (disc 2's
// image under disc 1's file name): the block says which disc it is, in the
// warning colour, and Disc Selection shows it beside the slot; the slot
// keeps its file. A disc in its own slot says nothing.
TEST_F(VerdictBlock, ASlotHoldingAnotherSlotsDiscSaysWhichItIs) {
  launcher_test::UiFrames ui(700, 500);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  launcher_test::write_file(folders_.dir().path() / "games" / "game2.cue", "cue");
  const std::string one = game(), two = path("games/game2.cue");
  const RiravuLauncherCDisc set[] = {{1, nullptr, one.c_str()}, {2, nullptr, two.c_str()}};
  config_.discs = set;
  config_.disc_count = 2;
  constexpr const char* kSaid = "This is Disc 2 (SCUS-94611)";
  struct Row {
    const char* what;
    int set_disc;  // the disc slot 1's file boots
    bool said;
  } const rows[] = {
      {"disc 2 under disc 1's name", 2, true},
      {"disc 1 in its own slot", 1, false},
      {"a serial the set does not list", 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_disc_answer.serial = "SCUS-94611";
    g_disc_answer.set_disc = r.set_disc;
    LauncherModel& m = init(one.c_str());
    EXPECT_EQ(launcher_model_disc_selected(&m), 0);
    EXPECT_STREQ(launcher_model_disc_path(&m, 0), one.c_str()) << "the file stays in its slot";
    float warn_from = 0.0f;
    const ImDrawList* dl = nullptr;
    const std::string text = ui.frame([&] {
      dl = ImGui::GetWindowDrawList();
      warn_from = ImGui::GetCursorScreenPos().y + 1.35f * ImGui::GetTextLineHeight();
      draw_verdict_block(&m, &th, 400.0f);
    });
    EXPECT_EQ(has(text, kSaid), r.said) << text;
    EXPECT_EQ(has(text, "Disc 1 \xE2\x80\x94 this is Disc 2 (SCUS-94611)"), r.said) << "in Disc Selection\n" << text;
    if (r.said) {
      EXPECT_GT(colour_box(dl, colour_u32(th.warn), warn_from, warn_from + 2.0f * ImGui::GetTextLineHeight()).count,
                0)
          << "said in the warning colour";
    }
  }
}

TEST_F(VerdictBlock, WithoutPicturesAMarkOrNothing) {
  launcher_test::UiFrames ui(700, 500);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  enum Mark { kCheck, kCross, kWarning };
  struct Row {
    bool media;
    int verdict;
    Mark mark;  // ignored without media
  } rows[] = {{true, 1, kCheck}, {true, 2, kWarning}, {true, 3, kCross}, {true, 0, kCross}, {false, 1, kCross}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "media " << r.media << " verdict " << r.verdict);
    g_disc_answer.verdict = r.verdict;
    LauncherModel& m = init(r.media ? game().c_str() : nullptr);
    ui.frame([&] {
      plain_strokes();
      const ImDrawList* dl = ImGui::GetWindowDrawList();
      const float top = ImGui::GetCursorScreenPos().y;
      const float band = 1.35f * ImGui::GetTextLineHeight();
      const int from = dl->VtxBuffer.Size;
      draw_verdict_block(&m, &th, 400.0f);
      // The strokes inside the badge's line: a check, a cross, or none.
      std::vector<Segment> in_line;
      for (const ImU32 c : {colour_u32(th.ok), colour_u32(th.warn)})
        for (const Segment& s : segments(dl, from, c))
          if (s.a.y >= top && s.a.y <= top + band) in_line.push_back(s);
      if (!r.media) {
        EXPECT_TRUE(in_line.empty());
        return;
      }
      const float a = ImGui::GetTextLineHeight();
      if (r.mark == kWarning) {
        // A warning is never the failure's cross: a triangle's three sides,
        // then the upright stroke and dot of its "!".
        ASSERT_EQ(in_line.size(), 5u);
        EXPECT_NEAR(in_line[1].a.y, in_line[1].b.y, 0.01f) << "the triangle's base";
        EXPECT_NEAR(in_line[3].a.x, in_line[3].b.x, 0.01f) << "the stroke of the !";
        EXPECT_NEAR(in_line[3].b.y - in_line[3].a.y, 0.26f * a, 0.01f);
        return;
      }
      ASSERT_EQ(in_line.size(), 2u);
      const float dy = in_line[0].b.y - in_line[0].a.y;
      // A check's first stroke goes down by 0.26a; a cross's by 0.48a.
      EXPECT_NEAR(dy, r.mark == kCheck ? 0.26f * a : 0.48f * a, 0.01f);
    });
  }
}

TEST_F(VerdictBlock, ChecklistRowsWithAndWithoutMedia) {
  launcher_test::UiFrames ui(700, 500);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  struct Row {
    const char* name;
    bool media;
    DiscAnswer answer;
    std::vector<const char*> texts;
    int checks, crosses;
    int warnings = 0;
  } rows[] = {
      {"no media", false, {}, {"Serial", "Region", "ISO header"}, 0, 0},
      {"expected serial and region read", true, {1, "SLUS-00001", "NTSC-U", 1, 1, "SLUS-00001", 2, "NTSC-U"},
       {"SLUS-00001", "NTSC-U", "OK"}, 3, 0},
      // Nothing read and nothing expected: only the failed header check is marked.
      {"nothing known", true, {0, "", "", 0, 0, "", 0, ""}, {"Mismatch (expected an ISO 9660 volume, none found)"},
       0, 1},
      // Read, but nothing to compare them with: shown, never ticked.
      {"read, nothing expected", true, {1, "SLES-12345", "PAL", 1, 0, "", 1, ""}, {"SLES-12345", "PAL", "OK"}, 1, 0},
      // Found by the check though the boot file named none: the expected one
      // shows; the region stands in for one not read.
      {"found without a boot serial", true, {1, "", "NTSC-U", 1, 1, "SLUS-00001", 0, "NTSC-U"},
       {"SLUS-00001", "NTSC-U (not read from the disc)"}, 2, 0},
      {"another disc", true, {3, "SLES-12345", "PAL", 1, 2, "SLUS-00001", 3, "NTSC-U"},
       {"SLES-12345, expected SLUS-00001", "PAL, expected NTSC-U"}, 1, 1, 1},
      {"no serial on it", true, {3, "", "NTSC-U", 1, 2, "SLUS-00001", 0, "NTSC-U"},
       {"none found, expected SLUS-00001", "NTSC-U (not read from the disc)"}, 1, 1},
      // Found in its data while it boots another: what boots, what was
      // found where, a warning mark and the reasons under the heading.
      {"boots another serial", true,
       {2, "SLUS-99999", "NTSC-U", 1, 3, "SLUS-00001", 2, "NTSC-U", "SLUS_000.01", 24,
        "Boots SLUS-99999, SLUS-00001 found as SLUS_000.01 in sector 24."},
       {"SLUS-99999 boots; SLUS-00001 found as SLUS_000.01 in sector 24",
        "Boots SLUS-99999, SLUS-00001 found as SLUS_000.01 in sector 24."},
       2, 0, 1},
      {"found without a boot serial, and where", true,
       {1, "", "NTSC-U", 1, 1, "SLUS-00001", 0, "NTSC-U", "SLUS_000.01", 7},
       {"SLUS-00001 (found as SLUS_000.01 in sector 7)"}, 2, 0},
      // Every warning's heading has its reason under it, and another region
      // is marked as the warning it is, never with the failure's cross.
      {"a region warning", true,
       {2, "SLES-12345", "PAL", 1, 0, "", 3, "NTSC-U", "", 0, "Region PAL, expected NTSC-U."},
       {"Disc verified (warnings)", "Region PAL, expected NTSC-U.", "PAL, expected NTSC-U"}, 1, 0, 1},
      // A refusal the host explains has its reason under the heading.
      {"refused with the host's reason", true,
       {3, "SLES-00001", "PAL", 1, 2, "", 3, "NTSC-U", "", 0,
        "Boots SLES-00001, none of this game's discs (SLUS-00001, SLUS-00002)."},
       {"Disc verification failed", "SLES-00001", "Boots SLES-00001, none of this game's discs"}, 1, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_disc_answer = r.answer;
    LauncherModel& m = init(r.media ? game().c_str() : nullptr);
    int checks = 0;
    WarnMarks warn;
    const std::string text = ui.frame([&] {
      plain_strokes();
      const ImDrawList* dl = ImGui::GetWindowDrawList();
      const int from = dl->VtxBuffer.Size;
      const float band_end = ImGui::GetCursorScreenPos().y + 1.35f * ImGui::GetTextLineHeight() + 1.0f;
      draw_verdict_block(&m, &th, 400.0f);
      // Marks below the badge line belong to the checklist.
      for (const Segment& s : segments(dl, from, colour_u32(th.ok))) checks += s.a.y > band_end;
      warn = warn_marks(dl, from, colour_u32(th.warn), band_end);
    });
    for (const char* t : r.texts) EXPECT_TRUE(has(text, t)) << t << " in\n" << text;
    EXPECT_EQ(checks / 2, r.checks) << "two strokes per mark";
    EXPECT_EQ(warn.crosses, r.crosses);
    EXPECT_EQ(warn.warnings, r.warnings);
    if (!r.media) {
      size_t dashes = 0;
      for (size_t at = text.find(kDash); at != std::string::npos; at = text.find(kDash, at + 1)) ++dashes;
      EXPECT_EQ(dashes, 3u) << text;
    }
  }
}

// The host's check of real images, drawn: a tick only for a check that was
// made and passed, a value the disc did not give shown as such and never
// ticked, and a failed row showing what was expected, whole even in a
// narrow panel.
TEST_F(VerdictBlock, TheHostsCheckOfRealImagesAsTheChecklist) {
  launcher_test::UiFrames ui(700, 500);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  namespace fs = std::filesystem;
  const test_support::TempDir dir("verdict-discs");
  auto make_iso = [&](const std::string& name, const std::string& boot, const std::string& also = "DATA.BIN") {
    const fs::path tree = dir.path() / (name + ".tree");
    launcher_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\n");
    launcher_test::write_file(tree / also, std::string(4096, 'd'));
    const std::string iso = dir.str(name + ".iso");
    EXPECT_EQ(test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-o", iso, tree.string()},
                                      dir.path() / "iso.out"),
              0);
    return iso;
  };
  const std::string ntsc_u = make_iso("ntsc-u", "SCUS_123.45");
  const std::string pal = make_iso("pal", "SLES_543.21");
  // Boots another serial of the region and holds a file named as the
  // expected one: accepted with a warning that says where it was found.
  const std::string renamed = make_iso("renamed", "SCUS_999.99", "SCUS_123.45");
  const size_t named_at = test_files::read_text(renamed).find("SCUS_123.45");
  ASSERT_NE(named_at, std::string::npos);
  const std::string boots_another =
      "SCUS-99999 boots; SCUS-12345 found as SCUS_123.45 in sector " + std::to_string(named_at / 2048);
  // Boots a PAL serial and holds the expected one's file: accepted, its
  // region a warning and never the failure's cross.
  const std::string pal_named = make_iso("pal-named", "SLES_543.21", "SCUS_123.45");
  const std::string pal_boots =
      "SLES-54321 boots; SCUS-12345 found as SCUS_123.45 in sector " +
      std::to_string(test_files::read_text(pal_named).find("SCUS_123.45") / 2048);
  std::string noise(2 * 1024 * 1024, '\0');
  std::mt19937 bytes(176);
  for (char& c : noise) c = char(bytes());
  const std::string random = dir.str("random.bin");
  launcher_test::write_file(random, noise);

  constexpr const char* kIsoOk = "OK";
  constexpr const char* kNoIso = "Mismatch (expected an ISO 9660 volume, none found)";
  // A sheet whose track file is not there: the reader's reason, no header mismatch claimed.
  const std::string lost = dir.str("lost.cue");
  launcher_test::write_file(lost, "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  struct Row {
    const char* name;
    std::string disc;
    const char* game_id;  // "" none in game.toml
    int verdict;
    std::string values[3];  // serial, region, ISO header as shown
    int checks, crosses;
    int warnings = 0;
    const char* reasons = "";  // how the reasons under the heading begin
  } const rows[] = {
      {"random bytes, no game id", random, "", 3, {kDash, kDash, kNoIso}, 0, 1},
      {"random bytes, a game id", random, "SCUS-12345", 3,
       {"none found, expected SCUS-12345", "NTSC-U (not read from the disc)", kNoIso}, 0, 2},
      {"the expected serial", ntsc_u, "SCUS-12345", 1, {"SCUS-12345", "NTSC-U", kIsoOk}, 3, 0},
      {"another serial and region", pal, "SCUS-12345", 3,
       {"SLES-54321, expected SCUS-12345", "PAL, expected NTSC-U", kIsoOk}, 1, 1, 1},
      {"a sheet whose track file is missing", lost, "SCUS-12345", 3,
       {"none found, expected SCUS-12345", kDash, "not read (the image could not be opened)"},
       0, 1, 0, "The cue sheet \"lost.cue\" references files that are not next to it: \"lost.bin\"."},
      // Read, but nothing to compare with: shown without a tick, and the
      // heading says what was checked.
      {"a serial, no game id", ntsc_u, "", 1, {"SCUS-12345", "NTSC-U", kIsoOk}, 1, 0, 0,
       "Read an ISO 9660 volume booting SCUS-12345; this game names no disc serial or CRC"},
      {"boots another, holds the expected one's file", renamed, "SCUS-12345", 2, {boots_another, "NTSC-U", kIsoOk},
       2, 0, 1, "Boots SCUS-99999, SCUS-12345 found as SCUS_123.45"},
      {"boots PAL, holds the expected one's file", pal_named, "SCUS-12345", 2,
       {pal_boots, "PAL, expected NTSC-U", kIsoOk}, 1, 0, 2, "Boots SLES-54321, SCUS-12345 found as SCUS_123.45"},
  };
  config_.disc_verify = hx_disc_verify;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_launcher_context.disc_serial = r.game_id;
    LauncherModel& m = init(r.disc.c_str());
    EXPECT_EQ(m.disc.verdict, r.verdict);
    // The panel at its usual width and as narrow as the dashboard's.
    for (const float width : {400.0f, 200.0f}) {
      SCOPED_TRACE(width);
      int checks = 0, value_glyphs = 0;
      WarnMarks warn;
      const std::string text = ui.frame([&] {
        plain_strokes();
        const ImDrawList* dl = ImGui::GetWindowDrawList();
        const int from = dl->VtxBuffer.Size;
        const float band_end = ImGui::GetCursorScreenPos().y + 1.35f * ImGui::GetTextLineHeight() + 1.0f;
        draw_verdict_block(&m, &th, width);
        for (const Segment& s : segments(dl, from, colour_u32(th.ok))) checks += s.a.y > band_end;
        warn = warn_marks(dl, from, colour_u32(th.warn), band_end);
        value_glyphs = colour_count(dl, ImGui::GetColorU32(ImGuiCol_Text), from) / 4;
      });
      int glyphs = 0;
      for (const std::string& v : r.values) {
        EXPECT_TRUE(has(text, v.c_str())) << v << " in\n" << text;
        for (const char c : v) glyphs += c != ' ' && (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }
      EXPECT_EQ(checks / 2, r.checks) << "two strokes per mark";
      EXPECT_EQ(warn.crosses, r.crosses);
      EXPECT_EQ(warn.warnings, r.warnings);
      // A warning's heading has its reasons under it, as has a refusal the
      // reader explains and a read with nothing to match.
      if (r.reasons[0]) {
        EXPECT_TRUE(has(text, m.disc.message)) << text;
        EXPECT_EQ(std::string(m.disc.message).rfind(r.reasons, 0), 0u) << m.disc.message;
      }
      // Every glyph of the values is drawn: none is cut off at the edge.
      if (r.values[0] != kDash) {
        EXPECT_EQ(value_glyphs, glyphs);
      }
    }
  }
  g_launcher_context.disc_serial.clear();
}

TEST_F(VerdictBlock, MarksAtTheirFractionsOfTheLine) {
  launcher_test::UiFrames ui(400, 300);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  ui.frame([&] {
    plain_strokes();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float a = ImGui::GetTextLineHeight();
    struct Row {
      bool ok;
      ImU32 colour;
      std::vector<std::pair<ImVec2, ImVec2>> want;  // in units of a, y from the middle
    } rows[] = {
        {true, colour_u32(th.ok), {{{0.16f, 0.0f}, {0.4f, 0.26f}}, {{0.4f, 0.26f}, {0.84f, -0.26f}}}},
        {false, colour_u32(th.warn), {{{0.22f, -0.24f}, {0.78f, 0.24f}}, {{0.78f, -0.24f}, {0.22f, 0.24f}}}},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.ok ? "check" : "cross");
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const int from = dl->VtxBuffer.Size;
      state_mark(r.ok, &th);
      const std::vector<Segment> got = segments(dl, from, r.colour);
      ASSERT_EQ(got.size(), r.want.size());
      const float mid = at.y + 0.5f * a;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].a.x, at.x + r.want[i].first.x * a, 0.01f);
        EXPECT_NEAR(got[i].a.y, mid + r.want[i].first.y * a, 0.01f);
        EXPECT_NEAR(got[i].b.x, at.x + r.want[i].second.x * a, 0.01f);
        EXPECT_NEAR(got[i].b.y, mid + r.want[i].second.y * a, 0.01f);
      }
      // Two units thick: the quad's half-width is one unit.
      const ImDrawVert* v = &dl->VtxBuffer[from];
      EXPECT_NEAR(std::hypot(v[0].pos.x - v[3].pos.x, v[0].pos.y - v[3].pos.y), 2.0f, 0.01f);
      // The cursor moved past one a x a square.
      EXPECT_NEAR(ImGui::GetItemRectSize().x, a, 0.01f);
      EXPECT_NEAR(ImGui::GetItemRectSize().y, a, 0.01f);
    }
  });
}

}  // namespace
