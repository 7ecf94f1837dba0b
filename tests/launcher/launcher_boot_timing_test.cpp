// Boot timing marks: which variable switches them on, the line each mark
// prints, and that the choice is made once per process. Each case runs in a
// child of its own, because the first mark of a process fixes the choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_model.h"
#include "support/bounded_child.h"

namespace {

struct Case {
  const char* psx;  // PSX_LAUNCHER_BOOT_TIMING; null unset
  const char* lqx;  // LQX_BOOT_TIMING; null unset
  bool on;
};

// The marks' lines a child prints with the variables set as the case says.
std::string marks_printed(const Case& c, const std::vector<const char*>& labels,
                          const char* psx_later = nullptr) {
  const test_support::BoundedRun r = test_support::run_bounded([&](int fd) {
    dup2(fd, 2);
    c.psx ? setenv("PSX_LAUNCHER_BOOT_TIMING", c.psx, 1) : unsetenv("PSX_LAUNCHER_BOOT_TIMING");
    c.lqx ? setenv("LQX_BOOT_TIMING", c.lqx, 1) : unsetenv("LQX_BOOT_TIMING");
    for (size_t i = 0; i < labels.size(); ++i) {
      launcher_boot_timing_mark(labels[i]);
      if (i == 0 && psx_later) setenv("PSX_LAUNCHER_BOOT_TIMING", psx_later, 1);
    }
    return 0;
  });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0);
  return r.output;
}

TEST(LauncherBootTiming, TheFirstVariableWinsUnlessUnsetOrEmpty) {
  const Case cases[] = {
      {"1", nullptr, true},   {"yes", "0", true},     {"0", "1", false},     {"0000", nullptr, false},
      {"", "1", true},        {nullptr, "1", true},   {nullptr, "0", false}, {"", "", false},
      {nullptr, nullptr, false}, {"", nullptr, false}, {"00", "1", false},
  };
  for (const Case& c : cases) {
    const std::string out = marks_printed(c, {"host:main_enter"});
    EXPECT_EQ(!out.empty(), c.on) << (c.psx ? c.psx : "(unset)") << " / " << (c.lqx ? c.lqx : "(unset)");
  }
}

TEST(LauncherBootTiming, EveryMarkPrintsOneLineInOrder) {
  const std::string out = marks_printed({"1", nullptr, true}, {"rui:run_window:enter", "", nullptr, "host:after"});
  const std::regex line(R"(\[boot-timing\] \+ *[0-9]+\.[0-9] ms  total  *[0-9]+\.[0-9] ms  (.*)\n)");
  std::vector<std::string> labels;
  std::string rest = out;
  std::smatch m;
  while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
    labels.push_back(m[1]);
    rest = m.suffix();
  }
  EXPECT_EQ(rest, "") << out;
  const std::vector<std::string> want = {"rui:run_window:enter", "?", "?", "host:after"};
  EXPECT_EQ(labels, want);
  // The first mark is both the start and the previous mark.
  EXPECT_EQ(out.rfind("[boot-timing] +    0.0 ms  total     0.0 ms  rui:run_window:enter\n", 0), 0u) << out;
}

TEST(LauncherBootTiming, TheChoiceIsKeptForTheProcess) {
  EXPECT_EQ(marks_printed({"0", nullptr, false}, {"a", "b"}, "1"), "");
  const std::string out = marks_printed({"1", nullptr, true}, {"a", "b"}, "0");
  EXPECT_NE(out.find("  a\n"), std::string::npos);
  EXPECT_NE(out.find("  b\n"), std::string::npos) << "switching the variable off later changes nothing";
}

void play_at_once(TrelvanV4::LauncherPlatform*, TrelvanV4::LauncherModel* m, void*) { m->exit_action = 1; }

// A launcher window run in a child of its own, its standard error read back:
// the PlayStation record as `config` has it, the frame hook given.
test_support::BoundedRun window_in_child(const char* folder, TrelvanV4::LauncherFrameHook hook,
                                         RiravuLauncherCConfig config, bool timing) {
  launcher_test::LauncherFolders folders(folder);
  const std::string config_path = folders.dir().str("config.ini");
  return test_support::run_bounded([&](int fd) {
    dup2(fd, 2);
    if (timing) setenv("PSX_LAUNCHER_BOOT_TIMING", "1", 1);
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LQX_FORCE_USABLE_BOUNDS", "4000x4000", 1);
    unsetenv("RIRAVU_NETPLAY_LAUNCH");
    unsetenv("RIRAVU_UI_PICKER_SELFTEST");
    unsetenv("LQX_SCRIPT");
    TrelvanV4::launcher_backend_set_frame_hook(hook, nullptr);
    config.system_name = "PLAYSTATION";
    config.config_path = config_path.c_str();
    RiravuLauncherCSettings settings{};
    char out[64];
    return riravu_launcher_run_window("t", &settings, &config, "", "", out, sizeof out);
  });
}

TEST(LauncherBootTiming, ALauncherRunMarksItsStepsInOrder) {
  const test_support::BoundedRun r = window_in_child("launcher-boot-timing", play_at_once, {}, true);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> labels;
  const std::regex mark(R"(\[boot-timing\] [^\n]*ms  ([^\n]*)\n)");
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), mark), end; it != end; ++it)
    labels.push_back((*it)[1]);
  const std::vector<std::string> want = {"rui:run_window:enter",  "rui:platform_open:begin",
                                         "rui:platform_open:window+gl_ready", "rui:model+binds_ready",
                                         "rui:backend_run:begin", "rui:imgui_gl_ready",
                                         "rui:textures_loaded",   "rui:fonts_built",
                                         "rui:first_swap",        "rui:action_requested",
                                         "rui:input_closed",      "rui:backend_closed",
                                         "rui:platform_closed"};
  EXPECT_EQ(labels, want) << r.output;
}

// The toolchain of a code generator project is probed (tools run, a
// program compiled) on a thread of its own: the launcher's first frame comes
// while the probe still runs, the page saying it checks. The probe here
// answers only once a frame was drawn, so a launcher that waited for it
// before its first frame would never draw one.
std::atomic<bool> s_probe_released{false};
std::atomic<bool> s_probe_started{false};

int probe_until_first_frame() {
  s_probe_started = true;
  for (int i = 0; i < 20000 && !s_probe_released; ++i) usleep(1000);
  return 1;
}

void first_frame_seen(TrelvanV4::LauncherPlatform*, TrelvanV4::LauncherModel* m, void*) {
  if (s_probe_released) return;
  std::fprintf(stderr, "first frame: probing=%d ready=%d started=%d\n", m->toolchain_probing, m->toolchain_ready,
               s_probe_started ? 1 : 0);
  s_probe_released = true;
  m->exit_action = 2;
}

TEST(LauncherBootTiming, AProjectsFirstFrameDoesNotWaitForTheToolchainProbe) {
  RiravuLauncherCConfig config{};
  config.codegen_host = 1;
  config.setup_required = 1;
  config.offer_toolchain = 1;
  config.toolchain_ready = probe_until_first_frame;
  const test_support::BoundedRun r = window_in_child("launcher-boot-probe", first_frame_seen, config, false);
  ASSERT_TRUE(r.ended) << r.output;
  EXPECT_NE(r.output.find("first frame: probing=1 ready=0"), std::string::npos) << r.output;
}

}  // namespace
