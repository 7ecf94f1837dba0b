// The overlay cache on disk and its in-memory indexes: scanning the tier
// directories for libraries, the ABI sweep that keeps stale builds out, the
// lazy manifest index (entry buckets, per-library bundles, per-page lists and
// the exact-entry bitmap) and the eager preload of BIOS-resident libraries.
// All tables are static and sized at their limits, so nothing here allocates
// on the dispatch path; a scan only allocates names and parsed manifests.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_tracking.h"
#include "core/player_file.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"

namespace {

// The ABI word is part of the marker's file name, so a runtime with a different ABI word does not
// find this marker and sweeps the directory again.
constexpr char kAbiMarkerFormat[] = "%s/.abi_%08x.ok";
constexpr char kResidentTag[] = "trelvan bios resident shard v1";
constexpr int kResidentHeadBytes = 255;
constexpr u32 kEntryBucketMul = 31153;
const char* const kSegmentDirs[] = {"seg-kuseg", "seg-kseg1"};

// Only the first s_cache_count slots are live. Lazy records refer to a library by its slot number
// here, so no slot may move while the lazy index is in use.
CacheIndexEntry s_cache_idx[CACHE_IDX_CAP];
int s_cache_count = 0;

LazyManifest s_lazy_man[LAZY_MAN_CAP];
int s_lazy_count = 0;
int s_lazy_overflow = 0;
// The head tables hold record numbers, with -1 for an empty list. Bucket and bundle heads index
// s_lazy_man, while page heads and tails index s_lazy_range_links.
s32 s_lazy_entry_head[LAZY_ENTRY_BUCKETS];
s32 s_lazy_bundle_head[CACHE_IDX_CAP];
s32 s_lazy_page_head[LAZY_PAGE_COUNT];
s32 s_lazy_page_tail[LAZY_PAGE_COUNT];
LazyRangeLink s_lazy_range_links[LAZY_RANGE_LINK_CAP];
int s_lazy_link_count = 0;
// One bit per word of physical address space, set when a function entry lies there. It is only
// ever cleared as a whole, by clear_lazy_index.
u32 s_exact_entry_bitmap[EXACT_ENTRY_BITMAP_WORDS];

char s_root[OVERLAY_ROOT_SIZE];
char s_game_id[OVERLAY_GAME_ID_SIZE];
u32 s_config_hash = 0;

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The library path with ".so" replaced by another suffix; 0 when it does not
// end in ".so" or the result does not fit.
int sibling_path(const char* library, const char* suffix, char* out, u32 size) {
  const size_t n = std::strlen(library);
  // For example, "d/80010000_1234ABCD.so" with the suffix ".ranges" gives
  // "d/80010000_1234ABCD.ranges". The suffix brings its own dot because the three characters cut
  // off include it.
  if (n < 3 || std::strcmp(library + n - 3, ".so") != 0) return 0;
  const int w = std::snprintf(out, size, "%.*s%s", int(n - 3), library, suffix);
  return w > 0 && u32(w) < size;
}

// The path is compared as well as region and CRC, because a library of the same name can sit in
// several tier or segment folders and each copy has its own entry.
int find_entry(const char* path, u32 region, u32 crc) {
  for (int i = 0; i < s_cache_count; ++i)
    if (s_cache_idx[i].region == region && s_cache_idx[i].crc == crc && std::strcmp(s_cache_idx[i].path, path) == 0)
      return i;
  return -1;
}

// The last entry moves into the freed slot, so the order changes and slot numbers held elsewhere
// go stale. That is why removals belong before the lazy index is built. An index of -1 from
// find_entry is ignored.
void remove_entry(int i) {
  if (i < 0 || i >= s_cache_count) return;
  s_cache_idx[i] = s_cache_idx[--s_cache_count];
}

bool is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The records themselves are not wiped: zero counts and heads of -1 make them unreachable. The
// bitmap also loses the bits of registered candidates, which the caller must mark again.
void clear_lazy_index() {
  std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
  s_lazy_count = 0;
  s_lazy_overflow = 0;
  s_lazy_link_count = 0;
  std::fill(std::begin(s_lazy_entry_head), std::end(s_lazy_entry_head), -1);
  std::fill(std::begin(s_lazy_bundle_head), std::end(s_lazy_bundle_head), -1);
  std::fill(std::begin(s_lazy_page_head), std::end(s_lazy_page_head), -1);
  std::fill(std::begin(s_lazy_page_tail), std::end(s_lazy_page_tail), -1);
}

// Adds one function of entry `owner` to the lazy index; false when a table
// is full.
bool index_function(int owner, const ManifestFunction& fn) {
  // Ranges of one function can share a page, and this set makes sure the function is linked only
  // once per page however many of its ranges touch it.
  u32 pages[LAZY_PAGE_COUNT / 32];  // one bit per 4 KiB page
  static_assert(sizeof pages * 8 == LAZY_PAGE_COUNT);
  std::memset(pages, 0, sizeof pages);
  int needed = 0;
  u32 lowest = LAZY_PAGE_COUNT, highest = 0;
  for (int r = 0; r < fn.range_count; ++r) {
    // Segment bits are dropped, so pages are physical. A range at 0x80010FF0 of 0x20 bytes becomes
    // 0x10FF0 to 0x1100F and touches pages 0x10 and 0x11, which needs two links. The 64-bit sum
    // keeps the end from wrapping, and pages past the table are clamped to its last one.
    const u32 p = fn.range_start[r] & 0x1FFFFFFFu;
    const u32 first = std::min<u32>(p >> 12, LAZY_PAGE_COUNT - 1);
    const u32 last = std::min<u32>(u32((u64(p) + fn.range_len[r] - 1) >> 12), LAZY_PAGE_COUNT - 1);
    lowest = std::min(lowest, first);
    highest = std::max(highest, last);
    for (u32 pg = first; pg <= last; ++pg) {
      if (pages[pg >> 5] & (1u << (pg & 31))) continue;
      pages[pg >> 5] |= 1u << (pg & 31);
      ++needed;
    }
  }
  // Room for the record and all its links is checked before anything is written, so a refused
  // function leaves no half-made record or list behind.
  if (s_lazy_count >= LAZY_MAN_CAP || s_lazy_link_count + needed > LAZY_RANGE_LINK_CAP) return false;

  overlay_exact_entry_set(fn.entry);
  const int m = s_lazy_count++;
  LazyManifest& lm = s_lazy_man[m];
  // The record holds its own copy of the function, because index_manifest frees the parsed array
  // once it is done.
  lm.owner = owner;
  lm.fn = fn;
  lm.pagegen_sum = 0;
  lm.verdict = LAZY_VERDICT_UNKNOWN;
  const u32 bucket = overlay_lazy_bucket(fn.entry);
  // New records go in front of both the bucket and the bundle chain, so a walk meets the latest
  // indexed function first.
  lm.next_in_bucket = s_lazy_entry_head[bucket];
  s_lazy_entry_head[bucket] = m;
  lm.next_in_bundle = s_lazy_bundle_head[owner];
  s_lazy_bundle_head[owner] = m;
  ++s_cache_idx[owner].indexed_manifests;

  overlay_watch_ranges(fn.range_start, fn.range_len, fn.range_count);
  // This walks the marked pages between the lowest and highest seen, using exactly the number of
  // links counted above. With no ranges, lowest stays at the page count and the loop does not run.
  for (u32 pg = lowest; pg <= highest && pg < LAZY_PAGE_COUNT; ++pg) {
    if (!(pages[pg >> 5] & (1u << (pg & 31)))) continue;
    overlay_page_list_append(s_lazy_range_links, s_lazy_page_head, s_lazy_page_tail, pg, s_lazy_link_count++, m);
  }
  return true;
}

// Reads one entry's manifest into the lazy index; false when a lazy table
// overflowed and the scan must stop.
bool index_manifest(int i) {
  CacheIndexEntry& e = s_cache_idx[i];
  // The counters are cleared before any early return, so an entry whose manifest is absent,
  // unreadable or refused ends with no functions. Those returns give true because the scan may go
  // on with the next entry; only a full table gives false.
  e.function_count = 0;
  e.indexed_manifests = 0;
  e.manifest_indexed = 0;
  char manifest[OVERLAY_SUBDIR_PATH_SIZE];
  if (!sibling_path(e.path, ".ranges", manifest, sizeof manifest)) return true;
  int count = 0;
  u32 segment = 0;
  ManifestFunction* fns = parse_manifest(manifest, &count, nullptr, nullptr, nullptr, &segment);
  if (!fns) return true;
  // A refused entry keeps a function count of 0, so both overlay_loader_has_cached_crc and the
  // resident preload pass it over.
  if (segment != e.segment) {
    loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", manifest, segment,
               e.segment);
    std::free(fns);
    return true;
  }
  e.manifest_indexed = 1;
  // This counts every parsed function, while indexed_manifests counts only those that reached the
  // index. Equal counts mean a complete bundle: five functions with one invalid give 5 against 4,
  // and the library is then neither reported as cached nor preloaded.
  e.function_count = count;
  bool room = true;
  for (int k = 0; k < count && room; ++k)
    if (fns[k].valid && fns[k].range_count >= 1) room = index_function(i, fns[k]);
  std::free(fns);
  return room;
}

