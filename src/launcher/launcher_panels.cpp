// The panel registry with its availability tests, and the layout pieces
// every panel shares (coloured texts, delayed tooltips, content-sized
// children and the card grid).
#include "launcher/launcher_panels.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

u8 g_game_panel_fill = 0;
u8 g_save_panel_fill = 0;
bool g_settings_two_col = false;

const LauncherPanel kPanelRegistry[kPanelRegistryCount] = {
    {"game", kPanelPageDashboard, kPanelColumnLeft, nullptr, panel_game_draw},
    {"controller", kPanelPageDashboard, kPanelColumnRight, nullptr, panel_controller_draw},
    {"identity", kPanelPageDashboard, kPanelColumnRight, avail_identity, panel_identity_draw},
    {"save", kPanelPageDashboard, kPanelColumnFull, avail_save, panel_save_draw},
    {"tpak", kPanelPageDashboard, kPanelColumnRight, avail_tpak, panel_tpak_draw},
    {"video", kPanelPageSettings, kPanelColumnLeft, nullptr, panel_video_draw},
    {"audio", kPanelPageSettings, kPanelColumnRight, nullptr, panel_audio_draw},
    {"input", kPanelPageSettings, kPanelColumnRight, avail_input, panel_input_draw},
    {"system", kPanelPageSettings, kPanelColumnRight, avail_system, panel_system_draw},
    {"solar", kPanelPageSettings, kPanelColumnRight, avail_solar, panel_solar_draw},
    {"hotkeys", kPanelPageSettings, kPanelColumnFull, nullptr, panel_hotkeys_draw},
    {"controller_config", kPanelPageController, kPanelColumnFull, nullptr, panel_controller_config_draw},
};

const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (const LauncherPanel& p : kPanelRegistry)
    if (std::strcmp(p.id, id) == 0) return &p;
  return nullptr;
}

int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* m) {
  if (!panel) return 0;
  if (!panel->available) return 1;
  return panel->available(m) ? 1 : 0;
}

int avail_identity(const LauncherModel* m) { return m && m->offer_identity ? 1 : 0; }

// Memory cards, or a battery save the host named.
int avail_save(const LauncherModel* m) {
  if (!m || !m->profile) return 0;
  if (m->profile->save_kind == 2) return 1;
  return m->profile->save_kind == 1 && m->sram_path && *m->sram_path ? 1 : 0;
}

int avail_tpak(const LauncherModel* m) {
  if (!m) return 0;
  const int ports = launcher_model_pak_ports(m);
  for (int port = 0; port < ports; ++port)
    if (launcher_model_tpak_enabled(m, port)) return 1;
  return 0;
}

int avail_input(const LauncherModel* m) {
  if (!m) return 0;
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
                 launcher_model_virtual_stylus_available(m)
             ? 1
             : 0;
}

int avail_system(const LauncherModel* m) { return m && launcher_model_bios_applies(m) ? 1 : 0; }

int avail_solar(const LauncherModel* m) { return m && m->offer_solar ? 1 : 0; }

// ---- Shared layout ----------------------------------------------------------

void panel_text_coloured(const ThemeColor& c, const char* text) { emoji_text_coloured(panel_colour(c), text); }

void panel_path_coloured(const ThemeColor& c, const char* path, float width) {
  std::vector<char> shown((path ? std::strlen(path) : 0) * 3 + 8);
  elide_left(path, width, shown.data(), shown.size());
  ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(c));
  ImGui::TextUnformatted(shown.data());
  ImGui::PopStyleColor();
}

float panel_button_width(const char* label, float least) {
  const float text = ImGui::CalcTextSize(label ? label : "", nullptr, true).x;
  return std::max(least, text + 2.0f * ImGui::GetStyle().FramePadding.x);
}

bool panel_bound_twice(const char* const* labels, int count, const char* label) {
  if (!label || !*label || std::strcmp(label, kLauncherUnboundLabel) == 0) return false;
  int uses = 0;
  for (int i = 0; i < count; ++i) uses += labels[i] && std::strcmp(labels[i], label) == 0;
  return uses >= 2;
}

bool panel_binding_button(const LauncherModel* m, const LauncherTheme* th, const char* label, ImVec2 size,
                          bool capturing, bool twice) {
  const bool marked = twice && !capturing;
  if (marked) ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->warn));
  const bool clicked = ImGui::Button(label, size);
  if (capturing) launcher_ui_note_capture_item(m);
  if (marked) {
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", panel_text("Also bound to another action"));
  }
  return clicked;
}

bool panel_shortcut_bound_twice(const LauncherModel* m, int count, int row, bool pad) {
  count = std::clamp(count, 0, kLauncherAssistSlots);
  if (!m || row < 0 || row >= count) return false;
  char text[kLauncherAssistSlots][kLauncherLabelMax];
  const char* labels[kLauncherAssistSlots];
  for (int i = 0; i < count; ++i) {
    if (pad)
      settings_pad_label(m->settings.assist_pads[i], text[i], sizeof text[i]);
    else
      launcher_shortcut_key_label(m->settings.assist_keys[i], text[i], sizeof text[i]);
    labels[i] = text[i];
  }
  return panel_bound_twice(labels, count, labels[row]);
}

