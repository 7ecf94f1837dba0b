// The launcher frame's CPU cost: draw_ui plus ImGui's render (the draw
// lists), with the launcher's font, on the real driver (Mesa llvmpipe under
// SDL's offscreen driver, hidden window), at 1100 x 880. Goal for each view:
// within a tenth of an NTSC frame (1.67 ms), so the launcher idles cheaply.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdlib>
#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace {

using namespace TrelvanV4;

constexpr int kWidth = 1100, kHeight = 880;
constexpr const char* kFont = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";

struct Session {
  LauncherPlatform p{};
  bool ok = false;
  LauncherTheme theme = launcher_theme_by_name("psx");
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  Session() {
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LQX_TEST_HIDDEN", "1", 1);
    setenv("LQX_FORCE_USABLE_BOUNDS", "4000x3000", 1);
    unsetenv("LQX_SCRIPT");
    launcher_platform_set_quit_sdl(1);
    ok = launcher_platform_open(&p, "launcher-views-bench", kWidth, kHeight) == 1;
    if (!ok) return;
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplOpenGL3_Init("#version 330");
    g_th = &theme;
    apply_scale(&theme, 1.0f, kFont, "", "", "");
    RiravuLauncherCConfig config{};
    config.system_name = "PLAYSTATION";
    config.platform_id = "psx";
    config.media_noun = "Disc";
    config.players = 8;
    launcher_model_init(m.get(), nullptr, &config, nullptr);
    m->settings.multitap = 1;  // all eight players on the dashboard
  }
  ~Session() {
    if (ok) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui::DestroyContext();
      g_ui_font = nullptr;
      g_th = nullptr;
    }
    launcher_platform_close(&p);
  }
  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(kWidth), float(kHeight));
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw_ui(m.get(), &theme, float(kWidth), 0);
    ImGui::Render();
  }
};

void run_view(benchmark::State& state, int view) {
  Session s;
  if (!s.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  s.m->view = view;
  // Layouts that take their size from the last frame settle first.
  for (int i = 0; i < 3; ++i) s.frame();
  for (auto _ : state) s.frame();
  state.counters["players"] = double(launcher_model_visible_player_count(s.m.get()));
}

void BM_DrawUiDashboardEightPlayers(benchmark::State& state) { run_view(state, LAUNCHER_VIEW_DASHBOARD); }
BENCHMARK(BM_DrawUiDashboardEightPlayers)->Unit(benchmark::kMicrosecond);

void BM_DrawUiSettings(benchmark::State& state) { run_view(state, LAUNCHER_VIEW_SETTINGS); }
BENCHMARK(BM_DrawUiSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
