// The setup progress window in real frames: its title fallbacks and warning
// colour, the two-line status fit with the launcher's font (cut between
// UTF-8 characters, at most 259 bytes, the bar never moving), and the
// wizard's steps read back to PNG and checked by outside decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_setup_views.h"
#include "launcher/launcher_views.h"
#include "launcher_folders.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
namespace fs = std::filesystem;

bool has(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// Without blanks and line breaks: wrapping turns a blank into a break.
std::string squash(const std::string& s) {
  std::string out;
  // Dropping these two bytes cannot damage UTF-8, whose multi-byte sequences use values from 0x80
  // up. Both sides of a comparison have to be squashed: "ab cd" and its wrapped form "ab\ncd" then
  // both read "abcd".
  for (char c : s)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

std::string repeat(const char* unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// Tests put state straight into the model through m(), draw it with show_progress(), then check
// the logged text or the rendered pixels. The config and settings are declared before m_, so they
// are destroyed after the model that was initialised with them.
class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
    // half-built fixture.
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    // The struct has no initialiser of its own; zeroing it first leaves the fields not set below
    // at null or 0.
    std::memset(&config_, 0, sizeof config_);
    config_.title = "Test Game";
    config_.system_name = "PLAYSTATION";
    config_.media_noun = "Disc";
    config_.uses_bios = 1;
    config_.codegen_host = 1;
    settings_ = std::make_unique<RiravuLauncherCSettings>();
    std::memset(settings_.get(), 0, sizeof *settings_);
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), settings_.get(), &config_, nullptr);
    // A full bar carries its fill colour across the centre column, where bar_top() looks for it.
    // At a low fraction that column would show the unfilled background.
    m_->job_progress = 1.0f;
  }
  LauncherModel& m() { return *m_; }
  std::string show_progress() {
    // Dear ImGui takes auto-fit sizes from the previous frame's contents, so the extra frames let
    // the layout settle before text or pixels are read.
    ui_.frames(3, [&] { draw_setup_progress_modal(m_.get(), ui_.theme()); });
    return ui_.drawn_text();
  }
  // The first row, down the progress window's centre column, filled with the
  // bar's colour; -1 when none is.
  int bar_top() {
    const ImVec4 want = ImGui::GetStyle().Colors[ImGuiCol_PlotHistogram];
    // Half of the 900-pixel width given to ui_; the row limit below is likewise its height of 700.
    // Change them together.
    const int x = 450;
    for (int y = 0; y < 700; ++y) {
      const ImU32 c = ui_.pixel(x, y);
      // Red sits in the lowest byte, then green, then blue; alpha is left out of the comparison.
      const float got[3] = {float(c & 0xFF) / 255, float((c >> 8) & 0xFF) / 255, float((c >> 16) & 0xFF) / 255};
      const float w[3] = {want.x, want.y, want.z};
      bool same = true;
      // 0.03 allows about 7 of 255 levels per channel, enough for rounding to 8 bits.
      for (int k = 0; k < 3; ++k) same = same && std::abs(got[k] - w[k]) < 0.03f;
      if (same) return y;
    }
    return -1;
  }

  launcher_test::UiFrames ui_{900, 700};
  launcher_test::LauncherFolders folders_{"setup-progress"};
  RiravuLauncherCConfig config_;
  std::unique_ptr<RiravuLauncherCSettings> settings_;
  std::unique_ptr<LauncherModel> m_;
};

// The title sources are added from the weakest to the strongest without clearing the earlier ones,
// so the last title check proves that job_title wins over an action_title that is still set.
TEST_F(Progress, TitleFallsBackToTheGenerateButtonThenSetup) {
  std::string text = show_progress();
  EXPECT_TRUE(has(text, "Setup progress")) << text;
  // The line breaks demand a line of its own; a bare "Setup" would already match inside "Setup
  // progress".
  EXPECT_TRUE(has(text, "\nSetup\n")) << text;
  EXPECT_TRUE(has(text, "Working\xE2\x80\xA6")) << text;
  m().action_title = "Convert 2448-byte dump\xE2\x80\xA6";
  EXPECT_TRUE(has(show_progress(), "Convert 2448-byte dump"));
  std::snprintf(m().job_title, sizeof m().job_title, "%s", "Installing build tools\xE2\x80\xA6");
  text = show_progress();
  EXPECT_TRUE(has(text, "Installing build tools")) << text;
  EXPECT_FALSE(has(text, "Convert 2448-byte dump")) << text;
  std::snprintf(m().job_error, sizeof m().job_error, "%s", "Toolchain install failed.");
  EXPECT_TRUE(has(show_progress(), "Toolchain install failed."));
}

