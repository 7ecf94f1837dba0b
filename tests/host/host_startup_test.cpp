// The product executable's start-up, run as a child with its streams
// captured, APPIMAGE and the working folder in private temporary folders.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_test_support.h"
#include "dyncode/overlay_cache.h"
#include "host/host_startup.h"
#include "mods/manifest_test_support.h"
#include "mods/mod_package_manager.h"
#include "mods/outside_plugin/outside_plugin.h"
#include "support/bounded_child.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/xvfb_child.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ChildRun {
  bool ended = false;  // false: still running at the limit, then killed
  int status = -1;
  std::string out, err;
};

// One start-up in a fresh layout: <tmp>/app holds the executable's folder
// (through APPIMAGE), <tmp>/work is the working folder.
class HostStartupTest : public ::testing::Test {
 protected:
  fs::path app() const { return dir_.path() / "app"; }
  fs::path work() const { return dir_.path() / "work"; }
  // The packages declaring the built-in plugins, copied beside the product by the build.
  static std::string bundled_dir() { return (fs::path(SKARVEL_PRODUCT).parent_path() / "mods" / "bundled").string(); }
  void SetUp() override {
    fs::create_directories(app());
    fs::create_directories(work());
  }
  // This environment without the product's own variables, the display and a
  // chosen video driver, with APPIMAGE naming the layout's folder and `env`
  // added.
  std::vector<std::string> child_environment(const std::vector<std::string>& env) const {
    std::vector<std::string> envs;
    // A variable `env` sets replaces the test's own (the first one found is used).
    const auto set_here = [&env](const char* e) {
      for (const std::string& s : env)
        if (std::strncmp(e, s.c_str(), s.find('=') + 1) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!set_here(*e) && std::strncmp(*e, "PSX_", 4) != 0 && std::strncmp(*e, "APPIMAGE=", 9) != 0 &&
          std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0 &&
          std::strncmp(*e, "SDL_VIDEODRIVER=", 16) != 0)
        envs.push_back(*e);
    envs.push_back("APPIMAGE=" + (app() / "skarvel.AppImage").string());
    for (const auto& e : env) envs.push_back(e);
    return envs;
  }
  // `through` runs before the product (a script that starts it), as in
  // "sh scripts/run <product> args...".
  ChildRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::vector<std::string>& through = {}, const std::function<void(pid_t)>& started = nullptr) {
    std::vector<std::string> envs = child_environment(env);
    std::vector<std::string> argv_text = through;
    argv_text.push_back(SKARVEL_PRODUCT);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const fs::path out = dir_.path() / "stdout.txt", err = dir_.path() / "stderr.txt";
    const test_support::BoundedRun child =
        test_support::spawn_bounded(argv_text, envs, work().string(), out.string(), err.string(),
                                    test_support::kChildLimitMs, started);
    ChildRun r;
    r.ended = child.ended;
    r.status = child.status;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }
  test_support::TempDir dir_{"host-startup"};
};

// These layouts hold no disc: once start-up is through, the session refuses
// to start without one.
constexpr int kNoDiscStatus = 1;

std::string game_toml(const std::string& id, const std::string& extra = "") {
  return "[game]\nname = \"Skarvel\"\nid = \"" + id +
         "\"\nexe = \"SKARVEL.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
         "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n\n[riravuiler]\nseeds = \"seeds.toml\"\n" + extra;
}

const char kBrokenGameConfig[] = "[game\nname = 1\n";
const char kBrokenSettings[] = "[video]\nrenderer = \"software\"\n[[\n";
const char kTwoOptions[] =
    "[[option]]\nname = \"a\"\naddr = \"8001F000\"\nsize = 1\n[[option]]\nname = \"b\"\naddr = \"8001F002\"\n"
    "size = 2\nmin = 0\nmax = 3\n";
const char kOneOption[] = "[[option]]\nname = \"a\"\naddr = \"8001F000\"\nsize = 1\n";
const char kUnreadableOption[] = "[[option]]\nname = \"a\"\naddr = \"zz\"\nsize = 1\n";
const char kOverlayCache[] = "\n[runtime]\noverlay_cache = true\n";

TEST_F(HostStartupTest, TestModes) {
  fs::create_directories(dir_.path() / "empty");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // expected in standard output ("" none)
    const char* err;  // expected in standard error ("" none)
    // Started under a file-size limit of 0 (`ulimit -f 0`): every write to
    // its captured streams is past it.
    bool size_limited = false;
  } cases[] = {
      {"audit without a folder", {"--headless", "--audit-mod-plugins", "--verify-menu"}, 1,
       "mod plugin audit: 0 manifest(s), 0 declared id(s), 6 registered id(s)\n", ""},
      {"audit of an empty folder beside the bundled packages",
       {"--audit-mod-plugins", (dir_.path() / "empty").string(), bundled_dir(), "--headless"}, 0,
       "mod plugin audit: 6 manifest(s), 6 declared id(s), 6 registered id(s)\nmod plugin audit: PASS\n", ""},
      {"menu check", {"--verify-menu"}, 1, "", "NSMenu instantiation: FAILED\n"},
      {"missing game", {"--headless", "--game", (dir_.path() / "none.toml").string()}, 1, "",
       "trelvan: failed to load --game "},
      // SDL falls back to its offscreen driver: a launcher no one would see.
      {"no display", {}, 1, "", "trelvan: no display was found (SDL fell back to its \"offscreen\" video driver"},
      {"an option without its value", {"--memcard-dir", "--headless"}, 1, "",
       "trelvan: --memcard-dir is missing its value (the next word, --headless, is an option)\n"},
      // A write past the limit fails as a write: the start goes on to its own
      // end instead of dying by SIGXFSZ at its first line.
      {"under a file-size limit", {"--headless"}, kNoDiscStatus, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun r =
        run(c.args, {}, c.size_limited ? std::vector<std::string>{"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" \"$@\""}
                                       : std::vector<std::string>{});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.size_limited) {
      EXPECT_EQ(r.out + r.err, "");
      continue;
    }
    EXPECT_EQ(r.err.rfind("trelvan: main() entered\n", 0), 0u) << r.err;
    if (*c.out) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  // A start refused before it began wrote nothing of the player's.
  EXPECT_FALSE(fs::exists(work() / "--headless"));
  EXPECT_FALSE(fs::exists(app() / "settings.toml"));
  EXPECT_FALSE(fs::exists(app() / "input.ini"));
  // The audit runs before anything else: no other start-up line.
  const ChildRun audit = run({"--audit-mod-plugins"});
  EXPECT_EQ(audit.err, "trelvan: main() entered\n");
}

