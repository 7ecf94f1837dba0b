// Resident data packs: verified snapshots of game-disc files (as the mods
// present them) plus data the game module derives from them, kept in memory
// for the session and cached on disk under a digest of the request and of
// the mod plan, so the next run with the same inputs loads instead of
// rebuilding. The game module and the debug server are the only callers;
// every entry point is exported under its plain name and runs on the
// emulation thread.
#pragma once
#include <cstddef>
#include <deque>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/psx_types.h"

struct PSXResidentSink;

// One disc file of a request.
struct PSXResidentInput {
  const char* name;    // the disc reader's path of the file; non-empty
  u32 size;            // expected byte size of the stock file; 0: not checked
  const char* sha256;  // null, or 64 lowercase hex digits of the stock file's sectors
};
static_assert(sizeof(PSXResidentInput) == 24);
static_assert(offsetof(PSXResidentInput, name) == 0);
static_assert(offsetof(PSXResidentInput, size) == 8);
static_assert(offsetof(PSXResidentInput, sha256) == 16);

// Adds derived blobs through psx_resident_emit while the pack is built; 0 fails the prepare.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, u32 file_index, const u8* data, u32 length, int stock,
                                   void* user);

// The request, owned by the caller. Callers built against a longer record
// say so in `size`; only the first kPSXResidentSpecMinSize bytes are read.
struct PSXResidentSpec {
  u32 size;                       // the caller's sizeof; at least kPSXResidentSpecMinSize
  const char* title;              // cache sub-folder and status key: no '.', '/', ':' or '\'
  const char* format;             // cache file prefix: ASCII letters, digits, '.', '_', '-'
  const PSXResidentInput* inputs; // their order gives the pack's file indices
  u32 input_count;                // at least 1
  u32 mode;                       // 0, or 1: a changed stock file fails the prepare
  u32 max_file_bytes;             // per-file read limit; 0: the disc reader's own
  PSXResidentDeriveFn derive;     // may be null
  void* user;                     // handed to derive unchanged
  u32 keep;                       // older packs of the format kept; 0: kResidentDefaultKeep
  u32 reserved;
};
inline constexpr u32 kPSXResidentSpecMinSize = 72;
static_assert(sizeof(PSXResidentSpec) == kPSXResidentSpecMinSize);
static_assert(offsetof(PSXResidentSpec, size) == 0);
static_assert(offsetof(PSXResidentSpec, title) == 8);
static_assert(offsetof(PSXResidentSpec, format) == 16);
static_assert(offsetof(PSXResidentSpec, inputs) == 24);
static_assert(offsetof(PSXResidentSpec, input_count) == 32);
static_assert(offsetof(PSXResidentSpec, mode) == 36);
static_assert(offsetof(PSXResidentSpec, max_file_bytes) == 40);
static_assert(offsetof(PSXResidentSpec, derive) == 48);
static_assert(offsetof(PSXResidentSpec, user) == 56);
static_assert(offsetof(PSXResidentSpec, keep) == 64);
static_assert(offsetof(PSXResidentSpec, reserved) == 68);

// A guest memory range, end exclusive.
struct GuestRange {
  u32 start;
  u32 end;
};
static_assert(sizeof(GuestRange) == 8);

// A prepared pack. Owned by its status entry; the game module only reads it
// through the accessors below.
struct PSXResidentPack {
  struct FileRec {
    u32 lba = 0;          // start sector on the disc the runtime presents
    u32 size = 0;         // file length in bytes
    u32 stored_size = 0;  // size rounded up to whole 2048-byte sectors
    u32 stock = 0;        // 1: matched its expected digest
    u32 blob = 0;
  };
  struct DerivedRec {
    u32 file = 0;  // the file it was derived from
    u32 value = 0;
    u8 tag[16] = {};
    u32 blob = 0;
  };
  struct Blob {
    u64 offset = 0;  // into data; a multiple of kResidentBlobAlign
    u32 size = 0;
    u8 sha256[32] = {};
  };

  std::vector<u8> data;  // every blob; gaps are zero bytes
  std::vector<FileRec> files;
  std::vector<DerivedRec> derived;
  std::vector<Blob> blobs;
  std::vector<u32> lba_index;  // file indices by ascending start LBA
  // The start LBA of each lba_index entry, side by side: the look-up's binary
  // search then walks one small contiguous array instead of the file records.
  std::vector<u32> index_lbas;
  u32 modified_files = 0;      // files whose stock is 0
};

// Exists only while a pack is built; derive callbacks hand it back to psx_resident_emit.
struct PSXResidentSink {
  PSXResidentPack* pack = nullptr;  // not owned
  // Identical contents share one blob.
  std::map<std::array<u8, 32>, u32> blob_index;
  u32 file_count = 0;
  std::string error;  // message of the last failed psx_resident_emit
};

