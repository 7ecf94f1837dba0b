// The settings page's system panel: the BIOS in use with its pickers, the
// way back to the bundled OpenBIOS, and the FMV playback optimisation of a
// build host.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Draws the system panel in one of two forms, depending on whether the model names its BIOS with a
// noun. Both forms share one row that shows the path and opens the picker, and both clear a choice
// by requesting an empty path. An empty settings.bios_path means that nothing is chosen, and the
// forms test it anew at each drawing. The FMV optimisation can follow only the form without a
// noun, when the model asks for it.
constexpr float kRowHeight = 34.0f;
constexpr float kMinPathWidth = 50.0f;

// False without a profile or without an id, so callers fall through to their general wording.
bool profile_is(const LauncherModel* m, const char* id) {
  return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// "BIOS", the elided path (or its stand-in) and the picker button on one row.
void bios_row(LauncherModel* m, const LauncherTheme* th, const char* shown, bool chosen, float button_w,
              const char* button, const char* title) {
  panel_text_coloured(th->text_dim, panel_text("BIOS"));
  ImGui::SameLine();
  // The path gets what is left after the button and one space: with 400 free, a button of 96 and a
  // space of 8 it may take 296. The minimum keeps some of it readable in a narrow panel.
  const float fit = std::max(kMinPathWidth, ImGui::GetContentRegionAvail().x - button_w - th->space_s);
  panel_path_coloured(chosen ? th->text : th->text_dim, shown, fit);
  // Sets the button against the right edge. In a panel narrower than the button the subtraction
  // would go too far left, so the cursor's own position is the lower bound.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - button_w));
  if (ImGui::Button(button, ImVec2(button_w, kRowHeight))) request_bios_picker(m, title, false);
}

void clear_bios(LauncherModel* m) { launcher_model_request_bios_path(m, ""); }

void draw_builtin_bios_form(LauncherModel* m, const LauncherTheme* th) {
  const bool gba = profile_is(m, "gba");
  const bool chosen = m->settings.bios_path[0] != '\0';
  const char* shown = chosen ? m->settings.bios_path : panel_text(gba ? "Retail GBA BIOS required" : "OpenBIOS");
  bios_row(m, th, shown, chosen, 96.0f, panel_text("Browse"),
           panel_text(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file"));
  // Lines the second row's button up past the "BIOS" label, measured from the label's displayed
  // text rather than a fixed width.
  const float indent = ImGui::CalcTextSize(panel_text("BIOS")).x + th->space_m;
  // The psx button stays in place and is greyed out when there is nothing to undo; other profiles
  // get a Clear button only while a file is chosen.
  if (profile_is(m, "psx")) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    ImGui::BeginDisabled(!chosen);
    if (ImGui::Button(panel_text("Use OpenBIOS"), ImVec2(0.0f, kRowHeight))) clear_bios(m);
    ImGui::EndDisabled();
    // The tooltip belongs to the last item drawn, so it must follow the button directly. ImGui
    // reports no hover on a disabled item without this flag, and the "already selected" text is
    // for exactly that state.
    panel_delayed_tooltip(panel_text(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."),
                          ImGuiHoveredFlags_AllowWhenDisabled);
  } else if (chosen) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    if (ImGui::Button(panel_text("Clear"), ImVec2(0.0f, kRowHeight))) clear_bios(m);
    panel_delayed_tooltip(panel_text(gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                           "launch."
                                         : "Stop using this BIOS and go back to the one included with this build."));
  }
}

// Relies on the caller having checked that bios_noun is neither null nor empty.
void draw_named_bios_form(LauncherModel* m, const LauncherTheme* th) {
  const char* noun = panel_text(m->bios_noun);
  const bool chosen = m->settings.bios_path[0] != '\0';
  const char* shown = chosen ? m->settings.bios_path : panel_text(m->bios_ok ? "Found automatically" : "Not selected");
  char title[128];
  // The text from panel_text is the format itself, so any wording it returns must keep exactly one
  // %s. The tooltip further down follows the same rule.
  std::snprintf(title, sizeof title, panel_text("Select %s"), noun);
  bios_row(m, th, shown, chosen, 120.0f, panel_text("Select BIOS..."), title);
  char line[320];
  // The model's own status text wins over the general line. It is passed through "%s" so that a
  // percent sign in it is printed, not read as a format.
  if (m->bios_status_text[0])
    std::snprintf(line, sizeof line, "%s", m->bios_status_text);
  else
    std::snprintf(line, sizeof line, "%s %s", noun, panel_text(m->bios_ok ? "OK" : "required"));
  // A BIOS that is accepted but still needs a build is shown in the warning colour, even when the
  // line says OK.
  const bool fine = m->bios_ok && !m->bios_needs_build;
  panel_text_wrapped_coloured(fine ? th->ok : th->warn, line);
  if (chosen) {
    if (ImGui::Button(panel_text("Clear"), ImVec2(0.0f, kRowHeight))) clear_bios(m);
    char tip[256];
    std::snprintf(tip, sizeof tip, panel_text("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                  noun);
    panel_delayed_tooltip(tip);
  }
}

void draw_fmv_optimise(LauncherModel* m, const LauncherTheme* th) {
  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  panel_text_wrapped_coloured(th->text_dim,
                              panel_text("Train this PC on the intro FMV, then rebuild with profile-guided "
                                         "optimization. Safe for rollback netplay \xE2\x80\x94 each peer may optimize "
                                         "independently."));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  // A disc counts only when its size is known too; "--" is the text of a size that is not.
  const bool identified = m->media_set && std::strcmp(m->media_size, "--") != 0;
  const bool enabled = identified && !m->job_busy;
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button(panel_text("Optimize FMV Playback"), ImVec2(0.0f, kRowHeight)))
    launcher_model_request_pgo_optimize(m);
  ImGui::EndDisabled();
  // The order matters when both reasons hold: with a job running and no disc, the tip names the
  // job.
  const char* tip = enabled ? "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing "
                              "generated C (no setup wizard)."
                    : m->job_busy ? "A build job is already running."
                                  : "Select a disc image first.";
  panel_delayed_tooltip(panel_text(tip), ImGuiHoveredFlags_AllowWhenDisabled);
}

}  // namespace

void panel_system_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  panel_child_begin("system", 0.0f, 0.0f, true);
  // The larger padding applies to the frames of either form and must be popped before the child
  // ends, to keep ImGui's style stack balanced.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
  eyebrow_tracked(panel_text("SYSTEM"));
  const bool named = m->bios_noun && *m->bios_noun;
  if (named) {
    draw_named_bios_form(m, th);
  } else {
    draw_builtin_bios_form(m, th);
    if (m->pgo_optimize) draw_fmv_optimise(m, th);
  }
  ImGui::PopStyleVar();
  panel_child_end();
}

}  // namespace TrelvanV4
