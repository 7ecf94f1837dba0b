#include "host/host_startup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <list>
#include <string>
#include <system_error>
#include <optional>
#include <thread>
#include <vector>

#include "config/config_hash.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/toml_file.h"
#include "core/crash_reports.h"
#include "core/folder_first_use.h"
#include "core/player_file.h"
#include "core/unsaved_files.h"
#include "frontend/app_menu.h"
#include "frontend/audio_pump.h"
#include "frontend/host_frame.h"
#include "frontend/sdl_startup.h"
#include "frontend/skarvo_overlay.h"
#include "host/bios_resolution.h"
#include "host/codegen/codegen_host.h"
#include "host/codegen_startup_hooks.h"
#include "host/command_line.h"
#include "host/host_paths.h"
#include "host/launcher_run.h"
#include "host/player_notice.h"
#include "host/session_bringup.h"
#include "host/session_run.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "launcher/launcher_entry.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"
#include "state/netplay.h"

using namespace TrelvanV4;

const char* g_active_config_path = "";

namespace {

constexpr size_t kStreamBufferSize = 1024;
char s_stdout_buffer[kStreamBufferSize];
char s_stderr_buffer[kStreamBufferSize];

std::string s_active_config_path;

HostOverlayWorkerBody s_overlay_worker_body = host_overlay_worker;

// The audit run, whose status ends the program: which registered plugins no
// manifest under the given folders declares. A declared id that nothing
// registered is reported instead when a plan naming it is resolved.
int run_plugin_audit(int argc, char** argv, int at) {
  std::vector<std::string> dirs;
  for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) dirs.push_back(argv[i]);
  const ModPluginAudit audit = mod_audit_registered_plugins(dirs);
  std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
              static_cast<size_t>(audit.manifests), audit.declared.size(), mod_registered_plugin_ids().size());
  for (const auto& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
  for (const auto& id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
  const bool pass = !dirs.empty() && audit.errors.empty() && audit.undeclared.empty();
  std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}

std::filesystem::path choose_config_path(const HostCommandLine& cli, const char* argv0) {
  if (cli.game_path) {
    const std::filesystem::path given(cli.game_path);
    if (given.has_root_directory()) return given;
    const std::string found = resolve_existing_runtime_path(cli.game_path, argv0);
    return found.empty() ? given : std::filesystem::path(found);
  }
  // A code generator project found (through its variable, the working folder
  // or the executable's) is the game: its configuration is the one read.
  const std::string project = psx_game_codegen_project_root();
  if (!project.empty()) {
    const std::filesystem::path in_project = std::filesystem::path(project) / "game.toml";
    if (host_path_exists(in_project)) return in_project;
  }
  const std::string found = resolve_existing_runtime_path("game.toml", argv0);
  // While the variable names a folder that holds no project, no other project
  // stands in for it: its game.toml would title the window and check discs
  // for a game the player did not name.
  if (!found.empty() && psx_game_codegen_named_root_problem()[0] &&
      looks_like_project_root(std::filesystem::path(found).parent_path().c_str()))
    return {};
  return found;
}

}  // namespace