struct SweepTally {
  int rejected = 0;
  int kept = 0;
};

// Opens the library and asks it for its ABI word; a library without the symbol counts as word 0. A
// rejected file stays on disk and only leaves the index. The result is 0 in both cases, so the
// sweep goes on through the whole directory.
int posix_abi_sweep_file(const PsxOverlayCacheFile* file, void* user) {
  SweepTally* tally = static_cast<SweepTally*>(user);
  char error[OVERLAY_SUBDIR_PATH_SIZE + 128];
  void* lib = psx_cache_library_open(file->path, error, sizeof error);
  bool keep = false;
  if (!lib) {
    loader_log("ABI preflight rejecting unloadable %s: %s", file->path, error);
  } else {
    using AbiFn = u32 (*)(void);
    AbiFn abi = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
    const u32 word = abi ? abi() : 0;
    psx_overlay_posix_library_close(lib);
    keep = word == OVERLAY_LIBRARY_ABI;
    if (!keep) loader_log("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", file->path, word, OVERLAY_LIBRARY_ABI);
  }
  if (keep) {
    ++tally->kept;
  } else {
    ++tally->rejected;
    // A file that never got a slot, because the index was full, gives -1 here, which remove_entry
    // ignores.
    remove_entry(find_entry(file->path, file->region, file->crc));
  }
  return 0;
}

