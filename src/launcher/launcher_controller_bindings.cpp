// The Controller view's bindings section: the PlayStation pad's gamepad or
// keyboard table (the 8 x 3 grid, captures, map-all, duplicates, save), and
// the console-generic table with its guided mapping ("Auto Map All") for
// the other profiles. The captures themselves are completed by the UI loop;
// this section only starts them and shows them.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/input/host_keymap.h"

#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_controller_parts.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr int kPsxGridRows = 8;
constexpr int kPsxGridCols = 3;
static_assert(kPsxGridRows * kPsxGridCols == kPsxPadButtonCount);
constexpr float kNameColumnMin = 90.0f;
constexpr float kNameColumnExtra = 20.0f;
constexpr float kNameGapMin = 6.0f;
constexpr float kPadButtonWidth = 140.0f;
constexpr float kCellGap = 16.0f;
constexpr float kSlotButtonWidth = 112.0f;
constexpr float kSlotGap = 6.0f;
constexpr float kSaveButtonWidth = 120.0f;
constexpr float kGenericButtonWidth = 160.0f;
constexpr float kGenericSlotWidth = 118.0f;
constexpr int kGenericColumnsMax = 4;
// The model keeps two key labels per button.
constexpr int kKeySlotsMax = 2;
// "Also bound to:" lists at most this many characters.
constexpr size_t kAlsoBoundBytes = 160;
constexpr int kLabelBytes = 96;

constexpr const char* kMapAllSuffix = " \xE2\x80\x94 Map All";

// The player the guided mapping was started for.
int s_auto_map_player = -1;

const char* button_name(const LauncherModel* m, int index) {
  const LauncherSystemProfile* prof = m->profile;
  if (!prof || !prof->pad_buttons || index < 0 || index >= prof->pad_button_count) return "?";
  return prof->pad_buttons[index].name ? prof->pad_buttons[index].name : "?";
}

bool bound(const char* label) { return label[0] != '\0' && std::strcmp(label, kLauncherUnboundLabel) != 0; }

// A capture of a player's binding from the pad (not a shortcut capture).
bool pad_capture(const LauncherModel* m) { return m->capture_active && m->capture_from_pad && !m->assist_capture; }
bool key_capture(const LauncherModel* m) { return m->capture_active && !m->capture_from_pad && !m->assist_capture; }

void push_capturing(const LauncherTheme* th) {
  ImGui::PushStyleColor(ImGuiCol_Button, panel_colour(th->accent));
  ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->on_accent));
}

// The widest of the profile's button names plus its margin.
float name_column(const LauncherModel* m) {
  float w = 0;
  for (int i = 0; i < kPsxPadButtonCount; ++i) w = std::max(w, ImGui::CalcTextSize(button_name(m, i)).x);
  return std::max(kNameColumnMin, w + kNameColumnExtra);
}

// The PlayStation grid's geometry: each column is the button names, then
// `controls` buttons side by side, then a gap before the next column.
struct PsxGrid {
  float names;    // the name column
  float control;  // each button's width
  float column(int c, int controls) const {
    const float used = names + float(controls) * control + float(controls - 1) * kSlotGap;
    return c + 1 < kPsxGridCols ? used + kCellGap : used;
  }
};

// The grid fitted to the section: buttons of the usual width `usual`, or
// narrower so that all three columns stay inside the section's right edge.
PsxGrid fit_psx_grid(const LauncherModel* m, const CtlSection& s, int controls, float usual) {
  PsxGrid g{name_column(m), usual};
  // Table columns without borders are set apart by a cell padding on each side.
  const float between = kCellGap + 2.0f * ImGui::GetStyle().CellPadding.x;
  const float avail = s.right - ImGui::GetCursorScreenPos().x;
  const float fixed = float(kPsxGridCols) * (g.names + float(controls - 1) * kSlotGap) + (kPsxGridCols - 1) * between;
  const float fits = (avail - fixed) / float(kPsxGridCols * controls);
  g.control = std::max(1.0f, std::min(usual, fits));
  return g;
}

