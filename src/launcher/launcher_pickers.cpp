#include "launcher/launcher_pickers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/crash_reports.h"
#include "core/process_spawn.h"
#include "core/unsaved_files.h"
#include "launcher/launcher_text.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kWrongTypeText =
    "That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter";
// Said only where a disc is picked: a BIOS or a card picker has no sheet.
constexpr const char* kCueSheetHint = " (for PlayStation discs, select the .cue sheet)";

// A path longer than this is no path the launcher could use; the rest of an
// answer that long is read and dropped so the dialog never blocks on its pipe.
constexpr size_t kAnswerLimit = 64 * 1024;

enum class DialogEnd { kChosen, kCancelled, kFailed };

// A dialog ended by a termination signal is given this long (steps of 10 ms)
// to go on SIGTERM before it is killed.
constexpr int kDialogEndSteps = 200;

// Ends the dialog and reaps it: SIGTERM, then SIGKILL past the grace time.
// Its pipe is not waited on: something it started may hold it open.
void end_dialog(pid_t pid) {
  kill(pid, SIGTERM);
  for (int step = 0;; ++step) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, step < kDialogEndSteps ? WNOHANG : 0);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (r < 0) continue;
    if (step + 1 == kDialogEndSteps) kill(pid, SIGKILL);
    struct timespec tick = {0, 10'000'000};
    nanosleep(&tick, nullptr);
  }
}

// Reads the dialog's answer until it closes its output. A termination
// signal (a logout, the terminal closed) ends the dialog instead: nobody is
// left to answer it, and a dialog left on screen with nothing behind it
// would answer nobody. True when the signal ended it (it is reaped then).
bool read_answer(pid_t pid, int fd, std::string* answer) {
  const int wake = psx_crash_trace_exit_request_fd();
  bool ended = false;
  char buf[4096];
  for (;;) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int r = poll(p, wake >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (p[1].revents) {
      end_dialog(pid);
      ended = true;
      break;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (answer->size() < kAnswerLimit) answer->append(buf, std::min(size_t(n), kAnswerLimit - answer->size()));
  }
  close(fd);
  return ended;
}

// Exit 0 is a choice (its line break dropped), 1 a cancel; anything else or
// a signal is a failure.
DialogEnd dialog_end(int status, std::string* answer) {
  if (!WIFEXITED(status)) return DialogEnd::kFailed;
  if (WEXITSTATUS(status) == 1) return DialogEnd::kCancelled;
  if (WEXITSTATUS(status) != 0) return DialogEnd::kFailed;
  if (!answer->empty() && answer->back() == '\n') answer->pop_back();
  return DialogEnd::kChosen;
}

// Runs zenity with these arguments (never through a shell: titles and
// patterns reach it as they are) and reads its answer: exit 0 is a choice,
// 1 a cancel; anything else, a signal or a failed start is a failure. A
// dialog a termination signal ended is a cancel, said on standard error and
// kept for the run's report.
DialogEnd run_zenity(std::vector<std::string> args, std::string* answer) {
  args.insert(args.begin(), "zenity");
  std::string title;
  for (const std::string& a : args)
    if (a.rfind("--title=", 0) == 0) title = a.substr(8);
  ProcessSpawn spawn;
  spawn.argv = std::move(args);
  spawn.output = ProcessOutput::kStdoutPipe;
  pid_t pid = 0;
  int fd = -1;
  if (process_spawn(spawn, &pid, &fd) != 0) return DialogEnd::kFailed;
  std::string dropped;
  if (!answer) answer = &dropped;
  answer->clear();
  const bool ended = read_answer(pid, fd, answer);
  int status = 0;
  const int waited = ended ? 0 : process_wait(pid, &status);
  if (ended) {
    answer->clear();
    const std::string what = "the dialog \"" + title + "\" was closed unanswered: the run was asked to end";
    unshown_notice_note("File dialog", what.c_str());
    std::fprintf(stderr, "File dialog: %s\n", what.c_str());
    return DialogEnd::kCancelled;
  }
  if (waited != 0) return DialogEnd::kFailed;
  return dialog_end(status, answer);
}

bool usable(const char* pattern) { return pattern && *pattern; }

bool matches_everything(const char* pattern) { return !std::strcmp(pattern, "*") || !std::strcmp(pattern, "*.*"); }

// zenity's filter: "description | pattern pattern ..."; none without patterns.
// The dialog matches a pattern case by case, the launcher's own check does
// not: each letter is given both cases, so GAME.CUE is listed by "*.cue".
void add_filter(std::vector<std::string>* args, const char* const* patterns, int count, const char* description) {
  if (!patterns || count < 1) return;
  std::string list;
  for (int i = 0; i < count; ++i) {
    if (!usable(patterns[i])) continue;
    if (!list.empty()) list += ' ';
    list += launcher_pattern_any_case(patterns[i]);
  }
  if (list.empty()) return;
  args->push_back("--file-filter=" + (usable(description) ? std::string(description) + " | " + list : list));
}

bool same_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Only the last extension of the file's own name counts, so "*.cue" takes
// Game.CUE and a two-dot pattern never matches.
bool accepted(const char* path, const char* const* patterns, int count) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const char* ext = std::strrchr(name, '.');
  for (int i = 0; i < count; ++i) {
    const char* p = patterns[i];
    if (!usable(p)) continue;
    if (matches_everything(p)) return true;
    if (ext && p[0] == '*' && p[1] == '.' && p[2] && same_ignoring_case(p + 1, ext)) return true;
  }
  return false;
}

