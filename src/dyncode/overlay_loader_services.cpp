// The overlay loader's services that other subsystems use: the callback
// table handed to native overlays and BIOS modules, the architecture tag of
// native caches, dynamic-library access, the system compiler probe, and
// library registration (`load_one_dll`) with its loaded-library list.
//
// A library is outside code: before anything in it runs, its ABI word, pair
// id and every export the manifest promises are checked. A refused library
// is closed and left on disk; nothing here ever deletes or renames a file.
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/process_spawn.h"
#include "core/syscall.h"
#include "core/unknown_dispatch.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_autocompile.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"
#include "dyncode/precise_slice_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "mods/mod_runtime_hooks.h"

namespace {

PsxOverlayCallbacks s_callbacks = {};
const void* s_pgxp_hooks[5] = {};

void copy_text(char* dst, u32 size, const char* text) {
  if (!dst || size == 0) return;
  std::strncpy(dst, text, size - 1);
  dst[size - 1] = '\0';
}

char s_loaded_paths[MAX_LOADED_DLLS][OVERLAY_PATH_SIZE];
int s_loaded_count = 0;
// Flush export of every library that registered a candidate, by slot, and
// the library handles kept open for them.
PsxOverlayFlushFn s_dll_flush[MAX_LOADED_DLLS];
void* s_dll_handle[MAX_LOADED_DLLS];
int s_dll_count = 0;

template <typename T>
const void* addr(T* p) {
  return reinterpret_cast<const void*>(p);
}

void fill_callbacks() {
  s_pgxp_hooks[0] = addr(psx_pgxp_load);
  s_pgxp_hooks[1] = addr(psx_pgxp_store);
  s_pgxp_hooks[2] = addr(psx_pgxp_alu);
  s_pgxp_hooks[3] = addr(psx_pgxp_muldiv);
  s_pgxp_hooks[4] = addr(psx_pgxp_cop2);
  const void* const table[PSX_OVERLAY_CALLBACK_SLOTS] = {
      addr(overlay_dispatch_call_probed),  // 0
      addr(overlay_ci_wrapper),
      addr(overlay_ci_at_wrapper),
      addr(psx_advance_cycles),
      addr(gte_execute),
      addr(psx_syscall),  // 5
      addr(psx_unknown_dispatch),
      nullptr,
      addr(psx_restore_state_escape),
      addr(&g_psx_call_bail),
      addr(&g_psx_bail_first),  // 10
      addr(&g_psx_bail_resolved),
      addr(psx_ws_backdrop_x),
      addr(psx_ws_x_margin),
      addr(psx_ws_sprite_tag),
      addr(psx_ws_backdrop_value),  // 15
      addr(psx_native_bad_entry),
      addr(psx_cyc_load_word_slow),
      addr(psx_cyc_load_half_slow),
      addr(psx_cyc_load_byte),
      addr(psx_cyc_lwc2_read),  // 20
      addr(psx_icache_fetch_fn),
      addr(psx_muldiv_set),
      addr(psx_muldiv_stall),
      addr(psx_mult_latency_s),
      addr(psx_mult_latency_u),  // 25
      addr(psx_gte_stall),
      addr(psx_gte_read),
      addr(psx_slice_block_impl),
      addr(gte_read_data),
      addr(gte_read_ctrl),  // 30
      addr(gte_write_data),
      addr(gte_write_ctrl),
      addr(psx_rfe_mark_escape),
      addr(psx_ws_player_x_bound),
      addr(gte_precision_store_word),  // 35
      addr(psx_ws_depth_bound),
      addr(psx_ws_plane_nx),
      addr(psx_ws_xclip_bound),
      addr(psx_ws_cull_keep_result),
      addr(psx_ws_aspect_cone_result),  // 40
      addr(psx_ws_angle_widen),
      addr(psx_game_text_native_ok),
      addr(s_pgxp_hooks),
      addr(psx_ws_screen_x_bound),
      addr(psx_mod_function_entry),  // 45
      addr(&g_debug_last_store_pc),
      addr(psx_ws_masked_reject),
      addr(psx_ws_nclip_branch),
      addr(psx_ws_cull_scale),
      addr(gte_nclip_exact_sign),  // 50
      addr(psx_mod_instruction),
  };
  std::memcpy(s_callbacks.slot, table, sizeof table);
}

bool component_is(const char* path, const char* word) {
  const size_t n = std::strlen(word);
  for (const char* p = path; *p;) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (size_t(end - p) == n && strncasecmp(p, word, n) == 0) return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

// The cache index entry of a library path (exact match), or -1.
int cache_index_of(const char* path) {
  for (int i = 0; i < overlay_cache_count(); ++i)
    if (std::strcmp(overlay_cache_entry(i)->path, path) == 0) return i;
  return -1;
}

int library_tier(const char* path, const CacheIndexEntry* e) {
  if (e) return e->tier;
  if (component_is(path, "gcc")) return OVERLAY_TIER_GCC;
  if (component_is(path, "tcc")) return OVERLAY_TIER_TCC;
  return 0;
}

// The capacity check of an indexed library before it is opened: one that
// cannot fit is suppressed for the rest of the run, so it is never tried
// again. False when it is refused.
bool indexed_library_fits(CacheIndexEntry* e, int functions) {
  if (!e) return true;
  if (e->suppressed) return false;
  const int free_slots = CAND_CAP - overlay_candidate_count();
  if (free_slots >= functions) return true;
  int lost = functions;
  if (free_slots <= 0) {
    lost = e->indexed_manifests > 0 ? e->indexed_manifests : e->function_count;
    if (lost < 1) lost = 1;
  }
  e->suppressed = 1;
  g_overlay_stats.dropped += u64(lost);
  loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
             "coverage is falling back to the interpreter",
             CAND_CAP, e->path, lost, free_slots > 0 ? free_slots : 0);
  return false;
}

// The library's exports, all present once validate_exports succeeds.
struct LibraryExports {
  void (*init)(const PsxOverlayCallbacks*);
  PsxOverlayFlushFn flush;
};

bool validate_exports(void* lib, const char* path, const ManifestFunction* fns, int count, int pair_present,
                      u64 pair_id, LibraryExports* out) {
  auto abi = reinterpret_cast<u32 (*)(void)>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
  const u32 word = abi ? abi() : 0;
  if (word != OVERLAY_LIBRARY_ABI) {
    loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", path, word,
               OVERLAY_LIBRARY_ABI);
    return false;
  }
  auto pair = reinterpret_cast<u64 (*)(void)>(psx_overlay_posix_library_symbol(lib, "overlay_pair_id"));
  if ((pair != nullptr) != (pair_present != 0) || (pair && pair() != pair_id)) {
    loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
    return false;
  }
  out->init = reinterpret_cast<void (*)(const PsxOverlayCallbacks*)>(
      psx_overlay_posix_library_symbol(lib, "overlay_init"));
  if (!out->init) {
    loader_log("no overlay_init in %s", path);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!psx_overlay_posix_library_entry(lib, fns[i].entry)) {
      loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path, fns[i].entry);
      return false;
    }
  }
  out->flush = reinterpret_cast<PsxOverlayFlushFn>(psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles"));
  if (!out->flush) {
    loader_log("no ABI-v11 cycle flush export in %s", path);
    return false;
  }
  return true;
}

