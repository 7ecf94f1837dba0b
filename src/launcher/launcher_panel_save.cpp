// The dashboard's save panel: the memory cards of a disc console (picture,
// enable switch, name, used blocks as a strip of squares, Browse and New),
// or the battery-save row of a cartridge console.
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "devices/memcard.h"
#include "launcher/launcher_blank_card.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr int kMemcardBlocks = 15;
constexpr float kCardWidth = 300.0f;
constexpr float kFillMinHeight = 180.0f;  // the fill hint counts only above this
constexpr float kPictureHeight = 108.0f;
constexpr float kPictureAspect = 0.902439f;  // width / height of the card picture
constexpr float kBesidePicture = 14.0f;
constexpr float kDisabledStripAlpha = 0.4f;

std::vector<std::string> card_patterns() { return {"*.mcd", "*.mcr", "*.mc"}; }

// The slot whose New takes the focus at its next drawing: the replace
// question answered goes away with the button that had the focus, and the
// focus comes back to the New that asked it. -1: none.
int s_focus_new_slot = -1;

void draw_block_strip(const LauncherModel* m, const LauncherTheme* th, int slot, float width, bool enabled) {
  const int used = launcher_model_memcard_blocks_used(m, slot);
  const float side = std::min(18.0f, (width - 56.0f) / float(kMemcardBlocks));
  constexpr float kGap = 4.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : kDisabledStripAlpha));
  const ImU32 on = ImGui::GetColorU32(panel_colour(th->accent));
  const ImU32 off = ImGui::GetColorU32(panel_colour(th->control));
  const ImU32 edge = ImGui::GetColorU32(panel_colour(th->border));
  ImGui::PopStyleVar();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int b = 0; b < kMemcardBlocks; ++b) {
    const ImVec2 p0(at.x + float(b) * (side + kGap), at.y);
    const ImVec2 p1(p0.x + side, p0.y + side);
    dl->AddRectFilled(p0, p1, (used >> b) & 1 ? on : off, 3.0f);
    dl->AddRect(p0, p1, edge, 3.0f);
  }
  ImGui::Dummy(ImVec2(float(kMemcardBlocks) * side + float(kMemcardBlocks - 1) * kGap, std::max(side, 0.0f)));
}

void draw_card_buttons(LauncherModel* m, const LauncherTheme* th, int slot) {
  const float half = (ImGui::GetContentRegionAvail().x - th->space_s) * 0.5f;
  if (ImGui::Button(panel_text("Browse"), ImVec2(half, 32.0f)))
    ui_pick_file(m, panel_text("Select memory card image"), card_patterns(),
                 panel_text("PS1 memory card (.mcd .mcr .mc)"), [m, slot](const char* path) {
                   if (path) launcher_model_set_memcard_path(m, slot, path);
                 });
  ImGui::SameLine(0.0f, th->space_s);
  const bool new_pressed = ImGui::Button(panel_text("New"), ImVec2(half, 32.0f));
  if (s_focus_new_slot == slot) {
    panel_focus_item();
    s_focus_new_slot = -1;
  }
  if (new_pressed) {
    PickRequest req;
    req.mode = kPickSaveFile;
    req.title = panel_text("Create new memory card");
    req.patterns = card_patterns();
    req.description = panel_text("PS1 memory card (.mcd)");
    // In the card folder with a name no file has: the disc's file, or any
    // other, is never what New offers to write.
    const std::string offered = launcher_model_new_card_path(m, slot);
    const size_t slash = offered.rfind('/');
    if (slash != std::string::npos) {
      req.initial_path = offered.substr(0, slash == 0 ? 1 : slash);
      req.save_name = offered.substr(slash + 1);
    }
    req.completion = [m, slot](const char* path) {
      if (path) launcher_model_new_memcard(m, slot, path);
    };
    ui_pick(m, std::move(req));
  }
}

