// Start-up message boxes through SDL (see sdl_message_box.h).
#include "frontend/sdl_message_box.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/crash_reports.h"

namespace {

bool inner_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first byte after the character starting at p.
const char* next_char(const char* p, const char* end) {
  ++p;
  while (p < end && inner_byte(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// How wide the character [p, next) counts: one column, or the pixels SDL's
// box font may take for it.
using CharWidth = size_t (*)(const char* p, const char* next);

size_t one_column(const char*, const char*) { return 1; }

// The code point of a UTF-8 sequence, or 0xFFFD when it is none.
unsigned code_point(const char* p, const char* next) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const size_t n = size_t(next - p);
  if (n == 1) return b[0];
  if (n == 2 && (b[0] & 0xE0) == 0xC0) return (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
  if (n == 3 && (b[0] & 0xF0) == 0xE0) return (b[0] & 0x0Fu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
  if (n == 4 && (b[0] & 0xF8) == 0xF0)
    return (b[0] & 0x07u) << 18 | (b[1] & 0x3Fu) << 12 | (b[2] & 0x3Fu) << 6 | (b[3] & 0x3Fu);
  return 0xFFFD;
}

// A generous width for the box font's glyph: capitals and the wide letters
// about twice a lowercase one, CJK and other full-width forms more.
size_t box_pixels(const char* p, const char* next) {
  const unsigned c = code_point(p, next);
  if (c < 0x80) {
    if ((c >= 'A' && c <= 'Z') || c == 'm' || c == 'w' || c == '@' || c == '%' || c == '&' || c == '#') return 13;
    if (c >= '0' && c <= '9') return 9;
    return kPsxSdlBoxCharPixelsMin;
  }
  const bool full_width = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                          (c >= 0x20000 && c <= 0x3FFFD);
  if (full_width) return 15;
  if (c >= 0xDF && c <= 0xFF && c != 0xF7) return kPsxSdlBoxCharPixelsMin;  // Latin-1's small letters
  return 13;
}

// The width of bytes [begin, end).
size_t width_of(const char* begin, const char* end, CharWidth width) {
  size_t n = 0;
  for (const char* p = begin; p < end;) {
    const char* next = next_char(p, end);
    n += width(p, next);
    p = next;
  }
  return n;
}

// Appends one line of text (no line feed) wrapped at `limit`.
void wrap_line(const char* begin, const char* end, size_t limit, CharWidth width, std::string& out) {
  const size_t space_width = width(" ", " " + 1);
  size_t used = 0;  // width of the line being filled
  bool first = true;
  const char* p = begin;
  while (p <= end) {
    const char* space = static_cast<const char*>(std::memchr(p, ' ', size_t(end - p)));
    const char* word_end = space ? space : end;
    const size_t length = width_of(p, word_end, width);
    if (!first && used + space_width + length <= limit) {
      out.push_back(' ');
      used += space_width;
    } else if (!first && (used > 0 || length > 0)) {
      out.push_back('\n');
      used = 0;
    }
    first = false;
    // A word wider than a line is cut at the width, on a character's first
    // byte; a line holds at least one character however wide.
    const char* w = p;
    while (width_of(w, word_end, width) + used > limit) {
      const char* cut = w;
      size_t n = used;
      while (cut < word_end) {
        const char* next = next_char(cut, word_end);
        const size_t wide = width(cut, next);
        if (n + wide > limit && (cut > w || used > 0)) break;
        n += wide;
        cut = next;
      }
      out.append(w, cut);
      out.push_back('\n');
      used = 0;
      w = cut;
    }
    out.append(w, word_end);
    used += width_of(w, word_end, width);
    if (!space) break;
    p = space + 1;
  }
}

std::string wrap(const char* text, size_t limit, CharWidth width) {
  std::string out;
  if (!text) return out;
  if (limit == 0) limit = 1;
  const char* p = text;
  const char* end = text + std::strlen(text);
  for (;;) {
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    wrap_line(p, feed ? feed : end, limit, width, out);
    if (!feed) break;
    out.push_back('\n');
    p = feed + 1;
  }
  return out;
}

}  // namespace

std::string psx_sdl_box_wrap(const char* text, size_t columns) { return wrap(text, columns, one_column); }

std::string psx_sdl_box_fit(const char* text) {
  return wrap(psx_sdl_box_valid_utf8(text).c_str(), kPsxSdlBoxLinePixels, box_pixels);
}

std::string psx_sdl_box_valid_utf8(const char* text) {
  std::string out;
  if (!text) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto continues = [&](size_t at, unsigned lo = 0x80, unsigned hi = 0xBF) { return p[at] >= lo && p[at] <= hi; };
  for (size_t i = 0; p[i];) {
    const unsigned c = p[i];
    // The well-formed sequences of Unicode's table 3-7: no overlong form,
    // no surrogate, nothing past U+10FFFF. A terminator fails every test.
    size_t n = 0;
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF && continues(i + 1)) n = 2;
    else if (c == 0xE0 && continues(i + 1, 0xA0) && continues(i + 2)) n = 3;
    else if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && continues(i + 1) && continues(i + 2)) n = 3;
    else if (c == 0xED && continues(i + 1, 0x80, 0x9F) && continues(i + 2)) n = 3;
    else if (c == 0xF0 && continues(i + 1, 0x90) && continues(i + 2) && continues(i + 3)) n = 4;
    else if (c >= 0xF1 && c <= 0xF3 && continues(i + 1) && continues(i + 2) && continues(i + 3)) n = 4;
    else if (c == 0xF4 && continues(i + 1, 0x80, 0x8F) && continues(i + 2) && continues(i + 3)) n = 4;
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text + i, n);
    i += n;
  }
  return out;
}

size_t psx_sdl_box_line_pixels(const char* text) {
  size_t widest = 0;
  const char* p = text ? text : "";
  const char* end = p + std::strlen(p);
  for (;;) {
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const size_t line = width_of(p, feed ? feed : end, box_pixels);
    if (line > widest) widest = line;
    if (!feed) break;
    p = feed + 1;
  }
  return widest;
}

size_t psx_sdl_box_longest_line(const char* text) {
  size_t longest = 0;
  size_t line = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n') {
      line = 0;
      continue;
    }
    if (!inner_byte(static_cast<unsigned char>(*p)) && ++line > longest) longest = line;
  }
  return longest;
}