std::string title_arg(const char* title, const char* fallback) {
  return std::string("--title=") + (title ? title : fallback);
}

const char* fallback_title(int kind) {
  if (kind == kLauncherDialogSaveFile) return "Save file";
  if (kind == kLauncherDialogFolder) return "Select folder";
  return "Select file";
}

std::vector<std::string> dialog_args(int kind, const char* title, const char* const* patterns, int count,
                                     const char* description, const char* offered) {
  std::vector<std::string> args = {"--file-selection"};
  if (kind == kLauncherDialogSaveFile) args.insert(args.end(), {"--save", "--confirm-overwrite"});
  if (kind == kLauncherDialogFolder) args.push_back("--directory");
  args.push_back(title_arg(title, fallback_title(kind)));
  // A folder dialog opens inside the folder offered (its path ends in '/').
  if (kind == kLauncherDialogFolder) {
    if (usable(offered)) args.push_back(std::string("--filename=") + offered);
    return args;
  }
  if (kind == kLauncherDialogSaveFile && usable(offered)) args.push_back(std::string("--filename=") + offered);
  add_filter(&args, patterns, count, description);
  return args;
}

std::string wrong_type_text(const char* const* patterns, int count) {
  bool disc = false;
  for (int i = 0; i < count; ++i) disc = disc || (usable(patterns[i]) && same_ignoring_case(patterns[i], "*.cue"));
  return std::string(kWrongTypeText) + (disc ? kCueSheetHint : "") + ".";
}

// What the dialog's answer gives the caller: 1 a path taken (in *path), 0
// nothing, with *warning set when the player must be told why, -1 a dialog
// that could not run.
int judge(int kind, DialogEnd end, const std::string& answer, const char* const* patterns, int count, int out_size,
          std::string* path, std::string* warning) {
  path->clear();
  warning->clear();
  if (end == DialogEnd::kFailed) return -1;
  if (end == DialogEnd::kCancelled || answer.empty()) return 0;
  // A cut path would name another file: the choice is refused instead, and
  // the player told why nothing was taken.
  if (answer.size() >= size_t(out_size)) {
    *warning = "The chosen path is too long for the launcher (" + std::to_string(answer.size()) + " bytes, at most " +
               std::to_string(out_size - 1) + "), so nothing was taken:\n" + answer;
    return 0;
  }
  if (kind == kLauncherDialogOpenFile && patterns && count > 0 && !accepted(answer.c_str(), patterns, count)) {
    *warning = wrong_type_text(patterns, count);
    return 0;
  }
  *path = answer;
  return 1;
}

// A warning box over the picker the player just closed, titled as it was.
void warn(const char* title, const char* fallback, const std::string& text) {
  run_zenity({"--warning", "--no-markup", std::string("--title=") + (usable(title) ? title : fallback),
              "--text=" + text},
             nullptr);
}

int pick(int kind, const char* title, const char* const* patterns, int count, const char* description,
         const char* offered, char* out, int out_size) {
  if (!out || out_size < 1) return -1;
  out[0] = '\0';
  std::string answer, path, warning;
  const DialogEnd end = run_zenity(dialog_args(kind, title, patterns, count, description, offered), &answer);
  const int r = judge(kind, end, answer, patterns, count, out_size, &path, &warning);
  if (!warning.empty()) warn(title, fallback_title(kind), warning);
  if (r == 1) copy_str(out, size_t(out_size), path.c_str());
  return r;
}

// What a pipe holds now, without waiting; true once it is closed.
bool drain(int fd, std::string* answer) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0) return true;
    if (answer->size() < kAnswerLimit) answer->append(buf, std::min(size_t(n), kAnswerLimit - answer->size()));
  }
}

}  // namespace

