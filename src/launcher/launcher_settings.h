// The settings panels' actions and labels: each button, arrow and slider of
// the video, rendering, audio, rewind, language, deadzone and BIOS panels
// changes the model's working settings through one of these, and each value
// shown comes from a label here. Actions on a feature the host does not
// offer do nothing. Labels return a constant text or a buffer of their own
// that holds until the same label is asked again. Main thread only.
#pragma once

#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// A cycle call carries no value, so the next choice has to come from what the model holds now. A
// set call carries the wanted value, and a delta call a signed change.
void launcher_model_cycle_scale(LauncherModel* m);
// In config.ini the WindowScale row accepts 1 to 8; launcher_settings_save skips a changed
// window_scale outside that range, so the player's choice would not be kept.
void launcher_model_set_scale(LauncherModel* m, int value);
void launcher_model_toggle_filter(LauncherModel* m);
void launcher_model_cycle_scaling_filter(LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_toggle_frame_blend(LauncherModel* m);
// The RunAhead row spans 0 to 4 and counts only while the host sets offer_run_ahead: a 5 is
// neither taken from the file nor written to it.
void launcher_model_set_run_ahead(LauncherModel* m, int n);
void launcher_model_toggle_widescreen(LauncherModel* m);
void launcher_model_toggle_adaptive_view(LauncherModel* m);
void launcher_model_cycle_view_mode(LauncherModel* m);
void launcher_model_cycle_aspect(LauncherModel* m);
void launcher_model_cycle_display_layout(LauncherModel* m);
void launcher_model_ws_cells_delta(LauncherModel* m, int d);
void launcher_model_cycle_freq(LauncherModel* m);
// d is a signed change, not the new volume. The Volume row spans 0 to 100, so the result has to
// stay inside it: 98 with a step of 5 would give 103, which launcher_settings_save skips.
void launcher_model_volume_delta(LauncherModel* m, int d);
void launcher_model_cycle_window_size(LauncherModel* m);
// kSettings has no row for supersampling, anti-aliasing or the texture filter, so a cartridge
// host's config.ini does not carry these choices.
void launcher_model_cycle_supersampling(LauncherModel* m);
void launcher_model_set_internal_resolution(LauncherModel* m, int i);
void launcher_model_cycle_aa(LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
void launcher_model_toggle_geometry_correction(LauncherModel* m);
void launcher_model_toggle_perspective_texturing(LauncherModel* m);
void launcher_model_cycle_screen_kind(LauncherModel* m);
void launcher_model_toggle_scanlines(LauncherModel* m);
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int p);
void launcher_model_toggle_frame_interp(LauncherModel* m);
void launcher_model_cycle_interp_fps(LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m);
void launcher_model_toggle_rewind_enabled(LauncherModel* m);
// The file may hold any whole depth from 1 to 600 and any interval from 1 to 60, so a cycle can
// start from a value that is not one of its own steps.
void launcher_model_cycle_rewind_depth(LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m);
// In the settings block vsync 1 is on, 2 is off and 3 is adaptive. 0 lies below the row's minimum
// and is never saved, though the file spells off as "0".
void launcher_model_set_vsync(LauncherModel* m, int mode);
void launcher_model_cycle_vsync(LauncherModel* m);
void launcher_model_toggle_vsync(LauncherModel* m);
void launcher_model_toggle_skip_fmv(LauncherModel* m);
void launcher_model_toggle_turbo_loads(LauncherModel* m);
void launcher_model_cycle_fullscreen(LauncherModel* m);
// The Fullscreen row holds three values, 0 to 2, so a two-way toggle alone cannot reach them all.
void launcher_model_set_fullscreen(LauncherModel* m, int mode);
void launcher_model_toggle_fullscreen(LauncherModel* m);
void launcher_model_cycle_language(LauncherModel* m);
// 0, 5, ..., 50, 0; players 1 and 2 share the value.
void launcher_model_cycle_deadzone_pct(LauncherModel* m);

const char* launcher_model_scale_label(const LauncherModel* m);
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);
const char* launcher_model_aspect_label(const LauncherModel* m);
int launcher_model_aspect_offered(const LauncherModel* m, int aspect);
const char* launcher_model_display_layout_label(const LauncherModel* m);
const char* launcher_model_ws_cells_label(const LauncherModel* m);
// AudioFreq may be any whole number from 8000 to 96000 in the file, so the label can meet a rate
// that the player typed by hand.
const char* launcher_model_freq_label(const LauncherModel* m);
const char* launcher_model_window_size_label(const LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
const char* launcher_model_screen_kind_label(const LauncherModel* m);
// Returns the number itself, in the percent that launcher_model_set_scanline_strength_pct takes,
// so a slider can read and write one unit.
int launcher_model_scanline_strength_pct(const LauncherModel* m);
const char* launcher_model_interp_fps_label(const LauncherModel* m);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
const char* launcher_model_vsync_label(const LauncherModel* m);
const char* launcher_model_fullscreen_label(const LauncherModel* m);
const char* launcher_model_language_label(const LauncherModel* m);
// One label stands for two file keys, Deadzone and DeadzoneP2. A hand-edited file can give the
// players different values, or one such as 37 that is off the steps of 5.
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);

// Renderer choice over the host's id list, label list, both or neither.
int launcher_model_renderer_count(const LauncherModel* m);
int launcher_model_renderer_offered(const LauncherModel* m);
const char* launcher_model_renderer_id(const LauncherModel* m);
const char* launcher_model_renderer_note(const LauncherModel* m);
const char* launcher_model_renderer_label_at(const LauncherModel* m, int i);
const char* launcher_model_renderer_label(const LauncherModel* m);
// Chooses by position in the host's list, while the settings block and config.ini keep the
// renderer as text, so a saved choice does not hang on the order of the list.
void launcher_model_set_renderer(LauncherModel* m, int i);
SKARVEL_TEST_SEAM void launcher_model_set_renderer_id(LauncherModel* m, const char* id);
void launcher_model_toggle_renderer(LauncherModel* m);

int launcher_model_internal_resolution_offered(const LauncherModel* m);
int launcher_model_internal_resolution_count(const LauncherModel* m);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i);
int launcher_model_internal_resolution_index(const LauncherModel* m);
const char* launcher_model_internal_resolution_label(const LauncherModel* m);
const char* launcher_model_internal_resolution_note(const LauncherModel* m);
int launcher_model_geometry_correction_inert(const LauncherModel* m);

// Takes a model that is not const, unlike the queries below it, so code holding only a const
// LauncherModel* cannot call it.
const char* launcher_model_rom_path(LauncherModel* m);
const char* launcher_model_effective_rom_path(const LauncherModel* m);
int launcher_model_rom_verified(const LauncherModel* m);
int launcher_model_bios_applies(const LauncherModel* m);
int launcher_model_bios_missing(const LauncherModel* m);

// A chosen shader always runs on the second renderer with OpenGL output.
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
// Shader, Renderer and OutputMethod are separate keys in config.ini, and each is written only when
// its own value differs from the snapshot.
void launcher_model_clear_shader_path(LauncherModel* m);
void launcher_model_open_config(LauncherModel* m, int player);
int launcher_model_can_restore_defaults(const LauncherModel* m);
// Asking, cancelling and restoring are separate calls, so the panel can put a question to the
// player between the first and the last.
void launcher_model_request_restore_defaults(LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);
void launcher_model_restore_defaults(LauncherModel* m);
void launcher_model_request_skip_toggle(LauncherModel* m);
void launcher_model_skip_confirm(LauncherModel* m);
void launcher_model_skip_cancel(LauncherModel* m);

}  // namespace TrelvanV4