// Steps a to h of one F: the candidate's ranges, watch, CRC and state.
// Returns 1 registered valid, 0 registered stale, -1 not registered.
int register_function(const ManifestFunction& f, void* lib, int tier, int slot) {
  OverlayCandidate c = {};
  c.entry = f.entry & 0x1FFFFFFFu;
  c.segment = f.entry & 0xE0000000u;
  c.fn = reinterpret_cast<OverlayNativeFn>(psx_overlay_posix_library_entry(lib, f.entry));
  c.range_count = f.range_count;
  u32 sum = 0;
  for (int r = 0; r < f.range_count; ++r) {
    c.range_start[r] = f.range_start[r] & 0x1FFFFFFFu;
    c.range_len[r] = f.range_len[r];
  }
  overlay_watch_ranges(c.range_start, c.range_len, c.range_count);
  for (int r = 0; r < f.range_count; ++r) sum += overlay_watch_pagegen_sum(c.range_start[r], c.range_len[r]);
  c.crc = f.crc;
  c.validated_sum = sum;
  int in_ram = 0;
  const u32 live = overlay_ranges_crc(c.range_start, c.range_len, c.range_count, &in_ram);
  if (in_ram) g_overlay_stats.resident_crc = live;
  const bool valid = in_ram && live == f.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count);
  c.state = valid ? OVERLAY_CAND_VALID : OVERLAY_CAND_STALE;
  c.library_slot = slot;
  c.tier = u8(tier);
  c.next = -1;
  if (overlay_candidate_register(c) < 0) return -1;
  return valid ? 1 : 0;
}

}  // namespace