// The name of a cell, padded to the name column.
void cell_name(const char* name, float column, const ImVec4* colour) {
  ImGui::AlignTextToFramePadding();
  if (colour)
    ImGui::TextColored(*colour, "%s", name);
  else
    ImGui::TextUnformatted(name);
  ImGui::SameLine(0, std::max(kNameGapMin, column - ImGui::CalcTextSize(name).x));
}

// A pad capture waits for the pad to come back to rest before it listens,
// so the button still held from the click is not taken.
void wait_for_release(LauncherModel* m, int p) {
  if (pad_capture(m) && !ctl_player_pad_at_rest(m, p)) m->map_all_wait_release = 1;
}

void clear_map_all(LauncherModel* m) {
  m->map_all_active = 0;
  m->map_all_wait_release = 0;
  m->map_all_step = 0;
}

void draw_psx_buttons_row(LauncherModel* m, const LauncherTheme* th, const CtlSection& s, int p, bool pad) {
  if (ImGui::Button("Map All Bindings")) {
    launcher_model_begin_map_all(m);
    wait_for_release(m, p);
  }
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
  const float save = ctl_button_width("Save Profile", kSaveButtonWidth);
  ctl_same_line_right(s, save);
  if (ImGui::Button("Save Profile", ImVec2(save, 0))) {
    // "Saved" only for a profile now on file; a failed write is the
    // window's "Not saved" notice instead.
    const bool saved = pad ? launcher_binds_save_psx_gamepad(m, p + 1) : launcher_binds_save_psx_keyboard(m, p + 1);
    if (saved) ctl_note_saved(pad ? kCtlSavedPsxPad : kCtlSavedPsxKeys);
  }
  ctl_draw_saved(th, pad ? kCtlSavedPsxPad : kCtlSavedPsxKeys);
}

// How often an input's label occurs among the player's gamepad controls.
int pad_label_uses(const LauncherModel* m, int p, const char* label) {
  int n = 0;
  for (int b = 0; b < kPsxPadButtonCount; ++b) n += std::strcmp(m->pad_label[p][b], label) == 0;
  return n;
}

// Two plugged-in pads of the player's model, one of them without a serial
// number: the game tells such pads apart by the port they sit in, which
// changes when they come back in the other order.
bool twin_pads_may_swap(const LauncherModel* m, int p) {
  int same = 0;
  bool serial_missing = false;
  for (int i = 0; i < std::min(g_pad_count, kLauncherOpenPads); ++i) {
    if (std::strcmp(g_pads[i].guid, m->settings.guid[p]) != 0) continue;
    ++same;
    serial_missing = serial_missing || !launcher_input_gamepad_has_serial(g_pads[i].instance_id);
  }
  return same >= 2 && serial_missing;
}

void draw_psx_pad_table(LauncherModel* m, const LauncherTheme* th, const CtlSection& s, int p) {
  ImGui::TextColored(panel_colour(th->highlight), "GAMEPAD BINDINGS - PLAYER %d", p + 1);
  ImGui::SameLine();
  ImGui::TextColored(panel_colour(th->text_dim), "  (yellow = bound more than once)");
  if (twin_pads_may_swap(m, p))
    panel_text_wrapped_coloured(th->warn,
                                "Two pads of this model are plugged in and they report no serial number: the game "
                                "tells them apart by the port they sit in, so pads unplugged and plugged back in "
                                "the other order swap players.");
  const PsxGrid grid = fit_psx_grid(m, s, 1, kPadButtonWidth);
  if (ImGui::BeginTable("psx_pad_binds", kPsxGridCols, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < kPsxGridCols; ++c)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, grid.column(c, 1));
    for (int r = 0; r < kPsxGridRows; ++r) {
      ImGui::TableNextRow();
      for (int c = 0; c < kPsxGridCols; ++c) {
        ImGui::TableNextColumn();
        const int b = kPsxGamepadBindOrder[c * kPsxGridRows + r];
        cell_name(button_name(m, b), grid.names, nullptr);
        const bool capturing = pad_capture(m) && m->capture_index == b;
        const char* label = m->pad_label[p][b][0] ? m->pad_label[p][b] : kLauncherUnboundLabel;
        // An input that presses two controls is marked, as on the keyboard grid.
        const bool duplicate = !capturing && bound(label) && pad_label_uses(m, p, label) >= 2;
        if (capturing) label = m->map_all_wait_release ? "[ release button... ]" : "[ press a button... ]";
        ImGui::PushID(b);
        if (capturing) push_capturing(th);
        if (duplicate) ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->warn));
        char fitted[kLabelBytes];
        const bool clicked = ImGui::Button(capturing ? label : panel_fit_label(label, grid.control, fitted, sizeof fitted),
                                           ImVec2(grid.control, 0));
        if (capturing) launcher_ui_note_capture_item(m);
        if (capturing) ImGui::PopStyleColor(2);
        if (duplicate) ImGui::PopStyleColor(1);
        ImGui::PopID();
        if (clicked) {
          clear_map_all(m);
          launcher_model_begin_pad_capture(m, b);
          wait_for_release(m, p);
        }
      }
    }
    ImGui::EndTable();
  }
  draw_psx_buttons_row(m, th, s, p, true);
  if (pad_capture(m)) {
    // Both ways out make a long line: it wraps rather than leave the panel.
    const char* suffix = m->map_all_active ? kMapAllSuffix : "";
    char prompt[256];
    if (m->map_all_wait_release)
      std::snprintf(prompt, sizeof prompt, "Release Button (%s)%s", kCtlPadCaptureWays, suffix);
    else
      std::snprintf(prompt, sizeof prompt, "Map an input to %s (%s)%s", button_name(m, m->capture_index),
                    kCtlPadCaptureWays, suffix);
    panel_text_wrapped_coloured(th->warn, prompt);
    if (const char* refused = launcher_ui_capture_refusal(m); *refused) panel_text_wrapped_coloured(th->warn, refused);
  }
}

