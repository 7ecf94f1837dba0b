/*
 * Builds and maintains the launcher's state: it merges the host's config with the saved settings,
 * pulls out-of-range values back, works out which game image, disc slot, BIOS and memory cards are
 * in play, and holds the one notice the window shows. launcher_model_init drives the start-up in a
 * fixed order: config first, then the clamps that read it, then the system profile, then the
 * media, and last the setup wizard and toolchain state that depend on the media and BIOS results.
 * launcher_model_set_rom is where a media path enters the model; it recomputes the hashes or disc
 * identity and the slot. Notices posted without a model wait in a mutex-guarded queue until
 * launcher_model_collect_file_notes moves them into the model. launcher_model_commit hands the
 * settings back and records the image's path in a sidecar file.
 */
#include "launcher/launcher_model.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/bios_file.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "launcher/launcher_blank_card.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_hashes.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_password.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/rom_patch.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kUnbound = kLauncherUnboundLabel;
// Stands in for the disc's serial in identify_disc when neither the host's verifier nor the
// profile's gives an answer.
constexpr const char* kFallbackSerial = "SCUS-93157";
constexpr const char* kFallbackRegion = "NTSC-U";
// Length of the name table below; label_tables and launcher_button_name both check against it
// before indexing.
constexpr int kDefaultButtonLabels = 12;
const char* const kDefaultButtonNames[kDefaultButtonLabels] = {"Up", "Down", "Left", "Right", "A",     "B",
                                                               "X",  "Y",    "L",    "R",     "Start", "Select"};
// Copier headers some cartridge dumps carry before the image.
constexpr long kCopierHeaderBytes = 512;
// Skipped by hash_media when a dump begins with the NES signature, so the hashes cover what
// follows the header.
constexpr long kNesHeaderBytes = 16;

// Turns any nonzero value, negative ones included, into exactly 1, so the model's switches can be
// compared and stored as 0 or 1.
u8 flag(s32 v) { return v ? 1 : 0; }


// The file name without its extension, cut to 127 characters.
std::string stem_of(const char* path) {
  std::string name = lm_path_file_name(path);
  // The last dot is the one cut at, so "game.v1.cue" gives "game.v1"; a name whose only dot comes
  // first, such as ".cue", stays whole instead of becoming empty.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.size() > 127) name.resize(127);
  return name;
}

// The host's own sidecar name when it gave a non-empty one, otherwise the default; reading at
// start and writing at commit both go through here, so they agree on the file.
const char* sidecar_name(const LauncherModel* m) {
  return m->sidecar_name && *m->sidecar_name ? m->sidecar_name : kRomSidecarName;
}

