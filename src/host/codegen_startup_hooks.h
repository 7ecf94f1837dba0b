// The codegen host's early start-up entry: it may answer "--setup-selfcheck"
// with a readiness report and end the process; otherwise start-up goes on.
// Until the codegen host is built this is its least form: it answers nothing
// and returns at once.
#pragma once
#include "core/psx_types.h"

// Start-up ignores the result.
PSX_EXPORT int psx_game_codegen_forward_if_built(int argc, char** argv);