// The audit lists registered plugins that no manifest declares: the outside
// test plugin, preloaded into the product, registers "outside.demo" from its
// constructor. A declared id that nothing registered does not fail it. The
// bundled packages beside the product declare its six built-in plugins.
TEST_F(HostStartupTest, PluginAuditPrintsItsFourKindsOfLine) {
  const fs::path declaring = dir_.path() / "declaring", other = dir_.path() / "other";
  const fs::path plain = dir_.path() / "plain.txt", broken = other / "broken" / "manifest.toml";
  auto manifest = [](const std::string& plugin_id) {
    return manifest_test::head(5) + manifest_test::kTarget + manifest_test::kFeature +
           "[[plugin]]\nfeature = \"main\"\nid = \"" + plugin_id + "\"\n";
  };
  write_file(declaring / "pkg" / "1.0.0" / "manifest.toml", manifest(OUTSIDE_PLUGIN_ID));
  write_file(other / "pkg" / "manifest.toml", manifest("other.id"));
  write_file(broken, "format_version = 5\n");
  write_file(plain, "x");
  TrelvanV4::ModPackage package;
  std::string broken_error;
  ASSERT_FALSE(TrelvanV4::ModPackageManager::read_manifest(broken, package, &broken_error));
  const std::string preload = std::string("LD_PRELOAD=") + SKARVEL_OUTSIDE_PLUGIN;
  const std::string bundled = bundled_dir();
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;
  } cases[] = {
      {"declared",
       {"--audit-mod-plugins", declaring.string(), bundled, "--headless"},
       {preload},
       0,
       "mod plugin audit: 7 manifest(s), 7 declared id(s), 7 registered id(s)\nmod plugin audit: PASS\n"},
      {"undeclared, errors",
       {"--audit-mod-plugins", plain.string(), other.string(), bundled},
       {preload},
       1,
       "mod plugin audit: 7 manifest(s), 7 declared id(s), 7 registered id(s)\n"
       "  manifest error: " + plain.string() + ": not a directory\n"
       "  manifest error: " + broken_error + "\n"
       "  UNDECLARED (can never run): " OUTSIDE_PLUGIN_ID "\n"
       "mod plugin audit: FAIL\n"},
      {"undeclared only",
       {"--audit-mod-plugins", (other / "pkg").string(), bundled},
       {preload},
       1,
       "mod plugin audit: 7 manifest(s), 7 declared id(s), 7 registered id(s)\n"
       "  UNDECLARED (can never run): " OUTSIDE_PLUGIN_ID "\nmod plugin audit: FAIL\n"},
      {"declared but not registered",
       {"--audit-mod-plugins", (other / "pkg").string(), declaring.string(), bundled},
       {},
       0,
       "mod plugin audit: 8 manifest(s), 8 declared id(s), 6 registered id(s)\nmod plugin audit: PASS\n"},
      {"built-ins without their packages",
       {"--audit-mod-plugins", declaring.string()},
       {preload},
       1,
       "mod plugin audit: 1 manifest(s), 1 declared id(s), 7 registered id(s)\n"
       "  UNDECLARED (can never run): psx.8mb-ram\n  UNDECLARED (can never run): psx.bezel\n"
       "  UNDECLARED (can never run): psx.cd-speed\n  UNDECLARED (can never run): psx.fast-loading\n"
       "  UNDECLARED (can never run): psx.hd-textures\n  UNDECLARED (can never run): psx.pgxp\n"
       "mod plugin audit: FAIL\n"},
      {"no folder",
       {"--audit-mod-plugins", "--headless", declaring.string()},
       {preload},
       1,
       "mod plugin audit: 0 manifest(s), 0 declared id(s), 7 registered id(s)\n"
       "  UNDECLARED (can never run): " OUTSIDE_PLUGIN_ID "\n"
       "  UNDECLARED (can never run): psx.8mb-ram\n  UNDECLARED (can never run): psx.bezel\n"
       "  UNDECLARED (can never run): psx.cd-speed\n  UNDECLARED (can never run): psx.fast-loading\n"
       "  UNDECLARED (can never run): psx.hd-textures\n  UNDECLARED (can never run): psx.pgxp\n"
       "mod plugin audit: FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun r = run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "trelvan: main() entered\n");
  }
}

