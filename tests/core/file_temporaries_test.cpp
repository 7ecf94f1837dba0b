// Temporaries left by killed writes: the first write into a folder in a run
// removes the stale ones of the writers' own shape and nothing else, with
// locks and on a file system without them; writers of one file at once lose
// no write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/atomic_file.h"
#include "content/duck_texture_pack.h"
#include "core/crash_reports.h"
#include "core/diag_file.h"
#include "core/file_temporaries.h"
#include "core/save_failure.h"
#include "devices/memcard.h"
#include "launcher/launcher_window_file.h"
#include "support/bounded_child.h"
#include "support/not_a_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// What a sweep may meet beside a writer's file, as name patterns: "{dead}"
// stands for the id of a process that has ended, "{live}" for one that is
// still running (the test's own; the writes run in a child).
struct WriterCase {
  const char* writer;
  const char* file;
  bool sweeps;  // false: the signal-safe form, which leaves the sweep to the ordinary path
  std::function<bool(const fs::path& dir)> write;
};

// Killed writes' temporaries: removed by the folder's first write of a run.
std::vector<std::string> stale_names(const std::string& file) {
  const std::string t = "." + file + ".skarvel-tmp.";
  return {t + "{dead}.0", t + "{dead}.12345678901234567890",  // the longest counter
          t + "2147483647.1",                                  // the largest process id
          ".other.cfg.skarvel-tmp.{dead}.3"};                  // another file's, same folder
}

// Names of the player's and near misses of the writers' shape: never removed.
std::vector<std::string> player_names(const std::string& file) {
  const std::string t = "." + file + ".skarvel-tmp.";
  return {file + ".tmp-backup",
          file + ".tmp-copy01",
          "." + file + ".tmp-Ab12Cd",  // earlier versions' shape
          file + ".tmp",
          file + ".bak",
          file + ".skarvel-tmp.{dead}.1",  // not hidden
          t + "{dead}",                    // no counter
          t + "{dead}.01",                 // a leading zero
          t + "0.1",                       // no process has id 0
          t + "2147483648.1",              // past the largest process id
          t + "{dead}.123456789012345678901",
          t + "{dead}.1x",
          t + ".1",
          "." + file + ".skarvel_tmp.{dead}.1",
          "..skarvel-tmp.{dead}.1"};  // no file name
}

std::vector<WriterCase> writer_cases() {
  return {
      {"player-file writer", "settings.toml", true,
       [](const fs::path& dir) { return TrelvanV4::config_write_file_replacing(dir / "settings.toml", "a = 1\n"); }},
      {"remembered choice in the working folder (its name replaced, a link never written through)", "disc.cfg",
       true,
       [](const fs::path& dir) {
         return TrelvanV4::config_write_file_replacing_name(dir / "disc.cfg", "/games/disc.cue\n");
       }},
      {"launcher window size at exit", "launcher-window.ini", true,
       [](const fs::path& dir) {
         return TrelvanV4::launcher_window_file_write((dir / "launcher-window.ini").string(), 1280, 720) == 1;
       }},
      {"save-state slot (the player-file writer's streamed form)", "state_1234abcd_disc1_slot01.pst", true,
       [](const fs::path& dir) {
         return TrelvanV4::config_write_file_replacing_with(dir / "state_1234abcd_disc1_slot01.pst",
                                                            [](std::FILE* f) { return std::fputs("state", f) >= 0; });
       }},
      {"checked diagnostic writer", "event_ring.json", true,
       [](const fs::path& dir) { return diag_write_file((dir / "event_ring.json").c_str(), "{}\n", 3); }},
      {"last-run report at exit", "psx_last_run_report.json", true,
       [](const fs::path& dir) {
         fs::current_path(dir);
         psx_crash_trace_dump("temporaries test");
         return fs::is_regular_file(fs::symlink_status(dir / "psx_last_run_report.json"));
       }},
      {"crash report from a signal handler", "psx_crash.txt", false,
       [](const fs::path& dir) {
         fs::current_path(dir);
         return diag_write_file_signal_safe("psx_crash.txt", "crash\n", 6);
       }},
      {"memory card at start-up", "card1.mcd", true,
       [](const fs::path& dir) {
         MemcardSlotsConfig cfg{};
         cfg.enabled[0] = 1;  // slot 2 off: the card is the folder's one file of ours
         memcard_init_slots(dir.c_str(), &cfg);
         return fs::is_regular_file(fs::symlink_status(dir / "card1.mcd"));
       }},
      {"memory card save", "card1.mcd", true,
       [](const fs::path& dir) {
         MemcardSlotsConfig cfg{};
         cfg.enabled[0] = 1;
         memcard_init_slots(dir.c_str(), &cfg);
         const std::vector<u8> sector(MEMCARD_SECTOR_BYTES, 0x5A);
         const bool saved = memcard_write_sector(0, 64, sector.data()) == 0 && memcard_flush(0) == 0;
         memcard_write_back_settle();
         if (!saved) return false;  // never read what is no card: a FIFO would wait
         const std::string card = read_text(dir / "card1.mcd");
         return card.size() == MEMCARD_IMAGE_BYTES &&
                card.compare(64 * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES, std::string(MEMCARD_SECTOR_BYTES, 0x5A)) == 0;
       }},
      {"texture dump", "0123456789abcdef.png", true,
       [](const fs::path& dir) {
         auto image = std::make_shared<HdDecodedImage>();
         image->width = image->height = 1;
         image->pixels = {1, 2, 3, 255};
         std::string why;
         return duck_texture_write_dump({dir / "0123456789abcdef.png", image}, &why);
       }},
  };
}

