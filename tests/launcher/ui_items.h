// Finds where a widget of the last frames sits, so a check can press it with
// a real click (ImGui::ActivateItem would also fire a disabled button). The
// widget is named by its window and the ID path below it, as the view code
// spells them ("Up"; a row's PushID text and "##row"). Its rectangle comes
// from ImGui's own navigation record: for one frame the widget is made the
// navigation target, and ImGui stores the rectangle it was laid out in.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <initializer_list>

#include "ui_frame_fixture.h"
#include "zenity_standin.h"

namespace launcher_test {

// The window called `name`, or the child window made by BeginChild(`name`)
// (ImGui names it "<parent>/<name>_<id>"), drawn in the last frame; null
// when none was.
inline ImGuiWindow* ui_find_window(const char* name) {
  const size_t len = std::strlen(name);
  for (ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active) continue;
    // A window titled "Title###id" is found by "###id", as ImGui finds it.
    if (!std::strcmp(w->Name, name) || (!std::strncmp(name, "###", 3) && w->ID == ImHashStr(name))) return w;
    const char* slash = std::strrchr(w->Name, '/');
    if (slash && !std::strncmp(slash + 1, name, len) && slash[1 + len] == '_') return w;
  }
  return nullptr;
}

// One step of an ID path: a text (a label, PushID of a text) or a number
// (PushID of an int).
struct UiIdPart {
  UiIdPart(const char* t) : text(t) {}
  UiIdPart(int n) : number(n) {}
  const char* text = nullptr;
  int number = 0;
};

// The ID of the widget reached from the window through these steps.
inline ImGuiID ui_item_id(const ImGuiWindow* w, std::initializer_list<UiIdPart> path) {
  ImGuiID id = w->ID;
  for (const UiIdPart& part : path)
    id = part.text ? ImHashStr(part.text, 0, id) : ImHashData(&part.number, sizeof part.number, id);
  return id;
}

// The widget's rectangle in screen units after one more frame of `body`;
// false when the window or the widget was not drawn.
inline bool ui_item_rect(UiFrames& ui, const char* window, std::initializer_list<UiIdPart> path,
                         const std::function<void()>& body, ImRect* out) {
  ImGuiWindow* w = ui_find_window(window);
  if (!w) return false;
  const ImGuiID id = ui_item_id(w, path);
  ImGuiContext& g = *GImGui;
  ImGui::SetFocusID(id, w);
  // A pending "focus the first widget" of a window that just appeared would
  // take the navigation target back.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
  w->NavRectRel[0] = ImRect();
  ui.frame(body);
  if (g.NavId != id || !g.NavIdIsAlive) return false;
  *out = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
  return out->GetWidth() > 0 && out->GetHeight() > 0;
}

// Whether the widget takes the pointer: the pointer rests on its middle for a
// frame and ImGui says whether the item it found there is disabled. False
// also when the widget was not drawn.
inline bool ui_item_enabled(UiFrames& ui, const char* window, std::initializer_list<UiIdPart> path,
                            const std::function<void()>& body) {
  ImRect r;
  ImGuiWindow* w = ui_find_window(window);
  if (!w || !ui_item_rect(ui, window, path, body, &r)) return false;
  const ImGuiID id = ui_item_id(w, path);
  ui.io().MousePos = r.GetCenter();
  ui.frame(body);
  return GImGui->HoveredId == id && !GImGui->HoveredIdDisabled;
}

// A real click in the middle of the widget; false when it was not drawn.
inline bool ui_click_item(UiFrames& ui, const char* window, std::initializer_list<UiIdPart> path,
                          const std::function<void()>& body) {
  ImRect r;
  if (!ui_item_rect(ui, window, path, body, &r)) return false;
  ui.click(r.GetCenter(), body);
  return true;
}

// A real click on a pick's button (the mouse's road to the desktop dialog,
// with MousePicks), then the frames of `body` until the dialog the click
// opened has answered; false when the widget was not drawn.
inline bool ui_click_and_pick(UiFrames& ui, const char* window, std::initializer_list<UiIdPart> path,
                              const std::function<void()>& body, TrelvanV4::LauncherModel* m) {
  if (!ui_click_item(ui, window, path, body)) return false;
  clicked_pick_answered(m, [&] { ui.frame(body); });
  return true;
}

}  // namespace launcher_test
