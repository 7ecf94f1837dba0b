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
#include "support/imgui_drawn_text.h"

namespace launcher_test {

// The system's Lato, the font the launcher ships (fonts-lato).
constexpr const char* kLauncherTestFont = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";

class UiFrames {
 public:
  // A window of `width` x `height` UI units and the theme by name, on the
  // driver `where` asks for.
  explicit UiFrames(int width = 900, int height = 700, const char* theme = "psx",
                    test_support::WindowDriver where = test_support::WindowDriver::kOffscreen)
      : env_(where),
        window_(width, height), theme_(TrelvanV4::launcher_theme_by_name(theme)), width_(width), height_(height) {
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
    ImGuiContext& g = *GImGui;
    if (g.LogEnabled) {
      // Still logging: the text as it stands, without the line end a hand-over adds.
      log_ += g.LogBuffer.c_str();
      g.LogType = ImGuiLogType_Buffer;
    }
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

  // Like frame(), for bodies that open a tooltip or popup: ImGui ends a
  // running log (and empties its buffer) when a top-level window ends, so
  // here the text goes out through the clipboard hook at that moment. The
  // text logged up to the end of the first such window comes back, that
  // window's own text included.
  std::string frame_through_popups(const std::function<void()>& body, float dt = 1.0f / 60.0f) {
    std::string captured;
    ImGuiIO& io = ImGui::GetIO();
    const auto old_fn = io.SetClipboardTextFn;
    void* const old_user = io.ClipboardUserData;
    io.ClipboardUserData = &captured;
    io.SetClipboardTextFn = [](void* user, const char* text) { *static_cast<std::string*>(user) += text; };
    frame(
        [&] {
          ImGui::LogFinish();
          ImGui::LogToClipboard();
          body();
          ImGui::LogFinish();
          ImGui::LogToBuffer();
        },
        dt);
    io.SetClipboardTextFn = old_fn;
    io.ClipboardUserData = old_user;
    return captured;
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

  // The ID an item of `window` gets under the ID scopes `path` (the item's
  // own label last), as PushID and the widgets hash them.
  static ImGuiID item_id(const ImGuiWindow* window, std::initializer_list<const char*> path) {
    ImGuiID id = window->ID;
    for (const char* s : path) id = ImHashStr(s, 0, id);
    return id;
  }
  // Presses an item by keyboard navigation: it gets the navigation focus,
  // Space goes down for one frame and up for the next. Reaches items the
  // check knows by ID only, deep in child windows and popups, without
  // knowing where they are drawn. The text of the release frame comes back.
  std::string press(ImGuiWindow* window, ImGuiID id, const std::function<void()>& body) {
    // A window that gains the navigation focus first puts it on its first
    // item; the second call puts it on the item once that has happened.
    for (int i = 0; i < 2; ++i) {
      ImGui::SetFocusID(id, window);
      GImGui->NavDisableHighlight = false;
      GImGui->NavDisableMouseHover = true;
      frame(body);
    }
    return key(ImGuiKey_Space, body);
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
  // Where the last frame drew `utf8` (blanks ignored: they draw no glyph),
  // read back from the draw data's glyph quads; `occurrence` counts from 0.
  // False when the text was not drawn.
  bool find_text(const char* utf8, ImRect* out, int occurrence = 0) {
    const std::vector<DrawnRun> runs = drawn_runs(utf8);
    if (occurrence < 0 || size_t(occurrence) >= runs.size()) return false;
    if (out) *out = runs[size_t(occurrence)].rect;
    return true;
  }
  // Where the last frame drew `text` and in which colour, every time: `at`
  // is the pen position it was drawn from (the top-left of its line).
  struct DrawnText {
    ImVec2 at;
    ImU32 colour;
  };
  std::vector<DrawnText> drawn(const std::string& text) const {
    std::vector<DrawnText> found;
    for (const DrawnRun& r : drawn_runs(text.c_str())) found.push_back({r.at, r.colour});
    return found;
  }
  // The centre of the text drawn, or (-1, -1).
  ImVec2 text_centre(const char* utf8, int occurrence = 0) {
    ImRect r;
    return find_text(utf8, &r, occurrence) ? r.GetCenter() : ImVec2(-1, -1);
  }
  // Everything the last frame drew as text, in every window (popups and
  // tooltips too, which ImGui's log leaves out: ending a window stops it),
  // UTF-8: glyphs on one baseline make a line, a gap the width of n blanks
  // gives n blanks, a new baseline or window a line break.
  std::string drawn_text() { return test_support::imgui_drawn_text(ImGui::GetDrawData()); }

  // The last frame written as a PNG; true when written.
  bool save_png(const std::string& path) {
    return TrelvanV4::launcher_capture_png(path.c_str(), width_, height_) == 1;
  }

 private:
  using DrawnGlyph = test_support::DrawnGlyph;
  // One place the last frame drew a text: its glyphs' bounds, pen position
  // and the first glyph's colour.
  struct DrawnRun {
    ImRect rect;
    ImVec2 at;
    ImU32 colour;
  };
  // Every run of drawn glyphs, within one draw list, that spells the text's
  // visible characters, in drawing order.
  std::vector<DrawnRun> drawn_runs(const char* utf8) const {
    // Only what the font draws counts: blanks and line breaks leave no quad.
    std::vector<unsigned> needle;
    const ImFont* font = ImGui::GetFont();
    for (const char* p = utf8; *p;) {
      unsigned c = 0;
      p += ImTextCharFromUtf8(&c, p, nullptr);
      const ImFontGlyph* g = font ? font->FindGlyphNoFallback(ImWchar(c)) : nullptr;
      if (c != ' ' && c != '\n' && (!font || (g && g->Visible))) needle.push_back(c);
    }
    std::vector<DrawnRun> runs;
    const std::vector<DrawnGlyph> glyphs = drawn_glyphs();
    if (needle.empty()) return runs;
    for (size_t i = 0; i + needle.size() <= glyphs.size(); ++i) {
      bool same = true;
      for (size_t k = 0; k < needle.size() && same; ++k)
        same = glyphs[i + k].code == needle[k] && glyphs[i + k].list == glyphs[i].list;
      if (!same) continue;
      ImRect r = glyphs[i].rect;
      for (size_t k = 1; k < needle.size(); ++k) r.Add(glyphs[i + k].rect);
      runs.push_back({r, ImVec2(glyphs[i].origin_x, glyphs[i].origin_y), glyphs[i].colour});
    }
    return runs;
  }
  std::vector<DrawnGlyph> drawn_glyphs() const { return test_support::imgui_drawn_glyphs(ImGui::GetDrawData()); }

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

// A pad button pressed, through the frame loop's routing as SDL gives it
// (where a B at a dialog's own level is its way back and never reaches
// ImGui); the back press of an earlier frame is dropped first, as the loop
// does at each frame.
inline void route_pad_button(TrelvanV4::LauncherModel* m, int button) {
  TrelvanV4::LauncherPlatform platform{};
  platform.window_scale = 1.0f;
  TrelvanV4::g_pad_back_press = 0;
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.button = Uint8(button);
  TrelvanV4::launcher_ui_route_event(&platform, m, &e);
}

}  // namespace launcher_test
