// Forwarders to the game module's five entry points and the binding seam the
// pre-main binder (and the tests) use. Until something is bound the
// forwarders answer as a module with no compiled code would.
#include "core/game_module.h"
#include <dlfcn.h>
#include <cstring>

// Turns an opened library handle into five function pointers and sends the exported calls through
// the table kept here. Resolving looks the names up in this order and fills a caller's table;
// binding then copies that table into the static state, which each forwarder checks before it
// calls. Resolving alone changes no forwarder.
const char* const psx_game_module_symbol_names[PSX_GAME_MODULE_ENTRY_COUNT] = {
    "psx_dispatch_game_compiled", "psx_game_address_in_text", "psx_game_is_function_entry",
    "psx_game_text_native_ok",    "psx_game_text_native_ok_full",
};

static PsxGameModuleEntries s_entries = {};
static int s_bound = 0;

int psx_game_module_bind(const PsxGameModuleEntries* entries) {
  if (entries == nullptr) {
    s_entries = {};
    s_bound = 0;
    return 1;
  }
  // The forwarders test only s_bound, so a table with one null pointer would crash on the first
  // call to it. A refused table leaves the earlier binding in force.
  if (!entries->dispatch_game_compiled || !entries->address_in_text || !entries->is_function_entry ||
      !entries->text_native_ok || !entries->text_native_ok_full) {
    return 0;
  }
  s_entries = *entries;
  s_bound = 1;
  return 1;
}

int psx_game_module_is_bound(void) { return s_bound; }

u32 psx_dispatch_game_compiled(CPUState* ctx, u32 address) {
  return s_bound ? s_entries.dispatch_game_compiled(ctx, address) : 0;
}
u32 psx_game_address_in_text(u32 address) { return s_bound ? s_entries.address_in_text(address) : 0; }
u32 psx_game_is_function_entry(u32 address) { return s_bound ? s_entries.is_function_entry(address) : 0; }
u32 psx_game_text_native_ok(u32 address) { return s_bound ? s_entries.text_native_ok(address) : 0; }
u32 psx_game_text_native_ok_full(u32 address) { return s_bound ? s_entries.text_native_ok_full(address) : 0; }

int psx_game_module_resolve(void* handle, PsxGameModuleEntries* out, const char** missing) {
  void* found[PSX_GAME_MODULE_ENTRY_COUNT];
  for (u32 i = 0; i < PSX_GAME_MODULE_ENTRY_COUNT; ++i) {
    found[i] = handle ? dlsym(handle, psx_game_module_symbol_names[i]) : nullptr;
    if (found[i] == nullptr) {
      if (missing) *missing = psx_game_module_symbol_names[i];
      return 0;
    }
  }
  // Each index matches a position in psx_game_module_symbol_names; reordering one without the
  // other would bind a function under the wrong name. Nothing is written to out until all five are
  // found.
  out->dispatch_game_compiled = reinterpret_cast<PsxGameCompiledFn>(found[0]);
  out->address_in_text = reinterpret_cast<PsxGameAddressFn>(found[1]);
  out->is_function_entry = reinterpret_cast<PsxGameAddressFn>(found[2]);
  out->text_native_ok = reinterpret_cast<PsxGameAddressFn>(found[3]);
  out->text_native_ok_full = reinterpret_cast<PsxGameAddressFn>(found[4]);
  return 1;
}

int psx_game_module_path_beside(const char* exe_path, char* out, u32 out_size) {
  if (exe_path == nullptr || out == nullptr) return 0;
  const char* slash = std::strrchr(exe_path, '/');
  if (slash == nullptr) return 0;
  // The length takes in the slash: "/a/b" has its last one at index 2, so 3 bytes, "/a/", are
  // kept. The terminator is counted in the fit check and copied with the name.
  const size_t dir_len = static_cast<size_t>(slash - exe_path) + 1;
  const size_t name_len = std::strlen(PSX_GAME_MODULE_FILE);
  if (dir_len + name_len + 1 > out_size) return 0;
  std::memcpy(out, exe_path, dir_len);
  std::memcpy(out + dir_len, PSX_GAME_MODULE_FILE, name_len + 1);
  return 1;
}