const char* slot_label(const LauncherModel* m, int p, int b, int slot) {
  return slot == 0 ? m->key_label[p][b] : m->key2_label[p][b];
}

// How often a key label occurs among the player's 48 slots.
int label_uses(const LauncherModel* m, int p, const char* label) {
  int n = 0;
  for (int b = 0; b < kPsxPadButtonCount; ++b)
    for (int slot = 0; slot < kKeySlotsMax; ++slot) n += std::strcmp(slot_label(m, p, b, slot), label) == 0;
  return n;
}

// The buttons, other than through the slot itself, whose keys include the
// label, joined by ", " and cut to the tooltip's room.
void also_bound(const LauncherModel* m, int p, int b, int slot, char* out, size_t size) {
  const char* label = slot_label(m, p, b, slot);
  std::string list;
  for (int other = 0; other < kPsxPadButtonCount; ++other) {
    bool same = false;
    for (int s = 0; s < kKeySlotsMax; ++s)
      same = same || ((other != b || s != slot) && std::strcmp(slot_label(m, p, other, s), label) == 0);
    if (!same) continue;
    if (!list.empty()) list += ", ";
    list += button_name(m, other);
  }
  copy_str(out, size, list.c_str());
}

void draw_key_slot(LauncherModel* m, const LauncherTheme* th, int p, int b, int slot, float width) {
  const char* label = slot_label(m, p, b, slot);
  const bool capturing = key_capture(m) && m->capture_index == b && m->capture_slot == slot;
  const bool has_key = bound(label);
  const bool duplicate = has_key && label_uses(m, p, label) >= 2;
  const char* shown = capturing ? "[ press... ]" : has_key ? label : slot == 0 ? kLauncherUnboundLabel : "-";
  char fitted[kLabelBytes];
  char id[kLabelBytes + 16];
  std::snprintf(id, sizeof id, "%s##k%d_%d", capturing ? shown : panel_fit_label(shown, width, fitted, sizeof fitted),
                b, slot);
  int colours = 0;
  if (capturing) {
    push_capturing(th);
    colours = 2;
  } else if (duplicate) {
    ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->warn));
    colours = 1;
  } else if (!has_key && slot == 1) {
    ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->text_dim));
    colours = 1;
  }
  const bool clicked = ImGui::Button(id, ImVec2(width, 0));
  if (capturing) launcher_ui_note_capture_item(m);
  ImGui::PopStyleColor(colours);
  if (clicked) {
    m->map_all_active = 0;
    launcher_model_begin_capture_slot(m, b, slot);
    return;
  }
  if (!ImGui::IsItemHovered()) return;
  if (has_key && !ctl_any_capture(m) && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    launcher_binds_set_button_slot(m, p + 1, b, slot, 0);
    return;
  }
  if (capturing) return;
  const char* which = slot == 0 ? "Primary" : "Alternate";
  if (duplicate) {
    char others[kAlsoBoundBytes];
    also_bound(m, p, b, slot, others, sizeof others);
    ImGui::SetTooltip("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear",
                      which, label, others);
  } else {
    ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", which,
                      has_key ? label : kLauncherUnboundLabel);
  }
}