const PsxOverlayCallbacks* overlay_loader_callbacks(void) {
  fill_callbacks();
  return &s_callbacks;
}

const char* overlay_loader_arch_abi(void) { return SKARVEL_ARCH_ABI; }

void* psx_overlay_posix_library_open(const char* path, char* error, u32 error_size) {
  dlerror();
  void* h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!h) {
    const char* e = path ? dlerror() : nullptr;
    copy_text(error, error_size, e ? e : "unknown dlopen error");
  }
  return h;
}

void* psx_overlay_posix_library_open_fd(int fd, const char* path, char* error, u32 error_size) {
#if defined(__linux__)
  if (fd < 0) {
    copy_text(error, error_size, "no open library file");
    return nullptr;
  }
  // The dynamic loader answers a name it has seen before with the library
  // it loaded under that name, opening nothing. Descriptor numbers are used
  // again as soon as they are closed, so each open spells its /proc/self/fd
  // path anew: "./" and "//" both stay in the same folder, and a run of them
  // carries a count no other open in this process has had. The same file
  // opened twice is still one library (the loader also knows files by
  // device and inode).
  static std::atomic<u32> s_opens{0};
  char name[96];
  size_t at = size_t(std::snprintf(name, sizeof name, "/proc/self/fd/"));
  for (u32 n = s_opens.fetch_add(1, std::memory_order_relaxed); n != 0; n >>= 1) {
    std::memcpy(name + at, n & 1 ? "./" : "//", 2);
    at += 2;
  }
  std::snprintf(name + at, sizeof name - at, "%d", fd);
  void* library = psx_overlay_posix_library_open(name, error, error_size);
  // Without /proc the loader finds no file at that name and says so, about
  // a library that is there: the reason is the missing /proc.
  if (!library && access("/proc/self/fd", F_OK) != 0) {
    if (error && error_size)
      std::snprintf(error, error_size, "%s: /proc is not available, so the checked library cannot be opened",
                    path ? path : name);
    return nullptr;
  }
  // The loader's text names what it opened; a reader knows the file by its path.
  const size_t n = std::strlen(name);
  if (!library && error && path && std::strncmp(error, name, n) == 0) {
    const std::string rest(error + n);
    std::snprintf(error, error_size, "%s%s", path, rest.c_str());
  }
  return library;
#else
  // No /proc here: the library is opened by its path again, so a swap of
  // the path between the check and this open is not caught on this system.
  (void)fd;
  return psx_overlay_posix_library_open(path, error, error_size);
#endif
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
  return handle && name ? dlsym(handle, name) : nullptr;
}

void* psx_overlay_posix_library_entry(void* handle, u32 entry) {
  char name[24];
  std::snprintf(name, sizeof name, "func_%08X", entry);
  return psx_overlay_posix_library_symbol(handle, name);
}

void psx_overlay_posix_library_close(void* handle) {
  if (handle) dlclose(handle);
}

int autocompile_toolchain_probe(const char* path_value) {
  if (!path_value || !*path_value) return 0;
  static const char* const kNames[] = {"gcc", "cc", "clang"};
  constexpr size_t kEntryMax = 479;
  const char* p = path_value;
  while (*p) {
    const char* colon = std::strchr(p, ':');
    const size_t n = colon ? size_t(colon - p) : std::strlen(p);
    if (n >= 1 && n <= kEntryMax) {
      for (const char* name : kNames) {
        char path[kEntryMax + 16];
        std::snprintf(path, sizeof path, "%.*s/%s", int(n), p, name);
        // Looked at, never opened: a FIFO of that name would block start-up
        // on open, and a folder or a plain data file is no compiler.
        if (process_is_executable_file(path)) return 1;
      }
    }
    p += n;
    if (*p == ':') ++p;
  }
  return 0;
}

// Probed once: the answer is kept for the process.
u32 autocompile_toolchain_available(void) {
  static const u32 s_found = u32(autocompile_toolchain_probe(std::getenv("PATH")));
  return s_found;
}