const char* panel_fit_label(const char* label, float width, char* out, size_t size) {
  if (!label) label = "";
  const float room = width - 2.0f * ImGui::GetStyle().FramePadding.x;
  const auto fits = [room](const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x <= room; };
  std::string text = label;
  if (fits(text) || !out || size == 0) return label;
  // Key names' long words in their usual short forms: "KP Enter", "R Shift".
  static const char* const kShort[][2] = {{"Keypad ", "KP "}, {"Right ", "R "}, {"Left ", "L "}};
  for (const auto& pair : kShort) {
    const size_t at = text.find(pair[0]);
    if (at != std::string::npos) text.replace(at, std::strlen(pair[0]), pair[1]);
  }
  // Still too wide: cut on a character's first byte, and say so.
  if (!fits(text)) {
    while (!text.empty() && !fits(text + "..")) {
      size_t last = text.size() - 1;  // the last character's first byte
      while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
      text.erase(last);
    }
    text += "..";
  }
  std::snprintf(out, size, "%s", text.c_str());
  return out;
}

void panel_text_wrapped_coloured(const ThemeColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(c));
  ImGui::PushTextWrapPos(0.0f);
  emoji_text_unformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

namespace {

constexpr float kTooltipDelay = 0.4f;  // seconds: ImGui's usual hover delay
constexpr float kTooltipWrap = 320.0f;

// Keys of the content-sized children open now, innermost last.
std::vector<ImGuiID> s_child_keys;

}  // namespace

void panel_delayed_tooltip(const char* text, ImGuiHoveredFlags flags) {
  if (!ImGui::IsItemHovered(flags)) return;
  // HoveredIdTimer runs only for items that take the hover id; a disabled
  // item does not, so its own hover time is kept in the window's storage.
  ImGuiContext& g = *GImGui;
  float hovered_for = g.HoveredIdTimer;
  if (g.HoveredId != g.LastItemData.ID) {
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID key = g.LastItemData.ID ^ 0x7007u;
    const int last_frame = st->GetInt(key + 1, -2);
    hovered_for = last_frame == g.FrameCount - 1 ? st->GetFloat(key, 0.0f) + g.IO.DeltaTime : 0.0f;
    st->SetFloat(key, hovered_for);
    st->SetInt(key + 1, g.FrameCount);
  }
  if (hovered_for < kTooltipDelay) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(kTooltipWrap);
  ImGui::TextUnformatted(text ? text : "");
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void panel_focus_item(ImGuiID id, ImGuiWindow* window) {
  ImGuiContext& g = *GImGui;
  if (!id) id = g.LastItemData.ID;
  if (!window) window = g.CurrentWindow;
  if (!id || !window) return;
  const bool hidden = g.NavDisableHighlight;
  ImGui::SetFocusID(id, window);
  g.NavDisableHighlight = hidden;
  // A box that appeared this frame has its first item picked for the focus
  // already; that pick would land next frame over this one.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
}

bool panel_pad_in_use() { return g_gamepad_seen && GImGui->NavInputSource == ImGuiInputSource_Gamepad; }

void panel_pad_hint(const char* how) {
  if (g_gamepad_seen) ImGui::TextDisabled("With a pad: %s", how ? how : "");
}

bool panel_choice(const char* label, bool selected, ImGuiSelectableFlags flags) {
  const bool clicked = ImGui::Selectable(label, selected, flags);
  if (selected) ImGui::SetItemDefaultFocus();
  return clicked;
}

bool panel_text_choice(const char* id, const char* text, bool selected, ImGuiSelectableFlags flags) {
  const bool clicked = emoji_selectable(id, text, selected, flags);
  if (selected) ImGui::SetItemDefaultFocus();
  return clicked;
}

void panel_child_begin(const char* id, float width, float height, bool border, ImGuiWindowFlags flags) {
  const ImGuiID key = ImGui::GetID(id);
  float h = height;
  if (height == 0.0f) {
    h = ImGui::GetStateStorage()->GetFloat(key, 0.0f);
    flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  } else if (height < 0.0f) {
    h = 0.0f;
  }
  s_child_keys.push_back(height == 0.0f ? key : 0);
  ImGui::BeginChild(id, ImVec2(width, h), border, flags);
  // ImGui lays out nothing in a child scrolled wholly out of sight. One that
  // takes its height from its content is laid out all the same: measured
  // empty it would shrink, the page under it would rise, the scroll would be
  // clamped and bring it back in sight, and the wheel would go round short of
  // the page's end. Its items are still neither drawn nor hovered there.
  if (height == 0.0f) ImGui::GetCurrentWindow()->SkipItems = false;
}

void panel_child_end() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Content bottom relative to the child's top, plus the bottom padding.
  const float content = w->DC.CursorMaxPos.y - w->Pos.y + w->Scroll.y + w->WindowPadding.y;
  ImGui::EndChild();
  const ImGuiID key = s_child_keys.empty() ? 0 : s_child_keys.back();
  if (!s_child_keys.empty()) s_child_keys.pop_back();
  if (key) ImGui::GetStateStorage()->SetFloat(key, std::max(1.0f, std::ceil(content)));
}

PanelCardGrid panel_card_grid(int items, float gap) {
  constexpr float kCardMinWidth = 300.0f;
  const float avail = ImGui::GetContentRegionAvail().x;
  PanelCardGrid grid;
  grid.gap = gap;
  const int fit = std::max(1, int((avail + gap) / (gap + kCardMinWidth)));
  grid.columns = std::max(1, std::min(items, fit));
  grid.card_width = (avail - float(grid.columns - 1) * gap) / float(grid.columns);
  if (grid.card_width < 1.0f) grid.card_width = avail;
  return grid;
}

void panel_card_grid_place(const PanelCardGrid& grid, int k) {
  if (k <= 0) return;
  if (k % grid.columns == 0)
    ImGui::Dummy(ImVec2(0.0f, grid.gap));
  else
    ImGui::SameLine(0.0f, grid.gap);
}

}  // namespace TrelvanV4
