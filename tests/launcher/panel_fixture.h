// What the panel checks read back from a drawn frame: the child window a
// panel opened, the ids of its items (to press them through ImGui's own
// activation, as keyboard navigation does), an item's rectangle (through
// the navigation focus, which records it), the vertices drawn in one colour
// and the ends of the line segments a mark was stroked with. Also a PSX
// host model with a scripted disc check.
#pragma once
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_panels.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "model_options_fixture.h"
#include "ui_frame_fixture.h"

namespace panel_test {

using namespace TrelvanV4;

// The child window `name` opened inside `parent` (by its ImGui name), or null.
inline ImGuiWindow* child_window(const char* name, const char* parent = "##ui_frame_test") {
  for (ImGuiWindow* w : GImGui->Windows) {
    const std::string n = w->Name;
    const std::string prefix = std::string(parent) + "/" + name + "_";
    if (n.compare(0, prefix.size(), prefix) == 0 && n.find('/', prefix.size()) == std::string::npos) return w;
  }
  return nullptr;
}
// A nested child: each name opened inside the one before.
inline ImGuiWindow* nested_child(std::initializer_list<const char*> names) {
  std::string parent = "##ui_frame_test";
  ImGuiWindow* w = nullptr;
  for (const char* n : names) {
    w = child_window(n, parent.c_str());
    if (!w) return nullptr;
    parent = w->Name;
  }
  return w;
}

// The id of an item labelled `label` in window `w`, under the int ids pushed.
// `seed` is the id scope the item sits in (a window's or a table's id).
inline ImGuiID item_id(ImGuiID seed, const char* label, std::initializer_list<int> pushed = {}) {
  for (int n : pushed) seed = ImHashData(&n, sizeof n, seed);
  return ImHashStr(label, 0, seed);
}
inline ImGuiID item_id(const ImGuiWindow* w, const char* label, std::initializer_list<int> pushed = {}) {
  return item_id(w->ID, label, pushed);
}

// Presses the item as keyboard activation does: queued in one frame,
// taken by the item in the next.
inline void press(launcher_test::UiFrames& ui, ImGuiID id, const std::function<void()>& body) {
  ui.frame([&] {
    body();
    ImGui::ActivateItem(id);
  });
  ui.frame(body);
}

// The item's rectangle in screen space: the navigation focus records the
// rectangle of its item when the item is drawn.
inline ImRect item_rect(launcher_test::UiFrames& ui, ImGuiWindow* w, ImGuiID id, const std::function<void()>& body) {
  ui.frame([&] {
    body();
    ImGui::SetFocusID(id, w);
  });
  ui.frame(body);
  return ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
}

// Hovers a point for `seconds` of frames and returns the last frame's text
// (a tooltip's included).
// The pointer arrives by moving (a move gives mouse hover back after the
// keyboard activation the other helpers use).
inline std::string hover(launcher_test::UiFrames& ui, ImVec2 at, float seconds, const std::function<void()>& body) {
  ui.io().MousePos = ImVec2(at.x - 1.0f, at.y - 1.0f);
  ui.frame(body, 0.001f);
  ui.io().MousePos = at;
  std::string text;
  for (float t = 0.0f; t <= seconds; t += 0.1f) text = ui.frame_through_popups(body, 0.1f);
  return text;
}

inline ImU32 colour_u32(const ThemeColor& c, float alpha = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha));
}

struct Box {
  ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
  int count = 0;
  float height() const { return max.y - min.y; }
};
// The vertices of `dl` drawn in exactly `colour` (within the y band).
inline Box colour_box(const ImDrawList* dl, ImU32 colour, float y0 = -1e9f, float y1 = 1e9f) {
  Box b;
  for (const ImDrawVert& v : dl->VtxBuffer) {
    if (v.col != colour || v.pos.y < y0 || v.pos.y > y1) continue;
    b.min = ImVec2(std::min(b.min.x, v.pos.x), std::min(b.min.y, v.pos.y));
    b.max = ImVec2(std::max(b.max.x, v.pos.x), std::max(b.max.y, v.pos.y));
    ++b.count;
  }
  return b;
}
inline int colour_count(const ImDrawList* dl, ImU32 colour, int from = 0) {
  int n = 0;
  for (int i = from; i < dl->VtxBuffer.Size; ++i) n += dl->VtxBuffer[i].col == colour;
  return n;
}

