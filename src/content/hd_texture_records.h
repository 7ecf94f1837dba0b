// The two records that pass between the HD texture session and both texture
// packs: what one textured draw samples in VRAM, and the decoded replacement
// pixels a pack lends out. Plain records; the only rule is the release.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/psx_types.h"

// What a textured draw samples. depth is 0 (4-bit indexed), 1 (8-bit indexed)
// or 2 (15-bit direct); the session refuses depth 3 and inverted rectangles
// before it builds a query, so a pack never sees them.
struct HdTextureDrawQuery {
  u16 page_x;          // (texpage & 0xF) * 64, in halfwords
  u16 page_y;          // 256 when texpage bit 4 is set, else 0
  u8 depth;            // (texpage >> 7) & 3
  u8 u_min, u_max;     // inclusive texel columns, texture window applied
  u8 v_min, v_max;     // inclusive texel rows
  u16 clut_x;          // CLUT column in halfwords, as the draw gives it
  u16 clut_y;          // CLUT row
  const u16* vram;
  u64 vram_halfwords;  // always 0x80000
};

static_assert(offsetof(HdTextureDrawQuery, page_x) == 0);
static_assert(offsetof(HdTextureDrawQuery, page_y) == 2);
static_assert(offsetof(HdTextureDrawQuery, depth) == 4);
static_assert(offsetof(HdTextureDrawQuery, v_max) == 8);
static_assert(offsetof(HdTextureDrawQuery, clut_x) == 10);
static_assert(offsetof(HdTextureDrawQuery, clut_y) == 12);
static_assert(offsetof(HdTextureDrawQuery, vram) == 16);
static_assert(offsetof(HdTextureDrawQuery, vram_halfwords) == 24);
static_assert(sizeof(HdTextureDrawQuery) == 32);

// A VRAM rectangle in halfwords and rows, half-open: [x, x + w) x [y, y + h).
// Both packs track uploads and invalidate writes with it.
struct Rect {
  u32 x, y, w, h;
};

// A shared reference to a pack's decoded image: the pixels stay readable while
// a record holds it, even after the pack's cache dropped the image or the pack
// itself is gone.
struct HdTextureHolder {
  std::shared_ptr<const void> image;
};

// Decoded RGBA8 pixels, rows top-down. Empty (all fields zero, holder null)
// until a pack fills it.
struct HdTexturePixels {
  const u8* pixels;
  u32 width, height;
  u32 stride;  // bytes per row, always width * 4
  HdTextureHolder* holder;
};

static_assert(offsetof(HdTexturePixels, pixels) == 0);
static_assert(offsetof(HdTexturePixels, width) == 8);
static_assert(offsetof(HdTexturePixels, height) == 12);
static_assert(offsetof(HdTexturePixels, stride) == 16);
static_assert(offsetof(HdTexturePixels, holder) == 24);
static_assert(sizeof(HdTexturePixels) == 32);

// Lends width x height pixels kept alive by image into an empty or filled
// record (a filled one is released first). A null image or pixels, or a zero
// size, leaves the record empty.
void hd_texture_pixels_fill(HdTexturePixels* out, std::shared_ptr<const void> image, const u8* pixels,
                            u32 width, u32 height);

// Drops the holder and zeroes every field; an empty or null record stays so.
// Both packs' release operations are this one.
PSX_EXPORT void hd_texture_pixels_release(HdTexturePixels* pixels);

// A decoded replacement: RGBA8, rows top-down. Shared between a pack's cache
// and every lent record; freed with the last reference.
struct HdDecodedImage {
  std::vector<u8> pixels;  // width * height * 4
  int width = 0, height = 0;
};

// Decodes a PNG file's bytes to RGBA8 with stb_image, or null. Bytes without
// the PNG signature are refused unread: stb_image takes other formats too,
// and a pack's ".png" may be anything. The header is read first: the picture must have sides of 1 to max_side (0: no limit) and
// width x height x 4 may not pass budget, so a small file declaring a huge
// picture is refused before anything is allocated for it.
// A picture refused for its size has its sides in *too_large (when given),
// for the note that says so; other refusals leave it as it was.
struct HdDecodeSize {
  int width = 0, height = 0;
};
std::shared_ptr<HdDecodedImage> hd_texture_decode_bytes(const std::vector<u8>& bytes, u64 budget, u32 max_side,
                                                        HdDecodeSize* too_large = nullptr);