// Identity of a library file, to tell which ones a compile run wrote.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  off_t size;
  s64 mtime_ns;
  bool operator==(const FileIdentity&) const = default;
};
using CacheFiles = std::map<std::string, FileIdentity>;
// Filled by overlay_cache_note_before_build and emptied by overlay_cache_record_built, so it spans
// one compile run.
CacheFiles s_files_before_build;

int collect_file(const PsxOverlayCacheFile* file, void* user) {
  struct stat st;
  // The directory scan follows symbolic links, but lstat does not, so a link to a library is left
  // out here and never counts as built.
  if (lstat(file->path, &st) == 0 && S_ISREG(st.st_mode))
    (*static_cast<CacheFiles*>(user))[file->path] = {st.st_dev, st.st_ino, st.st_size,
                                                      TrelvanV4::stat_mtime_ns(st)};
  return 0;
}

// Every library file of the folders the loader reads.
CacheFiles cache_files() {
  // The folders match those scan_tier_cache_dirs reads: each tier folder and its segment folders.
  // One that does not exist adds nothing.
  CacheFiles files;
  for (const char* tier : {"gcc", "tcc"}) {
    char dir[OVERLAY_PATH_SIZE];
    if (!overlay_cache_tier_dir(tier, dir, sizeof dir)) continue;
    psx_overlay_posix_scan_cache_dir(dir, collect_file, &files);
    for (const char* sub_name : kSegmentDirs) {
      char sub[OVERLAY_SUBDIR_PATH_SIZE];
      const int w = std::snprintf(sub, sizeof sub, "%s/%s", dir, sub_name);
      if (w > 0 && u32(w) < sizeof sub) psx_overlay_posix_scan_cache_dir(sub, collect_file, &files);
    }
  }
  return files;
}

