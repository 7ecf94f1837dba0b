#include "launcher/launcher_binds_front.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_n64_binds.h"
#include "launcher/launcher_pad_binds.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_snes_binds.h"
#include "launcher/launcher_text.h"

namespace TrelvanV4 {

const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

const int kGbaKbIndex[kGbaKbButtons] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
const int kKbIndexSnes[kSnesKbButtons] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

namespace {

constexpr const char* kPsxKeybindsFile = "keybinds.ini";
constexpr int kGamepadSource = 2;
constexpr int kKeyboardSource = 1;

char s_psx_pad_path[kLauncherBindPathBytes];

bool player_ok(int player) { return player >= 1 && player <= kLauncherPlayers; }

bool is_psx(const LauncherModel* m) { return launcher_binds_profile_is(m, "psx") != 0; }

bool gamepad_player(const LauncherModel* m, int player) {
  return m->settings.source[player - 1] == kGamepadSource;
}

const char* psx_keys_path() { return launcher_keybinds_file(kPsxKeybindsFile); }

// Both key rows of a PSX player; players past the keyboard table have none.
void fill_psx_key_labels(LauncherModel* m, int player) {
  const int p = player - 1;
  for (int b = 0; b < kPsxPadButtonCount; ++b) {
    const bool keyboard = p < RUI_PSX_KB_PLAYERS;
    scancode_label(keyboard ? rui_psx_binds_get_slot(psx_keys_path(), p, b, 0) : 0, m->key_label[p][b],
                   kLauncherLabelMax);
    scancode_label(keyboard ? rui_psx_binds_get_slot(psx_keys_path(), p, b, 1) : 0, m->key2_label[p][b],
                   kLauncherLabelMax);
  }
}

void fill_psx_player(LauncherModel* m, int player) {
  fill_psx_key_labels(m, player);
  const char* pad_path = launcher_binds_psx_pad_path();
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  for (int b = 0; b < kPsxPadButtonCount; ++b)
    rui_psx_pad_binds_label(pad_path, guid, b, m->pad_label[player - 1][b], kLauncherLabelMax);
}

}  // namespace

const char* launcher_config_ini_path() {
  return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}

const char* launcher_keybinds_file(const char* default_name) {
  return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : default_name;
}

const char* launcher_binds_psx_pad_path() {
  rui_pad_binds_sibling_path(psx_keys_path(), "input.ini", s_psx_pad_path, sizeof s_psx_pad_path);
  return s_psx_pad_path;
}

int launcher_binds_profile_is(const LauncherModel* m, const char* id) {
  return m && m->profile && m->profile->id && id && std::strcmp(m->profile->id, id) == 0 ? 1 : 0;
}

std::string launcher_binds_guid(const LauncherModel* m, int player) {
  if (!m || !player_ok(player)) return {};
  // The settings block is the host's: its GUID field need not be terminated.
  const char* g = m->settings.guid[player - 1];
  return std::string(g, strnlen(g, kLauncherGuidMax));
}

int launcher_binds_real_name(const char* name) {
  return name && name[0] && std::strcmp(name, kLauncherPadPlaceholder) != 0 ? 1 : 0;
}

void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t size) {
  const char* g = guid ? guid : "";
  const size_t len = std::strlen(g);
  const std::string name = len <= 7 ? std::string("Controller ") + g : std::string("Controller \xE2\x80\xA6") + (g + len - 8);
  copy_str(out, size, name.c_str());
}

