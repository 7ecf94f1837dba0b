// The program's folder and the lookup of runtime files beside it, in
// temporary trees; and the player notice's stream and box rules.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/unsaved_files.h"
#include "host/host_paths.h"
#include "host/player_notice.h"
#include "host/startup_settings.h"
#include "launcher/launcher_model.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Runs the test body with the working directory in a fresh temporary tree.
class RuntimePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    root_ = fs::canonical(dir_.path());
    fs::current_path(root_);
    unsetenv("APPIMAGE");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    unsetenv("APPIMAGE");
  }
  test_support::TempDir dir_;
  fs::path root_;
  fs::path old_cwd_;
};

TEST_F(RuntimePaths, ExecutableFolder) {
  EXPECT_EQ(exe_dir_from_argv(""), ".");
  EXPECT_EQ(exe_dir_from_argv(nullptr), ".");
  EXPECT_EQ(exe_dir_from_argv("/opt/game/bin/skarvel"), "/opt/game/bin");
  EXPECT_EQ(exe_dir_from_argv("bin/skarvel"), (root_ / "bin").string());
  // A bare name, as a start through PATH gives it: the running program's
  // folder, never the working one.
  std::string running;
  ASSERT_TRUE(host_running_executable(&running));
  EXPECT_EQ(exe_dir_from_argv("skarvel"), fs::path(running).parent_path().string());
  EXPECT_NE(exe_dir_from_argv("skarvel"), root_.string());

  // A link to the program is kept: its own folder counts.
  touch(root_ / "real" / "skarvel");
  fs::create_directories(root_ / "links");
  fs::create_symlink(root_ / "real" / "skarvel", root_ / "links" / "skarvel");
  EXPECT_EQ(exe_dir_from_argv((root_ / "links" / "skarvel").c_str()), (root_ / "links").string());

  // APPIMAGE wins, and a relative one is taken against the working folder.
  setenv("APPIMAGE", "packed/Skarvel.AppImage", 1);
  EXPECT_EQ(exe_dir_from_argv("/opt/game/bin/skarvel"), (root_ / "packed").string());
  setenv("APPIMAGE", "", 1);
  EXPECT_EQ(exe_dir_from_argv("/opt/game/bin/skarvel"), "/opt/game/bin");
}

TEST_F(RuntimePaths, ResolveExistingRuntimePath) {
  const fs::path exe = root_ / "inst" / "a" / "b" / "skarvel";
  touch(exe);
  const std::string argv0 = exe.string();
  touch(root_ / "inst" / "a" / "b" / "game.toml");
  touch(root_ / "inst" / "settings.toml");  // two levels above the program's folder

  EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), (root_ / "inst/a/b/game.toml").string());
  EXPECT_EQ(resolve_existing_runtime_path("settings.toml", argv0.c_str()), (root_ / "inst/settings.toml").string());
  touch(root_ / "game.toml");  // the working folder's copy wins
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), (root_ / "game.toml").string());
  EXPECT_EQ(resolve_existing_runtime_path("missing.toml", argv0.c_str()), "");
  EXPECT_EQ(resolve_existing_runtime_path((root_ / "nowhere" / "game.toml").c_str(), argv0.c_str()), "");
  EXPECT_EQ(resolve_existing_runtime_path("", argv0.c_str()), "");
  EXPECT_EQ(resolve_existing_runtime_path(nullptr, argv0.c_str()), "");
  // A folder counts as existing too.
  fs::create_directories(root_ / "inst" / "a" / "mods");
  EXPECT_EQ(resolve_existing_runtime_path("mods", argv0.c_str()), (root_ / "inst/a/mods").string());
}

TEST_F(RuntimePaths, FindUpwardAndAnchor) {
  touch(root_ / "top" / "mark.txt");
  touch(root_ / "top" / "x" / "y" / "file.bin");
  EXPECT_EQ(find_upward(root_ / "top" / "x" / "y" / "file.bin", "mark.txt"), root_ / "top");
  EXPECT_EQ(find_upward(root_ / "top" / "x" / "y", "mark.txt"), root_ / "top");
  EXPECT_EQ(find_upward(root_ / "top" / "x", "file.bin"), fs::path());
  EXPECT_EQ(find_upward("top/x", "mark.txt"), root_ / "top");

  const std::string argv0 = (root_ / "bin" / "skarvel").string();
  EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), "/abs/bios.bin"), fs::path("/abs/bios.bin"));
  EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), ""), fs::path());
  EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), "bios/scph1001.bin"), root_ / "bin" / "bios/scph1001.bin");

  std::error_code ec = std::make_error_code(std::errc::io_error);
  EXPECT_EQ(TrelvanV4::host_absolute("/a/b", ec), fs::path("/a/b"));
  EXPECT_FALSE(ec);
  EXPECT_EQ(TrelvanV4::host_absolute("a/b", ec), root_ / "a/b");
}