// The system's flock, or one failing as on a file system that keeps no locks.
struct FlockCase {
  const char* name;
  int err;  // 0: the system's
};
const FlockCase kFlockCases[] = {{"locks", 0}, {"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}};

int s_flock_errno = 0;
int failing_flock(int, int) {
  errno = s_flock_errno;
  return -1;
}

// The id of a process that has ended.
pid_t ended_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// Last written `minutes` ago.
void written_ago(const fs::path& p, int minutes) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
}
// Older than a write on a file system without locks could be.
constexpr int kLongAgoMinutes = 2 * 60;

std::string with_pids(std::string name, pid_t dead) {
  for (const auto& [mark, pid] : {std::pair<std::string, pid_t>{"{dead}", dead}, {"{live}", getpid()}}) {
    for (size_t at; (at = name.find(mark)) != std::string::npos;) name.replace(at, mark.size(), std::to_string(pid));
  }
  return name;
}

}  // namespace

// Planted beside each writer's file: killed writes' temporaries (removed), a
// live writer's (locked, and named by a running process: kept), a link, a
// folder and a FIFO at a temporary's name, and the player's own names (all
// kept, nothing behind a link touched). Run with locks and with flock failing
// as it does where a file system keeps none: the write still succeeds and
// leaves no temporary of its own. Without locks a temporary written a moment
// ago whose process is gone here (a writer in another pid namespace) is kept.
TEST(FileTemporaries, NextWriteRemovesExactlyTheStaleTemporaries) {
  const pid_t dead = ended_pid();
  for (const FlockCase& mode : kFlockCases) {
    for (const WriterCase& c : writer_cases()) {
      SCOPED_TRACE(std::string(c.writer) + ", flock: " + mode.name);
      test_support::TempDir tmp("file-temporaries");
      const fs::path dir = tmp.path() / "files";
      fs::create_directories(dir);
      const fs::path outside = tmp.path() / "outside.txt";
      put_text(outside, "outside file\n");
      const std::string t = "." + std::string(c.file) + ".skarvel-tmp.";
      const std::string live = with_pids(t + "{live}.5", dead), link = with_pids(t + "{dead}.6", dead),
                        folder = with_pids(t + "{dead}.7", dead), fifo = with_pids(t + "{dead}.8", dead),
                        young = with_pids(t + "{dead}.9", dead);
      const bool young_kept = mode.err || !c.sweeps;
      std::vector<std::string> stale, foreign;
      for (const std::string& n : stale_names(c.file)) (c.sweeps ? stale : foreign).push_back(with_pids(n, dead));
      for (const std::string& n : player_names(c.file)) foreign.push_back(with_pids(n, dead));

      for (const std::string& name : stale) {
        put_text(dir / name, "torn");
        written_ago(dir / name, kLongAgoMinutes);
      }
      put_text(dir / young, "being written elsewhere");
      for (const std::string& name : foreign) put_text(dir / name, "not ours");
      // A writer still at work, in this process or another: it holds the lock.
      put_text(dir / live, "being written");
      written_ago(dir / live, kLongAgoMinutes);
      const int live_fd = open((dir / live).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(live_fd, 0);
      ASSERT_EQ(flock(live_fd, LOCK_EX | LOCK_NB), 0);
      fs::create_symlink(outside, dir / link);
      fs::create_directory(dir / folder);
      put_text(dir / folder / "inside", "kept");
      ASSERT_EQ(mkfifo((dir / fifo).c_str(), 0600), 0);

      // In a child with a bound: a FIFO waited on fails instead of stalling.
      const test_support::BoundedRun run = test_support::run_bounded([&](int) {
        temp_folders_forget();  // a fresh start
        s_flock_errno = mode.err;
        temp_file_set_flock(mode.err ? failing_flock : nullptr);
        return c.write(dir) ? 0 : 1;
      });
      ASSERT_TRUE(run.ended);
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.file)));

      for (const std::string& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
      for (const std::string& name : foreign) EXPECT_EQ(read_text(dir / name), "not ours") << name;
      EXPECT_EQ(read_text(dir / live), "being written");
      EXPECT_EQ(fs::exists(fs::symlink_status(dir / young)), young_kept);
      EXPECT_TRUE(fs::is_symlink(dir / link));
      EXPECT_EQ(read_text(outside), "outside file\n");
      EXPECT_EQ(read_text(dir / folder / "inside"), "kept");
      EXPECT_TRUE(fs::is_fifo(dir / fifo));
      // Nothing else: the file, the planted names, and no temporary of its own.
      std::vector<std::string> left;
      for (const fs::directory_entry& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
      EXPECT_EQ(left.size(), 1 + foreign.size() + 4 + (young_kept ? 1 : 0)) << ::testing::PrintToString(left);
      close(live_fd);
    }
  }
}

