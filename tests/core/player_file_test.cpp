// Opening the files a player names: every kind of path that is not a regular
// file is refused with its reason and without waiting, and whole reads stop
// at their size limit before reading anything.
#include "core/player_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>
#include <fstream>

#include "core/save_failure.h"
#include "support/bounded_child.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using TrelvanV4::player_file_fopen;
using TrelvanV4::player_file_open;
using TrelvanV4::player_file_read_all;
using TrelvanV4::player_path_refusal;

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Binds a Unix socket at `p` (its descriptor stays open for the test).
int make_socket(const fs::path& p) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

class PlayerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir_.path() / "card.mcd", "MC-0123456789");
    write_bytes(dir_.path() / "empty.bin", "");
    ASSERT_EQ(mkfifo(fifo().c_str(), 0600), 0);
    fs::create_directories(dir_.path() / "folder");
    fs::create_symlink(fifo(), dir_.path() / "link-to-fifo");
    fs::create_symlink(dir_.path() / "card.mcd", dir_.path() / "link-to-card");
    socket_fd_ = make_socket(dir_.path() / "sock");
    ASSERT_GE(socket_fd_, 0);
  }
  void TearDown() override { close(socket_fd_); }
  fs::path fifo() const { return dir_.path() / "fifo.iso"; }
  std::string at(const std::string& name) const { return dir_.str(name); }

  test_support::TempDir dir_{"player-file"};
  int socket_fd_ = -1;
};

// Every kind, opened in a child with a bound: a FIFO opened the plain way
// would never return.
TEST_F(PlayerFile, EveryKindOfPathOpensOrIsRefusedWithoutWaiting) {
  const struct Case {
    std::string path;
    bool allow_block;
    bool opens;
    uint64_t size;
    int open_errno;
    std::string error;  // exact
  } cases[] = {
      {at("card.mcd"), false, true, 13, 0, ""},
      {at("link-to-card"), false, true, 13, 0, ""},
      {at("empty.bin"), false, true, 0, 0, ""},
      {at("missing.bin"), false, false, 0, ENOENT, "\"" + at("missing.bin") + "\": No such file or directory"},
      {at("folder"), false, false, 0, 0, "\"" + at("folder") + "\" is a folder, not a file"},
      {at("fifo.iso"), false, false, 0, 0, "\"" + at("fifo.iso") + "\" is a pipe (FIFO), not a file"},
      {at("fifo.iso"), true, false, 0, 0, "\"" + at("fifo.iso") + "\" is a pipe (FIFO), not a file"},
      {at("link-to-fifo"), false, false, 0, 0, "\"" + at("link-to-fifo") + "\" is a pipe (FIFO), not a file"},
      {at("sock"), false, false, 0, 0, "\"" + at("sock") + "\" is a socket, not a file"},
      {"/dev/null", false, false, 0, 0, "\"/dev/null\" is a device, not a file"},
      {"/dev/null", true, false, 0, 0, "\"/dev/null\" is a device, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const test_support::BoundedRun r = test_support::run_bounded([&](int out) {
      const TrelvanV4::PlayerFileOpen o = player_file_open(c.path, c.allow_block);
      std::string said = std::to_string(o.fd >= 0) + "|" + std::to_string(o.size) + "|" +
                         std::to_string(o.open_errno) + "|" + o.error;
      // An open descriptor reads like any file (blocking reads).
      char byte = 0;
      if (o.fd >= 0 && o.size > 0) {
        const ssize_t n = read(o.fd, &byte, 1);
        said += "|" + std::to_string(n) + byte;
      }
      test_support::child_say(out, said);
      return 0;
    });
    ASSERT_TRUE(r.ended) << "the open waited";
    std::string want = std::to_string(c.opens) + "|" + std::to_string(c.size) + "|" + std::to_string(c.open_errno) +
                       "|" + c.error;
    if (c.opens && c.size > 0) want += "|1M";
    EXPECT_EQ(r.output, want);
    // The kind check alone says the same, and nothing for what opens or is not there.
    const std::string refusal = player_path_refusal(c.path, c.allow_block);
    EXPECT_EQ(refusal, c.open_errno == 0 ? c.error : "");
  }
  EXPECT_TRUE(fs::is_fifo(fifo()));
}

