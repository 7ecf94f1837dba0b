// The built-in file browser: a folder field, Up and Home, the folder's
// listing, the name field and the confirm rules of the three request kinds.
// It stands in for the desktop's dialog wherever that cannot run, so it
// only lets a request end with a path the request can use.
#include "launcher/launcher_builtin_browser.h"

#include <dirent.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/launcher_panels.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

constexpr float kFolderFieldWidth = 500.0f;
const ImVec2 kNavButton(82, 30);
constexpr float kListHeight = 300.0f;
const ImVec2 kConfirmButton(180, 34);
const ImVec2 kCancelButton(110, 34);

// A big folder costs several milliseconds to list and sort, too much for
// every frame: the listing is kept and read again when the request or the
// folder changes, when the browser asks (refresh), and every second so
// files that come and go still show.
constexpr auto kRelistAfter = std::chrono::seconds(1);

struct Listing {
  bool valid = false;
  bool opened = false;
  std::string folder;
  s32 mode = 0;
  std::vector<std::string> patterns;
  std::chrono::steady_clock::time_point when;
  std::vector<PickerEntry> entries;
};
Listing s_listing;
// The next listing drawn puts the focus on the current choice: the row of
// the file the name field names when it is listed, else the first row, else
// the confirm button. Set when a folder is opened from the listing (the row
// that had the focus is gone) and when the browser opens to a player with a
// pad, which cannot type in the name field the keyboard starts in.
bool s_focus_choice = false;
// The confirm button takes the focus at the next frame.
bool s_focus_confirm = false;
// The name field, focused after a refused pick, starts with its text
// selected: the frames left for the focus asked for to reach it (ImGui
// gives it at the frame after the one that asks).
int s_select_name_frames = 0;
constexpr int kSelectNameFrames = 2;

const Listing& current_listing() {
  Listing& l = s_listing;
  const auto now = std::chrono::steady_clock::now();
  if (!l.valid || g_picker.refresh || l.folder != g_picker.folder || l.mode != g_picker.mode ||
      l.patterns != g_picker.patterns || now - l.when >= kRelistAfter) {
    l.opened = builtin_picker_list(g_picker.folder, &l.entries);
    // Names in a script the fonts lack are drawn from a font that has it.
    launcher_ui_note_glyphs(g_picker.folder);
    for (const PickerEntry& e : l.entries) launcher_ui_note_glyphs(e.path.c_str());
    l.folder = g_picker.folder;
    l.mode = g_picker.mode;
    l.patterns = g_picker.patterns;
    l.when = now;
    l.valid = true;
    g_picker.refresh = 0;
  }
  return l;
}

const char* file_name_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

ImVec4 role(const LauncherTheme* th, ThemeColor LauncherTheme::*c, ImGuiCol fallback) {
  if (!th) return ImGui::GetStyleColorVec4(fallback);
  const ThemeColor& v = th->*c;
  return ImVec4(v.r, v.g, v.b, v.a);
}

bool is_folder(const char* path) {
  std::error_code ec;
  return path && *path && fs::is_directory(path, ec);
}

void set_error(const char* text) { copy_str(g_picker.error, sizeof g_picker.error, text); }

// A name the player typed counts from the listed folder, as the listing's
// own rows (full paths) do.
fs::path resolve_name(const char* name) {
  const fs::path typed(name);
  return typed.has_root_directory() ? typed : fs::path(g_picker.folder) / typed;
}

// The row of the file the name field names, else the first; -1 for an
// empty listing.
int choice_row(const std::vector<PickerEntry>& entries) {
  if (entries.empty()) return -1;
  if (g_picker.mode == kPickFolder || !g_picker.name[0]) return 0;
  const fs::path named = resolve_name(g_picker.name).lexically_normal();
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].dir && fs::path(entries[i].path).lexically_normal() == named) return int(i);
  return 0;
}

