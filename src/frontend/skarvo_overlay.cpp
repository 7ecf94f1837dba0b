// The pause menu: set-up on the first present, the open request, the modal
// loop inside the presenter's swap (still capture, input, test script,
// drawing), the input drain afterwards, and the model's host callbacks.
#include "frontend/skarvo_overlay.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "core/crash_reports.h"
#include "core/save_failure.h"
#include "frontend/audio_pump.h"
#include "frontend/host_events.h"
#include "frontend/host_osd.h"
#include "frontend/runtime_ui_draw.h"
#include "frontend/input/host_keymap.h"
#include "frontend/input/pad_config.h"
#include "frontend/skarvo_overlay_fonts.h"
#include "frontend/skarvo_overlay_internal.h"
#include "frontend/window.h"
#include "gpu/gr_backend.h"
#include "host/startup_settings.h"

namespace {

constexpr u32 kScriptStepMs = 1500;
constexpr u32 kDrainMs = 1000;
constexpr int kDrainPadButtons = 26;  // the first buttons of any pad that hold the still

// The GL entry points the overlay uses itself (the ImGui back end loads its own).
struct OverlayGl {
  void(APIENTRY* GetIntegerv)(GLenum, GLint*);
  void(APIENTRY* GenTextures)(GLsizei, GLuint*);
  void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*);
  void(APIENTRY* BindTexture)(GLenum, GLuint);
  void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
  void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  void(APIENTRY* CopyTexSubImage2D)(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei);
  void(APIENTRY* BindFramebuffer)(GLenum, GLuint);
  void(APIENTRY* BindBuffer)(GLenum, GLuint);
  void(APIENTRY* ReadBuffer)(GLenum);
  void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
  void(APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void(APIENTRY* Clear)(GLbitfield);
};

template <typename F>
void load(F& f, const char* name) {
  f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

OverlayGl load_gl() {
  OverlayGl gl{};
  load(gl.GetIntegerv, "glGetIntegerv");
  load(gl.GenTextures, "glGenTextures");
  load(gl.DeleteTextures, "glDeleteTextures");
  load(gl.BindTexture, "glBindTexture");
  load(gl.TexParameteri, "glTexParameteri");
  load(gl.TexImage2D, "glTexImage2D");
  load(gl.CopyTexSubImage2D, "glCopyTexSubImage2D");
  load(gl.BindFramebuffer, "glBindFramebuffer");
  load(gl.BindBuffer, "glBindBuffer");
  load(gl.ReadBuffer, "glReadBuffer");
  load(gl.Viewport, "glViewport");
  load(gl.ClearColor, "glClearColor");
  load(gl.Clear, "glClear");
  return gl;
}

struct OverlayState {
  SDL_Window* window;
  ImGuiContext* imgui;
  ImFont* large;
  ImFont* small;
  RiravuRuntimeUi* ui;
  // Full screen is not kept here: the switch reads and sets the window's record.
  // The volume is not kept here either: the Volume row reads and sets the
  // host's, which the volume keys change too.
  // Sharpness shows the renderer's scale in force from each opening on, and
  // is saved only once chosen there.
  int sharpness = kSkarvoSharpnessDefault, smoothing = 0;
  bool sharpness_chosen = false;
  // Which file the last change is kept in: a Volume step writes the
  // preferences file alone, never settings.toml's picture keys.
  bool picture_changed = false, volume_changed = false;
  // The Volume row's file is written on the keys' writer: the row says
  // "Saved" (or why not) once it ends, and the menu stays responsive meanwhile.
  bool volume_saving = false, picture_failed = false;
  GLuint still;
  int still_w, still_h;
  int quit;
  bool initialised;
  OverlayGl gl;
  SDL_EventFilter chained_filter;
  void* chained_filter_user;
  SkarvoOpenGuard guard;  // presses from before the menu opened
};

OverlayState s_overlay;
std::string s_folder = ".";
bool s_folder_chosen = false;
std::atomic<int> s_open_request{0};
std::atomic<u32> s_request_ms{0};  // SDL_GetTicks when the pending request was made
std::atomic<int> s_prompt_style{kSkarvoPromptKeyboard};
std::atomic<int> s_menu_open{0};
// The last Escape press went to another owner than the pause menu.
std::atomic<bool> s_escape_elsewhere{false};
// The timed test opener: its deadline once seen, and whether it fired.
bool s_test_open_armed = false, s_test_open_fired = false;
std::function<void()> s_frame_watch;
u32 s_test_open_deadline = 0;

// --- the model and its callbacks ---------------------------------------------

constexpr const char* s_smoothing_options[] = {"Sharp pixels", "Smooth"};
#if defined(__APPLE__)
constexpr const char* kSharpnessHelp =
    "How finely the 3D world is drawn. Higher looks sharper and needs a faster Mac. Shows when you resume.";
#else
constexpr const char* kSharpnessHelp =
    "How finely the 3D world is drawn. Higher looks sharper and needs a faster computer. Shows when you resume.";
#endif

const RiravuRuntimeUiItem s_items[] = {
    {"skarvo.resume", "Resume", "Resume", "Back to the game.", RIRAVU_UI_ACTION, 0, 0, 1, nullptr, 0, nullptr},
    {"skarvo.sharpness", "Picture", "Sharpness", kSharpnessHelp, RIRAVU_UI_CHOICE, 1, kSkarvoSharpnessChoices, 1,
     kSkarvoSharpnessOptions, kSkarvoSharpnessChoices,
     nullptr},
    {"skarvo.smoothing", "Picture", "Textures",
     "Sharp pixels keeps the original look. Smooth blends texture pixels. Shows when you resume.", RIRAVU_UI_CHOICE,
     0, 1, 1, s_smoothing_options, 2, nullptr},
    {"skarvo.fullscreen", "Picture", "Full screen", "Fill the whole display.", RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr,
     0, nullptr},
    {"skarvo.volume", "Sound", "Volume", "Music and sound effects.", RIRAVU_UI_RANGE, 0, 100, 10, nullptr, 0,
     nullptr},
    {"skarvo.quit", "Quit game", "Quit game", "Close Skarvel. Your memory card saves are kept.", RIRAVU_UI_ACTION, 0,
     0, 1, nullptr, 0, nullptr},
};

bool is(const RiravuRuntimeUiItem* item, const char* key) { return item->key && std::strcmp(item->key, key) == 0; }

int* value_slot(const RiravuRuntimeUiItem* item) {
  if (is(item, "skarvo.sharpness")) return &s_overlay.sharpness;
  if (is(item, "skarvo.smoothing")) return &s_overlay.smoothing;
  return nullptr;
}

bool is_fullscreen_item(const RiravuRuntimeUiItem* item) { return is(item, "skarvo.fullscreen"); }
bool is_volume_item(const RiravuRuntimeUiItem* item) { return is(item, "skarvo.volume"); }

int cb_get_value(void*, const RiravuRuntimeUiItem* item, int* out) {
  if (is_fullscreen_item(item)) {
    *out = g_window_fullscreen.mode != 0 ? 1 : 0;
    return 1;
  }
  if (is_volume_item(item)) {
    *out = host_volume_get();
    return 1;
  }
  const int* slot = value_slot(item);
  if (!slot) return 0;
  *out = *slot;
  return 1;
}

int cb_set_value(void*, const RiravuRuntimeUiItem* item, int value) {
  // A refused switch leaves the record, and so what the menu shows and saves, as it was.
  if (is_fullscreen_item(item)) {
    if (psx_window_fullscreen_switch(s_overlay.window, value) != 0) return 0;
    s_overlay.picture_changed = true;
    return 1;
  }
  if (is_volume_item(item)) {
    host_volume_set(value);
    s_overlay.volume_changed = true;
    return 1;
  }
  int* slot = value_slot(item);
  if (!slot) return 0;
  *slot = value;
  s_overlay.picture_changed = true;
  if (slot == &s_overlay.sharpness) {
    s_overlay.sharpness_chosen = true;
    gr_set_scale(value);
  } else {
    gr_set_texture_filter(value);
  }
  return 1;
}

int cb_activate(void*, const RiravuRuntimeUiItem* item) {
  if (is(item, "skarvo.quit")) s_overlay.quit = 1;
  if (!is(item, "skarvo.quit") && !is(item, "skarvo.resume")) return 0;
  riravu_runtime_ui_close(s_overlay.ui);
  return 1;
}

int cb_enabled(void*, const RiravuRuntimeUiItem*) { return 1; }

std::string settings_path() { return s_folder + "/settings.toml"; }

// What a save that had to write settings.toml whole says, with where the
// player's own file was kept.
constexpr const char* kSettingsKeptTitle = "Settings file kept";
// What a save that could not write its file says; the menu draws it in the
// warning colour.
constexpr const char* kNotSaved = "Not saved";
constexpr const char* kNotSavedTitle = "Settings not saved";
std::string prefs_path() { return s_folder + "/skarvel_prefs.ini"; }

// Both files are tried; one that could not be written is named in the
// toast with the system's reason, and the status says "Not saved" where
// "Saved" would stand. The model is the callbacks' user pointer.
void cb_save(void* user) {
  auto* ui = static_cast<RiravuRuntimeUi*>(user);
  std::string failed;
  errno = 0;
  const int chosen = s_overlay.sharpness_chosen ? s_overlay.sharpness : 0;
  const bool picture = s_overlay.picture_changed, volume = s_overlay.volume_changed;
  s_overlay.picture_changed = s_overlay.volume_changed = false;
  std::string kept;
  const auto tell = [&](const std::string& note) {
    kept = note;
    if (ui) riravu_runtime_ui_set_toast(ui, kSettingsKeptTitle, note.c_str());
  };
  if (picture && !skarvo_settings_save(settings_path(), chosen, s_overlay.smoothing, g_window_fullscreen.mode, tell))
    failed = "Picture " + TrelvanV4::save_failure_text(settings_path(), errno) + "\n";
  if (picture) s_overlay.picture_failed = !failed.empty();
  if (volume) {
    skarvo_kept_menu_volume(prefs_path(), host_volume_get());
    s_overlay.volume_saving = true;
  }
  if (!ui) return;
  if (failed.empty()) {
    // Said once the volume's file has ended (skarvo_overlay_menu_kept).
    if (s_overlay.volume_saving) return riravu_runtime_ui_set_status(ui, "Saving");
    if (kept.empty()) riravu_runtime_ui_set_toast(ui, nullptr, nullptr);
    return;
  }
  if (!kept.empty()) failed += kept + "\n";
  riravu_runtime_ui_set_status(ui, kNotSaved);
  riravu_runtime_ui_set_toast(ui, kNotSavedTitle, failed.c_str());
}

// The failure toast belongs to the menu: closing it takes the toast away.
void cb_open_changed(void* user, int open) {
  if (open) {
    // The game's own resolution switch or a launcher's 4K may have set a
    // scale the menu does not offer: it is shown as it is ("9x").
    s_overlay.sharpness = std::max(1, gr_scale());
    s_overlay.sharpness_chosen = false;
  }
  if (!open && user) riravu_runtime_ui_set_toast(static_cast<RiravuRuntimeUi*>(user), nullptr, nullptr);
  if (!open && s_overlay.volume_saving) {
    // Closed before the volume's file ended: a failure is said on screen.
    s_overlay.volume_saving = false;
    skarvo_kept_menu_left();
  }
}

}  // namespace

bool skarvo_overlay_menu_kept(RiravuRuntimeUi* ui) {
  if (!ui || !s_overlay.volume_saving) return false;
  std::string why;
  if (!skarvo_kept_menu_take(&why)) return false;
  s_overlay.volume_saving = false;
  if (!why.empty()) {
    riravu_runtime_ui_set_status(ui, kNotSaved);
    riravu_runtime_ui_set_toast(ui, kNotSavedTitle, ("Volume " + why + "\n").c_str());
  } else if (!s_overlay.picture_failed) {
    riravu_runtime_ui_set_toast(ui, nullptr, nullptr);
    riravu_runtime_ui_set_status(ui, "Saved");
  }
  return true;
}

RiravuRuntimeUi* skarvo_overlay_create_model() {
  RiravuRuntimeUiConfig c{};
  c.title = "Skarvel";
  c.items = s_items;
  c.item_count = sizeof s_items / sizeof s_items[0];
  c.get_value = cb_get_value;
  c.set_value = cb_set_value;
  c.activate = cb_activate;
  c.is_enabled = cb_enabled;
  c.save = cb_save;
  c.open_changed = cb_open_changed;
  RiravuRuntimeUi* ui = riravu_runtime_ui_create(&c);
  if (ui) ui->config.user_data = ui;
  return ui;
}

namespace {

// --- event filter --------------------------------------------------------------

// Escape goes to the pause menu only when no earlier owner is active (see
// host_escape_owner); a press another owner takes stays in the queue for it,
// and so do its repeats and its release, whatever the owner is by then.
bool escape_for_another_owner(const SDL_Event& e) {
  if ((e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) || e.key.keysym.sym != SDLK_ESCAPE) return false;
  if (e.type == SDL_KEYUP) return s_escape_elsewhere.exchange(false, std::memory_order_acq_rel);
  if (!e.key.repeat) s_escape_elsewhere.store(host_escape_owner() != kEscapePauseMenu, std::memory_order_release);
  return s_escape_elsewhere.load(std::memory_order_acquire);
}

int SDLCALL event_filter(void*, SDL_Event* event) {
  if (s_menu_open.load(std::memory_order_acquire)) return 1;
  const int owner = host_escape_owner();
  // An open save-state menu or rewind browser keeps its presses: Escape or
  // a pad's Guide there closes or does nothing, and opens no second menu.
  if (escape_for_another_owner(*event) || owner == kEscapeSaveStateMenu || owner == kEscapeRewindBrowser)
    return s_overlay.chained_filter ? s_overlay.chained_filter(s_overlay.chained_filter_user, event) : 1;
  const SkarvoFilterResult r = skarvo_filter_event(*event);
  if (r.request_open) {
    s_prompt_style.store(r.prompt_style, std::memory_order_relaxed);
    skarvo_overlay_request_open();
  }
  if (!r.keep) return 0;
  return s_overlay.chained_filter ? s_overlay.chained_filter(s_overlay.chained_filter_user, event) : 1;
}

// --- set-up ----------------------------------------------------------------------

ImFont* add_font(const std::string& path, int face, float px) {
  if (path.empty()) return nullptr;
  ImFontConfig cfg;
  cfg.FontNo = face;
  return ImGui::GetIO().Fonts->AddFontFromFileTTF(path.c_str(), px, &cfg);
}

void set_up(SDL_Window* window) {
  OverlayState& s = s_overlay;
  s.window = window;
  s.gl = load_gl();

  ImGuiContext* caller = ImGui::GetCurrentContext();
  s.imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(s.imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;

  int points_w = 0, points_h = 0, pixels_w = 0, pixels_h = 0;
  SDL_GetWindowSize(window, &points_w, &points_h);
  SDL_GL_GetDrawableSize(window, &pixels_w, &pixels_h);
  const float pixel_scale = points_w < 1 ? 2.0f : std::max(1.0f, float(pixels_w) / float(points_w));
  const SkarvoFontFaces faces = skarvo_font_faces();
  s.large = add_font(faces.large_path, faces.large_face, 96.0f * pixel_scale);
  s.small = add_font(faces.small_path, faces.small_face, 30.0f * pixel_scale);
  if (!s.large) {
    s.large = io.Fonts->AddFontDefault();
    if (!s.small) s.small = s.large;
  } else if (!s.small) {
    s.small = s.large;
  }
  ImGui_ImplSDL2_InitForOpenGL(window, SDL_GL_GetCurrentContext());
  ImGui_ImplOpenGL3_Init("#version 150");

  s.ui = skarvo_overlay_create_model();
  // The sharpness shown is the renderer's scale in force, taken at each
  // opening; the file gives the smoothing.
  const SkarvoPictureSettings picture = skarvo_settings_read(settings_path());
  s.sharpness = std::max(1, gr_scale());
  s.smoothing = picture.smoothing;
  // The volume is the host's one record: start-up took the saved volume, and
  // the launcher or the volume keys may have changed it since.

  SDL_GetEventFilter(&s.chained_filter, &s.chained_filter_user);
  SDL_SetEventFilter(event_filter, nullptr);
  ImGui::SetCurrentContext(caller);
  s.initialised = true;
}

// --- still ---------------------------------------------------------------------

void capture_still() {
  OverlayState& s = s_overlay;
  const OverlayGl& gl = s.gl;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(s.window, &w, &h);
  GLint texture = 0, read_fb = 0, read_buffer = 0;
  gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  gl.GetIntegerv(GL_READ_BUFFER, &read_buffer);
  if (!s.still) gl.GenTextures(1, &s.still);
  gl.BindTexture(GL_TEXTURE_2D, s.still);
  if (w != s.still_w || h != s.still_h) {
    GLint unpack = 0;
    gl.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack));
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    s.still_w = w;
    s.still_h = h;
  }
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  gl.ReadBuffer(GL_BACK);
  gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
  if (read_fb == 0) gl.ReadBuffer(GLenum(read_buffer));
  gl.BindTexture(GL_TEXTURE_2D, GLuint(texture));
}

// --- drawing -------------------------------------------------------------------

constexpr ImU32 kGold = IM_COL32(245, 217, 46, 255);
constexpr ImU32 kGreen = IM_COL32(79, 204, 125, 255);
constexpr ImU32 kGrey = IM_COL32(219, 214, 204, 255);
constexpr ImU32 kNearBlack = IM_COL32(10, 8, 8, 255);
constexpr ImU32 kWarning = IM_COL32(246, 112, 84, 255);

ImU32 black(int alpha) { return IM_COL32(0, 0, 0, alpha); }

std::string upper(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Near-black copies offset down and right under the text, then the text.
void outlined(ImDrawList* list, ImFont* font, float size, ImVec2 at, bool centred, ImU32 colour,
              const std::string& text) {
  const ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
  ImVec2 p = centred ? ImVec2(at.x - box.x * 0.5f, at.y - box.y * 0.5f) : ImVec2(at.x, at.y - box.y * 0.5f);
  p = ImVec2(std::round(p.x), std::round(p.y));
  for (int n = std::max(2, int(size / 14.0f)); n >= 1; --n)
    list->AddText(font, size, ImVec2(p.x + float(n), p.y + float(n)), kNearBlack, text.c_str());
  list->AddText(font, size, p, colour, text.c_str());
}

// One button prompt at x on the line y; returns where the next one starts.
float prompt(ImDrawList* list, float x, float y, float u, bool accept, const char* label, int style) {
  const OverlayState& s = s_overlay;
  const float r = 13.0f * u;
  const ImVec2 c(x + r, y);
  float glyph_end = x + 2 * r;
  if (style == kSkarvoPromptGamepad) {
    list->AddCircleFilled(c, r, accept ? IM_COL32(70, 170, 70, 255) : IM_COL32(200, 60, 50, 255));
    const char* letter = accept ? "A" : "B";
    const ImVec2 t = s.large->CalcTextSizeA(20 * u, FLT_MAX, 0.0f, letter);
    list->AddText(s.large, 20 * u, ImVec2(c.x - t.x * 0.5f, c.y - t.y * 0.5f), kNearBlack, letter);
  } else if (style == kSkarvoPromptPlayStation) {
    list->AddCircleFilled(c, r, IM_COL32(30, 30, 34, 255));
    if (accept) {
      const float d = 0.45f * r;
      const ImU32 blue = IM_COL32(120, 160, 230, 255);
      list->AddLine(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), blue, 3 * u);
      list->AddLine(ImVec2(c.x - d, c.y + d), ImVec2(c.x + d, c.y - d), blue, 3 * u);
    } else {
      list->AddCircle(c, 0.5f * r, IM_COL32(230, 110, 110, 255), 0, 2.6f * u);
    }
  } else {
    const char* name = accept ? "Return" : "Esc";
    const ImVec2 t = s.small->CalcTextSizeA(17 * u, FLT_MAX, 0.0f, name);
    glyph_end = x + t.x + 16 * u;
    list->AddRectFilled(ImVec2(x, y - r), ImVec2(glyph_end, y + r), IM_COL32(40, 40, 44, 255), 5 * u);
    list->AddText(s.small, 17 * u, ImVec2(x + 8 * u, y - t.y * 0.5f), kGrey, name);
  }
  const ImVec2 t = s.large->CalcTextSizeA(24 * u, FLT_MAX, 0.0f, label);
  list->AddText(s.large, 24 * u, ImVec2(glyph_end + 10 * u, y - t.y * 0.5f), kGrey, label);
  return glyph_end + 10 * u + t.x + 26 * u;
}

void value_text(const RiravuRuntimeUiItem& item, char* out, size_t size) {
  out[0] = '\0';
  int v = 0;
  if (item.kind == RIRAVU_UI_ACTION || !cb_get_value(nullptr, &item, &v)) return;
  if (is(&item, "skarvo.sharpness")) {
    std::snprintf(out, size, "%s", skarvo_sharpness_label(v).c_str());
  } else if (item.kind == RIRAVU_UI_CHOICE) {
    const s64 index = s64(v) - item.min;
    if (index >= 0 && index < item.option_count) std::snprintf(out, size, "%s", item.options[index]);
  } else if (item.kind == RIRAVU_UI_RANGE) {
    std::snprintf(out, size, "%d%%", v);
  } else if (item.kind == RIRAVU_UI_TOGGLE) {
    std::snprintf(out, size, "%s", v ? "On" : "Off");
  }
}

// The text [text, end) broken at spaces into lines no wider than `width` (a
// word wider than that alone on its line), each centred on cx; the first
// line's middle at `y`. Returns the bottom of the last line. A null list
// draws nothing and only measures.
float centred_lines(ImDrawList* list, ImFont* font, float size, float cx, float y, float width, ImU32 colour,
                    const char* text, const char* end = nullptr) {
  const char* p = text;
  if (!end) end = text + std::strlen(text);
  bool first = true;
  while (p < end) {
    const char* stop = font->CalcWordWrapPositionA(size / font->FontSize, p, end, std::max(width, 1.0f));
    if (stop <= p) {  // one character at least, whole
      stop = p + 1;
      while (stop < end && (static_cast<unsigned char>(*stop) & 0xC0) == 0x80) ++stop;
    }
    const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, 0.0f, p, stop);
    if (first) y -= t.y * 0.5f;
    first = false;
    if (list) list->AddText(font, size, ImVec2(cx - t.x * 0.5f, y), colour, p, stop);
    y += t.y;
    p = stop;
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
  }
  return y;
}

