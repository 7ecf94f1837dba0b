// The answer of the host's disc check for the chosen disc, drawn as a badge,
// one sentence with a warning's reasons under it, the disc chooser of a
// multi-disc set and a checklist; and the drawn check, cross and warning
// mark and the checklist row the setup pages share.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_panels.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kMissing = "\xE2\x80\x94";  // "—"
constexpr float kBadgeScale = 1.35f;            // of the text line height
constexpr float kBadgeGap = 6.0f;
constexpr float kMarkColumn = 28.0f;
constexpr float kLabelColumnMin = 96.0f;

// The check's texts are the host's fixed-size fields: read no further
// than the field even when the host left no terminator.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

struct Verdict {
  const char* sentence;
  ThemeColor colour;
  const LauncherTexture* badge;
};

Verdict verdict_of(const LauncherModel* m, const LauncherTheme* th) {
  if (!m->media_set) return {"No disc selected", th->text_dim, &g_tex_verdict_none};
  switch (m->disc.verdict) {
    case 1:
      // A readable disc with nothing of the game's to match it against: the
      // host's message says what was checked.
      if (m->disc.serial_check == 0 && m->disc.message[0])
        return {"Disc read (not matched to a game)", th->ok, &g_tex_verdict_ok};
      return {"Disc verified", th->ok, &g_tex_verdict_ok};
    case 2:
      return {"Disc verified (warnings)", th->warn, &g_tex_verdict_warn};
    case 3:
      return {"Disc verification failed", kVerdictFailedRed, &g_tex_verdict_bad};
    default:
      return {"Disc not recognized", th->warn, &g_tex_verdict_none};
  }
}

// A slot's label, with the disc it holds when that is another slot's: the
// file stays where the player put it, and the list says what it is.
std::string disc_choice_label(LauncherModel* m, int slot) {
  const char* label = launcher_model_disc_label(m, slot);
  std::string text = label ? label : "";
  const char* holds = launcher_model_disc_slot_holds(m, slot);
  if (*holds) text += std::string(" \xE2\x80\x94 ") + panel_text("this is") + " " + holds;
  return text;
}