// The lock is the whole rule where there are locks: released, the same
// temporary is stale.
TEST(FileTemporaries, ClaimedTemporaryIsKeptUntilItsWriterLetsGo) {
  test_support::TempDir tmp("file-temporaries");
  const int dir = open(tmp.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  char name[kTempNameBytes];
  ASSERT_TRUE(temp_name_make(name, sizeof name, "keys.ini"));
  ASSERT_TRUE(temp_name_is_ours(name, "keys.ini"));
  const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(temp_file_claim(dir, name, fd));
  EXPECT_EQ(temp_file_sweep(dir, "keys.ini"), 0);
  close(fd);
  EXPECT_EQ(temp_file_sweep(dir, "settings.toml"), 0);  // another file's sweep
  EXPECT_EQ(temp_file_sweep(dir, "keys.ini"), 1);
  EXPECT_FALSE(fs::exists(tmp.path() / name));
  // A temporary taken by a sweep before its writer's lock is no longer the
  // writer's: the claim says so.
  const int late = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(late, 0);
  EXPECT_EQ(temp_file_sweep(dir, "keys.ini"), 1);
  EXPECT_FALSE(temp_file_claim(dir, name, late));
  close(late);
  close(dir);
}

// A file whose name fits its folder is saved by every writer, however long
// the name: the temporary's name is cut to fit, stays told apart from
// another long name that begins alike, and a sweep still finds a killed
// write's. A name one byte past what the folder takes is refused, said.
TEST(FileTemporaries, EveryWriterSavesAFileWhoseNameFitsItsFolder) {
  const std::string cjk = "\xe6\xbc\xa2";  // one three-byte character
  std::string cjk_255;
  for (int i = 0; i < 85; ++i) cjk_255 += cjk;
  struct Row {
    const char* what;
    std::string name;
    bool fits;
  };
  const Row rows[] = {
      {"the longest name kept whole", std::string(210, 'a'), true},
      {"the shortest name cut", std::string(211, 'b'), true},
      {"234 bytes", std::string(230, 'c') + ".mcd", true},
      {"255 bytes", std::string(251, 'd') + ".mcd", true},
      {"255 bytes of three-byte characters", cjk_255, true},
      {"256 bytes", std::string(252, 'e') + ".mcd", false},
  };
  struct Writer {
    const char* what;
    bool sweeps;  // false: the signal-safe form, which leaves the sweep to the ordinary path
    std::function<bool(const fs::path& dir, const std::string& name)> write;
  };
  const Writer writers[] = {
      {"player-file writer", true,
       [](const fs::path& dir, const std::string& name) {
         return TrelvanV4::config_write_file_replacing(dir / name, "a = 1\n");
       }},
      {"checked diagnostic writer", true,
       [](const fs::path& dir, const std::string& name) { return diag_write_file((dir / name).c_str(), "{}\n", 3); }},
      {"crash report from a signal handler", false,
       [](const fs::path& dir, const std::string& name) {
         fs::current_path(dir);
         return diag_write_file_signal_safe(name.c_str(), "crash\n", 6);
       }},
      {"memory card", true,
       [](const fs::path& dir, const std::string& name) {
         const std::string path = (dir / name).string();
         MemcardSlotsConfig cfg{};
         cfg.enabled[0] = 1;
         cfg.path[0] = path.c_str();
         memcard_init_slots(nullptr, &cfg);
         const std::vector<u8> sector(MEMCARD_SECTOR_BYTES, 0x5A);
         const bool saved = memcard_is_present(0) && memcard_write_sector(0, 64, sector.data()) == 0 &&
                            memcard_flush(0) == 0;
         memcard_init_slots(nullptr, nullptr);
         return saved;
       }},
  };
  const pid_t dead = ended_pid();
  const fs::path cwd = fs::current_path();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    char made[kTempNameBytes];
    ASSERT_TRUE(temp_name_make(made, sizeof made, row.name.c_str()));
    EXPECT_LE(std::strlen(made), 255u);
    EXPECT_TRUE(temp_name_is_ours(made, row.name.c_str()));
    std::string alike = row.name;
    alike.back() = alike.back() == 'x' ? 'y' : 'x';
    EXPECT_FALSE(temp_name_is_ours(made, alike.c_str())) << "another long name that begins alike";
    for (const Writer& w : writers) {
      SCOPED_TRACE(w.what);
      test_support::TempDir tmp("file-temporaries");
      const fs::path dir = tmp.path();
      // A killed write's temporary of this file, named as this process
      // would name it, but for an ended one.
      std::string stale(made);
      const std::string own_pid = ".skarvel-tmp." + std::to_string(getpid()) + ".";
      stale.replace(stale.rfind(own_pid), own_pid.size(), ".skarvel-tmp." + std::to_string(dead) + ".");
      if (row.fits && w.sweeps) put_text(dir / stale, "torn");
      temp_folders_forget();
      EXPECT_EQ(w.write(dir, row.name), row.fits);
      fs::current_path(cwd);
      std::vector<std::string> left;
      for (const fs::directory_entry& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, row.fits ? std::vector<std::string>{row.name} : std::vector<std::string>{})
          << "the file, and no temporary beside it";
    }
  }
}

