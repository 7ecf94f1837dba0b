// The checked TOML file reader every configuration reader goes through: each
// refusal at its edge (the last input accepted, the first refused), with the
// message naming the file and never quoting its bytes, and the file left as
// it was; then the same refusals through the readers that call it.
#include "config/toml_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "config/bios_profile.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config_test_support.h"
#include "geometry/projection_scale_config.h"
#include "support/permission_bits.h"

using namespace TrelvanV4;
using namespace config_test;
namespace fs = std::filesystem;

namespace {

std::string nested_arrays(int depth) {
  return "x = " + std::string(size_t(depth), '[') + std::string(size_t(depth), ']') + "\n";
}
std::string nested_inline_tables(int depth) {
  std::string text = "x = ";
  for (int i = 0; i < depth; ++i) text += "{a = ";
  return text + "1" + std::string(size_t(depth), '}') + "\n";
}
// A header of `segments` dotted names: one level each.
std::string dotted_header(int segments) {
  std::string text = "[a";
  for (int i = 1; i < segments; ++i) text += ".a";
  return text + "]\n";
}
// `value` under a dotted key of `segments` names, inside a one-name table.
std::string dotted_key(int segments) {
  std::string text = "[t]\na";
  for (int i = 1; i < segments; ++i) text += ".a";
  return text + " = 1\n";
}
// "x = [1,1,...]": `n` integers, with the array and its key n + 2 values.
std::string ints_on_one_line(int n) {
  std::string text = "x = [";
  for (int i = 0; i < n; ++i) text += "1,";
  return text + "]\n";
}
// A multi-line basic string "s" of n + 1 lines, each but the last ending
// in `end`.
std::string joined_lines(int n, const std::string& end) {
  std::string text = "s = \"\"\"\n";
  for (int i = 0; i < n; ++i) text += "x" + end + "\n";
  return text + "x\"\"\"\n";
}
// A comment padded to exactly `size` bytes.
std::string file_of_size(size_t size) {
  std::string text = "a = 1\n#";
  text.resize(size - 1, 'c');
  return text + "\n";
}

bool printable(const std::string& message) {
  for (unsigned char c : message) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

struct Row {
  const char* name;
  std::string text;
  TomlFileStatus status;
  std::string reason;  // what follows "<path>: " (empty for a file read)
};

// Each row through the file reader and the parse under `limits`: a file
// let through is read exactly and parsed without harm; a refused one keeps
// its bytes and both say the row's reason after the name.
template <size_t N>
void expect_rows(const Row (&rows)[N], const TomlLimits& limits) {
  TempDir dir;
  for (size_t i = 0; i < N; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    const fs::path p = dir.path() / fmt::format("row{}.toml", i);
    write_file(p, r.text);
    const TomlFileText got = toml_file_read(p, limits);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(read_file(p), r.text);
    if (r.status == TomlFileStatus::ok) {
      EXPECT_EQ(got.text, r.text);
      EXPECT_TRUE(got.message.empty());
      EXPECT_NO_THROW(toml_text_parse(got.text, p.string(), limits));
      continue;
    }
    EXPECT_EQ(got.message, p.string() + ": " + r.reason);
    EXPECT_TRUE(printable(got.message));
    try {
      toml_text_parse(r.text, "game.toml", limits);
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "game.toml: " + r.reason);
    }
  }
}

TEST(TomlFileRead, TextRefusalsAtTheirEdges) {
  const std::string over_limit = fmt::format("nested deeper than {} levels (line ", kTomlNestingMax);
  const Row rows[] = {
      {"arrays at the nesting limit", nested_arrays(kTomlNestingMax), TomlFileStatus::ok, ""},
      {"arrays one past", nested_arrays(kTomlNestingMax + 1), TomlFileStatus::bad_text, over_limit + "1)"},
      {"inline tables at the limit", nested_inline_tables(kTomlNestingMax), TomlFileStatus::ok, ""},
      {"inline tables one past", nested_inline_tables(kTomlNestingMax + 1), TomlFileStatus::bad_text, over_limit + "1)"},
      {"dotted header at the limit", dotted_header(kTomlNestingMax), TomlFileStatus::ok, ""},
      {"dotted header one past", dotted_header(kTomlNestingMax + 1), TomlFileStatus::bad_text, over_limit + "1)"},
      {"dotted key at the limit", dotted_key(kTomlNestingMax), TomlFileStatus::ok, ""},
      {"dotted key one past", dotted_key(kTomlNestingMax + 1), TomlFileStatus::bad_text, over_limit + "2)"},
      {"brackets in strings and comments do not nest",
       "a = \"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"\nb = '{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{'\n"
       "# [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\nc = \"\"\"\n[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n\"\"\"\n",
       TomlFileStatus::ok, ""},
      {"a lone continuation byte in a literal string", "a = 'x\xB0'\n", TomlFileStatus::bad_text, "not valid UTF-8 (line 1, byte offset 6)"},
      {"first bad byte of a later line", "a = 1\nb = \"\xC3\xA9\xE2\x82\"\n", TomlFileStatus::bad_text,
       "not valid UTF-8 (line 2, byte offset 15)"},
      {"overlong two-byte form", "a = '\xC0\x80'\n", TomlFileStatus::bad_text, "not valid UTF-8 (line 1, byte offset 5)"},
      {"overlong three-byte form", "a = '\xE0\x9F\xBF'\n", TomlFileStatus::bad_text,
       "not valid UTF-8 (line 1, byte offset 6)"},
      {"surrogate", "a = '\xED\xA0\x80'\n", TomlFileStatus::bad_text, "not valid UTF-8 (line 1, byte offset 6)"},
      {"past U+10FFFF", "a = '\xF4\x90\x80\x80'\n", TomlFileStatus::bad_text, "not valid UTF-8 (line 1, byte offset 6)"},
      {"cut off at the end", "a = 1 # \xF0\x9F\x98", TomlFileStatus::bad_text, "not valid UTF-8 (line 1, byte offset 8)"},
      {"highest code point and every length accepted", "a = '\xF4\x8F\xBF\xBF \xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xA9'\n",
       TomlFileStatus::ok, ""},
      {"escape sequence byte", "a = 1\nb = '\x1B[31m'\n", TomlFileStatus::bad_text,
       "control character 0x1B at line 2 (TOML allows only tab and line ends)"},
      {"NUL", std::string("a = 1\0\n", 7), TomlFileStatus::bad_text,
       "control character 0x00 at line 1 (TOML allows only tab and line ends)"},
      {"DEL", "a = '\x7F'\n", TomlFileStatus::bad_text, "control character 0x7F at line 1 (TOML allows only tab and line ends)"},
      {"a CR alone", "a = 1\rb = 2\n", TomlFileStatus::bad_text,
       "control character 0x0D at line 1 (TOML allows only tab and line ends)"},
      {"tab and CR LF accepted", "a =\t1\r\nb = 2\r\n", TomlFileStatus::ok, ""},
  };
  expect_rows(rows, kTomlGameConfigLimits);
}

TEST(TomlFileRead, FileRefusalsAtTheirEdges) {
  TempDir dir;
  const size_t kMax = kTomlGameConfigLimits.max_bytes;
  struct FileRow {
    const char* name;
    std::function<fs::path()> make;
    TomlFileStatus status;
    std::string reason;
  } rows[] = {
      {"the size limit", [&] { const fs::path p = dir.path() / "limit.toml"; write_file(p, file_of_size(kMax)); return p; },
       TomlFileStatus::ok, ""},
      {"one byte past the size limit",
       [&] { const fs::path p = dir.path() / "past.toml"; write_file(p, file_of_size(kMax + 1)); return p; },
       TomlFileStatus::unreadable, fmt::format("{} bytes, larger than the {} bytes any such file needs", kMax + 1, kMax)},
      {"a folder", [&] { const fs::path p = dir.path() / "folder.toml"; fs::create_directory(p); return p; },
       TomlFileStatus::unreadable, "is a folder, not a file"},
      {"a FIFO", [&] { const fs::path p = dir.path() / "fifo.toml"; EXPECT_EQ(mkfifo(p.c_str(), 0644), 0); return p; },
       TomlFileStatus::unreadable, "is a pipe (FIFO), not a file"},
      {"a device", [] { return fs::path("/dev/zero"); }, TomlFileStatus::unreadable, "is a device, not a file"},
      // A socket does not open at all: the reason is what it is, not the
      // open's "No such device or address".
      {"a link to a socket",
       [&] {
         const fs::path sock = dir.path() / "s";
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
         EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
         fs::create_symlink(sock, dir.path() / "game.toml");
         return dir.path() / "game.toml";
       },
       TomlFileStatus::unreadable, "is a socket, not a file"},
      {"missing", [&] { return dir.path() / "missing.toml"; }, TomlFileStatus::not_found, "no such file"},
      {"below a file", [&] { write_file(dir.path() / "plain", "a = 1\n"); return dir.path() / "plain" / "x.toml"; },
       TomlFileStatus::not_found, "no such file"},
  };
  for (const FileRow& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path p = r.make();
    const fs::file_type before = fs::symlink_status(p).type();
    const TomlFileText got = toml_file_read(p);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(fs::symlink_status(p).type(), before);
    if (r.status == TomlFileStatus::ok) {
      EXPECT_EQ(got.text.size(), kMax);
      continue;
    }
    EXPECT_EQ(got.message, p.string() + ": " + r.reason);
    EXPECT_TRUE(got.text.empty());
  }
  EXPECT_EQ(fs::file_size(dir.path() / "past.toml"), kMax + 1);
}

// A caller's own limit (translation tables are larger than configuration
// files): the file at the limit is read whole, one byte more is refused, and
// small files read under a large limit come back exactly.
TEST(TomlFileRead, CallersOwnSizeLimit) {
  TempDir dir;
  const size_t limit = 3 * kTomlFileMaxBytes + 7;
  struct Row {
    size_t size, limit;
    TomlFileStatus status;
  } rows[] = {
      {limit, limit, TomlFileStatus::ok},
      {limit + 1, limit, TomlFileStatus::unreadable},
      {0, limit, TomlFileStatus::ok},
      {10, limit, TomlFileStatus::ok},
      {kTomlFileMaxBytes + 1, limit, TomlFileStatus::ok},
      {10, 9, TomlFileStatus::unreadable},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.size << " bytes, limit " << r.limit);
    const fs::path p = dir.path() / "table.toml";
    const std::string text = r.size ? file_of_size(r.size) : std::string();
    write_file(p, text);
    const TomlFileText got =
        toml_file_read(p, TomlLimits{r.limit, kTomlGameConfigLimits.max_values, kTomlGameConfigLimits.max_crowding});
    EXPECT_EQ(got.status, r.status);
    if (r.status == TomlFileStatus::ok) {
      EXPECT_EQ(got.text, text);
    }
  }
  // An editor's byte-order mark is not part of the document.
  const fs::path marked = dir.path() / "marked.toml";
  write_file(marked, "\xEF\xBB\xBF[a]\r\nb = 1\r\n");
  const TomlFileText got = toml_file_read(marked);
  EXPECT_EQ(got.status, TomlFileStatus::ok);
  EXPECT_EQ(got.text, "[a]\r\nb = 1\r\n");
  EXPECT_EQ(toml::find<int>(toml_file_parse(marked), "a", "b"), 1);
}

