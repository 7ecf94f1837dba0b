/*
 * Plays a script of semicolon-separated commands against the launcher and saves its framebuffer as
 * a PNG. launcher_debug_init cuts a private copy of the environment text into commands; each
 * launcher_debug_step then counts down a wait, runs the next command or, once none are left, asks
 * the launcher to exit. Clicks, keys and text go onto SDL's event queue and take effect when the
 * events are next read, while view, player and size commands act at once. The script state is
 * file-wide and unlocked, so it belongs to one thread.
 */
#include "launcher/launcher_debug_script.h"

#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "debug/debug_server.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_text.h"

namespace TrelvanV4 {

namespace {

char s_buffer[kLauncherScriptBytes];
// Pointers into s_buffer, valid for the first s_count entries only; the buffer must stay unchanged
// while a script runs.
const char* s_commands[kLauncherScriptCommands];
int s_count = 0;
int s_next = 0;
u8 s_armed = 0;
int s_wait = 0;
char s_text[kLauncherScriptTextBytes];

// rest is written only on a match and points into s, so it lives no longer than s does.
bool starts_with(const char* s, const char* prefix, const char** rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(s, prefix, n) != 0) return false;
  *rest = s + n;
  return true;
}

// The leading decimal number of the text (0 when it starts with none),
// saturated to an int.
int leading_int(const char* s) {
  errno = 0;
  const long v = std::strtol(s, nullptr, 10);
  return int(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// One decimal number at *s (blanks and a '+' before it allowed), advancing
// it; read without the locale, so a decimal comma locale still takes "1.5".
bool read_float(const char** s, float* out) {
  const char* t = *s;
  while (*t == ' ' || *t == '\t') ++t;
  if (*t == '+') ++t;
  // from_chars takes neither leading blanks nor a '+', hence the skipping above. r.ptr stops at
  // the first character that is not part of the number, which is where parse_point looks for its
  // comma.
  const auto r = std::from_chars(t, t + std::strlen(t), *out);
  if (r.ec != std::errc()) return false;
  *s = r.ptr;
  return true;
}

// "X,Y": both numbers must parse.
bool parse_point(const char* s, float* x, float* y) {
  // "12,34" gives 12 and 34; "12 ,34" fails because no blank is skipped before the comma, and text
  // after the second number is ignored.
  if (!read_float(&s, x) || *s != ',') return false;
  ++s;
  return read_float(&s, y);
}

// A name missing from the table leaves the model as it was.
void set_view(LauncherModel* m, const char* name) {
  static const struct {
    const char* name;
    int view;
  } kViews[] = {{"dashboard", LAUNCHER_VIEW_DASHBOARD}, {"settings", LAUNCHER_VIEW_SETTINGS},
                {"controller", LAUNCHER_VIEW_CONTROLLER}, {"assist_tools", LAUNCHER_VIEW_ASSIST},
                {"credits", LAUNCHER_VIEW_CREDITS},       {"netplay_mode", LAUNCHER_VIEW_NETPLAY_MODE},
                {"lobby", LAUNCHER_VIEW_LOBBY},           {"netplay", LAUNCHER_VIEW_NETPLAY}};
  for (const auto& v : kViews) {
    if (std::strcmp(name, v.name) != 0) continue;
    if (v.view == LAUNCHER_VIEW_NETPLAY) {
      // The netplay view opens on the room list, not on a room left selected.
      m->lobby_selected = -1;
      m->lobby_list_pending = 0;
      m->lobby_settings_open = 0;
      m->lobby_mods_open = 0;
    }
    launcher_model_set_view(m, v.view);
    return;
  }
}

void click(LauncherPlatform* p, float fx, float fy) {
  // SDL2's mouse events carry whole window units.
  const int x = int(fx), y = int(fy);
  const Uint32 window_id = p->window ? SDL_GetWindowID(p->window) : 0;
  if (p->window) SDL_WarpMouseInWindow(p->window, x, y);
  SDL_Event e{};
  // Motion goes first so the pointer is already at the target when the button goes down.
  // SDL_PushEvent copies the event, so e can be reused.
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window_id;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  for (const Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
    e = SDL_Event{};
    e.type = type;
    e.button.windowID = window_id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
}

void press_key(const char* name) {
  const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
  if (key == SDLK_UNKNOWN) {
    std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    return;
  }
  const SDL_Scancode code = SDL_GetScancodeFromKey(key);
  for (const Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = key;
    e.key.keysym.mod = KMOD_NONE;
    SDL_PushEvent(&e);
  }
}

// SDL2's text event holds 31 bytes and a NUL: longer text goes out as
// several events, each ending on a character boundary.
void push_text(LauncherPlatform* p, const char* text) {
  const size_t whole = std::strlen(text);
  const size_t kept = utf8_fit(text, whole, sizeof s_text - 1);
  std::memcpy(s_text, text, kept);
  s_text[kept] = '\0';
  const Uint32 window_id = p->window ? SDL_GetWindowID(p->window) : 0;
  constexpr size_t kEventBytes = sizeof(SDL_TextInputEvent::text) - 1;
  // 70 ASCII bytes go out as 31, 31 and 8. The fallback to a raw cut keeps n above zero, without
  // which the loop would never end.
  for (size_t at = 0; at < kept;) {
    size_t n = utf8_fit(s_text + at, kept - at, kEventBytes);
    if (n == 0) n = std::min(kept - at, kEventBytes);  // not UTF-8: cut where it must
    // The zero-filled event supplies the closing NUL, since n leaves at least one byte of the text
    // array untouched.
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id;
    std::memcpy(e.text.text, s_text + at, n);
    SDL_PushEvent(&e);
    at += n;
  }
}

void run_command(LauncherPlatform* p, LauncherModel* m, const char* cmd) {
  const char* arg = nullptr;
  if (starts_with(cmd, "view:", &arg)) {
    set_view(m, arg);
  } else if (starts_with(cmd, "player:", &arg)) {
    // "player:99" lands on the last player, and "player:" or a negative number on player 0.
    m->selected_player = std::clamp(leading_int(arg), 0, kLauncherPlayers - 1);
  } else if (starts_with(cmd, "capbtn:", &arg)) {
    launcher_model_begin_capture(m, leading_int(arg));
  } else if (starts_with(cmd, "caphk:", &arg)) {
    launcher_model_begin_hk_capture(m, leading_int(arg));
  } else if (starts_with(cmd, "size:", &arg)) {
    int w = 0, h = 0;
    if (launcher_parse_size(arg, &w, &h) && p->window) {
      SDL_SetWindowSize(p->window, w, h);
      launcher_platform_refresh_metrics(p);
    }
  } else if (starts_with(cmd, "click:", &arg)) {
    float x = 0, y = 0;
    if (parse_point(arg, &x, &y)) click(p, x, y);
  } else if (starts_with(cmd, "key:", &arg)) {
    press_key(arg);
  } else if (starts_with(cmd, "text:", &arg)) {
    push_text(p, arg);
  } else if (starts_with(cmd, "wait:", &arg)) {
    // After "wait:3" the next three steps only count down and the fourth runs the following
    // command.
    s_wait = std::max(0, leading_int(arg));
  } else if (starts_with(cmd, "shot:", &arg)) {
    launcher_capture_png(arg, p->pixel_width, p->pixel_height);
  } else if (starts_with(cmd, "quit", &arg)) {
    m->exit_action = 2;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
}

}  // namespace

void launcher_debug_init() {
  s_count = s_next = s_wait = 0;
  s_armed = 0;
  s_buffer[0] = '\0';
  s_text[0] = '\0';
  const char* script = SDL_getenv("LQX_SCRIPT");
  if (!script || !*script) return;
  // strtok_r writes NULs into its text, so it works on this copy and not on the environment's own
  // string. Empty pieces vanish, blanks before a command are dropped but those after it stay in
  // its argument, and pieces past kLauncherScriptCommands are ignored.
  copy_str(s_buffer, sizeof s_buffer, script);
  char* save = nullptr;
  for (char* piece = strtok_r(s_buffer, ";", &save); piece && s_count < kLauncherScriptCommands;
       piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ' || *piece == '\t') ++piece;
    if (*piece) s_commands[s_count++] = piece;
  }
  s_armed = s_count > 0 ? 1 : 0;
  if (s_armed) std::fprintf(stderr, "[dbg] script: %d commands\n", s_count);
}

int launcher_debug_active() { return s_armed; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
  if (!s_armed || !p || !m || m->exit_action != 0) return;
  if (s_wait > 0) {
    --s_wait;
    return;
  }
  // Running off the end exits just as "quit" does, one step after the last command and any wait it
  // set.
  if (s_next >= s_count) {
    m->exit_action = 2;
    return;
  }
  run_command(p, m, s_commands[s_next++]);
}

int launcher_capture_png(const char* path, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t w = size_t(width), h = size_t(height);
  u8* px = path ? new (std::nothrow) u8[w * h * 4] : nullptr;
  if (!px) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
    return 0;
  }
  // Rows must follow each other without padding, as the loops below index them by width alone.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px);
  // Packs RGBA down to RGB in place: pixel 1 moves from bytes 4-6 to bytes 3-5. Going front to
  // back never overwrites a pixel not yet moved, and memmove is needed because source and target
  // overlap.
  for (size_t i = 0; i < w * h; ++i) std::memmove(px + 3 * i, px + 4 * i, 3);
  // GL reads bottom row first; the file runs top to bottom.
  const size_t stride = 3 * w;
  if (u8* row = new (std::nothrow) u8[stride]) {
    // height is at least 1 here, so h - 1 cannot wrap; of 3 rows, 0 and 2 swap and the middle one
    // stays.
    for (size_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
      std::memcpy(row, px + top * stride, stride);
      std::memcpy(px + top * stride, px + bottom * stride, stride);
      std::memcpy(px + bottom * stride, row, stride);
    }
    delete[] row;
  }
  // A script's shot is a debug output like a client's: it never replaces a
  // file this run's debug writes did not make.
  const int ok = debug_save_png_rgb(path, px, u32(width), u32(height));
  delete[] px;
  if (!ok) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return 0;
  }
  std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  return 1;
}

}  // namespace TrelvanV4
