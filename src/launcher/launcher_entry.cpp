#include "launcher/launcher_entry.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/save_failure.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_handoff.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay_callbacks.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_file.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_window_file.h"

char g_last_relaunch_exe[kLauncherPathMax];

namespace {

int s_preserve_sdl = 0;

// The closing window's failures, for riravu_launcher_take_closing_notes.
std::string s_closing_notes;

void note_on_close(const std::string& text) {
  std::fprintf(stderr, "launcher: %s\n", text.c_str());
  s_closing_notes += (s_closing_notes.empty() ? "" : "\n") + text;
}

// -1 until the first mark reads the environment.
int s_timing_on = -1;
std::chrono::steady_clock::time_point s_first, s_last;

bool timing_switch_on() {
  const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
  if (!v || !*v) v = std::getenv("LQX_BOOT_TIMING");
  return v && *v && *v != '0';
}

bool window_size_ok(int v) {
  return v >= TrelvanV4::kLauncherWindowSizeMin && v <= TrelvanV4::kLauncherWindowSizeMax;
}

}  // namespace

int riravu_launcher_run_window(const char* title, RiravuLauncherCSettings* settings,
                               const RiravuLauncherCConfig* config, const char*, const char* initial_media,
                               char* out, int out_size) {
  using namespace TrelvanV4;
  g_last_relaunch_exe[0] = '\0';
  if (launcher_file_picker_selftest()) return 2;
  if (const char* record = std::getenv(kNetplayLaunchVariable); record && record[0])
    return launcher_netplay_handoff(record, settings, config, initial_media, out, out_size);
  launcher_boot_timing_mark("rui:run_window:enter");

  s_closing_notes.clear();
  const std::string size_file = launcher_window_file_path(config);
  int width = kLauncherWindowDefaultWidth, height = kLauncherWindowDefaultHeight;
  (void)launcher_window_file_read(size_file, &width, &height);
  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return 2;
  // The size the window opened at: the file's, the default, or what the
  // screen left of either.
  const int opened_width = platform.logical_width, opened_height = platform.logical_height;
  launcher_platform_set_icon(&platform, config ? config->icon_path : nullptr);
  if (!config || !config->in_game) launcher_settings_load(settings, config);

  // The model and the snapshot are large; they live for this call only.
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), settings, config, initial_media);
  model->settings_file = launcher_settings_supported(config) ? 1 : 0;
  launcher_binds_load(model.get(), config ? config->config_path : nullptr, config ? config->keybinds_path : nullptr);
  // The settings as loaded: the writer puts back only the keys that changed.
  const auto snapshot = std::make_unique<RiravuLauncherCSettings>(model->settings);
  launcher_boot_timing_mark("rui:model+binds_ready");
  const LauncherTheme theme = launcher_theme_by_name(config ? config->platform_id : nullptr);

  const int action = launcher_backend_run(&platform, model.get(), &theme);
  // Nothing of this window runs on: the game, a relaunch or the next window
  // starts without a check left waiting on the network.
  launcher_toolchain_check_stop();

  // Only a size the player changed is written, measured from the size the
  // window opened at: a file's size the screen cut, or the default cut, is
  // no change of the player's, so a plain open and close never writes a
  // smaller size over the file, and a folder that cannot be written has
  // nothing to say at a close where nothing changed.
  const bool resized = platform.logical_width != opened_width || platform.logical_height != opened_height;
  if (resized && window_size_ok(platform.logical_width) && window_size_ok(platform.logical_height) &&
      !size_file.empty() && !launcher_window_file_write(size_file, platform.logical_width, platform.logical_height))
    note_on_close("The launcher window's size " + save_failure_text(size_file, errno));
  // A size the player changed that has no file to go to is said, not lost.
  if (resized && size_file.empty())
    if (const std::string why = launcher_window_file_refusal(config); !why.empty()) note_on_close(why);
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("rui:platform_closed");
  launcher_model_give_back_posted_notice(model.get());
  model->file_notice[0] = '\0';
  launcher_model_commit(model.get(), settings);
  if (action == 1) lm_remember_played_media(model.get());
  // The window is gone: a remembered cartridge that could not be written is
  // said by the host.
  if (model->file_notice[0]) note_on_close(model->file_notice);
  launcher_settings_save(&model->settings, snapshot.get(), config);
  // The Mods page keeps its choices at a close as the other pages do; Play
  // stores them with its commit.
  if (action != 1)
    if (const char* why = launcher_keep_mods(model.get())) note_on_close(why);

  if (action != 1 && action != 3) {
    if (settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
    // A disc the player picked in the window (a set-up left half-way) is
    // handed back for the host to keep where it remembers none.
    const char* picked = model->media_set ? model->media_path : "";
    if (out && out_size > 0 && picked[0] && std::strcmp(picked, initial_media ? initial_media : "") != 0)
      copy_path_whole(out, static_cast<size_t>(out_size), picked);
    return 1;
  }
  if (out && out_size > 0) {
    const char* chosen = launcher_model_effective_rom_path(model.get());
    if (!chosen || !chosen[0]) chosen = initial_media ? initial_media : "";
    // The caller boots its own initial media when the buffer is empty.
    copy_path_whole(out, static_cast<size_t>(out_size), chosen);
  }
  if (action == 1) return 0;
  if (model->rebuilt_exe_path[0]) copy_str(g_last_relaunch_exe, sizeof g_last_relaunch_exe, model->rebuilt_exe_path);
  return 3;
}