TEST_F(PlayerFile, StreamFormReadsAFileAndRefusesAFifo) {
  std::string why = "stale";
  std::FILE* f = player_file_fopen(at("card.mcd"), &why);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(why, "");
  char text[3] = {};
  EXPECT_EQ(std::fread(text, 1, 2, f), 2u);
  EXPECT_STREQ(text, "MC");
  std::fclose(f);
  const test_support::BoundedRun r = test_support::run_bounded([&](int out) {
    std::string reason;
    std::FILE* g = player_file_fopen(fifo().string(), &reason);
    test_support::child_say(out, (g ? "opened|" : "refused|") + reason);
    return 0;
  });
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.output, "refused|\"" + fifo().string() + "\" is a pipe (FIFO), not a file");
}

// The limit itself is accepted, one byte more is refused before a byte is
// read; the file is left as it was either way.
TEST_F(PlayerFile, WholeReadsStopAtTheSizeLimit) {
  const struct Case {
    const char* name;
    uint64_t limit;
    bool ok;
  } cases[] = {{"at the limit", 13, true}, {"one byte over", 12, false}, {"nothing allowed", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes{1, 2, 3};
    std::string why = "stale";
    EXPECT_EQ(player_file_read_all(at("card.mcd"), c.limit, &bytes, &why), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "MC-0123456789");
      EXPECT_EQ(why, "");
    } else {
      EXPECT_TRUE(bytes.empty());
      EXPECT_EQ(why, "\"" + at("card.mcd") + "\" is larger than " + std::to_string(c.limit) + " bytes");
    }
    EXPECT_EQ(fs::file_size(at("card.mcd")), 13u);
  }
  std::vector<uint8_t> bytes;
  std::string why;
  EXPECT_TRUE(player_file_read_all(at("empty.bin"), 0, &bytes, &why));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(player_file_read_all(at("folder"), 1 << 20, &bytes, &why));
  EXPECT_EQ(why, "\"" + at("folder") + "\" is a folder, not a file");
}

