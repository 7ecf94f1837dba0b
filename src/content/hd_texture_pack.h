// The Hashes.ini texture pack: replacement PNGs named by the CRC-32 of a
// texture as the game uploaded it and of the palette it is drawn with, plus
// the tracking of every VRAM upload the pack has seen, through which a draw
// finds the upload CRC of what it samples.
//
// hd_texture_pack.cpp opens the pack, reads Hashes.ini and answers lookups;
// hd_texture_tracking.cpp keeps the uploads and their cell index;
// hd_texture_tracking_state.cpp saves and loads the tracking blob;
// hd_texture_match.cpp matches draws against uploads and table;
// hd_texture_decode.cpp decodes the replacement PNGs on the pack's worker.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "content/hd_texture_records.h"
#include "core/psx_types.h"

// VRAM in halfwords, and the cell index over it.
constexpr u32 HD_VRAM_WIDTH = 1024;
constexpr u32 HD_VRAM_HEIGHT = 512;
constexpr u64 HD_VRAM_HALFWORDS = u64(HD_VRAM_WIDTH) * HD_VRAM_HEIGHT;
constexpr u32 HD_CELL_SHIFT = 5;  // 32 x 32 halfwords per cell
constexpr u32 HD_CELLS_X = HD_VRAM_WIDTH >> HD_CELL_SHIFT;
constexpr u32 HD_CELLS_Y = HD_VRAM_HEIGHT >> HD_CELL_SHIFT;
constexpr u32 HD_CELL_COUNT = HD_CELLS_X * HD_CELLS_Y;
static_assert(HD_CELL_COUNT == 512);

// The most pieces a rectangle splits into where VRAM wraps.
constexpr u32 HD_MAX_PIECES = 4;

// The decode cache: bytes of decoded pixels it may hold at first, the keys
// that may wait for the worker, and the largest PNG file it reads.
constexpr u64 HD_DECODE_BUDGET_DEFAULT = 0x4000000;  // 64 MiB
constexpr size_t HD_DECODE_QUEUE_MAX = 32;
constexpr u64 HD_DECODE_FILE_MAX = 0x4000000;  // 64 MiB

// The tracking blob's limits.
constexpr u32 HD_TRACKING_MAGIC = 0x31544448;  // "HDT1"
constexpr u32 HD_TRACKING_VERSION = 1;
constexpr u32 HD_TRACKING_MAX_UPLOADS = 8192;
constexpr u32 HD_TRACKING_MAX_FRAGMENTS = 262144;
constexpr u64 HD_TRACKING_MAX_BYTES = 0x800000;
constexpr u64 HD_TRACKING_HEADER_BYTES = 24;
constexpr u64 HD_TRACKING_UPLOAD_BYTES = 20;
constexpr u64 HD_TRACKING_FRAGMENT_BYTES = 12;

// A part of VRAM that still holds its upload's pixels, and where its top-left
// halfword sat in the upload as made.
struct Fragment {
  u32 x, y, w, h;
  u32 src_x, src_y;
};

struct Upload {
  u64 id;
  u32 crc;                          // CRC-32 of the w x h halfwords, row order
  u16 width, height;                // as uploaded: 1..1024, 1..512
  Rect bounds;                      // of the live fragments; 0 x 0 when none
  std::vector<Fragment> fragments;  // disjoint, in the order produced
  std::vector<u16> cells;           // cells the upload is registered under
};

// One replacement of the table; EntryRecord is the same while being built.
struct TableEntry {
  u32 texture_crc, clut_crc;
  std::string path;       // lexically normalised
  std::string ini_value;  // empty when Hashes.ini names none
  bool is_ambiguous;
};
using EntryRecord = TableEntry;

enum DecodeState : u8 { kDecodeQueued = 0, kDecodeDecoding = 1, kDecodeReady = 2, kDecodeFailed = 3 };

struct DecodeItem {
  DecodeState state = kDecodeQueued;
  std::string path;  // a copy: the worker never reads the table
  std::shared_ptr<HdDecodedImage> image;  // only when ready
  u64 bytes = 0;
  u64 stamp = 0;  // when last made ready, requested while ready or acquired
  u64 frame = 0;  // g_hd_texture_frame when last asked for or acquired
  // Failed only for want of room beside the images in use: `bytes` is its
  // size, and `checked` the frame room was last looked for.
  bool waits = false;
  u64 checked = 0;
};

// Shared by the main thread and the pack's worker; the mutex guards every
// field but the thread object, which only the main thread touches.
struct DecodeCache {
  std::mutex lock;
  std::condition_variable wake;
  std::unordered_map<u64, DecodeItem> items;  // key texture_crc << 32 | clut_crc
  std::deque<u64> queue;                      // waiting keys, oldest first
  std::thread worker;                         // started by the first queued key
  u64 budget = HD_DECODE_BUDGET_DEFAULT;
  u64 used = 0;  // bytes of ready items
  u64 stamp_counter = 0;
  bool started = false;
  bool stop = false;
  std::vector<std::string> unsaid;  // notes for the drawing thread to say
  bool cut_said = false;            // the budget's cut is said once a pack
};