// The status (while its frames last; each drawn frame takes one) and the
// toast, title and body, as one block centred on cx and `width` wide at
// most. It goes in the gap between `below` (the menu's last row or help
// line) and the prompt bar; where it does not fit there, in the gap above
// the heading (`above`), and otherwise from `below` down, the body cut
// where the bar starts. A failure is drawn in the warning colour.
void draw_status_and_toast(ImDrawList* list, RiravuRuntimeUi* ui, float cx, float width, float below, float above,
                           float bar_top, float u) {
  const OverlayState& s = s_overlay;
  const char* status = runtime_ui_take_status_frame(ui);
  const bool toast = riravu_runtime_ui_toast_visible(ui) != 0;
  if (!status && !toast) return;
  const float status_px = 26 * u, title_px = 26 * u, body_px = 21 * u, gap = 10 * u;
  const auto block = [&](ImDrawList* to, float top) {
    float y = top;
    if (status) {
      const ImU32 colour = std::strcmp(status, kNotSaved) == 0 ? kWarning
                           : std::strcmp(status, "Saving") == 0 ? kGold
                                                                 : kGreen;
      const float half = s.small->CalcTextSizeA(status_px, FLT_MAX, 0.0f, status).y * 0.5f;
      if (to) outlined(to, s.small, status_px, ImVec2(cx, y + half), true, colour, status);
      y += 2 * half + gap * 0.5f;
    }
    if (!toast) return y;
    if (ui->toast_title[0]) {
      const ImU32 colour = std::strcmp(ui->toast_title, kNotSavedTitle) == 0 ? kWarning : kGold;
      const float half = s.small->CalcTextSizeA(title_px, FLT_MAX, 0.0f, ui->toast_title).y * 0.5f;
      if (to) outlined(to, s.small, title_px, ImVec2(cx, y + half), true, colour, ui->toast_title);
      y += 2 * half;
    }
    for (const char* p = ui->toast_body[0] ? ui->toast_body : nullptr; p;) {
      const char* next = nullptr;
      const char* end = runtime_ui_toast_line(p, &next);
      const float line_h = s.small->CalcTextSizeA(body_px, FLT_MAX, 0.0f, "A").y;
      if (to && y + line_h > bar_top) break;  // never over the prompt bar
      if (end > p)
        y = centred_lines(to, s.small, body_px, cx, y + line_h * 0.5f, width, kGrey, p, end);
      else
        y += line_h;
      p = next;
    }
    return y;
  };
  const float height = block(nullptr, 0.0f);
  float top = below + gap;
  if (top + height > bar_top - gap && height <= above - 2 * gap) top = above - gap - height;
  // A dark panel under the block keeps it readable over a bright still.
  list->AddRectFilled(ImVec2(cx - width * 0.5f - 12 * u, top - 6 * u),
                      ImVec2(cx + width * 0.5f + 12 * u, std::min(top + height + 6 * u, bar_top)), black(150),
                      8 * u);
  block(list, top);
}