TEST_F(HostStartupTest, BrokenGameConfigRefusedRelativeToTheWorkingFolder) {
  write_file(work() / "mine.toml", kBrokenGameConfig);
  const ChildRun r = run({"--headless", "--game", "mine.toml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("trelvan: failed to load --game " + (work() / "mine.toml").string() + ": "),
            std::string::npos) << r.err;
}

// A --game path that names no file is refused before anything opens it: a
// FIFO would hold the open for ever. The path is left as it was.
TEST_F(HostStartupTest, GamePathThatIsNoFileIsRefusedWithoutWaiting) {
  const fs::path fifo = work() / "game.toml";
  const fs::path folder = work() / "folder.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder);
  const struct Case {
    fs::path path;
    const char* why;
  } cases[] = {
      {fifo, " is a pipe (FIFO), not a file\n"},
      {folder, " is a folder, not a file\n"},
      {"/dev/null", " is a device, not a file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const ChildRun r = run({"--headless", "--game", c.path.string()});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("trelvan: failed to load --game " + c.path.string() + ": \"" + c.path.string() + "\"" + c.why),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

// `make run` starts the product through scripts/run, as a desktop entry
// would: the launcher window opens (its first frame is drawn), and closing it
// ends the program with status 0. The player's arguments still arrive. The
// product built here is the setup host, which cannot start a game: a player
// who chose to skip the launcher is shown it all the same, and told why.
TEST_F(HostStartupTest, MakeRunOpensTheLauncherWindow) {
  const std::vector<std::string> script{"/bin/sh", (fs::path(test_paths::source_dir()) / ".." / "scripts" / "run").string()};
  // The offscreen driver draws without an X server; the window closes by
  // itself after two frames, as when the player closes it.
  const std::vector<std::string> window{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                        "PSX_LAUNCHER_BOOT_TIMING=1", "LQX_SMOKE_FRAMES=2"};
  // The disc the player chose before, and one given on the command line.
  const fs::path remembered = dir_.path() / "discs" / "remembered.iso", given = dir_.path() / "discs" / "given.iso";
  write_file(remembered, std::string(2048, 'r'));
  write_file(given, std::string(2048, 'g'));
  const std::string remembered_line = "[disc]\npath = \"" + remembered.string() + "\"\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string settings;  // settings.toml beside the product ("" none)
    int status;
    bool window_drawn;
    const char* out;
    std::string settings_after;  // in settings.toml after the window closed ("" not looked at)
  } cases[] = {
      {"make run", {}, "", 0, true, "trelvan: launcher closed; exiting.\n", ""},
      {"make run ARGS=...", {"--audit-mod-plugins"}, "", 1, false, "mod plugin audit: FAIL\n", ""},
      {"skip launcher on boot", {}, "[launcher]\nskip_launcher = true\n", 0, true,
       "trelvan: launcher shown although settings.toml has [launcher] skip_launcher = true: this setup host cannot "
       "start a game, so the launcher is all there is to show.\n",
       ""},
      {"make run ARGS=\"--disc ...\" keeps the remembered disc", {"--disc", given.string()}, remembered_line, 0, true,
       "trelvan: launcher closed; exiting.\n", remembered_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(app() / "settings.toml");
    if (!c.settings.empty()) write_file(app() / "settings.toml", c.settings);
    const ChildRun r = run(c.args, window, script);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("rui:first_swap") != std::string::npos, c.window_drawn) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (!c.settings_after.empty())
      EXPECT_NE(read_file(app() / "settings.toml").find(c.settings_after), std::string::npos)
          << read_file(app() / "settings.toml");
  }
  // Closing saved the player's settings beside the product, not in the tree.
  EXPECT_TRUE(fs::exists(app() / "settings.toml"));
}

// The parent of a live process, 0 when gone or a zombie.
pid_t live_parent_of(pid_t pid) {
  // Read with read(): a process that ends meanwhile fails the read, which a
  // stream would throw for.
  char buf[512];
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf - 1);
  if (fd >= 0) close(fd);
  const std::string stat(buf, size_t(n > 0 ? n : 0));
  const size_t close = stat.rfind(')');
  int ppid = 0;
  char state = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
      state == 'Z')
    return 0;
  return pid_t(ppid);
}

bool runs_the_product(pid_t pid) {
  std::error_code ec, link_ec;
  const fs::path product = fs::canonical(SKARVEL_PRODUCT, ec);
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", link_ec) == product && !link_ec;
}

// Each live process running the product whose parent `parent_ok` accepts.
pid_t find_product(const std::function<bool(pid_t parent)>& parent_ok) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = pid_t(std::stoi(name));
    const pid_t parent = live_parent_of(pid);
    if (parent > 0 && parent_ok(parent) && runs_the_product(pid)) return pid;
  }
  return 0;
}

// A child of `parent` that shows a box for it: zenity or a fork of the
// product, 0 none.
pid_t box_helper_of(pid_t parent) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = pid_t(std::stoi(name));
    if (live_parent_of(pid) != parent) continue;
    char comm[32] = {};
    const int fd = open((e.path() / "comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)!read(fd, comm, sizeof comm - 1);
      close(fd);
    }
    if (std::string(comm) == "zenity\n" || runs_the_product(pid)) return pid;
  }
  return 0;
}

// Waits (within the bound) for a process that is not this one's child.
bool wait_gone(pid_t pid) {
  const int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool gone = poll(&p, 1, test_support::kChildLimitMs) == 1;
  close(fd);
  return gone;
}

