// The launcher's one web-link widget. Dear ImGui 1.86 has none, so the link
// is an invisible button under text drawn in the theme's highlight colour:
// it takes keyboard focus like any button, and the text still reaches
// ImGui's log. Only http and https addresses open: a link from a mod's
// manifest must never start a local program or open a local file.
#include <SDL.h>
#include <imgui_internal.h>

#include <string>

#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "mods/mod_package.h"

namespace TrelvanV4 {

void setup_url_link(const char* label, const char* url) {
  const char* target = url ? url : "";
  const char* text = label && *label ? label : target;
  const bool opens = valid_web_url(target);
  const ThemeColor c = g_th ? (opens ? g_th->highlight : g_th->text_dim) : ThemeColor{0.4f, 0.7f, 1.0f, 1.0f};
  const ImU32 colour = ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a));

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  // Text placed as ImGui::Text would place it, so a link follows a label on
  // the same line at the label's baseline.
  // Drawn and measured in display form; its identity is the text itself.
  const std::string shown = emoji_display_string(text);
  const ImVec2 size = ImGui::CalcTextSize(shown.c_str(), nullptr, false);
  const ImVec2 pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  ImGui::PushID(text);
  ImGui::PushID(target);
  const bool pressed = ImGui::InvisibleButton("##url_link", ImVec2(size.x > 0 ? size.x : 1.0f, size.y));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImGui::PopID();

  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderText(pos, shown.c_str(), nullptr, false);
  ImGui::PopStyleColor();
  if (hovered && opens) {
    const float y = pos.y + size.y - 1.0f;
    window->DrawList->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), colour, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  if (hovered && *target) emoji_tooltip(target);
  if (pressed && opens) SDL_OpenURL(target);
}

}  // namespace TrelvanV4