// The folder above the listed one, lexically: "Up" out of a linked folder
// goes back where the player came from. Empty when there is none.
std::string parent_folder(const char* folder) {
  std::string s = fs::path(folder).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const fs::path p(s);
  if (!p.has_parent_path() || p.parent_path() == p) return {};
  return p.parent_path().string();
}

// A file chosen to open belongs to the folder left; a name to save as is
// carried to the new folder (a file picked in the old one by its name
// alone), so the name offered can be saved anywhere without typing.
void go_to(const char* folder) {
  copy_str(g_picker.folder, sizeof g_picker.folder, folder);
  if (g_picker.mode == kPickSaveFile) {
    const std::string name = file_name_of(g_picker.name);
    copy_str(g_picker.name, sizeof g_picker.name, name.c_str());
  } else {
    g_picker.name[0] = '\0';
  }
  g_picker.error[0] = '\0';
  g_picker.overwrite_armed = 0;
}

// The confirm button's rules; true when the request ended.
bool confirm(bool modal) {
  auto end_with = [modal](const std::string& path) {
    if (modal) ImGui::CloseCurrentPopup();
    builtin_picker_finish(path.c_str());
  };
  std::error_code ec;
  switch (g_picker.mode) {
    case kPickFolder:
      if (is_folder(g_picker.folder)) {
        end_with(g_picker.folder);
        return true;
      }
      set_error("Open an existing folder first.");
      return false;
    case kPickSaveFile: {
      const fs::path typed(g_picker.name);
      if (!typed.has_filename()) {
        set_error("Type a file name to save as.");
        return false;
      }
      const fs::path target = resolve_name(g_picker.name);
      const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(g_picker.folder);
      if (!fs::is_directory(parent, ec)) {
        set_error("That folder does not exist.");
        return false;
      }
      const fs::file_status st = fs::status(target, ec);
      // Only a file of the request's kind is ever offered to be replaced:
      // never the disc, its .cue or its tracks.
      if (!ec && fs::exists(st) && !builtin_picker_matches(target.c_str())) {
        set_error("That file is of another kind. Type a new name.");
        return false;
      }
      if (ec || !fs::exists(st) || g_picker.overwrite_armed) {
        end_with(target.string());
        return true;
      }
      g_picker.overwrite_armed = 1;
      set_error("That file already exists. Press Overwrite to replace it.");
      return false;
    }
    default: {
      const fs::path target = g_picker.name[0] ? resolve_name(g_picker.name) : fs::path();
      if (!target.empty() && fs::is_regular_file(target, ec) && builtin_picker_matches(target.c_str())) {
        end_with(target.string());
        return true;
      }
      if (!g_picker.description.empty())
        std::snprintf(g_picker.error, sizeof g_picker.error, "Select an existing file matching: %s",
                      g_picker.description.c_str());
      else
        set_error("Select an existing file of the right type.");
      return false;
    }
  }
}

}  // namespace

bool builtin_picker_matches(const char* path) {
  if (g_picker.patterns.empty()) return true;
  if (!path) return false;
  const char* name = file_name_of(path);
  const size_t len = std::strlen(name);
  for (const std::string& p : g_picker.patterns) {
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p[0] == '*') {
      const size_t tail = p.size() - 1;
      if (len >= tail && lps_streq_ci(name + len - tail, p.c_str() + 1)) return true;
    } else if (lps_streq_ci(name, p.c_str())) {
      return true;
    }
  }
  return false;
}

