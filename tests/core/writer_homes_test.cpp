// Every file the program creates or replaces goes through one of two homes:
// player files through the durable writer (config/atomic_file.cpp), the
// diagnostic and exit files through the checked writer (core/diag_file.cpp).
// This scan of src/ finds a write anywhere else, so a new writer cannot miss
// its home unnoticed: it moves to a home, or its function joins the short
// table below with its reason. A write is
//  - an open for writing: fopen/freopen/fdopen, gzopen/gzdopen and
//    SDL_RWFromFile with a mode that is not a plain read, open/openat with a
//    writing flag or with flags the scan cannot read (a variable), creat, the
//    mkstemp family, an output stream or file buffer, an ios out/app/trunc
//    mode;
//  - a name made or moved: rename (std::, fs:: or the system call), link,
//    symlink and their *at forms, the filesystem library's copy, copy_file,
//    copy_symlink, create_symlink, create_hard_link, create_directory_symlink,
//    resize_file and truncate;
//  - a picture written by stb (stbi_write_*, not the in-memory forms);
//  - a child process started by hand (exec*, posix_spawn, popen, system):
//    it writes what its arguments say; and an argument list headed by a tool
//    that copies, moves, links or unpacks files ("cp", "mv", "ln", "tar", ...),
//    whoever starts it.
// An exception names one function in one file: a general writer added to a
// file beside an allowed one is still seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// The homes: every function in them is the writer.
const char* const kHomes[] = {
    "config/atomic_file.cpp",  // the durable writer: player files
    "core/diag_file.cpp",      // the checked writer: diagnostic and exit files
    "core/file_temporaries.cpp",  // the homes' temporaries: new files made with O_EXCL beside what they replace
};

struct Allowed {
  const char* file;      // beneath src/
  const char* function;  // the enclosing function as written at its definition
  const char* reason;
};

// The writers that are neither a player file nor a diagnostic file, one row
// per function.
const Allowed kAllowed[] = {
    {"content/duck_texture_dump.cpp", "duck_texture_write_dump", "texture dumps publish by a hard link that never replaces a dump an artist may be editing; the temporary follows core/file_temporaries.h"},
    {"core/process_spawn.cpp", "process_spawn", "the one way children start, from an argument vector; a child that writes files is seen at its list's head"},
    {"dyncode/cache_library_trust.cpp", "psx_cache_library_record", "the trust record beside a cached library: a fresh temporary renamed over"},
    {"dyncode/overlay_autocompile.cpp", "child_exec", "the overlay compile command a developer configured; it writes the library into the overlay cache"},
    {"dyncode/overlay_cache.cpp", "abi_preflight_sweep", "an empty marker file made with O_NOFOLLOW; no content"},
    {"dyncode/overlay_capture.cpp", "history_append", "the overlay capture history of a developer's capture run, appended"},
    {"dyncode/overlay_capture.cpp", "write_and_commit_snapshot", "the overlay capture store of a developer's capture run: a temporary renamed over"},
    {"host/codegen/codegen_relaunch.cpp", "trelvan_codegen_host_relaunch", "the relaunch replaces this process with the built game; it writes nothing"},
    {"host/codegen/setup_project_lock.cpp", "codegen_project_lock_take", "the project's job lock: opened with O_NOFOLLOW, locked, and holding only the holder's process number while it is held"},
    {"host/codegen/setup_jobs.cpp", "root_is_writable", "a probe that the project folder takes a new file, removed at once"},
    {"host/codegen/toolchain_install.cpp", "curl_argv", "the toolchain download, into a private staging folder"},
    {"host/codegen/toolchain_install.cpp", "extract_archive", "the toolchain archive unpacked into a private staging folder"},
    {"host/codegen/toolchain_install.cpp", "link_project_toolchain", "the project's link to the installed toolchain, made only where none is"},
    {"host/codegen/toolchain_install.cpp", "migrate_legacy_trelvan_toolchain", "an older toolchain folder linked, or copied whole, to the current name"},
    {"host/codegen/toolchain_install.cpp", "move_folder", "the unpacked toolchain moved (or copied whole) from staging into place"},
    {"host/codegen/toolchain_install.cpp", "point_latest_at", "the \"latest\" link to the installed toolchain, or a copy where links are refused"},
    {"host/codegen/toolchain_install.cpp", "swap_into_place", "the installed toolchain exchanged with the new one, the old kept aside until done"},
    {"host/codegen/toolchain_pack.cpp", "compile_probe", "a compiler probe's source in a private temporary folder"},
    {"host/codegen/toolchain_pack.cpp", "remove_broken_pack", "a toolchain that cannot compile moved aside before removal"},
    {"launcher/launcher_model_rom_patch.cpp", "launcher_model_prepare_rom_patch", "a patched ROM in the cache: published by rename from its own new file"},
    {"launcher/launcher_model_rom_patch.cpp", "write_new_file", "a patched ROM in the cache: a new file, made with O_EXCL"},
    {"mods/mod_archive_install.cpp", "ModPackageManager::install_archive", "an extracted package moved from its private staging folder into the catalogue"},
    {"mods/mod_archive_install.cpp", "s_extract", "mod archive entries extracted into a private staging folder"},
    {"mods/mod_catalogue.cpp", "ModPackageManager::migrate_legacy_root", "the mod catalogue of an older layout moved (or copied) into the current one, never over a version there"},
    {"mods/mod_catalogue.cpp", "s_copy_file", "one file of the catalogue migration's copy, a new file (O_EXCL) in its private staging folder"},
    {"mods/mod_resident_pack_file.cpp", "resident_write_pack_file", "the resident pack cache: a temporary renamed over"},
    {"mods/mod_runtime_disc.cpp", "extract_chd_track1", "a compressed disc's first track extracted to a temporary the patch reads"},
    {"mods/mod_runtime_disc.cpp", "mod_prepare_derived_disc", "the runtime disc cache: a checked temporary renamed over"},
    {"mods/mod_runtime_disc.cpp", "run_xdelta_decode", "the trusted xdelta3 child writes the derived disc's temporary, bounded by RLIMIT_FSIZE"},
};

