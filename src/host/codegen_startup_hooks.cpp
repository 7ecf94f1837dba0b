// Least form of the codegen host's early entry (see codegen_startup_hooks.h).
#include "host/codegen_startup_hooks.h"

int psx_game_codegen_forward_if_built(int argc, char** argv) {
  (void)argc, (void)argv;
  return 0;
}