void draw_menu(ImDrawList* list, ImVec2 display, float u) {
  const OverlayState& s = s_overlay;
  RiravuRuntimeUi* ui = s.ui;
  const float cx = display.x * 0.5f, h = display.y;
  list->AddRectFilled(ImVec2(0, 0), display, black(130));
  const float band = 330 * u, fade = 150 * u;
  list->AddRectFilled(ImVec2(cx - band, 0), ImVec2(cx + band, h), black(120));
  list->AddRectFilledMultiColor(ImVec2(cx - band - fade, 0), ImVec2(cx - band, h), black(0), black(120), black(120),
                                black(0));
  list->AddRectFilledMultiColor(ImVec2(cx + band, 0), ImVec2(cx + band + fade, h), black(120), black(0), black(0),
                                black(120));
  list->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(display.x, h * 0.25f), black(120), black(120), black(0),
                                black(0));
  list->AddRectFilledMultiColor(ImVec2(0, h * 0.75f), display, black(0), black(0), black(140), black(140));

  // Within the menu's band, and never wider than the window (640x480).
  const float width = std::min(720 * u, display.x - 48 * u);
  // Where the rows and help end and where the heading starts: the status
  // and the toast go between them and the prompt bar, or above the heading.
  float below = 0, above = 0;
  if (!ui->in_section) {
    outlined(list, s.large, 76 * u, ImVec2(cx, 150 * u), true, kGold, "PAUSED");
    above = 150 * u - 38 * u;
    for (u64 i = 0; i < ui->section_count; ++i) {
      const bool current = i == ui->section;
      outlined(list, s.large, (current ? 60 : 46) * u, ImVec2(cx, 290 * u + 76 * u * float(i)), true,
               current ? kGold : kGreen, upper(ui->sections[i]));
      below = 290 * u + 76 * u * float(i) + 30 * u;
    }
  } else if (ui->section < ui->section_count) {
    outlined(list, s.large, 64 * u, ImVec2(cx, 130 * u), true, kGold, upper(ui->sections[ui->section]));
    above = 130 * u - 32 * u;
    const u64 n = riravu_runtime_ui_section_item_count(ui, ui->section);
    char value[64];
    for (u64 i = 0; i < n; ++i) {
      const RiravuRuntimeUiItem& item = *riravu_runtime_ui_section_item(ui, ui->section, i);
      const bool current = i == ui->row;
      const float y = 250 * u + 72 * u * float(i), left = cx - 360 * u, right = cx + 360 * u;
      below = y + 30 * u;
      if (current) list->AddRectFilled(ImVec2(left - 24 * u, y - 30 * u), ImVec2(right + 24 * u, y + 30 * u), black(140));
      outlined(list, s.large, (current ? 44 : 38) * u, ImVec2(left, y), false, current ? kGold : kGreen,
               upper(item.label));
      value_text(item, value, sizeof value);
      const ImVec2 t = s.large->CalcTextSizeA(30 * u, FLT_MAX, 0.0f, value);
      const float vx = right - t.x;
      list->AddText(s.large, 30 * u, ImVec2(vx, y - t.y * 0.5f), current ? kGold : kGrey, value);
      if (current && value[0]) {
        const float a = 9 * u, lx = vx - 22 * u, rx = right + 14 * u;
        list->AddTriangleFilled(ImVec2(lx - a, y), ImVec2(lx + a, y - a), ImVec2(lx + a, y + a), kGold);
        list->AddTriangleFilled(ImVec2(rx + a, y), ImVec2(rx - a, y - a), ImVec2(rx - a, y + a), kGold);
      }
    }
    const RiravuRuntimeUiItem* item = riravu_runtime_ui_section_item(ui, ui->section, ui->row);
    if (item && item->help)
      below = centred_lines(list, s.small, 22 * u, cx, 250 * u + 72 * u * float(n) + 30 * u, width,
                            IM_COL32(219, 214, 204, 150), item->help);
  }
  draw_status_and_toast(list, ui, cx, width, below, above, h - 72 * u, u);
  list->AddRectFilled(ImVec2(24 * u, h - 72 * u), ImVec2(444 * u, h - 20 * u), black(150));
  const int style = s_prompt_style.load(std::memory_order_relaxed);
  const float next = prompt(list, 40 * u, h - 46 * u, u, true, "Select", style);
  prompt(list, next, h - 46 * u, u, false, ui->in_section ? "Back" : "Resume", style);
}

