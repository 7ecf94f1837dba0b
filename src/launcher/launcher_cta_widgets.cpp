// The two drawn buttons of the launcher's call-to-action spots: the glowing
// button (Play, Host Lobby, automatch) and the netplay mode card. Both are an
// invisible button with their look painted on the window's draw list, so the
// caller's next item checks (hover, focus, tooltips) see the button itself.
#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_frame.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// The glow: rings this far outside the button, from the outside in; ring k
// (1-based) is filled at alpha k / kGlowSteps of the base, the closest ring
// (kGlowSteps) at the base itself.
constexpr float kGlowRings[] = {12.0f, 10.0f, 8.0f, 6.0f, 4.0f, 2.0f};
constexpr int kGlowSteps = 6;
static_assert(sizeof kGlowRings / sizeof kGlowRings[0] == kGlowSteps);
constexpr float kGlowBaseHovered = 0.16f;
constexpr float kGlowBase = 0.10f;
constexpr float kOutlineAlphaHovered = 0.9f;
constexpr float kOutlineAlpha = 0.5f;
constexpr float kFocusGap = 2.0f;
// The play triangle before a label and the gap between them.
constexpr float kArrowWidth = 11.0f;
constexpr float kArrowHeight = 12.1f;
constexpr float kArrowGap = 10.0f;

constexpr float kCardHeight = 150.0f;
constexpr float kCardAdvance = 164.0f;  // card top to the cursor after it
constexpr float kCardRadius = 10.0f;
constexpr float kCardInset = 20.0f;  // title and text from the card's left edge
constexpr float kCardTitleTop = 18.0f;
constexpr float kCardTextTop = 50.0f;
constexpr float kCardTextRightGap = 48.0f;

// A theme colour for the draw list, dimmed with the style (a disabled block).
ImU32 ink(const ThemeColor& c, float alpha = 1.0f) { return frame_colour(c, alpha * ImGui::GetStyle().Alpha); }
// Text goes through ImGui's text colour, which the style dims by itself.
void push_text_colour(const ThemeColor& c) { ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c.r, c.g, c.b, c.a)); }

// The last item holds the keyboard focus and ImGui shows it: the pointer
// hides the navigation highlight, and the first item of a window holds the
// focus from the start, so without this a mouse user would see a ring (or a
// lit card) that no key put there.
bool keyboard_focused() { return ImGui::IsItemFocused() && !GImGui->NavDisableHighlight; }

ImRect grown(const ImRect& r, float by) { return ImRect(r.Min.x - by, r.Min.y - by, r.Max.x + by, r.Max.y + by); }

void draw_cta(const LauncherTheme& th, const ImRect& box, const char* label, bool hovered, bool focused,
              bool arrow) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = th.radius_s;
  const float base = hovered ? kGlowBaseHovered : kGlowBase;
  for (int k = 1; k <= kGlowSteps; ++k) {
    const float out = kGlowRings[k - 1];
    const ImRect ring = grown(box, out);
    dl->AddRectFilled(ring.Min, ring.Max, ink(th.accent, float(k) / kGlowSteps * base), r + out);
  }
  const int first = dl->VtxBuffer.Size;
  dl->AddRectFilled(box.Min, box.Max, ink(th.accent), r);
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, first, dl->VtxBuffer.Size, box.Min, ImVec2(box.Min.x, box.Max.y),
                                                ink(th.accent), ink(th.accent_dim));
  dl->AddRect(box.Min, box.Max, ink(th.accent, hovered ? kOutlineAlphaHovered : kOutlineAlpha), r);
  if (focused) {
    const ImRect ring = grown(box, kFocusGap);
    dl->AddRect(ring.Min, ring.Max, ink(th.focus), r + kFocusGap, 0, th.focus_width);
  }
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 text = ImGui::CalcTextSize(label, end);
  const float lead = arrow ? kArrowWidth + kArrowGap : 0.0f;
  const ImVec2 at(IM_FLOOR(box.GetCenter().x - (lead + text.x) * 0.5f), IM_FLOOR(box.GetCenter().y - text.y * 0.5f));
  if (arrow) {
    const float mid = box.GetCenter().y;
    dl->AddTriangleFilled(ImVec2(at.x, mid - kArrowHeight * 0.5f), ImVec2(at.x + kArrowWidth, mid),
                          ImVec2(at.x, mid + kArrowHeight * 0.5f), ink(th.on_accent));
  }
  // Drawn through ImGui's own text path so the label also reaches its log.
  push_text_colour(th.on_accent);
  ImGui::RenderText(ImVec2(at.x + lead, at.y), label, end, false);
  ImGui::PopStyleColor();
}

}  // namespace

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool show_play_triangle) {
  const LauncherTheme th = g_th ? *g_th : launcher_theme_by_name(nullptr);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::InvisibleButton(id, size);
  draw_cta(th, ImRect(at, ImVec2(at.x + size.x, at.y + size.y)), label ? label : "", ImGui::IsItemHovered(),
           keyboard_focused(), show_play_triangle);
  ImGui::EndDisabled();
  return enabled && pressed;
}

bool np_mode_card(const LauncherTheme* theme, const char* id, const char* title, const char* text, float width,
                  bool enabled) {
  const LauncherTheme th = theme ? *theme : g_th ? *g_th : launcher_theme_by_name(nullptr);
  ImGui::PushID(id);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, kCardHeight));
  const bool lit = ImGui::IsItemHovered() || keyboard_focused();
  const ImVec2 bottom(top.x + width, top.y + kCardHeight);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(top, bottom, ink(lit ? th.panel_alt : th.panel), kCardRadius);
  const ThemeColor& edge = lit ? (enabled ? th.accent : th.focus) : th.border;
  dl->AddRect(top, bottom, ink(edge), kCardRadius, 0, lit ? 2.0f : 1.0f);
  ImGui::PushFont(ImGui::GetDefaultFont());
  push_text_colour(enabled ? th.highlight : th.text);
  ImGui::RenderText(ImVec2(top.x + kCardInset, top.y + kCardTitleTop), title ? title : "");
  ImGui::PopStyleColor();
  ImGui::PopFont();
  const float wrap = width - kCardInset - kCardTextRightGap;
  const char* body = text ? text : "";
  push_text_colour(th.text_dim);
  ImGui::RenderTextWrapped(ImVec2(top.x + kCardInset, top.y + kCardTextTop), body, nullptr,
                           wrap > 0.0f ? wrap : 1.0f);
  ImGui::PopStyleColor();
  // Past the card and its gap, but still on the card's line: a card drawn
  // SameLine after it sits beside it.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + kCardAdvance));
  ImGui::PopID();
  return clicked;
}

}  // namespace TrelvanV4
