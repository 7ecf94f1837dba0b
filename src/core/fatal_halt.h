// The single stop for guest states that cannot continue, and the trap path
// that records the reason in psx_crash.txt before stopping.
#pragma once
#include "core/psx_types.h"

PSX_EXPORT [[noreturn]] void psx_fatal_halt(const char* message);
PSX_EXPORT [[noreturn]] void trap_crash(const char* message);