void scan_one_dir(const char* dir, u8 tier) {
  // Files are indexed first, because the sweep works by removing rejected ones from the index.
  psx_overlay_posix_scan_cache_dir(dir, add_posix_cache_file, &tier);
  abi_preflight_sweep(dir);
}

void print_inventory() {
  std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_count,
               overlay_loader_arch_abi());
  for (int i = 0; i < s_cache_count; ++i) {
    const CacheIndexEntry& e = s_cache_idx[i];
    std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, base_name(e.path), e.region,
                 e.indexed_manifests, e.bios_resident ? ", BIOS-resident" : "");
  }
}

// Called only when the scan left the index empty. It searches the folder above the tag directory
// for a sibling tag that does hold libraries, which tells a mismatched build setup from a cache
// that has not been filled yet.
void report_other_tags() {
  static const struct {
    const char* name;
  } kTiers[] = {{"gcc"}, {"tcc"}};
  char own[64];
  overlay_cache_tag(own, sizeof own);
  for (const auto& t : kTiers) {
    char parent[OVERLAY_PATH_SIZE];
    const int w = std::snprintf(parent, sizeof parent, "%s/%s/%s/%s", s_root, s_game_id, t.name,
                                overlay_loader_arch_abi());
    if (w <= 0 || u32(w) >= sizeof parent) continue;
    char other[256];
    if (psx_overlay_posix_find_other_cache_tag(parent, own, other, sizeof other))
      loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                 "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                 "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --riravuiler/--runtime-include to match THIS "
                 "build's framework.",
                 t.name, own, t.name, other);
  }
}

// Every indexed function of the library must match the code now in RAM; one mismatch refuses the
// whole bundle. An empty chain would count as a match, so callers first check that the bundle is
// complete and has at least one function.
bool bundle_matches_ram(int owner) {
  for (int m = s_lazy_bundle_head[owner]; m >= 0; m = s_lazy_man[m].next_in_bundle) {
    const ManifestFunction& fn = s_lazy_man[m].fn;
    int ok = 0;
    const u32 crc = overlay_ranges_crc(fn.range_start, fn.range_len, fn.range_count, &ok);
    if (!ok || crc != fn.crc || !ranges_delay_slots_hashed(fn.range_start, fn.range_len, fn.range_count)) return false;
  }
  return true;
}

}  // namespace

// ---- Names and directories ---------------------------------------------------

int psx_overlay_cache_name_parse(const char* name, u32* region, u32* crc) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  // The short form is 8 + 1 + 8 + 3 = 20 characters, as in "80010000_1234ABCD.so". The long form
  // adds an underscore and eight more hex digits, making 29.
  if (n != 20 && n != 29) return 0;
  u32 r = 0, c = 0, tag = 0;
  if (!parse_hex8(name, &r) || name[8] != '_' || !parse_hex8(name + 9, &c)) return 0;
  // The third field only has to be valid hex; its value is not handed back.
  if (n == 29 && (name[17] != '_' || !parse_hex8(name + 18, &tag))) return 0;
  if (std::strcmp(name + n - 3, ".so") != 0) return 0;
  // The outputs are written only once the whole name has passed, so a refused name leaves the
  // caller's values untouched.
  if (region) *region = r;
  if (crc) *crc = c;
  return 1;
}

