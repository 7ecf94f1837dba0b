// The launcher's setup-wizard wiring for this game (see codegen_startup_hooks.h).
#include "host/codegen/codegen_setup.h"
#include "host/codegen_startup_hooks.h"

#include <string>

int psx_game_codegen_setup_apply(RiravuLauncherCConfig* config) {
  return trelvan_codegen_host_apply(config, &kCodegenConfig);
}

int psx_game_codegen_project_found(void) {
  g_codegen_config = &kCodegenConfig;
  return discover_project_root();
}

const char* psx_game_codegen_project_env(void) { return codegen_project_root_env(&kCodegenConfig); }

const char* psx_game_codegen_project_files(void) {
  static const std::string files =
      std::string(codegen_root_marker(&kCodegenConfig)) + " and " + codegen_cli_script(&kCodegenConfig);
  return files.c_str();
}