// A desktop logout (SIGTERM), Ctrl+C in the terminal (SIGINT) or the terminal
// closed (SIGHUP) while the launcher is open: it ends on the first signal as a
// close of its window does, with status 0, nothing written that the player
// did not change (no settings.toml, no window size) and the run report naming
// the signal. It once only noted the signal for a game loop that never ran, and
// stayed open until a second signal killed it without a report. A repeat of
// the signal (1 ms later; a closed terminal's two SIGHUPs, the interactive
// shell's and the kernel's) once killed it before its exit, with nothing
// written: the repeat is absorbed. A notice at the start (a broken
// settings.toml, on a real display) is shown in the launcher's window, never
// in a desktop box, and once drawn there it is spent: the close shows it in
// no box after; a settings.toml that cannot be read is said at the start and
// not written over at the close.
TEST_F(HostStartupTest, ATerminationSignalClosesTheLauncher) {
  const std::string script_path = (fs::path(test_paths::source_dir()) / ".." / "scripts" / "run").string();
  const std::vector<std::string> script{"/bin/sh", script_path};
  const std::vector<std::string> window{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                        "PSX_LAUNCHER_BOOT_TIMING=1"};
  enum How { kOnce, kTwice1msApart, kClosedTerminal, kWhileANoticeIsOpen, kSettingsNotRead };
  struct Case {
    int sig;
    const char* origin;
    How how = kOnce;
  } cases[] = {{SIGTERM, "signal_sigterm"},
               {SIGINT, "signal_sigint"},
               {SIGHUP, "signal_sighup"},
               {SIGHUP, "signal_sighup", kTwice1msApart},
               {SIGTERM, "signal_sigterm", kTwice1msApart},
               {SIGHUP, "signal_sighup", kClosedTerminal},
               {SIGTERM, "signal_sigterm", kWhileANoticeIsOpen},
               {SIGTERM, "signal_sigterm", kSettingsNotRead}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + ", case " + std::to_string(c.how));
    if (c.how == kWhileANoticeIsOpen && (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/Xvfb", X_OK) != 0)) {
      std::printf("a notice open: not tried, xvfb-run is needed\n");
      continue;
    }
    for (const char* name : {"settings.toml", "launcher-window.ini"}) fs::remove_all(app() / name);
    // A folder where settings.toml belongs: the start cannot read it.
    if (c.how == kSettingsNotRead) fs::create_directories(app() / "settings.toml");
    fs::remove(work() / "psx_last_run_report.json");
    const fs::path out = dir_.path() / "stdout.txt", err = dir_.path() / "stderr.txt";
    const auto window_drawn = [&] {
      for (int tries = 0; tries < 6000 && read_file(err).find("rui:first_swap") == std::string::npos; ++tries)
        usleep(10000);
    };
    ChildRun r;
    pid_t box = 0;
    if (c.how == kClosedTerminal) {
      // An interactive shell on a pseudo-terminal runs the launcher as its
      // foreground job; then the terminal's window is closed (its master end).
      std::vector<std::string> envs = child_environment(window);
      std::vector<char*> envp;
      for (std::string& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      int master = -1;
      const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
      ASSERT_GE(shell, 0);
      if (shell == 0) {
        execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr), envp.data());
        _exit(127);
      }
      std::fclose(std::fopen(err.c_str(), "w"));
      const std::string line = "cd '" + work().string() + "' && /bin/sh '" + script_path + "' '" + SKARVEL_PRODUCT +
                               "' >'" + out.string() + "' 2>'" + err.string() + "'\n";
      ASSERT_EQ(write(master, line.data(), line.size()), ssize_t(line.size()));
      window_drawn();
      const pid_t product = find_product([shell](pid_t parent) { return parent == shell; });
      close(master);
      ASSERT_GT(product, 0) << read_file(err);
      r.ended = wait_gone(product);
      test_support::wait_child_bounded(shell, test_support::kChildLimitMs);
      r.status = 0;  // not this test's child: what it wrote tells
      r.out = read_file(out);
      r.err = read_file(err);
    } else if (c.how == kWhileANoticeIsOpen) {
      // The start has a notice (the settings file is broken): on a real
      // display with no driver named, it is shown in the launcher's window,
      // where the pad closes it, never in a desktop box the window waits on.
      write_file(app() / "settings.toml", kBrokenSettings);
      const std::vector<std::string> xvfb{"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 800x600x24", "/bin/sh",
                                          script_path};
      r = run({}, {"SDL_AUDIODRIVER=dummy", "PSX_LAUNCHER_BOOT_TIMING=1"}, xvfb, [&](pid_t xvfb_run) {
        // The product is xvfb-run's child, the script having exec'd it.
        pid_t product = 0;
        for (int tries = 0; tries < 6000 && !product; ++tries) {
          product = find_product([xvfb_run](pid_t parent) { return parent == xvfb_run; });
          if (!product) usleep(10000);
        }
        window_drawn();
        // The notice drawn in the window: it is spent there.
        for (int tries = 0; tries < 6000 && read_file(err).find("rui:notice_drawn") == std::string::npos; ++tries)
          usleep(10000);
        if (product) box = box_helper_of(product);
        if (product) kill(product, c.sig);
      });
      EXPECT_EQ(box, 0) << "a desktop box was shown: " << r.err;
      EXPECT_NE(r.err.find("rui:first_swap"), std::string::npos) << "the window drew: " << r.err;
    } else {
      // Signalled once its window has drawn a frame; a child that never gets
      // there is left to the run's bound.
      r = run({}, window, script, [&](pid_t pid) {
        window_drawn();
        kill(pid, c.sig);
        if (c.how == kTwice1msApart) {
          usleep(1000);
          kill(pid, c.sig);
        }
      });
    }
    ASSERT_TRUE(r.ended) << "the launcher stayed open: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("trelvan: launcher closed; exiting.\n"), std::string::npos) << r.out;
    EXPECT_EQ(fs::exists(app() / "settings.toml"), c.how == kSettingsNotRead);
    EXPECT_FALSE(fs::exists(app() / "launcher-window.ini"));
    const std::string report = read_file(work() / "psx_last_run_report.json");
    EXPECT_NE(report.find(std::string("\"exit_origin\": \"") + c.origin + "\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report;
    if (c.how == kSettingsNotRead) {
      EXPECT_NE(r.err.find("Settings file not read: settings.toml could not be read"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Not saved"), std::string::npos) << "nothing was changed: " << r.err;
      EXPECT_TRUE(fs::is_directory(app() / "settings.toml"));
    }
    if (c.how == kWhileANoticeIsOpen) {
      // Shown in the window, the notice is spent: no box comes after it, so
      // none is cut short and the report has no notice left unshown.
      EXPECT_NE(r.err.find("rui:notice_drawn"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Settings file ignored: not shown in a box"), std::string::npos) << r.err;
      EXPECT_EQ(report.find("\"notices_not_shown\": [\"Settings file ignored"), std::string::npos) << report;
    }
  }
}

// A display of its own that forwards to the X server of $DISPLAY and lets
// only its first `limit` connections through, as a display that refuses
// connections past a count would. It listens on an abstract socket (nothing
// is written to disk), under the first free display number from 200; the
// server's cookie is given to it too.
class LimitedDisplay {
 public:
  explicit LimitedDisplay(int limit) : limit_(limit) {
    const char* upstream = std::getenv("DISPLAY");
    if (!upstream || upstream[0] != ':') return;
    upstream_ = std::atoi(upstream + 1);
    for (int n = 200; n < 300 && listen_ < 0; ++n) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un at = address(n);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&at), socklen(n)) == 0 && listen(fd, 8) == 0) {
        listen_ = fd;
        number_ = n;
      } else {
        close(fd);
      }
    }
    if (listen_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    // The server's cookie ("host/unix:N  MIT-MAGIC-COOKIE-1  hex"), for this display too.
    test_support::TempDir said;
    test_files::run_program({"/usr/bin/xauth", "list", ":" + std::to_string(upstream_)}, said.path() / "list.txt");
    char host[256] = {}, proto[64] = {}, cookie[128] = {};
    if (std::sscanf(read_file(said.path() / "list.txt").c_str(), "%255s %63s %127s", host, proto, cookie) == 3)
      test_files::run_program({"/usr/bin/xauth", "add", ":" + std::to_string(number_), proto, cookie},
                              said.path() / "add.txt");
    thread_ = std::thread([this] { pump(); });
  }
  ~LimitedDisplay() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listen_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  // ":<number>", or "" when none could be made.
  std::string name() const { return thread_.joinable() ? ":" + std::to_string(number_) : ""; }
  int accepted() const { return accepted_; }

 private:
  static sockaddr_un address(int n) {
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(at.sun_path + 1, path.data(), path.size());  // abstract: a NUL first
    return at;
  }
  static socklen_t socklen(int n) {
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + ("/tmp/.X11-unix/X" + std::to_string(n)).size());
  }
  void pump() {
    std::vector<std::pair<int, int>> pairs;
    for (;;) {
      std::vector<pollfd> p = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const auto& [a, b] : pairs) p.push_back({a, POLLIN, 0}), p.push_back({b, POLLIN, 0});
      if (poll(p.data(), p.size(), -1) < 0) continue;
      if (p[0].revents) break;
      // A pair accepted below was not polled this round.
      const size_t polled = pairs.size();
      if (p[1].revents) {
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0 && ++accepted_ > limit_) {
          close(client);
        } else if (client >= 0) {
          const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const sockaddr_un at = address(upstream_);
          if (connect(server, reinterpret_cast<const sockaddr*>(&at), socklen(upstream_)) == 0) {
            pairs.push_back({client, server});
          } else {
            close(client);
            close(server);
          }
        }
      }
      for (size_t i = 0; i < polled; ++i) {
        bool gone = false;
        for (int side = 0; side < 2 && !gone; ++side) {
          if (!p[2 + 2 * i + side].revents) continue;
          const int from = side ? pairs[i].second : pairs[i].first, to = side ? pairs[i].first : pairs[i].second;
          char buf[65536];
          const ssize_t n = read(from, buf, sizeof buf);
          gone = n <= 0 || write(to, buf, size_t(n)) != n;
        }
        if (gone) {
          close(pairs[i].first);
          close(pairs[i].second);
          pairs[i] = {-1, -1};
        }
      }
      pairs.erase(std::remove(pairs.begin(), pairs.end(), std::pair<int, int>{-1, -1}), pairs.end());
    }
    for (const auto& [a, b] : pairs) close(a), close(b);
  }

  int limit_;
  int upstream_ = -1, number_ = -1, listen_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// On a working display with no driver named, the launcher's window shows at
