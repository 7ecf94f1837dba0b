// Reads text back from what ImGui drew: every glyph quad of a frame's draw
// data, matched to the current context's font atlas, and the text those
// glyphs spell. The launcher's view checks and the pause menu's checks read
// the player's screen through it.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

namespace test_support {

struct DrawnGlyph {
  unsigned code;
  ImRect rect;
  int list;                  // the draw list (window) it was drawn into
  float origin_x, origin_y;  // the pen position it was drawn at
  float advance, space;      // its advance and its font's blank advance
  ImU32 colour;
};

// Every visible glyph of the frame in drawing order: ImFont emits each as the
// quad (a, a+1, a+2), (a, a+2, a+3) whose first corner carries the glyph's
// (U0, V0) and third its (U1, V1), at the size it was drawn. Fonts are the
// current context's.
inline std::vector<DrawnGlyph> imgui_drawn_glyphs(const ImDrawData* dd) {
  std::vector<DrawnGlyph> out;
  if (!dd) return out;
  struct Known {
    const ImFontGlyph* glyph;
    const ImFont* font;
  };
  std::vector<Known> known;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) known.push_back({&g, font});
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList* dl = dd->CmdLists[l];
    const ImVector<ImDrawIdx>& idx = dl->IdxBuffer;
    const ImVector<ImDrawVert>& vtx = dl->VtxBuffer;
    for (int i = 0; i + 6 <= idx.Size; i += 3) {
      const ImDrawIdx a = idx[i];
      if (idx[i + 1] != a + 1 || idx[i + 2] != a + 2 || idx[i + 3] != a || idx[i + 4] != a + 2 ||
          idx[i + 5] != a + 3 || int(a) + 3 >= vtx.Size)
        continue;
      const ImDrawVert& v0 = vtx[a];
      const ImDrawVert& v2 = vtx[a + 2];
      for (const Known& k : known) {
        const ImFontGlyph& g = *k.glyph;
        if (g.U0 != v0.uv.x || g.V0 != v0.uv.y || g.U1 != v2.uv.x || g.V1 != v2.uv.y) continue;
        // Text drawn at another size than the font's is its glyphs scaled.
        float scale = g.Y1 > g.Y0 ? (v2.pos.y - v0.pos.y) / (g.Y1 - g.Y0) : 1.0f;
        if (scale > 0.999f && scale < 1.001f) scale = 1.0f;
        const ImFontGlyph* blank = k.font->FindGlyphNoFallback(' ');
        out.push_back({g.Codepoint, ImRect(v0.pos, v2.pos), l, v0.pos.x - g.X0 * scale, v0.pos.y - g.Y0 * scale,
                       g.AdvanceX * scale, blank ? blank->AdvanceX * scale : 0.0f, v0.col});
        i += 3;
        break;
      }
    }
  }
  return out;
}

// The text the glyphs spell, UTF-8: glyphs on one baseline make a line, a gap
// the width of n blanks gives n blanks, a new baseline or draw list a line
// break.
inline std::string imgui_glyphs_text(const std::vector<DrawnGlyph>& drawn) {
  std::string out;
  for (size_t i = 0; i < drawn.size(); ++i) {
    const DrawnGlyph& g = drawn[i];
    if (i > 0) {
      const DrawnGlyph& p = drawn[i - 1];
      const float next = p.origin_x + p.advance;
      if (g.list != p.list || std::fabs(g.origin_y - p.origin_y) > 0.5f || g.origin_x < next - 0.5f) {
        out += '\n';
      } else if (g.space > 0) {
        const int blanks = int((g.origin_x - next) / g.space + 0.5f);
        out.append(size_t(blanks > 0 ? blanks : 0), ' ');
      }
    }
    char utf8[5] = {};
    out += ImTextCharToUtf8(utf8, g.code);
  }
  return out;
}

// Everything the frame drew as text.
inline std::string imgui_drawn_text(const ImDrawData* dd) { return imgui_glyphs_text(imgui_drawn_glyphs(dd)); }

}  // namespace test_support