int s_boxes = 0;
int s_box_kind = -1;
int s_box_answer = 0;  // what the box answers: 0 shown, -1 none could be opened
int count_box(int kind, const char*, const char*) {
  ++s_boxes;
  s_box_kind = kind;
  return s_box_answer;
}

TEST(PlayerNotice, HeadlessRunsWriteTheLineAndShowNoBox) {
  test_support::TempDir dir;
  const std::string err = dir.str("stderr.txt");
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    host_player_notice_set_box(count_box);
    g_startup_settings.headless = 1;
    launcher_warning("BIOS Not Found", "Choose a BIOS image.");
    _exit(s_boxes == 0 ? 0 : 3);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test_files::read_text(err), "BIOS Not Found: Choose a BIOS image.\n");
}

// While the launcher's window may be up, notices go to it in order instead of
// a desktop box the pad cannot close (standard error still has them at
// once); the window shows the first, and what it did not show when it
// closed, the one waiting in it first, is boxed in order once no window may
// come. One the window drew (its dialog, the setup wizard's words) is spent.
TEST(PlayerNotice, NoticesWaitForTheLaunchersWindowAndTheRestAreBoxedAfter) {
  for (const bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "the notice drawn when the window closes" : "the notice not drawn yet");
    static std::vector<std::string> boxed;
    boxed.clear();
    host_player_notice_set_box([](int, const char* title, const char*) {
      boxed.push_back(title);
      return 0;
    });
    host_startup_settings_reset();
    TrelvanV4::launcher_notice_take_posted();
    auto model = std::make_unique<TrelvanV4::LauncherModel>();
    {
      HostNoticesForWindow carried(true);
      {
        HostNoticesForWindow not_this_one(false);  // a start that opens no launcher carries nothing
        HostNoticesForWindow nested(true);         // nor does an inner one end the carrying
      }
      testing::internal::CaptureStderr();
      launcher_warning("First", "1");
      host_player_notice(PSX_SDL_BOX_INFO, "Second", "2");
      launcher_warning("Third", "3");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "First: 1\nSecond: 2\nThird: 3\n");
      EXPECT_TRUE(boxed.empty()) << "no desktop box while the window may show them";
      TrelvanV4::launcher_model_collect_file_notes(model.get());
      EXPECT_STREQ(TrelvanV4::launcher_file_notice_title(model.get()), "First");
      EXPECT_STREQ(model->file_notice, "1");
      TrelvanV4::launcher_model_dismiss_file_notice(model.get());
      TrelvanV4::launcher_model_collect_file_notes(model.get());
      EXPECT_STREQ(TrelvanV4::launcher_file_notice_title(model.get()), "Second");
      if (drawn) TrelvanV4::launcher_model_file_notice_drawn(model.get());
      // The window closes with "Second" waiting in it.
      TrelvanV4::launcher_model_give_back_posted_notice(model.get());
      EXPECT_EQ(model->file_notice[0], '\0');
    }
    const std::vector<std::string> after = drawn ? std::vector<std::string>{"Third"}
                                                 : std::vector<std::string>{"Second", "Third"};
    EXPECT_EQ(boxed, after);
    // With no window to come, a notice is a box at once.
    launcher_warning("Fourth", "4");
    EXPECT_EQ(boxed.back(), "Fourth");
    host_player_notice_set_box(nullptr);
  }
}

TEST(PlayerNotice, BoxesOnlyWithAVisibleWindow) {
  host_player_notice_set_box(count_box);
  const struct {
    bool headless, hidden;
    int boxes;
    int answer = 0;
    const char* said = "T: x\n";
    int unshown = 0;  // notices kept for the report as never seen
  } cases[] = {{false, false, 1},
               {true, false, 0},
               {false, true, 0},
               // A box that could not be opened is not counted as seen.
               {false, false, 1, -1, "T: x\nT: not shown in a box: no box could be opened\n", 1}};
  for (const auto& c : cases) {
    s_boxes = 0;
    s_box_answer = c.answer;
    TrelvanV4::unshown_notices_forget();
    host_startup_settings_reset();
    g_startup_settings.headless = c.headless;
    g_startup_settings.hidden_context = c.hidden;
    testing::internal::CaptureStderr();
    launcher_warning("T", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(s_boxes, c.boxes) << c.headless << c.hidden;
    EXPECT_EQ(TrelvanV4::unshown_notice_count(), c.unshown);
    if (c.unshown) {
      EXPECT_STREQ(TrelvanV4::unshown_notice_text(0), "T: x");
    }
  }
  EXPECT_EQ(s_box_kind, PSX_SDL_BOX_WARNING);
  s_box_answer = 0;
  TrelvanV4::unshown_notices_forget();
  host_startup_settings_reset();
  host_player_notice_set_box(nullptr);
}

}  // namespace
