// The launcher's whole state in one flat record: copies of what the host
// offers, the working copy of the player's settings, the chosen media and its
// identity, the BIOS status, the setup and job state and the display strings
// of the views. The views read it and change it only through the
// launcher_model_* actions. Also the table of console profiles the launcher
// library knows; this program runs the psx one.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/psx_types.h"
#include "launcher/launcher_host_records.h"
#include "launcher/launcher_netplay_records.h"
#include "launcher/launcher_text.h"

struct RiravuLauncherCNetplayCallbacks;

namespace TrelvanV4 {

constexpr int kLauncherDiscSlots = 8;
constexpr int kLauncherMediaPathMax = 512;
constexpr int kLauncherNetplayDisplaysMax = 16;
constexpr int kLauncherHotkeyLabels = 18;
constexpr int kLauncherLabelMax = 32;
constexpr int kLauncherPasswordMax = 128;
constexpr int kLobbyHostAddresses = 8;
constexpr int kNetplayLaunchRequestBytes = 244;
constexpr int kLauncherViewCount = 10;  // views 0..9
constexpr int kLauncherNamedViews = 8;  // views with an entry in kViewNames
// The longest remembered-media line and sidecar path the launcher handles.
constexpr int kLauncherSidecarLineMax = 1024;
constexpr int kLauncherSidecarPathMax = 1100;
// Room for "Your change could not be saved: <path>: <reason>", or for the
// few player files not read at a start, each with its path and reason.
constexpr int kLauncherFileNoticeBytes = 4096;
// A posted notice's title (launcher_notice_post), cut on a character.
constexpr int kLauncherNoticeTitleBytes = 128;

// What the model's file notice tells: a choice not written to its file, a
// player file not read (its defaults used), or a Play that could not start
// the game. The dialog's title follows.
enum LauncherFileNoticeKind : u8 {
  LAUNCHER_NOTICE_NOT_SAVED = 0,
  LAUNCHER_NOTICE_NOT_READ = 1,
  LAUNCHER_NOTICE_NOT_STARTED = 2,
  // A notice posted with its own title (launcher_notice_post).
  LAUNCHER_NOTICE_POSTED = 3,
};

enum LauncherView : int {
  LAUNCHER_VIEW_DASHBOARD = 0,
  LAUNCHER_VIEW_SETTINGS = 1,
  LAUNCHER_VIEW_CONTROLLER = 2,
  LAUNCHER_VIEW_NETPLAY = 3,
  LAUNCHER_VIEW_MODS = 4,
  LAUNCHER_VIEW_ASSIST = 5,
  LAUNCHER_VIEW_CREDITS = 6,
  LAUNCHER_VIEW_LOBBY = 7,
  LAUNCHER_VIEW_NETPLAY_MODE = 8,
  LAUNCHER_VIEW_NETPLAY_SIGN_IN = 9,
};
extern const char* const kViewNames[kLauncherNamedViews];

enum LauncherExitAction : int {
  LAUNCHER_EXIT_RUNNING = 0,
  LAUNCHER_EXIT_PLAY = 1,
  LAUNCHER_EXIT_QUIT = 2,
  LAUNCHER_EXIT_RELAUNCH = 3,
};

struct LauncherPadButton {
  const char* name;
  s32 id;
};

// One pad mode a profile offers; the launcher reads only its value.
struct LauncherPadMode {
  s32 value;
  s32 button_count;
  const char* name;
  const char* image;
};
static_assert(sizeof(LauncherPadMode) == 24);

constexpr int kProfileCapabilityFlags = 17;

struct LauncherModel;

// One constant record per console family.
struct LauncherSystemProfile {
  const char* id;
  const char* system_name;
  const char* theme_id;
  const char* media_noun;
  const LauncherPadButton* pad_buttons;
  s32 pad_button_count;
  const char* pad_image;
  const char* pad_image_analog;
  const char* pad_image_digital;
  s32 max_players;
  s32 flag_a;
  s32 capture_kind;
  const LauncherPadMode* pad_modes;
  s32 pad_mode_count;
  s32 input_bindings_title;
  const s32* bind_order;
  s32 bind_rows;
  s32 bind_cols;
  s32 paks_follow_players;
  s32 flag_b;
  s32 save_kind;
  s32 save_slots;
  s32 sample_blocks;
  s32 capabilities[kProfileCapabilityFlags];
  s32 ws_cells_offered;
  s32 flag_c;
  s32 verify_required;  // the media is a disc the host verifies; it is never hashed
  int (*verify)(LauncherModel* model, RiravuLauncherCDiscVerify* out);
  s32 hotkey_mask;  // 0: the first eleven hotkeys
  const char* const* dashboard_panels;
  s32 dashboard_panel_count;
  const char* const* settings_panels;
  s32 settings_panel_count;
  const char* const* controller_panels;
  s32 controller_panel_count;
  const char* const* screen_kinds;
  s32 screen_kind_count;
  const char* const* media_patterns;
  s32 media_pattern_count;
  const char* media_pattern_desc;
  const char* const* renderer_labels;
  s32 renderer_label_count;
  const char* brand_image;
  const char* wordmark_image;
  s32 sample_rate_hidden;  // the audio card leaves out its "Sample rate" row
};

constexpr int kPsxPadButtonCount = 24;
extern const LauncherPadButton kPsxPadButtons[kPsxPadButtonCount];

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;

// The profile a console name chooses (whole name, any letter case), or null
// for a name no profile carries.
const LauncherSystemProfile* launcher_profile_for_name(const char* system_name);

// What a look at a card file saw: enough to tell a card deleted, replaced,
// rewritten or made read-only since.
struct LauncherCardLook {
  s32 stat_errno;  // 0: the file is there (never looked: all zero)
  u64 dev, ino;
  s64 size, mtime_s, mtime_ns;
  u32 mode;
  s32 write_refusal;
  bool operator==(const LauncherCardLook&) const = default;
};

struct LauncherModel {
  // host texts
  const char* title;
  const char* region;
  const char* system_name;
  // host sidecar name
  const char* sidecar_name;
  // host offer flags, first group
  u8 offer_widescreen, offer_msu1, sram_present, offer_solar, offer_open_launcher_hotkey, in_game,
      offer_integer_scale, offer_hdpack;
  // MSU-1 state
  const char* msu1_patch_note;
  const char* msu1_patch_path;
  u8 msu1_offer_pending, msu1_offer_settled;
  const char* sram_path;  // the game's battery save; null or empty: none
  // password
  const char* password_text_path;
  const char* password_label;
  const char* password_save_path;
  const char* password_save_label;
  s32 password_file_size;
  s32 password_offset;
  char password[kLauncherPasswordMax];
  // light gun
  u8 offer_zapper, zapper_mouse, zapper_crosshair;
  // host callbacks
  RiravuLauncherDiscVerifyFn disc_verify;
  RiravuLauncherMemcardFn memcard_inspect;
  RiravuLauncherBiosVerifyFn bios_verify;
  RiravuLauncherBiosStatusFn bios_status;
  void* bios_status_user;
  u8 host_persists_setup;
  RiravuLauncherPersistSetupFn persist_setup;
  RiravuLauncherPersistDiscsFn persist_discs;
  void* persist_user;
  // codegen block
  RiravuLauncherPrepareDiscFn prepare_disc;
  RiravuLauncherJobFn generate;
  RiravuLauncherBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_progress;
  const char* bios_prepare_done;
  RiravuLauncherJobFn rebuild;
  RiravuLauncherJobFn pgo_optimize;
  RiravuLauncherJobFn fmv_timing;
  const char* action_title;
  const char* action_note;
  const char* generate_title;
  const char* generate_progress;
  const char* generate_done;
  const char* rebuild_progress;
  const char* rebuild_done;
  const char* pgo_progress;
  const char* pgo_done;
  const char* fmv_timing_progress;
  const char* fmv_timing_done;
  u8 offer_generate, offer_rebuild, rebuild_relaunches, generate_required, offer_toolchain;
  u8 codegen_host;
  RiravuLauncherToolchainReadyFn toolchain_ready_fn;
  RiravuLauncherEnsureToolchainFn ensure_toolchain;
  RiravuLauncherUpdateAvailableFn toolchain_update_available_fn;
  RiravuLauncherRepairNoteFn toolchain_repair_note;
  u8 rebuilt_exe;
  char rebuilt_exe_path[kLauncherPathMax];
  // box art and pak ports
  const char* boxart_path;
  s32 pak_ports;
  RiravuLauncherPakProbeFn pak_probe;
  char pak_desc[kLauncherPaks][kLauncherPakDescBytes];
  u8 pak_described[kLauncherPaks];
  // audio, renderer, internal resolution lists
  const char* const* audio_devices;
  s32 audio_device_count;
  const char* const* renderer_labels;
  const char* const* renderer_ids;
  s32 renderer_count;
  const char* renderer_note;
  const char* const* internal_resolution_labels;
  const s32* internal_resolution_values;
  s32 internal_resolution_count;
  const char* internal_resolution_note;
  // offer flags, second group
  u8 offer_dynamic_resolution, offer_mouse, offer_gyro, offer_sharp_scaling, offer_affine_filter,
      offer_frame_blend, offer_run_ahead, offer_shaders;
  // netplay
  u8 netplay_available;
  u8 netplay_views_entered;
  RiravuLauncherViewHookFn netplay_view_hook;
  const char* const* netplay_display_names;
  s32 netplay_display_count;
  const RiravuLauncherCNetplayCallbacks* netplay_callbacks;
  const RiravuLauncherCModProvider* mod_provider;
  // mod view state
  s32 mod_selected_feature;
  s32 mod_selected_package;
  u8 mod_tab;
  char mod_search[96];
  char mod_status[256];
  // ROM patch
  u8 offer_rom_patch;
  const char* rom_patch_note;
  const char* rom_patch_exts;
  RiravuLauncherOtherFn rom_patch_apply;
  char rom_patch_status[256];
  char patched_rom_path[kLauncherPathMax];
  char patched_rom_sha1[41];
  // Where patched ROMs are kept, and the SHA-1 text the patched ROM must have
  // (null or empty: any); set by the cartridge host that offers patching.
  const char* rom_patch_cache_dir;
  const char* rom_patch_expected_sha1;
  // aspect, layout, assist
  const char* const* aspect_names;
  s32 aspect_count;
  u8 aspect_experimental;
  const char* aspect_title;
  const char* aspect_note;
  u8 offer_adaptive_view;
  const char* const* display_layouts;
  s32 display_layout_count;
  u8 offer_assist, offer_assist_bindings;
  const char* assist_text;
  const char* credits_text;
  const char* const* assist_names;
  s32 assist_count;
  s32 assist_pad_action;  // 0-based action whose pad binding is a button mask, -1 none
  const char* const* assist_keymap_keys;  // per action: its config.ini KeyMap key, or null
  const char* skip_launcher_note;         // the host's skip-launcher text, or null
  s32 assist_default_keys[kLauncherAssistSlots];
  s32 assist_default_pads[kLauncherAssistSlots];
  s32 fast_forward_min, fast_forward_max;
  // players
  s32 players;
  // ROM identity
  u32 rom_crc32;
  u8 rom_crc32_set;
  const u8 (*rom_sha256)[32];
  size_t rom_sha256_count;
  const char* const* rom_sha1;
  size_t rom_sha1_count;
  // input offers
  u8 offer_input_sources, offer_pad_modes;
  s32 default_pad_mode;
  u8 hide_controller_panel, hide_key_bindings;
  s32 aspect_offer_bits;
  u8 offer_window_size, offer_renderer, offer_internal_resolution, offer_antialiasing, offer_texture_filter,
      offer_fmv_filter, offer_screen_kind, offer_scanlines;
  u8 antialiasing_switch;  // the host's antialiasing is Off/On only
  const char* const* media_patterns;
  s32 media_pattern_count;
  const char* media_pattern_desc;
  const char* bios_noun;
  const char* const* bios_patterns;
  s32 bios_pattern_count;
  const char* bios_pattern_desc;
  u8 offer_frame_interpolation, offer_spu_hq, offer_rewind, offer_vsync_modes, offer_skip_fmv,
      offer_perspective_texturing, uses_bios, offer_deadzone, offer_identity, offer_virtual_stylus,
      offer_display_aspect, reserved0;
  const char* identity_text;
  // media
  const char* media_noun;
  const char* const* languages;
  s32 language_count;
  const LauncherSystemProfile* profile;
  u8 media_set;
  char media_path[kLauncherMediaPathMax];
  // The disc remembered (or given) at the window's opening that was not
  // there: said beside "No disc selected"; "" when none was missing.
  char media_gone[kLauncherSidecarLineMax];
  char media_sha1[41];
  char media_name[128];
  char media_size[48];
  u8 crc_match, sha256_match, sha1_match;
  // disc slots
  const RiravuLauncherCDisc* discs;
  s32 disc_slots;     // 0..8
  s32 disc_selected;  // -1 none
  char disc_override[kLauncherDiscSlots][kLauncherMediaPathMax];
  char disc_label[kLauncherDiscSlots][32];
  // Where generate reads every disc of the set, each located slot's check:
  // its verdict (0 none) and reason, made for the path kept beside them.
  s32 disc_slot_verdict[kLauncherDiscSlots];
  char disc_slot_checked[kLauncherDiscSlots][kLauncherMediaPathMax];
  char disc_slot_reason[kLauncherDiscSlots][kLauncherMessageMax];
  char disc_set_problem[kLauncherMessageMax + 96];  // the first refused disc, for the wizard
  // Per slot, a later disc booting another serial than the game's: 0 none,
  // 1 the player has not confirmed it is this game's disc, 2 confirmed.
  s32 disc_slot_confirm[kLauncherDiscSlots];
  // Per slot, the serial its disc boots, and the earlier slot holding a disc
  // booting the same one (1 + its index, 0 none) with the reason that
  // refuses it, found anew at each check so that changing the earlier slot
  // frees the later.
  char disc_slot_serial[kLauncherDiscSlots][16];
  s32 disc_slot_same_as[kLauncherDiscSlots];
  char disc_slot_same_reason[kLauncherDiscSlots][96];
  // Per slot, the disc of the set its serial names (0 none), as the set's
  // check read it, and the text saying a slot holds another slot's disc.
  s32 disc_slot_holds[kLauncherDiscSlots];
  char disc_slot_holds_text[kLauncherDiscSlots][64];
  u8 disc_set_confirm;  // Generate waits on the player's answer
  char disc_set_question[kLauncherDiscSlots * 96 + 160];
  // "Find other discs" found none, said until a slot changes.
  u8 disc_search_missed;
  // disc identity
  RiravuLauncherCDiscVerify disc;
  // settings
  RiravuLauncherCSettings settings;
  // defaults
  RiravuLauncherCSettings defaults;
  u8 has_defaults;
  // settings file flag
  u8 settings_file;
  // view and exit
  s32 view;
  s32 exit_action;
  // setup and BIOS
  u8 skip_confirm, pgo_confirm, fmv_timing_confirm, restore_defaults_confirm;
  u8 setup_wizard_open, setup_required;
  // Console-generic wizard offers: finish by itself once setup can, and build
  // from the chosen media instead of asking for a disc file.
  u8 setup_auto_finish, generate_uses_media;
  u8 toolchain_step_done, toolchain_auto_download, toolchain_ready, toolchain_update_available, toolchain_keep;
  // The toolchain check runs on a thread of its own: the readiness probe
  // (tools run, a program compiled), then, for a ready toolchain, the
  // update check, which asks the network. `toolchain_checking` is set until
  // its last answer was taken (launcher_model_poll_toolchain_check),
  // `toolchain_probing` until the readiness was; toolchain_ready reads 0
  // meanwhile.
  u8 toolchain_checking, toolchain_probing;
  char toolchain_version[64];
  char toolchain_notes[64];
  char toolchain_zip_path[kLauncherPathMax];
  // The picked zip's install failed: its row says so until another is picked.
  u8 toolchain_zip_refused;
  u8 bios_ok, bios_image_read, bios_needs_build, bios_not_required, bios_rejected, bios_switch_confirm;
  char bios_status_text[256];
  char bios_pending_path[kLauncherPathMax];
  u8 return_to_wizard, bios_previous_saved, bios_play_prompt;
  char bios_previous_path[kLauncherPathMax];
  // job
  u8 job_busy, build_done;
  float job_progress;  // -1 unknown
  float job_spinner;
  float job_second;    // -1 unset
  char job_title[128];
  char job_status[256];
  char job_error[256];
  u64 job_sequence;  // the job this run started; 0 none
  // A close asked for while a job runs waits for the player's answer; a
  // close that ends the job is recorded for the exit.
  u8 close_confirm, job_stopped_by_close;
  // memory cards
  u8 memcard_valid[2], memcard_inspected[2];
  u16 memcard_used_mask[2];
  u8 memcard_fresh[2];  // the slot's card was just formatted by the launcher
  char memcard_error[2][160];  // why the last "New" card could not be made; "" none
  // Why the slot's card file cannot be used (empty, another size, a folder, a
  // FIFO, its folder gone); "" when it can. Shown in place of its blocks.
  char memcard_problem[2][96];
  // The slot's card file is one card image without the card header: the run
  // uses it as a card that is not formatted.
  u8 memcard_unformatted[2];
  // The slot's card is not there yet (LauncherCardAbsence): the game makes it
  // blank when it starts, with its folder when that is missing too.
  u8 memcard_absent[2];
  // The errno every save to the slot's card would meet (the card made
  // read-only, its folder on a read-only medium); 0 when saves are tried.
  s32 memcard_write_refusal[2];
  // The slot's card file as it was when last inspected, and when the
  // launcher last looked for a change (launcher_model_recheck_memcards).
  LauncherCardLook memcard_look[2];
  u64 memcard_looked_ms;
  // An existing card New chose: formatted only once the player confirms it
  // by name (launcher_model_confirm_new_memcard); "" none waits.
  char memcard_replace[2][kLauncherPathMax];
  // lobby (inert in this program: no netplay table)
  u8 netplay_autostart;
  char netplay_join_target[96];
  char lobby_status[160];
  s32 lobby_kind;  // 1 LAN, 2 online
  s32 lobby_selected;  // -1 none
  u8 lobby_list_pending, lobby_lan_room;
  char lobby_room_address[96];
  s32 lobby_room_size;
  s32 lobby_auto_match;
  char lobby_url[128];
  char lobby_port[16];
  char lobby_host_ip[64];
  char lobby_preferred_ip[64];
  HostAddress lobby_host_ips[kLobbyHostAddresses];
  s32 lobby_host_ip_count;
  char lobby_public_address[64];
  u8 lobby_public_looked_up;
  char lobby_name[96];
  char lobby_password[64];
  u8 host_dialog_open;
  u8 host_lan;  // the lobby the hosting dialog creates is a LAN lobby
  char host_dialog_error[160];
  u8 name_prompt_open;
  char name_prompt_input[64];
  char name_prompt_error[160];
  u8 password_prompt_open;
  char password_input[64];
  u8 automatch_chooser_open;
  u8 lobby_settings_open, lobby_mods_open;
  s32 lobby_input_delay;       // 2..20
  s32 lobby_input_prediction;  // 2..16
  u8 lobby_manual_delay, lobby_manual_prediction, lobby_rollback;
  s32 lobby_multitap_analog;
  char lobby_chat_input[256];
  u8 lobby_chat_refocus;
  s32 lobby_chat_seen;
  char report_message_id[40];
  char report_name[64];
  s32 report_reason;
  char report_note[256];
  u8 report_dialog_open, moderation_window_open;
  s32 netplay_view_size;
  u8 card1_bringable;
  u8 netplay_launch_request[kNetplayLaunchRequestBytes];
  // bindings
  s32 selected_player;
  char pad_name[kLauncherPlayers][64];
  s32 pad_instance_id[kLauncherPlayers];
  u8 capture_active, capture_from_pad, map_all_active, map_all_wait_release, capture_mouse_ok,
      camera_capture_active, assist_capture, hotkey_capture_active;
  s32 capture_index, capture_slot, map_all_step, camera_capture_index, hotkey_capture_index;
  // A pad capture's Back or Start while it is held (button + 1; 0: none), the
  // pad it is on and its press time in SDL ticks: held long enough it cancels
  // or unbinds instead of binding itself.
  u8 capture_hold_button;
  s32 capture_hold_pad;
  u32 capture_hold_since_ms;
  char key_label[kLauncherPlayers][kLauncherPadButtons][kLauncherLabelMax];
  char key2_label[kLauncherPlayers][kLauncherPadButtons][kLauncherLabelMax];
  char pad_label[kLauncherPlayers][kLauncherPadButtons][kLauncherLabelMax];
  char camera_label[12][kLauncherLabelMax];
  char hotkey_label[kLauncherHotkeyLabels][kLauncherLabelMax];
  // The last choice that could not be written to its file, in the player's
  // words (launcher_model_save_failed), or the player files not read
  // (launcher_model_collect_file_notes); a dialog titled by the kind shows
  // it until dismissed.
  char file_notice[kLauncherFileNoticeBytes];
  u8 file_notice_kind;  // LauncherFileNoticeKind
  char file_notice_title[kLauncherNoticeTitleBytes];  // a posted notice's
  // The notice was drawn (the notice dialog or the setup wizard's own
  // words): the player has seen it, and a close does not give it back.
  u8 file_notice_shown;
  // Play was pressed and its notice must be read first: dismissing the
  // notice starts the game (launcher_model_dismiss_file_notice).
  u8 play_after_notice;
};

// Builds the model; `settings` and `config` may be null, `initial_media`
// null or a path. Always 0.
int launcher_model_init(LauncherModel* m, const RiravuLauncherCSettings* settings,
                        const RiravuLauncherCConfig* config, const char* initial_media);
// Sets the media (null, empty, or too long for media_path to hold whole:
// none) and identifies it.
void launcher_model_set_rom(LauncherModel* m, const char* path);
// Copies the working settings into `settings` (when given) and remembers
// verified cartridge media beside the working folder and the executable.
void launcher_model_commit(LauncherModel* m, RiravuLauncherCSettings* settings);
// Tells the player in the window that a choice was not kept: "Your change
// could not be saved: <path>: <reason>", `err` being the errno the failed
// write left (0: no reason known). The latest failure replaces an earlier
// one not yet dismissed.
void launcher_model_save_failed(LauncherModel* m, const char* path, int err);
// Several files of one choice not written (path and errno each): one notice
// names every one with its reason, a line each; a single one reads as above.
void launcher_model_saves_failed(LauncherModel* m, const std::vector<std::pair<std::string, int>>& failed);
// Tells the player in the window the player files refused on reading since
// the last call (player_file_take_notes), as a "Not read" notice. While a
// notice is showing they wait, so none is lost under another. Called every
// frame.
void launcher_model_collect_file_notes(LauncherModel* m);
// A notice for the player from outside the window's own pages (a start-up
// warning, a desktop dialog's refusal), shown in the window's notice box
// once the notices before it are dismissed; posted before the window opens,
// it waits for it. Any thread.
void launcher_notice_post(const char* title, const char* text);
// The posted notices not shown yet, in order, each as title and text; takes
// them (the window is gone and the caller shows them its own way).
std::vector<std::pair<std::string, std::string>> launcher_notice_take_posted();
// A posted notice waiting in the window when it closes, not drawn yet, goes
// back first in line, so the caller's launcher_notice_take_posted still
// shows it; one the window drew is spent and is not shown again.
void launcher_model_give_back_posted_notice(LauncherModel* m);
// Called where the notice's words are drawn.
void launcher_model_file_notice_drawn(LauncherModel* m);
// True while the notice is a choice not written: finishing the setup waits
// for it, and a retry clears it.
bool launcher_model_save_failure_showing(const LauncherModel* m);
// The notice's dialog title: "Not saved", "Not read", "Not started" or a
// posted notice's own.
const char* launcher_file_notice_title(const LauncherModel* m);
// Play went ahead with the mod choices in force although they could not be
// kept on file (`why`, save_failure_text's words): the "Not saved" notice
// says so, and the game starts once the player dismisses it.
void launcher_model_play_with_unsaved_mods(LauncherModel* m, const char* why);
// Play could not start the game with the mod choices (`why`, the mod
// catalogue's reason): the "Not started" notice says why and what to do.
void launcher_model_play_refused_by_mods(LauncherModel* m, const char* why);
// The notice's OK: the notice goes, and a Play waiting for it starts.
void launcher_model_dismiss_file_notice(LauncherModel* m);
// `written` as given; a 0 is told as above with the errno the write left, so
// nothing may run between the write and this call.
int launcher_model_saved(LauncherModel* m, int written, const char* path);
// Views above 9 are ignored.
void launcher_model_set_view(LauncherModel* m, int view);
// The last check's result, 0 on failure.
int launcher_model_refresh_bios_status(LauncherModel* m);
void lm_inspect_memcard(LauncherModel* m, int slot);
void launcher_model_password_reload(LauncherModel* m);
// Accessory ports the dashboard shows, 0..4.
int launcher_model_pak_ports(const LauncherModel* m);
// Seats of a netplay room, 2..8.
int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan);
void launcher_model_apply_renderer_settings(LauncherModel* m);
void launcher_model_apply_internal_resolution_settings(LauncherModel* m);

