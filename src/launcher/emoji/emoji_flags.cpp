// Flag sprite sheet: loading with its presence table, the flag-pair code of a
// text, and drawing one cell at a requested height.
#include "launcher/emoji/emoji_flags.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/player_file.h"
#include "frontend/png_signature.h"

namespace {

constexpr int kCells = kEmojiFlagLetters * kEmojiFlagLetters;

// The one sheet of the process: decoded RGBA (straight alpha), owned through
// stb_image's allocator, and which of its cells hold a flag.
struct FlagSheet {
  u8* pixels = nullptr;
  s32 width = 0;  // pixels per sheet row
  s32 cell_width = 0;
  s32 cell_height = 0;
  u8 present[kCells] = {};
};
FlagSheet s_sheet;

// 0..25 for an ASCII letter of either case, -1 otherwise.
int letter_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

bool sheet_side_ok(int side) {
  return side >= kEmojiFlagLetters && side % kEmojiFlagLetters == 0 && side <= kEmojiFlagSheetMaxSide;
}

const u8* sheet_pixel(int row, int column) {
  return s_sheet.pixels + (size_t(row) * size_t(s_sheet.width) + size_t(column)) * 4;
}

bool cell_has_alpha(int first, int second) {
  const int top = first * s_sheet.cell_height;
  const int left = second * s_sheet.cell_width;
  for (int y = 0; y < s_sheet.cell_height; ++y) {
    const u8* p = sheet_pixel(top + y, left);
    for (int x = 0; x < s_sheet.cell_width; ++x, p += 4)
      if (p[3] != 0) return true;
  }
  return false;
}

// A regional indicator U+1F1E6..U+1F1FF as UTF-8 (F0 9F 87 A6..BF): its
// letter, or 0.
char indicator_letter(const u8* b) {
  if (b[0] != 0xF0 || b[1] != 0x9F || b[2] != 0x87 || b[3] < 0xA6 || b[3] > 0xBF) return 0;
  return char('A' + (b[3] - 0xA6));
}

// Source span [begin, end) of output index i for a float source-per-output
// ratio, at least one pixel, limited to the source size (may come out empty).
void source_span(int i, float ratio, int size, int* begin, int* end) {
  const int b = int(float(i) * ratio);
  const int e = std::max(int(float(i + 1) * ratio), b + 1);
  *begin = b;
  *end = std::min(e, size);
}

}  // namespace

int riravu_emoji_flags_load(const char* path) {
  if (!path || !*path) return 0;
  std::vector<u8> bytes;
  std::string why;
  if (!TrelvanV4::player_file_read_all(path, kEmojiFlagSheetMaxFileBytes, &bytes, &why)) return 0;
  // stb_image decodes other formats too; the sheet is a PNG and nothing else.
  if (!png_has_signature(bytes.data(), bytes.size())) return 0;
  static_assert(kEmojiFlagSheetMaxFileBytes <= u64(INT_MAX));
  const int size = int(bytes.size());
  int width = 0, height = 0, channels = 0;
  // The header's size is checked before anything is decoded.
  if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) return 0;
  if (!sheet_side_ok(width) || !sheet_side_ok(height)) return 0;
  int decoded_width = 0, decoded_height = 0;
  u8* pixels = stbi_load_from_memory(bytes.data(), size, &decoded_width, &decoded_height, &channels, 4);
  if (!pixels) return 0;
  if (decoded_width != width || decoded_height != height) {
    stbi_image_free(pixels);
    return 0;
  }
  stbi_image_free(s_sheet.pixels);
  s_sheet.pixels = pixels;
  s_sheet.width = width;
  s_sheet.cell_width = width / kEmojiFlagLetters;
  s_sheet.cell_height = height / kEmojiFlagLetters;
  for (int first = 0; first < kEmojiFlagLetters; ++first)
    for (int second = 0; second < kEmojiFlagLetters; ++second)
      s_sheet.present[first * kEmojiFlagLetters + second] = cell_has_alpha(first, second) ? 1 : 0;
  return 1;
}

int riravu_emoji_flags_available(void) { return s_sheet.pixels ? 1 : 0; }

int riravu_emoji_flags_has(char first, char second) {
  const int f = letter_index(first), s = letter_index(second);
  if (!s_sheet.pixels || f < 0 || s < 0) return 0;
  return s_sheet.present[f * kEmojiFlagLetters + s];
}

int riravu_emoji_flags_code(const char* text, size_t length, char* out_first, char* out_second) {
  if (!text || length != 8) return 0;
  const auto* b = reinterpret_cast<const u8*>(text);
  const char first = indicator_letter(b), second = indicator_letter(b + 4);
  if (!first || !second) return 0;
  if (out_first) *out_first = first;
  if (out_second) *out_second = second;
  return 1;
}

int riravu_emoji_flags_render(char first, char second, int pixel_height, EmojiImage* out) {
  if (!out) return 0;
  emoji_image_clear(out);
  if (!riravu_emoji_flags_has(first, second) || pixel_height <= 0 || pixel_height > kEmojiMaxSide) return 0;
  const int cw = s_sheet.cell_width, ch = s_sheet.cell_height;
  const float width_f = float(pixel_height) * float(cw) / float(ch) + 0.5f;
  if (!(width_f < float(kEmojiMaxSide + 1))) return 0;
  const int width = int(width_f);
  if (width <= 0 || !emoji_image_alloc(out, width, pixel_height)) return 0;
  const int top = letter_index(first) * ch;
  const int left = letter_index(second) * cw;
  const float ratio_y = float(ch) / float(pixel_height);
  const float ratio_x = float(cw) / float(width);
  u8* dst = out->pixels;
  for (int i = 0; i < pixel_height; ++i) {
    int y0 = 0, y1 = 0;
    source_span(i, ratio_y, ch, &y0, &y1);
    for (int j = 0; j < width; ++j, dst += 4) {
      int x0 = 0, x1 = 0;
      source_span(j, ratio_x, cw, &x0, &x1);
      if (y0 >= y1 || x0 >= x1) continue;
      // Colour weighted by alpha, so transparent neighbours do not tint the
      // edge; the alpha itself is the plain average over the box.
      float weight = 0, red = 0, green = 0, blue = 0;
      for (int y = y0; y < y1; ++y) {
        const u8* p = sheet_pixel(top + y, left + x0);
        for (int x = x0; x < x1; ++x, p += 4) {
          const float a = float(p[3]) / 255.0f;
          weight += a;
          red += float(p[0]) * a;
          green += float(p[1]) * a;
          blue += float(p[2]) * a;
        }
      }
      if (weight == 0) continue;
      const float n = float((y1 - y0) * (x1 - x0));
      dst[0] = u8(std::min(255, int(red / weight + 0.5f)));
      dst[1] = u8(std::min(255, int(green / weight + 0.5f)));
      dst[2] = u8(std::min(255, int(blue / weight + 0.5f)));
      dst[3] = u8(std::min(255, int(weight / n * 255.0f + 0.5f)));
    }
  }
  return 1;
}
