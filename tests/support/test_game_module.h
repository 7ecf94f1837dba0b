// A game module for tests: the five entry points over a small table of
// compiled functions and a text range. Bound in-process through the runtime's
// seam, or built (with the guest functions) into a real shared library.
#pragma once
#include "core/bios_backend.h"
#include "core/game_module.h"
#include "core/psx_types.h"

// Compiled functions the test module can hold.
constexpr u32 kTestGameFunctionCapacity = 64;

extern "C" {

// Forgets the functions and the text range (no text: nothing is claimed).
void test_game_module_reset(void);
// The module's compiled text: physical [lo, hi).
void test_game_module_set_text(u32 lo, u32 hi);
// A compiled function at a guest address (matched physically). 0 when full.
int test_game_module_add(u32 address, PsxGuestFn fn);
// A compiled function that answers only to this exact guest address (its
// other segments' aliases are not function entries). 0 when full.
int test_game_module_add_exact(u32 address, PsxGuestFn fn);
// Compiled functions run through the module so far.
u32 test_game_module_compiled_runs(void);
const PsxGameModuleEntries* test_game_module_entries(void);
// Binds the module in-process through the runtime's seam.
int test_game_module_bind_in_process(void);

}  // extern "C"