TEST_F(Progress, WarningStatusesAreDrawnInTheWarningColour) {
  struct Row {
    const char* status;
    bool warning;
  };
  // The phrases are matched with their case, and may stand after other text, as in the second row.
  // The lower-case rows pin the other side of that rule.
  const Row rows[] = {
      {"WARNING: low disk space", true},      {"Building \xE2\x80\x94 Do not close the launcher", true},
      {"DO NOT unplug", true},                {"warning: lower case is no warning", false},
      {"do not close (lower case)", false},   {"Compiling 12/40", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    std::snprintf(m().job_status, sizeof m().job_status, "%s", r.status);
    show_progress();
    ImRect at;
    ASSERT_TRUE(ui_.find_text(r.status, &at));
    // The glyphs' colour: the warn or accent role, whichever is nearer.
    const ThemeColor w = ui_.theme()->warn, a = ui_.theme()->accent;
    // Antialiased edge pixels blend into the background and may match neither role, so the two
    // counts are compared instead of requiring one colour throughout.
    int near_warn = 0, near_accent = 0;
    for (int y = int(at.Min.y); y < int(at.Max.y); ++y)
      for (int x = int(at.Min.x); x < int(at.Max.x); ++x) {
        const ImU32 c = ui_.pixel(x, y);
        const float rgb[3] = {float(c & 0xFF) / 255, float((c >> 8) & 0xFF) / 255, float((c >> 16) & 0xFF) / 255};
        // Sum of the three channel differences; the 0.05 limit is about 12 of 255 levels for all
        // channels together.
        auto dist = [&](const ThemeColor& t) {
          return std::abs(rgb[0] - t.r) + std::abs(rgb[1] - t.g) + std::abs(rgb[2] - t.b);
        };
        if (dist(w) < 0.05f) ++near_warn;
        if (dist(a) < 0.05f) ++near_accent;
      }
    EXPECT_EQ(near_warn > near_accent, r.warning) << near_warn << " " << near_accent;
  }
}

TEST_F(Progress, LongStatusesKeepTwoLinesEndInAnEllipsisAndTheBarStays) {
  m().job_status[0] = '\0';
  std::snprintf(m().job_status, sizeof m().job_status, "%s", "Compiling 12/40");
  show_progress();
  const int one_line_bar = bar_top();
  // bar_top() returns -1 when it finds no bar. Without this check, a missing bar would compare
  // equal to a missing bar in the loop below.
  ASSERT_GT(one_line_bar, 0);

  test_support::TempDir dir("setup-progress-fit");
  // The byte lengths are 390, 360, 252 and 255. A hex escape swallows any hex digits after it, so
  // the letter following one must not be 0-9 or a-f; "t" and "W" are fine.
  const std::string statuses[] = {
      repeat("compile unit ", 30),
      repeat("\xC3\xA9t\xC3\xA9 ", 60),                 // "été "
      // CJK without blanks to wrap at; each character is followed by a wide
      // letter, as the test font draws CJK as its narrow fallback glyph.
      repeat("\xE6\xBC\xA2W", 63),
      repeat("x", 255),
  };
  int n = 0;
  for (const std::string& status : statuses) {
    SCOPED_TRACE(n);
    // snprintf cuts a status that exceeds the field, so the later checks compare against
    // job_status and not the longer source string.
    std::snprintf(m().job_status, sizeof m().job_status, "%s", status.c_str());
    const std::string text = show_progress();
    EXPECT_EQ(bar_top(), one_line_bar);

    // The fitted text is the one the window logged.
    char fitted[kSetupStatusShownMax + 1];
    // This has to equal the wrap width used by the window, or the text fitted here could differ
    // from the text drawn. With a padding of 8, for example, it is 464.
    const float width = 480.0f - 2.0f * ImGui::GetStyle().WindowPadding.x;
    size_t bytes = 0;
    // Measuring text needs the current font, which Dear ImGui sets up when a frame begins.
    ui_.frame([&] { bytes = setup_status_fit(m().job_status, width, fitted, sizeof fitted); });
    EXPECT_EQ(bytes, std::strlen(fitted));
    EXPECT_LE(bytes, size_t(259));
    // Guards the subtractions below: with fewer than 3 bytes, the unsigned bytes - 3 would wrap
    // around.
    ASSERT_GE(bytes, size_t(3));
    EXPECT_STREQ(fitted + bytes - 3, "\xE2\x80\xA6");
    EXPECT_LT(bytes - 3, std::strlen(m().job_status));
    // What precedes the three-byte ellipsis must be an unchanged, shorter start of the status: for
    // 100 bytes returned, the first 97 match.
    EXPECT_EQ(std::strncmp(fitted, m().job_status, bytes - 3), 0);
    // The test font draws CJK as its fallback glyph.
    std::string expected = squash(fitted);
    // Each three-byte character becomes one "?", so a run of two pairs turns into "?W?W". The loop
    // ends because the replacement holds no further match.
    for (size_t at; (at = expected.find("\xE6\xBC\xA2")) != std::string::npos;) expected.replace(at, 3, "?");
    EXPECT_TRUE(has(squash(text), expected.c_str())) << text;
    ImVec2 size;
    ui_.frame([&] { size = ImGui::CalcTextSize(fitted, nullptr, false, width); });
    // The extra pixel absorbs rounding in the measured height; a third line would still exceed the
    // limit.
    EXPECT_LE(size.y, 2.0f * ImGui::GetTextLineHeight() + 1.0f);

    // Python's strict decoder accepts it: no character was cut.
    const fs::path file = dir.path() / ("fit" + std::to_string(n++) + ".txt");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // Python opens the file.
    std::ofstream(file, std::ios::binary).write(fitted, std::streamsize(bytes));
    // Strict decoding raises an exception on a partial character, which makes Python exit with a
    // non-zero status.
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                       "import sys; open(sys.argv[1], 'rb').read().decode('utf-8', 'strict')",
                                       file.string()},
                                      dir.path() / "out.txt"),
              0);
  }
}

