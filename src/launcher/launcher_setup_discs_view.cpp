// The setup wizard's slot list for a multi-disc set: how many discs are
// located, one row per slot with its own file request, and the search that
// fills the other slots from the name of a located disc.
#include <imgui.h>

#include <cstdio>
#include <string>
#include <utility>

#include "launcher/launcher_panels.h"
#include "launcher/launcher_setup_views.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr float kPathColumn = 72.0f;
constexpr float kBrowseWidth = 88.0f;
constexpr float kBrowseRoom = 100.0f;  // kept free right of a located path
constexpr float kFindWidth = 150.0f;
constexpr size_t kPickTitleChars = 95;

constexpr const char* kDiscHelp =
    "trelvan games require a .cue + .bin dump, a .chd compressed dump or an official re-release image (.car). A "
    "single-track .bin or .iso cannot be converted to multitrack; Redump-style dumps are the usual source, and "
    "you can make one from your original disc with redumper. Always point Generate at the .cue when one exists.";

void request_slot(LauncherModel* m, int slot, const char* label) {
  char title[kPickTitleChars + 1];
  std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", label);
  PickRequest req;
  rom_pick_request(&req, m, title, kDiscPatterns, kDiscPatternCount, kDiscPatternDescription, true);
  // The browser opens where the set is: the slot's own disc, else the first
  // located one's folder.
  for (int i = -1; i < launcher_model_disc_count(m); ++i) {
    const int s = i < 0 ? slot : i;
    if (!launcher_model_disc_ready(m, s)) continue;
    req.initial_path = launcher_model_disc_path(m, s);
    break;
  }
  // The pick fills this slot instead of replacing the media.
  req.completion = [m, slot](const char* path) {
    if (path) launcher_model_set_disc_path(m, slot, path);
  };
  ui_pick(m, std::move(req));
}

void draw_slot(LauncherModel* m, const LauncherTheme* th, int slot, bool first_focus) {
  ImGui::PushID(slot);
  ImGui::AlignTextToFramePadding();
  const char* label = launcher_model_disc_label(m, slot);
  panel_text_coloured(th->text, label);
  ImGui::SameLine(kPathColumn);
  if (launcher_model_disc_ready(m, slot)) {
    const char* path = launcher_model_disc_path(m, slot);
    // A located disc that failed its check, or passed it with a warning, is
    // drawn in the warning colour with its reason on hover (a refusal's also
    // beside the Generate button).
    const bool refused = launcher_model_disc_refused(m, slot) != 0;
    const bool warned = !refused && m->disc_slot_verdict[slot] == 2 && m->disc_slot_reason[slot][0];
    panel_path_coloured(refused || warned ? th->warn : th->text, path, ImGui::GetContentRegionAvail().x - kBrowseRoom);
    if (ImGui::IsItemHovered()) {
      if ((refused || warned) && lm_disc_slot_reason(m, slot)[0])
        emoji_tooltip((std::string(path) + "\n" + (refused ? "Not verified" : "Warning") + ": " +
                       lm_disc_slot_reason(m, slot))
                          .c_str());
      else
        emoji_tooltip(path);
    }
  } else if (const char* name = launcher_model_disc_suggested_name(m, slot); name && *name) {
    panel_text_coloured(th->text_dim, name);
    if (ImGui::IsItemHovered()) emoji_tooltip((std::string("Look for a file named:\n") + name).c_str());
  } else {
    panel_text_coloured(th->text_dim, "(not selected)");
  }
  ImGui::SameLine();
  const float left = ImGui::GetContentRegionAvail().x;
  if (left > kBrowseWidth) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + left - kBrowseWidth);
  if (ImGui::Button("Browse", ImVec2(kBrowseWidth, 0.0f))) request_slot(m, slot, label);
  if (first_focus && slot == 0) ImGui::SetItemDefaultFocus();
  ImGui::PopID();
}

}  // namespace

void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme* th, bool first_focus) {
  if (!m || !th) return;
  // A disc file that appeared (or changed path) since the last look is
  // checked now; the others keep their check.
  lm_check_disc_set(m);
  const int n = launcher_model_disc_count(m);
  const int ready = launcher_model_discs_ready_count(m);
  int refused = 0, warned = 0;
  for (int i = 0; i < n; ++i) {
    const int no = launcher_model_disc_refused(m, i);
    refused += no;
    warned += !no && launcher_model_disc_ready(m, i) && m->disc_slot_verdict[i] == 2 ? 1 : 0;
  }
  char line[96];
  int used = std::snprintf(line, sizeof line, "%d of %d located", ready, n);
  if (refused) used += std::snprintf(line + used, sizeof line - size_t(used), ", %d not verified", refused);
  if (warned) std::snprintf(line + used, sizeof line - size_t(used), ", %d with a warning", warned);
  panel_text_coloured(ready >= n && !refused && !warned ? th->ok : th->warn, line);
  ImGui::SameLine();
  panel_text_coloured(th->text_dim, "- all discs are required.");
  ImGui::SameLine();
  panel_text_coloured(th->text_dim, "(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(kDiscHelp);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }

  const ImGuiStyle& style = ImGui::GetStyle();
  const float height = float(n) * ImGui::GetFrameHeightWithSpacing() + 2.0f * style.WindowPadding.y;
  // Flattened: the pad and the arrows go on from the list to the controls
  // below it, and the list's first Browse can be the one the wizard opens on.
  if (ImGui::BeginChild("##setup_discs", ImVec2(0.0f, height), true,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NavFlattened)) {
    for (int i = 0; i < n; ++i) draw_slot(m, th, i, first_focus);
  }
  ImGui::EndChild();

  const bool can_find = ready >= 1 && ready < n;
  ImGui::BeginDisabled(!can_find);
  const bool find = ImGui::Button("Find other discs", ImVec2(kFindWidth, 0.0f));
  ImGui::EndDisabled();
  if (!can_find && ready == 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", "Pick one disc first, then this looks for the rest.");
  if (find && can_find) {
    const int found = launcher_model_autofill_sibling_discs(m);
    if (found > 0) std::snprintf(m->job_status, sizeof m->job_status, "Located %d more disc image(s).", found);
    m->disc_search_missed = found > 0 ? 0 : 1;
  }
  // A search that found nothing is a warning, said until a slot changes.
  if (m->disc_search_missed && ready < n)
    panel_text_wrapped_coloured(th->warn, "No other disc images found next to the one you picked: browse for them.");
}

}  // namespace TrelvanV4
