// The pause menu on a real OpenGL context (SDL's offscreen driver, Mesa):
// a test presenter draws a known frame and calls the overlay before every
// swap; events enter through SDL_PushEvent, which runs the event filter as
// real input does.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "core/save_failure.h"
#include "devices/sio.h"
#include "frontend/input/controller_sources.h"
#include "frontend/input/host_keymap.h"
#include "frontend/input/pad_config.h"
#include "frontend/input/pad_sampler.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/skarvo_overlay_internal.h"
#include "frontend/window.h"
#include "host/startup_settings.h"
#include "gpu/gr_backend.h"
#include "support/imgui_drawn_text.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"

namespace {

struct Gl {
  void(APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void(APIENTRY* Clear)(GLbitfield);
  void(APIENTRY* Enable)(GLenum);
  void(APIENTRY* Disable)(GLenum);
  void(APIENTRY* Scissor)(GLint, GLint, GLsizei, GLsizei);
  void(APIENTRY* ReadBuffer)(GLenum);
  void(APIENTRY* PixelStorei)(GLenum, GLint);
  void(APIENTRY* ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  void(APIENTRY* BindTexture)(GLenum, GLuint);
  void(APIENTRY* GetTexImage)(GLenum, GLint, GLenum, GLenum, void*);
};

template <typename F>
void load(F& f, const char* name) {
  f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

class Presenter {
 public:
  Presenter(int w, int h) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // An offscreen window never has focus; pads must still report presses.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return;
    configure_core_gl_context_attributes();
    window_ = SDL_CreateWindow("overlay", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (!window_) return;
    context_ = SDL_GL_CreateContext(window_);
    load(gl.ClearColor, "glClearColor");
    load(gl.Clear, "glClear");
    load(gl.Enable, "glEnable");
    load(gl.Disable, "glDisable");
    load(gl.Scissor, "glScissor");
    load(gl.ReadBuffer, "glReadBuffer");
    load(gl.PixelStorei, "glPixelStorei");
    load(gl.ReadPixels, "glReadPixels");
    load(gl.BindTexture, "glBindTexture");
    load(gl.GetTexImage, "glGetTexImage");
  }
  // The overlay lets go of this window and context before they go, as the
  // OpenGL presenter's shutdown has it do: the next test's window is a new one.
  ~Presenter() {
    if (context_) skarvo_overlay_shutdown();
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  bool ok() const { return context_ != nullptr; }
  SDL_Window* window() const { return window_; }

  // The known game frame: dark red with a green square at the lower left.
  void draw_game_frame() {
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0.5f, 0.0f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(4, 4, 16, 16);
    gl.ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Disable(GL_SCISSOR_TEST);
  }
  // One presented frame, the overlay called right before the swap.
  void present() {
    draw_game_frame();
    psx_host_overlay_present(window_);
    SDL_GL_SwapWindow(window_);
  }
  std::vector<u8> read_back_buffer(int w, int h) {
    std::vector<u8> px(size_t(w) * size_t(h) * 3);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadBuffer(GL_BACK);
    gl.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  std::vector<u8> read_still(int* w, int* h) {
    const GLuint tex = skarvo_overlay_still_texture(w, h);
    std::vector<u8> px(size_t(*w) * size_t(*h) * 3);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return px;
  }

  Gl gl{};

 private:
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
};

void push_key(SDL_Keycode key, Uint32 type = SDL_KEYDOWN, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

// Runs one present while a watcher looks at the menu `after_ms` after it
// opened and closes it with Escape if it is still open; whether it was.
bool open_after(Presenter& p, u32 after_ms) {
  struct Watch {
    u32 after_ms;
    bool open = false;
  } watch{after_ms};
  SDL_Thread* watcher = SDL_CreateThread(
      [](void* w) -> int {
        Watch& watch = *static_cast<Watch*>(w);
        for (int i = 0; i < 500 && !skarvo_overlay_is_open(); ++i) SDL_Delay(2);
        SDL_Delay(watch.after_ms);
        watch.open = skarvo_overlay_is_open() != 0;
        if (watch.open) push_key(SDLK_ESCAPE);
        return 0;
      },
      "watcher", &watch);
  p.present();
  SDL_WaitThread(watcher, nullptr);
  return watch.open;
}

int queued(Uint32 first, Uint32 last) {
  SDL_PumpEvents();
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, first, last);
}

struct Folder {
  test_support::TempDir dir;
  Folder() { skarvo_overlay_set_folder(dir.str().c_str()); }
  ~Folder() { skarvo_overlay_set_folder(nullptr); }
};

TEST(SkarvoOverlayGl, EscapeOpensAndEscapeCloses) {
  Folder folder;
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  p.present();  // set-up
  ASSERT_NE(skarvo_overlay_model(), nullptr);
  EXPECT_EQ(skarvo_overlay_is_open(), 0);
  // Escape during play opens the menu; the game never sees it.
  push_key(SDLK_ESCAPE);
  push_key(SDLK_ESCAPE, SDL_KEYUP);
  EXPECT_EQ(queued(SDL_KEYDOWN, SDL_KEYUP), 0);
  // Escape again, while the menu runs, closes it from the section list.
  SDL_Thread* closer = SDL_CreateThread(
      [](void*) -> int {
        for (int i = 0; i < 500 && !skarvo_overlay_is_open(); ++i) SDL_Delay(10);
        SDL_Delay(50);
        push_key(SDLK_ESCAPE);
        return 0;
      },
      "closer", nullptr);
  p.present();
  SDL_WaitThread(closer, nullptr);
  const RiravuRuntimeUi* ui = skarvo_overlay_model();
  EXPECT_EQ(ui->open, 0);
  EXPECT_EQ(ui->in_section, 0);
  EXPECT_EQ(ui->section, 0u);  // opened with Resume current
  EXPECT_EQ(skarvo_overlay_is_open(), 0);
  EXPECT_EQ(queued(SDL_KEYDOWN, SDL_KEYUP), 0);
  EXPECT_EQ(queued(SDL_QUIT, SDL_QUIT), 0);
}

TEST(SkarvoOverlayGl, AcceptActsAtOnceAndQuitLeavesAQuitEvent) {
  Folder folder;
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  p.present();
  // Accept on Resume closes at once.
  push_key(SDLK_ESCAPE);
  push_key(SDLK_RETURN);
  p.present();
  EXPECT_EQ(skarvo_overlay_model()->open, 0);
  EXPECT_EQ(queued(SDL_QUIT, SDL_QUIT), 0);
  // Accept on Picture enters it: right then changes Sharpness, which only an
  // entered section does, from the scale drawn (settings.toml names none) to
  // the next; back twice closes.
  const int drawn = std::clamp(gr_scale(), 1, 4);
  push_key(SDLK_ESCAPE);
  for (SDL_Keycode k : {SDLK_DOWN, SDLK_RETURN, SDLK_RIGHT, SDLK_BACKSPACE, SDLK_BACKSPACE}) push_key(k);
  p.present();
  EXPECT_EQ(skarvo_settings_read(folder.dir.str("settings.toml")).sharpness, drawn % 4 + 1);
  // The keyboard player's Circle (S) steps back: Escape, S, S, S and their
  // Start (Return) close the menu and quit nothing.
  push_key(SDLK_ESCAPE);
  for (SDL_Keycode k : {SDLK_s, SDLK_s, SDLK_s, SDLK_RETURN}) push_key(k);
  p.present();
  EXPECT_EQ(skarvo_overlay_model()->open, 0);
  EXPECT_EQ(queued(SDL_QUIT, SDL_QUIT), 0);
  // Quit game (up from Resume wraps to it) leaves a quit event.
  push_key(SDLK_ESCAPE);
  push_key(SDLK_UP);
  push_key(SDLK_RETURN);
  p.present();
  EXPECT_EQ(queued(SDL_QUIT, SDL_QUIT), 1);
  EXPECT_EQ(queued(SDL_KEYDOWN, SDL_KEYUP), 0);
}

// Sharpness starts from the scale the renderer draws at, not from the file's
// height (a launcher's 4K): one step right of 3x is 4x, and 4x is what the
// next start finds.
TEST(SkarvoOverlayGl, SharpnessStartsFromTheScaleInForce) {
  Folder folder;
  const std::string path = folder.dir.str("settings.toml");
  {
    std::ofstream(path) << "[video]\nsupersampling = 8\ninternal_resolution = \"4k\"\n";
  }
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  gr_set_scale(3);
  p.present();
  push_key(SDLK_ESCAPE);
  for (SDL_Keycode k : {SDLK_DOWN, SDLK_RETURN, SDLK_RIGHT, SDLK_BACKSPACE, SDLK_BACKSPACE}) push_key(k);
  p.present();
  EXPECT_EQ(gr_scale(), 4);
  const TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(path);
  EXPECT_EQ(u.internal_resolution.value, 960);
  EXPECT_EQ(u.supersampling.value, 4);
  gr_set_scale(1);
}

TEST(SkarvoOverlayGl, StillIsTheBackBufferAndFollowsResizes) {
  Folder folder;
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  p.present();
  for (const int width : {320, 200}) {
    SCOPED_TRACE(width);
    if (width != 320) {
      SDL_SetWindowSize(p.window(), width, 150);
      SDL_PumpEvents();
    }
    int pw = 0, ph = 0;
    SDL_GL_GetDrawableSize(p.window(), &pw, &ph);
    p.draw_game_frame();
    const std::vector<u8> frame = p.read_back_buffer(pw, ph);
    push_key(SDLK_ESCAPE);
    push_key(SDLK_RETURN);
    psx_host_overlay_present(p.window());
    SDL_GL_SwapWindow(p.window());
    int sw = 0, sh = 0;
    const std::vector<u8> still = p.read_still(&sw, &sh);
    ASSERT_EQ(sw, pw);
    ASSERT_EQ(sh, ph);
    EXPECT_TRUE(still == frame);
    EXPECT_EQ(still[0], 128);                          // dark red corner
    EXPECT_EQ(still[(size_t(5) * pw + 5) * 3 + 1], 255);  // the green square
  }
}

TEST(SkarvoOverlayGl, ShutdownLetsGoOfTheWindowAndTheNextPresentSetsUpAgain) {
  Folder folder;
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  SDL_EventFilter before = nullptr;
  void* before_user = nullptr;
  SDL_GetEventFilter(&before, &before_user);
  p.present();
  ASSERT_NE(skarvo_overlay_model(), nullptr);
  SDL_EventFilter installed = nullptr;
  void* installed_user = nullptr;
  ASSERT_TRUE(SDL_GetEventFilter(&installed, &installed_user));
  EXPECT_NE(installed, before);
  push_key(SDLK_ESCAPE);
  skarvo_overlay_shutdown();
  EXPECT_EQ(skarvo_overlay_model(), nullptr);
  EXPECT_EQ(skarvo_overlay_is_open(), 0);
  EXPECT_EQ(skarvo_overlay_take_open_request(), 0) << "an open asked of the old window is dropped";
  SDL_EventFilter after = nullptr;
  void* after_user = nullptr;
  SDL_GetEventFilter(&after, &after_user);
  EXPECT_EQ(after, before) << "the filter from before the overlay is back";
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  // The next present sets the menu up again, and it still opens and closes.
  p.present();
  ASSERT_NE(skarvo_overlay_model(), nullptr);
  push_key(SDLK_ESCAPE);
  push_key(SDLK_RETURN);
  p.present();
  EXPECT_EQ(skarvo_overlay_model()->open, 0);
  EXPECT_EQ(queued(SDL_QUIT, SDL_QUIT), 0);
}

// A virtual PlayStation 4 pad (SDL types it by its ids).
struct VirtualPs4 {
  SDL_Joystick* joystick = nullptr;
  SDL_GameController* pad = nullptr;
  SDL_JoystickID id = -1;
  VirtualPs4() {
    SDL_VirtualJoystickDesc desc = test_support::virtual_controller_desc();
    desc.vendor_id = 0x054C;
    desc.product_id = 0x09CC;
    desc.name = "virtual ps4";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return;
    pad = SDL_GameControllerOpen(index);
    joystick = SDL_GameControllerGetJoystick(pad);
    id = SDL_JoystickInstanceID(joystick);
  }
  ~VirtualPs4() {
    if (pad) SDL_GameControllerClose(pad);
  }
  // Through the raw button the pad's mapping binds to it.
  void set(SDL_GameControllerButton b, bool down) {
    const SDL_GameControllerButtonBind bind = SDL_GameControllerGetBindForButton(pad, b);
    const int raw = bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON ? bind.value.button : int(b);
    SDL_JoystickSetVirtualButton(joystick, raw, down ? 1 : 0);
    SDL_GameControllerUpdate();
  }
  void push(SDL_GameControllerButton b) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = id;
    e.cbutton.button = Uint8(b);
    e.cbutton.state = SDL_PRESSED;
    SDL_PushEvent(&e);
  }
};

TEST(SkarvoOverlayGl, PlayStationPadAndHeldButtonDrain) {
  Folder folder;
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  VirtualPs4 ps4;
  ASSERT_NE(ps4.pad, nullptr) << SDL_GetError();
  ASSERT_EQ(SDL_GameControllerGetType(ps4.pad), SDL_CONTROLLER_TYPE_PS4);
  p.present();
  // The guide button opens the menu with PlayStation prompts; a key switches
  // them to key caps.
  ps4.push(SDL_CONTROLLER_BUTTON_GUIDE);
  EXPECT_EQ(skarvo_overlay_prompt_style(), kSkarvoPromptPlayStation);
  push_key(SDLK_DOWN);
  push_key(SDLK_BACKSPACE);
  p.present();
  EXPECT_EQ(skarvo_overlay_prompt_style(), kSkarvoPromptKeyboard);
  EXPECT_EQ(skarvo_overlay_model()->open, 0);

  // Closed with south still held: the still stays until release...
  struct Release {
    VirtualPs4* pad;
  } release{&ps4};
  ps4.set(SDL_CONTROLLER_BUTTON_A, true);
  SDL_PumpEvents();
  ASSERT_EQ(SDL_GameControllerGetButton(ps4.pad, SDL_CONTROLLER_BUTTON_A), 1);
  ASSERT_NE(SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(0)), nullptr);
  ps4.push(SDL_CONTROLLER_BUTTON_GUIDE);
  ps4.push(SDL_CONTROLLER_BUTTON_A);
  SDL_Thread* releaser = SDL_CreateThread(
      [](void* r) -> int {
        SDL_Delay(300);
        static_cast<Release*>(r)->pad->set(SDL_CONTROLLER_BUTTON_A, false);
        return 0;
      },
      "release", &release);
  u32 t0 = SDL_GetTicks();
  p.present();
  const u32 released_after = SDL_GetTicks() - t0;
  SDL_WaitThread(releaser, nullptr);
  EXPECT_GE(released_after, 250u);
  EXPECT_LT(released_after, 1000u);
  // ... or for at most a second; then no key or pad event is left.
  ps4.set(SDL_CONTROLLER_BUTTON_A, true);
  ps4.push(SDL_CONTROLLER_BUTTON_GUIDE);
  ps4.push(SDL_CONTROLLER_BUTTON_A);
  t0 = SDL_GetTicks();
  p.present();
  const u32 held_for = SDL_GetTicks() - t0;
  EXPECT_GE(held_for, 1000u);
  // Generous: a loaded machine renders the frames around the wait slowly.
  EXPECT_LT(held_for, 5000u);
  EXPECT_EQ(queued(SDL_KEYDOWN, SDL_KEYUP), 0);
  EXPECT_EQ(queued(SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONUP), 0);
  ps4.set(SDL_CONTROLLER_BUTTON_A, false);
}

// What was pressed before the menu was asked for is not the menu's: a
// Cross still queued does not resume, a Return held since then does not
// repeat into it; pressed after Escape both act at once. Alt+Return is the
// fullscreen key in the menu as in the game, not Select.
TEST(SkarvoOverlayGl, PressesFromBeforeTheRequestDoNothingInTheMenu) {
  Folder folder;
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  VirtualPs4 ps4;
  ASSERT_NE(ps4.pad, nullptr) << SDL_GetError();
  host_keymap_load(nullptr);
  sdl_window = p.window();  // the game window, as the fullscreen key knows it
  ASSERT_EQ(g_window_fullscreen.mode, 0);
  p.present();
  struct Row {
    const char* name;
    std::function<void()> press;
    bool stays_open;
    int fullscreen;  // the window's mode after the row
  } rows[] = {
      {"Cross queued before Escape",
       [&] {
         ps4.push(SDL_CONTROLLER_BUTTON_A);
         SDL_Delay(3);
         push_key(SDLK_ESCAPE);
       },
       true, 0},
      {"Cross after Escape", [&] {
         push_key(SDLK_ESCAPE);
         ps4.push(SDL_CONTROLLER_BUTTON_A);
       },
       false, 0},
      {"Return held since before Escape repeats",
       [] {
         push_key(SDLK_RETURN);
         SDL_Delay(3);
         push_key(SDLK_ESCAPE);
         for (int i = 0; i < 3; ++i) push_key(SDLK_RETURN, SDL_KEYDOWN, 0, 1);
       },
       true, 0},
      {"Return released and pressed again",
       [] {
         push_key(SDLK_RETURN);
         SDL_Delay(3);
         push_key(SDLK_ESCAPE);
         push_key(SDLK_RETURN, SDL_KEYUP);
         push_key(SDLK_RETURN);
       },
       false, 0},
      {"Alt+Return", [] {
         push_key(SDLK_ESCAPE);
         push_key(SDLK_RETURN, SDL_KEYDOWN, KMOD_LALT);
       },
       true, 1},
      {"Alt+Return again", [] {
         push_key(SDLK_ESCAPE);
         push_key(SDLK_RETURN, SDL_KEYDOWN, KMOD_RALT);
       },
       true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.press();
    EXPECT_EQ(open_after(p, 300), r.stays_open);
    EXPECT_EQ(g_window_fullscreen.mode, r.fullscreen);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  EXPECT_EQ(queued(SDL_QUIT, SDL_QUIT), 0);
  sdl_window = nullptr;
}

// Player 1's pad unplugged and plugged back while the menu is open (a
// wireless pad asleep during a pause): the pad is player 1's again at once,
// its B closes the menu, and its Cross reaches player 1's port after it.
TEST(SkarvoOverlayGl, APadUnpluggedAndBackInTheMenuKeepsItsPlayer) {
  Folder folder;
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  sio_init();
  const PlayerInput saved[2] = {g_players[0], g_players[1]};
  pad_config_set_player_device(0, "auto");
  pad_config_set_player_device(1, "none");
  load_input_config(folder.dir.str("skarvel").c_str());
  SDL_VirtualJoystickDesc desc = test_support::virtual_controller_desc();
  desc.name = "sleepy pad";
  ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
  testing::internal::CaptureStdout();
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  p.present();
  struct Replug {
    SDL_VirtualJoystickDesc desc;
    SDL_JoystickID back = -1;
    bool b_closed = false;
  } replug{desc};
  push_key(SDLK_ESCAPE);
  SDL_Thread* player = SDL_CreateThread(
      [](void* r) -> int {
        Replug& replug = *static_cast<Replug*>(r);
        for (int i = 0; i < 500 && !skarvo_overlay_is_open(); ++i) SDL_Delay(2);
        SDL_Delay(100);
        SDL_JoystickDetachVirtual(0);
        SDL_Delay(200);
        const int index = SDL_JoystickAttachVirtualEx(&replug.desc);
        replug.back = SDL_JoystickGetDeviceInstanceID(index);
        // The loop opens the pad for player 1 as it comes: then its B is seen.
        for (int i = 0; i < 500 && g_players[0].joystick_id != replug.back; ++i) SDL_Delay(2);
        SDL_Delay(50);
        SDL_Joystick* joy = SDL_JoystickFromInstanceID(replug.back);
        if (joy) SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_B, 1);
        SDL_Delay(200);
        replug.b_closed = !skarvo_overlay_is_open();
        if (joy) SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_B, 0);
        if (!replug.b_closed) push_key(SDLK_ESCAPE);
        return 0;
      },
      "player", &replug);
  p.present();
  SDL_WaitThread(player, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(replug.b_closed) << "B on the pad plugged back closes the menu";
  ASSERT_GE(replug.back, 0);
  EXPECT_EQ(g_players[0].joystick_id, replug.back);
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(replug.back);
  ASSERT_NE(joy, nullptr);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_GameControllerUpdate();
  mod_controller_source_begin_frame();
  sample_pad_into_sio(0);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFFu) << "Cross reaches player 1";
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 0);
  pad_config_close_gamepads();
  g_players[0] = saved[0];
  g_players[1] = saved[1];
}

// What the open menu drew, frame by frame, read back from its draw data: the
// glyphs in their own colours (the outlines' near-black copies left out) and
// the text they spell. `close_now` is asked after each frame; once it says
// so (or after 600 frames) the menu is closed with the keyboard's Back.
struct MenuFrames {
  std::vector<std::vector<test_support::DrawnGlyph>> glyphs;
  std::vector<std::string> texts;
  ImVec2 display;

  explicit MenuFrames(std::function<bool(const std::string&)> close_now) {
    skarvo_overlay_watch_frames([this, close_now] {
      std::vector<test_support::DrawnGlyph> drawn;
      for (const test_support::DrawnGlyph& g : test_support::imgui_drawn_glyphs(ImGui::GetDrawData()))
        if (g.colour != IM_COL32(10, 8, 8, 255)) drawn.push_back(g);
      texts.push_back(test_support::imgui_glyphs_text(drawn));
      glyphs.push_back(drawn);
      display = ImGui::GetIO().DisplaySize;
      if (closing) return;
      closing = close_now(texts.back()) || texts.size() >= 600;
      if (closing)
        for (int i = 0; i < 3; ++i) push_key(SDLK_BACKSPACE);
    });
  }
  ~MenuFrames() { skarvo_overlay_watch_frames({}); }
  int with(const std::string& text) const {
    return int(std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& t) { return t.find(text) != std::string::npos; }));
  }
  bool closing = false;
};

std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// A folder the player cannot write, with a long name: a Sharpness step in the
// pause menu at 640x480 draws "Not saved" and the toast naming the file and
// the system's reason, its body wrapped within the window and over no row,
// help line or prompt.
TEST(SkarvoOverlayGl, ASaveThatFailsIsDrawnWithTheFileAndWhy) {
  Folder folder;
  const std::string sub = folder.dir.str("games folder with a rather long name that the player chose for it");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  skarvo_overlay_set_folder(sub.c_str());
  Presenter p(640, 480);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  p.present();
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  {
    test_support::PermissionBitsEnforced bits;
    ASSERT_TRUE(bits.active());
    MenuFrames frames([](const std::string& text) { return text.find("Not saved") != std::string::npos; });
    for (SDL_Keycode k : {SDLK_ESCAPE, SDLK_DOWN, SDLK_RETURN, SDLK_RIGHT}) push_key(k);
    p.present();
    ASSERT_EQ(skarvo_overlay_model()->open, 0);
    ASSERT_GE(frames.with("Not saved"), 1);
    // The frame that said it: the title, and the body whole, read in
    // drawing order across its lines.
    size_t at = 0;
    while (frames.texts[at].find("Not saved") == std::string::npos) ++at;
    const std::string& text = frames.texts[at];
    EXPECT_NE(text.find("Settings not saved"), std::string::npos) << text;
    const std::string body =
        "Picture " + TrelvanV4::save_failure_text(sub + "/settings.toml", EACCES);
    const std::string flat = without_blanks(body);
    const std::vector<test_support::DrawnGlyph>& glyphs = frames.glyphs[at];
    std::string spelled;
    for (const test_support::DrawnGlyph& g : glyphs) spelled += char(g.code);
    const size_t first = without_blanks(spelled).find(flat);
    ASSERT_NE(first, std::string::npos) << text;
    // The body's glyphs: wrapped onto more than one line, inside the window,
    // and over no other text the menu drew (rows, help, the prompt bar).
    std::vector<bool> in_body(glyphs.size(), false);
    for (size_t i = 0, seen = 0; i < glyphs.size() && seen < first + flat.size(); ++i) {
      if (glyphs[i].code == ' ') continue;
      in_body[i] = seen >= first;
      ++seen;
    }
    std::vector<float> baselines;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      if (!in_body[i]) continue;
      const ImRect& r = glyphs[i].rect;
      EXPECT_TRUE(r.Min.x >= 0 && r.Max.x <= 640 && r.Min.y >= 0 && r.Max.y <= 480) << char(glyphs[i].code);
      if (std::find(baselines.begin(), baselines.end(), glyphs[i].origin_y) == baselines.end())
        baselines.push_back(glyphs[i].origin_y);
      for (size_t j = 0; j < glyphs.size(); ++j)
        if (!in_body[j] && glyphs[j].rect.Overlaps(r) && glyphs[j].list == glyphs[i].list)
          ADD_FAILURE() << "'" << char(glyphs[i].code) << "' of the toast covers '" << char(glyphs[j].code) << "'";
    }
    EXPECT_GE(baselines.size(), 2u) << "a long body wraps";
  }
  ASSERT_EQ(chmod(sub.c_str(), 0755), 0);
}

