// Texture key names of the XXH3-keyed pack, both directions, and the three
// hashes the pack takes over VRAM.
// The state record is public only with this; it lets the state live on the
// stack instead of the heap.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "content/duck_texture_pack.h"
#include "core/hex_digits.h"

const DuckTextureFormatInfo g_duck_texture_formats[DUCK_FORMAT_COUNT] = {
    {"P4", 4, 2, 64, 16, 3},
    {"P8", 2, 1, 128, 256, 1},
    {"C16", 1, 0, 256, 0, 0},
};
const char* const g_duck_texture_kinds[DUCK_KIND_COUNT] = {"texupload", "texpage"};

namespace {

constexpr u32 VRAM_WIDTH = 1024;
constexpr u32 VRAM_HEIGHT = 512;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Out of line, so the library's copy runs: inlined with a known bound, the
// compiler may pick a string instruction whose start-up outweighs the copy.
[[gnu::noinline]] void copy_bytes(u8* out, const u8* in, size_t bytes) { std::memcpy(out, in, bytes); }

template <size_t N>
void move_bytes(u8* out, const u8* in) {
  std::memcpy(out, in, N);  // one load and one store
}
#endif

// Copies count halfwords to out, low byte first whatever the host's byte order.
inline void stage_words(u8* out, const u16* words, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Already low byte first. A short run moves in a few word moves, the last
  // overlapping the one before, all within the run.
  const size_t bytes = count * 2;
  const u8* in = reinterpret_cast<const u8*>(words);
  if (bytes >= 32) {
    copy_bytes(out, in, bytes);
  } else if (bytes >= 8) {
    for (size_t i = 0; i + 8 < bytes; i += 8) move_bytes<8>(out + i, in + i);
    move_bytes<8>(out + bytes - 8, in + bytes - 8);
  } else if (bytes >= 4) {
    move_bytes<4>(out, in);
    move_bytes<4>(out + bytes - 4, in + bytes - 4);
  } else if (bytes == 2) {
    move_bytes<2>(out, in);
  }
#else
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = u8(words[i]);
    out[2 * i + 1] = u8(words[i] >> 8);
  }
#endif
}

// XXH3-64 (seed 0) of halfword runs, staged through one stack buffer. Runs are
// packed together, so short rows cost one copy each rather than one stream
// update each, and a total that fits the buffer is hashed in one shot, which
// gives the stream's digest without the stream's set-up. The state lives on
// the stack: XXH3_state_t is a plain, aligned record.
struct StagedHash {
  XXH3_state_t state;
  u8 stage[DUCK_HASH_STAGE_WORDS * 2];
  size_t used = 0;
  bool streaming = false;

  void add(const u16* words, size_t count) {
    while (count > 0) {
      if (used == sizeof stage) flush();
      const size_t room = (sizeof stage - used) / 2;
      const size_t n = count < room ? count : room;
      stage_words(stage + used, words, n);
      used += n * 2;
      words += n;
      count -= n;
    }
  }
  // rows runs of width halfwords, stride halfwords apart. Rows that all fit
  // the buffer are copied straight in, without the piece bookkeeping.
  void add_rows(const u16* first, size_t stride, size_t width, size_t rows) {
    if (width * rows * 2 <= sizeof stage - used) {
      for (size_t row = 0; row < rows; ++row, used += width * 2) stage_words(stage + used, first + row * stride, width);
      return;
    }
    for (size_t row = 0; row < rows; ++row) add(first + row * stride, width);
  }
  void flush() {
    if (!streaming) XXH3_64bits_reset(&state);
    streaming = true;
    XXH3_64bits_update(&state, stage, used);
    used = 0;
  }
  u64 digest() {
    if (!streaming) return XXH3_64bits(stage, used);
    if (used != 0) XXH3_64bits_update(&state, stage, used);
    return XXH3_64bits_digest(&state);
  }
};

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t begin = 0;
  for (;;) {
    const size_t dash = text.find('-', begin);
    if (dash == std::string::npos) {
      fields.push_back(text.substr(begin));
      return fields;
    }
    fields.push_back(text.substr(begin, dash - begin));
    begin = dash + 1;
  }
}

bool hash_field(const std::string& text, u64* out) { return text.size() == 16 && number(text, out, 16); }

}  // namespace

