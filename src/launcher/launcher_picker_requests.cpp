#include "launcher/launcher_views.h"

namespace TrelvanV4 {

BuiltinPickerState g_picker;

void rom_pick_request(PickRequest* req, LauncherModel*, const char* title, const char* const*, int, const char*,
                      bool in_setup) {
  *req = PickRequest{};
  req->title = title ? title : "";
  req->in_setup = in_setup;
}

void request_rom_picker(LauncherModel*, const char*, const char* const*, int, const char*, bool) {}

void open_builtin_picker(LauncherModel*, PickRequest&&) {}

}  // namespace TrelvanV4