// The text with comments, string and character literals blanked (same
// length, so offsets match the original), for finding calls.
std::string code_only(const std::string& s) {
  std::string out = s;
  size_t i = 0;
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      const size_t end = s.find('\n', i);
      blank(i, end);
      i = end == std::string::npos ? s.size() : end;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      blank(i, end == std::string::npos ? s.size() : end + 2);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' && (i == 0 || !ident(s[i - 1]))) {
      // A raw literal ends only at its own delimiter.
      const size_t paren = s.find('(', i + 2);
      const std::string close = ")" + s.substr(i + 2, paren == std::string::npos ? 0 : paren - i - 2) + "\"";
      const size_t end = paren == std::string::npos ? std::string::npos : s.find(close, paren);
      const size_t stop = end == std::string::npos ? s.size() : end + close.size();
      blank(i + 2, stop - 1);
      i = stop;
    } else if (s[i] == '"' || (s[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
      // (a quote after a digit separates digits: 1'000)
      const char q = s[i];
      size_t j = i + 1;
      while (j < s.size() && s[j] != q && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      blank(i + 1, j);  // the quotes stay: a literal is still seen as one
      i = j + 1;
    } else if (s[i] == '#' && s.compare(i, 8, "#include") == 0) {
      const size_t end = s.find('\n', i);
      blank(i, end);
      i = end == std::string::npos ? s.size() : end;
    } else {
      ++i;
    }
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\n");
  const size_t e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The position of the first non-space at or before `i` (npos when none).
size_t back_over_space(const std::string& code, size_t i) {
  while (i != std::string::npos && i < code.size() && space(code[i])) i = i == 0 ? std::string::npos : i - 1;
  return i;
}

// The identifier ending at `end` (inclusive), with its start in *begin.
std::string word_ending_at(const std::string& code, size_t end, size_t* begin = nullptr) {
  if (end == std::string::npos || end >= code.size() || !ident_char(code[end])) return {};
  size_t b = end;
  while (b > 0 && ident_char(code[b - 1])) --b;
  if (begin) *begin = b;
  return code.substr(b, end - b + 1);
}

// The opener matching the closer at `close` (")" "]" "}"), or npos.
size_t matching_open(const std::string& code, size_t close) {
  const char c = code[close];
  const char o = c == ')' ? '(' : c == ']' ? '[' : '{';
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (code[i] == c) ++depth;
    if (code[i] == o && --depth == 0) return i;
  }
  return std::string::npos;
}

// The name before the "(" (or "{") at `open`, with its qualification
// ("A::b", "A::~A", "operator<"); empty when none.
std::string callee_before(const std::string& code, size_t open, size_t* begin) {
  size_t at = back_over_space(code, open == 0 ? std::string::npos : open - 1);
  size_t b = 0;
  std::string name = word_ending_at(code, at, &b);
  if (name.empty() && at != std::string::npos) {
    // An operator: back over its symbols to the word.
    size_t k = at;
    while (k > 0 && std::strchr("<>=!+-*/%^&|~[]() \t", code[k]) != nullptr) --k;
    if (word_ending_at(code, k, &b) != "operator") return {};
    name = "operator" + trimmed(code.substr(k + 1, at - k));
  }
  if (name.empty()) return {};
  if (b >= 1 && code[b - 1] == '~') name = "~" + name, --b;
  while (b >= 2 && code[b - 1] == ':' && code[b - 2] == ':') {
    size_t qb = 0;
    const std::string q = word_ending_at(code, b >= 3 ? b - 3 : std::string::npos, &qb);
    if (q.empty()) break;
    name = q + "::" + name;
    b = qb;
  }
  if (begin) *begin = b;
  return name;
}

bool control_word(const std::string& w) {
  static const std::set<std::string> words = {"if",     "for",      "while",    "switch",   "catch",
                                              "return", "sizeof",   "decltype", "alignof",  "noexcept",
                                              "requires", "static_assert", "throw", "defined",
                                              "constexpr", "alignas", "__attribute__"};
  return words.count(w) != 0;
}

// The function whose body the "{" at `brace` opens, or "" when it opens
// something else (a class, a namespace, a block, a lambda, an initializer).
std::string function_opened_at(const std::string& code, size_t brace) {
  size_t j = back_over_space(code, brace == 0 ? std::string::npos : brace - 1);
  // Specifiers after the parameter list, and a trailing return type.
  for (int guard = 0; guard < 8 && j != std::string::npos; ++guard) {
    size_t b = 0;
    const std::string w = word_ending_at(code, j, &b);
    if (w == "const" || w == "override" || w == "final" || w == "noexcept" || w == "try" || w == "volatile") {
      j = back_over_space(code, b == 0 ? std::string::npos : b - 1);
      continue;
    }
    if (code[j] == ')') {
      const size_t o = matching_open(code, j);
      if (o != std::string::npos && word_ending_at(code, back_over_space(code, o - 1)) == "noexcept") {
        size_t nb = 0;
        word_ending_at(code, back_over_space(code, o - 1), &nb);
        j = back_over_space(code, nb == 0 ? std::string::npos : nb - 1);
        continue;
      }
      break;
    }
    // "-> Type": back over the type to the arrow.
    size_t k = j;
    const size_t stop = j > 160 ? j - 160 : 0;  // a return type is short
    while (k > stop && (ident_char(code[k]) || std::strchr(":<>,*& \t\n", code[k]) != nullptr) &&
           !(code[k] == '>' && code[k - 1] == '-'))
      --k;
    if (k > 0 && code[k] == '>' && code[k - 1] == '-') {
      j = back_over_space(code, k >= 2 ? k - 2 : std::string::npos);
      continue;
    }
    break;
  }
  // The parameter list, or a constructor's last member initialized in braces.
  if (j == std::string::npos || (code[j] != ')' && code[j] != '}')) return {};
  const bool braced = code[j] == '}';
  size_t open = matching_open(code, j);
  if (open == std::string::npos) return {};
  size_t begin = 0;
  std::string name = callee_before(code, open, &begin);
  // A constructor's initializer list: back over "a(b), c{d}" to its ":".
  bool in_list = false;
  for (int guard = 0; guard < 64 && !name.empty(); ++guard) {
    const size_t before = back_over_space(code, begin == 0 ? std::string::npos : begin - 1);
    if (before == std::string::npos) break;
    const bool colon = code[before] == ':' && !(before > 0 && code[before - 1] == ':');
    if (!colon && code[before] != ',') break;
    const size_t close = back_over_space(code, before == 0 ? std::string::npos : before - 1);
    if (close == std::string::npos || (code[close] != ')' && code[close] != '}')) {
      if (!colon) return {};  // a list of something else
      break;                  // "public:" before a member function
    }
    in_list = true;
    const size_t o = matching_open(code, close);
    if (o == std::string::npos) return {};
    name = callee_before(code, o, &begin);
    if (colon) break;  // the constructor's own name
  }
  if (braced && !in_list) return {};
  if (name.empty() || control_word(name)) return {};
  return name;
}

// For each offset of the code, the function whose body holds it: the
// intervals [open, close) of every function body with its name.
struct Body {
  size_t open, close;
  std::string name;
};
std::vector<Body> function_bodies(const std::string& code) {
  std::vector<Body> bodies;
  std::vector<Body> stack;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '{') {
      stack.push_back({i, std::string::npos, function_opened_at(code, i)});
    } else if (code[i] == '}' && !stack.empty()) {
      Body b = stack.back();
      stack.pop_back();
      b.close = i;
      if (!b.name.empty()) bodies.push_back(b);
    }
  }
  return bodies;
}