TEST(TomlFileRead, FileWithoutReadPermission) {
  TempDir dir;
  const fs::path p = dir.path() / "locked.toml";
  write_file(p, "a = 1\n");
  fs::permissions(p, fs::perms::none);
  TomlFileText got;
  {
    test_support::PermissionBitsEnforced bits;
    got = toml_file_read(p);
  }
  EXPECT_EQ(got.status, TomlFileStatus::unreadable);
  EXPECT_EQ(got.message, p.string() + ": cannot be opened (Permission denied)");
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(p), "a = 1\n");
}

// Values cost the library time per value and per byte of their line: each
// limit at its edge, counted as the library meets values (never inside a
// string or comment), through the file reader and the parse alike.
TEST(TomlFileRead, ValueLimitsAtTheirEdges) {
  const TomlLimits limits{kTomlFileMaxBytes, 8, 44};
  const std::string too_many = "more than 8 values, more than any such file holds";
  const Row rows[] = {
      {"values at the limit", "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\ng = 7\nh = 8\n", TomlFileStatus::ok, ""},
      {"one value past", "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\ng = 7\nh = 8\ni = 9\n", TomlFileStatus::bad_text,
       too_many},
      {"inline tables and their keys count", "a = {b = 1, c = 2, d = 3, e = {f = 1, g = 2}}\n",
       TomlFileStatus::bad_text, too_many},
      {"nothing in strings or comments counts", "a = \"=,[{\" # =,[{\nb = '''\n=,[{=,[{\n'''\n", TomlFileStatus::ok,
       ""},
      {"one crowded line at the limit", "a = [1,2,3]", TomlFileStatus::ok, ""},  // 4 values x 11 bytes
      {"one byte longer", "a = [1,2,3 ]", TomlFileStatus::bad_text,
       "too many values on long lines (line 1 holds 4 values in 12 bytes); put fewer on a line"},
      {"crowding sums over lines", "a = [1]\nb = [1, 2]\nc = [1]\n", TomlFileStatus::bad_text,  // 14 + 30 + 14
       "too many values on long lines (line 2 holds 3 values in 10 bytes); put fewer on a line"},
      {"a long line with one value is not crowded", "a = '" + std::string(100000, 'x') + "'\n", TomlFileStatus::ok,
       ""},
      {"100,000 values on one line", ints_on_one_line(100000), TomlFileStatus::bad_text, too_many},
      {"table headers count", "[a]\n[b]\n[c]\n[d]\n[e]\nx = 1\n[f]\ny = 2\n", TomlFileStatus::ok, ""},
      {"one header past", "[a]\n[b]\n[c]\n[d]\n[e]\nx = 1\n[f]\ny = 2\n[g]\n", TomlFileStatus::bad_text,
       too_many},
      // The library builds a table per segment: each counts, an array of
      // tables one more, and none crowds its line.
      {"header segments at the limit", "[a.b.c.d.e.f.g.h]\n", TomlFileStatus::ok, ""},
      {"one segment past", "[a.b.c.d.e.f.g.h.i]\n", TomlFileStatus::bad_text, too_many},
      {"array header segments at the limit", "[[a.b.c.d.e.f.g]]\n", TomlFileStatus::ok, ""},
      {"one array header segment past", "[[a.b.c.d.e.f.g.h]]\n", TomlFileStatus::bad_text, too_many},
      {"quoted segments count, dots in them do not", "[\"a.b\".'c.d'.e.f.g.h.i.j]\n", TomlFileStatus::ok, ""},
      // A header's long key costs the library: a value per 32 bytes of it.
      {"a header key's bytes at the limit", "[" + std::string(7 * kTomlHeaderKeyBytesPerValue + 31, 'k') + "]\n",
       TomlFileStatus::ok, ""},
      {"one byte past", "[" + std::string(8 * kTomlHeaderKeyBytesPerValue, 'k') + "]\n", TomlFileStatus::bad_text,
       too_many},
      {"quoted header key bytes count", "[\"" + std::string(8 * kTomlHeaderKeyBytesPerValue - 2, 'k') + "\"]\n",
       TomlFileStatus::bad_text, too_many},
      {"a long key of a value is a string's cost", std::string(8 * kTomlHeaderKeyBytesPerValue, 'k') + " = 1\n",
       TomlFileStatus::ok, ""},
      {"dotted key segments at the limit", "a.b.c.d.e.f.g.h = 1\n", TomlFileStatus::ok, ""},
      {"one key segment past", "a.b.c.d.e.f.g.h.i = 1\n", TomlFileStatus::bad_text, too_many},
      {"dotted keys in an inline table count", "a = {b.c.d = 1, e.f.g.h = 2}\n", TomlFileStatus::bad_text, too_many},
      // Each backslash joining lines costs the library about a value.
      {"joined lines at the limit", joined_lines(7, "\\"), TomlFileStatus::ok, ""},
      {"one join past", joined_lines(8, "\\"), TomlFileStatus::bad_text, too_many},
      {"blanks may follow the joining backslash", joined_lines(8, "\\ \t"), TomlFileStatus::bad_text, too_many},
      {"an escaped backslash joins nothing", joined_lines(20, "\\\\"), TomlFileStatus::ok, ""},
      {"a literal string joins nothing", "s = '''\n" + std::string(20, '\\') + "\n" + std::string(20, '\\') + "\n'''\n",
       TomlFileStatus::ok, ""},
  };
  expect_rows(rows, limits);
}