template <typename T>
bool number(const std::string& text, T* out, int base) {
  if (text.empty()) return false;
  u64 value = 0;
  const u64 max = std::numeric_limits<T>::max();
  for (char c : text) {
    // Letters are hex digits 10..15, so base 10 refuses them.
    const int value_of_c = psx_hex_digit(c);
    if (value_of_c < 0 || value_of_c >= base) return false;
    const u64 digit = u64(value_of_c);
    if (value > (max - digit) / u64(base)) return false;
    value = value * u64(base) + digit;
  }
  *out = T(value);
  return true;
}
template bool number<u64>(const std::string&, u64*, int);
template bool number<u32>(const std::string&, u32*, int);
template bool number<u16>(const std::string&, u16*, int);

bool dimensions(const std::string& text, u16* width, u16* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  u16 w, h;
  if (!number(text.substr(0, x), &w, 10) || !number(text.substr(x + 1), &h, 10)) return false;
  if (w == 0 || h == 0) return false;
  *width = w;
  *height = h;
  return true;
}

bool valid_key(const DuckTextureKey& key) {
  if (key.kind >= DUCK_KIND_COUNT || key.format >= DUCK_FORMAT_COUNT || key.semi_transparent > 1) return false;
  if (key.source_width < 1 || key.source_width > VRAM_WIDTH || key.source_height < 1 ||
      key.source_height > VRAM_HEIGHT || key.width == 0 || key.height == 0)
    return false;
  const DuckTextureFormatInfo& f = g_duck_texture_formats[key.format];
  if ((key.offset_x & f.alignment_mask) != 0 || (key.width & f.alignment_mask) != 0) return false;
  if (u32(key.offset_x) + key.width > (u32(key.source_width) << f.shift)) return false;
  if (u32(key.offset_y) + key.height > key.source_height) return false;
  if (key.kind == DUCK_KIND_TEXPAGE &&
      (key.source_width != f.page_width || key.source_height != 256 || u32(key.offset_x) + key.width > 256))
    return false;
  if (key.format == DUCK_FORMAT_C16) {
    if (key.palette_hash != 0 || key.palette_first != 0 || key.palette_last != 0) return false;
  } else {
    if (key.palette_first > key.palette_last) return false;
    if (key.palette_last >= f.palette_entries) return false;
  }
  return true;
}

int duck_texture_parse_name(const char* name, DuckTextureKey* out) {
  if (name == nullptr || out == nullptr) return 0;
  std::string text(name, strnlen(name, DUCK_TEXTURE_NAME_MAX + 1));
  if (text.size() > DUCK_TEXTURE_NAME_MAX) return 0;
  if (text.find_first_of("/\\") != std::string::npos) return 0;
  const size_t dot = text.find('.');
  if (dot != std::string::npos) {
    if (hd_texture_lower_ascii(text.substr(dot)) != ".png") return 0;
    text.resize(dot);
  }
  const std::vector<std::string> fields = split_fields(text);
  if (fields.size() != 7 && fields.size() != 10) return 0;
  DuckTextureKey key{};
  if (fields[0] == g_duck_texture_kinds[DUCK_KIND_TEXUPLOAD]) {
    key.kind = DUCK_KIND_TEXUPLOAD;
  } else if (fields[0] == g_duck_texture_kinds[DUCK_KIND_TEXPAGE]) {
    key.kind = DUCK_KIND_TEXPAGE;
  } else {
    return 0;
  }
  std::string format = fields[1];
  if (format.size() > 2 && format.compare(0, 2, "ST") == 0) {
    key.semi_transparent = 1;
    format.erase(0, 2);
  }
  bool known = false;
  for (u32 i = 0; i < DUCK_FORMAT_COUNT; ++i) {
    if (format == g_duck_texture_formats[i].name) {
      key.format = u8(i);
      known = true;
    }
  }
  if (!known || !hash_field(fields[2], &key.texture_hash)) return 0;
  const bool paletted = key.format != DUCK_FORMAT_C16;
  size_t at = 3;
  if (paletted) {
    if (fields.size() != 10 || !hash_field(fields[3], &key.palette_hash)) return 0;
    at = 4;
  } else if (fields.size() != 7) {
    return 0;
  }
  if (!dimensions(fields[at], &key.source_width, &key.source_height) || !number(fields[at + 1], &key.offset_x, 10) ||
      !number(fields[at + 2], &key.offset_y, 10) || !dimensions(fields[at + 3], &key.width, &key.height))
    return 0;
  if (paletted) {
    const std::string& first = fields[8];
    u32 p_first, p_last;
    if (first.empty() || first[0] != 'P' || !number(first.substr(1), &p_first, 10) || p_first >= 256) return 0;
    if (!number(fields[9], &p_last, 10) || p_last > 255) return 0;
    key.palette_first = u8(p_first);
    key.palette_last = u8(p_last);
  }
  if (!valid_key(key)) return 0;
  *out = key;
  return 1;
}