// The innermost function holding `at` ("" at file or class scope).
std::string function_at(const std::vector<Body>& bodies, size_t at) {
  const Body* best = nullptr;
  for (const Body& b : bodies)
    if (b.open < at && at < b.close && (!best || b.open > best->open)) best = &b;
  return best ? best->name : std::string();
}

// Offsets just past each call of `name(` that is the name itself (not part
// of a longer name, not a member call), qualified or not.
std::vector<size_t> calls(const std::string& code, const std::string& name) {
  std::vector<size_t> at;
  for (size_t i = code.find(name); i != std::string::npos; i = code.find(name, i + 1)) {
    if (i > 0 && (ident_char(code[i - 1]) || code[i - 1] == '.' || code[i - 1] == '>')) continue;
    size_t j = i + name.size();
    if (j < code.size() && ident_char(code[j])) continue;
    while (j < code.size() && space(code[j])) ++j;
    if (j < code.size() && code[j] == '(') at.push_back(j + 1);
  }
  return at;
}

// The top-level arguments of the call whose "(" ends at `open`, as offsets
// [begin, end) into the text.
std::vector<std::pair<size_t, size_t>> arguments(const std::string& code, size_t open) {
  std::vector<std::pair<size_t, size_t>> args;
  int depth = 1;
  size_t begin = open;
  for (size_t i = open; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0 || (depth == 1 && c == ',')) {
      args.emplace_back(begin, i);
      begin = i + 1;
      if (depth == 0) break;
    }
  }
  return args;
}

