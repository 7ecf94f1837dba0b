// The dashboard's game panel: the box art (or a drawn placeholder case), the
// disc verdict or the cartridge status line, the file row, the browse
// button with its built-in fallback when no desktop dialog can run, what a
// missing BIOS needs, the MSU-1 patch offer and the save row.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "launcher/launcher_model_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Limits for game_panel_art_height: the art never asks for less than 248 pixels of height, even in
// a short window, nor for more than 368 in a tall one.
constexpr float kArtMin = 248.0f;
constexpr float kArtMax = 368.0f;
constexpr float kBrowseHeight = 34.0f;
constexpr float kBuiltinBrowseHeight = 28.0f;
constexpr float kMetaLabelWidth = 76.0f;

bool has_text(const char* s) { return s && *s; }
bool has_password_actions(const LauncherModel* m) {
  return has_text(m->password_text_path) || has_text(m->password_save_path);
}
// True only when there is a BIOS noun to show, which draw_bios_required relies on when it formats
// its line.
bool bios_required_missing(const LauncherModel* m) { return has_text(m->bios_noun) && launcher_model_bios_missing(m); }
const char* media_noun(const LauncherModel* m) { return has_text(m->media_noun) ? m->media_noun : "ROM"; }

// The host's media patterns when it gives any, else the profile's.
void media_patterns(const LauncherModel* m, const char* const** patterns, int* count, const char** desc) {
  // Patterns, count and description always come from the same source and are never mixed. With
  // neither host patterns nor a profile the result is null, 0 and null, so the outputs are set on
  // every path.
  if (m->media_patterns && m->media_pattern_count > 0) {
    *patterns = m->media_patterns;
    *count = m->media_pattern_count;
    *desc = m->media_pattern_desc;
  } else if (m->profile) {
    *patterns = m->profile->media_patterns;
    *count = m->profile->media_pattern_count;
    *desc = m->profile->media_pattern_desc;
  } else {
    *patterns = nullptr;
    *count = 0;
    *desc = nullptr;
  }
}

// The outer frame is 0.72 times as wide as it is high, so a height of 300 gives 216, unless the
// column is narrower; then only the width shrinks and the height stays.
void draw_placeholder_art(const LauncherTheme* th, float art_h) {
  const float w = std::min(0.72f * art_h, ImGui::GetContentRegionAvail().x);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) * 0.5f));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  auto col = [](const ThemeColor& c) { return ImGui::GetColorU32(panel_colour(c)); };
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + art_h), col(th->panel_alt), 6.0f);
  dl->AddRect(p, ImVec2(p.x + w, p.y + art_h), col(th->border), 6.0f);
  // A disc case: body, three tabs over its top edge and a label area.
  const float s = 0.52f * w;
  const float case_h = 1.04f * s;
  // Everything below is a fraction of s, the case's width, so the drawing scales as a whole. A
  // frame 200 wide gives s = 104 and a case height of 108.16, centred in the frame both ways.
  const ImVec2 c0(p.x + (w - s) * 0.5f, p.y + (art_h - case_h) * 0.5f);
  dl->AddRectFilled(c0, ImVec2(c0.x + s, c0.y + case_h), col(th->accent_dim), 0.1f * s);
  // Each tab is 0.12 of the case wide and they start 0.24 apart. The last ends at 0.68 + 0.12 =
  // 0.80, leaving the same 0.20 margin as on the left.
  for (float tab : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(c0.x + tab * s, c0.y - 0.052f * s), ImVec2(c0.x + (tab + 0.12f) * s, c0.y + 0.104f * s),
                      col(th->accent), 0.03f * s);
  dl->AddRectFilled(ImVec2(c0.x + 0.16f * s, c0.y + 0.312f * s),
                    ImVec2(c0.x + s - 0.16f * s, c0.y + case_h - 0.1664f * s), col(th->panel), 0.04f * s);
  // Draw list shapes do not move the layout cursor; this claims their space so that the following
  // rows start below them.
  ImGui::Dummy(ImVec2(w, art_h));
}

void draw_box_art(const LauncherTheme* th, float art_h) {
  // A texture without an id or with an empty side falls back to the placeholder, which also keeps
  // the ratio below from dividing by zero.
  if (g_tex_boxart.id == 0 || g_tex_boxart.width < 1 || g_tex_boxart.height < 1) {
    draw_placeholder_art(th, art_h);
    return;
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  const float ratio = float(g_tex_boxart.width) / float(g_tex_boxart.height);
  float w = art_h * ratio, h = art_h;
  // Height is fitted first and width only if that overflows. Art of 400 by 300 at height 300 would
  // be 400 wide; in a 320 pixel column it becomes 320 by 240, so the art can end up lower than
  // art_h.
  if (w > avail) {
    w = avail;
    h = avail / ratio;
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) * 0.5f));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_tex_boxart.id)), p,
                      ImVec2(p.x + w, p.y + h), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
  dl->AddRect(p, ImVec2(p.x + w, p.y + h), ImGui::GetColorU32(panel_colour(th->border)), 4.0f, 0, 1.0f);
  ImGui::Dummy(ImVec2(w, h));
}

