// Every file or folder choice of the launcher: the desktop's dialog when it
// can run, else the launcher's own browser drawn with ImGui, so choosing a
// disc or a BIOS works on machines without a desktop picker service.
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_pickers.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

u8 g_native_picker_failed = 0;

namespace {

// The desktop dialogs answer into this; a longer path is refused by them.
constexpr int kNativePathBytes = 512;

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The file a Save request offers, for the desktop dialog: its folder and name.
std::string save_path(const PickRequest& req) {
  if (req.initial_path.empty()) return {};
  if (req.save_name.empty()) return req.initial_path + "/";
  return req.initial_path + (req.initial_path.back() == '/' ? "" : "/") + req.save_name;
}

}  // namespace

void ui_pick(LauncherModel* m, PickRequest&& req) {
  if (!launcher_native_file_picker_available()) {
    open_builtin_picker(m, std::move(req));
    return;
  }
  std::vector<const char*> patterns;
  patterns.reserve(req.patterns.size());
  for (const std::string& p : req.patterns) patterns.push_back(p.c_str());
  const char* const* list = patterns.empty() ? nullptr : patterns.data();
  const int count = int(patterns.size());
  const char* title = or_null(req.title);
  const char* description = or_null(req.description);
  char path[kNativePathBytes] = "";
  int result = -1;
  switch (req.mode) {
    case kPickOpenFile:
      result = launcher_try_pick_file(title, list, count, description, path, kNativePathBytes);
      break;
    case kPickSaveFile:
      result = launcher_try_pick_save_file(title, list, count, description, path, kNativePathBytes,
                                           or_null(save_path(req)));
      break;
    case kPickFolder: result = launcher_try_pick_folder(title, path, kNativePathBytes); break;
    default: break;
  }
  if (result == 1 || result == 0) {
    // Taken out first: the completion may start the next request.
    PickCompletion done = std::move(req.completion);
    if (done) done(result == 1 ? path : nullptr);
    return;
  }
  // The flag stays for the rest of the run: the game panel tells the player
  // their desktop's picker is broken rather than silently switching.
  g_native_picker_failed = 1;
  open_builtin_picker(m, std::move(req));
}

void ui_pick_file(LauncherModel* m, const char* title, std::vector<std::string>&& patterns, const char* description,
                  PickCompletion completion) {
  PickRequest req;
  req.mode = kPickOpenFile;
  req.title = title ? title : "";
  req.patterns = std::move(patterns);
  req.description = description ? description : "";
  req.completion = std::move(completion);
  ui_pick(m, std::move(req));
}

void ui_pick_folder(LauncherModel* m, const char* title, PickCompletion completion) {
  PickRequest req;
  req.mode = kPickFolder;
  req.title = title ? title : "";
  req.completion = std::move(completion);
  ui_pick(m, std::move(req));
}

}  // namespace TrelvanV4