// The qualifier written before the name at `at` ("fs" for fs::copy), "" when
// none.
std::string qualifier_before(const std::string& code, size_t at) {
  if (at < 3 || code[at - 1] != ':' || code[at - 2] != ':') return {};
  return word_ending_at(code, at - 3);
}

// The names this file gives the filesystem library: "fs", "filesystem" and
// every "namespace x = std::filesystem;" alias.
std::set<std::string> filesystem_names(const std::string& code) {
  std::set<std::string> names = {"fs", "filesystem", "stdfs"};
  for (size_t i = code.find("namespace"); i != std::string::npos; i = code.find("namespace", i + 1)) {
    const size_t eq = code.find('=', i);
    const size_t semi = code.find(';', i);
    if (eq == std::string::npos || semi == std::string::npos || eq > semi) continue;
    const std::string target = code.substr(eq + 1, semi - eq - 1);
    if (target.find("filesystem") == std::string::npos) continue;
    const std::string alias = trimmed(code.substr(i + 9, eq - i - 9));
    if (!alias.empty()) names.insert(alias);
  }
  return names;
}

// A mode argument that only reads: a literal beginning with "r" without "+".
bool reading_mode(const std::string& mode) {
  return mode.size() >= 3 && mode[0] == '"' && mode[1] == 'r' && mode.find('+') == std::string::npos;
}

// Names defined as flags that only read ("constexpr int kOpen = O_RDONLY |
// O_DIRECTORY;"), gathered from the whole tree: an open passing one reads.
using ReadingConstants = std::set<std::string>;

bool reading_flags(const std::string& flags, const ReadingConstants& constants = {});

// The constants `text` defines whose every definition reads; `written` holds
// the names seen with any other value (they stay out for good).
void gather_reading_constants(const std::string& text, ReadingConstants* reading, std::set<std::string>* written) {
  const std::string code = code_only(text);
  for (size_t i = code.find("constexpr int "); i != std::string::npos; i = code.find("constexpr int ", i + 1)) {
    const size_t eq = code.find('=', i), semi = code.find(';', i);
    if (eq == std::string::npos || semi == std::string::npos || eq > semi) continue;
    const std::string name = trimmed(code.substr(i + 14, eq - i - 14));
    if (name.empty() || !std::all_of(name.begin(), name.end(), ident_char)) continue;
    if (reading_flags(code.substr(eq + 1, semi - eq - 1)) && !written->count(name)) {
      reading->insert(name);
    } else {
      written->insert(name);
      reading->erase(name);
    }
  }
}