// One frame: the still, with the menu over it when asked; swapped or not.
void draw_frame(bool with_menu, bool swap) {
  OverlayState& s = s_overlay;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  list->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(s.still)), ImVec2(0, 0), display, ImVec2(0, 1),
                 ImVec2(1, 0));
  if (with_menu) draw_menu(list, display, display.y / 720.0f);
  ImGui::Render();
  if (with_menu && s_frame_watch) s_frame_watch();
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(s.window, &w, &h);
  s.gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  s.gl.Viewport(0, 0, w, h);
  s.gl.ClearColor(0, 0, 0, 1);
  s.gl.Clear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (swap) SDL_GL_SwapWindow(s.window);
}

// --- the modal loop ------------------------------------------------------------

void run_script_step(const std::string& step) {
  OverlayState& s = s_overlay;
  struct Word {
    const char* text;
    int input;
  };
  static const Word words[] = {{"up", RIRAVU_UI_INPUT_UP},       {"down", RIRAVU_UI_INPUT_DOWN},
                               {"left", RIRAVU_UI_INPUT_LEFT},   {"right", RIRAVU_UI_INPUT_RIGHT},
                               {"back", RIRAVU_UI_INPUT_BACK},   {"accept", RIRAVU_UI_INPUT_ACCEPT}};
  for (const Word& w : words)
    if (step == w.text) skarvo_menu_input(s.ui, w.input, 0, &s.quit);
  if (step == "xbox") s_prompt_style.store(kSkarvoPromptGamepad, std::memory_order_relaxed);
  if (step == "ps") s_prompt_style.store(kSkarvoPromptPlayStation, std::memory_order_relaxed);
  const std::string line = skarvo_script_step_line(step, s.ui);
  std::fputs(line.c_str(), stderr);
}