// Looks only at the folder that directly holds the library: "c/seg-kseg1/80010000_1234ABCD.so"
// gives KSEG1. A path without a folder, or with another folder name, counts as KSEG0.
u32 overlay_cache_dir_segment(const char* library_path) {
  const char* slash = library_path ? std::strrchr(library_path, '/') : nullptr;
  if (!slash) return OVERLAY_SEG_KSEG0;
  const char* end = slash;
  while (end > library_path && end[-1] == '/') --end;
  const char* start = end;
  while (start > library_path && start[-1] != '/') --start;
  // Both segment names have nine characters, so this test turns the comparisons below into
  // whole-name matches and keeps a longer name with the same start from passing.
  if (end - start != 9) return OVERLAY_SEG_KSEG0;
  if (strncasecmp(start, "seg-kuseg", 9) == 0) return OVERLAY_SEG_KUSEG;
  if (strncasecmp(start, "seg-kseg1", 9) == 0) return OVERLAY_SEG_KSEG1;
  return OVERLAY_SEG_KSEG0;
}

// A change in the codegen version, its hash, the config hash or the flavour yields another folder
// name, so libraries built under the old values are no longer found. The leading "cg" is what
// psx_overlay_posix_find_other_cache_tag looks for.
void overlay_cache_tag(char* out, u32 size) {
  std::snprintf(out, size, "cg%d_%08x_gc%08x_f%u", OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH, s_config_hash,
                OVERLAY_CODEGEN_FLAVOUR);
}

// The layout is root/game/tier/architecture/tag. On 0 the buffer may hold a cut-off path and must
// not be used.
int overlay_cache_tier_dir(const char* tier_name, char* out, u32 size) {
  char tag[64];
  overlay_cache_tag(tag, sizeof tag);
  const int w = std::snprintf(out, size, "%s/%s/%s/%s/%s", s_root, s_game_id, tier_name, overlay_loader_arch_abi(), tag);
  return w > 0 && u32(w) < size;
}

