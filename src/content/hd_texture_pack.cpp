// Opening a Hashes.ini texture pack: which folder holds the replacement PNGs,
// the Hashes.ini values, the key table, and the two CRC functions that define
// the keys. Every name comes from a non-recursive folder listing, so the
// paths the table holds all lie in the replacement folder.
#include "content/hd_texture_pack.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "content/hd_texture_records.h"
#include "core/checksums.h"
#include "core/hex_digits.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootVariable = "TRELVAN_HD_TEXTURE_ROOT";
constexpr const char* kHashesIni = "Hashes.ini";
constexpr const char* kReplacementSuffix = "-texture-replacements";
constexpr u32 kKeyDigitsMax = 8;
constexpr u32 kPaletteEntries4Bit = 16;
constexpr u32 kPaletteEntries8Bit = 256;

void error_text(char* error, size_t size, const char* text) { hd_texture_error_text(error, size, text); }

std::string lower(std::string text) { return hd_texture_lower_ascii(std::move(text)); }

bool parse_hex_part(const std::string& text, size_t begin, size_t end, u32* out) {
  if (end <= begin || end - begin > kKeyDigitsMax) return false;
  u32 value = 0;
  for (size_t i = begin; i < end; ++i) {
    const int digit = psx_hex_digit(text[i]);
    if (digit < 0) return false;
    value = (value << 4) | u32(digit);
  }
  *out = value;
  return true;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

// True when some regular file of dir has a numeric PNG name; a listing error
// counts as none.
bool has_numeric_png(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    u32 a, b;
    if (parse_png_filename(it->path().filename().string(), &a, &b) && hd_texture_is_regular_file(it->path())) return true;
  }
  return false;
}

// The *-texture-replacements folders of root (name compared lower-cased).
std::vector<fs::path> replacement_dirs(const fs::path& root) {
  std::vector<fs::path> found;
  const std::string suffix = kReplacementSuffix;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = lower(it->path().filename().string());
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        is_folder(it->path())) {
      found.push_back(it->path());
    }
  }
  return found;
}

// Key to value; a later line for a key replaces the earlier value. A file
// that cannot be read whole (no regular file, over the size limit) gives no
// values, as a missing one does, and a note saying why.
std::unordered_map<u64, std::string> read_hashes_ini(const fs::path& file, std::string* note) {
  std::unordered_map<u64, std::string> values;
  std::string text;
  const HdPackText status = hd_texture_read_pack_text(file, &text);
  if (status != HdPackText::kRead) {
    *note = hd_texture_pack_text_note(kHashesIni, status);
    return values;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = hd_texture_trim(line);
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    u32 texture_crc, clut_crc;
    if (!parse_key_text(hd_texture_trim(line.substr(0, eq)), &texture_crc, &clut_crc)) continue;
    std::string value = hd_texture_trim(line.substr(eq + 1));
    if (value.empty()) continue;
    values[(u64(texture_crc) << 32) | clut_crc] = std::move(value);
  }
  return values;
}

// Where the PNGs and Hashes.ini are: the root itself when it holds a numeric
// PNG, else the one *-texture-replacements folder beside a Hashes.ini.
const char* locate(const fs::path& root, fs::path* replacement_dir, fs::path* ini) {
  if (has_numeric_png(root)) {
    *replacement_dir = root;
    *ini = hd_texture_is_regular_file(root / kHashesIni) ? root / kHashesIni : root.parent_path() / kHashesIni;
    return nullptr;
  }
  if (!hd_texture_is_regular_file(root / kHashesIni)) return "no numeric PNGs or Hashes.ini + replacement directory found";
  const std::vector<fs::path> dirs = replacement_dirs(root);
  if (dirs.size() != 1) return "pack root must contain exactly one *-texture-replacements directory";
  *replacement_dir = dirs[0];
  *ini = root / kHashesIni;
  return nullptr;
}

}  // namespace

bool parse_key_text(const std::string& text, u32* texture_crc, u32* clut_crc) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
  u32 a, b;
  if (!parse_hex_part(text, 0, dash, &a) || !parse_hex_part(text, dash + 1, text.size(), &b)) return false;
  *texture_crc = a;
  *clut_crc = b;
  return true;
}

