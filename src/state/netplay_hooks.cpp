// Inert self-check services.
#include "state/netplay_hooks.h"

void psx_selfcheck_poll(CPUState*, u32) {}
int psx_selfcheck_enabled(void) { return 0; }
