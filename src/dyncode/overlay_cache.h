// The native overlay cache as the loader sees it: where the outside compile
// step puts libraries and their `.ranges` manifests, the manifest parser, the
// cache index built by scanning, the lazy manifest index the dispatcher looks
// code up in, the loader's start-up, rescans, publication and the choice of
// compiler backend. Everything read from the cache is outside input: names,
// lines and numbers are checked before use and paths stay inside the cache.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// ---- Layout ------------------------------------------------------------------
constexpr u32 OVERLAY_LIBRARY_ABI = 0x0002001E;      // the word overlay_abi must return
constexpr int OVERLAY_CODEGEN_VERSION = 18;
constexpr u32 OVERLAY_CODEGEN_HASH = 0xD1867BB4;
constexpr u32 OVERLAY_CODEGEN_FLAVOUR = 2;
constexpr u32 OVERLAY_PATH_SIZE = 768;               // every cache path fits in 767 characters
constexpr u32 OVERLAY_SUBDIR_PATH_SIZE = 800;        // sub-directories and manifest paths
constexpr u32 OVERLAY_ROOT_SIZE = 512;
constexpr u32 OVERLAY_GAME_ID_SIZE = 64;
constexpr u8 OVERLAY_TIER_GCC = 2;
constexpr u8 OVERLAY_TIER_TCC = 1;
constexpr u32 OVERLAY_SEG_KUSEG = 0x00000000;
constexpr u32 OVERLAY_SEG_KSEG0 = 0x80000000;
constexpr u32 OVERLAY_SEG_KSEG1 = 0xA0000000;
constexpr u32 OVERLAY_PHYS_LIMIT = 0x800000;         // manifests describe the first 8 MiB only

// ---- Manifests ---------------------------------------------------------------
constexpr int OVERLAY_MAX_RANGES = 16;
// No manifest, index or registration holds more functions than this.
constexpr int OVERLAY_MANIFEST_MAX_FUNCTIONS = 65536;
// Largest `.ranges` file read: room for every function with a few ranges each.
constexpr u64 OVERLAY_MANIFEST_MAX_BYTES = 16ull << 20;

struct ManifestFunction {
  u32 entry;  // full guest address, segment bits included
  u32 crc;    // CRC-32 of the function's code bytes
  u32 valid;  // 1 when created
  u32 range_start[OVERLAY_MAX_RANGES];
  u32 range_len[OVERLAY_MAX_RANGES];
  s32 range_count;
};
static_assert(sizeof(ManifestFunction) == 144);
static_assert(offsetof(ManifestFunction, range_start) == 12);
static_assert(offsetof(ManifestFunction, range_count) == 140);

// Provenance kinds of a manifest header.
constexpr int OVERLAY_PROVENANCE_NONE = 0;
constexpr int OVERLAY_PROVENANCE_HOSTED = 1;
constexpr int OVERLAY_PROVENANCE_ORPHAN = 2;
constexpr int OVERLAY_PROVENANCE_UNKNOWN = -1;

// Parses a `.ranges` file. The array (free()d by the caller) or null when the
// file cannot be read or breaks a rule; outputs may be null.
ManifestFunction* parse_manifest(const char* path, int* count, u64* pair_id, int* pair_present, int* provenance_kind,
                                 u32* segment_base);
int man_structurally_valid(const ManifestFunction* fn);
// Eight hexadecimal characters (either case) → 1 and the value.
int parse_hex8(const char* text, u32* value);
// 1 when every control transfer in the ranges has a plain instruction in its
// delay slot, inside the ranges; 0 when there are no ranges or more than 16.
int ranges_delay_slots_hashed(const u32* starts, const u32* lengths, int count);
// 1 when a physical range lies wholly inside live RAM (after the mirror mask).
int overlay_range_in_ram(u32 physical, u32 length);
// Watches (for page generations) every range that lies wholly inside RAM.
void overlay_watch_ranges(const u32* starts, const u32* lengths, int count);
// Appends link record `link` (owner `owner`) at the tail of one page's list.
template <typename Link>
inline void overlay_page_list_append(Link* links, s32* head, s32* tail, u32 page, s32 link, s32 owner) {
  links[link] = {owner, -1};
  if (tail[page] >= 0)
    links[tail[page]].next = link;
  else
    head[page] = link;
  tail[page] = link;
}
// Running CRC-32 of live RAM over a function's ranges; 0 with *ok = 0 when one
// lies outside RAM.
u32 overlay_ranges_crc(const u32* starts, const u32* lengths, int count, int* ok);