// The library quotes the offending line in its messages; a line of a
// hostile file can be megabytes, so each line of a message is cut, never
// inside a character.
TEST(TomlFileRead, LibraryMessagesAreCutShort) {
  std::string two_byte = "a = 'x";
  for (int i = 0; i < 50000; ++i) two_byte += "\xC3\xA9";
  struct CutRow {
    const char* name;
    std::string text;
    size_t longest_line;  // of the message, at most
  } rows[] = {
      {"a broken value at the end of a 200 KB line", "a = '" + std::string(200000, 'x') + "' ?\n", 164},
      {"a line of two-byte characters", two_byte + "' ?\n", 164},
      {"a short line is kept whole", "a = 1 ?\n", 100},
  };
  for (const CutRow& r : rows) {
    SCOPED_TRACE(r.name);
    std::string message;
    try {
      toml_text_parse(r.text, "x.toml");
      ADD_FAILURE() << "parsed";
    } catch (const toml::syntax_error& e) {
      message = e.what();
    }
    EXPECT_NE(message.find("x.toml"), std::string::npos) << message;
    size_t longest = 0;
    for (size_t at = 0; at <= message.size();) {
      const size_t end = std::min(message.find('\n', at), message.size());
      longest = std::max(longest, end - at);
      at = end + 1;
    }
    EXPECT_LE(longest, r.longest_line) << message;
    EXPECT_EQ(toml_first_invalid_utf8(message), std::string::npos) << message;
  }
  EXPECT_EQ(toml_short_message(std::string(161, 'y') + "\n" + std::string(160, 'z')),
            std::string(160, 'y') + " ...\n" + std::string(160, 'z'));
}