// New chose a card that exists: it is formatted only when the player says
// so here, with the file named and what it holds.
void draw_replace_question(LauncherModel* m, const LauncherTheme* th, int slot) {
  const char* path = m->memcard_replace[slot];
  if (!path[0]) return;
  MemcardSummary card{};
  const int saves = memcard_summary_path(path, &card) == 0 ? card.dir_in_use : 0;
  char text[kLauncherPathMax + 128];
  std::snprintf(text, sizeof text,
                panel_text("%s already exists and holds %d used blocks. Format it? Every save on it is lost."),
                lm_path_file_name(path), saves);
  ImGui::PushTextWrapPos(0.0f);
  panel_text_coloured(th->warn, text);
  ImGui::PopTextWrapPos();
  const float half = (ImGui::GetContentRegionAvail().x - th->space_s) * 0.5f;
  if (ImGui::Button(panel_text("Format it"), ImVec2(half, 32.0f))) {
    launcher_model_confirm_new_memcard(m, slot);
    s_focus_new_slot = slot;
  }
  ImGui::SameLine(0.0f, th->space_s);
  if (ImGui::Button(panel_text("Keep it"), ImVec2(half, 32.0f))) {
    launcher_model_cancel_new_memcard(m, slot);
    s_focus_new_slot = slot;
  }
}

}  // namespace