// A stroked segment's two ends, read from the quads of a line drawn
// without anti-aliasing (each quad: p1 + n, p2 + n, p2 - n, p1 - n, all on
// the white pixel, n half the thickness across the line).
struct Segment {
  ImVec2 a, b;
};
inline std::vector<Segment> segments(const ImDrawList* dl, int from, ImU32 colour, float thickness = 2.0f) {
  std::vector<Segment> out;
  const ImVec2 white = dl->_Data->TexUvWhitePixel;
  auto near = [](float x, float y) { return std::abs(x - y) < 0.01f; };
  for (int i = from; i + 3 < dl->VtxBuffer.Size;) {
    const ImDrawVert* v = &dl->VtxBuffer[i];
    bool quad = true;
    for (int k = 0; k < 4; ++k) quad = quad && v[k].col == colour && near(v[k].uv.x, white.x) && near(v[k].uv.y, white.y);
    const ImVec2 n0(v[0].pos.x - v[3].pos.x, v[0].pos.y - v[3].pos.y);
    const ImVec2 n1(v[1].pos.x - v[2].pos.x, v[1].pos.y - v[2].pos.y);
    quad = quad && near(std::hypot(n0.x, n0.y), thickness) && near(n0.x, n1.x) && near(n0.y, n1.y);
    if (!quad) {
      ++i;
      continue;
    }
    out.push_back({ImVec2((v[0].pos.x + v[3].pos.x) * 0.5f, (v[0].pos.y + v[3].pos.y) * 0.5f),
                   ImVec2((v[1].pos.x + v[2].pos.x) * 0.5f, (v[1].pos.y + v[2].pos.y) * 0.5f)});
    i += 4;
  }
  return out;
}
// The marks drawn in the warning colour from vertex `from`, below `below`:
// a cross is two strokes; a warning mark five, one of them its triangle's
// level base.
struct WarnMarks {
  int crosses = 0, warnings = 0;
};
inline WarnMarks warn_marks(const ImDrawList* dl, int from, ImU32 warn, float below) {
  int strokes = 0, bases = 0;
  for (const Segment& s : segments(dl, from, warn)) {
    if (s.a.y <= below) continue;
    ++strokes;
    bases += std::abs(s.a.y - s.b.y) < 0.01f;
  }
  return {(strokes - 5 * bases) / 2, bases};
}

// Lines and fills of the current window's list drawn plainly from here on.
inline void plain_strokes() {
  ImGui::GetWindowDrawList()->Flags &=
      ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AntiAliasedFill);
}

// A small RGBA texture for a picture the launcher would load; deleted at the end.
class GlTexture {
 public:
  GlTexture(int w, int h) : w_(w), h_(h) {
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    std::vector<unsigned char> px(size_t(w) * size_t(h) * 4, 200);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  }
  ~GlTexture() { glDeleteTextures(1, &id_); }
  LauncherTexture texture() const { return {id_, w_, h_}; }
  ImTextureID im() const { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id_)); }

 private:
  GLuint id_ = 0;
  int w_, h_;
};

// What the scripted disc check answers.
struct DiscAnswer {
  int verdict = 1;
  const char* serial = "SCUS-94163";
  const char* region = "NTSC-U";
  int iso_header_ok = 1;
  int serial_check = 0;  // 0 no serial expected, 1 found, 2 not found
  const char* expected_serial = "";
  int region_check = 1;  // 0 not read from the disc, 1 read, 2 read and expected, 3 read and another
  const char* expected_region = "";
  const char* found_as = "";  // where a serial not booted was found: the text and its sector
  int found_sector = 0;
  const char* message = "";
  int set_disc = 0;  // the disc of the set its serial names
};
inline DiscAnswer g_disc_answer;
inline int scripted_disc_check(const char*, RiravuLauncherCDiscVerify* out) {
  std::snprintf(out->serial, sizeof out->serial, "%s", g_disc_answer.serial);
  std::snprintf(out->region, sizeof out->region, "%s", g_disc_answer.region);
  out->iso_header_ok = g_disc_answer.iso_header_ok;
  out->serial_check = g_disc_answer.serial_check;
  std::snprintf(out->expected_serial, sizeof out->expected_serial, "%s", g_disc_answer.expected_serial);
  out->region_check = g_disc_answer.region_check;
  std::snprintf(out->expected_region, sizeof out->expected_region, "%s", g_disc_answer.expected_region);
  std::snprintf(out->serial_found_as, sizeof out->serial_found_as, "%s", g_disc_answer.found_as);
  out->serial_found_sector = g_disc_answer.found_sector;
  std::snprintf(out->message, sizeof out->message, "%s", g_disc_answer.message);
  out->verdict = g_disc_answer.verdict;
  out->set_disc = g_disc_answer.set_disc;
  out->tracks_ok = 1;
  return 1;
}

// A PSX host (disc noun, BIOS in use, scripted disc check) in private
// folders, with every launcher texture and panel flag put back afterwards.
class PanelTest : public launcher_test::ModelOptionsTest {
 protected:
  PanelTest() {
    g_disc_answer = DiscAnswer{};
    config_.system_name = "PLAYSTATION";
    config_.media_noun = "Disc";
    config_.uses_bios = 1;
    config_.disc_verify = scripted_disc_check;
    launcher_test::write_file(folders_.dir().path() / "games" / "game.cue", "cue");
  }
  ~PanelTest() override {
    g_tex_verdict_ok = g_tex_verdict_warn = g_tex_verdict_bad = g_tex_verdict_none = {};
    g_tex_memcard = g_tex_boxart = g_tex_pad = g_tex_pad_analog = g_tex_pad_digital = {};
    g_game_panel_fill = g_save_panel_fill = 0;
    g_settings_two_col = false;
    g_native_picker_failed = 0;
    g_picker = BuiltinPickerState{};
    g_disc_answer = DiscAnswer{};
  }
  std::string game() const { return path("games/game.cue"); }
  static bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }
};

}  // namespace panel_test