// Most strings, tables and callbacks are taken as pointers, so what the config points to must
// outlive the model. Counts are held at zero or above, and a few lines rely on fields set just
// before them, so the order matters where one field of the model is computed from another. The
// model must already be zeroed.
void copy_config(LauncherModel* m, const RiravuLauncherCConfig* c) {
  m->title = c->title ? c->title : "Unknown Game";
  m->region = c->region ? c->region : "";
  m->system_name = c->system_name;
  m->sidecar_name = c->sidecar_name;
  m->offer_widescreen = flag(c->offer_widescreen);
  m->offer_msu1 = flag(c->offer_msu1);
  m->sram_present = flag(c->sram_path && *c->sram_path);
  m->sram_path = c->sram_path;
  m->offer_solar = flag(c->offer_solar);
  m->offer_open_launcher_hotkey = flag(c->offer_open_launcher_hotkey);
  m->in_game = flag(c->in_game);
  m->offer_integer_scale = flag(c->offer_integer_scale);
  m->offer_hdpack = flag(c->offer_hdpack);
  m->msu1_patch_note = c->msu1_patch_note;
  m->msu1_patch_path = c->msu1_patch_path;
  m->password_text_path = c->password_text_path;
  m->password_label = c->password_label;
  m->password_save_path = c->password_save_path;
  m->password_save_label = c->password_save_label;
  m->password_file_size = c->password_file_size;
  m->password_offset = c->password_offset;
  m->offer_zapper = flag(c->offer_zapper);
  m->disc_verify = c->disc_verify;
  m->memcard_inspect = c->memcard_inspect;
  m->bios_verify = c->bios_verify;
  m->bios_status = c->bios_status;
  m->bios_status_user = c->bios_status_user;
  m->host_persists_setup = flag(c->host_persists_setup);
  m->persist_setup = c->persist_setup;
  m->persist_discs = c->persist_discs;
  m->persist_user = c->persist_user;
  // The build steps exist only where the codegen host filled them in; the
  // FMV jobs come with every host.
  m->codegen_host = flag(c->codegen_host);
  // For other hosts these fields keep the zeros of launcher_model_init's memset, so the callbacks
  // read as null and the offers as off.
  if (m->codegen_host) {
    m->prepare_disc = c->prepare_disc;
    m->generate = c->generate;
    m->bios_prepare = c->bios_prepare;
    m->bios_prepare_title = c->bios_prepare_title;
    m->bios_prepare_note = c->bios_prepare_note;
    m->bios_prepare_button = c->bios_prepare_button;
    m->bios_prepare_progress = c->bios_prepare_progress;
    m->bios_prepare_done = c->bios_prepare_done;
    m->rebuild = c->rebuild;
    m->action_title = c->action_title;
    m->action_note = c->action_note;
    m->generate_title = c->generate_title;
    m->generate_progress = c->generate_progress;
    m->generate_done = c->generate_done;
    m->rebuild_progress = c->rebuild_progress;
    m->rebuild_done = c->rebuild_done;
    m->offer_generate = flag(c->offer_generate);
    m->offer_rebuild = flag(c->offer_rebuild);
    m->rebuild_relaunches = flag(c->rebuild_relaunches);
    m->generate_required = flag(c->generate_required);
    m->generate_uses_media = flag(c->generate_uses_media);
    m->offer_toolchain = flag(c->offer_toolchain);
    m->toolchain_ready_fn = c->toolchain_ready;
    m->ensure_toolchain = c->ensure_toolchain;
    m->toolchain_update_available_fn = c->toolchain_update_available;
    m->toolchain_repair_note = c->toolchain_repair_note;
  }
  m->pgo_optimize = c->pgo_optimize;
  m->pgo_progress = c->pgo_progress;
  m->pgo_done = c->pgo_done;
  m->fmv_timing = c->fmv_timing;
  m->fmv_timing_progress = c->fmv_timing_progress;
  m->fmv_timing_done = c->fmv_timing_done;
  m->setup_required = flag(c->setup_required);
  m->boxart_path = c->boxart_path;
  // The per-pak arrays hold kLauncherPaks entries, so a larger count from the host is cut here.
  m->pak_ports = std::clamp(c->pak_ports, 0, kLauncherPaks);
  m->pak_probe = c->pak_probe;
  m->audio_devices = c->audio_devices;
  m->audio_device_count = std::max(0, c->audio_device_count);
  m->renderer_labels = c->renderer_labels;
  m->renderer_ids = c->renderer_ids;
  m->renderer_count = std::max(0, c->renderer_count);
  m->renderer_note = c->renderer_note;
  m->internal_resolution_labels = c->internal_resolution_labels;
  m->internal_resolution_values = c->internal_resolution_values;
  m->internal_resolution_count = std::max(0, c->internal_resolution_count);
  m->internal_resolution_note = c->internal_resolution_note;
  m->offer_dynamic_resolution = flag(c->offer_dynamic_resolution);
  m->offer_mouse = flag(c->offer_mouse);
  m->offer_gyro = flag(c->offer_gyro);
  m->offer_sharp_scaling = flag(c->offer_sharp_scaling);
  m->offer_affine_filter = flag(c->offer_affine_filter);
  m->offer_frame_blend = flag(c->offer_frame_blend);
  m->offer_run_ahead = flag(c->offer_run_ahead);
  m->offer_shaders = flag(c->offer_shaders);
  m->netplay_callbacks = c->netplay;
  // Netplay needs both the host's switch and a callback table. The display count below depends on
  // this result and is 0 when netplay is unavailable, which makes clamp_settings reset the saved
  // display to 0.
  m->netplay_available = flag(c->netplay_enabled && m->netplay_callbacks);
  m->netplay_view_hook = c->netplay_view_hook;
  m->netplay_display_names = c->netplay_display_names;
  m->netplay_display_count = m->netplay_available ? std::clamp(c->netplay_display_count, 0, kLauncherNetplayDisplaysMax) : 0;
  m->mod_provider = c->mod_provider;
  m->netplay_autostart = flag(c->netplay_autostart);
  // Copied into the model's own buffer, unlike the pointer fields around it.
  copy_str(m->netplay_join_target, sizeof m->netplay_join_target, c->netplay_join_target);
  m->offer_rom_patch = flag(c->offer_rom_patch);
  m->rom_patch_note = c->rom_patch_note;
  m->rom_patch_exts = c->rom_patch_exts;
  m->rom_patch_apply = c->rom_patch_apply;
  m->aspect_names = c->aspect_names;
  m->aspect_count = std::max(0, c->aspect_count);
  m->aspect_experimental = flag(c->aspect_experimental);
  m->aspect_title = c->aspect_title;
  m->aspect_note = c->aspect_note;
  m->offer_adaptive_view = flag(c->offer_adaptive_view);
  m->display_layouts = c->display_layouts;
  m->display_layout_count = std::max(0, c->display_layout_count);
  m->offer_assist = flag(c->offer_assist);
  m->offer_assist_bindings = flag(c->offer_assist_bindings);
  m->assist_text = c->assist_text;
  m->credits_text = c->credits_text;
  m->assist_names = c->assist_names;
  // Bounded by the slot arrays, and set before assist_pad_action, which is checked against it.
  m->assist_count = std::clamp(c->assist_count, 0, kLauncherAssistSlots);
  m->assist_keymap_keys = c->assist_keymap_keys;
  m->skip_launcher_note = c->skip_launcher_note;
  // The config counts actions from 1 and the model from 0, with -1 for none. With an assist_count
  // of 4, a configured 4 becomes 3, while 0 and 5 both become -1.
  m->assist_pad_action =
      (c->assist_pad_action >= 1 && c->assist_pad_action <= m->assist_count) ? c->assist_pad_action - 1 : -1;
  // A minimum below 1 counts as unset and becomes 2. The maximum is then raised to at least the
  // minimum: a config of 0 and 1 ends as 2 and 2. That keeps the bounds in the order std::clamp
  // requires in clamp_settings.
  m->fast_forward_min = c->fast_forward_min < 1 ? 2 : c->fast_forward_min;
  m->fast_forward_max = std::max(c->fast_forward_max, m->fast_forward_min);
  // Zero means the host did not say and gives 2, while a negative count gives 1. choose_profile
  // later narrows this to what the system allows.
  m->players = c->players == 0 ? 2 : std::clamp(c->players, 1, kLauncherPlayers);
  m->rom_crc32 = c->rom_crc32;
  m->rom_crc32_set = flag(c->rom_crc32_set);
  m->rom_sha256 = c->rom_sha256;
  // A count without a table is dropped to 0, so hash_media's loops do not run and
  // lm_rom_checks_match sees no such check.
  m->rom_sha256_count = c->rom_sha256 ? c->rom_sha256_count : 0;
  m->rom_sha1 = c->rom_sha1;
  m->rom_sha1_count = c->rom_sha1 ? c->rom_sha1_count : 0;
  m->offer_input_sources = flag(c->offer_input_sources);
  m->offer_pad_modes = flag(c->offer_pad_modes);
  m->default_pad_mode = std::clamp(c->default_pad_mode, 0, 2);
  m->hide_controller_panel = flag(c->hide_controller_panel);
  m->hide_key_bindings = flag(c->hide_key_bindings);
  m->aspect_offer_bits = c->aspect_offer_bits;
  m->offer_window_size = flag(c->offer_window_size);
  m->offer_renderer = flag(c->offer_renderer);
  m->offer_internal_resolution = flag(c->offer_internal_resolution);
  m->offer_antialiasing = flag(c->offer_antialiasing);
  // offer_antialiasing carries a kind as well as a yes or no: any nonzero value offers the
  // setting, and this one value also marks it as a plain switch.
  m->antialiasing_switch = flag(c->offer_antialiasing == kLauncherAntialiasingSwitch);
  m->offer_texture_filter = flag(c->offer_texture_filter);
  m->offer_fmv_filter = flag(c->offer_fmv_filter);
  m->offer_screen_kind = flag(c->offer_screen_kind);
  m->offer_scanlines = flag(c->offer_scanlines);
  m->media_patterns = c->media_patterns;
  m->media_pattern_count = std::max(0, c->media_pattern_count);
  m->media_pattern_desc = c->media_pattern_desc;
  m->bios_noun = c->bios_noun;
  m->bios_patterns = c->bios_patterns;
  m->bios_pattern_count = std::max(0, c->bios_pattern_count);
  m->bios_pattern_desc = c->bios_pattern_desc;
  m->offer_frame_interpolation = flag(c->offer_frame_interpolation);
  m->offer_spu_hq = flag(c->offer_spu_hq);
  m->offer_rewind = flag(c->offer_rewind);
  m->offer_vsync_modes = flag(c->offer_vsync_modes);
  m->offer_skip_fmv = flag(c->offer_skip_fmv);
  m->offer_perspective_texturing = flag(c->offer_perspective_texturing);
  m->uses_bios = flag(c->uses_bios);
  m->offer_deadzone = flag(c->offer_deadzone);
  m->offer_identity = flag(c->offer_identity);
  m->offer_virtual_stylus = flag(c->offer_virtual_stylus);
  m->offer_display_aspect = flag(c->offer_display_aspect);
  m->reserved0 = flag(c->reserved0);
  m->identity_text = c->identity_text;
  m->media_noun = c->media_noun ? c->media_noun : "ROM";
  m->languages = c->languages;
  m->language_count = std::max(0, c->language_count);
  // With no path in the first entry the whole list is ignored: discs stays null and disc_slots
  // stays 0, which the slot code treats as a game without a set.
  if (c->discs && c->disc_count > 0 && c->discs[0].path && c->discs[0].path[0]) {
    m->discs = c->discs;
    const int limit = std::min(c->disc_count, kLauncherDiscSlots);
    // Slots are counted up to the first entry without a path, so they have no gaps: three entries
    // whose second is empty give one slot.
    while (m->disc_slots < limit && c->discs[m->disc_slots].path && c->discs[m->disc_slots].path[0])
      ++m->disc_slots;
  }
}

// The settings clamps that need only the config: the netplay display, the
// selected disc, rewind, the ROM patch and the fast-forward speed.
void clamp_settings(LauncherModel* m) {
  RiravuLauncherCSettings& s = m->settings;
  // Covers a display saved when the host listed more of them; with netplay unavailable the count
  // is 0 and the result is 0 for any saved value.
  if (s.netplay_display < 0 || s.netplay_display >= m->netplay_display_count) s.netplay_display = 0;
  // The setting counts discs from 1 and the model from 0. With three slots, a saved 2 gives index
  // 1, a saved 0 gives index 0 and a saved 9 gives index 2; without slots the index is -1.
  m->disc_selected = m->disc_slots > 0 ? std::clamp(s.selected_disc - 1, 0, m->disc_slots - 1) : -1;
  lm_normalise_rewind(&s);
  // The switch and the path stand or fall together: either one without the other clears both, so
  // an enabled patch has a path to go with it.
  if (m->offer_rom_patch && !(s.rom_patch_enabled && s.rom_patch_path[0])) {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
  }
  // The patch's source and hashes are cleared at each start, whether or not patching is offered,
  // so those saved by an earlier session are not carried over.
  s.rom_patch_source[0] = '\0';
  s.rom_patch_sha1[0] = '\0';
  s.rom_patch_crc32[0] = '\0';
  if (s.fast_forward_speed < 1) s.fast_forward_speed = m->fast_forward_min;
  // copy_config has made sure the minimum does not exceed the maximum. Without a config both are 0
  // and the speed ends at 0.
  s.fast_forward_speed = std::clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
}

