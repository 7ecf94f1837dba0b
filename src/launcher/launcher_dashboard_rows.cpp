// Rows the dashboard's panels and the controller view share: the input
// sources a player can pick (keyboard, mouse, or one of the pads the player
// saved or has plugged in), and the cartridge consoles' battery-save,
// password and transfer-pak rows.
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/player_file.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_snes_binds.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Saved and plugged-in pads a source combo offers at most.
constexpr int kSourceCandidatesMax = 32;
constexpr const char* kNoPadText = "(no gamepad connected)";

// Pixel sizes and offsets the rows below share. kSaveNameAt is an x position in the window rather
// than a gap: the value beside the "Password" and "Save" labels starts there, which keeps both
// rows in one column.
constexpr float kRowButtonW = 84.0f;
constexpr float kRowButtonH = 30.0f;
constexpr float kSaveNameAt = 76.0f;
constexpr float kPasswordFieldMin = 80.0f;
constexpr float kPakCardMaxW = 420.0f;
constexpr float kPakPictureW = 88.0f, kPakPictureH = 112.0f;
constexpr float kCartIcon = 28.0f;

// One row of the pad combo. The strings are copied in because the psx loop fills them from stack
// buffers that are gone by the time the rows are drawn. Only the label depends on connected; a pad
// that is away can still be picked.
struct SourceCandidate {
  char guid[kLauncherGuidMax];
  char name[kLauncherPadNameMax];
  s32 instance_id;
  bool connected;
};

// Takes a pointer to member so the theme can be settled before the colour is read: the caller's
// theme, then g_th. With neither, each role gives ImGui's own text colour, so muted text then
// looks like normal text.
ImVec4 role(const LauncherTheme* th, ThemeColor LauncherTheme::*c) {
  if (!th) th = g_th;
  if (!th) return ImGui::GetStyleColorVec4(ImGuiCol_Text);
  const ThemeColor& v = th->*c;
  return ImVec4(v.r, v.g, v.b, v.a);
}

// Returns a pointer into g_pads, the first match if two pads share a GUID, or null. An empty GUID
// is turned away first, since it would otherwise match a plugged-in pad that has none.
const LauncherGamepadInfo* connected_pad(const char* guid) {
  if (!guid || !*guid) return nullptr;
  // The smaller of the two bounds is used so that a pad count above kLauncherOpenPads does not run
  // past the pads held.
  for (int i = 0; i < std::min(g_pad_count, kLauncherOpenPads); ++i)
    if (!std::strcmp(g_pads[i].guid, guid)) return &g_pads[i];
  return nullptr;
}

// Collects the combo's pads in their order, one per GUID.
struct Candidates {
  SourceCandidate list[kSourceCandidatesMax];
  int count = 0;
  // False means the list was already full, and callers stop there. A duplicate GUID returns true
  // and changes nothing, so the first caller's name and id win and the order of the calls matters.
  // The add that fills slot 32 still returns true; the next one returns false.
  bool add(const char* guid, const char* name, s32 instance_id, bool connected) {
    if (count >= kSourceCandidatesMax) return false;
    for (int i = 0; i < count; ++i)
      if (!std::strcmp(list[i].guid, guid)) return true;
    SourceCandidate& c = list[count++];
    copy_str(c.guid, sizeof c.guid, guid);
    copy_str(c.name, sizeof c.name, name);
    c.instance_id = instance_id;
    c.connected = connected;
    return true;
  }
};

void refresh_if_psx(LauncherModel* m) {
  if (launcher_binds_profile_is(m, "psx")) launcher_binds_refresh(m);
}

// The pad a player leaves keeps what was set for it (its deadzone): its
// profile is written before another source is chosen, so the pad chosen
// again brings it back rather than the one input.ini held before.
void keep_left_pad(LauncherModel* m, int p) {
  // Only a gamepad with a GUID has a profile to keep, so leaving the keyboard or no source does
  // nothing. The save calls are given p + 1: index 0 goes in as player 1.
  if (m->settings.source[p] != kLauncherSourceGamepad || !m->settings.guid[p][0]) return;
  if (launcher_binds_profile_is(m, "psx"))
    (void)launcher_binds_save_psx_gamepad(m, p + 1);
  else if (launcher_binds_profile_is(m, "snes"))
    launcher_binds_save_snes_gamepad(m, p + 1);
}