// An open's flags that only read: nothing but read-only O_ constants, 0, or
// names defined as such.
bool reading_flags(const std::string& flags, const ReadingConstants& constants) {
  static const std::set<std::string> writing = {"O_CREAT", "O_WRONLY", "O_RDWR", "O_TRUNC", "O_APPEND", "O_TMPFILE"};
  bool any = false;
  for (size_t i = 0; i < flags.size();) {
    if (ident_char(flags[i])) {
      size_t j = i;
      while (j < flags.size() && ident_char(flags[j])) ++j;
      const std::string token = flags.substr(i, j - i);
      if (token != "0" && !constants.count(token) && (token.rfind("O_", 0) != 0 || writing.count(token)))
        return false;
      any = true;
      i = j;
    } else if (std::strchr(" \t\n|()", flags[i]) != nullptr) {
      ++i;
    } else {
      return false;  // arithmetic or a call: not read here
    }
  }
  return any;
}

// Tools that copy, move, link or unpack files, as the head of an argument
// list.
bool writing_tool(std::string program) {
  const size_t slash = program.rfind('/');
  if (slash != std::string::npos) program = program.substr(slash + 1);
  static const std::set<std::string> tools = {"cp",   "mv",   "ln",     "rsync", "tar",    "bsdtar", "unzip",
                                              "7z",   "curl", "wget",   "gzip",  "gunzip", "xz",     "zstd",
                                              "xdelta3"};
  return tools.count(program) != 0;
}

struct Write {
  std::string form;      // what was seen ("fopen \"wb\"", "rename", ...)
  std::string function;  // where ("" at file scope)
  bool operator<(const Write& o) const { return function != o.function ? function < o.function : form < o.form; }
};

// The writes in one source file.
std::set<Write> writes_in(const std::string& text, const ReadingConstants& constants = {}) {
  const std::string code = code_only(text);
  const std::vector<Body> bodies = function_bodies(code);
  std::set<Write> found;
  const auto add = [&](size_t at, const std::string& form) { found.insert({form, function_at(bodies, at)}); };
  const auto arg_text = [&](const std::pair<size_t, size_t>& a) { return trimmed(text.substr(a.first, a.second - a.first)); };

  // Opens with a mode: the mode's argument.
  const std::pair<const char*, size_t> moded[] = {{"fopen", 1},  {"fopen64", 1}, {"freopen", 1},       {"fdopen", 1},
                                                  {"gzopen", 1}, {"gzdopen", 1}, {"SDL_RWFromFile", 1}};
  for (const auto& [name, index] : moded) {
    for (size_t open : calls(code, name)) {
      const auto args = arguments(code, open);
      if (args.size() <= index) continue;
      const std::string mode = arg_text(args[index]);
      if (!reading_mode(mode)) add(open, std::string(name) + " " + mode);
    }
  }
  // Opens with flags: the flags' argument.
  const std::pair<const char*, size_t> flagged[] = {{"open", 1}, {"open64", 1}, {"openat", 2}, {"openat64", 2}};
  for (const auto& [name, index] : flagged) {
    for (size_t open : calls(code, name)) {
      const auto args = arguments(code, open);
      if (args.size() <= index) continue;
      const std::string flags = trimmed(code.substr(args[index].first, args[index].second - args[index].first));
      if (!reading_flags(flags, constants)) add(open, std::string(name) + " " + flags);
    }
  }
  // Calls that make, move, size or copy a name, and children started by hand.
  for (const char* name : {"creat", "mkstemp", "mkstemps", "mkostemp", "mkostemps", "copy_file", "rename", "renameat",
                           "renameat2", "link", "linkat", "symlink", "symlinkat", "copy_symlink", "create_symlink",
                           "create_hard_link", "create_directory_symlink", "resize_file", "truncate", "execv",
                           "execve", "execvp", "execvpe", "execl", "execle", "execlp", "fexecve", "posix_spawn",
                           "posix_spawnp", "popen", "system"}) {
    for (size_t open : calls(code, name)) add(open, name);
  }
  // The filesystem library's copy (std::copy is the algorithm).
  const std::set<std::string> fs_names = filesystem_names(code);
  for (size_t i = code.find("copy"); i != std::string::npos; i = code.find("copy", i + 1)) {
    const std::string q = qualifier_before(code, i);
    size_t j = i + 4;
    if (q.empty() || !fs_names.count(q) || (j < code.size() && ident_char(code[j]))) continue;
    while (j < code.size() && space(code[j])) ++j;
    if (j < code.size() && code[j] == '(') add(i, q + "::copy");
  }
  // Pictures written by stb to a file.
  for (size_t i = code.find("stbi_write_"); i != std::string::npos; i = code.find("stbi_write_", i + 1)) {
    if (i > 0 && ident_char(code[i - 1])) continue;
    size_t j = i;
    while (j < code.size() && ident_char(code[j])) ++j;
    const std::string name = code.substr(i, j - i);
    while (j < code.size() && space(code[j])) ++j;
    if (j < code.size() && code[j] == '(' && name.find("_to_func") == std::string::npos &&
        name.find("_to_mem") == std::string::npos)
      add(i, name);
  }
  // Output streams, file buffers and writing open modes.
  for (const char* word : {"ofstream", "fstream", "basic_ofstream", "basic_fstream", "wofstream", "wfstream",
                           "filebuf", "basic_filebuf", "wfilebuf"}) {
    const size_t n = std::strlen(word);
    for (size_t i = code.find(word); i != std::string::npos; i = code.find(word, i + 1)) {
      const size_t end = i + n;
      if ((i == 0 || !ident_char(code[i - 1])) && (end >= code.size() || !ident_char(code[end]))) add(i, word);
    }
  }
  for (const char* mode : {"ios::out", "ios::app", "ios::trunc", "ios_base::out", "ios_base::app", "ios_base::trunc"}) {
    const size_t n = std::strlen(mode);
    for (size_t i = code.find(mode); i != std::string::npos; i = code.find(mode, i + 1)) {
      const size_t end = i + n;
      if ((i == 0 || !ident_char(code[i - 1])) && (end >= code.size() || !ident_char(code[end]))) add(i, mode);
    }
  }
  // Argument lists headed by a tool that writes files: {"cp", "-a", ...}.
  for (size_t i = code.find('{'); i != std::string::npos; i = code.find('{', i + 1)) {
    size_t j = i + 1;
    while (j < code.size() && space(code[j])) ++j;
    if (j >= code.size() || code[j] != '"') continue;
    const size_t end = text.find('"', j + 1);
    if (end == std::string::npos) continue;
    const std::string program = text.substr(j + 1, end - j - 1);
    if (writing_tool(program)) add(i, "\"" + program + "\" child");
  }
  return found;
}