namespace TrelvanV4 {

inline constexpr u32 kResidentSectorBytes = 2048;
inline constexpr u32 kResidentBlobAlign = 16;
// Pack data and whole cache files stay within 2^31 bytes.
inline constexpr u64 kResidentPackLimit = 0x80000000ull;
inline constexpr u32 kResidentDefaultKeep = 3;

// One status entry per title and format, in creation order, for the life of the process.
struct ResidentStatusRecord {
  std::string title;
  std::string format;
  std::string state;
  std::string error;
  std::string path;  // the cache file, empty when there is none
  std::unique_ptr<PSXResidentPack> pack;
  double ms = 0;  // duration of the last prepare
};
// A deque: an entry keeps its address while later ones are added, even by a
// prepare that a derive callback starts for another title.
std::deque<ResidentStatusRecord>& resident_status_records();

// Cache file layout: a 64-byte header, the file, derived and blob tables, the
// tables' digest, then the data.
inline constexpr char kResidentMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
inline constexpr u32 kResidentFileVersion = 1;
inline constexpr u64 kResidentHeaderBytes = 64;
inline constexpr u64 kResidentFileRecBytes = 20;
inline constexpr u64 kResidentDerivedRecBytes = 28;
inline constexpr u64 kResidentBlobRecBytes = 48;
inline constexpr u64 kResidentDigestBytes = 32;
inline constexpr u64 kResidentKeyBytes = 32;

// Bytes of the three tables for these counts.
inline u64 resident_table_bytes(u64 files, u64 derived, u64 blobs) {
  return kResidentFileRecBytes * files + kResidentDerivedRecBytes * derived + kResidentBlobRecBytes * blobs;
}

// Stores bytes as a blob of the sink's pack (shared by digest, 16-byte
// aligned); false with "pack size limit" when the data would pass the limit.
bool resident_store_blob(PSXResidentSink& sink, const u8* bytes, u32 length, u32& blob, std::string& error);
// Rebuilds lba_index and modified_files from the file records.
void resident_build_index(PSXResidentPack& pack);

// The cache file's name in `folder`: format + "-" + 32 hex digits of the key + ".pack".
std::string resident_pack_file_name(const std::string& format, const u8 key[32]);
// True for format + "-" + exactly 32 lowercase hex digits + ".pack".
bool resident_pack_name_of_format(const std::string& file_name, const std::string& format);
// Writes the pack to path + "." + pid + ".tmp" and renames it over path;
// false with the message (the temporary file stays when only the rename failed).
[[nodiscard]] bool resident_write_pack_file(const std::string& path, const PSXResidentPack& pack, const u8 key[32],
                              std::string& error);
// Reads and verifies a cache file against the expected file count and key
// (checks 1 to 8); the disc layout check is the caller's. False leaves `pack` empty.
bool resident_read_pack_file(const std::string& path, u32 file_count, const u8 key[32], PSXResidentPack& pack);
// Removes the oldest packs of the format in the folder beyond `keep`,
// never `current`; errors are ignored.
void resident_prune_packs(const std::string& folder, const std::string& format, const std::string& current,
                          u32 keep);

// Test support: forgets every status entry and the event ring.
SKARVEL_TEST_SEAM void resident_clear_for_tests();

}  // namespace TrelvanV4

// Prepares the pack for the request; null on failure. The pack stays valid
// until the next prepare with the same title and format.
PSX_EXPORT PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
// Adds one derived blob while derive runs: 1, or 0 (sink error set when storing failed).
PSX_EXPORT int psx_resident_emit(PSXResidentSink* sink, u32 file_index, u32 value, const u8* tag, const u8* data,
                                 u32 length);
PSX_EXPORT int psx_resident_file_count(const PSXResidentPack* pack);
PSX_EXPORT const u8* psx_resident_file(const PSXResidentPack* pack, u32 index, u32* size, u32* stored_size);
PSX_EXPORT u32 psx_resident_file_lba(const PSXResidentPack* pack, u32 index);
PSX_EXPORT u32 psx_resident_file_stock(const PSXResidentPack* pack, u32 index);
PSX_EXPORT u32 psx_resident_modified_files(const PSXResidentPack* pack);
// The bytes at sector when one file holds `bytes` bytes from there; else null.
PSX_EXPORT const u8* psx_resident_find_lba(const PSXResidentPack* pack, u32 sector, u32 bytes, u32* file_index);
PSX_EXPORT int psx_resident_derived_count(const PSXResidentPack* pack);
PSX_EXPORT const u8* psx_resident_derived(const PSXResidentPack* pack, u32 index, u32* file, u32* value, u8* tag,
                                          u32* size);
// 1 when the SHA-256 over the guest bytes of the ranges, in order, is `sha256_hex`.
PSX_EXPORT int psx_resident_guest_ranges_match(const GuestRange* ranges, u32 count, const char* sha256_hex);

// Diagnostics for the debug server. Logs one pack access into the event ring
// (`op` must outlive the ring; null or empty is logged as "?").
PSX_EXPORT void psx_resident_record(const char* op, s32 file, u32 lba, u32 bytes, int served);
// JSON reports: 1 when the whole text and its zero fit in `capacity`; else 0
// with the buffer untouched.
PSX_EXPORT int psx_resident_status_json(char* buffer, int capacity);
PSX_EXPORT int psx_resident_events_json(char* buffer, int capacity, u64 frame_lo, u64 frame_hi, u32 max_entries);