void launcher_binds_store_pad_name(LauncherModel* m, int player, const char* name) {
  if (!m || !player_ok(player)) return;
  char* dst = m->pad_name[player - 1];
  copy_str(dst, kLauncherPadNameMax, name);
  // A name from a device or the player ends up in INI files: no line breaks.
  for (char* c = dst; *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = ' ';
}

void reload_player_display(LauncherModel* m, int player) {
  if (!m || !m->profile || !player_ok(player)) return;
  if (is_psx(m)) {
    fill_psx_player(m, player);
  } else if (launcher_binds_profile_is(m, "n64")) {
    launcher_binds_n64_fill_player(m, player);
  } else if (is_snes_profile(m)) {
    launcher_binds_snes_fill_pad_labels(m, player);
  }
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  if (!m) return;
  g_launcher_config_path = config_path;
  g_launcher_keybinds_path = keybinds_path;
  if (is_psx(m)) {
    rui_psx_binds_init(psx_keys_path());
    rui_psx_pad_binds_init(launcher_binds_psx_pad_path());
    launcher_binds_hydrate_psx_pad_names(m);
  } else if (launcher_binds_profile_is(m, "n64")) {
    launcher_binds_n64_load(m);
  }
  launcher_binds_refresh(m);
  launcher_hotkeys_load(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  for (int p = 1; p <= kLauncherPlayers; ++p) reload_player_display(m, p);
}

void launcher_binds_set_button(LauncherModel* m, int player, int button, s32 key) {
  if (!m || !m->profile || !player_ok(player)) return;
  if (launcher_binds_profile_is(m, "n64")) {
    launcher_binds_set_field(m, player, button, 0, RUI_N64_BIND_KEY, key);
  } else if (is_psx(m)) {
    launcher_binds_set_button_slot(m, player, button, 0, key);
  }
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, s32 key) {
  if (!m || !player_ok(player)) return;
  if (is_psx(m)) {
    if (button < 0 || button >= kPsxPadButtonCount) return;
    rui_psx_binds_set_slot(psx_keys_path(), player - 1, button, slot, key);
    // Setting one slot may have cleared the other.
    fill_psx_key_labels(m, player);
  }
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int type, int index, int direction) {
  if (!m || !player_ok(player)) return;
  if (is_psx(m)) {
    const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
    if (button < 0 || button >= kPsxPadButtonCount || !*guid) return;
    const char* pad_path = launcher_binds_psx_pad_path();
    rui_psx_pad_binds_set(pad_path, guid, button, type, index, direction);
    rui_psx_pad_binds_remember(pad_path, guid, m->pad_name[player - 1], -1);
    rui_psx_pad_binds_label(pad_path, guid, button, m->pad_label[player - 1][button], kLauncherLabelMax);
  } else if (launcher_binds_profile_is(m, "n64")) {
    launcher_binds_n64_set_pad_button(m, player, button, type, index, direction);
  } else if (is_snes_profile(m)) {
    launcher_binds_snes_set_pad_button(m, player, button, type, index, direction);
  }
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (!m || !player_ok(player)) return;
  if (is_psx(m)) {
    const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
    if (*guid)
      rui_psx_pad_binds_reset(launcher_binds_psx_pad_path(), guid);
    else
      rui_psx_binds_reset(psx_keys_path(), player - 1);
    reload_player_display(m, player);
  } else if (launcher_binds_profile_is(m, "n64")) {
    launcher_binds_n64_reset_player(m, player);
  }
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!is_psx(m)) return;
  for (int player = 1; player <= kLauncherPlayers; ++player) {
    const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
    if (!gamepad_player(m, player) || !*guid || launcher_binds_real_name(m->pad_name[player - 1])) continue;
    char name[kLauncherPadNameMax];
    rui_psx_pad_binds_name(launcher_binds_psx_pad_path(), guid, name, sizeof name);
    if (!launcher_binds_real_name(name)) launcher_binds_fallback_pad_name(guid, name, sizeof name);
    launcher_binds_store_pad_name(m, player, name);
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int index) {
  if (!is_psx(m)) return;
  const int player = std::clamp(index, 0, kLauncherPlayers - 1) + 1;
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  if (!gamepad_player(m, player) || !*guid) return;
  const char* pad_path = launcher_binds_psx_pad_path();
  char name[kLauncherPadNameMax];
  rui_psx_pad_binds_name(pad_path, guid, name, sizeof name);
  if (launcher_binds_real_name(name)) launcher_binds_store_pad_name(m, player, name);
  m->settings.deadzone[player - 1] = rui_psx_pad_binds_deadzone(pad_path, guid);
  reload_player_display(m, player);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
  if (!is_psx(m) || !player_ok(player) || !gamepad_player(m, player)) return;
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  if (!*guid) return;
  const int p = player - 1;
  const char* pad_path = launcher_binds_psx_pad_path();
  char name[kLauncherPadNameMax];
  if (launcher_binds_real_name(m->pad_name[p]))
    copy_str(name, sizeof name, m->pad_name[p]);
  else
    launcher_binds_fallback_pad_name(guid, name, sizeof name);
  rui_psx_pad_binds_save_profile(pad_path, guid, name, rui_psx_pad_binds_name_is_custom(pad_path, guid),
                                 std::clamp(m->settings.deadzone[p], 0, 100));
  launcher_binds_store_pad_name(m, player, name);
  reload_player_display(m, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
  if (!is_psx(m) || !player_ok(player)) return;
  rui_psx_binds_save(psx_keys_path());
  reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
  if (!is_psx(m) || !player_ok(player) || !name || !*name) return;
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  if (!*guid) return;
  rui_psx_pad_binds_rename(launcher_binds_psx_pad_path(), guid, name);
  launcher_binds_store_pad_name(m, player, name);
}

int launcher_binds_psx_known_count() { return rui_psx_pad_binds_known_count(launcher_binds_psx_pad_path()); }

int launcher_binds_psx_known_at(int index, char* guid_out, int guid_size, char* name_out, int name_size) {
  return rui_psx_pad_binds_known_at(launcher_binds_psx_pad_path(), index, guid_out, guid_size, name_out, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
  if (!guid || !*guid) return 0;
  return rui_psx_pad_binds_name_is_custom(launcher_binds_psx_pad_path(), guid);
}

}  // namespace TrelvanV4
