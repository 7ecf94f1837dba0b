// The launcher's setup-wizard wiring for this game (see codegen_startup_hooks.h).
#include "host/codegen/codegen_setup.h"
#include "host/codegen_startup_hooks.h"

int psx_game_codegen_setup_apply(RiravuLauncherCConfig* config) {
  return trelvan_codegen_host_apply(config, &kCodegenConfig);
}