// every start: the start-up's video is the launcher's, so a display that
// takes only the connections of one video start (here two) shows it too. Two
// starts once needed twice that, and the second, refused, fell back without
// a word to a driver that draws nowhere.
TEST_F(HostStartupTest, DISABLED_LauncherWindowOnADisplayTakingTwoConnections) {
  if (!std::getenv("SKARVEL_STARTUP_XVFB_CHILD")) GTEST_SKIP() << "runs under xvfb-run only";
  const struct {
    const char* name;
    int connections;
    int starts;
    int status;
    const char* said;
  } rows[] = {
      {"two connections, start after start", 2, 3, 0, "video driver x11\n"},
      // A display that takes none is no display: said, and the run ends.
      {"none", 0, 1, 1, "trelvan: no display was found (SDL fell back to its \"offscreen\" video driver"},
  };
  for (const auto& row : rows) {
    for (int start = 0; start < row.starts; ++start) {
      SCOPED_TRACE(std::string(row.name) + ", start " + std::to_string(start));
      LimitedDisplay display(row.connections);
      ASSERT_NE(display.name(), "") << "no display of its own could be made";
      const ChildRun r = run({"--launcher"}, {"DISPLAY=" + display.name(), "PSX_FORCE_IMGUI_LAUNCHER=1",
                                              "LQX_SMOKE_FRAMES=3", "SDL_AUDIODRIVER=dummy"});
      ASSERT_TRUE(r.ended) << r.err;
      EXPECT_EQ(r.status, row.status) << r.err;
      EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
      if (row.status == 0) EXPECT_EQ(display.accepted(), 2) << "one video start for the run";
    }
  }
}

