// The settings page's smaller panels (video and audio cards, input extras,
// hotkeys), the dashboard's online-identity panel and the controller page's
// one panel.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_capture.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Draws several small launcher panels, each inside its own bordered child and each doing nothing
// when the model or theme is null. Widgets read the model afresh at each drawing and mostly answer
// a click through a launcher_model function, so little is kept here between frames. The hotkey
// panel is the involved one: a bit mask picks the rows, a first pass measures them, the widths set
// the column count, and a second pass draws names and binding buttons. The two cards share one
// opening helper that decides between a fixed and a growing height.
constexpr u32 kHotkeysWithoutProfile = 0x7FF;  // the first eleven
constexpr u32 kSolarHotkeys = 0x7u << 11;
constexpr u32 kOpenLauncherHotkey = 1u << 16;
constexpr float kHotkeyColumnWidth = 280.0f;
constexpr float kHotkeyButtonWidth = 130.0f;  // the least; a longer key name widens it
constexpr float kHotkeyNameGap = 16.0f;

// A settings card: with two columns a fixed card takes the layout's
// height; otherwise the card grows with its rows.
void settings_card_begin(const char* id, bool grows) {
  // A negative height reaches down to the bottom of the room left by the layout, here short of it
  // by one pixel. Such a card neither shows a scrollbar nor scrolls with the wheel, so rows that
  // may overflow need `grows`.
  if (g_settings_two_col && !grows)
    panel_child_begin(id, 0.0f, -1.0f, true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  else
    panel_child_begin(id, 0.0f, 0.0f, true);
}

// A check box that calls `toggle` only when the click changes the state.
void toggle_row(const char* label, int value, void (*toggle)(LauncherModel*), LauncherModel* m, const char* tip) {
  bool on = value != 0;
  // Both sides are compared as bools, so a stored value such as 2 counts as on and is not taken
  // for a change. `toggle` flips the model's own state and is not told the new value, which is why
  // it must run once per real change.
  if (ImGui::Checkbox(panel_text(label), &on) && on != (value != 0)) toggle(m);
  if (tip) panel_delayed_tooltip(panel_text(tip));
}

}  // namespace

// Bit i stands for hotkey i. A profile with a zero mask is treated like no profile and gets bits 0
// to 10; the offers then add bits 11 to 13 and bit 16 whatever the profile says. The last step
// drops bits with no name behind them, so callers can index the name and label arrays by bit. Its
// shift needs kLauncherHotkeyNames to stay below 32.
u32 launcher_panel_hotkey_mask(const LauncherModel* m) {
  u32 mask = m->profile && m->profile->hotkey_mask ? u32(m->profile->hotkey_mask) : kHotkeysWithoutProfile;
  if (m->offer_solar) mask |= kSolarHotkeys;
  if (m->offer_open_launcher_hotkey) mask |= kOpenLauncherHotkey;
  return mask & ((1u << kLauncherHotkeyNames) - 1);
}

// The division is cut to a whole number, then held to 1 to 3. With rows of 300, a width of 900
// gives 3 columns and 890 gives 2; a width of 250 gives 0 and is raised to 1, since a table needs
// a column.
int launcher_panel_hotkey_columns(float width, float row_width) {
  return std::clamp(int(width / std::max(kHotkeyColumnWidth, row_width)), 1, 3);
}