// What both packs' decode caches share. Frames the GPU has shown (its
// vertical blanks, counted by gpu_hd_textures_frame_shown); 0 before the
// first, as outside a running game.
extern std::atomic<u64> g_hd_texture_frame;
// An image asked for or drawn within the last kHdInUseFrames frames is in
// use: a game drawing at 15 frames a second draws it at least that often.
// An image in use is never dropped to make room for another, so a set that
// does not fit the budget stays as it is (some images HD, the rest the
// game's own) rather than taking turns every frame. Before frames are
// counted no image is in use and the least recently used goes first.
constexpr u64 kHdInUseFrames = 4;
inline bool hd_texture_in_use(u64 frame) {
  const u64 now = g_hd_texture_frame.load(std::memory_order_relaxed);
  return now != 0 && frame + kHdInUseFrames > now;
}
// The budget of decoded pixels a pack's cache runs with: what the frames of
// a large pack need, an eighth of the machine's memory, at least
// HD_DECODE_BUDGET_FLOOR and at most HD_DECODE_BUDGET_CEILING.
constexpr u64 HD_DECODE_BUDGET_FLOOR = u64{64} << 20;
constexpr u64 HD_DECODE_BUDGET_CEILING = u64{1} << 30;
u64 hd_texture_decode_budget_for_memory(u64 physical_bytes);
u64 hd_texture_decode_budget_for_memory();
// The notes a cache says once: a picture too large for any budget, and the
// first image that does not fit beside those in use.
std::string hd_texture_too_large_note(const std::string& path, const HdDecodeSize& size, u64 budget, u32 max_side);
std::string hd_texture_budget_cut_note(u64 budget);
// Notes a cache keeps for the drawing thread to say; more wait only counted.
constexpr size_t HD_DECODE_NOTES_WAITING = 4;
void hd_texture_keep_note(std::vector<std::string>* unsaid, std::string note);

// Helpers both packs share. The creation message, written with "%s" when the
// buffer is non-null and its size non-zero.
void hd_texture_error_text(char* error, size_t size, const char* text);
// Letters A to Z lowered, every other byte kept: names compare the same way
// whatever the locale.
std::string hd_texture_lower_ascii(std::string text);
// Leading and trailing isspace characters removed (key files, config lines).
std::string hd_texture_trim(const std::string& text);
// A regular file after following symbolic links: a link to a PNG counts, a
// dangling one or an unreadable path does not.
bool hd_texture_is_regular_file(const std::filesystem::path& path);

// The folder a pack root names, as every part of the program sees it:
// absolute, lexically normal and without a trailing separator, so "P/" and
// "P" are one folder with one last name. False when it cannot be made absolute.
bool hd_texture_root_path(const std::string& root, std::filesystem::path* out);

// The XXH3-keyed pack's folders over a root: "replacements" and "dumps" in
// it, or, when the root is itself a "replacements" folder (any case), that
// folder and "dumps" beside it.
struct HdPackFolders {
  std::filesystem::path given;  // the root as hd_texture_root_path makes it
  std::filesystem::path root, replacements, dumps;
};
bool hd_texture_pack_folders(const std::string& root, HdPackFolders* out);

// A pack's text files (config.yaml, Hashes.ini) are read only up to this size.
constexpr u64 HD_PACK_TEXT_SIZE_LIMIT = 1048576;
enum class HdPackText { kRead, kMissing, kNotAFile, kTooLarge, kUnreadable };
// Reads a pack's text file whole into `out` (empty unless kRead): nothing is
// opened unless it is a regular file (following symbolic links) of at most
// HD_PACK_TEXT_SIZE_LIMIT bytes, so a pipe or device there cannot stall.
HdPackText hd_texture_read_pack_text(const std::filesystem::path& file, std::string* out);
// What the player is told when a pack's text file was not read: `file_name`
// followed by the reason ("config.yaml exceeds 1 MiB"); "" when it was read
// or is missing.
std::string hd_texture_pack_text_note(const char* file_name, HdPackText status);