namespace {

// How often, once a termination signal came or a pad answered, the watch
// looks again for the box's helper: SDL takes a helper ended as a box that
// failed and shows the same box again through the next one (its own X11 box
// first, then zenity), which must go before its window shows.
constexpr int kHelperRescanMs = 5;

// What /proc/<pid>/<name> holds (up to `cap` bytes), "" when unreadable.
std::string proc_text(pid_t pid, const char* name, size_t cap) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(cap, '\0');
  ssize_t n;
  do n = read(fd, text.data(), cap);
  while (n < 0 && errno == EINTR);
  close(fd);
  text.resize(n > 0 ? size_t(n) : 0);
  return text;
}

pid_t parent_of(pid_t pid) {
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses,
  // so the fields are read after the last ')'.
  const std::string stat = proc_text(pid, "stat", 512);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int ppid = 0;
  return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 ? pid_t(ppid) : 0;
}

std::string exe_of(const char* link) {
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// A child of this process that shows SDL's box: a fork of this program (the
// X11 box) or zenity (the Wayland box).
bool box_helper(pid_t pid) {
  if (parent_of(pid) != getpid()) return false;
  if (proc_text(pid, "comm", 64) == "zenity\n") return true;
  const std::string own = exe_of("/proc/self/exe");
  return !own.empty() && exe_of(("/proc/" + std::to_string(pid) + "/exe").c_str()) == own;
}

std::vector<pid_t> box_helpers() {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid > 0 && end && *end == '\0' && box_helper(pid_t(pid))) out.push_back(pid_t(pid));
  }
  closedir(dir);
  return out;
}

// Ends the helper. Through a pidfd where the system has them, looked at
// again once held, so a number SDL reaped and the system gave to another
// process in the meantime is never signalled.
bool end_helper(pid_t pid) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    const bool ended = box_helper(pid) && syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
    close(fd);
    return ended;
  }
#endif
  return kill(pid, SIGKILL) == 0;
}

// The pads at an open box: SDL's box reads only the keyboard and the mouse,
// so A, B or Start pressed on a game controller (one not already down when
// the box opened) is taken as its OK. The game controller subsystem is
// opened for the box where it is not up yet (a notice before the launcher
// or the game has started its controllers, or with no launcher at all; see
// ControllersForBox); the calling thread is waiting on the box meanwhile, so
// the watch's thread is the only one reading the pads.
class PadsAtBox {
 public:
  PadsAtBox() {
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    SDL_GameControllerUpdate();
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_IsGameController(i))
        if (SDL_GameController* c = SDL_GameControllerOpen(i)) pads_.push_back({c, held(c)});
  }
  ~PadsAtBox() {
    for (const Pad& p : pads_) SDL_GameControllerClose(p.controller);
    // The presses read here were the box's: the window after it does not get them.
    if (!pads_.empty()) SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED);
  }
  PadsAtBox(const PadsAtBox&) = delete;
  PadsAtBox& operator=(const PadsAtBox&) = delete;

  bool any() const { return !pads_.empty(); }
  // True when one of the buttons went down since the last look.
  bool pressed() {
    SDL_GameControllerUpdate();
    bool press = false;
    for (Pad& p : pads_) {
      const unsigned now = held(p.controller);
      press = press || (now & ~p.down) != 0;
      p.down = now;
    }
    return press;
  }

 private:
  struct Pad {
    SDL_GameController* controller;
    unsigned down;
  };
  static unsigned held(SDL_GameController* c) {
    unsigned bits = 0;
    for (const SDL_GameControllerButton b :
         {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_START})
      if (SDL_GameControllerGetButton(c, b)) bits |= 1u << b;
    return bits;
  }
  std::vector<Pad> pads_;
};