TEST_F(HostStartupTest, LauncherWindowOnADisplayTakingTwoConnections) {
  for (const char* tool : {"xvfb-run", "xauth"})
    ASSERT_TRUE(test_support::have_tool(tool)) << tool << " is missing: scripts/setup-deps installs it";
  std::string output;
  const int rc = test_support::run_self_under_xvfb("HostStartupTest.DISABLED_LauncherWindowOnADisplayTakingTwoConnections",
                                                   "SKARVEL_STARTUP_XVFB_CHILD", &output);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_F(HostStartupTest, BrokenSettingsWhileHeadless) {
  write_file(app() / "settings.toml.bad", "old\n");
  const std::string broken = kBrokenSettings;
  write_file(app() / "settings.toml", broken);
  // Mod choices that cannot be read are told where the player looks too.
  write_file(app() / "mods" / "state.toml", "format_version = 0\n");
  const ChildRun r = run({}, {"PSX_HEADLESS=1"});
  EXPECT_EQ(r.status, kNoDiscStatus) << r.err;
  const size_t mods_told = r.err.find("Mods unavailable: The mods could not be loaded, so this run starts without them: ");
  ASSERT_NE(mods_told, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("state.toml: unsupported state format_version\n", mods_told), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[error]"), std::string::npos) << "the reader's reason: " << r.err;
  EXPECT_EQ(r.out.find("Settings file ignored"), std::string::npos);
  EXPECT_FALSE(fs::exists(app() / "settings.toml"));
  EXPECT_EQ(read_file(app() / "settings.toml.bad"), "old\n");  // an older copy is kept
  EXPECT_EQ(read_file(app() / "settings.toml.bad.2"), broken);
}

// Text the TOML library cannot take (here nesting that once overflowed the
// stack on every start) is set aside like a syntax error, with the reader's
// reason rather than a syntax error's, and the start goes on.
TEST_F(HostStartupTest, DeeplyNestedSettingsAreSetAside) {
  const std::string deep = "x = " + std::string(6000, '[') + std::string(6000, ']') + "\n";
  write_file(app() / "settings.toml", deep);
  const ChildRun r = run({}, {"PSX_HEADLESS=1"});
  EXPECT_EQ(r.status, kNoDiscStatus) << r.err;
  EXPECT_NE(r.err.find("Settings file ignored: settings.toml was refused by the settings reader, so ALL settings"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find((app() / "settings.toml").string() + ": nested deeper than"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("syntax error"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(app() / "settings.toml"));
  EXPECT_EQ(read_file(app() / "settings.toml.bad"), deep);
}

// The folder is looked at only: a start that does not play makes nothing,
// and the game's card set-up makes it, only where its parent is. One named
// under a medium that is gone is refused with why, and no chain of folders
// is made under its bare mount point.
TEST_F(HostStartupTest, MemoryCardFolderOption) {
  write_file(app() / "plain", "x");
  struct Row {
    const char* dir;
    const char* refusal;  // nullptr: taken (made when the game plays)
    const char* not_made;
    // A run without --headless has a window, and shows a box: through the
    // desktop's box helper, a stand-in here that keeps what it was shown.
    std::vector<std::string> run_as = {"--headless"};
  };
  const Row rows[] = {
      {"cards", nullptr, nullptr},
      {"stick/cards", nullptr, nullptr},  // an empty mount point: nothing made at the start
      {"pulled/cards/one", "its folder is gone", "pulled"},
      {"pulled/cards/one", "its folder is gone", "pulled", {"--launcher"}},
      {"pulled/cards/one", "its folder is gone", "pulled", {}},
      {"plain/below", "Not a directory", nullptr},
  };
  // The no-disc exit has the same status: start-up must stop at the refusal,
  // before it looks for a disc at all.
  const std::string no_disc = "trelvan: no disc image selected; exiting.";
  const fs::path boxes = dir_.path() / "boxes.txt";
  write_file(dir_.path() / "box-helper" / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + boxes.string() + "'\n");
  fs::permissions(dir_.path() / "box-helper" / "zenity", fs::perms::owner_all);
  const std::string path = "PATH=" + (dir_.path() / "box-helper").string() + ":/usr/bin:/bin";
  fs::create_directories(app() / "stick");
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.dir) + (r.run_as.empty() ? "" : " " + r.run_as[0]));
    std::vector<std::string> args = r.run_as;
    args.insert(args.end(), {"--memcard-dir", r.dir});
    const bool box = r.run_as.empty() || r.run_as[0] != "--headless";
    fs::remove(boxes);
    const ChildRun c = run(args, box ? std::vector<std::string>{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", path}
                                     : std::vector<std::string>{path});
    const std::string dir = (app() / r.dir).string();
    if (!r.refusal) {
      EXPECT_EQ(c.status, kNoDiscStatus) << c.err;
      // Looked at, not made: the game's card set-up makes it with its cards.
      EXPECT_FALSE(fs::exists(dir));
      EXPECT_NE(c.out.find("trelvan: CLI writable-state directory = " + dir + "\n"), std::string::npos) << c.out;
      EXPECT_NE(c.err.find(no_disc), std::string::npos) << c.err;
      continue;
    }
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find("trelvan: cannot create --memcard-dir " + dir + ": " + r.refusal + "\n"), std::string::npos)
        << c.err;
    EXPECT_EQ(c.err.find(no_disc), std::string::npos) << c.err;
    // Said where the player looks: a box before any window, with or without
    // the launcher; a headless run has standard error only.
    const std::string text = "The memory card folder " + dir + " given by --memcard-dir cannot be used: " +
                             r.refusal + ". Nothing was made there.";
    EXPECT_NE(c.err.find("Memory card folder not found: " + text + "\n"), std::string::npos) << c.err;
    const std::string shown = fs::exists(boxes) ? read_file(boxes) : "";
    EXPECT_EQ(shown.find("Memory card folder not found") != std::string::npos, box) << shown;
    EXPECT_EQ(shown.find("cannot be used: " + std::string(r.refusal)) != std::string::npos, box) << shown;
    if (r.not_made) {
      EXPECT_FALSE(fs::exists(app() / r.not_made));
    }
  }
}

TEST_F(HostStartupTest, GameConfigAndGameOptions) {
  struct Case { const char* name; std::string id; std::string options; const char* line; } cases[] = {
      {"two options", "SKRV", kTwoOptions,
       "trelvan: game options persistence armed (2 field(s)) -> {cards}/SKRV.options\n"},
      {"empty id", "", kOneOption,
       "trelvan: game options persistence armed (1 field(s)) -> {cards}/game.options\n"},
      {"broken options", "SKRV", kUnreadableOption,
       "trelvan: game_options.toml ignored: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(app() / "game.toml", game_toml(c.id));
    write_file(app() / "game_options.toml", c.options);
    const ChildRun r = run({"--headless", "--memcard-dir", "cards"});
    EXPECT_EQ(r.status, kNoDiscStatus) << r.err;
    EXPECT_NE(r.out.find("trelvan: loaded game config " + (app() / "game.toml").string() + " (Skarvel, " + c.id +
                         ")\n"), std::string::npos) << r.out << r.err;
    std::string line = c.line;
    if (size_t at = line.find("{cards}"); at != std::string::npos) line.replace(at, 7, (app() / "cards").string());
    EXPECT_NE((r.out + r.err).find(line), std::string::npos) << r.out << r.err;
  }
}

// The code generator project named by its variable is the game, wherever the
// program starts: its game.toml is read, over one in the working folder or
// beside the executable.
TEST_F(HostStartupTest, TheProjectNamedByItsVariableIsTheGame) {
  const fs::path project = dir_.path() / "project";
  write_file(project / "game.toml", game_toml("PROJ"));
  write_file(project / "trelvan" / "trelvan_cli.py", "");
  const std::vector<std::string> env = {"SKARVEL_PROJECT_ROOT=" + project.string()};
  struct Case {
    const char* name;
    bool other_configs;  // game.toml in the working folder and beside the executable
  } cases[] = {{"no other configuration", false}, {"others in the working folder and beside the program", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_configs) {
      write_file(work() / "game.toml", game_toml("WORK"));
      write_file(app() / "game.toml", game_toml("APPD"));
    }
    const ChildRun r = run({"--headless"}, env);
    EXPECT_EQ(r.status, kNoDiscStatus) << r.err;
    EXPECT_NE(r.out.find("trelvan: loaded game config " + (project / "game.toml").string() + " (Skarvel, PROJ)\n"),
              std::string::npos) << r.out << r.err;
  }
  // Without the variable the working folder's configuration is read as before.
  const ChildRun r = run({"--headless"});
  EXPECT_NE(r.out.find("trelvan: loaded game config " + (work() / "game.toml").string() + " (Skarvel, WORK)\n"),
            std::string::npos) << r.out << r.err;
  // A named folder that holds no project: the project around the working
  // folder is not read in its place; a game.toml that is no project still is.
  const std::vector<std::string> nowhere = {"SKARVEL_PROJECT_ROOT=" + (dir_.path() / "nowhere").string()};
  const ChildRun plain = run({"--headless"}, nowhere);
  EXPECT_NE(plain.out.find("trelvan: loaded game config " + (work() / "game.toml").string()), std::string::npos)
      << plain.out << plain.err;
  write_file(work() / "trelvan" / "trelvan_cli.py", "");
  const ChildRun named = run({"--headless"}, nowhere);
  EXPECT_EQ(named.out.find("trelvan: loaded game config"), std::string::npos) << named.out << named.err;
}

TEST_F(HostStartupTest, OverlayWorkerStartsAndJoins) {
  write_file(app() / "game.toml", game_toml("SKRV", kOverlayCache));
  const ChildRun r = run({"--headless"});
  EXPECT_EQ(r.status, kNoDiscStatus) << r.err;
  EXPECT_EQ(r.err.find("overlay cache init failed"), std::string::npos) << r.err;
}

// The fixtures are what they claim to a second TOML reader: the broken ones
// fail there too, the others (an unreadable option value included) parse.
TEST_F(HostStartupTest, FixturesAsASecondReaderSeesThem) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"game", game_toml("SKRV"), true},
      {"game without id", game_toml(""), true},
      {"game with overlay cache", game_toml("SKRV", kOverlayCache), true},
      {"two options", kTwoOptions, true},
      {"one option", kOneOption, true},
      {"unreadable option", kUnreadableOption, true},
      {"broken game", kBrokenGameConfig, false},
      {"broken settings", kBrokenSettings, false},
  };
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    files.push_back(dir_.path() / (std::to_string(files.size()) + ".toml"));
    write_file(files.back(), c.text);
  }
  const std::string verdicts = config_test::tomllib_verdicts(dir_.path(), files);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string line = (cases[i].valid ? "ok " : "bad ") + files[i].string() + "\n";
    EXPECT_NE(verdicts.find(line), std::string::npos) << cases[i].name << "\n" << verdicts;
  }
}

}  // namespace