int psx_overlay_posix_scan_cache_dir(const char* dir, PsxOverlayCacheFileFn fn, void* user) {
  DIR* d = dir ? opendir(dir) : nullptr;
  if (!d) return 0;
  // Names are collected and the directory closed before the first callback. Sorting makes the
  // order, and with it the slot numbers in the index, independent of the order in which the file
  // system lists them.
  std::vector<std::string> names;
  while (const dirent* ent = readdir(d))
    if (psx_overlay_cache_name_parse(ent->d_name, nullptr, nullptr)) names.emplace_back(ent->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  int accepted = 0;
  for (const std::string& name : names) {
    char path[OVERLAY_PATH_SIZE];
    const int w = std::snprintf(path, sizeof path, "%s/%s", dir, name.c_str());
    if (w <= 0 || u32(w) >= sizeof path) continue;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The name and path point into locals of this loop, so a callback must copy what it wants to
    // keep. Region and CRC start at 0 and are filled by the parse below, which this name has
    // already passed once.
    PsxOverlayCacheFile file = {name.c_str(), path, 0, 0, s64(st.st_mtime)};
    psx_overlay_cache_name_parse(file.name, &file.region, &file.crc);
    ++accepted;
    // A nonzero result ends the scan, and the file that caused it is still counted. With a null
    // callback the function only counts libraries.
    if (fn && fn(&file, user)) break;
  }
  return accepted;
}

int psx_overlay_posix_find_other_cache_tag(const char* tier_dir, const char* own_tag, char* out, u32 out_size) {
  DIR* d = tier_dir ? opendir(tier_dir) : nullptr;
  if (!d) return 0;
  int found = 0;
  while (const dirent* ent = readdir(d)) {
    if (std::strncmp(ent->d_name, "cg", 2) != 0 || (own_tag && std::strcmp(ent->d_name, own_tag) == 0)) continue;
    char sub[OVERLAY_PATH_SIZE];
    const int w = std::snprintf(sub, sizeof sub, "%s/%s", tier_dir, ent->d_name);
    if (w <= 0 || u32(w) >= sizeof sub || !is_directory(sub)) continue;
    // A tag folder without any library is passed over, so leftover empty folders raise no mismatch
    // report. The first match in directory order is the one named.
    if (psx_overlay_posix_scan_cache_dir(sub, nullptr, nullptr) > 0) {
      if (out && out_size) std::snprintf(out, out_size, "%s", ent->d_name);
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

// ---- Index --------------------------------------------------------------------

int add_posix_cache_file(const PsxOverlayCacheFile* file, void* user) {
  const u8 tier = user ? *static_cast<const u8*>(user) : 0;
  u32 region = 0, crc = 0;
  if (!file || !psx_overlay_cache_name_parse(file->name, &region, &crc)) return 0;
  // Known files keep their entry and its load state, so a rescan adds only new ones. This test
  // comes before the capacity check, so rescanning known files in a full index raises no warning.
  if (find_entry(file->path, region, crc) >= 0) return 0;
  if (s_cache_count >= CACHE_IDX_CAP) {
    loader_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run "
               "interpreted. Raise CACHE_IDX_CAP.",
               CACHE_IDX_CAP, file->path);
    return 1;
  }
  CacheIndexEntry& e = s_cache_idx[s_cache_count++];
  std::memset(&e, 0, sizeof e);
  e.region = region;
  e.crc = crc;
  e.segment = overlay_cache_dir_segment(file->path);
  e.mtime = file->mtime;
  e.tier = tier;
  e.bios_resident = cache_path_is_bios_resident(file->path);
  e.loaded_snapshot = -1;
  std::snprintf(e.path, sizeof e.path, "%s", file->path);
  return 0;
}

// Opens each library of a directory once to check its ABI word, then leaves a marker so that later
// scans need not load them all again.
void abi_preflight_sweep(const char* dir) {
  char marker[OVERLAY_SUBDIR_PATH_SIZE];
  const int w = std::snprintf(marker, sizeof marker, kAbiMarkerFormat, dir, OVERLAY_LIBRARY_ABI);
  if (w <= 0 || u32(w) >= sizeof marker) return;
  if (access(marker, F_OK) == 0) return;
  SweepTally tally;
  psx_overlay_posix_scan_cache_dir(dir, posix_abi_sweep_file, &tally);
  // Rejected files stay on disk and would be indexed again by the next scan. Without a marker that
  // scan sweeps again and drops them again.
  if (tally.rejected > 0) {
    loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", tally.rejected, tally.kept, dir);
    return;
  }
  // Only the file's existence matters, so nothing is written to it. If it cannot be created, the
  // next scan simply repeats the sweep.
  const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) close(fd);
}

int cache_path_is_bios_resident(const char* library_path) {
  char marker[OVERLAY_SUBDIR_PATH_SIZE];
  if (!library_path || !sibling_path(library_path, ".resident", marker, sizeof marker)) return 0;
  // Opening without blocking keeps a named pipe under this name from stalling the scan; the
  // regular-file test below then refuses it.
  const int fd = open(marker, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  char head[kResidentHeadBytes];
  ssize_t n = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, head, sizeof head);
  close(fd);
  // The bytes read have no terminator, so the tag is searched by length and may start anywhere in
  // the part read. A failed or empty read means not resident.
  return n > 0 && memmem(head, size_t(n), kResidentTag, sizeof kResidentTag - 1) ? 1 : 0;
}

void scan_tier_cache_dirs(const char* tier_name, u8 tier) {
  char dir[OVERLAY_PATH_SIZE];
  if (!overlay_cache_tier_dir(tier_name, dir, sizeof dir)) return;
  scan_one_dir(dir, tier);
  // Each segment folder is indexed and swept separately and has its own marker. The folder's name
  // is what later gives its entries their segment.
  for (const char* sub_name : kSegmentDirs) {
    char sub[OVERLAY_SUBDIR_PATH_SIZE];
    const int w = std::snprintf(sub, sizeof sub, "%s/%s", dir, sub_name);
    if (w > 0 && u32(w) < sizeof sub) scan_one_dir(sub, tier);
  }
}

// Both tiers are indexed and swept before the lazy index is built, since a sweep can move entries
// between slots. Entries stay from one scan to the next, while the lazy index is rebuilt from
// nothing.
void scan_cache_dir(void) {
  scan_tier_cache_dirs("gcc", OVERLAY_TIER_GCC);
  scan_tier_cache_dirs("tcc", OVERLAY_TIER_TCC);
  // Asked again for every entry, because a marker file may have appeared or gone since a known
  // library was first indexed.
  for (int i = 0; i < s_cache_count; ++i) s_cache_idx[i].bios_resident = cache_path_is_bios_resident(s_cache_idx[i].path);
  clear_lazy_index();
  overlay_candidates_mark_exact_entries();  // the bitmap is shared with registered candidates
  for (int i = 0; i < s_cache_count; ++i) {
    if (!index_manifest(i)) {
      // The entry that ran out of room keeps fewer indexed functions than parsed ones, so it
      // counts as incomplete. Entries after it are not read in this scan.
      s_lazy_overflow = 1;
      break;
    }
  }
  if (s_cache_count == 0) report_other_tags();
  if (overlay_env_switch_on("PSX_OVERLAY_CACHE_INVENTORY")) print_inventory();
}

// Must run before the compile command starts. Without this snapshot, overlay_cache_record_built
// would take every library in the cache for a new one.
void overlay_cache_note_before_build(void) { s_files_before_build = cache_files(); }

OverlayBuiltRecords overlay_cache_record_built(void) {
  OverlayBuiltRecords out{};
  for (const auto& [path, id] : cache_files()) {
    const auto before = s_files_before_build.find(path);
    // A library of the same path and identity was there before the run and is skipped; a new or
    // rewritten one goes on to be recorded.
    if (before != s_files_before_build.end() && before->second == id) continue;
    char why[160];
    if (psx_cache_library_record(path.c_str(), why, sizeof why)) {
      ++out.recorded;
      continue;
    }
    loader_log("built library %s could not be recorded (%s) -- it stays unloaded", path.c_str(), why);
    // Only the first refusal keeps its text, while the counter goes on for the rest.
    if (out.refused++ == 0) std::snprintf(out.first_refusal, sizeof out.first_refusal, "%s (%s)", path.c_str(), why);
  }
  s_files_before_build.clear();
  return out;
}

void load_bios_resident_shards(void) {
  int libraries = 0, candidates = 0;
  for (int i = 0; i < s_cache_count; ++i) {
    const CacheIndexEntry& e = s_cache_idx[i];
    // Only complete bundles are preloaded. This loop does not compare them with RAM, unlike
    // overlay_loader_has_cached_crc.
    if (!e.bios_resident || e.function_count < 1 || e.function_count != e.indexed_manifests || e.suppressed) continue;
    if (overlay_loaded_path_present(e.path)) continue;
    const int r = load_one_dll(e.path, nullptr);
    if (r > 0) {
      // A positive result is added up as the number of candidates the library brought; zero or
      // less counts as not loaded.
      ++libraries;
      candidates += r;
    }
  }
  if (libraries > 0)
    loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
}

// Several entries can share a region and CRC, for instance one per tier, so the search goes on
// until one matches. The bundle is compared with RAM on each call, so the answer can change as the
// game overwrites code.
int overlay_loader_has_cached_crc(u32 region, u32 crc) {
  for (int i = 0; i < s_cache_count; ++i) {
    const CacheIndexEntry& e = s_cache_idx[i];
    if (!e.manifest_indexed || e.load_failed || e.region != region || e.crc != crc) continue;
    if (e.function_count <= 0 || e.function_count != e.indexed_manifests) continue;
    if (bundle_matches_ram(i)) return 1;
  }
  return 0;
}

// Capture already keeps what a DMA overwrites; the cache needs nothing then.
void overlay_loader_check_cache(u32, u32) {}

// ---- Accessors ----------------------------------------------------------------

int overlay_cache_count(void) { return s_cache_count; }
// The pointer names a slot, not a library: a later sweep may move another entry into it, so it
// should not be kept across a scan.
CacheIndexEntry* overlay_cache_entry(int index) {
  return index >= 0 && index < s_cache_count ? &s_cache_idx[index] : nullptr;
}
int overlay_lazy_count(void) { return s_lazy_count; }
const LazyManifest* overlay_lazy_manifest(int index) {
  return index >= 0 && index < s_lazy_count ? &s_lazy_man[index] : nullptr;
}
LazyManifest* overlay_lazy_manifest_mut(int index) {
  return index >= 0 && index < s_lazy_count ? &s_lazy_man[index] : nullptr;
}
// Only the low 16 bits of the address matter: 0x80010004 gives 4 * 31153 = 124612, cut to 59076,
// and 0x80020004 gives the same. The multiplier is odd, so different low halves never collide, but
// a chain can hold different addresses and its reader must compare entries.
u32 overlay_lazy_bucket(u32 address) { return (address * kEntryBucketMul) & 0xFFFFu; }
// The heads are -1 only once the index was first cleared (the loader's
// start-up); before that they read 0, which names no record while none is
// held, so a head at or past the count is no head.
int overlay_lazy_bucket_head(u32 address) {
  const s32 head = s_lazy_entry_head[overlay_lazy_bucket(address)];
  return head < s_lazy_count ? head : -1;
}
int overlay_lazy_bundle_head(int cache_index) {
  const s32 head = cache_index >= 0 && cache_index < CACHE_IDX_CAP ? s_lazy_bundle_head[cache_index] : -1;
  return head < s_lazy_count ? head : -1;
}
int overlay_lazy_page_head(u32 page) {
  const s32 head = page < u32(LAZY_PAGE_COUNT) ? s_lazy_page_head[page] : -1;
  // A page head numbers a link, not a manifest, so it is checked against the link count.
  return head < s_lazy_link_count ? head : -1;
}
const LazyRangeLink* overlay_lazy_range_link(int index) {
  return index >= 0 && index < s_lazy_link_count ? &s_lazy_range_links[index] : nullptr;
}
int overlay_lazy_link_count(void) { return s_lazy_link_count; }
int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_overflow; }

int overlay_exact_entry_test(u32 address) {
  // Mirrors in different segments share one bit. For 0x80010004 the physical address is 0x10004,
  // which is bit 1 of word 0x200, as each word covers 128 bytes. Unaligned or out-of-range
  // addresses read as not set.
  const u32 p = address & 0x1FFFFFFFu;
  if (p >= OVERLAY_PHYS_LIMIT || (p & 3)) return 0;
  return (s_exact_entry_bitmap[p >> 7] >> ((p >> 2) & 31)) & 1;
}

void overlay_exact_entry_set(u32 address) {
  const u32 p = address & 0x1FFFFFFFu;
  // The same addresses the test refuses are dropped here without notice, which keeps the write
  // inside the bitmap.
  if (p >= OVERLAY_PHYS_LIMIT || (p & 3)) return;
  s_exact_entry_bitmap[p >> 7] |= 1u << ((p >> 2) & 31);
}

// Forgets the libraries and the lazy index but keeps the root, game id and config hash, so a
// following scan reads the same folders.
void overlay_cache_reset(void) {
  s_cache_count = 0;
  clear_lazy_index();
}

// Takes effect for the next path that is built, but does not rescan or drop entries of the old
// location. Null strings become empty, and ones too long for their buffer are cut.
void overlay_cache_set_location(const char* root, const char* game_id, u32 config_hash) {
  std::snprintf(s_root, sizeof s_root, "%s", root ? root : "");
  std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
  s_config_hash = config_hash;
}
const char* overlay_cache_root(void) { return s_root; }
const char* overlay_cache_game_id(void) { return s_game_id; }
