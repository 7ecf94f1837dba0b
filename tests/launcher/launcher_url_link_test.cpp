// The launcher's web link: a click hands the address, unchanged and as one
// argument, to the desktop's opener (a stand-in xdg-open first on PATH, the
// program SDL_OpenURL runs); hovering shows the address; addresses other than
// http and https never reach the opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/launcher_views.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui_frame_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

class UrlLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    fs::copy_file(test_paths::source_dir() + "/launcher/tools/xdg-open", bin_.path() / "xdg-open");
    chmod(bin_.str("xdg-open").c_str(), 0755);
  }
  // The opener's record once `calls` calls have finished (up to 10 s).
  std::string record_after(int calls) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
      text = test_files::read_text(record_);
      int done = 0;
      for (size_t at = text.find("done\n"); at != std::string::npos; at = text.find("done\n", at + 1)) ++done;
      if (done >= calls) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

  launcher_test::UiFrames ui_{700, 300};
  test_support::TempDir bin_{"url-link"};
  const fs::path record_ = bin_.path() / "record.txt";
  ScopedEnv path_{"PATH", (bin_.str() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str()};
  ScopedEnv record_env_{"XDG_OPEN_RECORD", record_.c_str()};
};

TEST_F(UrlLink, ClickOpensTheAddressUnchangedAndHoverShowsIt) {
  // Blanks, quotes and shell words must reach the opener as they are.
  const char* url = "https://example.org/a b?x='1'&y=$(true);z";
  auto body = [&] {
    ImGui::TextUnformatted("Source / manual download:");
    ImGui::SameLine();
    TrelvanV4::setup_url_link("the toolchain", url);
  };
  ui_.frames(2, body);
  std::string text = ui_.drawn_text();
  EXPECT_NE(text.find("the toolchain"), std::string::npos) << text;
  EXPECT_EQ(text.find(url), std::string::npos) << "no tooltip before hovering";

  const ImVec2 at = ui_.text_centre("the toolchain");
  ASSERT_GT(at.x, 0);
  ui_.io().MousePos = at;
  ui_.frames(2, body);  // a tooltip takes its size unseen in its first frame
  text = ui_.drawn_text();
  EXPECT_NE(text.find(url), std::string::npos) << text;
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);

  ui_.click(at, body);
  EXPECT_EQ(record_after(1), std::string("argc=1\narg=") + url + "\ndone\n");
}

TEST_F(UrlLink, OnlyWebAddressesReachTheOpener) {
  struct Row {
    const char* url;
    bool opens;
  };
  const Row rows[] = {
      {"http://example.org/", true},   {"https://example.org/x", true}, {"HTTPS://example.org/", false},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false},  {" https://example.org/", false},
      {"-https://example.org/", false}, {"", false},
  };
  int opened = 0;
  for (const Row& r : rows) {
    auto body = [&] { TrelvanV4::setup_url_link("link", r.url); };
    ui_.frames(2, body);
    const ImVec2 at = ui_.text_centre("link");
    ASSERT_GT(at.x, 0) << r.url;
    ui_.click(at, body);
    if (r.opens) {
      ++opened;
      EXPECT_NE(record_after(opened).find(std::string("arg=") + r.url + "\n"), std::string::npos) << r.url;
    }
  }
  // A last web link: every earlier spawn has long finished by the time it does.
  auto last = [&] { TrelvanV4::setup_url_link("last", "https://example.org/last"); };
  ui_.frames(2, last);
  ui_.click(ui_.text_centre("last"), last);
  const std::string text = record_after(opened + 1);
  EXPECT_EQ(text,
            "argc=1\narg=http://example.org/\ndone\nargc=1\narg=https://example.org/x\ndone\n"
            "argc=1\narg=https://example.org/last\ndone\n");
}

TEST_F(UrlLink, LabelIsDrawnInTheHighlightColourAndAnEmptyLabelShowsTheAddress) {
  auto body = [&] { TrelvanV4::setup_url_link(nullptr, "https://example.org/p"); };
  const std::string text = ui_.frames(2, body);
  EXPECT_NE(text.find("https://example.org/p"), std::string::npos) << text;
  ImRect r;
  ASSERT_TRUE(ui_.find_text("example", &r));
  // Some pixel inside the label's glyphs carries the highlight colour.
  const TrelvanV4::ThemeColor h = ui_.theme()->highlight;
  const ImU32 want = IM_COL32(int(h.r * 255 + 0.5f), int(h.g * 255 + 0.5f), int(h.b * 255 + 0.5f), 255);
  bool seen = false;
  for (int y = int(r.Min.y); y <= int(r.Max.y) && !seen; ++y)
    for (int x = int(r.Min.x); x <= int(r.Max.x) && !seen; ++x) {
      const ImU32 c = ui_.pixel(x, y);
      int diff = 0;
      for (int s = 0; s < 24; s += 8) diff += std::abs(int((c >> s) & 0xFF) - int((want >> s) & 0xFF));
      seen = diff <= 6;
    }
  EXPECT_TRUE(seen);
}

}  // namespace