// The order matters. keep_left_pad reads the source and GUID still in the settings, so it runs
// before launcher_model_set_source puts the new pad there. The new pad's profile is applied after
// that, and the refresh comes last so it follows both changes.
void pick_pad(LauncherModel* m, int p, const SourceCandidate& c) {
  keep_left_pad(m, p);
  launcher_model_set_source(m, p, kLauncherSourceGamepad, c.instance_id, c.name, c.guid);
  if (launcher_binds_profile_is(m, "psx")) {
    launcher_binds_apply_psx_pad_profile(m, p);
    launcher_binds_refresh(m);
  } else if (launcher_binds_profile_is(m, "n64")) {
    launcher_binds_refresh(m);
  } else if (launcher_binds_profile_is(m, "snes")) {
    launcher_binds_apply_snes_pad_profile(m, p + 1);
    launcher_binds_refresh(m);
  }
}

// The nes profile names its pads by instance: one item per plugged-in pad.
void draw_nes_pads(LauncherModel* m, int p) {
  const RiravuLauncherCSettings& s = m->settings;
  int shown = 0;
  for (int i = 0; i < std::min(g_pad_count, kLauncherOpenPads); ++i) {
    const LauncherGamepadInfo& pad = g_pads[i];
    // A stored id is the instance id plus one, which leaves 0 to mean that none is stored:
    // instance 0 is kept as 1. With 0 the GUID decides instead, and two pads of the same GUID
    // would then both show as selected.
    const s32 stored = s.gamepad_id[p];
    const bool selected = s.source[p] == kLauncherSourceGamepad &&
                          (stored != 0 ? u32(stored) == pad.instance_id + 1u : !std::strcmp(s.guid[p], pad.guid));
    // The rows all use the label "##pad", so the instance id is what keeps their ImGui ids apart.
    ImGui::PushID(int(pad.instance_id));
    if (panel_text_choice("##pad", pad.name, selected))
      launcher_model_set_source(m, p, kLauncherSourceGamepad, s32(pad.instance_id), pad.name, pad.guid);
    ImGui::PopID();
    ++shown;
  }
  if (shown == 0) ImGui::Selectable(kNoPadText, false, ImGuiSelectableFlags_Disabled);
}

bool file_exists(const char* path) {
  if (!path || !*path) return false;
  // Asked every frame: a pipe at the save path must never be opened in a way
  // that waits for a writer, and a folder is no save.
  const PlayerFileOpen opened = player_file_open(path);
  // A successful open hands over a descriptor that must be closed again here; at one call a frame,
  // a forgotten close would soon use up the process's limit.
  if (opened.fd < 0) return false;
  ::close(opened.fd);
  return true;
}