// ---- Cache files -----------------------------------------------------------------
struct PsxOverlayCacheFile {
  const char* name;
  const char* path;
  u32 region;
  u32 crc;
  s64 mtime;
};
// Non-zero return stops the directory scan.
typedef int (*PsxOverlayCacheFileFn)(const PsxOverlayCacheFile* file, void* user);

PSX_EXPORT int psx_overlay_cache_name_parse(const char* name, u32* region, u32* crc);
PSX_EXPORT int psx_overlay_posix_scan_cache_dir(const char* dir, PsxOverlayCacheFileFn fn, void* user);
PSX_EXPORT int psx_overlay_posix_find_other_cache_tag(const char* tier_dir, const char* own_tag, char* out,
                                                      u32 out_size);
// Segment base of the directory that directly holds a library.
u32 overlay_cache_dir_segment(const char* library_path);
// The tier directory "R/G/<tier>/<arch>/<tag>" of the current start-up.
int overlay_cache_tier_dir(const char* tier_name, char* out, u32 size);
void overlay_cache_tag(char* out, u32 size);

// ---- Cache index and lazy index --------------------------------------------------
constexpr int CACHE_IDX_CAP = 4096;
constexpr int LAZY_MAN_CAP = 65536;
constexpr int LAZY_ENTRY_BUCKETS = 65536;
constexpr int LAZY_PAGE_COUNT = 2048;
constexpr int LAZY_RANGE_LINK_CAP = 524288;
constexpr u32 EXACT_ENTRY_BITMAP_WORDS = 65536;

struct CacheIndexEntry {
  u32 region;
  u32 crc;
  u32 segment;
  s64 mtime;
  s32 function_count;
  s32 indexed_manifests;
  u8 tier;
  u8 manifest_indexed;
  u8 load_failed;
  s32 bios_resident;
  s32 suppressed;
  s32 loaded_snapshot;
  s32 already_loaded;
  char path[OVERLAY_PATH_SIZE];
};
static_assert(offsetof(CacheIndexEntry, mtime) == 16);
static_assert(offsetof(CacheIndexEntry, path) == 52);
static_assert(sizeof(CacheIndexEntry) == 824);

constexpr u8 LAZY_VERDICT_MATCH = 0;
constexpr u8 LAZY_VERDICT_MISMATCH = 1;
constexpr u8 LAZY_VERDICT_UNKNOWN = 0xFF;
struct LazyManifest {
  s32 owner;  // cache index entry
  ManifestFunction fn;
  u32 pagegen_sum;
  u8 verdict;
  s32 next_in_bucket;
  s32 next_in_bundle;
};
static_assert(sizeof(LazyManifest) == 164);
struct LazyRangeLink {
  s32 manifest;
  s32 next;
};
static_assert(sizeof(LazyRangeLink) == 8);

int overlay_cache_count(void);
CacheIndexEntry* overlay_cache_entry(int index);
int overlay_lazy_count(void);
const LazyManifest* overlay_lazy_manifest(int index);
// The record itself, for the lazy loader's cached verdict and sum.
LazyManifest* overlay_lazy_manifest_mut(int index);
int overlay_lazy_bucket_head(u32 address);
int overlay_lazy_bundle_head(int cache_index);
int overlay_lazy_page_head(u32 page);
const LazyRangeLink* overlay_lazy_range_link(int index);
int overlay_lazy_link_count(void);
u32 overlay_lazy_bucket(u32 address);
int overlay_exact_entry_test(u32 address);
void overlay_exact_entry_set(u32 address);
// Lazy-manifest overflow flag (set when a lazy table was full at a scan).
PSX_EXPORT int overlay_loader_lazy_manifest_overflow(void);

// Scan callback that fills the index; user data points to the tier (u8).
int add_posix_cache_file(const PsxOverlayCacheFile* file, void* user);
void scan_tier_cache_dirs(const char* tier_name, u8 tier);
void abi_preflight_sweep(const char* dir);
int cache_path_is_bios_resident(const char* library_path);
void scan_cache_dir(void);
void load_bios_resident_shards(void);
// A compile run's libraries: the cache's library files are noted before the
// run starts, and after it ended well every one it added or changed gets its
// build record (the only libraries the loader will open). A library whose
// record cannot be written stays unloaded: how many, and the first one with
// its reason, are returned for the run's report.
struct OverlayBuiltRecords {
  int recorded;
  int refused;
  char first_refusal[OVERLAY_PATH_SIZE + 200];  // "<library> (<reason>)"
};
void overlay_cache_note_before_build(void);
OverlayBuiltRecords overlay_cache_record_built(void);
// Forgets every index entry and lazy record (a fresh start-up).
void overlay_cache_reset(void);
// The loader's root, game id and hash as the scans use them.
void overlay_cache_set_location(const char* root, const char* game_id, u32 config_hash);
const char* overlay_cache_root(void);
const char* overlay_cache_game_id(void);