// The library is handed only a file's last name (a long one costs it a
// heap copy per piece of text it matches), yet its messages still name the
// file by the path the caller gave.
TEST(TomlFileRead, LibraryMessagesNameTheWholePath) {
  const std::string folder = "/some/long/folder/of/a/player/translations/";
  struct NameRow {
    const char* what;
    std::string name;
    std::string text;
    std::string says;  // in the message
  } rows[] = {
      {"a path", folder + "table.toml", "a = 1 ?\n", "--> " + folder + "table.toml\n"},
      {"a name without a folder", "game.toml", "a = 1 ?\n", "--> game.toml\n"},
      {"a key defined twice (two places named)", folder + "t.toml", "a = 1\na = 2\n", "--> " + folder + "t.toml\n"},
      {"the last name quoted in the file is left as written", folder + "t.toml", "a = '--> t.toml' ?\n",
       "'--> t.toml' ?"},
      {"a folder name ending in a slash", "/tmp/", "a = 1 ?\n", "--> /tmp/\n"},
  };
  for (const NameRow& r : rows) {
    SCOPED_TRACE(r.what);
    std::string message;
    try {
      toml_text_parse(r.text, r.name);
      ADD_FAILURE() << "parsed";
    } catch (const toml::syntax_error& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(r.says), std::string::npos) << message;
    if (toml_library_name(r.name) != r.name) {
      EXPECT_EQ(message.find("--> " + toml_library_name(r.name) + "\n"), std::string::npos) << message;
    }
  }
  EXPECT_EQ(toml_library_name(folder + "table.toml"), "table.toml");
}

