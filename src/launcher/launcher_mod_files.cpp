// The files and folders a feature needs from the player: their state, the
// picker that chooses one (its path goes to the provider, which checks it),
// clearing an optional one, and opening a chosen folder in the desktop's file
// manager.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"

namespace TrelvanV4 {

namespace {

// A file URL escapes every byte of the path into at most three.
constexpr size_t kFolderUrlBytes = 3 * RIRAVU_MOD_PATH_CAP + 16;

// The last component of a path written with either separator.
const char* last_component(const char* path) {
  // Points into the given path, so it lives only as long as that path. For "games/disc\a.iso" it
  // ends at "a.iso"; with no separator it is the whole text.
  const char* out = path;
  for (const char* c = path; *c; ++c) {
    if (*c == '/' || *c == '\\') out = c + 1;
  }
  return out;
}

void draw_resource(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCModFeature& f,
                   const RiravuLauncherCModResource& r) {
  const RiravuLauncherCModProvider* p = m->mod_provider;
  const ImVec4 muted = mod_col(th->text_dim);
  const bool has_path = r.path[0] != 0;
  if (r.required) {
    emoji_text_unformatted(r.label);
  } else {
    emoji_text_unformatted(emoji_format("%s %s", r.label, launcher_i18n_text("(optional)")).c_str());
  }
  if (r.description[0]) emoji_text_wrapped(r.description);
  // Found gives the highlight colour. Not found is a warning if the file is required or a path was
  // chosen, and muted if it is optional and never chosen.
  const ImVec4 status_colour = r.exists                     ? mod_col(th->highlight)
                               : (r.required || has_path) ? mod_col(th->warn)
                                                          : muted;
  emoji_text_coloured(status_colour, r.status[0] ? r.status : launcher_i18n_text("Not selected"));
  if (has_path) {
    ImGui::PushStyleColor(ImGuiCol_Text, muted);
    emoji_text_unformatted(last_component(r.path));
    ImGui::PopStyleColor();
    // Only the last component is printed, so the tooltip carries the full path.
    if (ImGui::IsItemHovered()) emoji_tooltip(r.path);
  }
  const bool folder = mod_resource_is_folder_format(r.format);
  const char* pick = folder ? (has_path ? "Change folder" : "Select folder") : (has_path ? "Change file" : "Select file");
  if (ImGui::Button(launcher_i18n_text(pick))) {
    if (folder) {
      // The choice comes back through the completion, which hands it to the provider; nothing is
      // stored here.
      ui_pick_folder(m, r.label, mod_feature_file_completion(m, f, r), ui_folder_pick_start(r.path));
    } else {
      ui_pick_file(m, r.label, mod_file_patterns(r.file_patterns), r.file_description[0] ? r.file_description : nullptr,
                   mod_feature_file_completion(m, f, r));
    }
  }
  // A required file can be changed but not cleared.
  if (!r.required && has_path) {
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Clear selection"))) {
      // An empty path is how the provider is asked to drop the selection.
      if (p->feature_resource_set_path(p->user, f.package_id, f.id, r.id, "")) {
        std::snprintf(m->mod_status, sizeof m->mod_status,
                      launcher_i18n_text("%s selection cleared. Changes apply on PLAY."), r.label);
      } else {
        mod_note_error(m);
      }
    }
  }
  if (folder && has_path) {
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Open folder"))) mod_open_resource_folder(m, r.label, r.path);
  }
  ImGui::Spacing();
}

}  // namespace

// The match is exact and case-sensitive. Null or any other word means a file, which gets the file
// picker.
bool mod_resource_is_folder_format(const char* format) {
  return format && (std::strcmp(format, "directory") == 0 || std::strcmp(format, "folder") == 0);
}

// Splits at commas and drops empty pieces: "*.iso,,*.bin" gives two patterns. Spaces are kept, and
// a null or empty list gives no patterns.
std::vector<std::string> mod_file_patterns(const char* list) {
  std::vector<std::string> out;
  if (!list) return out;
  const char* start = list;
  // The loop has no end condition because the terminator must also be handled as a separator;
  // otherwise the last pattern would be lost.
  for (const char* c = list;; ++c) {
    if (*c != ',' && *c != '\0') continue;
    if (c > start) out.emplace_back(start, c);
    if (*c == '\0') break;
    start = c + 1;
  }
  return out;
}

// Builds the callback that passes the chosen path to the provider. The ids and label are copied,
// but the model and provider are held as plain pointers and must outlive the picker.
PickCompletion mod_feature_file_completion(LauncherModel* m, const RiravuLauncherCModFeature& feature,
                                           const RiravuLauncherCModResource& resource) {
  // The records are gone by the time a built-in browser finishes: keep copies.
  return [m, p = m->mod_provider, package_id = std::string(feature.package_id), feature_id = std::string(feature.id),
          resource_id = std::string(resource.id), label = std::string(resource.label)](const char* path) {
    // A null path means nothing was chosen, so the selection and the status stay as they were.
    if (!path) return;
    // The provider's answer decides the message: "verified" appears only when it accepted the
    // path.
    if (p && p->feature_resource_set_path &&
        p->feature_resource_set_path(p->user, package_id.c_str(), feature_id.c_str(), resource_id.c_str(), path)) {
      std::snprintf(m->mod_status, sizeof m->mod_status, launcher_i18n_text("%s verified. Changes apply on PLAY."),
                    label.c_str());
    } else {
      mod_note_error(m);
    }
  };
}

void mod_open_resource_folder(LauncherModel* m, const char* label, const char* path) {
  if (!m) return;
  std::string url(kFolderUrlBytes, '\0');
  std::string error;
  if (!launcher_directory_url(path, url.data(), url.size())) {
    // Here the buffer holds the reason instead of a URL. Going through c_str cuts it at the
    // terminator; copying the string itself would bring along all its padding.
    error = url.c_str();
  } else if (SDL_OpenURL(url.c_str()) != 0) {
    const char* why = SDL_GetError();
    // The error must not be empty here, because an empty one is taken as success below.
    error = why && *why ? why : "The system folder opener failed.";
  }
  if (error.empty()) {
    std::snprintf(m->mod_status, sizeof m->mod_status, launcher_i18n_text("%s opened."), label ? label : "");
  } else {
    std::snprintf(m->mod_status, sizeof m->mod_status, launcher_i18n_text("Could not open folder: %s"),
                  error.c_str());
  }
}

void draw_mod_feature_files(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCModFeature& f) {
  if (!m || !th || !m->mod_provider) return;
  const RiravuLauncherCModProvider* p = m->mod_provider;
  // All three slots are tested here, so draw_resource can call the path setter without a check of
  // its own.
  if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
  const int n = p->feature_resource_count(p->user, f.package_id, f.id);
  // Without files the heading and separators are left out as well.
  if (n < 1) return;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextColored(mod_col(th->accent), "%s", launcher_i18n_text("Files"));
  for (int i = 0; i < n; ++i) {
    RiravuLauncherCModResource r{};
    if (!p->feature_resource_get(p->user, f.package_id, f.id, i, &r)) continue;
    // The buttons carry the same labels for each file, so the resource id is needed to keep their
    // ImGui IDs apart.
    ImGui::PushID(r.id);
    draw_resource(m, th, f, r);
    ImGui::PopID();
  }
}

}  // namespace TrelvanV4
