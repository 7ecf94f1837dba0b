// Least form of the launcher's setup-wizard wiring (see codegen_startup_hooks.h):
// the slots stay zero until the codegen host's setup is wired.
#include "host/codegen_startup_hooks.h"

int psx_game_codegen_setup_apply(RiravuLauncherCConfig* config) {
  (void)config;
  return 0;
}