// Fills the default bindings and completes the saved ones. Both default tables must be present for
// the host's values to count, and each must have kLauncherAssistSlots entries, since the loop
// reads them all even when assist_count is smaller.
void assist_defaults(LauncherModel* m, const RiravuLauncherCConfig* c) {
  RiravuLauncherCSettings& s = m->settings;
  if (c && c->assist_key_defaults && c->assist_pad_defaults) {
    for (int i = 0; i < kLauncherAssistSlots; ++i) {
      m->assist_default_keys[i] = c->assist_key_defaults[i];
      m->assist_default_pads[i] = c->assist_pad_defaults[i];
      // Zero in a saved binding means unset, so a host default fills it; a binding the player has
      // set is kept.
      if (s.assist_keys[i] == 0) s.assist_keys[i] = m->assist_default_keys[i];
      if (s.assist_pads[i] == 0) s.assist_pads[i] = m->assist_default_pads[i];
    }
  } else {
    // Without the host's tables, the bindings as saved become the defaults, so there is still
    // something to return to.
    std::memcpy(m->assist_default_keys, s.assist_keys, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pads, s.assist_pads, sizeof m->assist_default_pads);
  }
}

// Settings whose offer is off are left as they were saved, so a host that does not show them does
// not rewrite them.
void clamp_scaling(LauncherModel* m) {
  RiravuLauncherCSettings& s = m->settings;
  if (m->offer_sharp_scaling) {
    s.linear_filtering = flag(s.linear_filtering);
    // Linear filtering wins when both are saved as on. It is reduced to 0 or 1 first, and sharp
    // scaling is then kept only where linear is off.
    s.sharp_scaling = flag(s.sharp_scaling && !s.linear_filtering);
  }
  if (m->offer_frame_blend) s.frame_blend = flag(s.frame_blend);
  if (m->offer_run_ahead) s.run_ahead = std::clamp(s.run_ahead, 0, 4);
}

void netplay_defaults(LauncherModel* m) {
  // The launch record describes one session, so whatever came in with the saved settings is wiped
  // before the launcher can start another.
  std::memset(&m->settings.netplay_launch, 0, sizeof m->settings.netplay_launch);
  launcher_netplay_player_name(m->netplay_callbacks, m->settings.player_name, sizeof m->settings.player_name);
  launcher_netplay_lobby_url(m->netplay_callbacks, m->lobby_url, sizeof m->lobby_url);
  // Must come after the player name has been fetched, since the lobby is named from it; an empty
  // name gives "Player's Lobby".
  std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby",
                m->settings.player_name[0] ? m->settings.player_name : "Player");
  copy_str(m->lobby_host_ip, sizeof m->lobby_host_ip, "Detecting...");
  copy_str(m->lobby_preferred_ip, sizeof m->lobby_preferred_ip, "127.0.0.1");
  copy_str(m->lobby_port, sizeof m->lobby_port, "7777");
  // No lobby is selected; launcher_model_set_view returns to the same value when the player leaves
  // the netplay list.
  m->lobby_selected = -1;
}

// Leaves m->profile non-null, which identify_disc relies on without a check. It has to run before
// pad modes, paks and display settings, because each of those consults the profile.
void choose_profile(LauncherModel* m, bool have_config) {
  m->profile = launcher_profile_for_name(m->system_name);
  if (!m->profile) {
    // For a system name the profile table does not know, offers such as input sources, a renderer
    // choice or a BIOS pick the PSX profile; with none of them, or without a config, it is the
    // SNES one.
    const bool psx_offers = m->offer_input_sources || m->offer_window_size || m->offer_renderer ||
                            m->offer_internal_resolution || m->uses_bios;
    m->profile = (have_config && psx_offers) ? &kSystemProfilePsx : &kSystemProfileSnes;
  }
  // Second narrowing of the player count: copy_config bounded it by the launcher's arrays, and
  // this bounds it by the system.
  m->players = std::clamp(m->players, 1, m->profile->max_players);
}

// Brings each player's pad mode to a value the system knows. Nothing is touched unless the host
// offers input sources.
void pad_modes(LauncherModel* m) {
  if (!m->offer_input_sources) return;
  RiravuLauncherCSettings& s = m->settings;
  const LauncherSystemProfile* p = m->profile;
  const bool has_list = p && p->pad_modes && p->pad_mode_count > 0;
  for (int i = 0; i < kLauncherPlayers; ++i) {
    // When the player cannot choose a mode, the host's default replaces whatever was saved, for
    // every player.
    if (!m->offer_pad_modes) {
      s.pad_mode[i] = m->default_pad_mode;
      continue;
    }
    if (has_list) {
      bool known = false;
      // A mode is matched by its value, not its position in the profile's list; a saved value that
      // is not listed falls back to the first entry.
      for (int k = 0; k < p->pad_mode_count; ++k) known = known || p->pad_modes[k].value == s.pad_mode[i];
      if (!known) s.pad_mode[i] = p->pad_modes[0].value;
    } else {
      // Without a list, an unset 0 becomes 1, and then a keyboard source forces 2 whatever was
      // saved. The keyboard test comes second so that it has the last word.
      if (s.pad_mode[i] == 0) s.pad_mode[i] = 1;
      if (s.source[i] == kLauncherSourceKeyboard) s.pad_mode[i] = 2;
    }
  }
}

// The paks beyond the visible ports are forgotten; the visible ones are
// described by the host's probe, which only cartridge hosts offer.
void probe_paks(LauncherModel* m) {
  // Depends on the player count and the profile, so choose_profile must have run.
  const int visible = launcher_model_pak_ports(m);
  for (int i = 0; i < kLauncherPaks; ++i) {
    if (i < visible) {
      lm_probe_pak(m, i);
    } else {
      m->pak_described[i] = 0;
      m->pak_desc[i][0] = '\0';
    }
  }
}