// The result points into path, so it lives only as long as path does. Both separators count,
// "a/b\c.srm" gives "c.srm", and a path that ends in a separator gives an empty name. path must
// not be null.
const char* base_name(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

// The text in display form (emoji_display), cut from the right behind "…"
// until it fits `width`.
std::string fit_right(const char* text, float width) {
  std::string s = emoji_display_string(text);
  if (ImGui::CalcTextSize(s.c_str()).x <= width) return s;
  // Each pass drops the last byte, then continuation bytes (10xxxxxx), then the lead byte they
  // belonged to. A final "é" (C3 A9) loses A9 first and then C3. If nothing fits, the string runs
  // empty and the ellipsis is returned alone, even where it is wider than width.
  while (!s.empty()) {
    s.pop_back();
    // Never leave half a UTF-8 character before the ellipsis.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    if (ImGui::CalcTextSize((s + "\xE2\x80\xA6").c_str()).x <= width) break;
  }
  return s + "\xE2\x80\xA6";
}

// The password being typed lives here and not in the model, so Cancel only has to clear the flag.
// Both are file-wide: there is one edit at a time, and it carries over from frame to frame.
bool s_password_editing = false;
char s_password_edit[kLauncherPasswordMax] = "";

bool disabled_button(const char* label, ImVec2 size, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::Button(label, size);
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

}  // namespace

// Draws the choices in a fixed order: none, keyboard, then pads. Each choice that replaces the
// source calls keep_left_pad first, while the settings still name the old pad.
void draw_source_selectables(LauncherModel* m, int player) {
  if (!m) return;
  const int p = std::clamp(player, 0, kLauncherPlayers - 1);
  // A reference, so a choice made in an upper row already shows in the checks of the rows drawn
  // after it in the same frame.
  RiravuLauncherCSettings& s = m->settings;
  const bool psx = launcher_binds_profile_is(m, "psx");

  if (panel_choice("None", s.source[p] == kLauncherSourceNone)) {
    keep_left_pad(m, p);
    launcher_model_set_source(m, p, kLauncherSourceNone, 0, nullptr, nullptr);
    refresh_if_psx(m);
  }
  // Only the first player can be offered the mouse. The keyboard row then splits in two, told
  // apart by mouse_enabled, with the mouse variant on top.
  if (p == 0 && m->offer_mouse) {
    const bool keys = s.source[p] == kLauncherSourceKeyboard;
    for (const int mouse : {1, 0})
      if (panel_choice(mouse ? "Keyboard + Mouse" : "Keyboard", keys && s.mouse_enabled == mouse)) {
        keep_left_pad(m, p);
        launcher_model_set_mouse_source(m, mouse);
      }
  } else if (panel_choice("Keyboard", s.source[p] == kLauncherSourceKeyboard)) {
    keep_left_pad(m, p);
    launcher_model_set_source(m, p, kLauncherSourceKeyboard, 0, nullptr, nullptr);
    refresh_if_psx(m);
  }

  // The nes list goes by instance id, so it leaves before the GUID list below, which would fold
  // two pads with the same GUID into one row.
  if (launcher_binds_profile_is(m, "nes")) {
    draw_nes_pads(m, p);
    return;
  }

  Candidates found;
  bool room = true;
  // Known pads go in before the plugged-in ones, so a pad found in both places keeps the name
  // chosen here, and known pads that are away are listed too.
  if (psx) {
    const int known = launcher_binds_psx_known_count();
    for (int i = 0; i < known && room; ++i) {
      char guid[kLauncherGuidMax] = "", name[kLauncherPadNameMax] = "";
      if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name) || !guid[0]) continue;
      const LauncherGamepadInfo* pad = connected_pad(guid);
      // A pad the player never named shows what the system calls it now.
      if (pad && !launcher_binds_psx_name_is_custom(guid) && launcher_binds_real_name(pad->name))
        copy_str(name, sizeof name, pad->name);
      room = found.add(guid, name, pad ? s32(pad->instance_id) : 0, pad != nullptr);
    }
    // The player's current pad is added even if it is neither known nor plugged in; without this
    // the combo would have no row for the present choice.
    if (room && s.source[p] == kLauncherSourceGamepad && s.guid[p][0]) {
      char guid[kLauncherGuidMax];
      copy_str(guid, sizeof guid, s.guid[p]);
      const LauncherGamepadInfo* pad = connected_pad(guid);
      room = found.add(guid, m->pad_name[p], pad ? s32(pad->instance_id) : m->pad_instance_id[p], pad != nullptr);
    }
  }
  // Plugged-in pads without a GUID are left out, because rows are matched, marked and given their
  // ids by GUID.
  for (int i = 0; i < std::min(g_pad_count, kLauncherOpenPads) && room; ++i)
    if (g_pads[i].guid[0]) room = found.add(g_pads[i].guid, g_pads[i].name, s32(g_pads[i].instance_id), true);

  // Clamped so that q below stays inside the per-player arrays and at least one player is looked
  // at.
  const int visible = std::clamp(launcher_model_visible_player_count(m), 1, kLauncherPlayers);
  for (int i = 0; i < found.count; ++i) {
    const SourceCandidate& c = found.list[i];
    const char* name = launcher_binds_real_name(c.name) ? c.name : "Controller";
    // The suffix needs 15 characters with its space, so the 24 extra bytes hold it even after the
    // longest name.
    char label[kLauncherPadNameMax + 24];
    if (c.connected)
      copy_str(label, sizeof label, name);
    else
      std::snprintf(label, sizeof label, "%s %s", name, "(disconnected)");
    // A pad held by another visible player is still listed, but greyed out. Players beyond the
    // visible count do not block a pad.
    bool taken = false;
    for (int q = 0; q < visible && !taken; ++q)
      taken = q != p && s.source[q] == kLauncherSourceGamepad && !std::strcmp(s.guid[q], c.guid);
    const bool selected = s.source[p] == kLauncherSourceGamepad && !std::strcmp(s.guid[p], c.guid);
    ImGui::PushID(c.guid);
    if (panel_text_choice("##pad", label, selected, taken ? ImGuiSelectableFlags_Disabled : 0) && !taken)
      pick_pad(m, p, c);
    ImGui::PopID();
  }
  // Shown only when the list is empty; a known psx pad that is disconnected is a row as well and
  // keeps this text away.
  if (found.count == 0) ImGui::Selectable(kNoPadText, false, ImGuiSelectableFlags_Disabled);
}

