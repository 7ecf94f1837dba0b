// Launcher view checks draw real frames: a real ImGui 1.86 context with the
// OpenGL3 back end on SDL2's offscreen driver (Mesa llvmpipe), the launcher's
// font and style built by the UI loop's own font rebuild, and the theme the
// views read through g_th. The check owns ImGuiIO: it moves the pointer,
// presses buttons and types before a frame, as 1.86 has no event queue. Each
// frame draws the check's body inside a borderless window of chosen size and
// hands back the text ImGui logged while the body ran, in every window it
// drew.
#pragma once
#include <SDL.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <cfloat>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_debug_script.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_state.h"
#include "launcher_window_fixture.h"

namespace launcher_test {

// The system's Lato, the font the launcher ships (fonts-lato).
constexpr const char* kLauncherTestFont = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";

class UiFrames {
 public:
  // A window of `width` x `height` UI units and the theme by name.
  explicit UiFrames(int width = 900, int height = 700, const char* theme = "psx")
      : window_(width, height), theme_(TrelvanV4::launcher_theme_by_name(theme)), width_(width), height_(height) {
    if (!window_.opened()) return;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // 1.86 reads keys through a map into KeysDown; each key is its own slot.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    // ImGui ends its log at the end of every top-level window (a popup, a
    // tooltip, a view's own window) and hands the text logged so far to the
    // clipboard: the frame collects those hand-overs, and keeps a clipboard
    // of its own for everything else.
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) {
      UiFrames* ui = static_cast<UiFrames*>(self);
      if (text == GImGui->LogBuffer.c_str())
        ui->log_ += text;
      else
        ui->clipboard_ = text ? text : "";
    };
    io.GetClipboardTextFn = [](void* self) { return static_cast<UiFrames*>(self)->clipboard_.c_str(); };
    ready_ = ImGui_ImplOpenGL3_Init("#version 330");
    TrelvanV4::g_th = &theme_;
    testing::internal::CaptureStderr();
    TrelvanV4::apply_scale(&theme_, 1.0f, kLauncherTestFont, "", "", "");
    testing::internal::GetCapturedStderr();
  }
  ~UiFrames() {
    if (!window_.opened()) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    TrelvanV4::g_ui_font = nullptr;
    TrelvanV4::g_th = nullptr;
  }
  UiFrames(const UiFrames&) = delete;
  UiFrames& operator=(const UiFrames&) = delete;

  bool ready() const { return ready_; }
  const TrelvanV4::LauncherTheme* theme() const { return &theme_; }
  ImGuiIO& io() { return ImGui::GetIO(); }

  // The body's window size for the frames that follow (default: the window).
  void set_body_size(float w, float h) { body_w_ = w, body_h_ = h; }
  // Frames that follow run the body at the top level, in no window of the
  // check's own: for a body that opens its own full-viewport window (the
  // launcher frame), whose backdrop the check's window would cover.
  void set_bare(bool bare) { bare_ = bare; }

