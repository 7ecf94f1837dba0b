// One Mods page frame through the mod runtime's real provider with 100
// installed packages of 10 features each, on each tab: building the frame
// (every record fetched, sorted and laid out) must fit in a quarter of a
// 59.94 Hz frame (4.17 ms), so the page leaves the rest of the frame to the
// launcher. The GPU's drawing of the frame is not part of it.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_views.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_runtime_state.h"
#include "launcher_bench_window.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;

constexpr int kPackages = 100;
constexpr int kFeaturesPerPackage = 10;
constexpr double kGoalMs = 1000.0 / 59.94 / 4.0;

struct Window : LauncherBenchWindow {
  Window() : LauncherBenchWindow("mods-page-bench") {}
};

// 100 packages of 10 features (two options each) under a fresh mods root.
bool write_catalogue(const fs::path& root) {
  for (int p = 0; p < kPackages; ++p) {
    const std::string id = "pack" + std::to_string(1000 + p);
    std::string text = "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Package " +
                       std::to_string(p) + "\"\nauthor = \"Maker\"\n[[target]]\ngame_id = \"SLUS-00001\"\n";
    for (int f = 0; f < kFeaturesPerPackage; ++f) {
      const std::string fid = "feature" + std::to_string(f);
      text += "[[feature]]\nid = \"" + fid + "\"\nname = \"Feature " + std::to_string(f) + "\"\ngroup = \"Group " +
              std::to_string(f % 3) + "\"\ndefault_enabled = " + (f % 2 ? "true" : "false") + "\n";
      text += "[[option]]\nfeature = \"" + fid + "\"\nid = \"" + fid + "_level\"\nlabel = \"Level\"\ntype = "
              "\"integer\"\nmin = 0\nmax = 10\ndefault = 5\n";
      text += "[[option]]\nfeature = \"" + fid + "\"\nid = \"" + fid + "_on\"\nlabel = \"On\"\ntype = \"boolean\"\n"
              "default = \"true\"\n";
    }
    const fs::path folder = root / "installed" / id / "1.0.0";
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.toml") << text;
  }
  RuntimeMods& mods = mod_runtime_state();
  mods.manager.set_root(root);
  std::string error;
  if (!mods.manager.scan(&error)) return false;
  mods.game_id = "SLUS-00001";
  mods.initialized = true;
  return true;
}

void BM_ModsPageFrame(benchmark::State& state) {
  const int tab = int(state.range(0));
  const bool hide = state.range(1) != 0;
  Window w;
  if (!w.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  char tmpl[] = "/tmp/skarvel-mods-page-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path root = fs::path(tmpl) / "mods";
  mod_runtime_state() = RuntimeMods();
  if (!write_catalogue(root)) {
    state.SkipWithError("scan failed");
    fs::remove_all(tmpl);
    return;
  }
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplOpenGL3_Init("#version 330");
  const LauncherTheme theme = launcher_theme_by_name("psx");
  auto m = std::make_unique<LauncherModel>();
  m->mod_provider = mod_runtime_launcher_provider();
  // With hidden features concealed, every package's listing asks for the
  // features again.
  mod_runtime_set_hide_hidden_features(hide);
  m->mod_tab = u8(tab);
  // The selected feature and package have options, files and details.
  m->mod_selected_feature = 5;
  m->mod_selected_package = 5;
  auto frame = [&] {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 880));
    ImGui::Begin("##mods", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_mods_page(m.get(), &theme);
    ImGui::End();
    ImGui::Render();
  };
  frame();  // fonts and windows settle
  for (auto _ : state) frame();
  state.counters["goal_ms"] = kGoalMs;
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  mod_runtime_state() = RuntimeMods();
  mod_runtime_set_hide_hidden_features(false);
  fs::remove_all(tmpl);
}
BENCHMARK(BM_ModsPageFrame)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"tab", "hide"})->Unit(benchmark::kMillisecond);

}  // namespace