TEST_F(Progress, ShortStatusesAreShownWhole) {
  const char* rows[] = {"", "Disc ready.", "\xC3\xA9"};
  for (const char* status : rows) {
    char fitted[kSetupStatusShownMax + 1];
    // No row is 99 bytes long, so the starting value cannot pass for a result.
    size_t bytes = 99;
    ui_.frame([&] { bytes = setup_status_fit(status, 400.0f, fitted, sizeof fitted); });
    EXPECT_EQ(bytes, std::strlen(status));
    EXPECT_STREQ(fitted, status);
  }
  // A buffer too small for the longest fit is refused, left empty.
  char small[16] = "x";
  // "Disc ready." needs just 12 bytes and would fit in 16. The refusal therefore depends on the
  // buffer's size, not on this text, and the initial "x" shows that the buffer really is emptied.
  ui_.frame([&] { EXPECT_EQ(setup_status_fit("Disc ready.", 400.0f, small, sizeof small), size_t(0)); });
  EXPECT_STREQ(small, "");
}

TEST_F(Progress, EveryStepRendersToAPngThatOutsideDecodersRead) {
  test_support::TempDir dir("setup-png");
  m().setup_wizard_open = 1;
  struct Step {
    const char* name;
    const char* window;
    void (*set)(LauncherModel&);
  };
  // The steps share one model and run in order: the second relies on offer_toolchain still being
  // set by the first.
  const Step steps[] = {
      {"toolchain", "First-run setup",
       [](LauncherModel& x) {
         x.offer_toolchain = 1;
         x.toolchain_step_done = 0;
       }},
      {"bios-and-media", "First-run setup", [](LauncherModel& x) { x.toolchain_step_done = 1; }},
      {"progress", "Setup progress", [](LauncherModel&) {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.set(m());
    // The window name also selects the draw function, so it must match the title exactly, as it
    // does for the lookup below.
    const bool progress = std::strcmp(s.window, "Setup progress") == 0;
    ui_.frames(3, [&] {
      if (progress)
        draw_setup_progress_modal(m_.get(), ui_.theme());
      else
        draw_setup_wizard_modal(m_.get(), ui_.theme());
    });
    ImGuiWindow* w = ImGui::FindWindowByName(s.window);
    ASSERT_NE(w, nullptr);
    const fs::path png = dir.path() / (std::string(s.name) + ".png");
    ASSERT_TRUE(ui_.save_png(png.string()));
    EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", png.string()}, dir.path() / "pngcheck.txt"), 0);
    char rect[96];
    std::snprintf(rect, sizeof rect, "%d,%d,%d,%d", int(w->Pos.x), int(w->Pos.y), int(w->Pos.x + w->Size.x),
                  int(w->Pos.y + w->Size.y));
    // The crop is inset by 2 pixels to leave out the window's edge, and the 40-pixel corner stands
    // for the backdrop. Means of (30, 32, 40) against (27, 30, 38) differ by 7 in total and pass;
    // an empty window matching the backdrop fails. A failed assert gives a non-zero exit.
    const char* script =
        "import sys\n"
        "from PIL import Image, ImageStat\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "assert im.size == (900, 700), im.size\n"
        "l, t, r, b = map(int, sys.argv[2].split(','))\n"
        "inside = ImageStat.Stat(im.crop((l + 2, t + 2, r - 2, b - 2))).mean\n"
        "outside = ImageStat.Stat(im.crop((0, 0, 40, 40))).mean\n"
        "assert sum(abs(a - b) for a, b in zip(inside, outside)) > 6, (inside, outside)\n";
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", script, png.string(), rect}, dir.path() / "pil.txt"), 0)
        << test_files::read_text(dir.path() / "pil.txt");
  }
}

}  // namespace
