// Inert mod-runtime services.
#include "mods/mod_runtime_hooks.h"

int psx_mod_function_entry_active(void) { return 0; }

u32 psx_mod_dispatch_guest_function(CPUState*, u32) { return 0; }
void mod_runtime_on_vblank(void) {}
u32 psx_mod_function_entry(CPUState*, u32) { return 0; }
void psx_mod_instruction(CPUState*, u32, u32) {}