// The writes of every source file under `root` outside the table's
// functions, one line each, and the table's rows that no longer write.
std::vector<std::string> tree_failures(const fs::path& root) {
  std::map<std::pair<std::string, std::string>, bool> allowed;  // (file, function) -> seen
  for (const Allowed& a : kAllowed) allowed[{a.file, a.function}] = false;
  std::map<std::string, bool> homes;  // file -> seen
  for (const char* home : kHomes) homes[home] = false;
  std::vector<std::pair<std::string, std::string>> sources;  // (path beneath root, text)
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".mm")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    sources.emplace_back(e.path().lexically_relative(root).generic_string(),
                         std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  ReadingConstants constants;
  std::set<std::string> written;
  for (const auto& source : sources) gather_reading_constants(source.second, &constants, &written);
  std::vector<std::string> failures;
  for (const auto& [rel, text] : sources) {
    std::map<std::string, std::string> outside;  // function -> forms
    for (const Write& w : writes_in(text, constants)) {
      if (const auto home = homes.find(rel); home != homes.end()) {
        home->second = true;
        continue;
      }
      if (const auto row = allowed.find({rel, w.function}); row != allowed.end()) {
        row->second = true;
        continue;
      }
      outside[w.function] += " [" + w.form + "]";
    }
    for (const auto& [function, forms] : outside)
      failures.push_back("src/" + rel + (function.empty() ? std::string(" at file scope") : " in " + function) +
                         " creates or replaces a file outside the writers' homes:" + forms);
  }
  if (sources.empty()) failures.push_back("no source file under " + root.string());
  // A row whose function no longer writes by itself is stale: the writer
  // moved to a home and the exception would let the next one in unseen.
  for (const auto& [row, seen] : allowed)
    if (!seen) failures.push_back("kAllowed names src/" + row.first + " " + row.second + ", which writes no file");
  for (const auto& [home, seen] : homes)
    if (!seen) failures.push_back("kHomes names src/" + home + ", which writes no file");
  return failures;
}

fs::path source_tree() { return fs::path(test_paths::source_dir()).parent_path() / "src"; }

}  // namespace

