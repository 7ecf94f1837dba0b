// The launcher's UI loop on the real driver (Mesa llvmpipe under SDL's
// offscreen driver, hidden window). Goals, each within one 60 Hz frame
// (16.7 ms): a font rebuild with 100 colour-emoji sprites, and one loop
// frame when an event is already waiting (no idle wait).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher_bench_window.h"

namespace {

using namespace TrelvanV4;

struct Window : LauncherBenchWindow {
  Window() : LauncherBenchWindow("launcher-bench") {}
};

std::string utf8(u32 cp) {
  return {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
          char(0x80 | (cp & 0x3F))};
}

void BM_ApplyScaleWith100Sprites(benchmark::State& state) {
  Window w;
  if (!w.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  ImGui::CreateContext();
  ImGui_ImplOpenGL3_Init("#version 330");
  const LauncherTheme theme = launcher_theme_by_name("psx");
  apply_scale(&theme, 1.0f, "", "", "", "");
  // A few code points of the block are not emoji: take them until 100 cached.
  for (u32 cp = 0x1F300; cp < 0x1F5FF && g_emoji_sprites.size() < 100; ++cp) {
    char out[32];
    emoji_display(utf8(cp).c_str(), out, sizeof out);
  }
  for (auto _ : state) apply_scale(&theme, 1.0f, "", "", "", "");
  state.counters["sprites"] = double(g_emoji_sprites.size());
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  emoji_sprites_reset();
  g_emoji_px = 0;
}
BENCHMARK(BM_ApplyScaleWith100Sprites)->Unit(benchmark::kMillisecond);

// Keeps an event queued so the loop's wait returns at once.
void push_event(LauncherPlatform*, LauncherModel*, void*) {
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  SDL_PushEvent(&e);
}

void BM_LoopFrameWithoutWaiting(benchmark::State& state) {
  Window w;
  if (!w.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  constexpr int kFrames = 20;
  setenv("LQX_SMOKE_FRAMES", std::to_string(kFrames).c_str(), 1);
  auto m = std::make_unique<LauncherModel>();
  RiravuLauncherCConfig config{};
  config.system_name = "PLAYSTATION";
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  const LauncherTheme theme = launcher_theme_by_name("psx");
  launcher_backend_set_frame_hook(push_event, nullptr);
  for (auto _ : state) {
    m->exit_action = 0;
    w.p.close_requested = 0;
    push_event(nullptr, nullptr, nullptr);
    launcher_backend_run(&w.p, m.get(), &theme);
  }
  state.counters["s_per_frame"] =
      benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  launcher_backend_set_frame_hook(nullptr, nullptr);
  unsetenv("LQX_SMOKE_FRAMES");
}
BENCHMARK(BM_LoopFrameWithoutWaiting)->Unit(benchmark::kMillisecond);

}  // namespace
