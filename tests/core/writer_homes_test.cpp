// Every file the program creates or replaces goes through one of two homes:
// player files through the durable writer (config/atomic_file.cpp), the
// diagnostic and exit files through the checked writer (core/diag_file.cpp).
// This scan of src/ finds a write-open anywhere else (fopen/freopen/fdopen
// with a writing mode, an output file stream, open or openat with a writing
// flag, creat, a mkstemp or a copy_file), so a new writer cannot miss its
// home unnoticed: it moves to a home, or joins the short table below with
// its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

struct Allowed {
  const char* file;  // beneath src/
  const char* reason;
};

// The homes, then the writers that are neither a player file nor a
// diagnostic file.
const Allowed kAllowed[] = {
    {"config/atomic_file.cpp", "the durable writer: player files"},
    {"core/diag_file.cpp", "the checked writer: diagnostic and exit files"},
    {"content/duck_texture_dump.cpp",
     "texture dumps publish by a hard link that never replaces a dump an artist may be editing; the temporary "
     "follows core/file_temporaries.h"},
    {"core/file_temporaries.cpp", "the homes' temporaries: a new file made with O_EXCL beside the one they replace"},
    {"dyncode/cache_library_trust.cpp", "the trust record beside a cached library: a fresh temporary renamed over"},
    {"dyncode/overlay_cache.cpp", "an empty marker file made with O_NOFOLLOW; no content"},
    {"dyncode/overlay_capture.cpp", "the overlay capture store of a developer's capture run"},
    {"host/codegen/setup_jobs.cpp", "a probe that the project folder takes a new file, removed at once"},
    {"host/codegen/toolchain_install.cpp", "the toolchain pointer inside the installed toolchain folder"},
    {"host/codegen/toolchain_pack.cpp", "a compiler probe's source in a private temporary folder"},
    {"launcher/launcher_model_rom_patch.cpp", "a patched ROM in the cache: a new file, made with O_EXCL"},
    {"mods/mod_archive_install.cpp", "mod archive entries extracted into a private staging folder"},
    {"mods/mod_resident_pack_file.cpp", "the resident pack cache: a temporary renamed over"},
    {"mods/mod_runtime_disc.cpp", "the runtime disc cache: track data extracted to a temporary renamed over"},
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
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      const size_t end = s.find('\n', i);
      blank(i, end);
      i = end == std::string::npos ? s.size() : end;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      blank(i, end == std::string::npos ? s.size() : end + 2);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (s[i] == '"' || s[i] == '\'') {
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

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Offsets just past each call of `name(` that is the name itself (not part
// of a longer name, not a member call).
std::vector<size_t> calls(const std::string& code, const std::string& name) {
  std::vector<size_t> at;
  for (size_t i = code.find(name); i != std::string::npos; i = code.find(name, i + 1)) {
    if (i > 0 && (ident_char(code[i - 1]) || code[i - 1] == '.' || code[i - 1] == '>')) continue;
    size_t j = i + name.size();
    if (j < code.size() && ident_char(code[j])) continue;
    while (j < code.size() && std::isspace(static_cast<unsigned char>(code[j]))) ++j;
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

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\n");
  const size_t e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The write-opens in one source file, as short descriptions.
std::set<std::string> write_opens(const std::string& text) {
  const std::string code = code_only(text);
  std::set<std::string> found;
  for (const char* name : {"fopen", "freopen", "fdopen"}) {
    for (size_t open : calls(code, name)) {
      const auto args = arguments(code, open);
      if (args.size() < 2) continue;
      const std::string mode = trimmed(text.substr(args[1].first, args[1].second - args[1].first));
      // A mode that is no literal may write: it counts.
      const bool reads = mode.size() >= 3 && mode[0] == '"' && mode[1] == 'r' && mode.find('+') == std::string::npos;
      if (!reads) found.insert(std::string(name) + " " + mode);
    }
  }
  for (const char* name : {"open", "openat", "open64"}) {
    for (size_t open : calls(code, name)) {
      const auto args = arguments(code, open);
      for (const auto& a : args) {
        const std::string arg = code.substr(a.first, a.second - a.first);
        for (const char* flag : {"O_CREAT", "O_WRONLY", "O_RDWR", "O_TRUNC", "O_APPEND"}) {
          if (arg.find(flag) != std::string::npos) found.insert(std::string(name) + " " + flag);
        }
      }
    }
  }
  for (const char* name : {"creat", "mkstemp", "mkstemps", "mkostemp", "mkostemps", "copy_file"}) {
    if (!calls(code, name).empty()) found.insert(name);
  }
  for (const char* type : {"ofstream", "fstream", "basic_ofstream", "basic_fstream"}) {
    for (size_t i = code.find(type); i != std::string::npos; i = code.find(type, i + 1)) {
      const size_t end = i + std::strlen(type);
      if ((i == 0 || !ident_char(code[i - 1])) && (end >= code.size() || !ident_char(code[end]))) found.insert(type);
    }
  }
  return found;
}

}  // namespace

// The scanner itself, on the shapes it must tell apart.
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
      {"std::ofstream out(path);", true},
      {"int fd = mkostemp(t.data(), O_CLOEXEC);", true},
      {"fs::copy_file(a, b);", true},
      {"FILE* f = std::fopen(p, \"rb\");", false},
      {"FILE* f = fopen(p, \"r\");", false},
      {"int fd = ::open(p, O_RDONLY | O_CLOEXEC);", false},
      {"std::ifstream in(path);", false},
      {"#include <fstream>", false},
      {"// fopen(p, \"w\") was how it was once done", false},
      {"std::printf(\"write_slot fopen('%s') failed\", p);", false},
      {"dialog.open(\"w\");", false},
      {"reopen(p, O_WRONLY);", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(!write_opens(c.code).empty(), c.writes);
  }
}

TEST(WriterHomes, EveryWriteOpenInSrcIsAHomeOrAnAllowedException) {
  const fs::path src = fs::path(test_paths::source_dir()).parent_path() / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::set<std::string> allowed;
  for (const Allowed& a : kAllowed) allowed.insert(a.file);
  size_t scanned = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".mm")) continue;
    ++scanned;
    const std::string rel = e.path().lexically_relative(src).generic_string();
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::set<std::string> found = write_opens(text);
    if (found.empty()) continue;
    if (allowed.erase(rel)) continue;
    std::string list;
    for (const std::string& f : found) list += " [" + f + "]";
    ADD_FAILURE() << "src/" << rel << " creates or replaces a file outside the writers' homes:" << list
                  << "\n  player files: config_write_file_replacing (config/atomic_file.h); diagnostic and exit "
                     "files: diag_write_file (core/diag_file.h); anything else: a row in kAllowed with its reason";
  }
  EXPECT_GT(scanned, 0u);
  // A row whose file no longer writes by itself is stale: the writer moved to
  // a home and the exception would let the next one in unseen.
  for (const std::string& rel : allowed) ADD_FAILURE() << "kAllowed names src/" << rel << ", which opens no file to write";
}
