// The launcher's built-in file browser over a folder of 10,000 files, the
// directory in the page cache. Goal: a browser frame within a quarter of a
// 59.94 Hz frame (4.17 ms). Listing, matching and sorting that folder costs
// more than that, so the browser keeps its listing and reads the folder again
// only when asked, when the folder or request changes, or after a second:
// the first benchmark is the ordinary frame (goal), the second the frame
// that reads the folder again (once a second at most).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "launcher/launcher_text.h"
#include "launcher/launcher_views.h"
#include "support/temp_dir.h"

namespace {

using namespace TrelvanV4;

void browser_frames(benchmark::State& state, bool relist) {
  test_support::TempDir dir("skarvel-browser-bench");
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Track %05d.%s", (i * 7919) % 10000, i % 2 ? "cue" : "BIN");
    std::ofstream(dir.str(name)).put('x');
  }
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1100, 880);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  const LauncherTheme theme = launcher_theme_by_name("psx");

  g_picker = BuiltinPickerState{};
  g_picker.open = 1;
  g_picker.mode = kPickOpenFile;
  g_picker.patterns = {"*.cue", "*.bin"};
  g_picker.description = "Disc images";
  copy_str(g_picker.folder, sizeof g_picker.folder, dir.str().c_str());
  for (auto _ : state) {
    if (relist) g_picker.refresh = 1;
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(900, 700));
    ImGui::Begin("browser");
    draw_builtin_rom_picker_contents(&theme, false);
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  g_picker = BuiltinPickerState{};
  ImGui::DestroyContext();
}
void BM_BrowserFrameOver10000Files(benchmark::State& state) { browser_frames(state, false); }
BENCHMARK(BM_BrowserFrameOver10000Files)->Unit(benchmark::kMillisecond);

void BM_BrowserFrameReadingTheFolderAgain(benchmark::State& state) { browser_frames(state, true); }
BENCHMARK(BM_BrowserFrameReadingTheFolderAgain)->Unit(benchmark::kMillisecond);

}  // namespace
