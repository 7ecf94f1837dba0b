// Retail BIOS native modules: a player's own dump of a supported console
// BIOS is compiled once, by an outside build script beside the executable,
// into a shared library in the generated-code form, cached per image, loaded,
// checked against this host (ABI tag, code generator hash, exports, its
// descriptor) and registered as a BIOS backend.
#pragma once
#include <cstddef>

#include "core/bios_backend.h"
#include "core/psx_types.h"

constexpr u32 PSX_BIOS_MODULE_ABI = 0x20001;
constexpr u32 PSX_BIOS_MODULE_CODEGEN_HASH = 0xD1867BB4;
constexpr u32 PSX_BIOS_MODULE_LAYOUT = 1;
constexpr u32 PSX_BIOS_MODULE_FLAVOR = 2;
constexpr u32 PSX_BIOS_MODULE_IMAGE_SIZE = 0x80000;
// Longest joined build command (display form).
constexpr size_t PSX_BIOS_MODULE_MAX_COMMAND = 6143;
constexpr size_t PSX_BIOS_MODULE_MESSAGE_BYTES = 512;

extern "C" {

// The host services a module's own dispatcher uses, handed to its init.
struct PsxBiosModuleHostCallbacks {
  u32 size;  // 176
  u32 _pad0;
  const void* arith_overflow;            // psx_arith_overflow
  const void* brk;                       // psx_break
  const void* unaligned_access;          // psx_unaligned_access
  const void* rfe_escape_check;          // psx_rfe_escape_check
  const void* dirty_ram_dispatch;        // dirty_ram_dispatch
  const void* dirty_ram_is_dirty;        // dirty_ram_is_dirty
  const void* dirty_ram_text_native_ok;  // dirty_ram_text_native_ok
  const void* kernel_bless_dispatchable; // psx_kernel_bless_dispatchable
  const void* game_address_in_text;      // psx_game_address_in_text
  const void* game_started;              // fntrace_is_game_started
  const void* fntrace_record;            // fntrace_record
  const void* trace_dispatch;            // debug_server_trace_dispatch
  const void* log_probe;                 // debug_server_log_probe
  const void* segment_miss_record;       // psx_segment_miss_record_kind
  void* hle_hook;                        // &g_psx_bios_hle_hook
  void* dispatch_depth;                  // &g_psx_dispatch_depth
  void* static_hits;                     // &g_dispatch_static_hits
  void* current_func;                    // &g_debug_current_func_addr
  void* bail_flattened;                  // &g_psx_bail_flattened
  void* ram_mask;                        // &g_psx_ram_mask
  void* frame_count;                     // &s_frame_count
};

typedef void (*PsxBiosModuleProgressFn)(void* context, const char* text, float fraction);

// Model name of a supported image, or null (the size must be 0x80000).
PSX_EXPORT const char* psx_bios_module_known_id(u32 crc, u32 size);
// 1 when the cache path fit into buffer (0 for any null or zero argument).
PSX_EXPORT int psx_bios_module_cache_path(const char* root, const char* model, u32 crc, char* buffer, size_t size);
PSX_EXPORT int psx_bios_module_is_cached(const char* bios_path, const char* root);
// 1 when a built-in backend is registered and the toolchain probe succeeds.
PSX_EXPORT int psx_bios_module_supported(const char* root);
PSX_EXPORT void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* context);
PSX_EXPORT const char* psx_bios_module_last_message(void);
PSX_EXPORT void psx_bios_module_fill_callbacks(PsxBiosModuleHostCallbacks* record);
// The registered backend, or null with the reason in error (when given).
PSX_EXPORT const PsxBiosBackend* psx_bios_module_load(const char* path, char* error, size_t error_size);
PSX_EXPORT const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* root, u32 allow_build,
                                                         char* error, size_t error_size);

}  // extern "C"

static_assert(sizeof(PsxBiosModuleHostCallbacks) == 176, "module host record layout");
static_assert(offsetof(PsxBiosModuleHostCallbacks, arith_overflow) == 8);
static_assert(offsetof(PsxBiosModuleHostCallbacks, brk) == 16);
static_assert(offsetof(PsxBiosModuleHostCallbacks, unaligned_access) == 24);
static_assert(offsetof(PsxBiosModuleHostCallbacks, rfe_escape_check) == 32);
static_assert(offsetof(PsxBiosModuleHostCallbacks, dirty_ram_dispatch) == 40);
static_assert(offsetof(PsxBiosModuleHostCallbacks, dirty_ram_is_dirty) == 48);
static_assert(offsetof(PsxBiosModuleHostCallbacks, dirty_ram_text_native_ok) == 56);
static_assert(offsetof(PsxBiosModuleHostCallbacks, kernel_bless_dispatchable) == 64);
static_assert(offsetof(PsxBiosModuleHostCallbacks, game_address_in_text) == 72);
static_assert(offsetof(PsxBiosModuleHostCallbacks, game_started) == 80);
static_assert(offsetof(PsxBiosModuleHostCallbacks, fntrace_record) == 88);
static_assert(offsetof(PsxBiosModuleHostCallbacks, trace_dispatch) == 96);
static_assert(offsetof(PsxBiosModuleHostCallbacks, log_probe) == 104);
static_assert(offsetof(PsxBiosModuleHostCallbacks, segment_miss_record) == 112);
static_assert(offsetof(PsxBiosModuleHostCallbacks, hle_hook) == 120);
static_assert(offsetof(PsxBiosModuleHostCallbacks, dispatch_depth) == 128);
static_assert(offsetof(PsxBiosModuleHostCallbacks, static_hits) == 136);
static_assert(offsetof(PsxBiosModuleHostCallbacks, current_func) == 144);
static_assert(offsetof(PsxBiosModuleHostCallbacks, bail_flattened) == 152);
static_assert(offsetof(PsxBiosModuleHostCallbacks, ram_mask) == 160);
static_assert(offsetof(PsxBiosModuleHostCallbacks, frame_count) == 168);