// Cartridge consoles: one centred line with a mark and the ROM's state.
void draw_status_line(LauncherModel* m, const LauncherTheme* th) {
  const bool verified = launcher_model_rom_verified(m) != 0;
  char line[160];
  const char* noun = panel_text(media_noun(m));
  // The missing-media case is tested before the verdict, so an empty slot is not reported as
  // unrecognized. The format itself passes through panel_text, so the text that returns must still
  // hold exactly one %s for the noun.
  if (!m->media_set)
    std::snprintf(line, sizeof line, panel_text("No %s loaded"), noun);
  else
    std::snprintf(line, sizeof line, panel_text(verified ? "%s verified" : "%s not recognized"), noun);
  // The mark is counted as one text line wide when centring; if state_mark draws at another width,
  // this sum has to follow.
  const float a = ImGui::GetTextLineHeight();
  const float total = a + 6.0f + ImGui::CalcTextSize(line).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - total) * 0.5f));
  state_mark(verified, th);
  ImGui::SameLine(0.0f, 6.0f);
  panel_text_coloured(verified ? th->ok : th->warn, line);
}

void draw_meta_table(LauncherModel* m, const LauncherTheme* th) {
  // EndTable may only be called when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("meta", 2)) return;
  ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, kMetaLabelWidth);
  ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
  // Labels go through panel_text, but values are shown as they are, since they are data such as a
  // file name.
  auto row = [&](const char* label, const char* value) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    panel_text_coloured(th->text_dim, panel_text(label));
    ImGui::TableSetColumnIndex(1);
    panel_text_coloured(th->text, value);
  };
  // The region row appears only where no disc verdict is required, and only when a region is
  // known.
  if (!lm_verify_required(m) && has_text(m->region)) row("Region", m->region);
  row("File", m->media_name);
  ImGui::EndTable();
}

void draw_browse(LauncherModel* m, const LauncherTheme* th) {
  const char* noun = panel_text(media_noun(m));
  const int selected = launcher_model_disc_selected(m);
  // Zero means no number is shown. With two or more discs and disc 2 selected, the fallback noun
  // gives "Browse For ROM 2"; with a single disc it is just "Browse For ROM".
  const int number = launcher_model_disc_count(m) >= 2 ? launcher_model_disc_number(m, selected) : 0;
  char label[128], title[128];
  if (number >= 1) {
    std::snprintf(label, sizeof label, "%s %s %d", panel_text("Browse For"), noun, number);
    std::snprintf(title, sizeof title, "%s %s %d", panel_text("Select"), noun, number);
  } else {
    std::snprintf(label, sizeof label, "%s %s", panel_text("Browse For"), noun);
    std::snprintf(title, sizeof title, "%s %s", panel_text("Select"), noun);
  }
  const char* const* patterns;
  int count;
  const char* desc;
  media_patterns(m, &patterns, &count, &desc);
  if (ImGui::Button(label, ImVec2(-1.0f, kBrowseHeight))) request_rom_picker(m, title, patterns, count, desc, false);

  const char* why = nullptr;
  // A picker that was found but failed to run takes precedence over one that is absent, so the
  // user reads the more specific reason.
  if (g_native_picker_failed)
    why = "The desktop file picker could not run.";
  else if (!launcher_native_file_picker_available())
    why = "No desktop file picker (zenity/kdialog) found.";
  // The built-in button is offered only when there is a reason to show; otherwise the desktop
  // picker is the single way in.
  if (!why) return;
  panel_text_wrapped_coloured(th->text_dim, panel_text(why));
  char builtin[160], plain_title[128];
  std::snprintf(builtin, sizeof builtin, "%s %s%s", panel_text("Browse For"), noun, panel_text(" (built-in)"));
  std::snprintf(plain_title, sizeof plain_title, "%s %s", panel_text("Select"), noun);
  if (ImGui::Button(builtin, ImVec2(-1.0f, kBuiltinBrowseHeight))) {
    PickRequest req;
    rom_pick_request(&req, m, plain_title, patterns, count, desc, false);
    // The callback keeps the bare model pointer, so the model has to outlive the open picker. A
    // null path leaves the current ROM alone.
    req.completion = [m](const char* path) {
      if (path) launcher_model_set_rom(m, path);
    };
    open_builtin_picker(m, std::move(req));
  }
}