  // One frame: the body inside the window "##ui_frame_test" at (0, 0); the
  // text logged while it ran comes back. `dt` is the frame's time step.
  // ImGui 1.86 ends its log at the End() of every top-level window, so a
  // frame that shows a popup or a tooltip returns no text: check such
  // frames with drawn().
  std::string frame(const std::function<void()>& body, float dt = 1.0f / 60.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width_), float(height_));
    io.DeltaTime = dt;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    if (!bare_) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(
          ImVec2(body_w_ > 0 ? body_w_ : float(width_), body_h_ > 0 ? body_h_ : float(height_)));
      ImGui::Begin("##ui_frame_test", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus);
    }
    log_.clear();
    ImGui::LogToClipboard();
    body();
    ImGui::LogFinish();
    std::string text = log_;
    if (!bare_) ImGui::End();
    ImGui::Render();
    glViewport(0, 0, width_, height_);
    glClearColor(theme_.bg.r, theme_.bg.g, theme_.bg.b, theme_.bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    return text;
  }

  // Runs `count` frames of the same body; the last frame's text comes back.
  std::string frames(int count, const std::function<void()>& body) {
    std::string text;
    for (int i = 0; i < count; ++i) text = frame(body);
    return text;
  }

  // A left click at `pos`: a frame with the pointer there, one pressed, one
  // released. The text of the release frame comes back.
  std::string click(ImVec2 pos, const std::function<void()>& body, int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    frame(body);
    io.MouseDown[button] = true;
    frame(body);
    io.MouseDown[button] = false;
    return frame(body);
  }

  // The screen rectangle of the item whose ID string is `id` (as the view
  // names it: "##vsync_mode", "###antialiasing", a selectable's label) in
  // the window named `window` (null: the body's window; "##Combo_00" is an
  // open combo's list), as one frame of `body` draws it; empty when no such
  // item was drawn. Keyboard-navigation focus finds it, so that frame moves
  // the focus there.
  ImRect item_rect(const char* id, const std::function<void()>& body, const char* window = nullptr) {
    frame([&] {
      ImGuiWindow* w = window ? ImGui::FindWindowByName(window) : ImGui::GetCurrentWindow();
      if (w) ImGui::SetFocusID(w->GetID(id), w);
      body();
    });
    const ImGuiContext& g = *GImGui;
    if (!g.NavWindow || !g.NavIdIsAlive) return ImRect();
    // 1.86 keeps the rectangle relative to the window's content start.
    const ImRect rel = g.NavWindow->NavRectRel[0];
    const ImVec2 at = g.NavWindow->DC.CursorStartPos;
    return ImRect(rel.Min.x + at.x, rel.Min.y + at.y, rel.Max.x + at.x, rel.Max.y + at.y);
  }
  // A left click in the middle of that item; the release frame's text.
  std::string click_item(const char* id, const std::function<void()>& body, const char* window = nullptr) {
    const ImRect r = item_rect(id, body, window);
    EXPECT_GT(r.GetWidth(), 0.0f) << "no item " << id;
    return click(r.GetCenter(), body);
  }
  // One frame with the pointer resting on that item (its tooltip shows).
  std::string hover_item(const char* id, const std::function<void()>& body, const char* window = nullptr) {
    const ImRect r = item_rect(id, body, window);
    EXPECT_GT(r.GetWidth(), 0.0f) << "no item " << id;
    ImGui::GetIO().MousePos = r.GetCenter();
    frame(body);
    return frame(body);
  }
  // The pointer away from every item.
  void park_pointer() { ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }

  // Types UTF-8 text into the focused field over one frame.
  std::string type(const char* utf8, const std::function<void()>& body) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    return frame(body);
  }

  // Presses and releases a key of ImGuiIO's key map (ImGuiKey_Enter, ...).
  std::string key(ImGuiKey key, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    const int k = io.KeyMap[key];
    io.KeysDown[k] = true;
    frame(body);
    io.KeysDown[k] = false;
    return frame(body);
  }

  // The last frame's pixels, RGBA, top row first.
  std::vector<unsigned char> pixels() {
    std::vector<unsigned char> px(size_t(width_) * size_t(height_) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    std::vector<unsigned char> flipped(px.size());
    const size_t row = size_t(width_) * 4;
    for (int y = 0; y < height_; ++y)
      std::copy_n(px.data() + size_t(height_ - 1 - y) * row, row, flipped.data() + size_t(y) * row);
    return flipped;
  }
  // The pixel at (x, y) of the last frame, top-left origin.
  ImU32 pixel(int x, int y) {
    unsigned char c[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
    return IM_COL32(c[0], c[1], c[2], c[3]);
  }
  // Where the last frame drew `text` and in which colour: every run of glyph
  // quads in its draw data that spells the text's visible characters (blanks
  // draw nothing) with the UI font. `at` is where the text was drawn
  // from (the top-left of its line). Use after frame() and before the next one.
  struct DrawnText {
    ImVec2 at;
    ImU32 colour;
  };
  std::vector<DrawnText> drawn(const std::string& text) const {
    std::vector<const ImFontGlyph*> glyphs;
    ImFont* font = ImGui::GetFont();
    for (const char* s = text.c_str(); *s;) {
      unsigned int c = 0;
      s += ImTextCharFromUtf8(&c, s, nullptr);
      const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(c));
      if (g && g->Visible) glyphs.push_back(g);
    }
    std::vector<DrawnText> found;
    const ImDrawData* dd = ImGui::GetDrawData();
    if (glyphs.empty() || !dd) return found;
    const float scale = ImGui::GetFontSize() / font->FontSize;
    auto quad_is = [](const ImDrawVert* v, const ImFontGlyph* g) {
      return v[0].uv.x == g->U0 && v[0].uv.y == g->V0 && v[2].uv.x == g->U1 && v[2].uv.y == g->V1;
    };
    for (int l = 0; l < dd->CmdListsCount; ++l) {
      const ImVector<ImDrawVert>& vb = dd->CmdLists[l]->VtxBuffer;
      const size_t need = glyphs.size() * 4;
      for (size_t i = 0; i + need <= size_t(vb.Size); ++i) {
        bool match = true;
        for (size_t k = 0; match && k < glyphs.size(); ++k) match = quad_is(&vb[int(i + 4 * k)], glyphs[k]);
        if (match) found.push_back({ImVec2(vb[int(i)].pos.x - glyphs[0]->X0 * scale, vb[int(i)].pos.y - glyphs[0]->Y0 * scale),
                                    vb[int(i)].col});
      }
    }
    return found;
  }

  // The last frame written as a PNG; true when written.
  bool save_png(const std::string& path) {
    return TrelvanV4::launcher_capture_png(path.c_str(), width_, height_) == 1;
  }

 private:
  test_support::LauncherWindowEnv env_;
  test_support::LauncherWindow window_;
  TrelvanV4::LauncherTheme theme_;
  int width_, height_;
  float body_w_ = 0, body_h_ = 0;
  bool bare_ = false;
  bool ready_ = false;
  std::string log_;        // the frame's logged text
  std::string clipboard_;  // what the views copied
};

}  // namespace launcher_test
