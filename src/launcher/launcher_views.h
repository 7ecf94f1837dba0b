// The launcher's view layer: the drawing entry points the frame, the panels
// and the dialogs call on one another, the picker request every file or
// folder choice travels in, and the built-in file browser's one state.
// Everything here runs inside an ImGui frame on the main thread.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// ---- Picker requests and the built-in browser ------------------------------

// Receives the chosen path, or null when the choice was cancelled. Called at
// most once per request.
using PickCompletion = std::function<void(const char* path)>;

// Request kinds.
constexpr s32 kPickOpenFile = 0;
constexpr s32 kPickSaveFile = 1;
constexpr s32 kPickFolder = 2;

// One file or folder choice; moved, never copied, into the picker serving it.
struct PickRequest {
  s32 mode = kPickOpenFile;
  std::string title;
  std::vector<std::string> patterns;  // empty: any file
  std::string description;            // names the pattern set for the filter
  std::string initial_path;           // where the browser starts; may be empty
  std::string save_name;              // a Save request's offered name, in initial_path's folder
  bool in_setup = false;              // drawn inside the setup wizard's window
  PickCompletion completion;
};

constexpr size_t kPickerTitleBytes = 96;
constexpr size_t kPickerPathBytes = 1024;
constexpr size_t kPickerErrorBytes = 256;

// The built-in file browser's state; one process-wide instance, reset to
// these defaults whenever the browser opens or closes.
struct BuiltinPickerState {
  u8 open = 0;
  u8 in_setup = 0;
  u8 refresh = 0;
  s32 mode = kPickOpenFile;
  char title[kPickerTitleBytes] = "Select file";
  char folder[kPickerPathBytes] = {};
  char name[kPickerPathBytes] = {};
  std::vector<std::string> patterns;
  std::string description;
  PickCompletion completion;
  u8 focus_name = 0;       // give the name field keyboard focus next frame
  char error[kPickerErrorBytes] = {};
  u8 overwrite_armed = 0;  // the player was warned the save target exists
};

extern BuiltinPickerState g_picker;
// Set when the desktop dialog failed to run; the game panel then says so.
extern u8 g_native_picker_failed;

// Fills `req` for choosing the game's media (no completion).
void rom_pick_request(PickRequest* req, LauncherModel* m, const char* title, const char* const* patterns,
                      int count, const char* description, bool in_setup);
// The media request with the completion that sets the media, handed to ui_pick.
void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* description, bool in_setup);
// Shows the built-in browser for the request (model may be null).
void open_builtin_picker(LauncherModel* m, PickRequest&& req);

// The picker dispatch: a pick the mouse started opens the desktop dialog,
// which the window goes on drawing beside; one a key or a pad started (which
// the desktop dialog cannot be worked with), or one the dialog cannot take,
// opens the built-in browser. A new pick ends a desktop dialog still open.
void ui_pick(LauncherModel* m, PickRequest&& req);
// Once a frame: the desktop dialog's answer reaches its request's completion
// (a refusal is told in the window's notice box, a dialog that could not run
// hands the request to the built-in browser).
void ui_poll_desktop_pick(LauncherModel* m);
// True while a desktop dialog is open.
bool ui_desktop_pick_open();
// Ends a desktop dialog still open, its completion not called (the window closes).
void ui_end_desktop_pick();
void ui_pick_file(LauncherModel* m, const char* title, std::vector<std::string>&& patterns,
                  const char* description, PickCompletion completion);
// Where a pick of a folder already chosen starts: that folder, or, when it
// is gone (its medium not mounted), the nearest folder above it that is
// there; "" (the usual start) without a choice.
std::string ui_folder_pick_start(const char* chosen);
// `initial_path`: the folder the pick starts in ("" for the usual start).
void ui_pick_folder(LauncherModel* m, const char* title, PickCompletion completion,
                    const std::string& initial_path = "");
// The browser's contents for the open request; `modal` when drawn inside
// the "###builtin_picker_modal" popup, which it closes when the request ends.
void draw_builtin_rom_picker_contents(const LauncherTheme* th, bool modal);

// One shader preset found under the executable's "assets/shaders".
struct ShaderPresetEntry {
  std::string label;
  std::string path;
};
extern std::vector<ShaderPresetEntry> g_shader_presets;
void refresh_shader_presets();
// Whether the stored shader path (as the settings keep it: absolute, or
// relative to the executable's folder) names the preset's file.
bool shader_path_matches(const char* preset, const char* stored);

// ---- Small widgets ----------------------------------------------------------

