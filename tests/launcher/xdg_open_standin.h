// The desktop's URL opener replaced for a check: tests/launcher/tools/xdg-open
// is copied into a temporary folder put first on PATH, and every call it gets
// is appended to a record ("argc=N", one "arg=..." per argument, "done").
// SDL_OpenURL runs it on its own, so a check waits for the record.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace launcher_test {

class XdgOpenStandIn {
 public:
  XdgOpenStandIn() {
    std::filesystem::copy_file(test_paths::source_dir() + "/launcher/tools/xdg-open", bin_.path() / "xdg-open");
    chmod(bin_.str("xdg-open").c_str(), 0755);
  }
  // The record once `calls` calls have finished (waits up to `seconds`).
  std::string record_after(int calls, int seconds = 20) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
      text = test_files::read_text(record_);
      if (finished_calls(text) >= calls) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }
  static int finished_calls(const std::string& text) {
    int done = 0;
    for (size_t at = text.find("done\n"); at != std::string::npos; at = text.find("done\n", at + 1)) ++done;
    return done;
  }
  // The record one call with the single argument `url` leaves.
  static std::string one_call(const std::string& url) { return "argc=1\narg=" + url + "\ndone\n"; }
  std::filesystem::path record_path() const { return record_; }

 private:
  test_support::TempDir bin_{"xdg-open-standin"};
  std::filesystem::path record_ = bin_.path() / "record.txt";
  test_support::ScopedEnv path_{
      "PATH", (bin_.str() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str()};
  test_support::ScopedEnv record_env_{"XDG_OPEN_RECORD", record_.c_str()};
};

}  // namespace launcher_test
