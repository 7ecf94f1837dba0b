// The launcher's setup-wizard wiring for this game (see codegen_startup_hooks.h).
#include "host/codegen/codegen_setup.h"
#include "host/codegen_startup_hooks.h"

#include <string>

#include "host/codegen/codegen_host.h"
#include "host/player_notice.h"

int psx_game_codegen_setup_apply(RiravuLauncherCConfig* config) {
  const int applied = trelvan_codegen_host_apply(config, &kCodegenConfig);
  // The launcher is opening: a project the player named but that is not
  // there is the first thing said, not a surprise after Play.
  const std::string problem = psx_game_codegen_named_root_problem();
  if (!problem.empty()) {
    host_player_notice(PSX_SDL_BOX_WARNING, kNamedProjectNotFoundTitle, problem.c_str());
  }
  return applied;
}

int psx_game_codegen_project_found(void) {
  g_codegen_config = &kCodegenConfig;
  return discover_project_root();
}

const char* psx_game_codegen_project_env(void) { return codegen_project_root_env(&kCodegenConfig); }

const char* psx_game_codegen_force_setup_env(void) { return codegen_force_setup_env(&kCodegenConfig); }

const char* psx_game_codegen_project_root(void) {
  if (!g_project_root[0]) psx_game_codegen_project_found();
  return g_project_root;
}

const char* psx_game_codegen_built_game(void) {
  return codegen_locate_built_game(&kCodegenConfig) ? g_built_exe : "";
}

const char* psx_game_codegen_named_root_problem(void) {
  static std::string s_problem;
  g_codegen_config = &kCodegenConfig;
  s_problem = codegen_named_root_problem();
  return s_problem.c_str();
}

int psx_game_codegen_stop_job(void) { return codegen_stop_running_child(); }

const char* psx_game_codegen_project_files(void) {
  static const std::string files =
      std::string(codegen_root_marker(&kCodegenConfig)) + " and " + codegen_cli_script(&kCodegenConfig);
  return files.c_str();
}
