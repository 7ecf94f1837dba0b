// The repository's stand-in zenity (tests/launcher/tools/zenity), copied into
// a temporary folder put first on PATH for the life of this object, with the
// folder it reads its answer from and records its calls in. The launcher's
// desktop-picker layer then runs it as it would run the real one.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace launcher_test