// Steps of the settings cycles that start-up also checks stored values
// against; the rewind steps are the ones settings.toml's reader keeps.
inline constexpr s32 kLauncherRewindDepths[] = {50, 100, 150, 200};
inline constexpr s32 kLauncherRewindIntervals[] = {1, 4, 8, 12, 15};
inline constexpr s32 kLauncherWindowWidths[] = {960, 1280, 1600, 1920};
inline constexpr s32 kLauncherInterpFps[] = {0, 90, 120, 144, 165, 240};

template <size_t N>
bool lm_one_of(s32 v, const s32 (&list)[N]) {
  for (s32 x : list)
    if (x == v) return true;
  return false;
}

// The window width the launcher's Window size row shows (and the run then
// uses) for `width`: an offered one as it is, any other (0, the game's own
// default) as the first.
inline s32 launcher_window_width_shown(s32 width) {
  return lm_one_of(width, kLauncherWindowWidths) ? width : kLauncherWindowWidths[0];
}

// Rewind depth outside its steps becomes 50, interval outside its steps 15.
void lm_normalise_rewind(RiravuLauncherCSettings* s);

// 1 when the profile's media is a disc the host verifies instead of hashes.
int lm_verify_required(const LauncherModel* m);
// 1 when every ROM check the host asked for (CRC-32, SHA-256, SHA-1) matched.
int lm_rom_checks_match(const LauncherModel* m);

