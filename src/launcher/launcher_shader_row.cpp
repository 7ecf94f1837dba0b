// The Settings view's shader row: a combo of the presets under the
// executable's assets/shaders (or the stored custom path), a file picker for
// any GLSL shader, a button that opens the preset folder in the desktop's
// file manager, and one that clears the choice.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_rows.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

constexpr float kBrowseWidth = 78.0f;
constexpr float kFolderWidth = 72.0f;
constexpr float kClearWidth = 64.0f;
constexpr float kLeastComboWidth = 120.0f;
constexpr const char* kShaderFolder = "assets/shaders";
// The console whose settings keep shader paths under the assets folder.
constexpr const char* kAssetRelativeConsole = "SUPER NINTENDO";
constexpr size_t kFolderUrlBytes = 4096;

// The path a picked preset is stored as: under "assets/shaders" for the
// console that keeps it so, else relative to the working folder; the
// preset's own path when no relative form exists.
std::string stored_preset_path(const LauncherModel* m, const std::string& preset) {
  const bool under_assets = m->system_name && std::strcmp(m->system_name, kAssetRelativeConsole) == 0;
  std::error_code ec;
  const fs::path base = under_assets ? fs::path(asset(kShaderFolder)) : fs::current_path(ec);
  if (ec) return preset;
  const fs::path rel = fs::relative(preset, base, ec);
  if (ec || rel.empty()) return preset;
  return (under_assets ? fs::path(kShaderFolder) / rel : rel).generic_string();
}

// Makes the preset folder when it is missing and hands its URL to the
// desktop; a folder that cannot be opened shows nothing.
void open_shader_folder() {
  const std::string folder = asset(kShaderFolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  char url[kFolderUrlBytes];
  if (launcher_directory_url(folder.c_str(), url, sizeof url)) SDL_OpenURL(url);
}

}  // namespace

void draw_shader_row(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->offer_shaders) return;
  th = settings_theme(th);
  const char* path = m->settings.shader;
  const bool has_path = path[0] != '\0';
  const float gap = th->space_s;

  refresh_shader_presets();
  const float row = settings_row_label("Shader", th, kSettingsRestOfRow);
  const float width = std::max(kLeastComboWidth, row - (kBrowseWidth + kFolderWidth + kClearWidth) - 3 * gap);

  const char* preview = has_path ? "Custom" : "None";
  bool matched = false;
  for (const ShaderPresetEntry& p : g_shader_presets)
    if (shader_path_matches(p.path.c_str(), path)) {
      preview = p.label.c_str();
      matched = true;
      break;
    }
  ImGui::SetNextItemWidth(width);
  // As tall as the row's buttons.
  const float pad_y = std::max(0.0f, (kSettingsButtonHeight - ImGui::GetFontSize()) * 0.5f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
  const bool open = ImGui::BeginCombo("##shader_preset", emoji_display_string(launcher_i18n_text(preview)).c_str());
  ImGui::PopStyleVar();
  if (open) {
    // The folder may have changed since the row was drawn.
    if (ImGui::IsWindowAppearing()) refresh_shader_presets();
    if (ImGui::Selectable(launcher_i18n_text("None"), !has_path)) launcher_model_clear_shader_path(m);
    std::string picked;
    for (const ShaderPresetEntry& p : g_shader_presets) {
      const bool selected = shader_path_matches(p.path.c_str(), path);
      // Two presets may read alike; their paths tell them apart.
      if (emoji_selectable(("##" + p.path).c_str(), p.label.c_str(), selected)) picked = p.path;
      if (selected) ImGui::SetItemDefaultFocus();
      settings_item_tooltip(p.path.c_str());
    }
    if (has_path && !matched) {
      ImGui::BeginDisabled();
      ImGui::Selectable(launcher_i18n_text("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
    if (!picked.empty()) launcher_model_set_shader_path(m, stored_preset_path(m, picked).c_str());
  } else if (has_path && ImGui::IsItemHovered()) {
    emoji_tooltip(path);
  }

  ImGui::SameLine(0.0f, gap);
  if (settings_value_button("Browse", "shader_browse", kBrowseWidth))
    ui_pick_file(m, launcher_i18n_text("Select GLSL shader"), {"*.glsl", "*.glslp"},
                 launcher_i18n_text("GLSL shader (.glsl .glslp)"), [m](const char* picked) {
                   if (picked) launcher_model_set_shader_path(m, picked);
                 });
  ImGui::SameLine(0.0f, gap);
  if (settings_value_button("Folder", "shader_folder", kFolderWidth)) open_shader_folder();
  settings_item_tooltip("Open assets/shaders to add presets.");
  ImGui::SameLine(0.0f, gap);
  ImGui::BeginDisabled(!has_path);
  if (settings_value_button("Clear", "shader_clear", kClearWidth))
    launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}

}  // namespace TrelvanV4
