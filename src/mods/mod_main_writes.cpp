// The committed plan's writes into the main executable.
#include "mods/mod_runtime_hooks.h"

void mod_runtime_on_savestate_loaded(void) {}
