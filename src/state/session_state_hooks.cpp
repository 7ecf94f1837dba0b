#include "state/session_state_hooks.h"

void psx_selfcheck_init(CPUState*, u32, u32) {}