void clamp_display(LauncherModel* m) {
  RiravuLauncherCSettings& s = m->settings;
  // A named list makes display_aspect an index into it. The offer bits are looked at only when
  // there is no such list.
  if (m->aspect_names && m->aspect_count > 0) {
    s.display_aspect = std::clamp(s.display_aspect, 0, m->aspect_count - 1);
  } else if (m->aspect_offer_bits) {
    s.display_aspect = std::clamp(s.display_aspect, 0, 2);
    // Each step down is tested in turn, so the second test can catch the result of the first. With
    // offer bits 3, a saved 2 becomes 1 and stays; with offer bits 1 it becomes 1 and then 0.
    // Reversing the two lines would leave that second case at 1.
    if (s.display_aspect == 2 && !(m->aspect_offer_bits & 4)) s.display_aspect = 1;
    if (s.display_aspect == 1 && !(m->aspect_offer_bits & 2)) s.display_aspect = 0;
  }
  // Without a layout list the setting is forced to 0, so an index saved under another list cannot
  // survive.
  s.display_layout = m->display_layouts && m->display_layout_count > 0
                         ? std::clamp(s.display_layout, 0, m->display_layout_count - 1)
                         : 0;
  if (m->offer_window_size) s.window_width = launcher_window_width_shown(s.window_width);
  if (m->offer_internal_resolution) s.supersampling = std::clamp(s.supersampling, 1, 4);
  launcher_model_apply_internal_resolution_settings(m);
  if (m->offer_screen_kind) {
    // The number of screen kinds comes from the profile, or is 4 when the profile gives none; the
    // saved value is an index below it.
    const int kinds = m->profile && m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count : 4;
    s.screen_kind = std::clamp(s.screen_kind, 0, kinds - 1);
  }
  if (m->offer_texture_filter) s.texture_filter = flag(s.texture_filter);
  // Anything outside 1 to 4, an unset 0 included, becomes 4 rather than the nearest bound.
  if (m->offer_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
}

// Despite its name this also settles the renderer, frame interpolation, vsync and language, along
// with the deadzone, mouse, gyro and ws_cells values.
void clamp_input(LauncherModel* m) {
  RiravuLauncherCSettings& s = m->settings;
  launcher_model_apply_renderer_settings(m);
  if (m->offer_frame_interpolation && !lm_one_of(s.interp_fps, kLauncherInterpFps)) s.interp_fps = 0;
  // An unset or unknown mode becomes 1; unlike a clamp, a value above 3 also goes to 1, not to 3.
  if (m->offer_vsync_modes && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
  s.language_index = m->language_count > 0 ? std::clamp(s.language_index, 0, m->language_count - 1) : 0;
  if (m->offer_deadzone) {
    // Rounds down to a multiple of 5 and then bounds it: 23 gives 20, 73 gives 70 and then 50, and
    // -3 gives 0. The first entry decides for both, so the two cannot drift apart.
    const s32 dz = std::clamp(s.deadzone[0] - s.deadzone[0] % 5, 0, 50);
    s.deadzone[0] = s.deadzone[1] = dz;
  }
  if (m->offer_mouse) {
    // A sensitivity above zero marks a mouse setup that was saved before, and only its range is
    // checked. Zero or less means there is none yet, so the whole group gets its starting values,
    // including the keyboard as the first player's source.
    if (s.mouse_sensitivity > 0.0f) {
      s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
    } else {
      s.mouse_enabled = 1;
      s.mouse_sensitivity = 0.06f;
      s.source[0] = kLauncherSourceKeyboard;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_bind[0] = 0;
      s.mouse_bind[1] = 2;
      s.mouse_bind[2] = -1;
    }
  }
  // Zero or less counts as unset and gives 1.0; a saved value is held between 0.25 and 4.
  if (m->offer_gyro)
    s.gyro_sensitivity = s.gyro_sensitivity > 0.0f ? std::clamp(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
  // Zero is unset and gives 8, while a negative value is clamped to 1.
  if (m->profile && m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : std::clamp(s.ws_cells, 1, 16);
}

// The set disc.cfg remembers over the slots the host listed: in a slot whose
// listed disc does not open, the disc the player located for it, when that
// opens. One line is the disc played, not a set; more lines than slots are
// another set's.
void remembered_disc_set(LauncherModel* m) {
  // A remembered set has at least two lines, so with fewer than two slots there is nothing to
  // match it to.
  if (m->disc_slots < 2) return;
  std::vector<std::string> lines;
  // One line more than there are slots is asked for, so that a longer file shows itself as too
  // long; a limit equal to the slot count would make another set's file look like an exact fit.
  if (!lm_try_cached_lines(kDiscSidecarName, size_t(m->disc_slots) + 1, &lines) || lines.size() < 2 ||
      lines.size() > size_t(m->disc_slots))
    return;
  for (size_t i = 0; i < lines.size(); ++i) {
    const char* p = lines[i].c_str();
    // An empty line leaves its slot alone but still counts, so later lines keep their slot
    // numbers. A listed disc that is ready is never replaced by a remembered one.
    if (!*p || launcher_model_disc_ready(m, int(i)) || !lm_file_opens(p)) continue;
    // A path that does not fit whole is dropped, since a cut one would name a different file.
    if (!copy_path_whole(m->disc_override[i], sizeof m->disc_override[i], p)) m->disc_override[i][0] = '\0';
  }
}

// Chooses the starting media by trying in turn: the path given by the caller, the host's sidecar,
// the default ROM sidecar, the selected slot's disc when the set is known, and the disc sidecar.
// The first that yields a path wins, and with none the model starts without media.
void initial_media(LauncherModel* m, const char* initial) {
  // Runs first because the question below, whether the selected slot's disc is ready, should see
  // the discs remembered from disc.cfg.
  remembered_disc_set(m);
  char path[kLauncherSidecarLineMax] = "";
  char* gone = m->media_gone;
  gone[0] = '\0';
  if (initial && *initial && lm_file_opens(initial)) {
    copy_path_whole(path, sizeof path, initial);
  } else {
    // Keeps the path that did not open, so the missing file can be named; the sidecar lookups are
    // handed the same buffer.
    if (initial && *initial) copy_str(gone, sizeof m->media_gone, initial);
    const char* name = sidecar_name(m);
    const char* base = lm_path_file_name(name);
    // For a set, disc.cfg's first line is disc 1, not the disc selected:
    // the selected slot's located disc stands for it.
    const int sel = launcher_model_disc_selected(m);
    const bool set_located = m->disc_slots >= 2 && sel >= 0 && launcher_model_disc_ready(m, sel);
    // The name comparison stops the default ROM sidecar from being tried twice when the host's own
    // sidecar is that same file. The block is entered when neither lookup gave a path.
    if (!lm_try_cached_rom_name(name, path, gone) &&
        (lps_streq_ci(base, kRomSidecarName) || !lm_try_cached_rom_name(kRomSidecarName, path, gone))) {
      if (set_located) {
        copy_path_whole(path, sizeof path, launcher_model_disc_path(m, sel));
        // The located disc takes the place of the missing file, so no file is reported as gone.
        gone[0] = '\0';
      } else if (lps_streq_ci(base, kDiscSidecarName) || !lm_try_cached_rom_name(kDiscSidecarName, path, gone)) {
        // Reached when disc.cfg was already tried as the host's sidecar, or was tried now without
        // success.
        path[0] = '\0';
      }
    }
  }
  // Called even with no path, because it also resets the media fields, settles the disc slot and
  // writes the selected disc number back to the settings.
  launcher_model_set_rom(m, path[0] ? path : nullptr);
  launcher_model_password_reload(m);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);
}

// Puts the view, exit action, job and BIOS-switch fields at their starting values. It must come
// before launcher_model_init decides on the netplay view and the setup wizard, or it would undo
// both.
void reset_run_state(LauncherModel* m) {
  m->view = LAUNCHER_VIEW_DASHBOARD;
  m->exit_action = LAUNCHER_EXIT_RUNNING;
  m->setup_wizard_open = 0;
  m->job_busy = 0;
  m->job_progress = 0.0f;
  m->job_second = -1.0f;
  m->job_status[0] = m->job_error[0] = '\0';
  m->bios_switch_confirm = m->bios_previous_saved = m->return_to_wizard = m->bios_play_prompt = 0;
  m->bios_pending_path[0] = m->bios_previous_path[0] = '\0';
  m->rebuilt_exe = 0;
  if (!m->offer_toolchain) {
    // With the callbacks cleared, a test for null is enough to tell that no toolchain is offered.
    m->toolchain_ready_fn = nullptr;
    m->ensure_toolchain = nullptr;
    m->toolchain_update_available_fn = nullptr;
    m->toolchain_repair_note = nullptr;
  }
}

// Must run after launcher_model_init has decided whether the wizard opens, since the wizard's
// toolchain step starts from that.
void toolchain_state(LauncherModel* m) {
  if (!m->offer_toolchain) {
    // A host without a toolchain needs no check, so both the toolchain and its wizard step count
    // as done at once.
    m->toolchain_ready = 1;
    m->toolchain_step_done = 1;
    return;
  }
  // The probe runs tools and compiles a program, and the update check may
  // wait on the network: the window draws meanwhile, its toolchain page
  // saying "Checking…" until the readiness comes.
  m->toolchain_step_done = flag(!m->setup_wizard_open);
  // With a probe, the answer arrives later from the started check. Without one the toolchain is
  // recorded as not ready straight away, with the host's repair note for that case if it has one.
  if (m->toolchain_ready_fn)
    launcher_model_start_toolchain_check(m);
  else
    launcher_model_take_toolchain_readiness(m, 0, m->toolchain_repair_note ? m->toolchain_repair_note(0) : nullptr);
}

void label_tables(LauncherModel* m) {
  const int count = m->profile ? std::clamp(m->profile->pad_button_count, 0, kLauncherPadButtons)
                               : kDefaultButtonLabels;
  for (int p = 0; p < kLauncherPlayers; ++p) {
    for (int b = 0; b < kLauncherPadButtons; ++b) {
      // Only the first player gets default key names, and only for buttons that both the profile
      // and the name table cover: with a button count of 8, indices 0 to 7 are named and the rest
      // read as unbound.
      const char* key = (p == 0 && b < count && b < kDefaultButtonLabels) ? kDefaultButtonNames[b] : kUnbound;
      copy_str(m->key_label[p][b], kLauncherLabelMax, key);
      copy_str(m->key2_label[p][b], kLauncherLabelMax, kUnbound);
      copy_str(m->pad_label[p][b], kLauncherLabelMax, kUnbound);
    }
  }
  std::memset(m->hotkey_label, 0, sizeof m->hotkey_label);
}

// Reads the whole image and compares it with the hashes the host listed. The match flags must be 0
// on entry, as launcher_model_set_rom leaves them; an early return keeps them so, and then any
// check the host asked for counts as failed.
void hash_media(LauncherModel* m, FILE* f, long size) {
  // Bounds the allocation below; an empty file or one above the limit is not hashed.
  if (size <= 0 || u64(size) > ROM_PATCH_OUTPUT_MAX) return;
  std::vector<u8> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return;
  size_t skip = 0;
  // An image made of whole 1024-byte units leaves no remainder, so a remainder of exactly 512
  // points to a copier header: 1049088 bytes is 1048576 plus 512. The NES signature is looked at
  // when that test fails, and the size test before it keeps both the comparison and the skip
  // inside the buffer.
  if (size % 1024 == kCopierHeaderBytes)
    skip = kCopierHeaderBytes;
  else if (size > kNesHeaderBytes && std::memcmp(bytes.data(), "NES\x1A", 4) == 0)
    skip = kNesHeaderBytes;
  const u8* data = bytes.data() + skip;
  const size_t len = bytes.size() - skip;
  m->crc_match = flag(m->rom_crc32_set && zevidivo_crc32_compute(data, len) == m->rom_crc32);
  u8 sha256[ZEVIDIVO_SHA256_BYTES];
  zevidivo_sha256_compute(data, len, sha256);
  // Stops at the first match; one listed hash is enough, since a host may accept several dumps.
  for (size_t i = 0; i < m->rom_sha256_count && !m->sha256_match; ++i)
    m->sha256_match = flag(std::memcmp(sha256, m->rom_sha256[i], sizeof sha256) == 0);
  // The SHA-1 is computed only when the host lists one, so media_sha1 stays empty otherwise.
  if (m->rom_sha1_count > 0) {
    u8 sha1[ZEVIDIVO_SHA1_BYTES];
    zevidivo_sha1_compute(data, len, sha1);
    zevidivo_sha1_hex(sha1, m->media_sha1);
    for (size_t i = 0; i < m->rom_sha1_count && !m->sha1_match; ++i) {
      const char* want = m->rom_sha1[i];
      // Entries are hex text, so a null or wrongly sized one is passed over before the text is
      // compared.
      m->sha1_match = flag(want && std::strlen(want) == ZEVIDIVO_SHA1_HEX_BYTES - 1 && lps_streq_ci(want, m->media_sha1));
    }
  }
}

// Fills m->disc afresh for the current media. The host's verifier is asked first, and the
// profile's own only if the host has none or it gives no answer.
void identify_disc(LauncherModel* m) {
  std::memset(&m->disc, 0, sizeof m->disc);
  if (!m->media_set) return;
  RiravuLauncherCDiscVerify v;
  std::memset(&v, 0, sizeof v);
  int ok = 0;
  if (m->disc_verify) ok = m->disc_verify(m->media_path, &v);
  if (!ok && m->profile->verify) {
    // Cleared again so that fields a failed host verifier may have written do not mix with the
    // profile's answer.
    std::memset(&v, 0, sizeof v);
    ok = m->profile->verify(m, &v);
  }
  if (ok) {
    copy_str(m->disc.serial, sizeof m->disc.serial, v.serial);
    copy_str(m->disc.region, sizeof m->disc.region, v.region);
    m->disc.iso_header_ok = v.iso_header_ok;
    m->disc.verdict = v.verdict;
    m->disc.track_count = v.track_count;
    m->disc.tracks_ok = v.tracks_ok;
    copy_str(m->disc.netplay_tag, sizeof m->disc.netplay_tag, v.netplay_tag);
    copy_str(m->disc.message, sizeof m->disc.message, v.message);
    m->disc.serial_check = v.serial_check;
    copy_str(m->disc.expected_serial, sizeof m->disc.expected_serial, v.expected_serial);
    m->disc.region_check = v.region_check;
    copy_str(m->disc.expected_region, sizeof m->disc.expected_region, v.expected_region);
    copy_str(m->disc.serial_found_as, sizeof m->disc.serial_found_as, v.serial_found_as);
    m->disc.serial_found_sector = v.serial_found_sector;
    m->disc.set_disc = v.set_disc;
    m->disc.later_disc_only = v.later_disc_only;
    m->disc.unreadable = v.unreadable;
    return;
  }
  // Neither verifier answered. The region is the game's own where the host named one, and set_disc
  // stays 0, so match_disc_slot goes on without the step that uses the serial.
  copy_str(m->disc.serial, sizeof m->disc.serial, kFallbackSerial);
  copy_str(m->disc.region, sizeof m->disc.region, m->region && *m->region ? m->region : kFallbackRegion);
  m->disc.iso_header_ok = 1;
  m->disc.verdict = 1;
}

// The slot of the media: the one that holds this very file; else, where the
// disc's serial names a disc of the set, that disc's, whatever the file is
// called (said when it is not the slot selected); else the first whose file
// has its name; else the selected one, which takes it.
void match_disc_slot(LauncherModel* m) {
  if (m->disc_slots <= 0) return;
  // -1 means no slot yet; each later step runs only while it is still negative, which gives the
  // steps their priority.
  int found = -1;
  if (m->media_set) {
    for (int i = 0; i < m->disc_slots && found < 0; ++i)
      if (std::strcmp(launcher_model_disc_path(m, i), m->media_path) == 0) found = i;
    if (found < 0 && m->disc.set_disc > 0) {
      found = launcher_model_disc_slot_of(m, m->disc.set_disc);
      // The set may have no slot for that disc number, in which case the search goes on by file
      // name.
      if (found >= 0) {
        copy_str(m->disc_override[found], kLauncherMediaPathMax, m->media_path);
        if (found != launcher_model_disc_selected(m))
          std::snprintf(m->job_status, sizeof m->job_status, "%s is %s: it was put in that slot.", m->media_name,
                        launcher_model_disc_label(m, found));
      }
    }
    // Stems are compared, so the same disc in another folder or with another extension still finds
    // its slot. Such a match selects the slot but does not write disc_override.
    const std::string stem = stem_of(m->media_path);
    for (int i = 0; i < m->disc_slots && found < 0; ++i) {
      const char* p = launcher_model_disc_path(m, i);
      if (*p && lps_streq_ci(stem_of(p).c_str(), stem.c_str())) found = i;
    }
    if (found < 0) {
      found = launcher_model_disc_selected(m);
      copy_str(m->disc_override[found], kLauncherMediaPathMax, m->media_path);
    }
  }
  if (found >= 0) m->disc_selected = found;
  // Asked again after the update, so the number written to the settings belongs to the slot just
  // chosen. The setting is 0 when there is no selected slot.
  const int sel = launcher_model_disc_selected(m);
  m->settings.selected_disc = sel >= 0 ? launcher_model_disc_number(m, sel) : 0;
}

}  // namespace

// Values are checked against the lists of depths and intervals on offer, so one between two
// entries is replaced by the default rather than rounded.
void lm_normalise_rewind(RiravuLauncherCSettings* s) {
  if (!lm_one_of(s->rewind_depth, kLauncherRewindDepths)) s->rewind_depth = 50;
  if (!lm_one_of(s->rewind_interval, kLauncherRewindIntervals)) s->rewind_interval = 15;
}

// An index outside the table gives "?", so callers can print the result without checking.
const char* launcher_button_name(int index) {
  return index >= 0 && index < kDefaultButtonLabels ? kDefaultButtonNames[index] : "?";
}

// Also decides how launcher_model_set_rom examines media: the image is either identified as a disc
// or hashed, not both.
int lm_verify_required(const LauncherModel* m) { return m && m->profile && m->profile->verify_required ? 1 : 0; }

// Each kind of check counts only when the host supplied it, and all the supplied ones must hold. A
// host with a CRC and SHA-1 list needs both to match; a host with none accepts any image.
int lm_rom_checks_match(const LauncherModel* m) {
  if (!m) return 0;
  return (!m->rom_crc32_set || m->crc_match) && (m->rom_sha256_count == 0 || m->sha256_match) &&
                 (m->rom_sha1_count == 0 || m->sha1_match)
             ? 1
             : 0;
}

int launcher_model_init(LauncherModel* m, const RiravuLauncherCSettings* settings,
                        const RiravuLauncherCConfig* config, const char* initial) {
  if (!m) return 0;
  // Clears every field at the byte level, so the model must stay a plain structure: a member such
  // as std::string would be broken by this. Many later steps count on the zeros.
  std::memset(m, 0, sizeof *m);
  if (config) {
    copy_config(m, config);
  } else {
    m->title = "Unknown Game";
    m->region = "";
    m->players = 2;
    m->media_noun = "ROM";
    // Zero would mean the first assist action, so the absence of one has to be set explicitly.
    m->assist_pad_action = -1;
  }
  // Saved settings are taken only together with a config; otherwise the clamps below work on
  // zeros.
  if (config && settings) m->settings = *settings;
  clamp_settings(m);
  assist_defaults(m, config);
  clamp_scaling(m);
  netplay_defaults(m);
  if (config && config->defaults) {
    std::memcpy(&m->defaults, config->defaults, sizeof m->defaults);
    m->has_defaults = 1;
  }
  if (!m->offer_adaptive_view) m->settings.adaptive_view = 0;
  for (s32& on : m->settings.memcard_enabled) on = on >= 0 ? 1 : 0;
  // Comes before the room size, pad modes, paks and display clamps, which depend on the profile or
  // on the player count it narrows.
  choose_profile(m, config != nullptr);
  m->lobby_room_size = launcher_model_netplay_room_max_players(m, 0);
  m->lobby_auto_match = launcher_netplay_automatch_supported(m->netplay_callbacks);
  pad_modes(m);
  probe_paks(m);
  clamp_display(m);
  clamp_input(m);
  // Needs the slots and the profile in place. Its results, media_set and media_size, feed the
  // wizard decision below.
  initial_media(m, initial);
  reset_run_state(m);
  launcher_model_refresh_bios_status(m);
  // After reset_run_state, which would otherwise put the view back to the dashboard.
  if (m->netplay_autostart && m->netplay_available) {
    launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
    launcher_netplay_autostart(m->netplay_callbacks);
  }
  // Only a host that generates code opens the wizard by itself: when it demands setup, when there
  // is no media or its size could not be read ("--"), or when a needed BIOS is neither usable nor
  // merely waiting to be built.
  if (m->codegen_host &&
      (m->setup_required || !m->media_set || std::strcmp(m->media_size, "--") == 0 ||
       (m->uses_bios && !m->bios_ok && !m->bios_needs_build)))
    m->setup_wizard_open = 1;
  toolchain_state(m);
  label_tables(m);
  return 0;
}

void launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (!m) return;
  // A path the field cannot hold whole is no media: cut, it would name another file.
  m->media_set = flag(path && *path && copy_path_whole(m->media_path, sizeof m->media_path, path));
  // A refused copy may leave part of the path in the buffer, so the field is emptied to agree with
  // media_set.
  if (!m->media_set) m->media_path[0] = '\0';
  // From here on, everything derived from the previous media is cleared before the new file is
  // opened, so a file that cannot be read does not inherit old matches.
  m->media_sha1[0] = '\0';
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
  m->crc_match = m->sha256_match = m->sha1_match = 0;
  m->media_size[0] = '\0';
  copy_str(m->media_name, sizeof m->media_name, m->media_set ? lm_path_file_name(m->media_path) : "(none)");
  if (m->media_set) {
    if (FILE* f = player_file_fopen(m->media_path, nullptr, /*allow_block_device=*/true)) {
      // Stays negative when the size cannot be determined, and then nothing is printed or hashed.
      long size = -1;
      if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
      if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        // Shifting by 17 divides bytes by 131072, the bytes in one Mbit: 1048576 bytes reads as
        // "1.00 MB (8 Mbit)".
        std::snprintf(m->media_size, sizeof m->media_size, "%.2f MB (%ld Mbit)", double(size) / double(1 << 20),
                      size >> 17);
        if (!lm_verify_required(m)) hash_media(m, f, size);
      }
      std::fclose(f);
    }
  }
  // The mark for media that is missing or could not be measured; launcher_model_init tests for
  // this exact text when it decides on the wizard.
  if (!m->media_size[0]) copy_str(m->media_size, sizeof m->media_size, "--");
  // The disc is read before it is placed: its serial names its slot.
  if (lm_verify_required(m)) identify_disc(m);
  match_disc_slot(m);
  lm_check_disc_set(m);
  // The patch offer needs a CRC match, so a host that set no CRC never raises it. Once the offer
  // has been settled, choosing media again does not bring it back.
  if (m->offer_msu1 && m->msu1_patch_path && *m->msu1_patch_path && m->media_set && m->crc_match &&
      !m->msu1_offer_settled)
    m->msu1_offer_pending = 1;
  // This host callback is given the media path, so its answer can change with the game;
  // bios_verify sees only the BIOS path and is not asked again.
  if (m->uses_bios && m->bios_status) launcher_model_refresh_bios_status(m);
}