std::string launcher_pattern_any_case(const char* pattern) {
  std::string out;
  for (const char* p = pattern ? pattern : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalpha(c) && c < 0x80) {
      out += '[';
      out += char(std::tolower(c));
      out += char(std::toupper(c));
      out += ']';
    } else {
      out += char(c);
    }
  }
  return out;
}

bool launcher_desktop_dialog_start(LauncherDesktopDialog* d, int kind, const char* title,
                                   const char* const* patterns, int count, const char* description,
                                   const char* offered, int out_size) {
  if (!d || d->pid > 0 || out_size < 1) return false;
  std::vector<std::string> args = dialog_args(kind, title, patterns, count, description, offered);
  args.insert(args.begin(), "zenity");
  ProcessSpawn spawn;
  spawn.argv = std::move(args);
  spawn.output = ProcessOutput::kStdoutPipe;
  pid_t pid = 0;
  int fd = -1;
  if (process_spawn(spawn, &pid, &fd) != 0) return false;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  d->pid = pid;
  d->fd = fd;
  d->kind = kind;
  d->out_size = out_size;
  d->answer.clear();
  d->patterns.clear();
  for (int i = 0; patterns && i < count; ++i) d->patterns.emplace_back(usable(patterns[i]) ? patterns[i] : "");
  return true;
}

int launcher_desktop_dialog_poll(LauncherDesktopDialog* d, std::string* path, std::string* warning) {
  path->clear();
  warning->clear();
  if (!d || d->pid <= 0) return -1;
  if (d->fd >= 0 && drain(d->fd, &d->answer)) {
    close(d->fd);
    d->fd = -1;
  }
  // Its exit is what ends it: something it started may hold the pipe open.
  int status = 0;
  pid_t r;
  do r = waitpid(d->pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return kLauncherDialogOpen;
  d->pid = -1;
  if (d->fd >= 0) {
    drain(d->fd, &d->answer);
    close(d->fd);
    d->fd = -1;
  }
  const DialogEnd end = r < 0 ? DialogEnd::kFailed : dialog_end(status, &d->answer);
  std::vector<const char*> patterns;
  for (const std::string& p : d->patterns) patterns.push_back(p.c_str());
  return judge(d->kind, end, d->answer, patterns.data(), int(patterns.size()), d->out_size, path, warning);
}

void launcher_desktop_dialog_end(LauncherDesktopDialog* d) {
  if (!d) return;
  if (d->pid > 0) end_dialog(d->pid);
  if (d->fd >= 0) close(d->fd);
  d->pid = -1;
  d->fd = -1;
}

int launcher_native_file_picker_available() {
  std::string found;
  return process_find_on_path("zenity", std::getenv("PATH"), &found) ? 1 : 0;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, int out_size) {
  return pick(kLauncherDialogOpenFile, title, patterns, count, description, nullptr, out, out_size);
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* out, int out_size, const char* offered) {
  return pick(kLauncherDialogSaveFile, title, patterns, count, description, offered, out, out_size);
}

int launcher_try_pick_folder(const char* title, char* out, int out_size) {
  return pick(kLauncherDialogFolder, title, nullptr, 0, nullptr, nullptr, out, out_size);
}

int launcher_file_picker_selftest() {
  const char* v = std::getenv("RIRAVU_UI_PICKER_SELFTEST");
  if (!v || !*v || !std::strcmp(v, "0") || !std::strcmp(v, "false")) return 0;
  const int available = launcher_native_file_picker_available();
  std::printf("[picker-selftest] native_available=%d\n", available);
  char path[4096] = "";
  const int result = available && launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path,
                                                         int(sizeof path)) == 1
                         ? 1
                         : 0;
  if (!result) path[0] = '\0';
  std::printf("[picker-selftest] result=%d path=[%s]\n", result, path);
  std::printf("[picker-selftest] builtin_fallback=%s\n", available ? "no" : "yes");
  std::fflush(stdout);
  return 1;
}

}  // namespace TrelvanV4

int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       int out_size) {
  return TrelvanV4::launcher_try_pick_file(title, patterns, count, description, out, out_size) == 1 ? 1 : 0;
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, int out_size) {
  return TrelvanV4::launcher_try_pick_save_file(title, patterns, count, description, out, out_size) == 1 ? 1 : 0;
}

int launcher_pick_folder(const char* title, char* out, int out_size) {
  return TrelvanV4::launcher_try_pick_folder(title, out, out_size) == 1 ? 1 : 0;
}

int launcher_pick_rom(char* out, int out_size) {
  return TrelvanV4::launcher_try_pick_file("Select game file", nullptr, 0, nullptr, out, out_size) == 1 ? 1 : 0;
}
