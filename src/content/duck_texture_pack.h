// The XXH3-keyed texture pack: replacement PNGs named by a texture key (where
// the texels came from, their format, XXH3-64 hashes of texels and palette and
// the replaced region), plus an optional config.yaml mapping further keys to
// existing PNGs. duck_texture_keys.cpp holds the key names and hashes,
// duck_texture_pack.cpp the scan and the configuration.
#pragma once
#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/hd_texture_records.h"
#include "core/psx_types.h"

// Pixel format codes, shared with HdTextureDrawQuery::depth.
constexpr u8 DUCK_FORMAT_P4 = 0;
constexpr u8 DUCK_FORMAT_P8 = 1;
constexpr u8 DUCK_FORMAT_C16 = 2;
constexpr u32 DUCK_FORMAT_COUNT = 3;
constexpr u8 DUCK_KIND_TEXUPLOAD = 0;
constexpr u8 DUCK_KIND_TEXPAGE = 1;
constexpr u32 DUCK_KIND_COUNT = 2;

struct DuckTextureFormatInfo {
  const char* name;
  u32 texels_per_halfword;
  u32 shift;
  u32 page_width;       // texture-page width in halfwords
  u32 palette_entries;  // 0 for the direct format
  u32 alignment_mask;
};
extern const DuckTextureFormatInfo g_duck_texture_formats[DUCK_FORMAT_COUNT];
extern const char* const g_duck_texture_kinds[DUCK_KIND_COUNT];

// The longest name accepted, and the buffer a stem is formatted into.
constexpr size_t DUCK_TEXTURE_NAME_MAX = 192;
constexpr u64 DUCK_VRAM_HALFWORDS = 0x80000;
// Halfwords staged per hash update (2048 bytes on the stack).
constexpr size_t DUCK_HASH_STAGE_WORDS = 1024;

struct DuckTextureKey {
  u64 texture_hash;
  u64 palette_hash;
  u16 source_width, source_height;
  u16 offset_x, offset_y;
  u16 width, height;
  u8 kind;
  u8 format;
  u8 semi_transparent;
  u8 palette_first;
  u8 palette_last;
};
static_assert(offsetof(DuckTextureKey, palette_hash) == 8);
static_assert(offsetof(DuckTextureKey, source_width) == 16);
static_assert(offsetof(DuckTextureKey, height) == 26);
static_assert(offsetof(DuckTextureKey, kind) == 28);
static_assert(offsetof(DuckTextureKey, palette_last) == 32);
static_assert(sizeof(DuckTextureKey) == 40);

PSX_EXPORT int duck_texture_parse_name(const char* name, DuckTextureKey* out);
PSX_EXPORT int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);
PSX_EXPORT u64 duck_texture_hash_words_le(const u16* words, size_t count);
PSX_EXPORT u64 duck_texture_hash_rect(const u16* vram, size_t halfwords, u32 x, u32 y, u32 width, u32 height);

bool valid_key(const DuckTextureKey& key);
// The whole text is one unsigned number of T in base (16, or 10): digits of
// the base only, at least one, leading zeros allowed, no overflow.
template <typename T>
bool number(const std::string& text, T* out, int base);
// "WxH" with a lowercase x, both sides decimal u16 and non-zero.
bool dimensions(const std::string& text, u16* width, u16* height);
// The hash of the palette words [first, last] the draw's CLUT holds; *ok says
// whether they could be hashed.
u64 palette_hash(const HdTextureDrawQuery& query, u32 first, u32 last, bool* ok);
// The key's canonical name without extension, or "" when it cannot be made.
std::string stem(const DuckTextureKey& key);

// Limits of a pack's scan. Variables so tests can lower them; the defaults are
// the constants.
constexpr u64 DUCK_SCAN_ENTRY_LIMIT = 0x100000;
constexpr u64 DUCK_PACK_FILE_LIMIT = 0x40000;
constexpr u64 DUCK_PACK_ENTRY_LIMIT = 0x40000;
constexpr int DUCK_SCAN_DEPTH_LIMIT = 16;
constexpr size_t DUCK_CONFIG_LINE_LIMIT = 4096;
constexpr size_t DUCK_NOTES_TEXT_CAP = 2048;
constexpr u64 DUCK_DECODE_BUDGET_DEFAULT = 0x4000000;
// The decode cache and the dumps (duck_texture_worker.cpp, duck_texture_dump.cpp).
constexpr size_t DUCK_DECODE_ENTRY_LIMIT = 512;
constexpr size_t DUCK_DECODE_QUEUE_LIMIT = 32;
constexpr size_t DUCK_DUMP_QUEUE_LIMIT = 8;
constexpr size_t DUCK_DUMP_SESSION_LIMIT = 8192;
constexpr u64 DUCK_DUMP_RETRY_FRAMES = 300;  // five seconds of frames
constexpr u64 DUCK_DECODE_FILE_MAX = 0x4000000;
constexpr u32 DUCK_DECODE_SIDE_MAX = 8192;
extern u64 g_duck_scan_entry_limit;
extern u64 g_duck_pack_file_limit;
extern u64 g_duck_pack_entry_limit;