// Makes the offer in one player's place only: the first visible player without a gamepad. With a
// pad on player 1 and the keyboard on player 2, that is index 1. If every visible player has one,
// first_without stays -1 and matches no player index.
void draw_free_pad_offer(LauncherModel* m, int player) {
  if (!m) return;
  const RiravuLauncherCSettings& s = m->settings;
  const int visible = std::clamp(launcher_model_visible_player_count(m), 1, kLauncherPlayers);
  int first_without = -1;
  for (int q = 0; q < visible && first_without < 0; ++q)
    if (s.source[q] != kLauncherSourceGamepad) first_without = q;
  if (player != first_without) return;
  const LauncherGamepadInfo* free_pad = nullptr;
  for (int i = 0; i < std::min(g_pad_count, kLauncherOpenPads) && !free_pad; ++i) {
    // A pad without a GUID counts as used from the start, since it could not be matched to a
    // player afterwards.
    bool used = !g_pads[i].guid[0];
    for (int q = 0; q < visible && !used; ++q)
      used = s.source[q] == kLauncherSourceGamepad && !std::strcmp(s.guid[q], g_pads[i].guid);
    if (!used) free_pad = &g_pads[i];
  }
  if (!free_pad) return;
  const char* name = launcher_binds_real_name(free_pad->name) ? free_pad->name : "A controller";
  emoji_text_wrapped(emoji_format("%s is connected and not in use.", name).c_str());
  char label[48];
  std::snprintf(label, sizeof label, "Use it for Player %d##free_pad", player + 1);
  if (!ImGui::Button(label, ImVec2(-1.0f, 0.0f))) return;
  // Built as a combo row would be, so that pick_pad runs the same saving and profile steps for
  // this button.
  SourceCandidate c{};
  copy_str(c.guid, sizeof c.guid, free_pad->guid);
  copy_str(c.name, sizeof c.name, free_pad->name);
  c.instance_id = s32(free_pad->instance_id);
  c.connected = true;
  pick_pad(m, player, c);
}