// Recomputes the BIOS flags and text from scratch and returns nonzero when the check gave an
// answer. The host's bios_status is preferred, then bios_verify, then the built-in file check;
// whether the BIOS can be used is in bios_ok, not in the return value.
int launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return 0;
  // A refusal said earlier goes with the text it was said in.
  m->bios_ok = m->bios_image_read = m->bios_needs_build = m->bios_not_required = m->bios_rejected = 0;
  m->bios_status_text[0] = '\0';
  if (!m->uses_bios) {
    m->bios_ok = 1;
    return 1;
  }
  const char* bios = m->settings.bios_path;
  RiravuLauncherCBiosVerify rec;
  std::memset(&rec, 0, sizeof rec);
  int result;
  if (m->bios_status) {
    result = m->bios_status(m->bios_status_user, bios, m->media_set ? m->media_path : "", &rec);
  } else if (m->bios_verify) {
    result = m->bios_verify(bios, &rec);
  } else {
    // With no host callback, an empty path is a valid choice and means OpenBIOS.
    if (!bios[0]) {
      m->bios_ok = 1;
      copy_str(m->bios_status_text, sizeof m->bios_status_text, "Using OpenBIOS.");
      return 1;
    }
    // The one reader every BIOS choice meets: a file of the wrong size is
    // no image, and one that is there but cannot be read is not missing.
    const TrelvanV4::BiosFile image = TrelvanV4::bios_file_read(bios);
    if (image.status == TrelvanV4::BiosFileStatus::kRead) {
      m->bios_ok = 1;
      return 1;
    }
    copy_str(m->bios_status_text, sizeof m->bios_status_text, TrelvanV4::bios_file_problem(image).c_str());
    return 0;
  }
  // The message comes from host code, so it is terminated here in case the buffer was filled to
  // its end.
  rec.message[sizeof rec.message - 1] = '\0';
  // No BIOS chosen, yet the host gave an answer: the flags follow its record, but bios_needs_build
  // stays 0.
  if (!bios[0] && result) {
    m->bios_not_required = flag(rec.not_required);
    m->bios_ok = flag(rec.not_required || rec.usable);
    m->bios_image_read = flag(rec.image_read);
    // The OpenBIOS line is used when the host accepted the empty choice, wrote no message and has
    // no BIOS name of its own.
    const bool openbios_line = !rec.message[0] && m->bios_ok && !m->bios_noun;
    copy_str(m->bios_status_text, sizeof m->bios_status_text, openbios_line ? "Using OpenBIOS." : rec.message);
    return result;
  }
  if (!result) {
    copy_str(m->bios_status_text, sizeof m->bios_status_text, "BIOS verification failed.");
    return 0;
  }
  m->bios_ok = flag(rec.not_required || rec.usable);
  m->bios_image_read = flag(rec.image_read);
  m->bios_needs_build = flag(rec.needs_build);
  m->bios_not_required = flag(rec.not_required);
  copy_str(m->bios_status_text, sizeof m->bios_status_text, rec.message);
  return result;
}

