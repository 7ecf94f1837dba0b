/*
 * Fills the model's NES light-gun flags and camera-key labels and turns Genesis pad inputs into
 * label text. The load step has to come first, because it keeps the path that the later camera and
 * zapper calls reuse. A camera change goes to the store and then refills every camera label from
 * it, so the model shows what the store holds, not what was asked for.
 */
#include "launcher/launcher_binds_cart_front.h"

#include <cstring>
#include <string>

#include "launcher/launcher_nes_binds.h"
#include "launcher/launcher_pad_binds.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_text.h"

namespace TrelvanV4 {

namespace {

// The keybinds path given at load; it points into the caller's records,
// which outlive the launcher run.
const char* s_keybinds_path = nullptr;

bool is_nes(const LauncherModel* m) {
  return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "nes") == 0;
}

// The NES file holds the camera keys only while the host does not keep the
// bindings in its settings.
bool nes_file_in_use(const LauncherModel* m) { return is_nes(m) && !m->offer_assist_bindings; }

}  // namespace

void launcher_binds_load_nes_light_gun(LauncherModel* m, const char* keybinds_path) {
  if (!is_nes(m)) return;
  // Kept before the settings branch can return, so launcher_binds_set_zapper has the path in that
  // case too.
  s_keybinds_path = keybinds_path;
  if (m->offer_assist_bindings) {
    m->zapper_mouse = m->settings.zapper_mouse >= 0 ? 1 : 0;
    m->zapper_crosshair = m->settings.zapper_crosshair >= 0 ? 1 : 0;
    return;
  }
  rui_nes_binds_init(s_keybinds_path);
  int mouse = 0, crosshair = 0;
  rui_nes_zapper_get(s_keybinds_path, &mouse, &crosshair);
  m->zapper_mouse = mouse ? 1 : 0;
  m->zapper_crosshair = crosshair ? 1 : 0;
}

void launcher_binds_refresh_camera(LauncherModel* m) {
  if (!nes_file_in_use(m)) return;
  for (int s = 0; s < RUI_NES_CAMERA_BINDS; ++s)
    scancode_label(rui_nes_camera_bind_get(s_keybinds_path, s), m->camera_label[s], sizeof m->camera_label[s]);
}

void launcher_binds_set_camera(LauncherModel* m, int slot, s32 key) {
  if (!nes_file_in_use(m)) return;
  rui_nes_camera_bind_set(s_keybinds_path, slot, key);
  launcher_binds_refresh_camera(m);
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (!nes_file_in_use(m)) return;
  rui_nes_camera_bind_reset(s_keybinds_path);
  launcher_binds_refresh_camera(m);
}

void launcher_binds_set_zapper(int mouse, int crosshair) { rui_nes_zapper_set(s_keybinds_path, mouse, crosshair); }

void genesis_pad_label(int type, int index, int sign, char* out, size_t size) {
  const std::string token = pad_input_token(type, index, sign);
  // The smaller of the two sizes counts: a 200-byte buffer still gets no more than
  // RUI_KEY_LABEL_BYTES, and a smaller one keeps its own limit.
  copy_str(out, size < RUI_KEY_LABEL_BYTES ? size : RUI_KEY_LABEL_BYTES,
           token.empty() ? kLauncherUnboundLabel : token.c_str());
}

}  // namespace TrelvanV4
