// Views 5 and 6. View 5 holds the host's optional assist mode, its
// fast-forward speed and the table of global controls (a key and a
// controller button or chord per action); a host with bindable actions but
// no assist mode uses the same page as its host-shortcut editor. View 6
// shows the host's credits text.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_capture.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Draws the assist page and the credits page anew each frame from the launcher model. The checkbox
// and the speed slider write straight into the model's settings, while key and button changes go
// through the model: a click on a binding asks it to begin a capture, and its capture fields then
// decide which cell shows the prompt. On the psx profile, Player 1's input source and connected
// pads also decide whether the controller column is drawn.
constexpr float kSliderWidth = 360.0f;
constexpr float kActionColumn = 150.0f;
// The column is 10 units wider than the button it holds.
constexpr float kBindColumn = 180.0f;
constexpr float kBindButton = 170.0f;
constexpr int kLabelBytes = 96;
constexpr int kCaptureKeyboard = 0;
constexpr int kCaptureController = 1;

void space(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

// A model without a profile, or a profile without an id, counts as not psx.
bool psx_profile(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }

// On the PS1 pad a single button only fires with Select held, so labels of
// single buttons and axes say so.
bool needs_select(int code) { return code >= 1 && code <= 999; }

// Player 1's own gamepad is among the pads connected this frame: by the
// instance id it was given, or by its GUID when one is stored.
bool player1_pad_connected(const LauncherModel* m) {
  const char* guid = m->settings.guid[0];
  // The length is bounded by the array, so a stored GUID that fills it without a terminator is not
  // read past its end.
  const size_t guid_len = strnlen(guid, sizeof m->settings.guid[0]);
  for (int i = 0; i < g_pad_count && i < kLauncherOpenPads; ++i) {
    if (g_pads[i].instance_id == u32(m->pad_instance_id[0])) return true;
    // An empty stored GUID is skipped, as it would otherwise equal the empty GUID of a pad. The
    // length limit makes the compare reach the terminator, so a stored GUID that is only the
    // beginning of a pad's does not match.
    if (guid_len && guid_len < sizeof g_pads[i].guid && !std::strncmp(g_pads[i].guid, guid, sizeof g_pads[i].guid))
      return true;
  }
  return false;
}

// Other profiles show the column whether or not a pad is connected; only psx ties it to Player 1's
// gamepad.
bool controller_column_shown(const LauncherModel* m) {
  if (!psx_profile(m)) return true;
  return m->settings.source[0] == kLauncherSourceGamepad && player1_pad_connected(m);
}

// Both sides of the device test are booleans: keyboard (0) gives false and matches
// capture_from_pad 0, controller (1) gives true and matches any nonzero value. Thus at most one
// cell of the table shows the prompt.
bool capturing(const LauncherModel* m, int row, int device) {
  return m->capture_active && m->assist_capture && m->capture_index == row &&
         (device == kCaptureController) == (m->capture_from_pad != 0);
}

// The caller must pass a count no larger than the binding slots and a model whose assist_names is
// set, since rows index the names, keys and pads without a further check.
void bindings_table(LauncherModel* m, const LauncherTheme* th, int count, bool assist_mode) {
  const bool psx = psx_profile(m);
  // Read once, so that the column count, the headers, the cells and the notes below the table
  // agree within the frame.
  const bool pad_column = controller_column_shown(m);
  panel_text_coloured(th->highlight, panel_text(assist_mode ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
  panel_text_coloured(th->text_dim, panel_text(assist_mode ? "Global controls; they only operate while Assist Tools "
                                                             "is enabled."
                                                           : "Press a controller button or chord."));
  const int columns = pad_column ? 3 : 2;
  if (ImGui::BeginTable("assist_binds", columns, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(panel_text("Action"), ImGuiTableColumnFlags_WidthFixed, kActionColumn);
    ImGui::TableSetupColumn(panel_text("Keyboard"), ImGuiTableColumnFlags_WidthFixed, kBindColumn);
    if (pad_column) ImGui::TableSetupColumn(panel_text("Controller"), ImGuiTableColumnFlags_WidthFixed, kBindColumn);
    ImGui::TableHeadersRow();
    for (int i = 0; i < count; ++i) {
      // The row number goes into the ID stack because each row uses the same button IDs.
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(m->assist_names[i] ? m->assist_names[i] : "");

      ImGui::TableSetColumnIndex(1);
      // Each buffer leaves room for what is added to the one before. A pad label has at most 95
      // characters, "select + " makes that 104 of the 111 that text can hold, and the six of
      // "###key" bring a full text to 117 of 127. The ID suffix is therefore never cut off.
      char label[kLabelBytes + 32];
      char text[kLabelBytes + 16];
      if (capturing(m, i, kCaptureKeyboard))
        copy_str(text, sizeof text, panel_text("[ press a key... ]"));
      else
        launcher_shortcut_key_label(m->settings.assist_keys[i], text, sizeof text);
      // ImGui takes the ID from the part starting at "###", so the button stays the same widget
      // while its visible text changes between the binding and the prompt.
      std::snprintf(label, sizeof label, "%s###key", text);
      if (panel_binding_button(m, th, label, ImVec2(kBindButton, 0.0f), capturing(m, i, kCaptureKeyboard),
                               panel_shortcut_bound_twice(m, count, i, false)))
        launcher_model_begin_assist_capture(m, i, kCaptureKeyboard);

      if (pad_column) {
        ImGui::TableSetColumnIndex(2);
        const s32 code = m->settings.assist_pads[i];
        if (capturing(m, i, kCaptureController)) {
          copy_str(text, sizeof text, panel_text("[ press a button... ]"));
        } else {
          char pad[kLabelBytes];
          settings_pad_label(code, pad, sizeof pad);
          std::snprintf(text, sizeof text, "%s%s", psx && needs_select(code) ? "select + " : "", pad);
        }
        // A suffix other than the keyboard cell's keeps the two buttons of a row apart.
        std::snprintf(label, sizeof label, "%s###pad", text);
        if (panel_binding_button(m, th, label, ImVec2(kBindButton, 0.0f), capturing(m, i, kCaptureController),
                                 panel_shortcut_bound_twice(m, count, i, true)))
          launcher_model_begin_assist_capture(m, i, kCaptureController);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  if (pad_column) {
    bool any_single = false;
    // Looks at the shown rows only, so a leftover binding in a slot beyond count does not bring up
    // the note.
    for (int i = 0; i < count; ++i) any_single = any_single || needs_select(m->settings.assist_pads[i]);
    if (psx) panel_text_wrapped_coloured(th->text_dim, panel_text(kLauncherPadShortcutButtons));
    if (psx && any_single)
      panel_text_wrapped_coloured(th->text_dim, panel_text("Single-button shortcuts fire with Select held; capture "
                                                           "two buttons together for a chord without Select."));
  } else {
    // Reached on the psx profile only, as the column is shown on others. The source tells the two
    // causes apart: a gamepad is chosen but absent, or another source is chosen.
    panel_text_wrapped_coloured(
        th->text_dim, panel_text(m->settings.source[0] == kLauncherSourceGamepad
                                     ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                     : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  }
  // Drawn in both pad_column cases, so bindings can be reset while the controller column is
  // hidden.
  if (ImGui::Button(panel_text(assist_mode ? "Reset Assist Controls" : "Reset Host Shortcuts")))
    launcher_model_reset_assist_bindings(m);
  if (m->capture_active && m->assist_capture)
    panel_text_coloured(th->warn, panel_text("Listening... (Esc cancels, Backspace unbinds)"));
}

}  // namespace

// Draws the page from top to bottom: the enable switch, the explaining text, the speed slider and
// the bindings table. The last two depend on what the host offers. After the null check no path
// returns early, so the panel child that was begun is also ended.
void draw_assist_tools_view(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  RiravuLauncherCSettings& s = m->settings;
  panel_child_begin("assist_tools_page", 0.0f, 0.0f, true);
  eyebrow_tracked(panel_text("ASSIST TOOLS / CHEATS"));
  bool on = s.assist_enabled != 0;
  // ImGui edits a bool, so the setting is copied out and written back as 0 or 1 only when the box
  // was clicked.
  if (ImGui::Checkbox(panel_text("Enable Assist Tools / Cheats"), &on)) s.assist_enabled = on ? 1 : 0;
  space(6.0f);
  panel_text_wrapped_coloured(th->text_dim,
                              m->assist_text && m->assist_text[0]
                                  ? m->assist_text
                                  : panel_text("This optional host mode enables game-specific convenience features. "
                                               "The game window should disclose when it is active."));
  // An empty range hides the slider, so a host that leaves both limits at 0 shows none.
  if (m->fast_forward_min < m->fast_forward_max) {
    space(8.0f);
    panel_text_coloured(th->highlight, panel_text("FAST-FORWARD SPEED"));
    panel_text_coloured(th->text_dim, panel_text("Target emulation speed while Fast-forward is held or latched."));
    ImGui::SetNextItemWidth(kSliderWidth);
    ImGui::SliderInt("##assist_fast_forward_speed", &s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max,
                     "%dx");
  }
  if (m->offer_assist_bindings) {
    space(8.0f);
    // Rows index the settings' fixed binding slots.
    const int count = std::clamp(m->assist_count, 0, kLauncherAssistSlots);
    // Bindings can be offered without the assist mode; offer_assist then only changes the headings
    // and the reset label.
    if (count > 0 && m->assist_names) bindings_table(m, th, count, m->offer_assist != 0);
  }
  panel_child_end();
}

// Null or empty credits fall back to a fixed line, so the page is not blank.
void draw_credits_view(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  panel_child_begin("credits_page", 0.0f, 0.0f, true);
  eyebrow_tracked(panel_text("CREDITS"));
  panel_text_wrapped_coloured(th->text, m->credits_text && m->credits_text[0]
                                            ? m->credits_text
                                            : panel_text("Credits have not been supplied for this title."));
  panel_child_end();
}

}  // namespace TrelvanV4