// Where each line begins decides what the game.toml line edit may touch.
TEST(TomlFileRead, LinesOutsideValues) {
  struct LayoutRow {
    const char* name;
    std::string text;
    std::vector<uint8_t> outside;
  } rows[] = {
      {"plain lines", "[a]\nb = 1\n", {1, 1, 1}},
      {"multi-line array", "a = [\n1,\n]\nb = 2", {1, 0, 0, 1}},
      {"multi-line basic string", "a = \"\"\"\n[controller]\n\"\"\"\nb = 1", {1, 0, 0, 1}},
      {"multi-line literal string with extra quotes", "a = '''\nx'''''\nb = 1", {1, 0, 1}},
      {"escaped line end in a string", "a = \"\"\"x\\\ny\"\"\"\nb = 1", {1, 0, 1}},
      {"escaped quote", "a = \"x\\\"[\"\nb = 1", {1, 1}},
      {"bracket in a comment", "a = 1 # [\nb = 2", {1, 1}},
      {"unclosed single-line string ends at the line", "a = \"x\nb = [", {1, 1}},
      {"array of inline tables", "a = [\n{ b = [1,\n2] },\n]\nc = 1", {1, 0, 0, 0, 1}},
  };
  for (const LayoutRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(toml_text_layout(r.text).line_outside_value, r.outside);
  }
}