bool parse_png_filename(const std::string& name, u32* texture_crc, u32* clut_crc) {
  // Called for every name of a folder of up to 100,000 files: the extension
  // is looked at in place.
  if (name.size() < 4 || lower(name.substr(name.size() - 4)) != ".png") return false;
  return parse_key_text(name.substr(0, name.size() - 4), texture_crc, clut_crc);
}

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size) {
  if (error && error_size > 0) error[0] = '\0';
  if (!out_pack) {
    error_text(error, error_size, "out_pack is null");
    return 0;
  }
  *out_pack = nullptr;
  const char* chosen = root && root[0] ? root : std::getenv(kRootVariable);
  if (!chosen || !chosen[0]) {
    error_text(error, error_size, "HD asset root is unset (TRELVAN_HD_TEXTURE_ROOT)");
    return 0;
  }
  fs::path root_path;
  if (!hd_texture_root_path(chosen, &root_path) || !is_folder(root_path)) {
    error_text(error, error_size, "HD asset root is not a directory");
    return 0;
  }
  fs::path replacement_dir, ini;
  if (const char* failure = locate(root_path, &replacement_dir, &ini)) {
    error_text(error, error_size, failure);
    return 0;
  }
  auto pack = std::make_unique<HdTexturePack>();
  pack->root = root_path.string();
  pack->replacement_dir = replacement_dir.lexically_normal().string();
  const std::unordered_map<u64, std::string> ini_values = read_hashes_ini(ini, &pack->notes);
  pack->ini_keys = ini_values.size();

  // Each numeric PNG's path and key. The folder is lexically normal and a
  // name is one component, so the joined path is normal as it stands; the
  // entry's own type is asked (a stat only for a link), and only for a name
  // that is a key.
  struct Png {
    std::string path;
    u32 texture_crc, clut_crc;
  };
  std::vector<Png> pngs;
  std::error_code ec;
  fs::directory_iterator it(pack->replacement_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    Png png;
    std::error_code type_ec;
    if (parse_png_filename(it->path().filename().string(), &png.texture_crc, &png.clut_crc) &&
        it->is_regular_file(type_ec)) {
      png.path = it->path().string();
      pngs.push_back(std::move(png));
    }
  }
  if (ec) {
    error_text(error, error_size, "failed to scan replacement directory");
    return 0;
  }
  if (pngs.empty()) {
    error_text(error, error_size, "replacement directory has no numeric PNGs");
    return 0;
  }
  // Sorted paths make the first of two files with one key the one kept,
  // whatever order the folder lists them in.
  std::sort(pngs.begin(), pngs.end(), [](const Png& a, const Png& b) { return a.path < b.path; });
  pack->table.reserve(pngs.size());
  for (Png& png : pngs) {
    const u64 key = (u64(png.texture_crc) << 32) | png.clut_crc;
    ++pack->png_files;
    const auto existing = pack->table.find(key);
    if (existing != pack->table.end()) {
      if (!existing->second.is_ambiguous) ++pack->ambiguous;
      existing->second.is_ambiguous = true;
      continue;
    }
    const auto value = ini_values.find(key);
    EntryRecord record{png.texture_crc, png.clut_crc, std::move(png.path),
                       value != ini_values.end() ? value->second : std::string(), false};
    pack->table.emplace(key, std::move(record));
  }
  *out_pack = pack.release();
  return 1;
}

void hd_texture_pack_destroy(HdTexturePack* pack) {
  if (!pack) return;
  // The worker may be decoding: it finishes that file, abandons the keys
  // behind it and ends before anything it could touch is freed.
  decode_worker_stop(&pack->decode);
  delete pack;
}

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info) {
  if (!info) return;
  std::memset(info, 0, sizeof(*info));
  if (!pack) return;
  info->root = pack->root.c_str();
  info->replacement_dir = pack->replacement_dir.c_str();
  info->png_files = pack->png_files;
  info->replacements = pack->table.size() - pack->ambiguous;
  info->ambiguous = pack->ambiguous;
  info->ini_keys = pack->ini_keys;
}

int hd_texture_pack_lookup(const HdTexturePack* pack, u32 texture_crc, u32 clut_crc, HdTextureLookup* out) {
  if (out) std::memset(out, 0, sizeof(*out));
  if (!pack) return -1;
  const auto it = pack->table.find((u64(texture_crc) << 32) | clut_crc);
  if (it == pack->table.end()) return 0;
  if (it->second.is_ambiguous) return 2;
  if (out) {
    *out = HdTextureLookup{texture_crc, clut_crc, it->second.path.c_str(), it->second.ini_value.c_str()};
  }
  return 1;
}

u32 hd_texture_crc32_words_le(const u16* words, size_t count) {
  if (!words || count == 0) return 0;
  u32 crc = 0xFFFFFFFFu;
  if constexpr (std::endian::native == std::endian::little) {
    // The halfwords already lie low byte first; chunks keep count * 2 in range.
    constexpr size_t kChunk = size_t(1) << 20;
    for (size_t done = 0; done < count; done += kChunk) {
      crc = crc32_update(crc, words + done, std::min(kChunk, count - done) * 2);
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      const u8 bytes[2] = {u8(words[i]), u8(words[i] >> 8)};
      crc = crc32_update(crc, bytes, 2);
    }
  }
  return ~crc;
}

u32 hd_texture_hash_clut(const u16* vram, size_t vram_halfwords, u32 clut_x, u32 clut_y, int depth) {
  if (depth == 2 || !vram || vram_halfwords < HD_VRAM_HALFWORDS) return 0;
  u32 entries;
  if (depth == 0) {
    entries = kPaletteEntries4Bit;
  } else if (depth == 1) {
    entries = kPaletteEntries8Bit;
  } else {
    return 0;
  }
  u16 palette[kPaletteEntries8Bit];
  const u16* row = vram + size_t(clut_y & (HD_VRAM_HEIGHT - 1)) * HD_VRAM_WIDTH;
  for (u32 i = 0; i < entries; ++i) palette[i] = row[(clut_x + i) & (HD_VRAM_WIDTH - 1)];
  return hd_texture_crc32_words_le(palette, entries);
}