void draw_disc_chooser(LauncherModel* m, const LauncherTheme* th, float width) {
  const int count = launcher_model_disc_count(m);
  if (count < 2) return;
  panel_text_coloured(th->text_dim, panel_text("Disc Selection"));
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  const int selected = launcher_model_disc_selected(m);
  const std::string preview = selected >= 0 ? disc_choice_label(m, selected) : std::string();
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##disc_selection", emoji_display_string(preview.c_str()).c_str())) {
    for (int i = 0; i < count; ++i) {
      const bool is_selected = i == selected;
      ImGui::PushID(i);
      if (emoji_selectable("##disc", disc_choice_label(m, i).c_str(), is_selected)) launcher_model_select_disc(m, i);
      if (is_selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
}

}  // namespace

void state_mark(bool ok, const LauncherTheme* th) {
  const float a = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ThemeColor c = ok ? th->ok : th->warn;
  const ImU32 colour = ImGui::GetColorU32(panel_colour(c));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x = p.x, mid = p.y + 0.5f * a;
  constexpr float kThickness = 2.0f;
  if (ok) {
    const ImVec2 points[3] = {ImVec2(x + 0.16f * a, mid), ImVec2(x + 0.4f * a, mid + 0.26f * a),
                              ImVec2(x + 0.84f * a, mid - 0.26f * a)};
    dl->AddPolyline(points, 3, colour, 0, kThickness);
  } else {
    // Polylines rather than AddLine, which moves both ends half a unit.
    const ImVec2 down[2] = {ImVec2(x + 0.22f * a, mid - 0.24f * a), ImVec2(x + 0.78f * a, mid + 0.24f * a)};
    const ImVec2 up[2] = {ImVec2(x + 0.78f * a, mid - 0.24f * a), ImVec2(x + 0.22f * a, mid + 0.24f * a)};
    dl->AddPolyline(down, 2, colour, 0, kThickness);
    dl->AddPolyline(up, 2, colour, 0, kThickness);
  }
  ImGui::Dummy(ImVec2(a, a));
}

void warning_mark(const LauncherTheme* th) {
  const float a = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImU32 colour = ImGui::GetColorU32(panel_colour(th->warn));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x = p.x, mid = p.y + 0.5f * a;
  constexpr float kThickness = 2.0f;
  // A triangle with an exclamation mark: never the failure's cross.
  const ImVec2 triangle[3] = {ImVec2(x + 0.5f * a, mid - 0.38f * a), ImVec2(x + 0.92f * a, mid + 0.36f * a),
                              ImVec2(x + 0.08f * a, mid + 0.36f * a)};
  dl->AddPolyline(triangle, 3, colour, ImDrawFlags_Closed, kThickness);
  const ImVec2 stem[2] = {ImVec2(x + 0.5f * a, mid - 0.14f * a), ImVec2(x + 0.5f * a, mid + 0.12f * a)};
  const ImVec2 dot[2] = {ImVec2(x + 0.5f * a, mid + 0.2f * a), ImVec2(x + 0.5f * a, mid + 0.26f * a)};
  dl->AddPolyline(stem, 2, colour, 0, kThickness);
  dl->AddPolyline(dot, 2, colour, 0, kThickness);
  ImGui::Dummy(ImVec2(a, a));
}

void kv_row(const char* label, const char* value, const LauncherTheme* th, bool show_mark, bool ok, bool warning) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  panel_text_coloured(th->text_dim, panel_text(label));
  ImGui::TableSetColumnIndex(1);
  // Wrapped inside the cell: in a narrow panel a failed row would otherwise
  // lose what was expected.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(value ? value : "");
  ImGui::PopTextWrapPos();
  ImGui::TableSetColumnIndex(2);
  if (show_mark && warning)
    warning_mark(th);
  else if (show_mark)
    state_mark(ok, th);
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme* th, float width) {
  if (!m || !th) return;
  const Verdict v = verdict_of(m, th);
  const char* sentence = panel_text(v.sentence);

  // Badge and sentence, centred together on one line.
  const float h = kBadgeScale * ImGui::GetTextLineHeight();
  const LauncherTexture& tex = *v.badge;
  const bool has_picture = tex.id != 0 && tex.height >= 1;
  const float badge_w = has_picture ? h * (float(tex.width) / float(tex.height)) : h;
  const float line_w = badge_w + kBadgeGap + ImGui::CalcTextSize(sentence).x;
  const float start_x = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(start_x + std::max(0.0f, (width - line_w) * 0.5f));
  const float line_y = ImGui::GetCursorPosY();
  if (has_picture) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.id)), ImVec2(badge_w, h));
  } else if (m->media_set) {
    // The mark is one text line high; centre it in the badge's square.
    const float inset = 0.5f * (h - ImGui::GetTextLineHeight());
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + inset, at.y + inset));
    if (m->disc.verdict == 2)
      warning_mark(th);
    else
      state_mark(m->disc.verdict == 1, th);
    ImGui::SetCursorPos(at);
    ImGui::Dummy(ImVec2(badge_w, h));
  } else {
    ImGui::Dummy(ImVec2(badge_w, h));
  }
  ImGui::SameLine(0.0f, kBadgeGap);
  ImGui::SetCursorPosY(line_y + 0.5f * (h - ImGui::GetTextLineHeight()));
  panel_text_coloured(v.colour, sentence);
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), line_y + h + ImGui::GetStyle().ItemSpacing.y));
  // The disc looked for, when the one remembered is gone.
  if (!m->media_set && m->media_gone[0]) {
    ImGui::SetCursorPosX(start_x);
    ImGui::PushTextWrapPos(start_x + width);
    const std::string gone = std::string(panel_text("The disc chosen before is not there:")) + " " + m->media_gone;
    panel_text_coloured(th->warn, gone.c_str());
    ImGui::PopTextWrapPos();
  }
  // The selected slot holding another slot's disc: said, the file kept.
  const int slot = launcher_model_disc_selected(m);
  const char* holds = m->media_set && slot >= 0 ? launcher_model_disc_slot_holds(m, slot) : "";
  if (*holds) {
    ImGui::SetCursorPosX(start_x);
    ImGui::PushTextWrapPos(start_x + width);
    const std::string said = std::string(panel_text("This is")) + " " + holds;
    panel_text_coloured(th->warn, said.c_str());
    ImGui::PopTextWrapPos();
  }
  // A warning's reasons, or the reason the host gave for a refusal, stand
  // under its heading.
  const std::string message = field_text(m->disc.message);
  const bool reasons_shown = m->media_set && m->disc.verdict >= 1 && m->disc.verdict <= 3 && !message.empty();
  if (reasons_shown) {
    ImGui::SetCursorPosX(start_x);
    ImGui::PushTextWrapPos(start_x + width);
    const ThemeColor colour = m->disc.verdict == 3 ? kVerdictFailedRed : m->disc.verdict == 2 ? th->warn : th->text_dim;
    panel_text_coloured(colour, message.c_str());
    ImGui::PopTextWrapPos();
  }

  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  draw_disc_chooser(m, th, width);

  const float label_w = std::max(ImGui::CalcTextSize(panel_text("ISO header")).x + 18.0f, kLabelColumnMin);
  const bool netplay_rows = m->media_set && m->netplay_available;
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0.0f))) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, label_w);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, kMarkColumn);
    if (m->media_set) {
      // A mark only for a check that was made: a tick when it passed, a
      // cross beside what was expected and what was found when it failed.
      // A value the disc did not give (a region taken from the expected
      // serial) says so and is never ticked.
      const std::string serial = field_text(m->disc.serial);
      const std::string expected = field_text(m->disc.expected_serial);
      const int serial_check = m->disc.serial_check;
      const std::string found_as = field_text(m->disc.serial_found_as);
      // Where the expected serial stands when the boot file did not name it.
      const std::string found_where = found_as.empty() ? std::string()
                                                       : std::string(panel_text("found as")) + " " + found_as + " " +
                                                             panel_text("in sector") + " " +
                                                             std::to_string(m->disc.serial_found_sector);
      std::string serial_text = serial.empty() ? std::string(kMissing) : serial;
      if (serial_check == 1 && serial.empty())
        serial_text = found_where.empty() ? expected : expected + " (" + found_where + ")";
      if (serial_check == 2) {
        serial_text = serial.empty() ? std::string(panel_text("none found")) : serial;
        if (!expected.empty()) serial_text += ", " + std::string(panel_text("expected")) + " " + expected;
      }
      // Accepted, but the disc boots another serial: a warning, not a tick.
      if (serial_check == 3)
        serial_text = serial + " " + panel_text("boots") + "; " +
                      (found_where.empty() ? std::string(panel_text("expected")) + " " + expected
                                           : expected + " " + found_where);
      kv_row("Serial", serial_text.c_str(), th, serial_check != 0, serial_check != 2, serial_check == 3);
      const std::string region = field_text(m->disc.region);
      const int region_check = m->disc.region_check;
      std::string region_text = region.empty() ? std::string(kMissing) : region;
      if (region_check == 0 && !region.empty()) region_text += std::string(" ") + panel_text("(not read from the disc)");
      if (region_check == 3)
        region_text += ", " + std::string(panel_text("expected")) + " " + field_text(m->disc.expected_region);
      // Another region alone never refuses a disc: its mark is the warning's.
      kv_row("Region", region_text.c_str(), th, region_check >= 2, region_check == 2, region_check == 3);
      const bool iso = m->disc.iso_header_ok != 0;
      // An image that could not be read was never looked into: no mismatch
      // is claimed, the reader's reason stands under the heading.
      const std::string iso_text =
          iso ? std::string(panel_text("OK"))
          : m->disc.unreadable
              ? std::string(panel_text("not read (the image could not be opened)"))
              : std::string(panel_text("Mismatch")) + " (" + panel_text("expected an ISO 9660 volume, none found") + ")";
      kv_row("ISO header", iso_text.c_str(), th, !m->disc.unreadable, iso);
    } else {
      kv_row("Serial", kMissing, th, false, false);
      kv_row("Region", kMissing, th, false, false);
      kv_row("ISO header", kMissing, th, false, false);
    }
    if (netplay_rows) {
      char tracks[16];
      std::snprintf(tracks, sizeof tracks, "%d", int(m->disc.track_count));
      const bool no_count = m->disc.track_count == 0 && !message.empty();
      kv_row("Tracks", no_count ? kMissing : tracks, th, true, m->disc.tracks_ok != 0);
    }
    ImGui::EndTable();
  }
  if (netplay_rows && !message.empty() && !m->disc.tracks_ok && !reasons_shown) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    panel_text_coloured(th->warn, message.c_str());
    ImGui::PopTextWrapPos();
  }
}

}  // namespace TrelvanV4