namespace {

void throwing_worker(const HostOverlayWorkerInputs&) { throw std::runtime_error("overlay capture path exceeds runtime limit"); }

// Shows what the worker was given, on standard error.
void reporting_worker(const HostOverlayWorkerInputs& in) {
  std::fprintf(stderr, "inputs: id=%s config=%s blocks=%zu first=%08X backend=%s cmd=%d:%s tcc=%d history=%d:%s\n",
               in.game_id.c_str(), fs::path(in.config_path).filename().c_str(), in.native_block.size(),
               in.native_block.empty() ? 0u : in.native_block[0], in.backend.c_str(), in.compile_cmd_given ? 1 : 0,
               in.compile_cmd.c_str(), in.compile_cmd_tcc_given ? 1 : 0, in.capture_history ? 1 : 0,
               in.capture_history_dir.c_str());
}

// The worker's inputs and its exception reach main: the sequence runs in a
// forked child with the seam set, its standard error in a file. The last
// row runs the built-in worker beside an executable folder 800 characters
// deep, where even the default capture store is refused.
TEST(HostStartupWorker, InputsAndAnEscapingException) {
  test_support::TempDir dir("host-startup-worker");
  std::string deep = dir.str("deep");
  while (deep.size() < 800) deep += "/" + std::string(100, 'x');
  write_file(fs::path(deep) / "game.toml", game_toml("SKRV", kOverlayCache));
  write_file(dir.path() / "app/game.toml",
             game_toml("SKRV", std::string(kOverlayCache) +
                                   "overlay_native_block = [\"80010000\", \"80020000\"]\noverlay_backend = \"tcc\"\n"
                                   "overlay_autocompile_cmd = \"make overlays\"\noverlay_autocompile_cmd_tcc = \"\"\n"
                                   "overlay_capture_history = true\noverlay_capture_persist_dir = \"history\"\n"));
  const fs::path err = dir.path() / "stderr.txt";
  const std::string app = dir.str("app");
  const char* kStoreRefused = "trelvan: overlay cache init failed: overlay capture path exceeds runtime limit\n";
  struct Case {
    HostOverlayWorkerBody body;
    const std::string& folder;
    int status;
    const char* line;
  } cases[] = {
      {nullptr, app, kNoDiscStatus, "loader: active=1 blocked=1,1,0\n"},
      {reporting_worker, app, kNoDiscStatus,
       "inputs: id=SKRV config=game.toml blocks=2 first=80010000 backend=tcc cmd=1:make overlays tcc=0 "
       "history=1:history\n"},
      {throwing_worker, app, 1, kStoreRefused},
      {nullptr, deep, 1, kStoreRefused},
  };
  for (const Case& c : cases) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(fd, 2);
      dup2(null_fd, 1);
      unsetenv("PSX_HEADLESS");
      unsetenv("PSX_OVERLAY_CAPTURES");
      unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
      setenv("APPIMAGE", (c.folder + "/skarvel").c_str(), 1);
      host_set_overlay_worker_body(c.body);
      std::string a0 = "skarvel", a1 = "--headless";
      char* argv[] = {a0.data(), a1.data(), nullptr};
      const int rc = host_main(2, argv);
      if (!c.body)  // the built-in worker starts the overlay loader with the configured block list
        std::fprintf(stderr, "loader: active=%d blocked=%d,%d,%d\n", overlay_loader_is_active(),
                     overlay_native_blocked(0x80010000), overlay_native_blocked(0x00020000),
                     overlay_native_blocked(0x80030000));
      std::fflush(nullptr);
      _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::string text = read_file(err);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    if (!c.body && &c.folder == &app) {
      EXPECT_EQ(text.find("overlay cache init failed"), std::string::npos) << text;
    }
  }
}

}  // namespace