// The scanner itself, on the shapes it must tell apart, each inside a
// function it must name.
TEST(WriterHomes, ScannerTellsWritesFromReads) {
  struct Case {
    const char* code;
    bool writes;
  } cases[] = {
      {"FILE* f = std::fopen(p, \"wb\");", true},
      {"FILE* f = fopen(p.c_str(), \"a\");", true},
      {"FILE* f = fopen(p, \"r+b\");", true},
      {"FILE* f = fopen(p, mode);", true},
      {"if (FILE* f = std::fopen(pointer, \"w\")) {\n  std::fputs(\"rb\", f);\n}", true},
      {"FILE* f = fdopen(fd, \"wb\");", true},
      {"int fd = ::open(p, O_WRONLY | O_CREAT, 0644);", true},
      {"int fd = openat(dir,\n   name, O_RDWR);", true},
      {"int fd = ::open(p, flags, 0600);", true},
      {"int fd = openat(dir, name, how);", true},
      {"int fd = ::open(p, O_RDONLY | extra);", true},
      {"std::ofstream out(path);", true},
      {"std::filebuf b;\n  b.open(p, std::ios::out);", true},
      {"std::fstream f;\n  f.open(p, std::ios_base::app);", true},
      {"int fd = mkostemp(t.data(), O_CLOEXEC);", true},
      {"fs::copy_file(a, b);", true},
      {"std::rename(a, b);", true},
      {"fs::rename(a, b, ec);", true},
      {"if (::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE) != 0) return;", true},
      {"fs::copy(from, to, fs::copy_options::recursive, ec);", true},
      {"std::filesystem::copy(from, to);", true},
      {"namespace files = std::filesystem;\nvoid g() { files::copy(a, b); }", true},
      {"if (link(a, b) != 0) return;", true},
      {"::symlink(dest, latest);", true},
      {"fs::create_symlink(dest, latest);", true},
      {"fs::resize_file(p, 0);", true},
      {"::truncate(p, 0);", true},
      {"FILE* pipe = popen(command, \"w\");", true},
      {"SDL_RWops* rw = SDL_RWFromFile(p, \"wb\");", true},
      {"stbi_write_png(p, w, h, 4, pixels, w * 4);", true},
      {"gzFile z = gzopen(p, \"wb9\");", true},
      {"::execv(argv[0], argv);", true},
      {"posix_spawnp(&pid, \"tool\", nullptr, nullptr, argv, envp);", true},
      {"run({\"cp\", \"-a\", \"--\", from, to});", true},
      {"const std::vector<std::string> argv = {\"/bin/mv\", a, b};", true},
      {"FILE* f = std::fopen(p, \"rb\");", false},
      {"FILE* f = fopen(p, \"r\");", false},
      {"int fd = ::open(p, O_RDONLY | O_CLOEXEC);", false},
      {"int fd = ::open(p, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);", false},
      {"SDL_RWops* rw = SDL_RWFromFile(p, \"rb\");", false},
      {"gzFile z = gzopen(p, \"rb\");", false},
      {"std::ifstream in(path);", false},
      {"std::copy(a, a + n, b);", false},
      {"std::copy(std::begin(x), std::end(x), y);", false},
      {"copy(fbo, 0, s, a, b);", false},
      {"stbi_write_png_to_func(sink, ctx, w, h, 4, pixels, w * 4);", false},
      {"#include <fstream>", false},
      {"// fopen(p, \"w\") was how it was once done", false},
      {"std::printf(\"write_slot fopen('%s') failed\", p);", false},
      {"std::printf(\"rename(%s) failed\", p);", false},
      {"dialog.open(\"w\");", false},
      {"reopen(p, O_WRONLY);", false},
      {"model.rename(a, b);", false},
      {"run({\"python3\", script, \"--out\", dir});", false},
      {"const char* s = R\"(fopen(p, \"w\"))\";", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::set<Write> found = writes_in(std::string("void planted(int a) {\n  ") + c.code + "\n}\n");
    EXPECT_EQ(!found.empty(), c.writes);
    const std::string where = std::strstr(c.code, "void g()") ? "g" : "planted";
    for (const Write& w : found) EXPECT_EQ(w.function, where) << w.form;
  }
}

// The enclosing function the exceptions are keyed by, on the shapes a
// definition takes.
TEST(WriterHomes, ScannerNamesTheEnclosingFunction) {
  struct Case {
    const char* code;
    const char* function;
  } cases[] = {
      {"bool write_all(const char* p) {\n  std::rename(a, b);\n}", "write_all"},
      {"bool Store::save(const Slot& s) const noexcept {\n  std::rename(a, b);\n}", "Store::save"},
      {"auto make() -> std::unique_ptr<int> {\n  std::rename(a, b);\n}", "make"},
      {"Writer::Writer(int a) : a_(a), b_{a, 2} {\n  std::rename(a, b);\n}", "Writer::Writer"},
      {"struct S {\n  void put() {\n    std::rename(a, b);\n  }\n};", "put"},
      {"void outer() {\n  auto f = [&](int x) {\n    if (x) {\n      std::rename(a, b);\n    }\n  };\n}", "outer"},
      {"namespace n {\nextern \"C\" {\nint api(void) noexcept(true) {\n  return rename(a, b);\n}\n}\n}", "api"},
      {"std::ofstream s_log;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::set<Write> found = writes_in(c.code);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->function, c.function);
  }
}

TEST(WriterHomes, EveryWriteInSrcIsAHomeOrAnAllowedException) {
  const fs::path src = source_tree();
  ASSERT_TRUE(fs::is_directory(src)) << src;
  for (const std::string& failure : tree_failures(src))
    ADD_FAILURE() << failure
                  << "\n  player files: config_write_file_replacing (config/atomic_file.h); diagnostic and exit "
                     "files: diag_write_file (core/diag_file.h); anything else: a row in kAllowed (file, "
                     "function, reason)";
}

// Each form planted in a scratch copy of src/ fails the scan: in a file no
// row names, and in an allowed file outside its allowed function. Inside the
// allowed function it passes: that is what the row allows.
TEST(WriterHomes, AWriterPlantedInAScratchCopyOfSrcFails) {
  test_support::TempDir scratch("skarvel-writer-homes");
  const fs::path src = scratch.path() / "src";
  fs::copy(source_tree(), src, fs::copy_options::recursive);
  const Allowed& allowed = kAllowed[0];
  // Inside the allowed function a further write passes: that is what the row
  // allows.
  {
    std::ifstream in(src / allowed.file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<Body> bodies = function_bodies(code_only(text));
    const auto body = std::find_if(bodies.begin(), bodies.end(), [&](const Body& b) { return b.name == allowed.function; });
    ASSERT_NE(body, bodies.end());
    text.insert(body->open + 1, "\n  std::rename(a, b);\n");
    std::ofstream(src / allowed.file, std::ios::binary | std::ios::trunc) << text;
  }
  struct Plant {
    const char* form;
    const char* code;
  } plants[] = {
      {"rename", "std::rename(a, b);"},
      {"rename", "std::filesystem::rename(a, b);"},
      {"filesystem::copy", "std::filesystem::copy(a, b);"},
      {"link", "::link(a, b);"},
      {"symlink", "::symlink(a, b);"},
      {"open flags", "::open(a, flags, 0644);"},
      {"popen", "popen(a, \"w\");"},
      {"SDL_RWFromFile \"wb\"", "SDL_RWFromFile(a, \"wb\");"},
      {"stbi_write_png", "stbi_write_png(a, 1, 1, 4, b, 4);"},
      {"gzopen \"w\"", "gzopen(a, \"w\");"},
      {"filebuf", "std::filebuf f; f.open(a, std::ios::binary);"},
      {"resize_file", "std::filesystem::resize_file(a, 0);"},
      {"\"cp\" child", "run({\"cp\", \"-a\", \"--\", a, b});"},
      {"execv", "::execv(a, nullptr);"},
  };
  // One plant a function, alternately in a file no row names and in the
  // allowed file.
  const std::string files[] = {"core/player_file.cpp", allowed.file};
  std::map<std::string, std::string> appended;
  std::vector<std::pair<std::string, std::string>> expected;  // (file, function)
  for (size_t i = 0; i < std::size(plants); ++i) {
    const std::string& file = files[i % 2];
    const std::string function = "planted_writer_" + std::to_string(i);
    appended[file] += "\nvoid " + function + "(const char* a, const char* b) {\n  " + plants[i].code + "\n}\n";
    expected.emplace_back(file, function);
  }
  for (const auto& [file, text] : appended) std::ofstream(src / file, std::ios::app) << text;
  const std::vector<std::string> failures = tree_failures(src);
  ASSERT_EQ(failures.size(), std::size(plants));
  for (size_t i = 0; i < std::size(plants); ++i) {
    SCOPED_TRACE(plants[i].code);
    const std::string head = "src/" + expected[i].first + " in " + expected[i].second + " ";
    const auto hit = std::find_if(failures.begin(), failures.end(),
                                  [&](const std::string& f) { return f.rfind(head, 0) == 0; });
    ASSERT_NE(hit, failures.end());
    EXPECT_NE(hit->find(plants[i].form), std::string::npos) << *hit;
  }
}

// For the table's rows: the reasons are there, and no row is written twice.
TEST(WriterHomes, EveryExceptionHasItsReasonOnce) {
  std::set<std::pair<std::string, std::string>> rows;
  for (const Allowed& a : kAllowed) {
    SCOPED_TRACE(std::string(a.file) + " " + a.function);
    EXPECT_GT(std::strlen(a.reason), 10u);
    EXPECT_TRUE(rows.insert({a.file, a.function}).second) << "a second row for one function";
  }
}