// Whether the event may change what the menu shows: a key or button press,
// or the window shown again, resized or moved between screens. Stick
// motion, key releases and the mouse draw nothing, so a pad whose stick
// drifts does not keep the menu drawing.
bool handle_event(const SDL_Event& e) {
  OverlayState& s = s_overlay;
  ImGui_ImplSDL2_ProcessEvent(&e);
  if (skarvo_open_guard_blocks(&s.guard, e)) return false;
  if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
    s.quit = 1;
    riravu_runtime_ui_close(s.ui);
  } else if (e.type == SDL_AUDIODEVICEREMOVED) {
    sdl_audio_output_device_removed(e.adevice.which, e.adevice.iscapture);
  } else if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED) {
    // A pad that sleeps while the game sits paused keeps its player.
    pad_config_device_event(e);
  } else if (e.type == SDL_KEYDOWN) {
    s_prompt_style.store(kSkarvoPromptKeyboard, std::memory_order_relaxed);
    const SDL_Keysym& k = e.key.keysym;
    // A host hotkey's key is its hotkey here and nothing else: the
    // fullscreen key does what it does in the game (Alt+Return is no
    // Select), the others nothing.
    if (const int action = host_keymap_event_action(k.sym, k.scancode, k.mod); action >= 0) {
      if (action == kKeyFullscreen && !e.key.repeat) host_fullscreen_toggle();
      return true;
    }
    skarvo_menu_input(s.ui, skarvo_key_input(k.sym, k.scancode, k.mod), e.key.repeat, &s.quit);
    return true;
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    s_prompt_style.store(skarvo_pad_prompt_style(e.cbutton.which), std::memory_order_relaxed);
    skarvo_menu_input(s.ui, skarvo_pad_input(e.cbutton.button), 0, &s.quit);
    return true;
  }
  return e.type == SDL_WINDOWEVENT;
}