// Files the decode workers of all packs began and finished decoding, for
// diagnostics: a finished decode the cache may still have refused.
extern std::atomic<u64> g_hd_texture_decodes_begun;
extern std::atomic<u64> g_hd_texture_decodes_done;

struct HdTexturePack {
  std::string root;             // absolute, lexically normalised
  std::string replacement_dir;  // absolute, lexically normalised
  std::unordered_map<u64, TableEntry> table;  // key texture_crc << 32 | clut_crc
  // Upload tracking.
  std::vector<std::unique_ptr<Upload>> uploads;  // creation order
  std::array<std::vector<u64>, HD_CELL_COUNT> cells;
  std::unordered_map<u64, Upload*> id_map;  // exactly the registered uploads
  Rect bounds{};                            // holds every live fragment
  u64 next_upload_id = 1;                   // never reset by a tracking reset
  // Reused by every invalidation so the per-draw path allocates nothing.
  std::vector<u64> scratch_ids;
  std::vector<Fragment> scratch_fragments;
  std::vector<const Upload*> scratch_emptied;
  // Reused by every draw match.
  std::vector<Rect> scratch_rects;
  std::vector<u64> scratch_candidates;
  std::vector<Fragment> scratch_left, scratch_cut;
  u64 png_files = 0;
  u64 ambiguous = 0;
  u64 ini_keys = 0;
  // What the player should know about the pack's files ("" when nothing),
  // e.g. a Hashes.ini that was not read.
  std::string notes;
  DecodeCache decode;
};

extern "C" {

struct HdTexturePackInfo {
  const char* root;
  const char* replacement_dir;
  u64 png_files;
  u64 replacements;  // usable entries: table size minus ambiguous
  u64 ambiguous;
  u64 ini_keys;
};
static_assert(sizeof(HdTexturePackInfo) == 48);
static_assert(offsetof(HdTexturePackInfo, png_files) == 16);
static_assert(offsetof(HdTexturePackInfo, ini_keys) == 40);

struct HdTextureLookup {
  u32 texture_crc, clut_crc;
  const char* path;       // valid while the pack lives
  const char* ini_value;  // valid while the pack lives
};
static_assert(sizeof(HdTextureLookup) == 24);
static_assert(offsetof(HdTextureLookup, path) == 8);
static_assert(offsetof(HdTextureLookup, ini_value) == 16);

// Opens the pack at root (null or empty: $TRELVAN_HD_TEXTURE_ROOT). 1 with
// the pack in *out_pack, or 0 with *out_pack null and a message in error.
PSX_EXPORT int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error,
                                      size_t error_size);
PSX_EXPORT void hd_texture_pack_destroy(HdTexturePack* pack);
PSX_EXPORT void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info);
// -1 null pack, 0 no entry, 2 ambiguous entry, 1 found (only then is *out
// filled; it is zeroed first).
PSX_EXPORT int hd_texture_pack_lookup(const HdTexturePack* pack, u32 texture_crc, u32 clut_crc,
                                      HdTextureLookup* out);
// The standard CRC-32 of count halfwords taken low byte first; 0 for null or
// a count of 0.
PSX_EXPORT u32 hd_texture_crc32_words_le(const u16* words, size_t count);
// The CRC-32 of a draw's palette: 16 (depth 0) or 256 (depth 1) halfwords of
// row clut_y & 511 from column clut_x & 1023, wrapping at 1024. 0 for depth
// 2 or any other depth, a null VRAM or one below 0x80000 halfwords.
PSX_EXPORT u32 hd_texture_hash_clut(const u16* vram, size_t vram_halfwords, u32 clut_x, u32 clut_y,
                                    int depth);

// Upload tracking. track: 1 when tracked, 0 when refused (w 1..1024, h
// 1..512, pixels at least w * h).
PSX_EXPORT int hd_texture_pack_track_upload(HdTexturePack* pack, u32 x, u32 y, u32 w, u32 h,
                                            const u16* pixels, size_t pixel_count, u32* out_crc);
PSX_EXPORT void hd_texture_pack_invalidate(HdTexturePack* pack, u32 x, u32 y, u32 w, u32 h);
PSX_EXPORT void hd_texture_pack_reset_tracking(HdTexturePack* pack);
PSX_EXPORT size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
// The "HDT1" blob: save hands out a malloc'd buffer (release with free).
PSX_EXPORT int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data,
                                                   size_t* out_size);
PSX_EXPORT int hd_texture_pack_tracking_state_check(const void* data, size_t size);
// 1 when valid; a non-null pack then takes the blob's uploads and next id.
// 0 leaves the pack untouched.
PSX_EXPORT int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* data, size_t size);