PSX_EXPORT int overlay_loader_has_cached_crc(u32 region, u32 crc);
PSX_EXPORT void overlay_loader_check_cache(u32 address, u32 length);

// ---- Loaded libraries (registration) ---------------------------------------------
constexpr int MAX_LOADED_DLLS = 4096;
// Registers a library; a passed-in handle is always consumed (kept or closed).
// Candidates registered (> 0), 0 refused, -1 a duplicate of a loaded pair.
PSX_EXPORT int load_one_dll(const char* path, void* handle);
int overlay_loaded_count(void);
int overlay_loaded_path_present(const char* path);
// Enters a path in the loaded-library list; 0 when it is full.
int overlay_loaded_add(const char* path);
SKARVEL_TEST_SEAM void overlay_loaded_reset(void);

// ---- Start-up, rescans, publication ----------------------------------------------
PSX_EXPORT void overlay_loader_init(const char* cache_root, const char* game_id, u32 config_hash);
PSX_EXPORT void overlay_loader_rescan(void);
PSX_EXPORT int overlay_loader_is_active(void);
PSX_EXPORT const char* overlay_loader_last_msg(void);
// Overlay images pre-loaded at start and still pending. This loader loads
// libraries lazily and pre-loads none, so both stay 0; the debug server
// reports them.
extern "C" s64 g_overlay_image_warm_loaded;
extern "C" s64 g_overlay_image_warm_pending;
// An environment switch of the loader: set and not "0".
int overlay_env_switch_on(const char* name);
// Loading of libraries is frozen, or netplay is resimulating.
int overlay_loading_blocked(void);
void loader_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sees every loader message as it is logged (diagnostics and tests); null none.
typedef void (*OverlayLoaderLogTap)(const char* line);
SKARVEL_TEST_SEAM void overlay_loader_set_log_tap(OverlayLoaderLogTap tap);

struct OverlayPublishedHandle;
PSX_EXPORT OverlayPublishedHandle* overlay_loader_prepare_published(const char* path);
PSX_EXPORT int overlay_loader_commit_published(OverlayPublishedHandle* handle);
PSX_EXPORT void overlay_loader_discard_prepared(OverlayPublishedHandle* handle);
int published_path_valid(const char* path, char* canonical_out);
PSX_EXPORT int overlay_path_canonicalize(const char* path, char* out, u32 out_size);

// Backend codes, as overlay_backend_resolve returns them and
// overlay_backend_name names them.
constexpr int OVERLAY_BACKEND_GCC = 1;
constexpr int OVERLAY_BACKEND_AUTO = 2;
constexpr int OVERLAY_BACKEND_TCC = 3;
constexpr int OVERLAY_BACKEND_AUTO_NO_GCC = 4;
PSX_EXPORT int overlay_backend_resolve(const char* wanted, int gcc_available);
PSX_EXPORT const char* overlay_backend_name(int code);
PSX_EXPORT int overlay_backend_active(void);

// Native block list: guest addresses (low 29 bits) never run natively.
constexpr int OVERLAY_NATIVE_BLOCK_CAP = 64;
PSX_EXPORT int overlay_loader_native_block_add(u32 address);
int overlay_native_blocked(u32 address);

// The switches start-up reads once from the environment.
struct OverlayLoaderSwitches {
  u32 hot_native_tally;  // PSX_RUNTIME_PERF_DIAG
  u32 native_off;
  u32 irq_suppress;
  u32 irq_ratelimit;
  u32 irq_budget;
  u32 irq_no_cdrom;
  u32 irq_defer_cdrom;
  u32 irq_post_pump;
  u32 diff_on;
  u32 diff_addr_set;
  u32 diff_addr;
};
extern OverlayLoaderSwitches g_overlay_switches;
// The data-shard directory ("" until set).
PSX_EXPORT void ds_init(const char* cache_root, const char* game_id);
const char* ds_shard_dir(void);