// The scancode a key label names; 0 for none.
s32 label_key(const char* label) { return bound(label) ? psx_kb_name_to_scancode(label) : 0; }

// What the player's keys share, one line each: the keys another player on
// the keyboard plays with too (a press drives both), and each key a hotkey
// without a modifier takes (the game never sees it). Empty when none.
std::vector<std::string> shared_key_notes(const LauncherModel* m, int p) {
  std::vector<std::string> notes;
  const int visible = std::clamp(launcher_model_visible_player_count(m), 1, kLauncherPlayers);
  for (int q = 0; q < visible; ++q) {
    if (q == p || m->settings.source[q] != kLauncherSourceKeyboard) continue;
    std::string keys;
    std::vector<s32> named;
    for (int b = 0; b < kPsxPadButtonCount; ++b)
      for (int slot = 0; slot < kKeySlotsMax; ++slot) {
        const s32 key = label_key(slot_label(m, p, b, slot));
        bool theirs = false;
        for (int ob = 0; ob < kPsxPadButtonCount && key && !theirs; ++ob)
          for (int os = 0; os < kKeySlotsMax && !theirs; ++os) theirs = label_key(slot_label(m, q, ob, os)) == key;
        if (!theirs || std::find(named.begin(), named.end(), key) != named.end()) continue;
        named.push_back(key);
        keys += std::string(slot_label(m, p, b, slot)) + ", ";
      }
    if (keys.empty()) continue;
    keys.resize(keys.size() - 2);
    char line[64];
    std::snprintf(line, sizeof line, "Bound for Player %d too (a press drives both): ", q + 1);
    notes.push_back(line + keys);
  }
  const u32 shown = launcher_panel_hotkey_mask(m);
  for (int i = 0; i < kLauncherHotkeyLabels; ++i) {
    if (!(shown >> i & 1)) continue;
    HostKeyBinding hot[4];
    const int count = host_keymap_read_value(m->hotkey_label[i], hot, 4, nullptr);
    for (int h = 0; h < count; ++h) {
      if (hot[h].mods != 0) continue;
      for (int b = 0; b < kPsxPadButtonCount; ++b)
        for (int slot = 0; slot < kKeySlotsMax; ++slot)
          if (hot[h].scancode != 0 && label_key(slot_label(m, p, b, slot)) == hot[h].scancode)
            notes.push_back(std::string(slot_label(m, p, b, slot)) + " is the " + launcher_hotkey_name(i) +
                            " hotkey: a press does that, not " + button_name(m, b));
    }
  }
  return notes;
}

void draw_psx_key_table(LauncherModel* m, const LauncherTheme* th, const CtlSection& s, int p) {
  ImGui::TextColored(panel_colour(th->highlight), "KEYBOARD BINDINGS - PLAYER %d", p + 1);
  ImGui::SameLine();
  ImGui::TextColored(panel_colour(th->text_dim),
                     "  (click to rebind, right-click to clear; yellow = bound more than once)");
  const PsxGrid grid = fit_psx_grid(m, s, kKeySlotsMax, kSlotButtonWidth);
  const ImVec4 muted = panel_colour(th->text_dim);
  if (ImGui::BeginTable("psx_key_binds", kPsxGridCols, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < kPsxGridCols; ++c)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, grid.column(c, kKeySlotsMax));
    for (int r = 0; r < kPsxGridRows; ++r) {
      ImGui::TableNextRow();
      for (int c = 0; c < kPsxGridCols; ++c) {
        ImGui::TableNextColumn();
        const int b = kPsxGamepadBindOrder[c * kPsxGridRows + r];
        cell_name(button_name(m, b), grid.names, &muted);
        draw_key_slot(m, th, p, b, 0, grid.control);
        ImGui::SameLine(0, kSlotGap);
        draw_key_slot(m, th, p, b, 1, grid.control);
      }
    }
    ImGui::EndTable();
  }
  for (const std::string& note : shared_key_notes(m, p)) panel_text_wrapped_coloured(th->warn, note.c_str());
  draw_psx_buttons_row(m, th, s, p, false);
  if (key_capture(m))
    ImGui::TextColored(panel_colour(th->warn), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                       m->capture_slot == 1 ? "an alternate key / mouse button" : "a key",
                       button_name(m, m->capture_index), m->map_all_active ? kMapAllSuffix : "");
}