// What a draw matched: the table entry's key, path and Hashes.ini value
// (valid while the pack lives), the upload, and where in the upload as made
// the first halfword the draw samples lies.
struct HdTextureMatch {
  u32 texture_crc, clut_crc;
  const char* path;
  const char* ini_value;
  u64 upload_id;
  u16 upload_width, upload_height;
  u16 offset_x, offset_y;
};
static_assert(sizeof(HdTextureMatch) == 40);
static_assert(offsetof(HdTextureMatch, path) == 8);
static_assert(offsetof(HdTextureMatch, ini_value) == 16);
static_assert(offsetof(HdTextureMatch, upload_id) == 24);
static_assert(offsetof(HdTextureMatch, upload_width) == 32);
static_assert(offsetof(HdTextureMatch, offset_x) == 36);

// -1 invalid request, 0 no replacement, 1 found (*out filled), 2 ambiguous:
// an ambiguous entry or two uploads covering the draw (*out stays zeroed).
// *out, when given, is zeroed first.
PSX_EXPORT int hd_texture_pack_match(HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
// The same from a draw's texpage, CLUT and texel rectangle as given (no
// texture window); depth 3 zeroes *out and gives -1.
PSX_EXPORT int hd_texture_pack_match_draw(HdTexturePack* pack, u32 texpage, u16 clut_x, u16 clut_y, u8 u_min,
                                          u8 u_max, u8 v_min, u8 v_max, const u16* vram, size_t vram_halfwords,
                                          HdTextureMatch* out);
// 1 ready, 0 pending or not queued now (a later draw asks again), -1 no
// usable entry, a failed decode or a zero budget.
PSX_EXPORT int hd_texture_pack_request_decode(HdTexturePack* pack, u32 texture_crc, u32 clut_crc);
// 1 with *out lent the pixels, 0 not ready, -1 failed or unavailable. *out
// is released first.
PSX_EXPORT int hd_texture_pack_acquire_decoded(HdTexturePack* pack, u32 texture_crc, u32 clut_crc,
                                               HdTexturePixels* out);
// Sets the byte budget of decoded pixels and evicts down to it.
PSX_EXPORT void hd_texture_pack_set_decode_budget(HdTexturePack* pack, u64 bytes);

}  // extern "C"

// Drops ready items, least recently stamped first, until incoming more bytes
// fit the budget or no ready item is left. Caller holds the cache lock; the
// dropped images go to *dropped so they are freed after it is released.
// spare_in_use: images in use (hd_texture_in_use) are not dropped.
void evict_decode_cache(DecodeCache* cache, u64 incoming, std::vector<std::shared_ptr<HdDecodedImage>>* dropped,
                        bool spare_in_use);
// True when `bytes` more fit once the ready images not in use are dropped.
bool decode_cache_has_room(const DecodeCache& cache, u64 bytes);
// The notes the worker kept for the drawing thread, taken once.
std::vector<std::string> hd_texture_pack_take_notes(HdTexturePack* pack);
// The pack's worker: decodes queued keys until the stop flag is set.
void decode_worker(DecodeCache* cache);
// Sets the stop flag, wakes the worker and joins it; abandoned keys stay.
void decode_worker_stop(DecodeCache* cache);

// Key text "hex-hex", 1 to 8 hex digits each side.
bool parse_key_text(const std::string& text, u32* texture_crc, u32* clut_crc);
// A file name whose lower-cased extension is ".png" and whose stem is a key.
bool parse_png_filename(const std::string& name, u32* texture_crc, u32* clut_crc);

// The cell index.
u32 upload_index_cell(u32 cx, u32 cy);
void upload_index_clear(HdTexturePack* pack);
void upload_index_rebuild(HdTexturePack* pack);
void upload_index_add(HdTexturePack* pack, Upload* upload);
void upload_index_remove(HdTexturePack* pack, Upload* upload);
// Sorted, duplicate-free ids registered in any cell a non-empty rect touches.
void upload_index_collect(const HdTexturePack* pack, const std::vector<Rect>& rects, std::vector<u64>* ids);

// VRAM wrap-around: the up-to-four pieces of (x, y, w, h), none unless w is
// 1..1024 and h 1..512.
std::vector<Fragment> physical_fragments(u32 x, u32 y, u32 w, u32 h);
// The same pieces into pieces[HD_MAX_PIECES], without allocating; the count.
u32 physical_split(u32 x, u32 y, u32 w, u32 h, Fragment* pieces);
std::vector<Rect> physical_rects(u32 x, u32 y, u32 w, u32 h);
// F minus R: F itself when they miss, else up to four pieces appended to out
// (top, bottom, left, right), each keeping F's source mapping.
void subtract_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>* out);
Rect fragment_bounds(const std::vector<Fragment>& fragments);
// A fragment that lies inside VRAM and inside a width x height upload.
bool valid_fragment(const Fragment& f, u32 width, u32 height);