// The game controller subsystem for the time of one box, opened on the
// caller's thread where nothing had opened it, and closed again after, so
// the run goes on as it would have without the box.
class ControllersForBox {
 public:
  ControllersForBox()
      : opened_(!SDL_WasInit(SDL_INIT_GAMECONTROLLER) && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {}
  ~ControllersForBox() {
    if (!opened_) return;
    // The pads' arrivals the opening queued are the box's: whoever opens
    // the controllers next finds them itself.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  ControllersForBox(const ControllersForBox&) = delete;
  ControllersForBox& operator=(const ControllersForBox&) = delete;

 private:
  bool opened_;
};

// How often the pads at an open box are looked at.
constexpr int kPadLookMs = 30;

// While a box is open: on a termination signal, or a pad's A, B or Start,
// ends the box's helper (and, for a signal, one SDL starts just after), so
// SDL's wait returns. The helpers already there when the box opened are not
// this box's.
class BoxHelperWatch {
 public:
  BoxHelperWatch() {
    const int wake = psx_crash_trace_exit_request_fd();
    if (pipe2(done_, O_CLOEXEC) != 0) return;
    before_ = box_helpers();
    thread_ = std::thread([this, wake] { watch(wake); });
  }
  ~BoxHelperWatch() { finish(); }
  BoxHelperWatch(const BoxHelperWatch&) = delete;
  BoxHelperWatch& operator=(const BoxHelperWatch&) = delete;

  // True once a pad closed the box (its helper ended as an OK).
  bool closed_by_pad() const { return by_pad_.load(); }
  // The box returned: the watch ends. True when a termination signal ended it.
  bool finish() {
    if (thread_.joinable()) {
      const char byte = 1;
      (void)!write(done_[1], &byte, 1);
      thread_.join();
    }
    for (int& fd : done_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    return ended_.load();
  }

 private:
  bool done(int timeout_ms) {
    struct pollfd p = {done_[0], POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    return r != 0;
  }

  // Ends this box's helpers; true when one was.
  bool end_own_helpers() {
    bool any = false;
    for (const pid_t pid : box_helpers())
      if (std::find(before_.begin(), before_.end(), pid) == before_.end() && end_helper(pid)) any = true;
    return any;
  }

  void watch(int wake) {
    PadsAtBox pads;
    struct pollfd p[2] = {{done_[0], POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      const int r = poll(p, wake >= 0 ? 2 : 1, pads.any() ? kPadLookMs : -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || p[0].revents) return;
      if (r > 0) break;  // the termination signal
      // OK from the pad; the box goes as its own OK would close it. The box
      // is answered: each helper SDL starts for it after this one goes too.
      if (pads.pressed() && end_own_helpers()) {
        by_pad_.store(true);
        end_until_done();
        return;
      }
    }
    if (end_until_done()) ended_.store(true);
  }

  // Ends this box's helpers until SDL returns; true when one was.
  bool end_until_done() {
    bool any = false;
    do any = end_own_helpers() || any;
    while (!done(kHelperRescanMs));
    return any;
  }

  int done_[2] = {-1, -1};
  std::vector<pid_t> before_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> by_pad_{false};
  std::thread thread_;
};

}  // namespace

// Declared first: the watch, reading the pads on its thread, ends before
// the subsystem is closed.
struct PsxPadEndsDialog::Watch {
  ControllersForBox controllers;
  BoxHelperWatch helpers;
};

PsxPadEndsDialog::PsxPadEndsDialog() : watch_(new Watch) {}
PsxPadEndsDialog::~PsxPadEndsDialog() { delete watch_; }
bool PsxPadEndsDialog::finish() { return watch_->helpers.finish(); }
bool PsxPadEndsDialog::closed_by_pad() const { return watch_->helpers.closed_by_pad(); }

int psx_sdl_message_box(int kind, const char* title, const char* text) {
  if (psx_crash_trace_exit_requested()) return kPsxSdlBoxEndedByExitRequest;
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if (kind == PSX_SDL_BOX_WARNING) flags = SDL_MESSAGEBOX_WARNING;
  if (kind == PSX_SDL_BOX_ERROR) flags = SDL_MESSAGEBOX_ERROR;
  const std::string lines = psx_sdl_box_fit(text);
  const std::string heading = psx_sdl_box_valid_utf8(title);
  PsxPadEndsDialog watch;
  const int shown = SDL_ShowSimpleMessageBox(flags, heading.c_str(), lines.c_str(), nullptr);
  if (watch.finish()) return kPsxSdlBoxEndedByExitRequest;
  return shown == 0 || watch.closed_by_pad() ? 0 : -1;
}