// A save that works: "Saved" is drawn for the model's own count of frames,
// each drawn frame taking one, then is gone while the menu stays open; no
// toast is drawn.
TEST(SkarvoOverlayGl, ASaveThatWorksSaysSavedForItsFramesAndNoToast) {
  Folder folder;
  Presenter p(640, 480);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  p.present();
  bool seen = false;
  MenuFrames frames([&](const std::string& text) {
    const bool saved = text.find("Saved") != std::string::npos;
    seen = seen || saved;
    return seen && !saved;
  });
  for (SDL_Keycode k : {SDLK_ESCAPE, SDLK_DOWN, SDLK_RETURN, SDLK_RIGHT}) push_key(k);
  p.present();
  ASSERT_EQ(skarvo_overlay_model()->open, 0);
  EXPECT_EQ(frames.with("Saved"), int(kRiravuSavedFrames));
  EXPECT_EQ(frames.with("Settings"), 0) << "no toast";
  EXPECT_EQ(frames.with("saved"), 0) << "no failure";
  ASSERT_FALSE(frames.texts.empty());
  EXPECT_EQ(frames.texts.back().find("Saved"), std::string::npos);
  EXPECT_NE(frames.texts.back().find("SHARPNESS"), std::string::npos) << "the menu is still open";
  EXPECT_LT(frames.texts.size(), 600u);
}

TEST(SkarvoOverlayGl, TestScriptAndTimedOpener) {
  Folder folder;
  Presenter p(320, 240);
  ASSERT_TRUE(p.ok()) << SDL_GetError();
  setenv("SKARVELX_TEST_SCRIPT", "down,back", 1);
  setenv("SKARVELX_TEST_OPEN_AFTER_S", "0.5", 1);
  testing::internal::CaptureStderr();
  const u32 start = SDL_GetTicks();
  while (SDL_GetTicks() - start < 5000) {
    p.present();
    SDL_Delay(5);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("SKARVELX_TEST_SCRIPT");
  unsetenv("SKARVELX_TEST_OPEN_AFTER_S");
  EXPECT_EQ(err,
            "Skarvel menu test: OPEN\n"
            "Skarvel menu test: down -> open=1 in_section=0 section=1 row=0\n"
            "Skarvel menu test: back -> open=0 in_section=0 section=1 row=0\n"
            "Skarvel menu test: CLOSED quit=0\n");
}

}  // namespace