constexpr int kMenuFramesAfterInput = 2;

bool any_input_held() {
  int keys = 0;
  const Uint8* state = SDL_GetKeyboardState(&keys);
  for (int k = 0; k < keys; ++k)
    if (state[k]) return true;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (!pad) continue;
    for (int b = 0; b < std::min<int>(kDrainPadButtons, SDL_CONTROLLER_BUTTON_MAX); ++b)
      if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b))) return true;
  }
  return false;
}

// Holds the still until the keys that closed the menu are released (at most
// a second), then removes every key and pad event the game would otherwise see.
void drain_input() {
  const u32 start = SDL_GetTicks();
  for (;;) {
    SDL_PumpEvents();
    if (!any_input_held() || s32(SDL_GetTicks() - start) >= s32(kDrainMs)) break;
    draw_frame(false, true);
  }
  SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
  SDL_FlushEvents(SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONUP);
  draw_frame(false, false);
}

void run_menu() {
  OverlayState& s = s_overlay;
  const char* script = std::getenv("SKARVELX_TEST_SCRIPT");
  if (script) std::fputs("Skarvel menu test: OPEN\n", stderr);
  ImGuiContext* caller = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(s.imgui);
  capture_still();
  s.quit = 0;
  riravu_runtime_ui_open(s.ui);
  s.ui->section = 0;
  s_menu_open.store(1, std::memory_order_release);
  const u32 opened = SDL_GetTicks();
  s.guard = SkarvoOpenGuard{s_request_ms.load(std::memory_order_acquire), {}};
  int frames_owed = kMenuFramesAfterInput;
  size_t step = 0;
  std::string word;
  while (riravu_runtime_ui_is_open(s.ui)) {
    if (script && s32(SDL_GetTicks() - (opened + kScriptStepMs * u32(step + 1))) >= 0 &&
        skarvo_script_step(script, step, &word)) {
      ++step;
      run_script_step(word);
      frames_owed = kMenuFramesAfterInput;
    }
    // The game waits while the menu is open: a termination signal's request
    // is acted on here.
    psx_crash_trace_poll_exit_request();
    // Waits for input as the other pause loops do, and draws only when what
    // it shows may have changed (twice, as a layout change settles a frame
    // late): nothing on it moves by itself, the swapped picture stays on
    // screen, and each redraw of a large window costs a software GL driver
    // tens of milliseconds.
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(kPauseLoopStepMs))) {
      bool changed = handle_event(e);
      while (SDL_PollEvent(&e)) changed = handle_event(e) || changed;
      if (changed) frames_owed = kMenuFramesAfterInput;
    }
    if (skarvo_overlay_menu_kept(s.ui)) frames_owed = kMenuFramesAfterInput;
    // A status counts its frames down as they are drawn, and one more
    // frame takes it away.
    if (s.ui->status_frames > 0) frames_owed = std::max(frames_owed, 2);
    if (frames_owed == 0 || !riravu_runtime_ui_is_open(s.ui)) continue;
    draw_frame(true, true);
    --frames_owed;
  }
  s_menu_open.store(0, std::memory_order_release);
  if (script) std::fprintf(stderr, "Skarvel menu test: CLOSED quit=%d\n", s.quit);
  drain_input();
  sdl_audio_refill_after_pause();
  ImGui::SetCurrentContext(caller);
  if (s.quit) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
}

