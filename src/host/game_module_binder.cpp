// Binds the compiled game before main: the module lies beside the executable,
// is opened with immediate binding (so a runtime entry point it needs but the
// executable lacks fails here, not mid-game) and global symbols, and its five
// entry points are handed to the runtime's forwarders. Linked only into the
// product executable: in a library its static initialiser would end every
// test program that links the library.
#include <dlfcn.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include "core/game_module.h"

extern "C" void load_game_module(void) {
  char exe[PSX_GAME_MODULE_PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof exe - 1) std::exit(1);
  exe[n] = '\0';
  char path[PSX_GAME_MODULE_PATH_MAX];
  if (!psx_game_module_path_beside(exe, path, sizeof path)) std::exit(1);

  void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* err = dlerror();
    std::fprintf(stderr, "Skarvel: can't load the game module (%s). Prepare the game again.\n",
                 err ? err : "unknown error");
    std::exit(1);
  }
  PsxGameModuleEntries entries;
  const char* missing = nullptr;
  if (!psx_game_module_resolve(handle, &entries, &missing)) {
    std::fprintf(stderr, "Skarvel: game module is missing %s. Prepare the game again.\n", missing);
    std::exit(1);
  }
  psx_game_module_bind(&entries);
}

namespace {
struct GameModuleBinder {
  GameModuleBinder() { load_game_module(); }
} s_game_module_binder;
}  // namespace