void draw_memcard_slot(LauncherModel* m, const LauncherTheme* th, int slot, float width, float height) {
  const bool fill = height > 0.0f;
  const bool enabled = m->settings.memcard_enabled[slot] != 0;
  const float pic_h = fill ? std::clamp(std::min(height - 110.0f, 0.5f * width * 1.1081082f), 92.0f, 200.0f)
                           : kPictureHeight;
  const float pic_w = kPictureAspect * pic_h;
  const ImVec2 top = ImGui::GetCursorPos();
  if (g_tex_memcard.id != 0 && g_tex_memcard.height >= 1) {
    const float w = pic_h * float(g_tex_memcard.width) / float(g_tex_memcard.height);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_tex_memcard.id)), ImVec2(w, pic_h));
  } else {
    ImGui::Dummy(ImVec2(pic_w, pic_h));
  }
  const float pic_right = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
  const float below = top.y + pic_h + kBesidePicture;

  // Beside the picture: the switch, the card's name and its used blocks.
  ImGui::SetCursorPos(ImVec2(pic_right + kBesidePicture, top.y));
  ImGui::BeginGroup();
  bool on = enabled;
  if (ImGui::Checkbox(panel_text("Enabled"), &on) && on != enabled) launcher_model_toggle_memcard(m, slot);
  const char* path = m->settings.memcard_path[slot];
  char title[96];
  if (path[0])
    std::snprintf(title, sizeof title, "%s", lm_path_file_name(path));
  else
    std::snprintf(title, sizeof title, "%s %d", panel_text("Memory Card"), slot + 1);
  panel_text_coloured(enabled ? th->accent : th->text_dim, title);
  if (m->memcard_problem[slot][0]) {
    // Not an empty card: the game would find none in this slot.
    panel_text_coloured(th->warn, panel_text("Cannot be used"));
  } else if (m->memcard_unformatted[slot]) {
    // The game finds a card it may offer to format; New formats it here.
    panel_text_coloured(th->warn, panel_text("Not formatted"));
  } else if (m->memcard_absent[slot]) {
    // No card of the player's here: the game starts with a blank one.
    panel_text_coloured(th->warn, panel_text("No card yet"));
  } else {
    const int used = std::popcount(unsigned(launcher_model_memcard_blocks_used(m, slot)) & 0x7FFFu);
    char count[64];
    // A card saves cannot reach is no card to play on as if it were.
    if (m->memcard_write_refusal[slot])
      std::snprintf(count, sizeof count, "%d / 15, %s", used, panel_text("read-only"));
    else
      std::snprintf(count, sizeof count, "%d / 15", used);
    panel_text_coloured(m->memcard_write_refusal[slot] ? th->warn : th->text_dim, count);
  }
  ImGui::EndGroup();

  ImGui::SetCursorPos(ImVec2(top.x, std::max(below, ImGui::GetCursorPosY())));
  // The strip spans the card's inside: fifteen squares and fourteen gaps.
  draw_block_strip(m, th, slot, ImGui::GetContentRegionAvail().x, enabled);
  const float gap = fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f - ImGui::GetStyle().ItemSpacing.y)
                         : 16.0f;
  ImGui::Dummy(ImVec2(0.0f, gap));
  draw_card_buttons(m, th, slot);
  ImGui::PushTextWrapPos(0.0f);
  if (m->memcard_problem[slot][0]) {
    char why[160];
    std::snprintf(why, sizeof why, "%s: %s.", panel_text("This card cannot be used"), m->memcard_problem[slot]);
    panel_text_coloured(th->warn, why);
  } else if (m->memcard_unformatted[slot]) {
    panel_text_coloured(th->warn, panel_text("This card is not formatted: the game may offer to format it, or New "
                                             "formats it."));
  } else if (m->memcard_absent[slot] == kLauncherCardFolderAbsent) {
    panel_text_coloured(th->warn, panel_text("Its folder is not there: Play makes the folder, with a blank card, "
                                             "and says so."));
  } else if (m->memcard_absent[slot]) {
    panel_text_coloured(th->warn, panel_text("Its file is not there: Play makes a blank card."));
  }
  if (!m->memcard_problem[slot][0] && !m->memcard_absent[slot] && m->memcard_write_refusal[slot]) {
    char why[200];
    std::snprintf(why, sizeof why, "%s (%s). %s", panel_text("Saves to this card fail"),
                  std::strerror(m->memcard_write_refusal[slot]), panel_text("The game can still load from it."));
    panel_text_coloured(th->warn, why);
  }
  if (m->memcard_error[slot][0]) panel_text_coloured(th->warn, m->memcard_error[slot]);
  ImGui::PopTextWrapPos();
  draw_replace_question(m, th, slot);
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  const bool fill_hint = g_save_panel_fill != 0;
  g_save_panel_fill = 0;
  if (!m->profile || m->profile->save_kind != 2) {
    panel_child_begin("save", 0.0f, 0.0f, true);
    eyebrow_tracked(panel_text("SAVES"));
    draw_save_row(m, th);
    panel_child_end();
    return;
  }
  const int kinds = m->profile->save_slots;
  const int slots = kinds == 1 || kinds == 2 ? kinds : 2;
  const float room = ImGui::GetContentRegionAvail().y;
  const bool fill = fill_hint && room > kFillMinHeight;
  const PanelCardGrid grid = panel_card_grid(slots, th->space_s);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float width = avail < kCardWidth ? avail : kCardWidth;
  for (int i = 0; i < slots; ++i) {
    panel_card_grid_place(grid, i);
    ImGui::PushID(i);
    char id[24];
    std::snprintf(id, sizeof id, "mcc%d", i);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // The card's place in the grid, no stop for the pad: the bordered card is.
    panel_child_begin(id, width, fill ? room : 0.0f, false,
                      ImGuiWindowFlags_NavFlattened | (fill ? ImGuiWindowFlags_NoScrollbar : 0));
    ImGui::PopStyleColor();
    std::snprintf(id, sizeof id, "mcp%d", i);
    panel_child_begin(id, 0.0f, fill ? -1.0f : 0.0f, true, ImGuiWindowFlags_NoScrollbar);
    const float inner_h = fill ? ImGui::GetContentRegionAvail().y : 0.0f;
    draw_memcard_slot(m, th, i, width, inner_h);
    panel_child_end();
    panel_child_end();
    ImGui::PopID();
  }
}

}  // namespace TrelvanV4