std::string riravu_launcher_take_closing_notes() { return std::exchange(s_closing_notes, std::string()); }

void riravu_launcher_set_preserve_sdl(int preserve) {
  s_preserve_sdl = preserve ? 1 : 0;
  TrelvanV4::launcher_platform_set_quit_sdl(!s_preserve_sdl);
}

int riravu_launcher_preserves_sdl(void) { return s_preserve_sdl; }

int riravu_launcher_relaunch_exe(char* out, int size) {
  if (!out || size <= 0) return 0;
  const size_t n = std::strlen(g_last_relaunch_exe);
  if (n == 0 || n >= static_cast<size_t>(size)) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, g_last_relaunch_exe, n + 1);
  return 1;
}

void launcher_boot_timing_mark(const char* label) {
  if (s_timing_on < 0) s_timing_on = timing_switch_on() ? 1 : 0;
  if (!s_timing_on) return;
  const auto now = std::chrono::steady_clock::now();
  if (s_first == std::chrono::steady_clock::time_point{}) s_first = s_last = now;
  using Ms = std::chrono::duration<double, std::milli>;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", Ms(now - s_last).count(),
               Ms(now - s_first).count(), label && *label ? label : "?");
  std::fflush(stderr);
  s_last = now;
}

int launcher_netplay_room_size(const RiravuLauncherCNetplayCallbacks* table, int lan) {
  return table && table->room_size ? table->room_size(table->user, lan) : 0;
}

void launcher_netplay_player_name(const RiravuLauncherCNetplayCallbacks* table, char* out, int size) {
  if (!table || !table->account_name || !out || size <= 0) return;
  if (!launcher_netplay_signed_in(table)) return;
  const char* name = table->account_name(table->user);
  if (name && name[0]) TrelvanV4::copy_str(out, static_cast<size_t>(size), name);
}

void launcher_netplay_lobby_url(const RiravuLauncherCNetplayCallbacks* table, char* out, int size) {
  if (!table || !table->lobby_server_address || !out || size <= 0) return;
  const char* url = table->lobby_server_address(table->user);
  if (url && url[0]) TrelvanV4::copy_str(out, static_cast<size_t>(size), url);
}

int launcher_netplay_automatch_supported(const RiravuLauncherCNetplayCallbacks* table) {
  return table && table->automatch_supported && table->automatch_supported(table->user) ? 1 : 0;
}

int launcher_netplay_autostart(const RiravuLauncherCNetplayCallbacks* table) {
  if (!table) return 0;
  const bool up = table->is_connected && table->is_connected(table->user);
  const bool under_way = table->is_connecting && table->is_connecting(table->user);
  if (!up && !under_way && table->connect) table->connect(table->user);
  if (table->request_lobby_list) table->request_lobby_list(table->user);
  return up ? 1 : 0;
}