int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size) {
  if (key == nullptr || buffer == nullptr || size == 0 || !valid_key(*key)) return 0;
  const char* kind = g_duck_texture_kinds[key->kind];
  const char* st = key->semi_transparent ? "ST" : "";
  const char* format = g_duck_texture_formats[key->format].name;
  int n;
  if (key->format != DUCK_FORMAT_C16) {
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st, format,
                      static_cast<unsigned long long>(key->texture_hash),
                      static_cast<unsigned long long>(key->palette_hash), unsigned(key->source_width),
                      unsigned(key->source_height), unsigned(key->offset_x), unsigned(key->offset_y),
                      unsigned(key->width), unsigned(key->height), unsigned(key->palette_first),
                      unsigned(key->palette_last));
  } else {
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, format,
                      static_cast<unsigned long long>(key->texture_hash), unsigned(key->source_width),
                      unsigned(key->source_height), unsigned(key->offset_x), unsigned(key->offset_y),
                      unsigned(key->width), unsigned(key->height));
  }
  return n >= 0 && size_t(n) < size ? 1 : 0;
}

std::string stem(const DuckTextureKey& key) {
  char buffer[DUCK_TEXTURE_NAME_MAX];
  if (!duck_texture_format_name(&key, buffer, sizeof buffer)) return std::string();
  return buffer;
}

u64 duck_texture_hash_words_le(const u16* words, size_t count) {
  if (count > DUCK_VRAM_HALFWORDS || (words == nullptr && count != 0)) return 0;
  StagedHash h;
  h.add(words, count);
  return h.digest();
}

u64 duck_texture_hash_rect(const u16* vram, size_t halfwords, u32 x, u32 y, u32 width, u32 height) {
  if (vram == nullptr || halfwords < DUCK_VRAM_HALFWORDS || width == 0 || height == 0) return 0;
  if (x > VRAM_WIDTH || width > VRAM_WIDTH - x || y > VRAM_HEIGHT || height > VRAM_HEIGHT - y) return 0;
  StagedHash h;
  h.add_rows(vram + size_t(y) * VRAM_WIDTH + x, VRAM_WIDTH, width, height);
  return h.digest();
}

// A partial range hashes the entries the texture uses, from entry first on:
// the run the bound check below protects.
u64 palette_hash(const HdTextureDrawQuery& query, u32 first, u32 last, bool* ok) {
  *ok = false;
  if (query.depth == DUCK_FORMAT_C16) {
    *ok = true;
    return 0;
  }
  if (query.depth > DUCK_FORMAT_C16) return 0;
  const u32 n = g_duck_texture_formats[query.depth].palette_entries;
  if (!(first <= last && last < n) || query.clut_x > VRAM_WIDTH - 1 || query.clut_x % 16 != 0 ||
      query.clut_y > VRAM_HEIGHT - 1)
    return 0;
  if (query.vram == nullptr || query.vram_halfwords < DUCK_VRAM_HALFWORDS) return 0;
  u32 column = query.clut_x;
  u32 count;
  if (first == 0 && last == n - 1) {
    count = n < VRAM_WIDTH - query.clut_x ? n : VRAM_WIDTH - query.clut_x;
  } else {
    if (query.clut_x + last > VRAM_WIDTH - 1) return 0;
    count = last - first + 1;
    column += first;
  }
  *ok = true;
  return duck_texture_hash_words_le(query.vram + size_t(query.clut_y) * VRAM_WIDTH + column, count);
}

u64 duck_texture_page_geometry(const DuckTextureKey& key) {
  return u64(key.offset_x) << 48 | u64(key.offset_y) << 32 | u64(key.width) << 16 | u64(key.height);
}