// Draws up to two rows, password and battery save, each only if the model has a path for it.
void draw_save_row(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  const float gap = th ? th->space_s : ImGui::GetStyle().ItemSpacing.x;
  const ImVec4 muted = role(th, &LauncherTheme::text_dim);
  const bool has_save = m->sram_path && *m->sram_path;
  const bool has_password =
      (m->password_save_path && *m->password_save_path) || (m->password_text_path && *m->password_text_path);
  if (has_password) {
    const char* label = m->password_save_label && *m->password_save_label ? m->password_save_label
                        : m->password_label && *m->password_label         ? m->password_label
                                                                          : "Password";
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(muted, "%s", label);
    ImGui::SameLine(kSaveNameAt);
    if (s_password_editing) {
      // The field takes what two buttons and two gaps leave over: with 400 left and a gap of 8,
      // 400 - 168 - 16 = 216. It never drops below kPasswordFieldMin.
      const float field = std::max(ImGui::GetContentRegionAvail().x - 2 * kRowButtonW - 2 * gap, kPasswordFieldMin);
      ImGui::SetNextItemWidth(field);
      ImGui::InputText("##pwedit", s_password_edit, sizeof s_password_edit);
      ImGui::SameLine(0, gap);
      if (ImGui::Button("Save", ImVec2(kRowButtonW, kRowButtonH))) {
        launcher_model_password_commit(m, s_password_edit);
        s_password_editing = false;
      }
      ImGui::SameLine(0, gap);
      if (ImGui::Button("Cancel", ImVec2(kRowButtonW, kRowButtonH))) s_password_editing = false;
    } else {
      if (m->password[0])
        emoji_text_unformatted(m->password);
      else
        ImGui::TextColored(muted, "(Not set)");
      // The button sits at the right edge, but in a narrow window not left of the value column.
      ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - kRowButtonW, kSaveNameAt));
      if (ImGui::Button("Edit", ImVec2(kRowButtonW, kRowButtonH))) {
        // The draft is filled from the model on each Edit, so text from a cancelled edit does not
        // come back.
        copy_str(s_password_edit, sizeof s_password_edit, m->password);
        s_password_editing = true;
      }
    }
    if (!has_save) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (!has_save) return;

  const bool exists = file_exists(m->sram_path);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(muted, "Save");
  ImGui::SameLine(kSaveNameAt);
  const float buttons_at = ImGui::GetWindowContentRegionMax().x - 2 * kRowButtonW - gap;
  if (exists) {
    // Two gaps are taken off, one before Import and one between the buttons, so a long file name
    // is shortened before it reaches them.
    const float room = std::max(ImGui::GetContentRegionAvail().x - 2 * kRowButtonW - 2 * gap, 0.0f);
    ImGui::TextUnformatted(fit_right(base_name(m->sram_path), room).c_str());
  } else {
    ImGui::TextColored(muted, "no save yet");
  }
  // After an item ImGui's cursor is back at the start of the next line, so the max only keeps the
  // buttons from going left of the row's start.
  ImGui::SameLine(std::max(buttons_at, ImGui::GetCursorPosX()));
  // The callback holds the bare pointer m, so the model must still exist when the path arrives. A
  // null path changes nothing.
  if (ImGui::Button("Import", ImVec2(kRowButtonW, kRowButtonH)))
    ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char* path) {
      if (path) launcher_model_import_sram(m, path);
    });
  ImGui::SameLine(0, gap);
  if (disabled_button("Clear", ImVec2(kRowButtonW, kRowButtonH), exists)) launcher_model_clear_sram(m);
}

