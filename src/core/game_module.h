// The compiled game lives outside the program, in a shared library beside the
// executable ("game" plus the platform's library suffix). Before main it is
// opened and its five entry points bound; the runtime's exported forwarders
// below are what the dispatcher and the dynamic-code layer call. Tests bind
// their own in-process module through psx_game_module_bind.
#pragma once
#include "core/psx_types.h"

struct CPUState;

// File name of the game module beside the executable.
#define PSX_GAME_MODULE_FILE "game" SKARVEL_MODULE_SUFFIX

constexpr u32 PSX_GAME_MODULE_ENTRY_COUNT = 5;
// Room for the executable's path while the module path is built.
constexpr u32 PSX_GAME_MODULE_PATH_MAX = 1024;

extern "C" {

typedef u32 (*PsxGameCompiledFn)(CPUState* ctx, u32 address);
typedef u32 (*PsxGameAddressFn)(u32 address);

// The module's five entry points, in the order they are resolved.
struct PsxGameModuleEntries {
  PsxGameCompiledFn dispatch_game_compiled;  // psx_dispatch_game_compiled
  PsxGameAddressFn address_in_text;          // psx_game_address_in_text
  PsxGameAddressFn is_function_entry;        // psx_game_is_function_entry
  PsxGameAddressFn text_native_ok;           // psx_game_text_native_ok
  PsxGameAddressFn text_native_ok_full;      // psx_game_text_native_ok_full
};

// The exported names of the five entry points, in resolution order.
extern const char* const psx_game_module_symbol_names[PSX_GAME_MODULE_ENTRY_COUNT];

// Forwarders: call the bound entry with the same arguments. Before anything is
// bound they answer 0 (no compiled game code, nothing is game text).
PSX_EXPORT u32 psx_dispatch_game_compiled(CPUState* ctx, u32 address);
PSX_EXPORT u32 psx_game_address_in_text(u32 address);
PSX_EXPORT u32 psx_game_is_function_entry(u32 address);
PSX_EXPORT u32 psx_game_text_native_ok(u32 address);
PSX_EXPORT u32 psx_game_text_native_ok_full(u32 address);

// Binding seam: every entry must be non-null, else nothing changes and 0 is
// returned. Null unbinds (the forwarders answer 0 again).
int psx_game_module_bind(const PsxGameModuleEntries* entries);
int psx_game_module_is_bound(void);

// Resolves the five entries from an opened library handle in order; on a
// missing one returns 0 and stores its name in *missing (when not null).
int psx_game_module_resolve(void* handle, PsxGameModuleEntries* out, const char** missing);

// Builds the module path from the executable's path: the text after the last
// '/' is replaced by the module file name. 0 when there is no '/' or it does
// not fit in out_size bytes.
int psx_game_module_path_beside(const char* exe_path, char* out, u32 out_size);

}  // extern "C"
