// The dashboard's player cards (picture, pad mode, input source, Configure
// and whether the player has an input) and the transfer-pak cards of the
// consoles that have accessory ports.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "launcher/launcher_capture.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Every pad picture is fitted into this 120 by 78 box, so the cards keep the same layout whatever
// size the texture has.
constexpr float kPadPictureW = 120.0f;
constexpr float kPadPictureH = 78.0f;
// Upper bound on the buttons in one row; modes a profile lists beyond the eighth are not drawn.
constexpr int kPadModesShown = 8;
constexpr float kDotRadius = 5.0f;

// Used when the profile brings no modes of its own. The first number is the value stored in the
// settings: pad_picture tests for 2, and draw_pad_modes greys out 1 for a keyboard.
const LauncherPadMode kDefaultPadModes[] = {{1, 0, "Analog", nullptr}, {2, 0, "D-Pad", nullptr}};

// Players 1 and 2 keep their own pad mode; later players share player 2's.
s32 pad_mode_of(const LauncherModel* m, int p) { return m->settings.pad_mode[p == 0 ? 0 : 1]; }

// Also guards the layout in draw_pad_modes, which divides by the mode count: a table with a count
// of zero or less counts as no table, and the two default modes take over.
bool profile_has_modes(const LauncherModel* m) {
  return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// A profile without an analog picture gets the generic pad texture, whatever the mode. Otherwise
// the digital picture stands for mode 2, and for a keyboard on a console using the default modes
// even if the stored mode is still 1.
const LauncherTexture& pad_picture(const LauncherModel* m, int p) {
  const LauncherSystemProfile* prof = m->profile;
  if (!prof || !prof->pad_image_analog || !*prof->pad_image_analog) return g_tex_pad;
  const bool keyboard_without_modes = m->settings.source[p] == kLauncherSourceKeyboard && !profile_has_modes(m);
  return keyboard_without_modes || pad_mode_of(m, p) == 2 ? g_tex_pad_digital : g_tex_pad_analog;
}

// The picture fitted into its box and centred; the box stays empty without it.
void draw_fitted_picture(const LauncherTexture& tex, float box_w, float box_h) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // When the column is narrower than the box, the offset stays at zero instead of pushing the box
  // out to the left.
  const float x0 = ImGui::GetCursorPosX() + std::max(0.0f, (avail - box_w) * 0.5f);
  // Without a usable texture the same space is still claimed, so the controls below do not move
  // once a picture exists. The size test also keeps the divisions below away from zero.
  if (tex.id == 0 || tex.width < 1 || tex.height < 1) {
    ImGui::SetCursorPosX(x0);
    ImGui::Dummy(ImVec2(box_w, box_h));
    return;
  }
  // The smaller ratio wins, so the whole picture fits undistorted. A 240 by 120 texture gives
  // min(0.5, 0.65) = 0.5, is drawn 120 by 60, and gets 9 pixels of space above and below.
  const float scale = std::min(box_w / float(tex.width), box_h / float(tex.height));
  const float w = float(tex.width) * scale, h = float(tex.height) * scale;
  const float y0 = ImGui::GetCursorPosY();
  ImGui::SetCursorPos(ImVec2(x0 + (box_w - w) * 0.5f, y0 + (box_h - h) * 0.5f));
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.id)), ImVec2(w, h));
  // The image advances the cursor only by its own height. Going back to the corner and claiming
  // the full box makes the next row start at the same place for every aspect ratio.
  ImGui::SetCursorPos(ImVec2(x0, y0));
  ImGui::Dummy(ImVec2(box_w, box_h));
}

void draw_pad_modes(LauncherModel* m, const LauncherTheme* th, int p) {
  const LauncherPadMode* modes = kDefaultPadModes;
  int count = 2;
  if (profile_has_modes(m)) {
    modes = m->profile->pad_modes;
    count = std::min(m->profile->pad_mode_count, kPadModesShown);
  }
  const float gap = 4.0f;
  // The buttons share what the gaps leave over: two modes in 204 pixels get (204 - 4) / 2 = 100
  // each.
  const float w = (ImGui::GetContentRegionAvail().x - float(count - 1) * gap) / float(count);
  const s32 current = pad_mode_of(m, p);
  const bool keyboard_without_modes = m->settings.source[p] == kLauncherSourceKeyboard && !profile_has_modes(m);
  for (int i = 0; i < count; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, gap);
    const bool on = modes[i].value == current;
    // Analog is barred for a keyboard only with the default modes; where the profile defines
    // modes, value 1 may mean something else and stays available. The stored mode is not changed
    // here, so a button can be both highlighted and disabled.
    const bool disabled = modes[i].value == 1 && keyboard_without_modes;
    // Both branches must push exactly four colours, because the single pop after the button
    // removes four.
    if (on) {
      ImGui::PushStyleColor(ImGuiCol_Button, panel_colour(th->accent));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, panel_colour(th->accent));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, panel_colour(th->accent));
      ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(th->on_accent));
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, panel_colour(th->control));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, panel_colour(th->control_hover));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, panel_colour(th->accent));
      ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(disabled ? th->text_dim : th->text));
    }
    // ImGui derives a button's identity from its label, so the index keeps modes with equal or
    // empty names apart.
    ImGui::PushID(i);
    ImGui::BeginDisabled(disabled);
    if (ImGui::Button(panel_text(modes[i].name ? modes[i].name : ""), ImVec2(w, 28.0f)))
      launcher_model_set_pad_mode(m, p, modes[i].value);
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopStyleColor(4);
  }
}

