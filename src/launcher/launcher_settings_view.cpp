// The settings page (view 1) and the controller page (view 2): thin layouts
// over the panels the profile lists. Settings go in two columns when the
// widest video row fits twice beside its control, with video on the left
// and the rest stacked on the right; cards of a known size keep a fixed
// height so the two columns line up.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_frame.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr float kFixedCardHeight = 240.0f;
// The widest label of the video card, and the room its control needs.
constexpr const char* kWidestVideoLabel = "Affine background smoothing";
constexpr float kControlRoom = 150.0f;

bool is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

}  // namespace

void draw_settings_view(LauncherModel* m, const LauncherTheme* th) {
  if (m->settings_file) {
    ImGui::TextDisabled("%s", launcher_i18n_text("Changes are saved when you press Play or close the launcher."));
    ImGui::Spacing();
  }
  const float g = th->space_m;
  const float w = ImGui::GetContentRegionAvail().x;
  const float t = ImGui::CalcTextSize(kWidestVideoLabel).x;
  const bool two = t + kControlRoom + 3.0f * g <= (w - g) / 2.0f;
  g_settings_two_col = two;
  const float cw = two ? (w - g) / 2.0f : w;
  const bool grows_video = video_card_grows(m);
  const bool fixed_audio = !audio_card_grows(m);

  const LauncherSystemProfile* prof = m->profile;
  const char* const* list = prof ? prof->settings_panels : nullptr;
  const int count = prof ? prof->settings_panel_count : 0;
  const LauncherPanel* video = view_panel(m, list, count, "video");
  const LauncherPanel* audio = view_panel(m, list, count, "audio");
  const LauncherPanel* hotkeys = view_panel(m, list, count, "hotkeys");
  const bool psx = prof && is(prof->id, "psx");

  const float x0 = ImGui::GetCursorScreenPos().x;
  float left_bottom = ImGui::GetCursorScreenPos().y, right_bottom = left_bottom, xr = x0;
  bool left_open = false, right_open = false;
  if (video) {
    layout_child_begin("set_l", cw, two && !grows_video ? kFixedCardHeight : 0.0f);
    video->draw(m, th);
    left_bottom = layout_child_end();
    left_open = true;
  }
  if (audio) {
    if (video) {
      if (two)
        ImGui::SameLine(0.0f, g);
      else
        ImGui::SetCursorScreenPos(ImVec2(x0, left_bottom + g));
    }
    xr = ImGui::GetCursorScreenPos().x;
    layout_child_begin("set_r", cw, two && fixed_audio ? kFixedCardHeight : 0.0f);
    audio->draw(m, th);
    right_bottom = layout_child_end();
    right_open = true;
  }
  bool placed = false, hotkeys_placed = false;
  for (int i = 0; i < count; ++i) {
    const char* id = list[i];
    if (!id || !*id || is(id, "video") || is(id, "audio") || (is(id, "hotkeys") && !psx)) continue;
    const LauncherPanel* p = view_panel(m, list, count, id);
    if (!p || !(p->column == 1 || is(id, "hotkeys"))) continue;
    if (right_open) {
      ImGui::SetCursorScreenPos(ImVec2(xr, right_bottom + g));
      char name[64];
      std::snprintf(name, sizeof name, "set_r_%s", id);
      layout_child_begin(name, cw, 0.0f);
      p->draw(m, th);
      right_bottom = layout_child_end();
    } else {
      p->draw(m, th);
      right_bottom = ImGui::GetItemRectMax().y;
    }
    placed = true;
    hotkeys_placed = hotkeys_placed || p == hotkeys;
  }
  if (right_open && placed)
    ImGui::SetCursorScreenPos(ImVec2(x0, std::max(left_open ? left_bottom : right_bottom, right_bottom) + g));
  if (hotkeys && !hotkeys_placed) hotkeys->draw(m, th);
}

void draw_controller_view(LauncherModel* m, const LauncherTheme* th) {
  const LauncherSystemProfile* prof = m->profile;
  const LauncherPanel* p = view_panel(m, prof ? prof->controller_panels : nullptr,
                                               prof ? prof->controller_panel_count : 0, "controller_config");
  if (p && p->draw) p->draw(m, th);
}

}  // namespace TrelvanV4
