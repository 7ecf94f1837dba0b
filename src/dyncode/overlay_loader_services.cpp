// The overlay loader's services that other subsystems use before the loader
// itself exists: the callback table (zeroed), the architecture tag of native
// caches, dynamic-library access and the system compiler probe.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/process_spawn.h"
#include "dyncode/dyncode_hooks.h"

namespace {

const PsxOverlayCallbacks s_callbacks = {};

void copy_text(char* dst, u32 size, const char* text) {
  if (!dst || size == 0) return;
  std::strncpy(dst, text, size - 1);
  dst[size - 1] = '\0';
}

bool on_search_path(const char* name) { return process_find_on_path(name, std::getenv("PATH"), nullptr); }

}  // namespace

const PsxOverlayCallbacks* overlay_loader_callbacks(void) { return &s_callbacks; }

const char* overlay_loader_arch_abi(void) { return SKARVEL_ARCH_ABI; }

void* psx_overlay_posix_library_open(const char* path, char* error, u32 error_size) {
  void* h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!h) {
    const char* e = dlerror();
    copy_text(error, error_size, e ? e : "unknown dlopen error");
  }
  return h;
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
  return handle && name ? dlsym(handle, name) : nullptr;
}

void psx_overlay_posix_library_close(void* handle) {
  if (handle) dlclose(handle);
}

u32 autocompile_toolchain_available(void) {
  static const u32 s_found = on_search_path("gcc") || on_search_path("cc") || on_search_path("clang");
  return s_found;
}