// "connected" with a filled dot, or "not assigned" with a ring, centred in
// the rest of the Configure row.
void draw_connected(const LauncherModel* m, const LauncherTheme* th, int p, float row_h) {
  // Judged by the stored source setting alone; no device is queried here.
  const bool assigned = m->settings.source[p] != kLauncherSourceNone;
  const char* word = panel_text(assigned ? "connected" : "not assigned");
  const ThemeColor c = assigned ? th->ok : th->text_dim;
  const ImU32 colour = ImGui::GetColorU32(panel_colour(c));
  const float avail = ImGui::GetContentRegionAvail().x;
  const float text_w = ImGui::CalcTextSize(word).x;
  // Dot, gap and word are centred as one unit: a 64 pixel word makes 10 + 6 + 64 = 80, which
  // starts 60 pixels into a 200 pixel space.
  const float total = 2.0f * kDotRadius + 6.0f + text_w;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float x = at.x + std::max(0.0f, (avail - total) * 0.5f);
  const float mid = at.y + row_h * 0.5f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (assigned)
    dl->AddCircleFilled(ImVec2(x + kDotRadius, mid), kDotRadius, colour);
  else
    dl->AddCircle(ImVec2(x + kDotRadius, mid), kDotRadius, colour, 0, 1.5f);
  const float text_h = ImGui::GetTextLineHeight();
  ImGui::SetCursorScreenPos(ImVec2(x + 2.0f * kDotRadius + 6.0f, mid - text_h * 0.5f));
  panel_text_coloured(c, word);
  // The circle goes straight to the draw list and takes no layout space, so the cursor returns to
  // the start and the whole rest of the row is claimed at its full height.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(avail, row_h));
}

void draw_player_card(LauncherModel* m, const LauncherTheme* th, int p, float width) {
  char id[24];
  std::snprintf(id, sizeof id, "pc%d", p);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // The card's place in the grid, no stop for the pad: the bordered card is.
  panel_child_begin(id, width, 0.0f, false, ImGuiWindowFlags_NavFlattened);
  // Popped before the inner card opens, so that only the outer placing child is transparent.
  ImGui::PopStyleColor();
  std::snprintf(id, sizeof id, "player%d", p);
  panel_child_begin(id, 0.0f, 0.0f, true);

  char heading[64];
  std::snprintf(heading, sizeof heading, "%s %d", panel_text("PLAYER"), p + 1);
  eyebrow_tracked(heading);
  draw_fitted_picture(pad_picture(m, p), kPadPictureW, kPadPictureH);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  if (m->offer_input_sources && m->offer_pad_modes) {
    draw_pad_modes(m, th, p);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
  }
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::BeginCombo("##src", emoji_display_string(launcher_model_player_src_label(m, p)).c_str())) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  draw_free_pad_offer(m, p);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  // Configure takes one half of the row after the gap is removed; draw_connected fills whatever
  // remains.
  const float half = (ImGui::GetContentRegionAvail().x - th->space_s) * 0.5f;
  if (ImGui::Button(panel_text("Configure"), ImVec2(half, 32.0f))) launcher_model_open_config(m, p);
  ImGui::SameLine(0.0f, th->space_s);
  draw_connected(m, th, p, 32.0f);
  // Players beyond the console's accessory ports get no pak picker.
  if (p < launcher_model_pak_ports(m)) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
  }
  panel_child_end();
  panel_child_end();
}

}  // namespace

void panel_controller_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th || m->hide_controller_panel) return;
  // At least one card is drawn even if the model reports no visible players, and p never reaches
  // kLauncherPlayers.
  const int players = std::clamp(launcher_model_visible_player_count(m), 1, kLauncherPlayers);
  const PanelCardGrid grid = panel_card_grid(players, th->space_m);
  for (int p = 0; p < players; ++p) {
    panel_card_grid_place(grid, p);
    // The cards contain the same widget labels, such as "##src" and Configure, so each needs its
    // own id scope.
    ImGui::PushID(p);
    draw_player_card(m, th, p, grid.card_width);
    ImGui::PopID();
  }
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  // The cap keeps the writes to shown[] within its kLauncherPaks entries.
  const int ports = std::min(launcher_model_pak_ports(m), kLauncherPaks);
  if (ports < 1) return;
  int shown[kLauncherPaks];
  int count = 0;
  // Enabled ports are gathered first because the grid needs their number. With ports 0 and 2
  // enabled, shown holds 0 and 2: the cards fill grid places 0 and 1 without a hole, yet are
  // headed PLAYER 1 and PLAYER 3.
  for (int port = 0; port < ports; ++port)
    if (launcher_model_tpak_enabled(m, port)) shown[count++] = port;
  if (count == 0) return;
  const PanelCardGrid grid = panel_card_grid(count, th->space_m);
  for (int k = 0; k < count; ++k) {
    const int port = shown[k];
    panel_card_grid_place(grid, k);
    char id[24];
    std::snprintf(id, sizeof id, "pk%d", port);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    panel_child_begin(id, grid.card_width, 0.0f, false, ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleColor();
    std::snprintf(id, sizeof id, "pak%d", port);
    panel_child_begin(id, 0.0f, 0.0f, true);
    char heading[96];
    std::snprintf(heading, sizeof heading, "%s %d - %s", panel_text("PLAYER"), port + 1,
                  panel_text(launcher_model_tpak_enabled(m, port) ? "Transfer Pak" : "None"));
    // The cast matters: toupper is undefined for negative values other than EOF, which bytes of
    // non-ASCII text become where char is signed.
    for (char* c = heading; *c; ++c) *c = char(std::toupper(static_cast<unsigned char>(*c)));
    eyebrow_tracked(heading);
    pak_body_transfer(m, th, port);
    panel_child_end();
    panel_child_end();
  }
}

}  // namespace TrelvanV4