int load_one_dll(const char* path, void* handle) {
  if (!path) {
    psx_overlay_posix_library_close(handle);
    return 0;
  }
  if (s_loaded_count >= MAX_LOADED_DLLS) {
    loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
               MAX_LOADED_DLLS, path);
    psx_overlay_posix_library_close(handle);
    return 0;
  }
  const int ci = cache_index_of(path);
  CacheIndexEntry* entry = ci >= 0 ? overlay_cache_entry(ci) : nullptr;
  const int tier = library_tier(path, entry);

  char manifest[OVERLAY_SUBDIR_PATH_SIZE];
  const size_t len = std::strlen(path);
  const bool so = len >= 3 && std::strcmp(path + len - 3, ".so") == 0;
  const int w = std::snprintf(manifest, sizeof manifest, "%.*s.ranges", int(so ? len - 3 : len), path);
  int count = 0, pair_present = 0, kind = OVERLAY_PROVENANCE_NONE;
  u64 pair_id = 0;
  u32 segment = 0;
  ManifestFunction* fns = w > 0 && u32(w) < sizeof manifest
                              ? parse_manifest(manifest, &count, &pair_id, &pair_present, &kind, &segment)
                              : nullptr;
  void* lib = handle;
  auto refuse = [&]() {
    std::free(fns);
    psx_overlay_posix_library_close(lib);
    return 0;
  };
  if (!fns || count <= 0) {
    loader_log("no/empty manifest %s — DLL left to interpreter", manifest);
    return refuse();
  }
  const u32 dir_segment = overlay_cache_dir_segment(path);
  if (dir_segment != segment) {
    loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", manifest,
               segment, dir_segment);
    return refuse();
  }
  const bool known_pair = pair_present && loaded_pair_find(tier, kind, pair_id, fns, count) >= 0;
  if (!known_pair && !indexed_library_fits(entry, count)) return refuse();

  if (!lib) {
    char error[OVERLAY_SUBDIR_PATH_SIZE + 128];
    lib = psx_cache_library_open(path, error, sizeof error);
    if (!lib) {
      loader_log("dlopen(%s) failed: %s", path, error);
      std::free(fns);
      return 0;
    }
  }
  LibraryExports ex = {};
  if (!validate_exports(lib, path, fns, count, pair_present, pair_id, &ex)) return refuse();
  if (pair_present && loaded_pair_find(tier, kind, pair_id, fns, count) >= 0) {
    ++g_overlay_stats.pair_aliases;
    loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
    refuse();
    overlay_loaded_add(path);
    return -1;
  }
  if (s_dll_count >= MAX_LOADED_DLLS) {
    loader_log("overlay DLL owner table full for %s", path);
    return refuse();
  }
  if (CAND_CAP - overlay_candidate_count() < count) {
    g_overlay_stats.dropped += u64(count);
    loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
               "coverage is falling back to the interpreter",
               CAND_CAP, path, count);
    return refuse();
  }

  ex.init(overlay_loader_callbacks());
  const int slot = s_dll_count;
  s_dll_flush[slot] = ex.flush;
  int appended = 0, registered = 0;
  u64 dropped = 0;
  for (int i = 0; i < count; ++i) {
    const ManifestFunction& f = fns[i];
    if ((f.entry & 0x1FFFFFFFu) == 0 || f.range_count <= 0) continue;
    if (overlay_candidate_count() >= CAND_CAP) {
      ++dropped;
      continue;
    }
    if (!man_structurally_valid(&f)) continue;
    const int r = register_function(f, lib, tier, slot);
    if (r < 0) continue;
    ++appended;
    registered += r;
  }
  g_overlay_stats.dropped += dropped;
  g_overlay_stats.registered += registered;
  if (pair_present && appended == count) loaded_pair_commit(tier, kind, pair_id, fns, count);
  std::free(fns);
  if (dropped == 0)
    loader_log("loaded %s -> %d manifest candidates", path, registered);
  else
    loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
               "back to the interpreter. Raise CAND_CAP.",
               CAND_CAP, path, registered, (unsigned long long)dropped);
  // A library whose candidates are all stale still owns them: they point
  // into it and turn valid once RAM matches, so it stays open and listed.
  if (appended == 0) {
    s_dll_flush[slot] = nullptr;
    psx_overlay_posix_library_close(lib);
    return 0;
  }
  s_dll_handle[slot] = lib;
  ++s_dll_count;
  overlay_loader_clear_lazy_miss();
  overlay_loaded_add(path);
  ++g_overlay_stats.libraries_registered;
  return registered;
}

PsxOverlayFlushFn overlay_library_flush(int slot) {
  return slot >= 0 && slot < s_dll_count ? s_dll_flush[slot] : nullptr;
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

void overlay_loaded_reset(void) {
  s_loaded_count = 0;
  for (int i = 0; i < s_dll_count; ++i) {
    psx_overlay_posix_library_close(s_dll_handle[i]);
    s_dll_handle[i] = nullptr;
    s_dll_flush[i] = nullptr;
  }
  s_dll_count = 0;
  overlay_registry_reset();
}