// Each value held off is recorded as the run's own (g_session_overrides), so
// settings.toml keeps the player's while the run holds the cleared one.
void host_clear_mod_owned_legacy_settings() {
  HostStartupSettings& fs = g_startup_settings;
  SessionSettings& s = g_session_settings;
  SessionOverrides& o = g_session_overrides;
  if (fs.auto_skip_fmv) {
    o.auto_skip_fmv = fs.auto_skip_fmv = 0;
    std::printf("trelvan: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
  }
  if (g_turbo_loads_enabled) {
    o.turbo_loads = g_turbo_loads_enabled = 0;
    std::printf("trelvan: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
  }
  if (fs.frame_interpolation || fs.frame_interpolation_rate) {
    o.frame_interpolation = fs.frame_interpolation = 0;
    o.frame_interpolation_rate = fs.frame_interpolation_rate = 0;
    std::printf("trelvan: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
  }
  if (s.aspect_w != 4 || s.aspect_h != 3) {
    std::printf("trelvan: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", s.aspect_w,
                s.aspect_h);
    s.aspect_w = 4;
    s.aspect_h = 3;
    o.aspect = std::pair<int32_t, int32_t>{4, 3};
  }
}

// "--memcard-dir": relative folders are taken beside the executable.
bool host_apply_memcard_dir_option(const HostCommandLine& cli, const char* argv0, bool create) {
  SessionPaths& sp = g_session_paths;
  if (cli.memcard_dir) {
    std::filesystem::path dir(cli.memcard_dir);
    if (!dir.has_root_directory()) dir = (std::filesystem::path(exe_dir_from_argv(argv0)) / dir).lexically_normal();
    sp.memcard_dir = dir;
    g_session_overrides.memcard_dir = dir;
    sp.card1.clear();
    sp.card2.clear();
    // Looked at only: the folder is made as the card folder is, when the
    // game writes its first card there and only where its parent is. A
    // start that never plays makes nothing; a folder named on a medium
    // that is gone is refused now.
    if (const int refusal = create ? folder_first_use_refusal(dir.string()) : 0) {
      // Before any window: the player hears it in a box, not only on
      // standard error.
      const std::string text = "The memory card folder " + dir.string() + " given by --memcard-dir cannot be used: " +
                               folder_first_use_reason(refusal) + ". Nothing was made there.";
      std::fprintf(stderr, "trelvan: cannot create --memcard-dir %s: %s\n", dir.c_str(),
                   folder_first_use_reason(refusal));
      host_player_notice(PSX_SDL_BOX_ERROR, "Memory card folder not found", text.c_str());
      return false;
    }
    if (create) std::printf("trelvan: CLI writable-state directory = %s\n", dir.c_str());
    // The folder's two cards may be one file (card2.mcd a link to card1.mcd).
    session_cards_say_shared("--memcard-dir", argv0);
  }
  if (sp.memcard_dir.empty()) sp.memcard_dir = exe_dir_from_argv(argv0);
  return true;
}

namespace {

void arm_game_options(const GameConfig& game) {
  GameOptions opts;
  try {
    opts = load_game_options(game.config_path.parent_path() / "game_options.toml");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trelvan: game_options.toml ignored: %s\n", TrelvanV4::toml_short_message(e.what()).c_str());
    return;
  }
  if (opts.options.empty()) return;
  std::vector<u32> addrs;
  std::vector<u8> sizes;
  std::vector<const char*> names;
  std::vector<s32> mins, maxs;
  for (const auto& o : opts.options) {
    addrs.push_back(o.addr);
    sizes.push_back(static_cast<u8>(o.size));
    names.push_back(o.name.c_str());
    mins.push_back(o.has_range ? static_cast<s32>(o.min) : kGameOptionUnboundedMin);
    maxs.push_back(o.has_range ? static_cast<s32>(o.max) : kGameOptionUnboundedMax);
  }
  const std::filesystem::path file =
      g_session_paths.memcard_dir / ((game.id.empty() ? std::string("game") : game.id) + ".options");
  const int count = static_cast<int>(addrs.size());
  game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(), count);
  std::printf("trelvan: game options persistence armed (%d field(s)) -> %s\n", count, file.c_str());
}

HostOverlayWorkerInputs overlay_worker_inputs(const GameConfig& game, const char* argv0) {
  const RuntimeConfig& rt = game.runtime;
  HostOverlayWorkerInputs in;
  in.exe_dir = exe_dir_from_argv(argv0);
  in.project_root = game.project_root;
  in.game_id = game.id;
  in.capture_history = rt.overlay_capture_history != 0;
  in.capture_history_dir = rt.overlay_capture_persist_dir;
  in.config_hash = overlay_codegen_config_hash(game);
  in.native_block = rt.overlay_native_block;
  in.backend = rt.overlay_backend;
  in.config_path = game.config_path;
  in.compile_cmd = rt.overlay_autocompile_cmd;
  in.compile_cmd_given = !rt.overlay_autocompile_cmd.empty();
  in.compile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;
  in.compile_cmd_tcc_given = !rt.overlay_autocompile_cmd_tcc.empty();
  return in;
}

}  // namespace

void host_set_overlay_worker_body(HostOverlayWorkerBody body) {
  s_overlay_worker_body = body ? body : host_overlay_worker;
}

int host_main(int argc, char** argv) {
  std::setvbuf(stdout, s_stdout_buffer, _IOLBF, kStreamBufferSize);
  std::setvbuf(stderr, s_stderr_buffer, _IOLBF, kStreamBufferSize);
  // Past a file-size limit (ulimit -f) a write fails with EFBIG and is said
  // like a full disk; left at its default the signal would end the program
  // mid-write with nothing said and nothing closed.
  std::signal(SIGXFSZ, SIG_IGN);
  std::fprintf(stderr, "trelvan: main() entered\n");
  std::fflush(stderr);
  launcher_boot_timing_mark("host:main_enter");

  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) return run_plugin_audit(argc, argv, i);

  psx_game_codegen_forward_if_built(argc, argv);
  psx_crash_trace_install_handlers();
  launcher_boot_timing_mark("host:crash_handlers");

  PsxNetplayConfig net;
  psx_netplay_config_defaults(&net);
  psx_netplay_apply_env(&net);

  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  HostCommandLine cli;
  std::list<std::string> texts;
  host_parse_command_line(argc, argv, &cli, &net, &texts);
  if (!cli.refusal.empty()) {
    std::fprintf(stderr, "trelvan: %s\n", cli.refusal.c_str());
    return 1;
  }
  if (cli.switches.headless || session_env_headless()) g_startup_settings.headless = 1;
  if (cli.switches.hidden_window) g_startup_settings.hidden_context = 1;

  if (cli.verify_menu) {
    // Where the desktop has no application menu layer, the check reports
    // FAILED rather than pretending.
    psx_macos_menu_install();
    if (psx_macos_menu_verify_instantiation() != 0) {
      std::printf("NSMenu instantiation: SUCCESS\n");
      return 0;
    }
    std::fprintf(stderr, "NSMenu instantiation: FAILED\n");
    return 1;
  }

  // Without a display SDL falls back to a driver that draws nowhere: the
  // launcher would wait unseen for ever. Said and stopped before any file of
  // the player's is read or written. The video started here is the run's:
  // the launcher's and the game's windows open on it.
  if (!g_startup_settings.headless && !g_startup_settings.hidden_context && psx_sdl_start_video_shown() < 0)
    return 1;
  // The notices from here to the launcher's close are shown in its window,
  // where a pad closes them; the rest, in boxes, once it is gone.
  std::optional<HostNoticesForWindow> notices_for_window;
  notices_for_window.emplace(host_launcher_switched_on(cli));

  const std::filesystem::path config_path = choose_config_path(cli, argv0);
  s_active_config_path = config_path.string();
  g_active_config_path = s_active_config_path.c_str();
  g_session_paths.config_path = config_path;

  GameConfig game;
  const bool have_game = !config_path.empty();
  HostOverlayWorkerInputs worker_inputs;  // alive until the join below
  if (have_game) {
    // A FIFO given as --game would hold the reader's open for ever.
    if (const std::string refusal = player_path_refusal(config_path.string()); !refusal.empty()) {
      std::fprintf(stderr, "trelvan: failed to load --game %s: %s\n", config_path.c_str(), refusal.c_str());
      return 1;
    }
    try {
      game = load_game_config(config_path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "trelvan: failed to load --game %s: %s\n", config_path.c_str(),
                   TrelvanV4::toml_short_message(e.what()).c_str());
      return 1;
    }
    session_apply_game_config(game);
    if (game.runtime.overlay_cache) worker_inputs = overlay_worker_inputs(game, argv0);
    std::printf("trelvan: loaded game config %s (%s, %s)\n", config_path.c_str(), game.name.c_str(),
                game.id.c_str());
    if (!game.name.empty()) g_session_paths.launcher_title = game.name;
  }
  launcher_boot_timing_mark("host:game_config_done");

  session_apply_settings_file(std::filesystem::path(exe_dir_from_argv(argv0)) / "settings.toml",
                              have_game ? &game : nullptr, cli, argv0);
  // The pause menu saves settings.toml and its preferences beside the file read here.
  skarvo_overlay_set_folder(exe_dir_from_argv(argv0).c_str());
  // The saved volume holds under every renderer, not only where the pause
  // menu is drawn; the launcher and the menu show and change this record.
  host_volume_set(skarvo_overlay_saved_volume());
  host_clear_mod_owned_legacy_settings();
  session_apply_env_overrides();
  if (!host_apply_memcard_dir_option(cli, argv0, true)) return 1;
  if (have_game) arm_game_options(game);
  // What the last run's exit could not write (the game's options, a memory
  // card) was said only where no one looks once the window is gone: the
  // player reads it now, as the launcher's closing failures are read.
  for (const std::string& note : unsaved_files_of_last_run())
    launcher_warning("Not saved", ("At the last exit: " + note).c_str());

  std::string mod_error;
  const std::filesystem::path exe_dir(exe_dir_from_argv(argv0));
  // The BIOS module toolchain lives beside the executable; without its root
  // a known retail dump that is not compiled in could never be prepared,
  // neither from the launcher's check nor at launch.
  bios_set_toolchain_root(exe_dir.string());
  if (!mod_runtime_initialize((exe_dir / "mods").string(), game.id, game.entry_pc, game.exe.string(), &mod_error)) {
    // The Mods page lists nothing then; the player reads why where they look.
    launcher_warning("Mods unavailable",
                     ("The mods could not be loaded, so this run starts without them: " + mod_error).c_str());
  }

  launcher_boot_timing_mark("host:pre_overlay_worker");
  std::exception_ptr worker_error;
  std::thread worker;
  if (have_game && game.runtime.overlay_cache) {
    HostOverlayWorkerBody body = s_overlay_worker_body;
    worker = std::thread([body, &worker_inputs, &worker_error] {
      try {
        body(worker_inputs);
      } catch (...) {
        worker_error = std::current_exception();
      }
    });
  }

  if (host_launcher_requested(cli, have_game ? &game : nullptr, argv0)) {
    launcher_boot_timing_mark("host:before_sdl_init");
    if (psx_sdl_init_video_gamepad()) {
      launcher_boot_timing_mark("host:after_sdl_init");
      const HostLauncherOutcome outcome = host_launcher_run(have_game ? &game : nullptr, cli, &net, argv0, [&] {
        if (worker.joinable()) worker.join();
      });
      if (outcome.exit) {
        if (worker.joinable()) worker.join();
        return outcome.status;
      }
      // The disc and BIOS the player took to Play in the window boot, not
      // the ones the command line named before it (shown there as chosen).
      if (outcome.played) cli.disc_path = cli.bios_path = nullptr;
    } else if (psx_sdl_no_display_met()) {
      if (worker.joinable()) worker.join();
      return 1;
    }
  }
  notices_for_window.reset();

  if (worker.joinable()) worker.join();
  if (worker_error) {
    try {
      std::rethrow_exception(worker_error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "trelvan: overlay cache init failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "trelvan: overlay cache init failed: %s\n", "unknown exception");
    }
    return 1;
  }

  const GameConfig* session_game = have_game ? &game : nullptr;
  if (const int refused = session_bring_up(cli, session_game, &net, argv0)) return refused;
  return session_run(cli, session_game, &net, argv0);
}