// Call only when bios_required_missing holds; bios_noun is used here without a null check.
void draw_bios_required(LauncherModel* m, const LauncherTheme* th) {
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  char line[160];
  std::snprintf(line, sizeof line, "%s %s", panel_text(m->bios_noun), panel_text("required"));
  panel_text_wrapped_coloured(th->warn, line);
  if (m->bios_status_text[0]) panel_text_wrapped_coloured(th->text_dim, m->bios_status_text);
  panel_text_wrapped_coloured(th->text_dim, panel_text("Select it in Settings > System."));
}

void draw_msu1_offer(LauncherModel* m, const LauncherTheme* th) {
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, panel_colour(th->panel_alt));
  ImGui::PushStyleColor(ImGuiCol_Border, panel_colour(th->warn));
  panel_child_begin("msu1_patch_block", 0.0f, 0.0f, true, ImGuiWindowFlags_NoScrollbar);
  panel_text_coloured(th->warn, panel_text("MSU-1 patch available"));
  // A note supplied with the model replaces the built-in wording.
  const char* note = has_text(m->msu1_patch_note)
                         ? m->msu1_patch_note
                         : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is never "
                           "modified)?";
  panel_text_wrapped_coloured(th->text_dim, panel_text(note));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  if (ImGui::Button(panel_text("Patch ROM"), ImVec2(-1.0f, 32.0f))) launcher_model_apply_msu1_patch(m);
  ImGui::Dummy(ImVec2(0.0f, th->space_xs));
  if (ImGui::Button(panel_text("Skip (Play Unpatched)"), ImVec2(-1.0f, 32.0f))) launcher_model_skip_msu1_patch(m);
  panel_child_end();
  ImGui::PopStyleColor(2);
}

}  // namespace

// Estimates the height of everything below the art and gives the art the rest. With 620 available,
// no verdict, two discs and a save file, the reserve is 198 + 62 + 96 = 356 and the art gets 264.
// A missing BIOS would leave 154, which is raised to kArtMin.
float game_panel_art_height(const LauncherModel* m, float available) {
  float reserve = lm_verify_required(m) ? 318.0f : 198.0f;
  if (launcher_model_disc_count(m) >= 2) reserve += 62.0f;
  // This and the reserves below repeat the conditions under which draw_game_body adds its blocks.
  // A block added or resized there needs its reserve adjusted here, or the art takes space the
  // block needs.
  if (has_text(m->sram_path)) reserve += 96.0f;
  if (has_password_actions(m)) reserve += 96.0f;
  if (bios_required_missing(m)) reserve += 110.0f;
  if (m->msu1_offer_pending) reserve += 198.0f;
  return std::clamp(available - reserve, kArtMin, kArtMax);
}

namespace {

// Shared by both entry points; available is the height for the whole content, art included, and
// the caller must measure it before anything is drawn.
void draw_game_body(LauncherModel* m, const LauncherTheme* th, float available) {
  draw_box_art(th, game_panel_art_height(m, available));
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  if (lm_verify_required(m))
    draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
  else
    draw_status_line(m, th);
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  draw_meta_table(m, th);
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  draw_browse(m, th);
  if (bios_required_missing(m)) draw_bios_required(m, th);
  if (m->job_status[0]) panel_text_wrapped_coloured(th->warn, m->job_status);
  if (m->msu1_offer_pending) draw_msu1_offer(m, th);
  // The separator belongs to the save row, so both are left out when there is neither a save file
  // nor a password path.
  if (has_text(m->sram_path) || has_password_actions(m)) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    ImGui::PushStyleColor(ImGuiCol_Separator, panel_colour(th->border));
    ImGui::Separator();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    draw_save_row(m, th);
  }
}

}  // namespace

// Draws the content straight into the caller's window, without the bordered card that
// panel_game_draw opens.
void draw_game_panel(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  draw_game_body(m, th, ImGui::GetContentRegionAvail().y);
}

void panel_game_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  // The art follows the height the card may take. A content-sized card has
  // no height of its own to measure, so it is measured before the card
  // opens, less the card's padding.
  const float outside = ImGui::GetContentRegionAvail().y - 2.0f * ImGui::GetStyle().WindowPadding.y;
  panel_child_begin("game", 0.0f, g_game_panel_fill ? -1.0f : 0.0f, true);
  // A filling card has a real height, so it can be measured from inside, where its padding is
  // already taken off. Otherwise the figure taken before the card opened is used.
  draw_game_body(m, th, g_game_panel_fill ? ImGui::GetContentRegionAvail().y : outside);
  panel_child_end();
}

}  // namespace TrelvanV4