bool builtin_picker_list(const char* folder, std::vector<PickerEntry>* out) {
  out->clear();
  if (!folder || !*folder) return false;
  DIR* d = opendir(folder);
  if (!d) return false;
  std::string base = folder;
  if (base.back() != '/') base += '/';
  const bool folders_only = g_picker.mode == kPickFolder;
  std::vector<PickerEntry> found;
  std::vector<std::string> keys;  // names in lower case, the sort's key
  // readdir's own file kinds spare a stat per entry; links (and file systems
  // that give no kind) are looked through with one stat, and an entry whose
  // target cannot be read (dangling, a loop, no permission) is left out.
  while (const dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    bool dir = e->d_type == DT_DIR;
    bool file = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(d), n, &st, 0) != 0) continue;
      dir = S_ISDIR(st.st_mode);
      file = S_ISREG(st.st_mode);
    }
    if (!dir && (folders_only || !file || !builtin_picker_matches(n))) continue;
    found.push_back({base + n, dir});
    std::string& key = keys.emplace_back(n);
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  closedir(d);
  std::vector<u32> order(found.size());
  for (u32 i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](u32 a, u32 b) {
    if (found[a].dir != found[b].dir) return found[a].dir;
    const int c = keys[a].compare(keys[b]);
    return c != 0 ? c < 0 : found[a].path < found[b].path;
  });
  out->reserve(found.size());
  for (u32 i : order) out->push_back(std::move(found[i]));
  return true;
}

void builtin_picker_finish(const char* path) {
  // The path may live in the state that is about to be reset.
  const bool cancelled = path == nullptr;
  const std::string chosen = path ? path : "";
  PickCompletion done = std::move(g_picker.completion);
  g_picker = BuiltinPickerState{};
  s_focus_confirm = false;
  if (done) done(cancelled ? nullptr : chosen.c_str());
}