// Where no lock can be had, the process id in a temporary's name tells its
// writer alive: this process's and a running one's are kept, however old; an
// ended one's is removed once it was last written an hour ago, and kept
// before (a writer in another pid namespace, whose id means nothing here,
// writes it now); a claim still succeeds, so the write goes on.
TEST(FileTemporaries, WithoutLocksTheWritersProcessTellsALiveTemporary) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t running = fork();
  if (running == 0) {
    char c;
    close(gate[1]);
    (void)!read(gate[0], &c, 1);  // until the test closes its end
    _exit(0);
  }
  close(gate[0]);
  const pid_t dead = ended_pid();
  for (const FlockCase& mode : kFlockCases) {
    if (!mode.err) continue;
    SCOPED_TRACE(mode.name);
    s_flock_errno = mode.err;
    temp_file_set_flock(failing_flock);
    test_support::TempDir tmp("file-temporaries");
    const int dir = open(tmp.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    char own[kTempNameBytes];
    ASSERT_TRUE(temp_name_make(own, sizeof own, "keys.ini"));
    const int fd = openat(dir, own, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(temp_file_claim(dir, own, fd));
    close(fd);
    const std::string others = ".keys.ini.skarvel-tmp.";
    struct Other {
      pid_t pid;
      int minutes_ago;
      bool kept;
    };
    const Other rows[] = {{running, kLongAgoMinutes, true},
                          {dead, 0, true},
                          {dead, 59, true},  // the last age still taken for a live write
                          {dead, 61, false},
                          {dead, kLongAgoMinutes, false}};
    int n = 0;
    for (const Other& o : rows) {
      const fs::path p = tmp.path() / (others + std::to_string(o.pid) + "." + std::to_string(++n));
      put_text(p, "");
      written_ago(p, o.minutes_ago);
    }
    written_ago(tmp.path() / own, kLongAgoMinutes);
    EXPECT_EQ(temp_file_sweep(dir, ""), 2);
    EXPECT_TRUE(fs::exists(tmp.path() / own));
    n = 0;
    for (const Other& o : rows) {
      const fs::path p = tmp.path() / (others + std::to_string(o.pid) + "." + std::to_string(++n));
      EXPECT_EQ(fs::exists(p), o.kept) << p;
    }
    close(dir);
  }
  temp_file_set_flock(nullptr);
  close(gate[1]);
  EXPECT_EQ(test_support::wait_child_bounded(running, test_support::kChildLimitMs), 0);
}

// A folder is listed by its first write of a run, not by every write: a
// killed write's temporary planted later stays, until a write finds a stale
// name in its way (an earlier process with this one's id), which sweeps the
// folder again.
TEST(FileTemporaries, AFolderIsSweptOncePerRunAndWhenAStaleNameIsInTheWay) {
  const pid_t dead = ended_pid();
  for (const WriterCase& c : writer_cases()) {
    // The writers that write every time in this process's own folder.
    const std::string file = c.file;
    if (file != "settings.toml" && file != "state_1234abcd_disc1_slot01.pst" && file != "event_ring.json") continue;
    SCOPED_TRACE(c.writer);
    test_support::TempDir tmp("file-temporaries");
    const fs::path& dir = tmp.path();
    const std::string t = "." + std::string(c.file) + ".skarvel-tmp.";
    temp_folders_forget();
    const std::string first = t + std::to_string(dead) + ".1", later = t + std::to_string(dead) + ".2";
    put_text(dir / first, "torn");
    ASSERT_TRUE(c.write(dir));
    EXPECT_FALSE(fs::exists(dir / first));
    put_text(dir / later, "torn");
    ASSERT_TRUE(c.write(dir));
    EXPECT_TRUE(fs::exists(dir / later)) << "a write listed the folder again";
    // The name the next write would take, left by an earlier process.
    char made[kTempNameBytes];
    ASSERT_TRUE(temp_name_make(made, sizeof made, c.file));
    const std::string now(made);
    const size_t counter_at = now.rfind('.') + 1;
    const std::string in_the_way = now.substr(0, counter_at) + std::to_string(std::stoull(now.substr(counter_at)) + 1);
    put_text(dir / in_the_way, "torn");
    ASSERT_TRUE(c.write(dir));
    EXPECT_FALSE(fs::exists(dir / in_the_way));
    EXPECT_FALSE(fs::exists(dir / later));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

// Every writer's file kept as a link to something that is no file: a FIFO,
// a folder, a socket and (as root, made here in the test's own folder) a
// device node. Nothing is replaced or written into, the name stays the link
// (or, for the working-folder form, becomes a file of its own), no temporary
// is left, and the durable writer's refusal is worded as the readers word
// that kind. Each write runs in a child with a bound: an open that waited on
// the FIFO fails instead of stalling.
TEST(FileTemporaries, AWriterReplacesOnlyARegularFileOrNothing) {
  std::vector<test_support::NotAFile> kinds = test_support::not_a_file_cases();
  kinds.push_back({"a socket",
                   [](const std::string& p) {
                     sockaddr_un at{};
                     at.sun_family = AF_UNIX;
                     if (p.size() >= sizeof at.sun_path) return false;
                     std::memcpy(at.sun_path, p.c_str(), p.size() + 1);
                     const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                     const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
                     if (fd >= 0) close(fd);
                     return bound;
                   },
                   [](const std::string& p) { return fs::is_socket(fs::symlink_status(p)); }});
  if (geteuid() == 0) {
    kinds.push_back({"a device",
                     [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
                     [](const std::string& p) {
                       struct stat st {};
                       return lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3) &&
                              st.st_size == 0;
                     }});
  }
  // The writers through the durable writer that follow a link to its target.
  const std::set<std::string> worded = {"settings.toml", "state_1234abcd_disc1_slot01.pst", "launcher-window.ini"};
  for (const WriterCase& c : writer_cases()) {
    for (const test_support::NotAFile& kind : kinds) {
      SCOPED_TRACE(std::string(c.writer) + ": a link to " + kind.kind);
      test_support::TempDir tmp("file-temporaries");
      const fs::path dir = tmp.path() / "files", outside = tmp.path() / "outside";
      fs::create_directories(dir);
      fs::create_directories(outside);
      const fs::path target = outside / "target";
      ASSERT_TRUE(kind.make(target.string()));
      fs::create_symlink(target, dir / c.file);
      const test_support::BoundedRun run = test_support::run_bounded([&](int out) {
        temp_folders_forget();
        errno = 0;
        const bool written = c.write(dir);
        test_support::child_say(out, TrelvanV4::save_failure_reason(errno));
        return written ? 1 : 0;
      });
      ASSERT_TRUE(run.ended) << "a write waited";
      EXPECT_TRUE(kind.unchanged(target.string()));
      if (fs::is_symlink(dir / c.file))
        EXPECT_EQ(fs::read_symlink(dir / c.file), target);
      else
        EXPECT_EQ(std::string(c.file), "disc.cfg") << "only the working-folder form replaces the link";
      if (worded.count(c.file) != 0) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, std::string("it is ") + kind.kind + ", not a file");
      }
      for (const fs::path& in : {dir, outside})
        for (const fs::directory_entry& e : fs::directory_iterator(in))
          EXPECT_FALSE(temp_name_is_ours(e.path().filename().c_str(), "")) << e.path();
    }
  }
}

namespace {

// One writer of the shared diagnostic file: its bytes, and whether it is
// the signal-safe form (which writes in the working folder).
struct DiagWriter {
  char fill;
  bool signal_safe;
};

// kWrites writes of one writer's content; each starts as a fresh run would,
// sweeping the folder. The count that failed.
constexpr int kWrites = 300;
constexpr size_t kDiagBytes = 4096;
int write_many(const fs::path& dir, const DiagWriter& w) {
  const std::string bytes(kDiagBytes, w.fill);
  int failed = 0;
  for (int i = 0; i < kWrites; ++i) {
    temp_folders_forget();
    const bool ok = w.signal_safe ? diag_write_file_signal_safe("report.json", bytes.data(), bytes.size())
                                  : diag_write_file((dir / "report.json").c_str(), bytes.data(), bytes.size());
    failed += !ok;
  }
  return failed;
}

}  // namespace

// Two processes or two threads writing one diagnostic file: every write
// succeeds, the file is one writer's whole content, nothing is left beside it.
TEST(FileTemporaries, WritersOfOneDiagnosticFileLoseNoWrite) {
  struct Row {
    const char* name;
    bool threads;  // else processes
    DiagWriter a, b;
  };
  const Row rows[] = {
      {"two processes", false, {'a', false}, {'b', false}},
      {"two threads", true, {'a', false}, {'b', false}},
      {"the signal-safe form and the ordinary one in two processes", false, {'a', true}, {'b', false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::TempDir tmp("file-temporaries");
    const fs::path dir = tmp.path();
    int failed = 0;
    if (row.threads) {
      std::atomic<int> failures{0};
      std::thread other([&] { failures += write_many(dir, row.b); });
      failures += write_many(dir, row.a);
      other.join();
      failed = failures;
    } else {
      pid_t pids[2];
      const DiagWriter* writers[2] = {&row.a, &row.b};
      for (int i = 0; i < 2; ++i) {
        std::fflush(stdout);
        pids[i] = fork();
        if (pids[i] == 0) {
          fs::current_path(dir);
          _exit(std::min(write_many(dir, *writers[i]), 255));
        }
      }
      for (const pid_t pid : pids) {
        const int status = test_support::wait_child_bounded(pid, test_support::kChildLimitMs);
        ASSERT_NE(status, -1);
        failed += test_support::exit_status_of(status);
      }
    }
    EXPECT_EQ(failed, 0);
    const std::string last = read_text(dir / "report.json");
    EXPECT_TRUE(last == std::string(kDiagBytes, row.a.fill) || last == std::string(kDiagBytes, row.b.fill));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}