// Resets everything known about one of the two card slots and then fills in what can be learned.
// An early return leaves the reset values, so memcard_inspected tells whether the block data is
// real.
void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  m->memcard_valid[slot] = m->memcard_inspected[slot] = 0;
  m->memcard_used_mask[slot] = 0;
  m->memcard_problem[slot][0] = '\0';
  m->memcard_unformatted[slot] = 0;
  m->memcard_absent[slot] = kLauncherCardPresent;
  m->memcard_write_refusal[slot] = 0;
  m->memcard_look[slot] = launcher_model_card_look(m, slot);
  // The card the run will use, however it was chosen: no path is the slot's
  // card in the card folder, as the host names it.
  const char* chosen = m->settings.memcard_path[slot];
  const std::string path = launcher_model_card_file(slot, chosen);
  if (!m->memcard_inspect || path.empty()) return;
  // Being told that no path was chosen lets the check distinguish the slot's default card from one
  // the player picked. Formatting and write access are examined only for a card that has no
  // problem and is present.
  if (const char* why = launcher_card_file_problem(path.c_str(), !chosen[0]))
    copy_str(m->memcard_problem[slot], sizeof m->memcard_problem[slot], why);
  else if ((m->memcard_absent[slot] = launcher_card_absence(path.c_str())) == kLauncherCardPresent) {
    m->memcard_unformatted[slot] = flag(launcher_card_file_unformatted(path.c_str()));
    m->memcard_write_refusal[slot] = launcher_card_write_refusal(path.c_str());
  }
  RiravuLauncherCMemcard card;
  std::memset(&card, 0, sizeof card);
  if (!m->memcard_inspect(path.c_str(), &card)) return;
  // One bit for each block, the lowest for block 0: blocks 0 and 3 in use give 9.
  u16 mask = 0;
  for (int i = 0; i < kLauncherMemcardBlocks; ++i)
    if (card.used[i]) mask = u16(mask | (1u << i));
  m->memcard_used_mask[slot] = mask;
  m->memcard_valid[slot] = flag(card.valid);
  m->memcard_inspected[slot] = 1;
}