void check_test_opener() {
  if (s_test_open_fired) return;
  const char* after = std::getenv("SKARVELX_TEST_OPEN_AFTER_S");
  if (!after) return;
  const u32 now = SDL_GetTicks();
  if (!s_test_open_armed) {
    s_test_open_armed = true;
    s_test_open_deadline = now + u32(std::lround(skarvo_parse_seconds(after) * 1000.0));
  }
  if (s32(now - s_test_open_deadline) >= 0) {
    s_test_open_fired = true;
    skarvo_overlay_request_open();
  }
}

}  // namespace

void psx_host_overlay_present(SDL_Window* window) {
  if (!window) return;
  if (!s_overlay.initialised) set_up(window);
  check_test_opener();
  if (skarvo_overlay_take_open_request()) run_menu();
}

void skarvo_overlay_shutdown(void) {
  OverlayState& s = s_overlay;
  if (s.initialised) {
    ImGuiContext* caller = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(s.imgui);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    if (s.still && s.gl.DeleteTextures) s.gl.DeleteTextures(1, &s.still);
    ImGui::DestroyContext(s.imgui);
    ImGui::SetCurrentContext(caller == s.imgui ? nullptr : caller);
    // Whatever filter was there before the overlay's gets its place back,
    // unless someone has installed another one since.
    SDL_EventFilter current = nullptr;
    void* current_user = nullptr;
    if (SDL_GetEventFilter(&current, &current_user) && current == event_filter) {
      SDL_SetEventFilter(s.chained_filter, s.chained_filter_user);
    }
    riravu_runtime_ui_destroy(s.ui);
  }
  s_overlay = OverlayState{};
  s_open_request.store(0, std::memory_order_release);
  s_prompt_style.store(kSkarvoPromptKeyboard, std::memory_order_relaxed);
  s_menu_open.store(0, std::memory_order_release);
  s_escape_elsewhere.store(false, std::memory_order_release);
  s_test_open_armed = false;
  s_test_open_fired = false;
  s_test_open_deadline = 0;
}

