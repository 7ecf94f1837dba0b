#include "launcher/launcher_entry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int s_preserve_sdl = 0;

// -1 until the first mark reads the environment.
int s_timing_on = -1;
std::chrono::steady_clock::time_point s_first, s_last;

bool timing_switch_on() {
  const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
  if (!v || !*v) v = std::getenv("LQX_BOOT_TIMING");
  return v && *v && *v != '0';
}

}  // namespace

int riravu_launcher_run_window(const char*, RiravuLauncherCSettings*, const RiravuLauncherCConfig*, const char*,
                               const char*, char*, int) {
  return 2;
}

void riravu_launcher_set_preserve_sdl(int preserve) { s_preserve_sdl = preserve ? 1 : 0; }

int riravu_launcher_preserves_sdl(void) { return s_preserve_sdl; }

void launcher_boot_timing_mark(const char* label) {
  if (s_timing_on < 0) s_timing_on = timing_switch_on() ? 1 : 0;
  if (!s_timing_on) return;
  const auto now = std::chrono::steady_clock::now();
  if (s_first == std::chrono::steady_clock::time_point{}) s_first = s_last = now;
  using Ms = std::chrono::duration<double, std::milli>;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", Ms(now - s_last).count(),
               Ms(now - s_first).count(), label && *label ? label : "?");
  std::fflush(stderr);
  s_last = now;
}

int launcher_netplay_room_size(const RiravuLauncherCNetplayCallbacks*, int) { return 0; }

void launcher_netplay_player_name(const RiravuLauncherCNetplayCallbacks*, char*, int) {}
