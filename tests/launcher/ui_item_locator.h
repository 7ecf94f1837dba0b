// Finds where a view drew an item, for view checks that click it: ImGui 1.86
// keeps no record of item rectangles, so the pointer walks a column one
// frame per step until ImGui reports the item hovered. ImGui marks the hover
// of a disabled item, which makes this also the check that an item is
// enabled.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <optional>

#include "ui_frame_fixture.h"

namespace launcher_test {

// The first window whose name contains `part` (a child's name is its
// parent's, "/", its id and a hash), or null.
inline ImGuiWindow* find_window(const char* part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::strstr(w->Name, part)) return w;
  return nullptr;
}

// The y at which the item `id` (enabled or not) is hovered with the pointer at x, walking
// from y0 to y1 in `step`s; none when no step hovers it.
inline std::optional<float> hover_scan_y(UiFrames& ui, const std::function<void()>& body, ImGuiID id, float x,
                                         float y0, float y1, float step = 2.0f) {
  for (float y = y0; y <= y1; y += step) {
    ui.io().MousePos = ImVec2(x, y);
    ui.frame(body);
    if (GImGui->HoveredId == id) return y;
  }
  return std::nullopt;
}

// Whether the item `id`, enabled, is under the pointer at `pos`.
inline bool hovers_enabled(UiFrames& ui, const std::function<void()>& body, ImGuiID id, ImVec2 pos) {
  ui.io().MousePos = pos;
  ui.frame(body);
  return GImGui->HoveredId == id && !GImGui->HoveredIdDisabled;
}

// One frame's text including what popups, modals and tooltips drew. ImGui
// 1.86 ends logging, and empties its log buffer, whenever a window that is
// not a child ends; logging to a stream instead keeps what was written up to
// that point, so the first such window's text is all there.
inline std::string frame_with_popups(UiFrames& ui, const std::function<void()>& body) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  if (!mem) return {};
  ui.frame([&] {
    ImGui::LogFinish();
    ImGui::LogToTTY();
    GImGui->LogFile = mem;
    body();
    if (GImGui->LogEnabled && GImGui->LogFile == mem) ImGui::LogFinish();
  });
  std::fclose(mem);
  std::string text(buf ? buf : "", len);
  std::free(buf);
  return text;
}

}  // namespace launcher_test
