// Where the pause menu finds its two typefaces: Futura on macOS; elsewhere
// DejaVu Sans Bold and DejaVu Sans through fontconfig. Empty paths mean the
// menu falls back to ImGui's own font.
#pragma once
#include <string>

struct SkarvoFontFaces {
  std::string large_path;
  int large_face;
  std::string small_path;
  int small_face;
};

SkarvoFontFaces skarvo_font_faces();