// The readers of game.toml, the BIOS profile, the game options and the
// field-of-view scale all refuse through the one reader, with its message.
TEST(TomlFileRead, EveryReaderRefusesThroughIt) {
  TempDir dir;
  using Reader = std::function<std::string(const fs::path&)>;
  auto thrown = [](const std::function<void()>& read) -> std::string {
    try {
      read();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  const std::pair<const char*, Reader> readers[] = {
      {"game.toml", [&](const fs::path& p) { return thrown([&] { load_game_config(p); }); }},
      {"BIOS profile", [&](const fs::path& p) { return thrown([&] { load_bios_config(p); }); }},
      {"game options", [&](const fs::path& p) { return thrown([&] { load_game_options(p); }); }},
      {"field-of-view scale",
       [&](const fs::path& p) {
         ::testing::internal::CaptureStderr();
         const double scale = psx_projection_scale_load_config(p.c_str());
         const std::string err = ::testing::internal::GetCapturedStderr();
         EXPECT_EQ(scale, 1.0);
         return err;
       }},
  };
  const std::pair<std::string, std::string> files[] = {
      {nested_arrays(6000), "nested deeper than 32 levels (line 1)"},
      {"a = 'x\xB0'\n", "not valid UTF-8 (line 1, byte offset 6)"},
      {ints_on_one_line(100000),
       fmt::format("more than {} values, more than any such file holds", kTomlGameConfigLimits.max_values)},
      {"", "is a folder, not a file"},
  };
  for (const auto& [what, read] : readers) {
    for (size_t i = 0; i < std::size(files); ++i) {
      SCOPED_TRACE(std::string(what) + " " + files[i].second);
      const fs::path p = dir.path() / fmt::format("{}-{}.toml", what, i);
      if (files[i].first.empty()) {
        fs::create_directory(p);
      } else {
        write_file(p, files[i].first);
      }
      const std::string message = read(p);
      EXPECT_NE(message.find(p.string() + ": " + files[i].second), std::string::npos) << message;
      EXPECT_TRUE(printable(message.substr(0, message.find_last_not_of('\n') + 1))) << message;
      if (!files[i].first.empty()) { EXPECT_EQ(read_file(p), files[i].first); }
      if (files[i].first.empty()) { EXPECT_TRUE(fs::is_directory(p)); }
    }
  }
}

}  // namespace
