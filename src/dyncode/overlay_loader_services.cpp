// The overlay loader's services that other subsystems use: the callback
// table (zeroed until the runtime's entries are filled in), the architecture
// tag of native caches, dynamic-library access, the system compiler probe,
// and library registration with its loaded-library list. Registration
// refuses every library for now, so the list stays empty.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/process_spawn.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"

namespace {

const PsxOverlayCallbacks s_callbacks = {};

void copy_text(char* dst, u32 size, const char* text) {
  if (!dst || size == 0) return;
  std::strncpy(dst, text, size - 1);
  dst[size - 1] = '\0';
}

char s_loaded_paths[MAX_LOADED_DLLS][OVERLAY_PATH_SIZE];
int s_loaded_count = 0;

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

int load_one_dll(const char*, void* handle) {
  psx_overlay_posix_library_close(handle);
  return 0;
}

int overlay_loaded_count(void) { return s_loaded_count; }

int overlay_loaded_path_present(const char* path) {
  if (!path) return 0;
  for (int i = 0; i < s_loaded_count; ++i)
    if (std::strcmp(s_loaded_paths[i], path) == 0) return 1;
  return 0;
}

int overlay_loaded_add(const char* path) {
  if (!path || s_loaded_count >= MAX_LOADED_DLLS) return 0;
  copy_text(s_loaded_paths[s_loaded_count++], OVERLAY_PATH_SIZE, path);
  return 1;
}

void overlay_loaded_reset(void) { s_loaded_count = 0; }
