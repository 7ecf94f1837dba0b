// Binding the game module: the module path beside the executable, the
// in-process seam, and the real executable loading test modules before main
// (complete, missing an entry point, needing a runtime name it lacks, absent).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>
#include "core/game_module.h"
#include "support/scratch_dir.h"
#include "support/test_game_module.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(GameModulePathTest, ModuleLiesBesideTheExecutable) {
  struct Case {
    const char* exe;
    const char* path;  // null: refused
  } cases[] = {
      {"/opt/skarvel/bin/skarvel", "/opt/skarvel/bin/game" SKARVEL_MODULE_SUFFIX},
      {"/skarvel", "/game" SKARVEL_MODULE_SUFFIX},
      {"/dir.with.dots/", "/dir.with.dots/game" SKARVEL_MODULE_SUFFIX},
      {"skarvel", nullptr},  // no '/': no directory to look in
  };
  for (const Case& c : cases) {
    char out[PSX_GAME_MODULE_PATH_MAX];
    const int ok = psx_game_module_path_beside(c.exe, out, sizeof out);
    if (c.path == nullptr) {
      EXPECT_EQ(ok, 0) << c.exe;
    } else {
      ASSERT_EQ(ok, 1) << c.exe;
      EXPECT_STREQ(out, c.path);
    }
  }
  const std::string long_dir = "/" + std::string(PSX_GAME_MODULE_PATH_MAX, 'd') + "/skarvel";
  char out[PSX_GAME_MODULE_PATH_MAX];
  EXPECT_EQ(psx_game_module_path_beside(long_dir.c_str(), out, sizeof out), 0);
}

TEST(GameModuleBindTest, IncompleteEntriesAreRefusedAndKeepTheBinding) {
  ASSERT_EQ(test_game_module_bind_in_process(), 1);
  test_game_module_reset();
  test_game_module_set_text(0x30000, 0x40000);
  PsxGameModuleEntries partial = *test_game_module_entries();
  partial.text_native_ok_full = nullptr;
  EXPECT_EQ(psx_game_module_bind(&partial), 0);
  EXPECT_EQ(psx_game_address_in_text(0x80030000), 1u) << "the earlier module stays bound";
  EXPECT_EQ(psx_game_module_bind(nullptr), 1);
  EXPECT_EQ(psx_game_address_in_text(0x80030000), 0u);
}

struct RunResult {
  int exit_code = -1;
  std::string err;
};

// Runs the program with --help and collects its standard error.
RunResult run_help(const std::string& exe) {
  RunResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string arg0 = exe, arg1 = "--help";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  // The start goes on without a display only on a video driver the caller
  // names; the binding is what is looked at here.
  std::vector<std::string> env_text = {"SDL_VIDEODRIVER=offscreen"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "SDL_VIDEODRIVER=", 16) != 0) env_text.push_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(fds[0]);
  return r;
}

TEST(GameModuleLoaderTest, TheExecutableBindsItsModuleBeforeMain) {
  struct Case {
    const char* name;
    const char* module;  // library placed beside the copy as the game module, or null
    int exit_code;
    const char* err;  // expected in standard error ("" = nothing from the loader)
  } cases[] = {
      // Bound: main runs, and the session refuses to start without a disc.
      {"complete", TEST_GAME_MODULE_FULL, 1, "trelvan: no disc image selected; exiting.\n"},
      {"missing entry", TEST_GAME_MODULE_INCOMPLETE, 1,
       "Skarvel: game module is missing psx_game_text_native_ok. Prepare the game again.\n"},
      {"needs an absent runtime name", TEST_GAME_MODULE_UNRESOLVED, 1, "psx_no_such_runtime_entry"},
      {"absent", nullptr, 1, "Skarvel: can't load the game module ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy in a folder of its own: the loader looks beside the real file.
    const fs::path dir = fs::path(scratch_dir::path()) / "module_loader" / c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path exe = dir / "skarvel";
    fs::copy_file(SKARVEL_EXECUTABLE, exe, fs::copy_options::overwrite_existing);
    if (c.module) fs::copy_file(c.module, dir / PSX_GAME_MODULE_FILE, fs::copy_options::overwrite_existing);
    const RunResult r = run_help(exe.string());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.err[0] != '\0') {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("Skarvel:"), std::string::npos) << r.err;
    }
    if (c.exit_code != 0 && c.module == nullptr) {
      EXPECT_NE(r.err.find(". Prepare the game again.\n"), std::string::npos) << r.err;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
