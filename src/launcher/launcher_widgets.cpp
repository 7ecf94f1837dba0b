// Two small text helpers the panels and views share: the letter-spaced
// section caption and the left-elided path that keeps a long file name's
// tail (the part the player recognises) in a fixed width.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr const char kEllipsis[] = "\xE2\x80\xA6";  // "…"
constexpr size_t kEllipsisBytes = sizeof kEllipsis - 1;

// Caption geometry, in UI units.
constexpr float kEyebrowBarWidth = 3.0f;
constexpr float kEyebrowBarRounding = 1.5f;
constexpr float kEyebrowBarTop = 0.12f;  // of the line height
constexpr float kEyebrowBarBottom = 0.9f;
constexpr float kEyebrowTextGap = 10.0f;
constexpr float kEyebrowTracking = 2.2f;

// The byte after the UTF-8 character starting at `s` (a stray continuation
// byte counts as a character of its own).
const char* next_char(const char* s, const char* end) {
  if (s >= end) return end;
  ++s;
  while (s < end && (static_cast<unsigned char>(*s) & 0xC0) == 0x80) ++s;
  return s;
}

}  // namespace

void eyebrow_tracked(const char* text) {
  if (!text) text = "";
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ThemeColor c = g_th ? g_th->highlight : ThemeColor{1, 1, 1, 1};
  const ImU32 colour = ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a));
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(at.x, at.y + kEyebrowBarTop * line),
                    ImVec2(at.x + kEyebrowBarWidth, at.y + kEyebrowBarBottom * line), colour, kEyebrowBarRounding);

  ImFont* font = ImGui::GetFont();
  const float font_size = ImGui::GetFontSize();
  const char* end = text + std::strlen(text);
  float x = at.x + kEyebrowBarWidth + kEyebrowTextGap;
  float right = x;
  for (const char* s = text; s < end;) {
    const char* e = next_char(s, end);
    dl->AddText(ImVec2(x, at.y), colour, s, e);
    // The font's own advance, not CalcTextSize's rounded-up width, so the
    // tracking is the same 2.2 between every pair of letters.
    right = x + font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, s, e).x;
    x = right + kEyebrowTracking;
    s = e;
  }
  // The caption is drawn glyph by glyph, so hand it to a running text
  // capture (log, clipboard copy) the way a plain text item would be.
  if (end > text) ImGui::LogRenderedText(&at, text, end);
  ImGui::Dummy(ImVec2(right - at.x, line));
  ImGui::Spacing();
}

// Drops whole characters from the front, never single bytes, so the result
// never starts with half a character after the "…". A form fits when it is
// no wider than `width` and no longer than size - 1 bytes; the unchanged
// text is tried first, "…" alone is the last resort.
char* elide_left(const char* text, float width, char* out, size_t size) {
  if (!out || size == 0) return out;
  // Paths are drawn through here: in display form, so characters above
  // U+FFFF come from their sprites and the width counts them as drawn.
  std::vector<char> display((text ? std::strlen(text) : 0) * 3 + 1);
  emoji_display(text, display.data(), display.size());
  text = display.data();
  const size_t room = size - 1;
  const char* end = text + std::strlen(text);
  if (size_t(end - text) <= room && ImGui::CalcTextSize(text, end).x <= width) {
    std::memcpy(out, text, size_t(end - text));
    out[end - text] = '\0';
    return out;
  }
  std::string candidate;
  for (const char* rest = next_char(text, end); rest < end; rest = next_char(rest, end)) {
    const size_t bytes = kEllipsisBytes + size_t(end - rest);
    if (bytes > room) continue;
    candidate.assign(kEllipsis);
    candidate.append(rest, end);
    if (ImGui::CalcTextSize(candidate.c_str(), candidate.c_str() + candidate.size()).x <= width) {
      std::memcpy(out, candidate.data(), candidate.size());
      out[candidate.size()] = '\0';
      return out;
    }
  }
  copy_str(out, kEllipsisBytes <= room ? size : 1, kEllipsis);
  return out;
}

}  // namespace TrelvanV4