void pak_kind_picker(LauncherModel* m, int player, float width) {
  if (!m) return;
  const bool on = launcher_model_tpak_enabled(m, player) != 0;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", on ? "Transfer Pak" : "None")) {
    // The model call only toggles, so each row also checks the present state; otherwise picking
    // the row already chosen would flip it. on is read once above, so at most one toggle happens
    // per frame.
    if (panel_choice("None", !on) && on) launcher_model_toggle_tpak(m, player);
    if (panel_choice("Transfer Pak", on) && !on) launcher_model_toggle_tpak(m, player);
    ImGui::EndCombo();
  }
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme* th, int port) {
  if (!m || port < 0 || port >= kLauncherPaks) return;
  const char* rom = m->settings.tpak_rom_path[port];
  const char* save = m->settings.tpak_save_path[port];
  // Read once, so the battery-save rows are still drawn in the frame in which Remove is pressed
  // and go away in the next.
  const bool inserted = rom[0] != '\0';
  const bool described = m->pak_described[port] && m->pak_desc[port][0];
  const float gap = th ? th->space_s : ImGui::GetStyle().ItemSpacing.x;
  const float card = std::min(ImGui::GetContentRegionAvail().x, kPakCardMaxW);
  const ImVec4 muted = role(th, &LauncherTheme::text_dim);

  ImGui::BeginGroup();
  if (g_tex_tpak_empty.id && g_tex_tpak_empty.height > 0) {
    // The smaller ratio fits the picture into 88 by 112 without stretching it: a 100 by 200
    // texture gives 0.88 and 0.56, so it is drawn at 56 by 112.
    const float scale =
        std::min(kPakPictureW / float(g_tex_tpak_empty.width), kPakPictureH / float(g_tex_tpak_empty.height));
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(g_tex_tpak_empty.id)),
                 ImVec2(float(g_tex_tpak_empty.width) * scale, float(g_tex_tpak_empty.height) * scale));
  } else {
    ImGui::Dummy(ImVec2(kPakPictureW, kPakPictureH));
  }
  ImGui::EndGroup();
  ImGui::SameLine(0, gap);
  ImGui::BeginGroup();
  // The colour cartridge for a .gbc image, the classic one for anything else.
  const char* ext = std::strrchr(base_name(rom), '.');
  // The extension is searched for in the file name alone, so a dot in a folder name does not
  // count. A name without a dot leaves ext null, hence the test before the comparison.
  const LauncherTexture& icon = !inserted                          ? g_tex_cart_empty
                                : ext && !std::strcmp(ext, ".gbc") ? g_tex_cart_blue
                                                                   : g_tex_cart_red;
  if (icon.id)
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(icon.id)), ImVec2(kCartIcon, kCartIcon));
  else
    ImGui::Dummy(ImVec2(kCartIcon, kCartIcon));
  ImGui::SameLine(0, gap);
  emoji_text_coloured(inserted ? role(th, &LauncherTheme::text) : muted, inserted ? base_name(rom) : "Empty");
  if (!inserted)
    ImGui::TextColored(muted, "No cartridge");
  else if (described)  // the host's words on the cartridge and its save
    emoji_text_coloured(muted, m->pak_desc[port]);
  else
    ImGui::TextColored(muted, "No save data");

  // Half of what the picture and two gaps leave of the card: with 420 and a gap of 8, (420 - 88 -
  // 16) / 2 = 158. On a narrow card it stops at kRowButtonW.
  const float half = std::max((card - kPakPictureW - 2 * gap) * 0.5f, kRowButtonW);
  if (ImGui::Button(inserted ? "Change cartridge..." : "Insert cartridge...", ImVec2(half, kRowButtonH)))
    ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, port](const char* path) {
                   if (path) launcher_model_set_tpak_rom(m, port, path);
                 });
  if (inserted) {
    ImGui::SameLine(0, gap);
    if (ImGui::Button("Remove", ImVec2(kRowButtonW, kRowButtonH))) {
      launcher_model_clear_tpak(m, port);
      // Taking the cartridge out leaves the pak itself in the port.
      if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
    }
    ImGui::TextColored(role(th, &LauncherTheme::highlight), "Battery save");
    emoji_text_coloured(save[0] ? role(th, &LauncherTheme::text) : muted,
                        save[0] ? base_name(save) : "Default (runtime chooses)");
    if (ImGui::Button("Browse save...", ImVec2(half, kRowButtonH)))
      ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, port](const char* path) {
        if (path) launcher_model_set_tpak_save(m, port, path);
      });
    ImGui::SameLine(0, gap);
    if (ImGui::Button("Use default", ImVec2(half, kRowButtonH))) launcher_model_set_tpak_save(m, port, "");
  }
  ImGui::EndGroup();
}

}  // namespace TrelvanV4
