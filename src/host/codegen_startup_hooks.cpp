// Least forms of the codegen host's start-up entries (see codegen_startup_hooks.h).
#include "host/codegen_startup_hooks.h"

int psx_game_codegen_forward_if_built(int argc, char** argv) {
  (void)argc, (void)argv;
  return 0;
}

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { (void)disc_path; }
