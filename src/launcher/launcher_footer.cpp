// The launcher's footer: a fading rule, the view's own control on the left
// (restore defaults, skip the launcher), and on the right the secondary
// button and Play. Play runs the last checks before the game starts (BIOS,
// ROM patch, the mod commit) and says why it is disabled. Start on a pad, or
// Backspace, bring focus down here from anywhere that does not need those
// keys itself; a pad's B goes back as the header's Back does.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "launcher/launcher_frame.h"
#include "launcher/launcher_model_rom_patch.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr float kRuleHeight = 1.5f;
constexpr float kRowDrop = 22.25f;  // from the rule's bottom to the button row's top
constexpr float kRowHeight = 46.0f;
constexpr float kPlayWidth = 210.0f;
constexpr float kSecondaryWidth = 170.0f, kSecondaryGap = 12.0f;
constexpr float kRestoreWidth = 150.0f, kRestoreHeight = 34.0f, kRestoreDrop = 6.0f;

void draw_rule(const LauncherTheme* th) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImU32 left = frame_colour(th->border, 0.20f), right = frame_colour(th->highlight, 0.70f);
  ImGui::GetWindowDrawList()->AddRectFilledMultiColor(a, ImVec2(a.x + w, a.y + kRuleHeight), left, right, right,
                                                      left);
}

