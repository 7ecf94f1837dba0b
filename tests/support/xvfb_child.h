// Tests that need a real X server with focus: the test program runs one of
// its own disabled tests again under Xvfb (xvfb-run), and that child drives
// its windows with xdotool.
#pragma once
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace test_support {

// Starts a helper found on PATH without a shell; its pid, or -1.
inline pid_t spawn_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

inline bool have_tool(const char* tool) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs this program's disabled test `test` (suite.DISABLED_name) under
// xvfb-run with `child_env` set to 1, on a server started with `server_args`;
// the child's exit status and output. The server is kept from resetting when
// its last client leaves (-noreset), as a desktop's display stays up: a
// reset refuses the connections that come meanwhile, so a window or box
// opened just after another closed would at times find no display.
inline int run_self_under_xvfb(const std::string& test, const char* child_env, std::string* output,
                               const char* server_args = "-screen 0 800x600x24 -noreset") {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  TempDir dir;
  setenv(child_env, "1", 1);
  const int rc = test_files::run_program({"/usr/bin/xvfb-run", "-a", "-s", server_args, self,
                                          "--gtest_also_run_disabled_tests", "--gtest_filter=" + test},
                                         dir.path() / "child.txt");
  unsetenv(child_env);
  *output = test_files::read_text(dir.path() / "child.txt");
  return rc;
}

}  // namespace test_support
