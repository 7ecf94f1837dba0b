// Records the launcher and its host exchange: the host's configuration
// record and the player's settings block handed to the launcher window, and
// the small records of the host's callbacks (a BIOS check, a disc check and
// a memory-card summary; the launcher zeroes each before the call, the host
// fills them). Plain C layouts shared with the launcher library.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "launcher/launcher_mod_provider.h"
#include "state/netplay.h"

extern "C" {

// The host's netplay table (launcher_netplay_callbacks.h); null in this program.
struct RiravuLauncherCNetplayCallbacks;

constexpr int kLauncherMessageMax = 160;

struct RiravuLauncherCBiosVerify {
  s32 usable;       // the BIOS can be played as it is
  s32 image_read;   // a full image was read; its CRC-32 is quoted in the message
  char message[kLauncherMessageMax];
  s32 needs_build;  // acceptable once a backend is prepared or the game rebuilt
  s32 not_required; // the host runs without a BIOS file
};
static_assert(sizeof(RiravuLauncherCBiosVerify) == 176);
static_assert(offsetof(RiravuLauncherCBiosVerify, needs_build) == 168);

struct RiravuLauncherCDiscVerify {
  char serial[16];  // as read from the disc
  char region[8];
  s32 iso_header_ok;  // an ISO 9660 volume header was found
  s32 verdict;        // 0 not recognised, 1 verified, 2 with warnings, 3 failed
  s32 track_count;
  s32 tracks_ok;      // mount and track layout accepted
  char netplay_tag[65];
  // Why the disc was refused or warned about; for a verified disc, what was
  // checked when the game gives nothing to match it against.
  char message[kLauncherMessageMax];
  // 0 no serial expected, 1 the expected serial found, 2 not found, 3 found
  // in the disc's data while the disc boots another serial (`serial`).
  s32 serial_check;
  char expected_serial[16];  // the serial this disc must carry, when one is expected
  // 0 the region was not read from the disc (`region` is the expected one or
  // empty), 1 read with none expected, 2 read and the expected one, 3 read
  // and another.
  s32 region_check;
  char expected_region[8];  // the region the expected serial belongs to, or empty
  // Where the expected serial was found when it is not the boot serial: the
  // text found ("ABCD_123.45") and the image's sector it stands in.
  char serial_found_as[16];
  s32 serial_found_sector;
  // With the game's disc serials listed: which disc of the set this is (from
  // 1, the listed serial it boots), the one slot it may stand in; 0 none.
  s32 set_disc;
  // Without them: the disc boots another serial than the game's, so it is
  // never disc 1 and is taken as a later disc only once the player confirms.
  s32 later_disc_only;
  // The image (or a file its sheet names) could not be read: no header or
  // serial was looked for, and `message` holds the reader's reason.
  s32 unreadable;
};
static_assert(sizeof(RiravuLauncherCDiscVerify) == 332);
static_assert(offsetof(RiravuLauncherCDiscVerify, iso_header_ok) == 24);
static_assert(offsetof(RiravuLauncherCDiscVerify, tracks_ok) == 36);
static_assert(offsetof(RiravuLauncherCDiscVerify, netplay_tag) == 40);
static_assert(offsetof(RiravuLauncherCDiscVerify, message) == 105);
static_assert(offsetof(RiravuLauncherCDiscVerify, serial_check) == 268);
static_assert(offsetof(RiravuLauncherCDiscVerify, expected_serial) == 272);
static_assert(offsetof(RiravuLauncherCDiscVerify, region_check) == 288);
static_assert(offsetof(RiravuLauncherCDiscVerify, expected_region) == 292);
static_assert(offsetof(RiravuLauncherCDiscVerify, serial_found_as) == 300);
static_assert(offsetof(RiravuLauncherCDiscVerify, serial_found_sector) == 316);
static_assert(offsetof(RiravuLauncherCDiscVerify, set_disc) == 320);

constexpr int kLauncherMemcardBlocks = 15;

struct RiravuLauncherCMemcard {
  s32 valid;        // a 131072-byte image with the "MC" header
  s32 used_blocks;  // data blocks in use; the launcher reads only `used`
  u8 used[kLauncherMemcardBlocks];
};
static_assert(sizeof(RiravuLauncherCMemcard) == 24);
static_assert(offsetof(RiravuLauncherCMemcard, used) == 8);

// The launcher's progress function: (user pointer, text, fraction 0..1 or -1).
typedef void (*RiravuLauncherProgressFn)(void* user, const char* text, float fraction);

typedef int (*RiravuLauncherBiosVerifyFn)(const char* path, RiravuLauncherCBiosVerify* out);
typedef int (*RiravuLauncherDiscVerifyFn)(const char* path, RiravuLauncherCDiscVerify* out);
typedef int (*RiravuLauncherMemcardFn)(const char* path, RiravuLauncherCMemcard* out);
// Converts a dump: (source, out path, size, error, size) -> 1 with the image.
typedef int (*RiravuLauncherPrepareDiscFn)(const char* source, char* out, int out_size, char* error,
                                           int error_size);
// Builds a backend for a BIOS image: (path, error, size, progress, user).
typedef int (*RiravuLauncherBiosPrepareFn)(const char* path, char* error, int error_size,
                                           RiravuLauncherProgressFn progress, void* user);
// A setup job: (input path, output, size, error, size, progress, user) -> 1 on success.
typedef int (*RiravuLauncherJobFn)(const char* input, char* out, int out_size, char* error, int error_size,
                                   RiravuLauncherProgressFn progress, void* user);
// Records the setup's choices in the host's own files: 1 when written; 0 when
// not, errno left as the failed write left it (the launcher tells the player).
typedef int (*RiravuLauncherPersistSetupFn)(void* user, const char* media, const char* bios);
typedef int (*RiravuLauncherPersistDiscsFn)(void* user, const char* const* paths, int count, const char* bios);
typedef int (*RiravuLauncherToolchainReadyFn)(void);
typedef int (*RiravuLauncherEnsureToolchainFn)(int mode, const char* archive, char* error, int error_size,
                                               RiravuLauncherProgressFn progress, void* user);
typedef int (*RiravuLauncherUpdateAvailableFn)(char* installed, int installed_size, char* latest, int latest_size);
typedef const char* (*RiravuLauncherRepairNoteFn)(int);
typedef int (*RiravuLauncherBiosStatusFn)(void* user, const char* bios, const char* media,
                                          RiravuLauncherCBiosVerify* out);
typedef void (*RiravuLauncherViewHookFn)(int entered, int view);
// Callbacks of cartridge consoles; this host never offers them.
typedef int (*RiravuLauncherOtherFn)(void);
// The text a host gives for the accessory pak of one controller port.
constexpr int kLauncherPakDescBytes = 152;
// Describes a transfer pak: (pak ROM path, pak save path or null, description
// of kLauncherPakDescBytes to fill) -> non-zero when it filled the description.
typedef int (*RiravuLauncherPakProbeFn)(const char* rom, const char* save, char* description);

// One disc of the game's set.
struct RiravuLauncherCDisc {
  s32 number;         // from 1; 0 or less: the slot index + 1
  const char* label;  // null: "Disc %d"
  const char* path;   // default path
};
static_assert(sizeof(RiravuLauncherCDisc) == 24);
static_assert(offsetof(RiravuLauncherCDisc, label) == 8);
static_assert(offsetof(RiravuLauncherCDisc, path) == 16);

// What the host offers the launcher and how it describes the game. Texts,
// lists and records are borrowed for the whole launcher run; flags are
// non-zero for yes. Start-up zeroes it and fills what it offers.
struct RiravuLauncherCConfig {
  const char* title;
  const char* region;
  u32 rom_crc32;
  s32 rom_crc32_set;
  const u8 (*rom_sha256)[32];
  size_t rom_sha256_count;
  const char* const* rom_sha1;
  size_t rom_sha1_count;
  s32 offer_widescreen;
  s32 players;  // 0 means 2
  s32 offer_msu1;
  const char* msu1_patch_note;
  const char* msu1_patch_path;
  const char* sram_path;
  const char* system_name;
  const char* platform_id;
  const char* config_path;
  const char* keybinds_path;
  s32 offer_input_sources;
  s32 offer_pad_modes;
  s32 default_pad_mode;
  s32 hide_controller_panel;
  s32 aspect_offer_bits;
  s32 offer_window_size;
  s32 offer_renderer;
  s32 offer_internal_resolution;
  s32 offer_antialiasing;  // 1 Off/2x/4x/8x, kLauncherAntialiasingSwitch Off/On
  s32 offer_texture_filter;
  s32 offer_screen_kind;
  s32 offer_frame_interpolation;
  s32 offer_spu_hq;
  s32 offer_skip_fmv;
  s32 reserved0;
  s32 unused0;
  s32 uses_bios;
  s32 offer_deadzone;
  const char* media_noun;
  const char* const* languages;
  s32 language_count;
  RiravuLauncherDiscVerifyFn disc_verify;
  RiravuLauncherMemcardFn memcard_inspect;
  const char* boxart_path;
  const char* const* aspect_names;
  s32 aspect_count;
  s32 aspect_experimental;
  const char* const* audio_devices;
  s32 audio_device_count;
  const char* const* renderer_labels;
  s32 renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  s32 pak_ports;
  RiravuLauncherPakProbeFn pak_probe;
  s32 hide_key_bindings;
  s32 offer_mouse;
  s32 offer_integer_scale;
  s32 offer_hdpack;
  const char* password_text_path;
  const char* password_label;
  const char* password_save_path;
  const char* password_save_label;
  s32 password_file_size;
  s32 password_offset;
  s32 offer_zapper;
  s32 offer_solar;
  s32 offer_adaptive_view;
  s32 netplay_enabled;
  const RiravuLauncherCNetplayCallbacks* netplay;  // always null here
  s32 netplay_autostart;
  const char* netplay_join_target;
  s32 setup_required;
  RiravuLauncherBiosVerifyFn bios_verify;
  RiravuLauncherPrepareDiscFn prepare_disc;
  const char* action_title;
  const char* action_note;
  const char* sidecar_name;
  RiravuLauncherPersistSetupFn persist_setup;
  void* persist_user;
  const RiravuLauncherCModProvider* mod_provider;  // null: no Mods view
  s32 offer_gyro;
  s32 offer_sharp_scaling;
  s32 offer_affine_filter;
  const char* const* display_layouts;
  s32 display_layout_count;
  s32 offer_generate;
  const char* generate_title;
  const char* generate_progress;
  const char* generate_done;
  RiravuLauncherJobFn generate;
  RiravuLauncherJobFn rebuild;
  s32 offer_rebuild;
  s32 rebuild_relaunches;
  const char* rebuild_progress;
  const char* rebuild_done;
  RiravuLauncherJobFn pgo_optimize;
  const char* pgo_progress;
  const char* pgo_done;
  RiravuLauncherJobFn fmv_timing;
  const char* fmv_timing_progress;
  const char* fmv_timing_done;
  s32 generate_required;
  s32 offer_toolchain;
  RiravuLauncherToolchainReadyFn toolchain_ready;
  RiravuLauncherEnsureToolchainFn ensure_toolchain;
  s32 offer_perspective_texturing;
  s32 offer_rewind;
  s32 offer_vsync_modes;
  s32 codegen_host;
  RiravuLauncherUpdateAvailableFn toolchain_update_available;
  RiravuLauncherRepairNoteFn toolchain_repair_note;
  const char* aspect_title;
  const char* aspect_note;
  const void* defaults;  // a RiravuLauncherCSettings with the host's defaults
  s32 offer_assist;
  const char* assist_text;
  const char* credits_text;
  s32 offer_assist_bindings;
  const char* const* assist_names;
  s32 assist_count;
  s32 offer_identity;
  const char* identity_text;
  s32 offer_shaders;
  s32 offer_fmv_filter;
  const s32* assist_key_defaults;  // 8 entries
  const s32* assist_pad_defaults;  // 8 entries
  s32 fast_forward_min;
  s32 fast_forward_max;
  s32 offer_rom_patch;
  const char* rom_patch_note;
  const char* rom_patch_exts;
  RiravuLauncherOtherFn rom_patch_apply;
  const RiravuLauncherCDisc* discs;
  s32 disc_count;
  const char* icon_path;
  RiravuLauncherPersistDiscsFn persist_discs;
  s32 offer_virtual_stylus;
  void* left_empty;
  s32 offer_frame_blend;
  s32 offer_run_ahead;
  s32 offer_display_aspect;
  s32 in_game;
  s32 offer_open_launcher_hotkey;
  s32 offer_scanlines;
  const char* const* netplay_display_names;
  s32 netplay_display_count;
  const char* const* media_patterns;
  s32 media_pattern_count;
  const char* media_pattern_desc;
  const char* bios_noun;
  const char* const* bios_patterns;
  s32 bios_pattern_count;
  const char* bios_pattern_desc;
  RiravuLauncherBiosStatusFn bios_status;
  void* bios_status_user;
  s32 host_persists_setup;
  const char* const* internal_resolution_labels;
  const s32* internal_resolution_values;
  s32 internal_resolution_count;
  const char* internal_resolution_note;
  s32 offer_dynamic_resolution;
  RiravuLauncherViewHookFn netplay_view_hook;
  RiravuLauncherBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_progress;
  const char* bios_prepare_done;
  s32 assist_pad_action;
  // The generate step works on the media the wizard already holds instead
  // of asking for a disc again.
  s32 generate_uses_media;
  // Per assist action, the key of config.ini's KeyMap section that holds its
  // keyboard binding (null or an empty entry: none). Those actions are one
  // record: a key bound under Host Shortcuts is the Settings hotkey, and back.
  const char* const* assist_keymap_keys;
  // The skip-launcher confirmation's text, for a host that keeps the switch
  // somewhere other than config.ini's SkipLauncher (null or empty: that key).
  const char* skip_launcher_note;
};
static_assert(sizeof(RiravuLauncherCConfig) == 1128);
static_assert(offsetof(RiravuLauncherCConfig, system_name) == 96);
static_assert(offsetof(RiravuLauncherCConfig, disc_verify) == 224);
static_assert(offsetof(RiravuLauncherCConfig, renderer_labels) == 280);
static_assert(offsetof(RiravuLauncherCConfig, config_path) == 112);
static_assert(offsetof(RiravuLauncherCConfig, keybinds_path) == 120);
static_assert(offsetof(RiravuLauncherCConfig, netplay_enabled) == 396);
static_assert(offsetof(RiravuLauncherCConfig, netplay) == 400);
static_assert(offsetof(RiravuLauncherCConfig, netplay_join_target) == 416);
static_assert(offsetof(RiravuLauncherCConfig, setup_required) == 424);
static_assert(offsetof(RiravuLauncherCConfig, bios_verify) == 432);
static_assert(offsetof(RiravuLauncherCConfig, prepare_disc) == 440);
static_assert(offsetof(RiravuLauncherCConfig, mod_provider) == 488);
static_assert(offsetof(RiravuLauncherCConfig, codegen_host) == 676);
static_assert(offsetof(RiravuLauncherCConfig, assist_names) == 752);
static_assert(offsetof(RiravuLauncherCConfig, discs) == 840);
static_assert(offsetof(RiravuLauncherCConfig, icon_path) == 856);
static_assert(offsetof(RiravuLauncherCConfig, in_game) == 900);
static_assert(offsetof(RiravuLauncherCConfig, internal_resolution_labels) == 1008);
static_assert(offsetof(RiravuLauncherCConfig, internal_resolution_note) == 1032);
static_assert(offsetof(RiravuLauncherCConfig, bios_prepare) == 1056);
static_assert(offsetof(RiravuLauncherCConfig, assist_pad_action) == 1104);
static_assert(offsetof(RiravuLauncherCConfig, assist_keymap_keys) == 1112);

// RiravuLauncherCConfig::offer_antialiasing of a host whose antialiasing is
// one switch: the row offers Off and On (settings value 1) only.
constexpr s32 kLauncherAntialiasingSwitch = 2;

constexpr int kLauncherPlayers = 8;
constexpr int kLauncherPadButtons = 24;
constexpr int kLauncherPathMax = 512;
constexpr int kLauncherGuidMax = 40;
constexpr int kLauncherPaks = 4;
constexpr int kLauncherAssistSlots = 8;

// The player's settings, one flat block the host owns; the launcher edits
// it in place while its window runs.
// Values of RiravuLauncherCSettings::source, a player's input source.
constexpr s32 kLauncherSourceNone = 0;
constexpr s32 kLauncherSourceKeyboard = 1;
constexpr s32 kLauncherSourceGamepad = 2;
constexpr s32 kLauncherSourceCount = 3;

struct RiravuLauncherCSettings {
  s32 output_method;  // 0 SDL, 1 SDL-Software, 2 OpenGL
  s32 window_scale;
  s32 fullscreen;  // 0 windowed, 1 borderless, 2 exclusive
  s32 ignore_aspect_ratio;
  s32 linear_filtering;
  s32 widescreen;
  s32 reserved0;
  s32 enable_audio;
  s32 audio_freq;
  s32 volume;                      // percent
  s32 source[kLauncherPlayers];    // 0 none, 1 keyboard, 2 gamepad
  s32 deadzone[kLauncherPlayers];  // percent
  s32 skip_launcher;
  s32 msu1_enabled;
  char msu1_dir[kLauncherPathMax];
  s32 pad_mode[kLauncherPlayers];
  s32 display_aspect;  // 0 4:3, 1 16:9, 2 21:9
  s32 window_width;
  s32 renderer_index;
  s32 supersampling;
  s32 antialiasing;
  s32 texture_filter;
  s32 screen_kind;
  s32 frame_interpolation;
  s32 interp_fps;
  s32 spu_hq;
  s32 skip_fmv;
  s32 turbo_loads;
  s32 language_index;
  char bios_path[kLauncherPathMax];  // empty: the built-in OpenBIOS
  char memcard_path[2][kLauncherPathMax];
  s32 memcard_enabled[2];
  char audio_device[128];
  char tpak_rom_path[kLauncherPaks][kLauncherPathMax];
  char tpak_save_path[kLauncherPaks][kLauncherPathMax];
  s32 tpak_state[kLauncherPaks];
  s32 mouse_enabled;
  float mouse_sensitivity;
  s32 mouse_invert_x, mouse_invert_y;
  s32 mouse_bind[3];
  s32 integer_scale;
  s32 hd_pack;
  char hd_pack_dir[kLauncherPathMax];
  s32 ws_cells;
  s32 adaptive_view;
  char player_name[64];
  PsxNetplayConfig netplay_launch;  // a negotiated match the player joined
  char guid[kLauncherPlayers][kLauncherGuidMax];
  float gyro_sensitivity;
  s32 sharp_scaling;
  s32 affine_filter;
  char solar_zip[16];
  char solar_country[8];
  s32 solar_source, solar_manual_step, solar_full_sun;
  s32 display_layout;
  s32 geometry_correction;
  s32 perspective_texturing;
  s32 multitap;
  s32 multitap_analog;
  s32 assist_enabled;
  s32 key_binds[kLauncherPlayers][kLauncherPadButtons];
  s32 pad_binds[kLauncherPlayers][kLauncherPadButtons];
  s32 fast_forward_speed;
  s32 assist_keys[kLauncherAssistSlots];
  s32 assist_pads[kLauncherAssistSlots];  // host shortcut pads, in the label order
  s32 rewind_depth;
  s32 rewind_interval;
  char identity_name[64];
  char shader[kLauncherPathMax];
  s32 fmv_filter;  // 1 Nearest, 2 Bilinear, 3 Sharp, 4 Bicubic
  s32 vsync;       // 1 On, 2 Off, 3 Adaptive
  s32 rom_patch_enabled;
  char rom_patch_path[kLauncherPathMax];
  char rom_patch_source[kLauncherPathMax];
  char rom_patch_sha1[41];
  char rom_patch_crc32[9];
  s32 rewind_enabled;
  s32 selected_disc;  // 0: none
  s32 virtual_stylus;
  s32 frame_blend;
  s32 run_ahead;
  char renderer[64];
  s32 gamepad_id[kLauncherPlayers];  // SDL instance id + 1, 0 none
  s32 scanlines;
  s32 scanline_strength;  // percent 1..100
  s32 netplay_display;
  s32 internal_resolution;
  s32 zapper_mouse, zapper_crosshair;
  s32 dynamic_resolution;
  s32 dynamic_resolution_min;
};
static_assert(sizeof(RiravuLauncherCSettings) == 11236);
static_assert(offsetof(RiravuLauncherCSettings, source) == 40);
static_assert(offsetof(RiravuLauncherCSettings, deadzone) == 72);
static_assert(offsetof(RiravuLauncherCSettings, pad_mode) == 624);
static_assert(offsetof(RiravuLauncherCSettings, bios_path) == 708);
static_assert(offsetof(RiravuLauncherCSettings, memcard_path) == 1220);
static_assert(offsetof(RiravuLauncherCSettings, player_name) == 7048);
static_assert(offsetof(RiravuLauncherCSettings, netplay_launch) == 7112);
static_assert(offsetof(RiravuLauncherCSettings, guid) == 7420);
static_assert(offsetof(RiravuLauncherCSettings, multitap_analog) == 7804);
static_assert(offsetof(RiravuLauncherCSettings, assist_pads) == 9384);
static_assert(offsetof(RiravuLauncherCSettings, rewind_enabled) == 11088);
static_assert(offsetof(RiravuLauncherCSettings, renderer) == 11108);
static_assert(offsetof(RiravuLauncherCSettings, scanline_strength) == 11208);
static_assert(offsetof(RiravuLauncherCSettings, internal_resolution) == 11216);
static_assert(offsetof(RiravuLauncherCSettings, dynamic_resolution_min) == 11232);

}  // extern "C"