// Section caption at the cursor in the running theme's highlight colour.
void eyebrow_tracked(const char* text);
// The text in display form (emoji_display), or its tail behind "…", fitted
// into `width` pixels of the current font; returns `out`. Paths the views
// show go through here.
char* elide_left(const char* text, float width, char* out, size_t size);
// Glowing call-to-action button; true only when enabled and pressed.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool show_play_triangle);
// A clickable web link (text in highlight, hand cursor, URL tooltip).
void setup_url_link(const char* label, const char* url);
// The file URL that opens a folder in the desktop's file manager, or an
// error text; returns false with the error in `out`.
bool launcher_directory_url(const char* folder, char* out, size_t size);
// Display label of a controller binding code.
void settings_pad_label(int code, char* out, size_t size);

// ---- Dashboard rows ---------------------------------------------------------

void draw_source_selectables(LauncherModel* m, int player);
// The first plugged-in pad no visible player uses, offered on the card of the
// first player without a pad: "<pad> connected, not in use" and one button
// that makes it that player's (its saved profile applied, as a pick from
// the source list does). Nothing on any other card, or when no pad is free.
void draw_free_pad_offer(LauncherModel* m, int player);
void draw_save_row(LauncherModel* m, const LauncherTheme* th);
void pak_kind_picker(LauncherModel* m, int player, float width);
void pak_body_transfer(LauncherModel* m, const LauncherTheme* th, int port);

// ---- Views and their contents -----------------------------------------------

// The launcher window for one frame: backdrop, header, the current view,
// footer with Play and the modal pass. `window_width` is the platform
// window's logical width; the last argument is unused.
void draw_ui(LauncherModel* m, const LauncherTheme* th, float window_width, int);

void draw_display_controls(LauncherModel* m, const LauncherTheme* th);
void draw_audio_controls(LauncherModel* m, const LauncherTheme* th);
bool video_card_grows(const LauncherModel* m);
void draw_controller_config_view(LauncherModel* m, const LauncherTheme* th);
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th);
void request_bios_picker(LauncherModel* m, const char* title, bool in_setup);

// View 4: the ROM-patch box, then the mods page below it.
void draw_mods_view(LauncherModel* m, const LauncherTheme* th);
// The ROM-patch box's contents (caption, switch, Browse and Clear, path, notes).
void draw_rom_patch(LauncherModel* m, const LauncherTheme* th);
void draw_mods_page(LauncherModel* m, const LauncherTheme* th);
void draw_mod_features(LauncherModel* m, const LauncherTheme* th);
// Views 5 and 6.
void draw_assist_tools_view(LauncherModel* m, const LauncherTheme* th);
void draw_credits_view(LauncherModel* m, const LauncherTheme* th);

// The confirmation dialogs of the modal pass, each drawn in its place there.
void draw_switch_bios_dialog(LauncherModel* m, const LauncherTheme* th);
void draw_bios_play_dialog(LauncherModel* m, const LauncherTheme* th);
void draw_fmv_optimize_dialog(LauncherModel* m, const LauncherTheme* th);
// Generate's question about later discs that boot another serial; drawn
// inside the setup wizard while it is open.
void draw_disc_set_confirm_dialog(LauncherModel* m, const LauncherTheme* th);
void draw_fmv_timing_dialog(LauncherModel* m, const LauncherTheme* th);
void draw_skip_launcher_dialog(LauncherModel* m, const LauncherTheme* th);
void draw_restore_defaults_dialog(LauncherModel* m, const LauncherTheme* th);
// A choice that could not be written or a player file not read (the
// model's file_notice, collected here every frame), until OK.
void draw_file_notice_dialog(LauncherModel* m, const LauncherTheme* th);

// Netplay: views 3, 8, 9, their footers, the room (view 7) and the dialogs
// of the modal pass ("Player Name" .. "Report Message").
void draw_netplay_view(LauncherModel* m, const LauncherTheme* th);
void draw_netplay_mode_view(LauncherModel* m, const LauncherTheme* th);
void draw_sign_in_view(LauncherModel* m, const LauncherTheme* th);
void draw_netplay_footer(LauncherModel* m, const LauncherTheme* th);
void draw_lobby_footer(LauncherModel* m, const LauncherTheme* th);
void draw_lobby(LauncherModel* m, const LauncherTheme* th);
void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme* th);
// Follows the player into a joined room (view 7) and back to the lobby
// browser when the room is left; called every frame before the header.
void netplay_follow_room(LauncherModel* m);
// The header's player-name button of views 3 and 8 (170 x 34 at the cursor).
void draw_player_name_button(LauncherModel* m, const LauncherTheme* th);

}  // namespace TrelvanV4