// Shows the password from one of two sources. A configured save record has priority, and when it
// is missing or invalid the field stays empty; the text file is not tried in its place.
void launcher_model_password_reload(LauncherModel* m) {
  if (!m) return;
  m->password[0] = '\0';
  if (m->password_save_path && *m->password_save_path) {
    FILE* f = player_file_fopen(m->password_save_path, nullptr);
    if (!f) return;
    u8 rec[kPasswordRecordBytes];
    // An offset of 0 or less means the record starts the file, so no seek is made. A short read
    // counts as failure.
    const bool read = (m->password_offset <= 0 || std::fseek(f, m->password_offset, SEEK_SET) == 0) &&
                      std::fread(rec, 1, sizeof rec, f) == sizeof rec;
    std::fclose(f);
    if (!read || std::memcmp(rec, kPasswordMagic, sizeof kPasswordMagic) != 0 ||
        rec[kPasswordVersionAt] != kPasswordVersion)
      return;
    const u8* d = rec + kPasswordDigitsAt;
    // Digits run from 1 to 8. The test also guarantees that each prints as one character, which
    // keeps the formatted text at its fixed length.
    for (size_t i = 0; i < kPasswordDigits; ++i)
      if (d[i] < 1 || d[i] > 8) return;
    if (password_check_byte(d) != rec[kPasswordCheckAt]) return;
    // Twelve digits in three groups of four, for example "1234-5678-1234".
    std::snprintf(m->password, sizeof m->password, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
                  d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (m->password_text_path && *m->password_text_path) {
    FILE* f = player_file_fopen(m->password_text_path, nullptr);
    if (!f) return;
    char line[kLauncherPasswordMax] = "";
    if (std::fgets(line, sizeof line, f)) {
      // Cuts at the first line ending of either style, or at the end of the text when there is
      // none.
      size_t n = std::strcspn(line, "\r\n");
      line[n] = '\0';
      text_cut_bom(line);
      copy_str(m->password, sizeof m->password, line);
    }
    std::fclose(f);
  }
}

void launcher_model_commit(LauncherModel* m, RiravuLauncherCSettings* settings) {
  if (!m) return;
  // The settings are handed back whatever happens to the sidecar below.
  if (settings) *settings = m->settings;
  // The sidecar remembers a single image, so it is not written for code-generating hosts, disc
  // sets or systems that verify discs, nor when the image cannot be opened.
  if (m->codegen_host || m->disc_slots > 1 || lm_verify_required(m) || !m->media_set ||
      !lm_file_opens(m->media_path))
    return;
  // An image that fails the host's checks is not remembered for the next start.
  if (!lm_rom_checks_match(m)) return;
  std::error_code ec;
  // Resolved to a full path because the sidecar may be read when the working folder is a different
  // one.
  const std::filesystem::path canonical = std::filesystem::canonical(m->media_path, ec);
  if (ec) return;
  char value[kLauncherSidecarLineMax];
  copy_str(value, sizeof value, canonical.string().c_str());
  // The program's own folder, the working folder or not, is written as the
  // named folder it is.
  char dir[kLauncherSidecarLineMax];
  const bool have_dir = lm_running_exe_dir(dir) != 0;
  // When the two folders are the same, this write is skipped and the one below does the work, so
  // the file is written once.
  if (!(have_dir && lm_working_folder_is(dir)))
    launcher_model_saved(m, lm_write_sidecar_in_dir(nullptr, sidecar_name(m), value), sidecar_name(m));
  if (have_dir && !lm_write_sidecar_in_dir(dir, sidecar_name(m), value)) {
    // errno is saved first because building the path string may change it.
    const int err = errno;
    launcher_model_save_failed(m, (std::string(dir) + "/" + sidecar_name(m)).c_str(), err);
  }
}

namespace {

// The model holds one notice at a time, so a new one replaces the old. Resetting the shown mark
// lets launcher_model_file_notice_drawn count the new text as not yet seen.
void set_file_notice(LauncherModel* m, LauncherFileNoticeKind kind, const std::string& text) {
  copy_utf8(m->file_notice, sizeof m->file_notice, text.c_str());
  m->file_notice_kind = kind;
  m->file_notice_shown = 0;
}

}  // namespace

void launcher_model_save_failed(LauncherModel* m, const char* path, int err) {
  if (!m) return;
  set_file_notice(m, LAUNCHER_NOTICE_NOT_SAVED, "Your change " + save_failure_text(path ? path : "", err));
}

// One failure gets the same wording as launcher_model_save_failed; several are joined into one
// notice, one line for each file, since separate notices would overwrite each other. An empty list
// leaves the current notice alone.
void launcher_model_saves_failed(LauncherModel* m, const std::vector<std::pair<std::string, int>>& failed) {
  if (!m || failed.empty()) return;
  if (failed.size() == 1) {
    launcher_model_save_failed(m, failed[0].first.c_str(), failed[0].second);
    return;
  }
  std::string text = "Your change could not be saved:";
  for (const auto& [path, err] : failed) text += "\n" + player_path_shown(path) + ": " + save_failure_reason(err);
  set_file_notice(m, LAUNCHER_NOTICE_NOT_SAVED, text);
}

namespace {

// Guards s_posted, which has no model behind it, so notices can be posted from any thread and
// before a model exists.
std::mutex s_posted_lock;
std::deque<std::pair<std::string, std::string>> s_posted;

}  // namespace

void launcher_notice_post(const char* title, const char* text) {
  const std::lock_guard<std::mutex> hold(s_posted_lock);
  s_posted.emplace_back(title ? title : "", text ? text : "");
}

// Copies and empties the queue under one lock, so a notice posted meanwhile is either in this
// result or still waiting, never lost.
std::vector<std::pair<std::string, std::string>> launcher_notice_take_posted() {
  const std::lock_guard<std::mutex> hold(s_posted_lock);
  std::vector<std::pair<std::string, std::string>> out(s_posted.begin(), s_posted.end());
  s_posted.clear();
  return out;
}

void launcher_model_collect_file_notes(LauncherModel* m) {
  // A notice still in place is not overwritten; the waiting ones stay queued until it has been
  // dismissed.
  if (!m || m->file_notice[0]) return;
  // Notes about files that could not be read go ahead of posted notices.
  const std::string notes = player_file_take_notes();
  if (!notes.empty()) {
    set_file_notice(m, LAUNCHER_NOTICE_NOT_READ, notes);
    return;
  }
  const std::lock_guard<std::mutex> hold(s_posted_lock);
  if (s_posted.empty()) return;
  // These names refer into the queue's first entry, so the title and words must be copied before
  // pop_front destroys it.
  const auto& [title, text] = s_posted.front();
  std::string words = text.empty() ? title : text;
  copy_utf8(m->file_notice_title, sizeof m->file_notice_title, title.c_str());
  s_posted.pop_front();
  // The setup wizard shows the words without a title or a button of their
  // own: every notice waiting is shown there at once (the disc's reason and
  // the BIOS's), each once, and spent with the wizard
  // (launcher_model_finish_setup).
  for (; m->setup_wizard_open && !s_posted.empty(); s_posted.pop_front()) {
    const auto& [next_title, next_text] = s_posted.front();
    words += "\n\n" + (next_text.empty() ? next_title : next_text);
  }
  // Still under the lock, so nothing called from here may post a notice: std::mutex cannot be
  // taken twice by one thread.
  set_file_notice(m, LAUNCHER_NOTICE_POSTED, words);
}

// Returns an unseen posted notice to the front of the queue, keeping its place ahead of later
// ones. One that was already drawn is simply dropped. Notices joined for the wizard go back as one
// entry under the first title.
void launcher_model_give_back_posted_notice(LauncherModel* m) {
  if (!m || !m->file_notice[0] || m->file_notice_kind != LAUNCHER_NOTICE_POSTED) return;
  if (!m->file_notice_shown) {
    const std::lock_guard<std::mutex> hold(s_posted_lock);
    s_posted.emplace_front(m->file_notice_title, m->file_notice);
  }
  m->file_notice[0] = '\0';
}

// Acts on the first draw of each notice, so the timing mark is not repeated on every frame.
void launcher_model_file_notice_drawn(LauncherModel* m) {
  if (!m || !m->file_notice[0] || m->file_notice_shown) return;
  m->file_notice_shown = 1;
  launcher_boot_timing_mark("rui:notice_drawn");
}

bool launcher_model_save_failure_showing(const LauncherModel* m) {
  return m && m->file_notice[0] && m->file_notice_kind == LAUNCHER_NOTICE_NOT_SAVED;
}

const char* launcher_file_notice_title(const LauncherModel* m) {
  if (m && m->file_notice_kind == LAUNCHER_NOTICE_NOT_READ) return "Not read";
  if (m && m->file_notice_kind == LAUNCHER_NOTICE_NOT_STARTED) return "Not started";
  if (m && m->file_notice_kind == LAUNCHER_NOTICE_POSTED) return m->file_notice_title;
  return "Not saved";
}

void launcher_model_play_with_unsaved_mods(LauncherModel* m, const char* why) {
  if (!m) return;
  set_file_notice(m, LAUNCHER_NOTICE_NOT_SAVED,
                  std::string("Your mod choices ") + (why && *why ? why : "could not be saved") +
                      ".\nThe game starts with them now; the next start goes back to the choices on file until they "
                      "can be saved.");
  // Holds the start back until the player dismisses the notice; launcher_model_dismiss_file_notice
  // then sets the exit action to play.
  m->play_after_notice = 1;
}

void launcher_model_play_refused_by_mods(LauncherModel* m, const char* why) {
  if (!m) return;
  set_file_notice(m, LAUNCHER_NOTICE_NOT_STARTED,
                  std::string("The game was not started: ") + (why && *why ? why : "the mod choices were refused") +
                      "\nChange or turn off those mods on the Mods page, then press Play again.");
  // Clears an earlier promise to start, so dismissing this notice leaves the player in the
  // launcher.
  m->play_after_notice = 0;
}

void launcher_model_dismiss_file_notice(LauncherModel* m) {
  if (!m) return;
  m->file_notice[0] = '\0';
  // Most notices end here; going on to the game happens only when
  // launcher_model_play_with_unsaved_mods asked for it.
  if (!m->play_after_notice) return;
  m->play_after_notice = 0;
  m->exit_action = LAUNCHER_EXIT_PLAY;
}

// Wraps the result of a write and passes it through. It reads errno, so it must be called directly
// after the write, before anything else can change that value.
int launcher_model_saved(LauncherModel* m, int written, const char* path) {
  if (!written) launcher_model_save_failed(m, path, errno);
  return written;
}

void launcher_model_set_view(LauncherModel* m, int view) {
  if (!m || view < 0 || view >= kLauncherViewCount) return;
  const bool netplay_view = view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_LOBBY ||
                            view == LAUNCHER_VIEW_NETPLAY_MODE || view == LAUNCHER_VIEW_NETPLAY_SIGN_IN;
  // The hook is called once on entering the first netplay view, not when moving between them.
  // Leaving is reported only on return to the dashboard, so a visit to some other page in between
  // counts as still being in netplay.
  if (netplay_view && m->netplay_available && !m->netplay_views_entered) {
    if (m->netplay_view_hook) m->netplay_view_hook(1, view);
    m->netplay_views_entered = 1;
  } else if (view == LAUNCHER_VIEW_DASHBOARD && m->netplay_views_entered) {
    if (m->netplay_view_hook) m->netplay_view_hook(0, 0);
    m->netplay_views_entered = 0;
  }
  // The selection is an index into the lobby list, so it is dropped along with any pending list
  // request when the list is left.
  if (m->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY) {
    m->lobby_selected = -1;
    m->lobby_list_pending = 0;
  }
  m->view = view;
}

int launcher_model_pak_ports(const LauncherModel* m) {
  if (!m) return 0;
  int visible = launcher_model_visible_player_count(m);
  // Unless the profile ties paks to players, the host's pak_ports is a second limit: four visible
  // players with one port give one pak.
  if (!m->profile || !m->profile->paks_follow_players) visible = std::min(visible, m->pak_ports);
  return std::clamp(visible, 0, kLauncherPaks);
}

int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan) {
  if (!m) return 2;
  int seats = m->players < 1 ? 2 : m->players;
  const int answer = launcher_netplay_room_size(m->netplay_callbacks, lan);
  // The netplay host's answer replaces the player count only when it is at least 2; a smaller one
  // is treated as no answer. The result is never below 2, so a single-player game still gets a
  // room for two.
  if (answer >= 2) seats = answer;
  return std::clamp(seats, 2, kLauncherPlayers);
}

void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (!m || !m->offer_renderer) return;
  RiravuLauncherCSettings& s = m->settings;
  if (m->renderer_ids && m->renderer_count > 0) {
    // With ids, the saved id string decides and the index is derived from it, so a reordered list
    // keeps the player's choice. An id no longer listed falls back to the first entry, and the
    // string is rewritten to match.
    int index = 0;
    for (int i = 0; i < m->renderer_count; ++i)
      if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer) == 0) {
        index = i;
        break;
      }
    s.renderer_index = index;
    copy_str(s.renderer, sizeof s.renderer, m->renderer_ids[index]);
  } else if (m->renderer_labels && m->renderer_count > 0) {
    // With labels alone the saved index is all there is. If it is out of range, the first label
    // containing "OpenGL" is taken, or the first entry when no label has it.
    if (s.renderer_index < 0 || s.renderer_index >= m->renderer_count) {
      s.renderer_index = 0;
      for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
          s.renderer_index = i;
          break;
        }
    }
  } else {
    // Without any list the setting is a plain two-way switch.
    s.renderer_index = flag(s.renderer_index);
  }
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
  if (!m || !m->offer_internal_resolution || !m->internal_resolution_values || m->internal_resolution_count <= 0)
    return;
  const s32* v = m->internal_resolution_values;
  // The saved value must be one of those listed; otherwise the first is used rather than the
  // nearest, so a saved 3 with the values 1, 2 and 4 becomes 1.
  if (std::find(v, v + m->internal_resolution_count, m->settings.internal_resolution) ==
      v + m->internal_resolution_count)
    m->settings.internal_resolution = v[0];
}

}  // namespace TrelvanV4
