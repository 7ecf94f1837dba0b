// The pause menu's typefaces, one platform choice in one place.
#include "frontend/skarvo_overlay_fonts.h"

#if defined(__APPLE__)

SkarvoFontFaces skarvo_font_faces() {
  const std::string futura = "/System/Library/Fonts/Supplemental/Futura.ttc";
  return {futura, 4, futura, 0};
}

#else
#include <fontconfig/fontconfig.h>

namespace {

// The file and face fontconfig matches for a pattern such as
// "DejaVu Sans:bold"; empty when nothing matches.
std::string match(const char* name, int* face) {
  std::string path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  if (!pattern) return path;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* font = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file) path = reinterpret_cast<char*>(file);
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch) *face = index;
    FcPatternDestroy(font);
  }
  FcPatternDestroy(pattern);
  return path;
}

}  // namespace

SkarvoFontFaces skarvo_font_faces() {
  SkarvoFontFaces f{};
  f.large_path = match("DejaVu Sans:bold", &f.large_face);
  f.small_path = match("DejaVu Sans", &f.small_face);
  return f;
}

#endif
