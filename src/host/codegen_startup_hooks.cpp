// The game's codegen start-up entries (see codegen_startup_hooks.h): this
// game's descriptor handed to the codegen host.
#include "host/codegen_startup_hooks.h"

#include "host/codegen/codegen_entry.h"
#include "host/title_hooks.h"

int psx_game_codegen_forward_if_built(int argc, char** argv) {
  // The hooks read their environment once per process; the report must see
  // them set up even when it is the only thing this run does.
  qv_init_runtime_hook(nullptr);
  return trelvan_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

const char* psx_game_codegen_relaunch(const char* disc_path) { return trelvan_codegen_host_relaunch(&kCodegenConfig, disc_path); }

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { trelvan_codegen_host_relaunch_or_exit(disc_path); }
