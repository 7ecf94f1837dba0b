// Start-up diagnostics the machine core's reports read.
#pragma once
#include "core/psx_types.h"

// Host stack-depth samples as a JSON object; returns the length the
// formatting produced (as snprintf counts).
PSX_EXPORT int stack_profile_json(char* buffer, int size);