// ---- the other consoles' table ----

// The buttons in table order: the profile's grid when it holds exactly the
// buttons, else the button list; `cols` is the grid's width or 0.
int generic_order(const LauncherModel* m, int count, int* order, int* cols) {
  const LauncherSystemProfile* prof = m->profile;
  *cols = 0;
  bool grid = prof && prof->bind_order && prof->bind_rows > 0 && prof->bind_cols > 0 &&
              prof->bind_rows * prof->bind_cols == count;
  for (int i = 0; grid && i < count; ++i) grid = prof->bind_order[i] >= 0 && prof->bind_order[i] < count;
  for (int i = 0; i < count; ++i) order[i] = grid ? prof->bind_order[i] : i;
  if (grid) *cols = prof->bind_cols;
  return count;
}

bool host_keeps_keys(const LauncherModel* m) { return m->offer_assist_bindings != 0; }

void stop_auto_map() {
  g_controller_map_step = -1;
  s_auto_map_player = -1;
}

// Starts the next capture of the guided mapping when the last one is done
// and, for a pad, the pad is back at rest; ends it after the last button or
// on Escape. Returns true while it waits for the pad to be released.
bool step_auto_map(LauncherModel* m, int p, const int* order, int count, bool pad) {
  if (g_controller_map_step < 0) return false;
  if (s_auto_map_player != p || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    stop_auto_map();
    return false;
  }
  if (ctl_any_capture(m)) return false;
  if (g_controller_map_step >= count) {
    stop_auto_map();
    return false;
  }
  if (pad && !ctl_player_pad_at_rest(m, p)) return true;
  const int b = order[g_controller_map_step++];
  if (pad)
    launcher_model_begin_pad_capture(m, b);
  else
    launcher_model_begin_capture_slot(m, b, 0);
  return false;
}

void generic_cell(LauncherModel* m, const LauncherTheme* th, int p, int b, bool pad, int slots) {
  const bool captured = m->capture_active && !m->assist_capture && m->capture_index == b;
  char label[kLabelBytes];
  ImGui::PushID(b);
  if (pad) {
    const bool capturing = captured && m->capture_from_pad;
    const s32 code = m->settings.pad_binds[p][b];
    if (capturing)
      copy_str(label, sizeof label, "[ press a button... ]");
    else if (code == 0 && !host_keeps_keys(m) && m->pad_label[p][b][0])
      copy_str(label, sizeof label, m->pad_label[p][b]);
    else
      settings_pad_label(code, label, sizeof label);
    if (capturing) push_capturing(th);
    char fitted[kLabelBytes];
    const bool clicked = ImGui::Button(
        capturing ? label : panel_fit_label(label, kGenericButtonWidth, fitted, sizeof fitted),
        ImVec2(kGenericButtonWidth, 0));
    if (capturing) launcher_ui_note_capture_item(m);
    if (capturing) ImGui::PopStyleColor(2);
    if (clicked) launcher_model_begin_pad_capture(m, b);
  } else {
    for (int slot = 0; slot < slots; ++slot) {
      const bool capturing = captured && !m->capture_from_pad && (slots == 1 || m->capture_slot == slot);
      if (capturing)
        copy_str(label, sizeof label, "[ press a key... ]");
      else if (host_keeps_keys(m))
        scancode_label(m->settings.key_binds[p][b], label, sizeof label);
      else
        copy_str(label, sizeof label, bound(slot_label(m, p, b, slot)) ? slot_label(m, p, b, slot) : kLauncherUnboundLabel);
      const float width = slots > 1 ? kGenericSlotWidth : kGenericButtonWidth;
      char fitted[kLabelBytes];
      char id[kLabelBytes + 16];
      std::snprintf(id, sizeof id, "%s##s%d", capturing ? label : panel_fit_label(label, width, fitted, sizeof fitted),
                    slot);
      if (slot > 0) ImGui::SameLine(0, kSlotGap);
      if (capturing) push_capturing(th);
      const bool clicked = ImGui::Button(id, ImVec2(width, 0));
      if (capturing) launcher_ui_note_capture_item(m);
      if (capturing) ImGui::PopStyleColor(2);
      if (!clicked) continue;
      if (slots > 1)
        launcher_model_begin_capture_slot(m, b, slot);
      else
        launcher_model_begin_capture(m, b);
    }
  }
  ImGui::PopID();
}

