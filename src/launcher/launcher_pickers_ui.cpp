// Every file or folder choice of the launcher: the desktop's dialog for a
// pick the mouse started, when it can run, else the launcher's own browser
// drawn with ImGui, so choosing a disc or a BIOS works with a pad, the
// keyboard, and on machines without a desktop picker service.
#include <SDL.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

u8 g_native_picker_failed = 0;

namespace {

// While the desktop dialog has the focus the window is in the background,
// where SDL drops the pads' presses unless asked: they are read then, so a
// press can end the dialog. The hint goes back as it was after.
class PadsHeardBehindDialog {
 public:
  PadsHeardBehindDialog() {
    const char* was = SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
    had_ = was != nullptr;
    if (had_) was_ = was;
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  }
  ~PadsHeardBehindDialog() {
    if (had_)
      SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, was_.c_str());
    else
      SDL_ResetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
  }
  PadsHeardBehindDialog(const PadsHeardBehindDialog&) = delete;
  PadsHeardBehindDialog& operator=(const PadsHeardBehindDialog&) = delete;

 private:
  bool had_ = false;
  std::string was_;
};

// The desktop dialogs answer into this; a longer path is refused by them.
constexpr int kNativePathBytes = 512;

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The desktop dialog open beside the window and the request it answers.
struct DesktopPick {
  LauncherDesktopDialog dialog;
  PickRequest req;
  PadsHeardBehindDialog pads;
};
std::unique_ptr<DesktopPick> s_desktop;

// The file a Save request offers, for the desktop dialog: its folder and name.
std::string save_path(const PickRequest& req) {
  if (req.initial_path.empty()) return {};
  if (req.save_name.empty()) return req.initial_path + "/";
  return req.initial_path + (req.initial_path.back() == '/' ? "" : "/") + req.save_name;
}

}  // namespace

void ui_pick(LauncherModel* m, PickRequest&& req) {
  // One pick at a time: a dialog left open on the desktop gives way.
  if (s_desktop) {
    const std::unique_ptr<DesktopPick> old = std::move(s_desktop);
    launcher_desktop_dialog_end(&old->dialog);
    if (old->req.completion) old->req.completion(nullptr);
  }
  // The desktop dialog is worked with the mouse only: a pick a key or the
  // pad started is answered in the window.
  if (!g_press_by_pointer || !launcher_native_file_picker_available()) {
    open_builtin_picker(m, std::move(req));
    return;
  }
  std::vector<const char*> patterns;
  patterns.reserve(req.patterns.size());
  for (const std::string& p : req.patterns) patterns.push_back(p.c_str());
  const int kind = req.mode == kPickOpenFile   ? kLauncherDialogOpenFile
                   : req.mode == kPickSaveFile ? kLauncherDialogSaveFile
                   : req.mode == kPickFolder   ? kLauncherDialogFolder
                                               : -1;
  auto pick = std::make_unique<DesktopPick>();
  if (kind >= 0 &&
      launcher_desktop_dialog_start(&pick->dialog, kind, or_null(req.title), patterns.data(), int(patterns.size()),
                                    or_null(req.description), or_null(save_path(req)), kNativePathBytes)) {
    pick->req = std::move(req);
    s_desktop = std::move(pick);
    return;
  }
  // The flag stays for the rest of the run: the game panel tells the player
  // their desktop's picker is broken rather than silently switching.
  g_native_picker_failed = 1;
  open_builtin_picker(m, std::move(req));
}

void ui_poll_desktop_pick(LauncherModel* m) {
  if (!s_desktop) return;
  std::string path, warning;
  const int r = launcher_desktop_dialog_poll(&s_desktop->dialog, &path, &warning);
  if (r == kLauncherDialogOpen) return;
  // Taken out first: the completion may start the next request.
  const std::unique_ptr<DesktopPick> done = std::move(s_desktop);
  if (r < 0) {
    g_native_picker_failed = 1;
    open_builtin_picker(m, std::move(done->req));
    return;
  }
  if (!warning.empty()) launcher_notice_post(done->req.title.empty() ? "Select file" : done->req.title.c_str(),
                                             warning.c_str());
  if (done->req.completion) done->req.completion(r == 1 ? path.c_str() : nullptr);
}

bool ui_desktop_pick_open() { return s_desktop != nullptr; }

void ui_end_desktop_pick() {
  if (!s_desktop) return;
  launcher_desktop_dialog_end(&s_desktop->dialog);
  s_desktop.reset();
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

std::string ui_folder_pick_start(const char* chosen) {
  if (!chosen || !chosen[0]) return {};
  std::error_code ec;
  for (std::filesystem::path p = std::filesystem::path(chosen).lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p, ec)) return p.string();
    if (p == p.parent_path()) break;
  }
  return {};
}

void ui_pick_folder(LauncherModel* m, const char* title, PickCompletion completion, const std::string& initial_path) {
  PickRequest req;
  req.mode = kPickFolder;
  req.title = title ? title : "";
  req.initial_path = initial_path;
  req.completion = std::move(completion);
  ui_pick(m, std::move(req));
}

}  // namespace TrelvanV4