// Upload tracking and draw matching (duck_texture_match.cpp).
constexpr size_t DUCK_UPLOAD_CAPACITY = 8192;
constexpr size_t DUCK_RECT_HASH_CAPACITY = 256;
constexpr size_t DUCK_MEMO_CAPACITY = 256;
constexpr u32 DUCK_PAGE_CANDIDATE_LIMIT = 4096;
constexpr u64 DUCK_PAGE_HASH_BYTE_LIMIT = 0x400000;
constexpr u32 DUCK_UPLOAD_CELL_SHIFT = 5;
constexpr u32 DUCK_RECT_FILTER_BITS = 12;
constexpr size_t DUCK_RECT_FILTER_SLOTS = size_t(1) << DUCK_RECT_FILTER_BITS;
constexpr u32 DUCK_MEMO_FILTER_BITS = 10;
constexpr size_t DUCK_MEMO_FILTER_SLOTS = size_t(1) << DUCK_MEMO_FILTER_BITS;
constexpr size_t DUCK_UPLOAD_CELLS = (1024 >> DUCK_UPLOAD_CELL_SHIFT) * (512 >> DUCK_UPLOAD_CELL_SHIFT);

struct DuckTextureMatch {
  DuckTextureKey key;
  u64 id;            // entry index + 1, the decode key
  const char* path;  // owned by the pack
  s32 origin_u;      // image's left edge in texels from the page's left edge
  s32 origin_v;      // image's top edge in rows from the page's top edge
  u16 extent_u;
  u16 extent_v;
};
static_assert(offsetof(DuckTextureMatch, id) == 40);
static_assert(offsetof(DuckTextureMatch, path) == 48);
static_assert(offsetof(DuckTextureMatch, origin_u) == 56);
static_assert(offsetof(DuckTextureMatch, extent_v) == 66);
static_assert(sizeof(DuckTextureMatch) == 72);

struct DuckTexturePack {
  using Image = HdDecodedImage;
  enum DecodeState : u32 { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };
  struct Decode {
    u32 state = kQueued;
    std::string path;  // a copy: the worker never reads the entries
    std::shared_ptr<Image> image;  // only when ready
    u64 stamp = 0;
    u64 frame = 0;  // g_hd_texture_frame when last asked for or acquired
    // Failed only for want of room beside the images in use: `bytes` is its
    // size, and `checked` the frame room was last looked for.
    bool waits = false;
    u64 bytes = 0, checked = 0;
  };
  struct Dump {
    std::filesystem::path path;  // the final file
    std::shared_ptr<const Image> image;
  };
  // Shared by the main thread and the worker thread; mutex guards every
  // other member.
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<u64, Decode> decodes;  // entry id -> decode
    std::deque<u64> decode_queue;
    std::deque<Dump> dump_queue;
    std::thread thread;  // started by the first queued decode or dump
    u64 budget = DUCK_DECODE_BUDGET_DEFAULT;
    u64 decoded_bytes = 0;
    u64 use_clock = 0;
    bool stop = false;
    std::string dump_error;  // the last failed dump's reason, said once
    std::string dump_error_unsaid;  // that reason's line, until the drawing thread shows it
    u64 dump_failures = 0;   // dumps that failed, said or not
    std::vector<std::string> dumps_failed;   // stems of dumps not written, for the drawing thread
    std::vector<std::string> decode_unsaid;  // decode notes for the drawing thread to say
    bool cut_said = false;                   // the budget's cut is said once a pack
  };
  struct Entry {
    DuckTextureKey key;
    std::string path;
    bool ambiguous;
  };
  struct PageGroup {
    u32 offset_x, offset_y, width, height;
    std::unordered_map<u64, std::vector<u32>> by_hash;
  };
  std::string root;
  std::string notes;
  std::filesystem::path replacements_dir;
  std::filesystem::path dumps_dir;
  std::vector<Entry> entries;
  std::array<std::unordered_map<u64, std::vector<u32>>, DUCK_FORMAT_COUNT> upload_index;
  std::array<std::unordered_map<u64, PageGroup>, DUCK_FORMAT_COUNT> page_index;
  std::unordered_map<std::string, u32> by_stem;
  struct Upload {
    u32 x, y, w, h;
    u64 hash;
    bool indexed;  // the hash names texupload entries
  };
  struct RectHash {
    u32 x, y, w, h;
    u64 hash;
    const u16* vram;
    u64 packed;  // x, y, w and h in one word, for the look-up
  };
  struct Memo {
    HdTextureDrawQuery query;
    u32 semi;
    s32 result;
    DuckTextureMatch match;
    u64 packed[2];  // the compared query fields and semi, for the look-up
  };
  // Each kept in insertion order; when full the oldest goes first.
  std::deque<Upload> uploads;
  // Derived from uploads, kept with them: the uploads whose hash names an
  // entry (the only ones a draw can match through), and how many uploads
  // touch each 32 x 32 cell of VRAM (a write into empty cells skips the scan).
  std::deque<Upload> indexed_uploads;
  std::array<u16, DUCK_UPLOAD_CELLS> upload_cells{};
  std::deque<RectHash> rect_hashes;
  // How many rect_hashes fall in each slot of (rectangle, vram), by two
  // independent slot choices: a zero in either answers "not cached" without
  // the scan.
  std::array<u16, DUCK_RECT_FILTER_SLOTS> rect_filter{};
  std::array<u16, DUCK_RECT_FILTER_SLOTS> rect_filter_second{};
  std::deque<Memo> memos;
  // How many memos fall in each slot of (draw, vram): a zero slot answers
  // "not memoised" without the scan.
  std::array<u16, DUCK_MEMO_FILTER_SLOTS> memo_filter{};
  u64 ignored_count = 0;
  u64 ambiguous_count = 0;
  std::unordered_set<std::string> dumped;  // stems queued this dump session
  // Stems whose dump failed, with the frame it was taken back at: each is
  // dumped again at its first draw DUCK_DUMP_RETRY_FRAMES later.
  std::deque<std::pair<std::string, u64>> dumps_to_retry;
  bool page_budget_warned = false;
  bool dump_limit_warned = false;
  Worker worker;
};