void draw_builtin_rom_picker_contents(const LauncherTheme* th, bool modal) {
  if (!g_picker.open) return;
  if (!th) th = g_th;
  if (g_picker.focus_name) {
    s_focus_choice = panel_pad_in_use();
    if (s_focus_choice) g_picker.focus_name = 0;
  }

  emoji_text_coloured(role(th, &LauncherTheme::accent, ImGuiCol_Text), g_picker.title);
  const ImVec4 muted = role(th, &LauncherTheme::text_dim, ImGuiCol_TextDisabled);
  ImGui::TextColored(muted, "Built-in browser (no desktop file-picker service required)");
  if (!g_picker.description.empty())
    emoji_text_coloured(muted, emoji_format("Showing: %s", g_picker.description.c_str()).c_str());

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Folder");
  ImGui::SameLine();
  // Up and Home keep their room at the right edge of a narrow window.
  const float buttons = 2.0f * (kNavButton.x + ImGui::GetStyle().ItemSpacing.x);
  ImGui::SetNextItemWidth(std::max(1.0f, std::min(kFolderFieldWidth, ImGui::GetContentRegionAvail().x - buttons)));
  if (emoji_input_text("##builtin_picker_directory", g_picker.folder, sizeof g_picker.folder,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_folder(g_picker.folder))
      g_picker.error[0] = '\0';
    else
      set_error("That folder does not exist or cannot be opened.");
  }
  ImGui::SameLine();
  if (ImGui::Button("Up", kNavButton)) {
    const std::string up = parent_folder(g_picker.folder);
    if (!up.empty()) go_to(up.c_str());
  }
  ImGui::SameLine();
  if (ImGui::Button("Home", kNavButton)) {
    if (const char* home = std::getenv("HOME")) go_to(home);
  }

  const Listing& listing = current_listing();
  const std::vector<PickerEntry>& entries = listing.entries;
  if (!listing.opened && !g_picker.error[0]) set_error("Unable to open this folder.");

  const PickerEntry* clicked = nullptr;
  // The rows are walked with the arrows from the controls around them, as
  // any other control: the list is no box to enter first. A row scrolled out
  // of sight is never the arrows' target from outside; within, the next row
  // is scrolled into sight.
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, kListHeight), true, ImGuiWindowFlags_NavFlattened);
  const int focus_row = s_focus_choice ? choice_row(entries) : -1;
  std::string row_text;
  std::vector<char> shown;
  ImGuiListClipper clipper;
  clipper.Begin(int(entries.size()));
  if (focus_row >= 0) clipper.ForceDisplayRangeByIndices(focus_row, focus_row + 1);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const PickerEntry& e = entries[size_t(i)];
      const char* name = file_name_of(e.path.c_str());
      // The row's own label is empty and its text drawn whole after it: a
      // file may be called "a##b", which a label would cut at the "##".
      ImGui::PushID(e.path.c_str());
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const bool selected = !e.dir && e.path == g_picker.name;
      if (ImGui::Selectable("##row", selected)) clicked = &e;
      if (i == focus_row && s_focus_choice) {
        panel_focus_item();
        ImGui::SetScrollHereY(0.5f);
        s_focus_choice = false;
      }
      // Drawn in display form: characters above U+FFFF from their sprites.
      row_text.assign(e.dir ? "[Folder] " : "").append(name);
      shown.resize(row_text.size() * 3 + 1);
      emoji_display(row_text.c_str(), shown.data(), shown.size());
      ImGui::RenderText(at, shown.data(), nullptr, false);
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  if (clicked) {
    if (clicked->dir) {
      s_focus_choice = true;
      go_to(clicked->path.c_str());
    } else {
      copy_str(g_picker.name, sizeof g_picker.name, clicked->path.c_str());
      g_picker.error[0] = '\0';
      g_picker.overwrite_armed = 0;
    }
  }

  bool name_entered = false;
  if (g_picker.mode == kPickFolder) {
    g_picker.focus_name = 0;  // no name field to focus
  } else {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(g_picker.mode == kPickSaveFile ? "Save as" : "File");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (g_picker.focus_name) {
      ImGui::SetKeyboardFocusHere();
      g_picker.focus_name = 0;
    }
    // Return in the field is the confirm button's press, as in any file
    // chooser: a typed name needs no second trip to the button.
    const ImGuiInputTextFlags name_flags = ImGuiInputTextFlags_EnterReturnsTrue |
                                           (s_select_name_frames > 0 ? ImGuiInputTextFlags_AutoSelectAll : 0);
    name_entered = emoji_input_text("##builtin_picker_selected", g_picker.name, sizeof g_picker.name, name_flags);
    if (ImGui::IsItemEdited()) g_picker.overwrite_armed = 0;
    s_select_name_frames = ImGui::IsItemActive() ? 0 : std::max(0, s_select_name_frames - 1);
    if (ImGui::IsItemActive()) panel_pad_hint("B leaves the field and keeps the name shown.");
  }

  if (g_picker.error[0]) emoji_text_coloured(role(th, &LauncherTheme::warn, ImGuiCol_Text), g_picker.error);

  // The button keeps one identity whatever it says, so the focus stays on
  // it when "Save here" turns into "Overwrite".
  const char* label = g_picker.mode == kPickFolder ? "Use this folder###builtin_picker_confirm"
                      : g_picker.mode == kPickSaveFile
                          ? (g_picker.overwrite_armed ? "Overwrite###builtin_picker_confirm"
                                                      : "Save here###builtin_picker_confirm")
                          : "Use selected file###builtin_picker_confirm";
  const bool confirmed = ImGui::Button(label, kConfirmButton) || name_entered;
  if ((s_focus_choice && entries.empty()) || s_focus_confirm) {
    panel_focus_item();
    // Moved there by a Return: the focus is shown, and the next Return acts.
    if (s_focus_confirm) GImGui->NavDisableHighlight = false;
    s_focus_choice = false;
    s_focus_confirm = false;
  }
  if (confirmed) {
    if (confirm(modal)) return;
    // Armed to overwrite from the field: the next Return is the button's,
    // which now says Overwrite, rather than the field's.
    if (name_entered && g_picker.overwrite_armed) s_focus_confirm = true;
    // A refused name is offered to be typed over: a keyboard player's next
    // letters replace it rather than add to it. A pad stays on the button,
    // and so does a save armed to overwrite, whose next press replaces.
    if (g_picker.mode != kPickFolder && !g_picker.overwrite_armed && !panel_pad_in_use()) {
      g_picker.focus_name = 1;
      s_select_name_frames = kSelectNameFrames;
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel", kCancelButton) || launcher_dialog_back_pressed()) {
    if (modal) ImGui::CloseCurrentPopup();
    builtin_picker_finish(nullptr);
  }
}

}  // namespace TrelvanV4