// Disc slots of a multi-disc set.
int launcher_model_disc_count(const LauncherModel* m);
int launcher_model_disc_selected(const LauncherModel* m);
int launcher_model_disc_number(const LauncherModel* m, int slot);
// The slot holding the set's disc `number` (from 1), else -1.
int launcher_model_disc_slot_of(const LauncherModel* m, int number);
const char* launcher_model_disc_label(LauncherModel* m, int slot);
const char* launcher_model_disc_path(const LauncherModel* m, int slot);
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int slot);
int launcher_model_disc_ready(const LauncherModel* m, int slot);
int launcher_model_discs_ready_count(const LauncherModel* m);
void launcher_model_select_disc(LauncherModel* m, int slot);
void launcher_model_set_disc_path(LauncherModel* m, int slot, const char* path);
// Fills missing slots from files beside the first present disc; how many.
int launcher_model_autofill_sibling_discs(LauncherModel* m);
// Checks each located disc of a set whose every disc generate reads (a disc
// host's set with a generate job and a host check), once per path; the
// selected disc takes the media's check. Called wherever a slot's path or
// the media changes; `read_again` reads every disc anew, as Generate does (an
// image may have been replaced at its path since its check).
void lm_check_disc_set(LauncherModel* m, bool read_again = false);
// Why a disc's check refused it, in a few words ("it boots SLUS-00123,
// expected SCUS-94610").
void lm_disc_refusal_reason(const RiravuLauncherCDiscVerify& v, char* out, size_t size);
// Why slot's disc is refused or warned about, as its row says it ("" none).
const char* lm_disc_slot_reason(const LauncherModel* m, int slot);
// The disc a slot holds when its serial names another slot's disc of the
// set, as "Disc 2 (SCUS-94611)"; "" when it holds its own or is not known.
// Said only: the slot keeps its file.
const char* launcher_model_disc_slot_holds(LauncherModel* m, int slot);
// 1 when the slot's disc was checked and failed (or was not recognised).
int launcher_model_disc_refused(const LauncherModel* m, int slot);
// The first refused disc of the set as a sentence naming it and why; null
// when none is refused.
const char* launcher_model_disc_set_problem(const LauncherModel* m);
// The question Generate asks when later discs boot another serial than the
// game's and the player has not confirmed them, naming each; null when none.
const char* launcher_model_disc_set_question(LauncherModel* m);
// The player's answer: yes confirms those discs and starts Generate.
void launcher_model_disc_set_confirm_answer(LauncherModel* m, int yes);

}  // namespace TrelvanV4