void draw_generic_table(LauncherModel* m, const LauncherTheme* th, int p) {
  launcher_binds_refresh(m);
  const bool pad = m->settings.source[p] == kLauncherSourceGamepad;
  const bool input_title = pad || host_keeps_keys(m) || (m->profile && m->profile->input_bindings_title);
  ImGui::TextColored(panel_colour(th->highlight), input_title ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d",
                     p + 1);
  const int count = std::clamp(launcher_model_active_button_count(m, p), 0, kLauncherPadButtons);
  int order[kLauncherPadButtons];
  int cols = 0;
  generic_order(m, count, order, &cols);
  const int kind = m->profile ? m->profile->capture_kind : 1;
  const int slots = pad || host_keeps_keys(m) ? 1 : std::clamp(kind, 1, kKeySlotsMax);
  float names = kNameColumnMin;
  for (int i = 0; i < count; ++i)
    names = std::max(names, ImGui::CalcTextSize(button_name(m, i)).x + kNameColumnExtra);
  const float controls = pad || slots == 1 ? kGenericButtonWidth : slots * kGenericSlotWidth + (slots - 1) * kSlotGap;
  const float cell = names + controls + kCellGap;
  if (cols == 0) cols = std::clamp(int(ImGui::GetContentRegionAvail().x / cell), 1, kGenericColumnsMax);
  const bool waiting = step_auto_map(m, p, order, count, pad);

  if (count > 0 && ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < cols; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
    for (int i = 0; i < count; ++i) {
      ImGui::TableNextColumn();
      cell_name(button_name(m, order[i]), names, nullptr);
      generic_cell(m, th, p, order[i], pad, slots);
    }
    ImGui::EndTable();
  }
  const bool running = g_controller_map_step >= 0;
  if (ImGui::Button(running ? "Cancel Auto Map" : "Auto Map All")) {
    if (running) {
      stop_auto_map();
      launcher_model_cancel_capture(m);
    } else if (count > 0) {
      g_controller_map_step = 0;
      s_auto_map_player = p;
      step_auto_map(m, p, order, count, pad);
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) {
    if (host_keeps_keys(m))
      launcher_model_reset_player_bindings(m, p);
    else
      launcher_binds_reset_player(m, p + 1);
  }
  if (g_controller_map_step >= 0 && waiting) {
    ImGui::TextColored(panel_colour(th->warn), "Auto Map - release the controller to continue");
  } else if (g_controller_map_step > 0 && m->capture_active) {
    ImGui::TextColored(panel_colour(th->accent), "Auto Map %d/%d - press %s%s", g_controller_map_step, count,
                       button_name(m, order[g_controller_map_step - 1]), pad ? " on the controller" : "");
  } else if (ctl_any_capture(m) && !m->assist_capture) {
    ImGui::TextColored(panel_colour(th->warn), "%s", pad ? kCtlPadListening : kCtlListening);
  }
}

}  // namespace

void ctl_draw_bindings(LauncherModel* m, const LauncherTheme* th, int p) {
  const CtlSection s = ctl_section_begin(th);
  if (launcher_binds_profile_is(m, "psx")) {
    if (m->settings.source[p] == kLauncherSourceGamepad && m->settings.guid[p][0])
      draw_psx_pad_table(m, th, s, p);
    else
      draw_psx_key_table(m, th, s, p);
  } else {
    draw_generic_table(m, th, p);
  }
  ctl_section_end(th, s);
}

}  // namespace TrelvanV4