struct DuckTexturePackInfo {
  const char* root;
  const char* notes;
  u64 replacements;
  u64 ambiguous;
  u64 ignored;
};
static_assert(sizeof(DuckTexturePackInfo) == 40);
static_assert(offsetof(DuckTexturePackInfo, replacements) == 16);
static_assert(offsetof(DuckTexturePackInfo, ignored) == 32);

// Region geometry of a texpage key, the page index's key.
u64 duck_texture_page_geometry(const DuckTextureKey& key);

PSX_EXPORT int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size);
PSX_EXPORT void duck_texture_pack_destroy(DuckTexturePack* pack);
PSX_EXPORT void duck_texture_pack_get_info(const DuckTexturePack* pack, DuckTexturePackInfo* info);

PSX_EXPORT void duck_texture_pack_invalidate(DuckTexturePack* pack, u32 x, u32 y, u32 w, u32 h);
PSX_EXPORT void duck_texture_pack_reset_tracking(DuckTexturePack* pack);
PSX_EXPORT int duck_texture_pack_copy_tracking(DuckTexturePack* dst, const DuckTexturePack* src);
PSX_EXPORT int duck_texture_pack_track_upload(DuckTexturePack* pack, u32 x, u32 y, u32 w, u32 h, const u16* vram,
                                              u64 halfwords);
PSX_EXPORT int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                            DuckTextureMatch* out);
PSX_EXPORT int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);
// The VRAM rectangle a draw samples; false for a query no pack can answer.
bool duck_texture_query_rect(const HdTextureDrawQuery& query, Rect* out);
// The rectangle hash through the pack's cache of recent ones.
u64 duck_texture_cached_hash(DuckTexturePack* pack, const HdTextureDrawQuery& query, u32 x, u32 y, u32 w, u32 h);

PSX_EXPORT int duck_texture_pack_request_decode(DuckTexturePack* pack, u64 id);
PSX_EXPORT int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, u64 id, HdTexturePixels* out);
PSX_EXPORT void duck_texture_pixels_release(HdTexturePixels* pixels);
PSX_EXPORT void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, u64 bytes);
PSX_EXPORT int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                           char* message, size_t message_size);
PSX_EXPORT void duck_texture_pack_reset_dump(DuckTexturePack* pack);
// Starts the worker thread unless it runs; the caller holds the mutex.
// Throws std::system_error when no thread can be made.
void duck_texture_worker_start(DuckTexturePack::Worker* worker);
// Sets stop, wakes the worker and joins it (after the queued dumps).
void duck_texture_worker_stop(DuckTexturePack::Worker* worker);
// The line of the last new dump failure not yet taken, then "" until another.
std::string duck_texture_worker_take_unsaid(DuckTexturePack::Worker* worker);
// The stems of the dumps the worker could not write, taken once.
std::vector<std::string> duck_texture_worker_take_failed_dumps(DuckTexturePack::Worker* worker);
// Takes the dumps the worker could not write back from the session's record
// (returns how many), and lets those taken back DUCK_DUMP_RETRY_FRAMES ago be
// dumped again at their next draw. Drawing thread.
size_t duck_texture_pack_retry_failed_dumps(DuckTexturePack* pack, u64 frame);
// The decode notes (a picture too large, the budget's cut) not yet taken.
std::vector<std::string> duck_texture_worker_take_notes(DuckTexturePack::Worker* worker);
// Writes one dump file (the worker's job); false with the reason set.
[[nodiscard]] bool duck_texture_write_dump(const DuckTexturePack::Dump& dump, std::string* why);

// Records one note: counted always, appended while the text is under its cap.
void note(DuckTexturePack* pack, const std::string& text);
// Registers one replacement; throws when the entry limit is reached.
void add_entry(DuckTexturePack* pack, const DuckTextureKey& key, const std::string& path);
