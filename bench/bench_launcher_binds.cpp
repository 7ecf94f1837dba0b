// The launcher's per-frame pad assignment on the PlayStation profile: eight
// gamepad players on eight connected pads, each pad already assigned and
// named, so a frame changes nothing (input.ini is not rewritten). Goal: the
// reported time per call under 1% of a 60 Hz frame, 167 us.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_model.h"
#include "support/temp_dir.h"

namespace {

using namespace TrelvanV4;

void BM_SyncPsxPadSourcesSteady(benchmark::State& state) {
  test_support::TempDir dir("bench-launcher-binds");
  const std::string config = dir.str("config.ini");
  const std::string keybinds = dir.str("keybinds.ini");
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  m->profile = &kSystemProfilePsx;
  m->players = kLauncherPlayers;
  m->settings.multitap = 1;
  launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());

  LauncherGamepadInfo pads[kLauncherPlayers] = {};
  for (int i = 0; i < kLauncherPlayers; ++i) {
    pads[i].instance_id = u32(i + 3);
    std::snprintf(pads[i].name, sizeof pads[i].name, "Bench Pad %d", i + 1);
    std::snprintf(pads[i].guid, sizeof pads[i].guid, "03000000%04x0000%04x000001000000", 0x1000 + i, 0x2000 + i);
    m->settings.source[i] = 2;
  }
  // The first frames assign and name every pad; the timed ones find nothing to do.
  launcher_binds_sync_psx_pad_sources(m.get(), pads, kLauncherPlayers);
  launcher_binds_prepare_psx_launch(m.get(), pads, kLauncherPlayers);
  launcher_binds_sync_psx_pad_sources(m.get(), pads, kLauncherPlayers);
  for (int i = 0; i < kLauncherPlayers; ++i) {
    if (std::strncmp(m->settings.guid[i], pads[i].guid, sizeof pads[i].guid) != 0) {
      state.SkipWithError("a player did not keep its own pad");
      return;
    }
  }

  for (auto _ : state) {
    launcher_binds_sync_psx_pad_sources(m.get(), pads, kLauncherPlayers);
    benchmark::DoNotOptimize(m->pad_instance_id);
    benchmark::ClobberMemory();
  }
  g_launcher_config_path = nullptr;
  g_launcher_keybinds_path = nullptr;
}
BENCHMARK(BM_SyncPsxPadSourcesSteady)->Unit(benchmark::kMicrosecond);

}  // namespace