// Lines of a capped file: a line is cut at its limit and its rest never read
// as a line of its own; a file over the size cap gives no line at all, and
// the open's error tells a missing file from one refused.
TEST_F(PlayerFile, LinesOfACappedFile) {
  write_bytes(dir_.path() / "lines.ini", "a=1\r\nlonger=2\n\nlast");
  // An editor's byte-order mark and CRLF ends.
  write_bytes(dir_.path() / "bom.ini", "\xEF\xBB\xBF[p]\r\n\r\nx\r");
  // Two files joined: UTF-8 text, then UTF-16 text (with or without its
  // mark) or a second UTF-8 file with its own. A lone 0xFF or 0xFE (Latin-1
  // text) is no mark.
  write_bytes(dir_.path() / "utf16-after.ini", std::string("[p]\nx\n\xFF\xFE[\0q\0]\0", 14));
  write_bytes(dir_.path() / "utf16be-after.ini", std::string("[p]\n\xFE\xFF\0[", 8));
  write_bytes(dir_.path() / "nul-last.ini", std::string("[p]\nx=1\0", 8));
  write_bytes(dir_.path() / "bom-after.ini", "[p]\r\n\xEF\xBB\xBFx\r");
  write_bytes(dir_.path() / "latin1.ini", "[p]\nname=\xFFx\xFE\n");
  const uint64_t size = fs::file_size(at("lines.ini"));
  const struct Case {
    const char* what;
    std::string name;
    uint64_t limit;
    bool ok;
    std::vector<std::string> lines;
    int open_errno;
    const char* reason = "";  // the start of the refusal's reason, past the file's name
  } cases[] = {
      {"at the size cap, lines cut at 4", "lines.ini", size, true, {"a=1", "long", "", "last"}, 0},
      {"a leading byte-order mark skipped", "bom.ini", 1 << 20, true, {"[p]", "", "x"}, 0},
      {"UTF-16 text after UTF-8", "utf16-after.ini", 1 << 20, false, {}, EILSEQ, "text with a NUL byte past its start"},
      {"big-endian UTF-16 after UTF-8", "utf16be-after.ini", 1 << 20, false, {}, EILSEQ,
       "text with a NUL byte past its start"},
      {"a NUL as the last byte", "nul-last.ini", 1 << 20, false, {}, EILSEQ, "text with a NUL byte past its start"},
      {"a second file's mark", "bom-after.ini", 1 << 20, false, {}, EILSEQ,
       "text with a byte-order mark past its start"},
      {"Latin-1 bytes: text", "latin1.ini", 1 << 20, true, {"[p]", "name"}, 0},
      {"one byte over the cap", "lines.ini", size - 1, false, {}, 0},
      {"nothing there", "absent.ini", 1 << 20, false, {}, ENOENT},
      {"a pipe", "fifo.iso", 1 << 20, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    std::string why;
    int open_errno = -1;
    EXPECT_EQ(TrelvanV4::player_file_each_line(
                  at(c.name), c.limit, 4, [&](char* line) { lines.emplace_back(line); }, &why, &open_errno),
              c.ok);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(open_errno, c.open_errno);
    EXPECT_EQ(why.empty(), c.ok) << why;
    if (*c.reason) {
      EXPECT_EQ(why.rfind("\"" + at(c.name) + "\" is " + c.reason, 0), 0u) << why;
    }
  }
  // A mark of UTF-16 later on, without a NUL near it, refuses too.
  const std::string joined = std::string("[p]\n") + "\xFF\xFE" + "x";
  EXPECT_NE(TrelvanV4::text_encoding_refusal(joined.data(), joined.size()), nullptr);
  EXPECT_EQ(TrelvanV4::text_encoding_refusal("\xEF\xBB\xBF[p]", 6), nullptr);
  EXPECT_NE(TrelvanV4::text_encoding_refusal("\0", 1), nullptr);
  EXPECT_EQ(TrelvanV4::text_encoding_refusal("a", 1), nullptr);
}

}  // namespace

namespace {

// The path a player reads in a refusal or a "could not be saved": "." parts
// and doubled separators go, ".." stays (through a linked folder it need not
// undo the part before it), and the reader's and the writer's words use it.
TEST_F(PlayerFile, PathsShownDropTheirDotParts) {
  struct Row {
    std::string path, shown;
  };
  const Row rows[] = {
      {"", ""},
      {".", "."},
      {"./", "."},
      {"./.", "."},
      {"./keybinds.ini", "keybinds.ini"},
      {"/game/./keybinds.ini", "/game/keybinds.ini"},
      {"/game//mods/./state.toml", "/game/mods/state.toml"},
      {"/game/../keybinds.ini", "/game/../keybinds.ini"},
      {"/./", "/"},
      {"/", "/"},
      {"mods/./", "mods/"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(TrelvanV4::player_path_shown(r.path), r.shown);
  }
  std::vector<uint8_t> bytes;
  std::string why;
  EXPECT_FALSE(player_file_read_all(dir_.str("folder") + "/./", 64, &bytes, &why));
  EXPECT_EQ(why, "\"" + dir_.str("folder") + "/\" is a folder, not a file");
  EXPECT_EQ(TrelvanV4::save_failure_text(dir_.path().string() + "/./x.ini", EROFS),
            "could not be saved: " + dir_.path().string() + "/x.ini: Read-only file system");
  EXPECT_EQ(TrelvanV4::save_failure_text("/g/./config.ini", TrelvanV4::kSaveRefusedUnread),
            "could not be saved: /g/config.ini: it was not read, so it is not rewritten");
  EXPECT_EQ(TrelvanV4::save_failure_text("/g/config.ini", 0), "could not be saved: /g/config.ini: the write failed");
}

}  // namespace