void skarvo_overlay_request_open(void) {
  s_request_ms.store(SDL_GetTicks(), std::memory_order_release);
  s_open_request.store(1, std::memory_order_release);
}

const RiravuRuntimeUi* skarvo_overlay_model() { return s_overlay.ui; }

void skarvo_overlay_watch_frames(std::function<void()> watch) { s_frame_watch = std::move(watch); }

unsigned skarvo_overlay_still_texture(int* width, int* height) {
  *width = s_overlay.still_w;
  *height = s_overlay.still_h;
  return s_overlay.still;
}

int skarvo_overlay_prompt_style() { return s_prompt_style.load(std::memory_order_relaxed); }

int skarvo_overlay_open_requested(void) { return s_open_request.load(std::memory_order_acquire); }

int skarvo_overlay_take_open_request() { return s_open_request.exchange(0, std::memory_order_acq_rel); }

int skarvo_overlay_is_open(void) { return s_menu_open.load(std::memory_order_acquire); }

void skarvo_overlay_set_folder(const char* folder) {
  s_folder_chosen = folder && folder[0];
  s_folder = s_folder_chosen ? folder : ".";
}

int skarvo_overlay_saved_volume(void) { return skarvo_prefs_read_volume(prefs_path()); }

std::string skarvo_overlay_save_volume(int volume) { return skarvo_prefs_keep_volume(prefs_path(), volume); }

int skarvo_overlay_keep_volume(void) {
  // Until start-up names the program's folder there is no file to keep it in.
  if (s_folder_chosen) skarvo_kept_volume(prefs_path(), host_volume_get());
  return 1;
}

int skarvo_overlay_keep_fullscreen(void) {
  if (s_folder_chosen) skarvo_kept_fullscreen(settings_path(), g_window_fullscreen.mode);
  return 1;
}
