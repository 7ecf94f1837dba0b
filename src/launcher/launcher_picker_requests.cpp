// The requests behind every "choose the game's media" button, and the
// opening of the built-in browser: the one state it draws from, started on a
// folder that exists (a missing starting path is skipped, the working folder
// is the last resort) so the browser never opens on nothing.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "launcher/launcher_builtin_browser.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

BuiltinPickerState g_picker;

namespace {

namespace fs = std::filesystem;

bool is_regular_file(const char* path) {
  std::error_code ec;
  return path && *path && fs::is_regular_file(fs::path(path), ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

fs::path working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path() : cwd;
}

// The browser's first folder (and file) for a request, in the order the
// launcher promises: the request's own path, the chosen media, the folder
// of the running AppImage, the home folder, the working folder. A Save
// request never starts on the media: its file would be offered to be written.
fs::path starting_point(const LauncherModel* m, const PickRequest& req) {
  std::error_code ec;
  if (!req.initial_path.empty()) {
    const fs::path p(req.initial_path);
    if (fs::is_regular_file(p, ec) || fs::is_directory(p, ec)) return p;
  }
  if (req.mode != kPickSaveFile && m && m->media_set && is_regular_file(m->media_path))
    return fs::path(m->media_path);
  if (const char* image = std::getenv("RIRAVU_APPIMAGE_PATH"); image && *image) {
    const fs::path folder = fs::path(image).parent_path();
    if (is_folder(folder)) return folder;
  }
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  return working_folder();
}

}  // namespace

void rom_pick_request(PickRequest* req, LauncherModel* m, const char* title, const char* const* patterns,
                      int count, const char* description, bool in_setup) {
  if (!req) return;
  *req = PickRequest{};
  req->mode = kPickOpenFile;
  req->title = title && *title ? title : "Select game file";
  if (patterns)
    for (int i = 0; i < count; ++i)
      if (patterns[i]) req->patterns.emplace_back(patterns[i]);
  if (description) req->description = description;
  if (m && m->media_path[0] && is_regular_file(m->media_path)) {
    req->initial_path = m->media_path;
  } else if (const char* hint = std::getenv("RIRAVU_DISC_HINT"); is_regular_file(hint)) {
    req->initial_path = hint;
  }
  req->in_setup = in_setup;
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* description, bool in_setup) {
  PickRequest req;
  rom_pick_request(&req, m, title, patterns, count, description, in_setup);
  req.completion = [m](const char* path) {
    if (path && m) launcher_model_set_rom(m, path);
  };
  ui_pick(m, std::move(req));
}

void open_builtin_picker(LauncherModel* m, PickRequest&& req) {
  g_picker = BuiltinPickerState{};
  g_picker.open = 1;
  g_picker.mode = req.mode;
  g_picker.in_setup = req.in_setup ? 1 : 0;
  g_picker.patterns = std::move(req.patterns);
  g_picker.description = std::move(req.description);
  g_picker.completion = std::move(req.completion);
  g_picker.focus_name = 1;

  const char* title = req.title.c_str();
  if (req.title.empty())
    title = req.mode == kPickFolder ? "Select folder" : req.mode == kPickSaveFile ? "Save file" : "Select file";
  copy_utf8(g_picker.title, sizeof g_picker.title, title);

  fs::path folder = starting_point(m, req);
  std::error_code ec;
  if (req.mode == kPickSaveFile && !req.save_name.empty() && req.save_name.size() < sizeof g_picker.name &&
      !req.initial_path.empty() && folder == fs::path(req.initial_path) && fs::is_directory(folder, ec))
    copy_str(g_picker.name, sizeof g_picker.name, req.save_name.c_str());
  if (fs::is_regular_file(folder, ec)) {
    const std::string name = folder.filename().string();
    // A file name that does not fit the field is left out rather than cut
    // into the name of some other file; nor is a file of another kind (the
    // disc's, where a card or a mod package is asked for) offered as the pick.
    if (req.mode != kPickFolder && name.size() < sizeof g_picker.name && builtin_picker_matches(folder.c_str()))
      copy_str(g_picker.name, sizeof g_picker.name, name.c_str());
    folder = folder.parent_path();
  }
  // A folder cut to the field would name a different folder: such a one is
  // passed over like a missing one.
  if (!is_folder(folder) || folder.native().size() >= sizeof g_picker.folder) folder = working_folder();
  if (folder.native().size() < sizeof g_picker.folder)
    copy_str(g_picker.folder, sizeof g_picker.folder, folder.c_str());
  g_picker.refresh = 1;
}

}  // namespace TrelvanV4
