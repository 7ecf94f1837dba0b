/*
 * Draws one character as a white picture whose alpha is the glyph's coverage, using outline fonts
 * already on the system. The request is checked, a face is found among those opened earlier or
 * through fontconfig, and FreeType's bitmap is copied into an image that the caller then owns.
 * Opened faces are shared by later calls through one static record without a lock, so calls must
 * not overlap. On Apple platforms the font lookup finds nothing, so no face is opened and each
 * request fails.
 */
#include "launcher/emoji/emoji_glyph.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#if !defined(__APPLE__)
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Share of the picture's height above the baseline: the UI font's ascent.
constexpr float kBaselineShare = 0.8f;
constexpr u32 kLastCodePoint = 0x10FFFF;

struct OpenFace {
  std::string path;
  int index;
  FT_Face face;
};

struct GlyphFonts {
  bool init_attempted = false;
  FT_Library library = nullptr;
  std::vector<OpenFace> faces;  // at most kEmojiGlyphFacesMax, never closed
};
GlyphFonts s_fonts;

// The file and face index of the system font fontconfig matches for the
// character; false when the match lacks it.
bool font_with(u32 code_point, std::string* path, int* index) {
#if defined(__APPLE__)
  (void)code_point, (void)path, (void)index;
  return false;
#else
  FcCharSet* want = FcCharSetCreate();
  FcPattern* pattern = FcPatternCreate();
  bool found = false;
  if (want && pattern) {
    FcCharSetAddChar(want, code_point);
    FcPatternAddCharSet(pattern, FC_CHARSET, want);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* font = FcFontMatch(nullptr, pattern, &result)) {
      FcCharSet* has = nullptr;
      FcChar8* file = nullptr;
      // Fontconfig answers with its closest font even when that font lacks the character, hence
      // the check of its own character set. The file string belongs to the pattern, so it is
      // copied before the pattern is destroyed.
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetHasChar(has, code_point) &&
          FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file) {
        *path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(font, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
        found = true;
      }
      FcPatternDestroy(font);
    }
  }
  if (pattern) FcPatternDestroy(pattern);
  if (want) FcCharSetDestroy(want);
  return found;
#endif
}

// Returns a face still owned by the table, or null. Open faces are asked first, in opening order,
// which spares a fontconfig search and lets an earlier font win over a better match.
FT_Face face_for(u32 code_point) {
  if (!s_fonts.init_attempted) {
    s_fonts.init_attempted = true;
    if (FT_Init_FreeType(&s_fonts.library) != 0) s_fonts.library = nullptr;
  }
  if (!s_fonts.library) return nullptr;
  for (const OpenFace& f : s_fonts.faces)
    if (FT_Get_Char_Index(f.face, code_point) != 0) return f.face;
  std::string path;
  int index = 0;
  if (!font_with(code_point, &path, &index)) return nullptr;
  for (const OpenFace& f : s_fonts.faces)
    if (f.path == path && f.index == index) return nullptr;  // open already, and it lacks the character
  if (int(s_fonts.faces.size()) >= kEmojiGlyphFacesMax) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(s_fonts.library, path.c_str(), index, &face) != 0) return nullptr;
  // Outlines only: a bitmap or colour font has no size to set for us.
  if (!FT_IS_SCALABLE(face) || FT_Get_Char_Index(face, code_point) == 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  s_fonts.faces.push_back({path, index, face});
  return face;
}

}  // namespace

bool emoji_glyph_render(u32 code_point, int pixel_height, EmojiImage* out) {
  if (!out) return false;
  emoji_image_clear(out);
  if (code_point > kLastCodePoint || pixel_height < 1 || pixel_height > kEmojiMaxSide) return false;
  FT_Face face = face_for(code_point);
  // Faces are shared between calls, so the size is set anew each time.
  if (!face || FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_height)) != 0) return false;
  if (FT_Load_Char(face, code_point, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return false;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  const bool grey = bm.pixel_mode == FT_PIXEL_MODE_GRAY, mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
  if (!grey && !mono) return false;
  // Sizes come from the font file: bounded before they size the picture.
  const s64 rows = bm.rows, columns = bm.width, pitch = bm.pitch;
  // A negative left bearing is moved to 0 so no ink is cut: bearing -2, 20 columns and advance 18
  // give left 0 and width 20.
  const s64 left = std::clamp<s64>(slot->bitmap_left, 0, kEmojiMaxSide);
  const s64 advance = std::clamp<s64>(slot->advance.x / 64, 0, kEmojiMaxSide);
  const s64 width = std::max<s64>({1, advance, left + columns});
  if (width > kEmojiMaxSide || columns > kEmojiMaxSide || rows > kEmojiMaxSide) return false;
  if (!emoji_image_alloc(out, width, pixel_height)) return false;
  for (s64 i = 0; i < width * pixel_height; ++i) out->pixels[i * 4] = out->pixels[i * 4 + 1] = out->pixels[i * 4 + 2] = 255;
  if (rows < 1 || columns < 1 || !bm.buffer) return true;  // a blank
  if ((pitch < 0 ? -pitch : pitch) < (grey ? columns : (columns + 7) / 8)) return true;
  // At height 20 the baseline is row 16; a bitmap_top of 14 then starts the glyph at row 2.
  const s64 baseline = s64(float(pixel_height) * kBaselineShare + 0.5f);
  const s64 top = baseline - slot->bitmap_top;
  // With a negative pitch the top row lies last in memory: 3 rows at pitch -8 start at byte 16,
  // then 8, then 0.
  const u8* first_row = pitch >= 0 ? bm.buffer : bm.buffer + (rows - 1) * -pitch;
  for (s64 r = 0; r < rows; ++r) {
    const s64 y = top + r;
    // Rows beyond the picture are clipped; columns need no test because width is at least left +
    // columns.
    if (y < 0 || y >= pixel_height) continue;
    const u8* src = first_row + r * pitch;
    for (s64 c = 0; c < columns; ++c) {
      // Mono rows hold eight pixels a byte, leftmost in the high bit: column 10 is byte 1, shifted
      // by 5.
      const u8 a = grey ? src[c] : ((src[c / 8] >> (7 - c % 8)) & 1) ? 255 : 0;
      out->pixels[(y * width + left + c) * 4 + 3] = a;
    }
  }
  return true;
}
