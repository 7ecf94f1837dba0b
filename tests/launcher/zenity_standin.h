// The repository's stand-in zenity (tests/launcher/tools/zenity), copied into
// a temporary folder put first on PATH for the life of this object, with the
// folder it reads its answer from and records its calls in. The launcher's
// desktop-picker layer then runs it as it would run the real one. The
// launcher opens it only for a pick the mouse started, and looks at it once a
// frame: MousePicks and desktop_pick_answered below stand in for the click
// and the frames.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace launcher_test {

class ZenityStandIn {
 public:
  using Argv = std::vector<std::string>;

  // The script in the source tree.
  static std::string script() { return test_paths::source_dir() + "/launcher/tools/zenity"; }

  ZenityStandIn() {
    std::filesystem::copy_file(script(), bin_.str("zenity"));
    chmod(bin_.str("zenity").c_str(), 0755);
    const char* old = std::getenv("PATH");
    path_ =
        std::make_unique<test_support::ScopedEnv>("PATH", (bin_.str() + ":" + (old ? old : "/usr/bin:/bin")).c_str());
  }

  // What the dialog prints (a line break is added) and its exit status.
  void answer(const std::string& path, int status = 0) {
    std::ofstream(state_.str("answer")) << path << "\n";
    std::ofstream(state_.str("status")) << status;
  }
  // The dialog ends by a signal: the caller sees a dialog that could not run.
  void die() { std::ofstream(state_.str("kill")) << "\n"; }
  // The dialog stays open and sends `sig` ("TERM", "HUP") to its caller, as
  // a logout or a closed terminal would while it is on screen.
  void signal_caller(const char* sig) { std::ofstream(state_.str("signal")) << sig; }
  // The dialog stays open (as a player looking for the file) until let go.
  void hold() { std::ofstream(state_.str("hold")) << "\n"; }
  void let_go() { std::filesystem::remove(state_.path() / "hold"); }
  // It answers again.
  void live() {
    std::filesystem::remove(state_.path() / "kill");
    std::filesystem::remove(state_.path() / "signal");
  }
  // The folder on PATH holding it, and the folder it answers from.
  const std::filesystem::path& bin_dir() const { return bin_.path(); }
  const std::filesystem::path& state_dir() const { return state_.path(); }

  // The calls since the last look, each its argument list; forgets them.
  std::vector<Argv> calls() {
    std::vector<Argv> out;
    const std::string text = test_files::read_text(state_.path() / "calls");
    size_t at = 0;
    for (size_t end; (end = text.find('\036', at)) != std::string::npos; at = end + 1) {
      Argv call;
      const std::string rec = text.substr(at, end - at);
      for (size_t a = 0, z; (z = rec.find('\0', a)) != std::string::npos; a = z + 1)
        call.push_back(rec.substr(a, z - a));
      out.push_back(call);
    }
    std::filesystem::remove(state_.path() / "calls");
    return out;
  }

 private:
  test_support::TempDir bin_{"skarvel-zenity-bin"};
  test_support::TempDir state_{"skarvel-zenity-state"};
  test_support::ScopedEnv state_env_{"ZENITY_STANDIN_DIR", state_.str().c_str()};
  std::unique_ptr<test_support::ScopedEnv> path_;
};

// While this lives, a pick counts as started with the mouse, as the event
// routing records a click: for checks that press through ImGuiIO, which the
// routing never sees. At its end a desktop dialog still open is ended, as
// the window's close ends it, and presses count as the keyboard's again.
class MousePicks {
 public:
  MousePicks() { TrelvanV4::g_press_by_pointer = 1; }
  ~MousePicks() {
    TrelvanV4::ui_end_desktop_pick();
    TrelvanV4::g_press_by_pointer = 0;
  }
  MousePicks(const MousePicks&) = delete;
  MousePicks& operator=(const MousePicks&) = delete;
};

// The frames that follow a pick, until its desktop dialog has answered (at
// most 20 s): each looks at the dialog once, as the window's frame does,
// then draws `frame` when one is given.
inline void desktop_pick_answered(TrelvanV4::LauncherModel* m, const std::function<void()>& frame = nullptr) {
  for (int i = 0; i < 4000 && TrelvanV4::ui_desktop_pick_open(); ++i) {
    TrelvanV4::ui_poll_desktop_pick(m);
    if (frame) frame();
    usleep(5000);
  }
  EXPECT_FALSE(TrelvanV4::ui_desktop_pick_open()) << "the desktop dialog never answered";
}

// A pick a click just started: its desktop dialog is open, and the frames
// that follow take its answer.
inline void clicked_pick_answered(TrelvanV4::LauncherModel* m, const std::function<void()>& frame = nullptr) {
  EXPECT_TRUE(TrelvanV4::ui_desktop_pick_open()) << "a click opens the desktop dialog";
  desktop_pick_answered(m, frame);
}

}  // namespace launcher_test