void draw_left_control(LauncherModel* m, ImVec2 row) {
  if (m->view == LAUNCHER_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + kRestoreDrop));
    if (ImGui::Button(panel_text("Restore Defaults"), ImVec2(kRestoreWidth, kRestoreHeight)))
      launcher_model_request_restore_defaults(m);
  } else if (m->view == LAUNCHER_VIEW_DASHBOARD) {
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (kRowHeight - ImGui::GetFrameHeight()) * 0.5f));
    bool skip = m->settings.skip_launcher != 0;
    // The model decides: turning it on asks first, so the box shows the
    // stored value, never the click.
    if (ImGui::Checkbox(panel_text("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  }
}

// Backspace, or a pad's Start button, with nothing else wanting it.
bool footer_focus_wanted() {
  if (!launcher_page_keys_free()) return false;
  return g_pad_footer_press || ImGui::IsKeyPressed(ImGui::GetIO().KeyMap[ImGuiKey_Backspace], false);
}

// Moves keyboard and gamepad focus onto the item just drawn.
void focus_last_item() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* win = g.CurrentWindow;
  if (g.NavWindow != win) ImGui::FocusWindow(win);
  ImGui::SetFocusID(g.LastItemData.ID, win);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

// Why Play is disabled: the first reason that applies.
void play_disabled_tooltip(const LauncherModel* m) {
  const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
  if (m->bios_noun && launcher_model_bios_missing(m)) {
    ImGui::SetTooltip(panel_text("Select the %s first"), m->bios_noun);
  } else if (m->uses_bios && !m->bios_ok) {
    ImGui::SetTooltip("%s", panel_text("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
  } else if (!m->media_set || std::strcmp(m->media_size, "--") == 0) {
    ImGui::SetTooltip(panel_text("Select a valid %s first"), noun);
  } else if (lm_verify_required(m) && (m->disc.verdict == 0 || m->disc.verdict == 3)) {
    ImGui::SetTooltip(panel_text("Select a verified %s first"), noun);
  } else if (!m->job_busy) {
    ImGui::SetTooltip(panel_text("Select a valid %s first"), noun);
  } else {
    ImGui::SetTooltip("%s", panel_text("Wait for the current setup job to finish"));
  }
}

// Play was pressed: the BIOS question first, then the ROM patch, then the
// mod selection for the media that will run; only then the game starts.
void press_play(LauncherModel* m) {
  if (launcher_model_bios_blocks_play(m)) {
    launcher_model_bios_play_prompt(m);
    return;
  }
  if (!launcher_model_prepare_rom_patch(m)) {
    // The mods view holds the patch box with the reason.
    if (m->offer_rom_patch && m->settings.rom_patch_enabled) launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
    return;
  }
  // Never a dead end: the mod choices not kept on file are said and the game
  // starts with them once that is read; choices the game cannot start with
  // are said with what to do.
  switch (launcher_commit_mods(m)) {
    case LAUNCHER_MODS_COMMITTED:
      m->exit_action = LAUNCHER_EXIT_PLAY;
      return;
    case LAUNCHER_MODS_UNSAVED:
      launcher_model_play_with_unsaved_mods(m, m->mod_status);
      return;
    case LAUNCHER_MODS_REFUSED:
      launcher_model_play_refused_by_mods(m, m->mod_status);
      launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
      return;
  }
}

}  // namespace

bool launcher_page_keys_free() {
  return !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive() &&
         !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
}

namespace {

// The rule and the button row.
void draw_footer_row(LauncherModel* m, const LauncherTheme* th) {
  draw_rule(th);
  const ImVec2 rule = ImGui::GetCursorScreenPos();
  const ImVec2 row(rule.x, rule.y + kRuleHeight + kRowDrop);
  const float right = rule.x + ImGui::GetContentRegionAvail().x;
  draw_left_control(m, row);
  // The netplay footers draw their own rows from the cursor.
  if (m->view == LAUNCHER_VIEW_NETPLAY || m->view == LAUNCHER_VIEW_LOBBY) ImGui::SetCursorScreenPos(row);
  if (m->view == LAUNCHER_VIEW_NETPLAY) {
    draw_netplay_footer(m, th);
    return;
  }
  if (m->view == LAUNCHER_VIEW_LOBBY) {
    draw_lobby_footer(m, th);
    return;
  }
  bool focus = footer_focus_wanted();
  bool secondary_drawn = false;
  const float play_x = right - kPlayWidth;
  const ImVec2 secondary(play_x - kSecondaryGap - kSecondaryWidth, row.y);
  const ImVec2 secondary_size(kSecondaryWidth, kRowHeight);
  if (m->in_game) {
    ImGui::SetCursorScreenPos(secondary);
    if (ImGui::Button(panel_text("QUIT GAME"), secondary_size)) m->exit_action = LAUNCHER_EXIT_QUIT;
    secondary_drawn = true;
  } else if (m->netplay_available && m->view <= LAUNCHER_VIEW_CONTROLLER) {
    ImGui::SetCursorScreenPos(secondary);
    if (ImGui::Button(panel_text("NETPLAY"), secondary_size)) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
    secondary_drawn = true;
  }
  if (secondary_drawn && focus) {
    focus_last_item();
    focus = false;
  }
  if (m->view == LAUNCHER_VIEW_NETPLAY_MODE) return;
  ImGui::SetCursorScreenPos(ImVec2(play_x, row.y));
  const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
  const bool pressed = neon_cta("##play", panel_text(m->in_game ? "RESUME" : "PLAY"), ImVec2(kPlayWidth, kRowHeight),
                                enabled, true);
  ImGui::SetItemDefaultFocus();
  // Down at the foot of any column goes on to Play, as Start does.
  if (!focus && launcher_frame_down_found_nothing()) {
    ImGui::NavMoveRequestCancel();
    focus = true;
  }
  if (focus) focus_last_item();
  if (pressed) press_play(m);
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    play_disabled_tooltip(m);
    // On a build host a Play that cannot start opens the setup instead.
    if (m->codegen_host && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) m->setup_wizard_open = 1;
  }
}

}  // namespace

void draw_launcher_footer(LauncherModel* m, const LauncherTheme* th) {
  // On the pages of cards (the dashboard, Settings, Mods) a card entered is
  // no dead end for Down: the card below, or Play, comes next.
  if (m->view == LAUNCHER_VIEW_DASHBOARD || m->view == LAUNCHER_VIEW_SETTINGS || m->view == LAUNCHER_VIEW_MODS)
    launcher_frame_down_leaves_card();
  // While the page below the view still holds cards, the d-pad goes on to
  // them rather than down to this row (Start still reaches it).
  const bool reachable = launcher_frame_row_reachable(true);
  if (!reachable) ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  draw_footer_row(m, th);
  if (!reachable) ImGui::PopItemFlag();
}

}  // namespace TrelvanV4