// True as soon as one optional group of rows has something to show; a null model gives false.
bool audio_card_grows(const LauncherModel* m) {
  return m && (m->offer_msu1 || m->audio_device_count > 0 || m->language_count > 0);
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  settings_card_begin("disp", video_card_grows(m));
  draw_display_controls(m, th);
  panel_child_end();
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  settings_card_begin("audio", audio_card_grows(m));
  draw_audio_controls(m, th);
  panel_child_end();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  panel_child_begin("input", 0.0f, 0.0f, true);
  eyebrow_tracked(panel_text("INPUT"));
  bool first = true;
  // The gap goes before a row, not after it, so whichever row is available first sits directly
  // under the heading and no gap trails the last.
  auto separate = [&] {
    if (!first) ImGui::Dummy(ImVec2(0.0f, th->space_s));
    first = false;
  };
  if (launcher_model_multitap_available(m)) {
    separate();
    toggle_row("Multitap", launcher_model_multitap_enabled(m), launcher_model_toggle_multitap, m,
               "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
               "Netplay lobbies with 3 or more players always use multitap.");
  }
  if (launcher_model_multitap_analog_available(m)) {
    separate();
    toggle_row("Multitap analog (hack)", launcher_model_multitap_analog_enabled(m),
               launcher_model_toggle_multitap_analog, m,
               "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital "
               "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
  }
  if (launcher_model_virtual_stylus_available(m)) {
    separate();
    toggle_row("Virtual Stylus", launcher_model_virtual_stylus_enabled(m), launcher_model_toggle_virtual_stylus, m,
               nullptr);
  }
  panel_child_end();
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  panel_child_begin("identity", 0.0f, 0.0f, true);
  eyebrow_tracked(panel_text("ONLINE"));
  ImGui::TextUnformatted(panel_text("Player name"));
  ImGui::SetNextItemWidth(-1.0f);
  // The field edits the settings buffer directly, with no setter in between. `sizeof` gives the
  // capacity only while identity_name is an array; as a pointer it would give the pointer's size.
  ImGui::InputTextWithHint("##identity_name", panel_text("console default"), m->settings.identity_name,
                           sizeof m->settings.identity_name);
  panel_delayed_tooltip(
      panel_text("The name other players see online (the console nickname). Leave empty for the default."));
  if (m->identity_text && *m->identity_text) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    panel_text_wrapped_coloured(th->text_dim, panel_text(m->identity_text));
  }
  panel_child_end();
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  panel_child_begin("hotkeys", 0.0f, 0.0f, true);
  eyebrow_tracked(panel_text("HOTKEYS"));
  const u32 mask = launcher_panel_hotkey_mask(m);
  float widest = 0.0f;
  // One button width for the column, wide enough for its longest key name
  // ("Shift+Keypad Enter") and the capture prompt.
  float button_w = panel_button_width(panel_text("[ press... ]"), kHotkeyButtonWidth);
  // Measuring comes first because every row shares one name width and one button width, and both
  // must be known before the column count is chosen.
  for (int i = 0; i < kLauncherHotkeyNames; ++i) {
    if (!(mask >> i & 1)) continue;
    widest = std::max(widest, ImGui::CalcTextSize(panel_text(launcher_hotkey_name(i))).x);
    button_w = std::max(button_w, panel_button_width(m->hotkey_label[i], kHotkeyButtonWidth));
  }
  // Entries of hotkeys outside the mask stay null, so the duplicate check below is handed the
  // labels of drawn rows alone.
  const char* shown[kLauncherHotkeyNames] = {};
  for (int i = 0; i < kLauncherHotkeyNames; ++i)
    if (mask >> i & 1) shown[i] = m->hotkey_label[i];
  // The width of one whole cell: name, gap, button and the padding on both sides. With a name of
  // 120, a button of 130 and a padding of 4 it is 274, below the 280 minimum, so 280 decides the
  // columns.
  const float row_w = widest + kHotkeyNameGap + button_w + 2.0f * ImGui::GetStyle().CellPadding.x;
  const int columns = launcher_panel_hotkey_columns(ImGui::GetContentRegionAvail().x, row_w);
  // EndTable may be called only when BeginTable returned true, hence its place inside the branch.
  if (ImGui::BeginTable("hk", columns)) {
    for (int i = 0; i < kLauncherHotkeyNames; ++i) {
      if (!(mask >> i & 1)) continue;
      ImGui::TableNextColumn();
      // Rows without a binding carry the same button text and the same "##hk" suffix; the pushed
      // index keeps their ImGui ids apart.
      ImGui::PushID(i);
      const float x = ImGui::GetCursorPosX();
      panel_text_coloured(th->text_dim, panel_text(launcher_hotkey_name(i)));
      ImGui::SameLine(x + widest + kHotkeyNameGap);
      // Read once for the row: the button may start a capture between the colour push and the pop,
      // and asking the model again there could unbalance the colour stack.
      const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
      const char* label = m->hotkey_label[i][0] ? m->hotkey_label[i] : panel_text(kLauncherUnboundLabel);
      if (capturing) {
        label = panel_text("[ press... ]");
        ImGui::PushStyleColor(ImGuiCol_Button, panel_colour(th->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->on_accent));
      }
      char button[kLauncherLabelMax + 16];
      std::snprintf(button, sizeof button, "%s##hk", label);
      if (panel_binding_button(m, th, button, ImVec2(button_w, 0.0f), capturing,
                               panel_bound_twice(shown, kLauncherHotkeyNames, m->hotkey_label[i])))
        launcher_model_begin_hk_capture(m, i);
      if (capturing) ImGui::PopStyleColor(2);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (m->hotkey_capture_active) panel_text_wrapped_coloured(th->warn, panel_text(launcher_key_capture_prompt()));
  panel_child_end();
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  draw_controller_config_view(m, th);
}

}  // namespace TrelvanV4
