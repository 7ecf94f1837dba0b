// The Controller view's host shortcuts: one row per shortcut the host lists,
// with its key and, when player 1 has a connected gamepad (or the console is
// not the PlayStation), its controller input. On the PlayStation a single
// button or axis fires only with Select held, so those cells read
// "select + ...".
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_controller_parts.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Draws the host's shortcut table and the notes below it. Each row reads its key and pad code from
// the settings, turns them into button labels and, on a click, starts a capture through the model.
// The capture's progress is read back from the model's capture fields on later frames, so nothing
// is kept here. Whether the controller column exists is settled once, before the table opens,
// because the column count, the cells and the closing notes all depend on it.
constexpr int kLabelBytes = 96;
// A pad label with the "select + " in front of it.
constexpr int kCellBytes = kLabelBytes + 16;
constexpr float kKeyButtonWidth = 160.0f;
constexpr float kPadButtonWidth = 200.0f;
// Pad codes 1..999 are one button or one axis direction; 1000 and up chords.
constexpr s32 kSingleInputFirst = 1, kSingleInputLast = 999;

bool single_input(s32 code) { return code >= kSingleInputFirst && code <= kSingleInputLast; }

// True for the one cell being captured. The capture fields also serve other bindings, so
// assist_capture must be set as well, and the pad flag tells a row's two buttons apart.
bool shortcut_capture(const LauncherModel* m, int row, bool pad) {
  return m->capture_active && m->assist_capture && m->capture_index == row && (m->capture_from_pad != 0) == pad;
}

}  // namespace

void ctl_draw_shortcuts(LauncherModel* m, const LauncherTheme* th) {
  // A missing name list counts as no shortcuts, and the cap keeps row inside the assist_keys and
  // assist_pads arrays.
  const int count = m->assist_names ? std::min<int>(m->assist_count, kLauncherAssistSlots) : 0;
  if (count < 1) return;
  const bool psx = launcher_binds_profile_is(m, "psx");
  const bool first_on_pad = m->settings.source[0] == kLauncherSourceGamepad;
  // Looks at player 1 whichever player the view has selected. On the PlayStation a gamepad source
  // alone is not enough: the pad must also be connected.
  const bool pad_column = !psx || (first_on_pad && ctl_player_pad(m, 0) != nullptr);

  const CtlSection s = ctl_section_begin(th);
  ImGui::TextColored(panel_colour(th->highlight), m->offer_assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
  ImGui::SameLine();
  ImGui::TextColored(panel_colour(th->text_dim),
                     m->offer_assist ? "(global; requires Assist Tools)" : "(keyboard and controller)");
  bool any_single = false;
  if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("Action");
    ImGui::TableSetupColumn("Keyboard");
    if (pad_column) ImGui::TableSetupColumn("Controller");
    ImGui::TableHeadersRow();
    for (int row = 0; row < count; ++row) {
      ImGui::PushID(row);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(m->assist_names[row] ? m->assist_names[row] : "");
      ImGui::TableNextColumn();
      // Sized for the longest text: "select + " (9) and a 95-character pad label need 105 bytes of
      // 112, and a full label with "##key" needs 117 of 120.
      char label[kCellBytes], id[kCellBytes + 8];
      if (shortcut_capture(m, row, false))
        std::snprintf(label, sizeof label, "[ key... ]");
      else
        launcher_shortcut_key_label(m->settings.assist_keys[row], label, sizeof label);
      // The suffix separates this button from the pad button of the same row when both show the
      // same text; the pushed row number separates the rows.
      std::snprintf(id, sizeof id, "%s##key", label);
      if (panel_binding_button(m, th, id, ImVec2(panel_button_width(id, kKeyButtonWidth), 0),
                               shortcut_capture(m, row, false), panel_shortcut_bound_twice(m, count, row, false)))
        launcher_model_begin_assist_capture(m, row, 0);
      const s32 code = m->settings.assist_pads[row];
      // Gathered over all rows for the note about Select below the table, which is shown only with
      // the pad column.
      any_single = any_single || single_input(code);
      if (pad_column) {
        ImGui::TableNextColumn();
        char pad[kLabelBytes];
        settings_pad_label(code, pad, sizeof pad);
        // The prompt comes first, so a cell waiting for input never shows its old binding.
        // Otherwise, on the PlayStation, code 999 gets the "select + " prefix and code 1000 does
        // not.
        if (shortcut_capture(m, row, true))
          std::snprintf(label, sizeof label, "[ button... ]");
        else if (psx && single_input(code))
          std::snprintf(label, sizeof label, "select + %s", pad);
        else
          std::snprintf(label, sizeof label, "%s", pad);
        std::snprintf(id, sizeof id, "%s##pad", label);
        if (panel_binding_button(m, th, id, ImVec2(panel_button_width(id, kPadButtonWidth), 0),
                                 shortcut_capture(m, row, true), panel_shortcut_bound_twice(m, count, row, true)))
          launcher_model_begin_assist_capture(m, row, 1);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  const ImVec4 muted = panel_colour(th->text_dim);
  if (pad_column && psx) panel_text_wrapped_coloured(th->text_dim, kLauncherPadShortcutButtons);
  // The last two branches are reached only on the PlayStation, as other consoles always have the
  // column. They tell a player on another source from one whose gamepad is unplugged.
  if (pad_column && psx && any_single)
    ImGui::TextColored(muted,
                       "Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                       "without Select.");
  else if (!pad_column && !first_on_pad)
    ImGui::TextColored(muted, "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
  else if (!pad_column)
    ImGui::TextColored(muted, "Controller shortcuts hidden: Player 1's gamepad is not connected.");
  // Shown for a key or a pad capture, but not for one that another section started.
  if (m->capture_active && m->assist_capture) ImGui::TextColored(panel_colour(th->warn), "%s", kCtlListening);
  ctl_section_end(th, s);
}

}  // namespace TrelvanV4
