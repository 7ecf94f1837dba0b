// The catalogue over a mods root on disk: which versions a scan keeps and
// which notes it leaves, the installed copy winning over the shipped one, the
// version a selection designates, migration of the old single-folder
// catalogue, and the features a build without the developer channel drops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>

#include "mods/catalogue_test_support.h"
#include "mods/manifest_test_support.h"

using namespace catalogue_test;
using TrelvanV4::ModPackage;
using TrelvanV4::ModPackageManager;
using TrelvanV4::ModSelection;

namespace {

// A set drops order and repeats, so tests compare notes without depending on the order folders are
// listed in. Where the number of notes matters, they check scan_notes.size() as well.
std::set<std::string> notes_of(const ModPackageManager& m) {
  return std::set<std::string>(m.scan_notes.begin(), m.scan_notes.end());
}

TEST(ModCatalogueScan, MissingFoldersGiveAnEmptyCatalogue) {
  ModsRoot mods;
  std::string error;
  EXPECT_TRUE(mods.manager.scan(&error)) << error;  // the root itself is missing
  fs::create_directories(mods.root());
  // Now the root exists but holds neither a bundled nor an installed folder, which is still an
  // empty catalogue and not an error.
  EXPECT_TRUE(mods.manager.scan(&error)) << error;
  EXPECT_TRUE(mods.manager.packages.empty());
  EXPECT_TRUE(mods.manager.scan_notes.empty());
}

TEST(ModCatalogueScan, KeepsGoodVersionsAndNotesEveryIgnoredManifest) {
  ModsRoot mods;
  mods.put_installed("good", "1.0.0");
  // What holds no package is listed too, so it can be removed and installed again.
  const fs::path empty = mods.root() / "installed" / "good" / "2.0.0";
  fs::create_directories(empty);
  const fs::path notes = mods.root() / "installed" / "good" / "notes.txt";
  write_file(notes, "a file beside the versions");
  const fs::path stray = mods.root() / "installed" / "stray.txt";
  write_file(stray, "a file beside the ids");
  // The two halves of the path check: here the folder's version differs from the manifest's (3.0.0
  // against 3.0.1), and on the next line the folder's id does ("named" against "other").
  const fs::path other_version = mods.put("installed", "good", "3.0.0", manifest("good", "3.0.1"));
  const fs::path other_id = mods.put("installed", "named", "1.0.0", manifest("other", "1.0.0"));
  const fs::path broken = mods.put("installed", "broken", "1.0.0", "format_version = 0\n");
  // A leading zero would name 1.0.0 twice.
  const fs::path zero = mods.put("installed", "zero", "01.0.0", manifest("zero", "01.0.0"));
  std::string error;
  ASSERT_TRUE(mods.manager.scan(&error)) << error;
  const std::string mismatch = ": package path does not match manifest id/version";
  // Seven ignored entries: the empty version folder, the two plain files, the two mismatches, the
  // broken manifest and the leading zero.
  ASSERT_EQ(mods.manager.scan_notes.size(), 7u);
  // Every ignored version is a load failure naming its folder, with its note.
  ASSERT_EQ(mods.manager.load_failures.size(), 7u);
  std::set<std::string> failed;
  for (const TrelvanV4::ModLoadFailure& f : mods.manager.load_failures) {
    // A failure carries the folder names, not what the manifest claims: "good 3.0.0" comes from a
    // manifest saying 3.0.1. A file beside the ids has no version, so its joined text is
    // "stray.txt " with a trailing space.
    failed.insert(f.id + " " + f.version);
    // With an empty version the entry sits directly under the installed folder, one level higher
    // than a version folder.
    EXPECT_EQ(f.directory, f.version.empty() ? mods.root() / "installed" / f.id : mods.root() / "installed" / f.id / f.version);
    EXPECT_EQ(f.origin, TrelvanV4::MOD_ORIGIN_INSTALLED);
    // The reason starts with the offending path. For a plain file that is the file itself; for a
    // version folder it is its manifest.toml, even when that does not exist, as in good/2.0.0.
    const bool file = f.directory == notes || f.directory == stray;
    EXPECT_EQ(f.reason.rfind((file ? f.directory : f.directory / "manifest.toml").string() + ": ", 0), 0u)
        << f.reason;
    EXPECT_EQ(notes_of(mods.manager).count(f.reason), 1u) << f.reason;
  }
  EXPECT_EQ(failed, (std::set<std::string>{"good 3.0.0", "named 1.0.0", "broken 1.0.0", "zero 01.0.0", "good 2.0.0",
                                           "good notes.txt", "stray.txt "}));
  std::string broken_note;
  for (const std::string& note : mods.manager.scan_notes) {
    if (note.rfind(broken.string() + ": ", 0) == 0) broken_note = note;
  }
  // The reader's own message, path first, unchanged.
  std::string reader_error;
  // Reading the same manifest directly yields the expected text, so this test does not have to
  // repeat the reader's wording.
  ModPackage scratch;
  ASSERT_FALSE(ModPackageManager::read_manifest(broken, scratch, &reader_error));
  EXPECT_EQ(broken_note, reader_error);
  EXPECT_EQ(notes_of(mods.manager).count(zero.string() + ": invalid semantic version"), 1u);
  EXPECT_EQ(notes_of(mods.manager),
            (std::set<std::string>{other_version.string() + mismatch, other_id.string() + mismatch, reader_error,
                                   zero.string() + ": invalid semantic version",
                                   (empty / "manifest.toml").string() + ": no such file",
                                   notes.string() + ": a file, not a package version folder",
                                   stray.string() + ": a file, not a package folder"}));
  // Seven refusals, three of them under the id "good", must not cost the one valid version. The
  // ASSERTs guard the at() calls, which throw on a missing key.
  ASSERT_EQ(mods.manager.packages.size(), 1u);
  ASSERT_EQ(mods.manager.packages.at("good").size(), 1u);
  const ModPackage& good = mods.manager.packages.at("good").at("1.0.0");
  EXPECT_EQ(good.origin, TrelvanV4::MOD_ORIGIN_INSTALLED);
  EXPECT_EQ(good.directory, mods.root() / "installed" / "good" / "1.0.0");
}

// A manifest that is a FIFO is noted as refused and the scan goes on; it
// never waits for a writer. A scan still waiting is released by opening the
// FIFO's other end here, so the program ends either way.
TEST(ModCatalogueScan, AFifoManifestIsNotedWithoutBlocking) {
  ModsRoot mods;
  mods.put_installed("good", "1.0.0");
  const fs::path piped = mods.root() / "installed" / "piped" / "1.0.0" / "manifest.toml";
  fs::create_directories(piped.parent_path());
  // Opening a FIFO for reading normally waits until some process opens it for writing, and here
  // nobody does.
  ASSERT_EQ(::mkfifo(piped.c_str(), 0600), 0);
  // The scan runs on its own thread, so a blocked one shows as a failure after ten seconds. The
  // future returned by std::async waits in its destructor, so leaving the test with the scan still
  // blocked would hang there.
  auto scan = std::async(std::launch::async, [&mods] {
    std::string error;
    return mods.manager.scan(&error);
  });
  if (scan.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int release = ::open(piped.c_str(), O_RDWR);
    scan.wait();
    if (release >= 0) ::close(release);
    FAIL() << "the scan blocked on " << piped;
  }
  EXPECT_TRUE(scan.get());
  ASSERT_EQ(mods.manager.scan_notes.size(), 1u);
  // Just the path at the start is checked; the wording of the refusal is left open.
  EXPECT_EQ(mods.manager.scan_notes[0].rfind(piped.string() + ": ", 0), 0u) << mods.manager.scan_notes[0];
  EXPECT_EQ(mods.manager.packages.size(), 1u);
  EXPECT_EQ(mods.manager.packages.count("good"), 1u);
}

// Each manifest that crashed or stalled the TOML library is one note with its
// reason; the scan succeeds and the good package still loads.
TEST(ModCatalogueScan, HostileManifestsAreNotedAndTheOthersStillLoad) {
  ModsRoot mods;
  mods.put_installed("good", "1.0.0");
  std::set<std::string> expected;
  int n = 0;
  for (const manifest_test::HostileManifest& h : manifest_test::hostile_manifests()) {
    // Each text gets an id folder of its own, hostile0, hostile1 and so on, so the expected notes
    // differ by path even where the reasons are the same.
    const fs::path path = mods.root() / "installed" / ("hostile" + std::to_string(n++)) / "1.0.0" / "manifest.toml";
    write_file(path, h.text);
    expected.insert(path.string() + ": " + h.reason);
  }
  std::string error;
  ASSERT_TRUE(mods.manager.scan(&error)) << error;
  // Comparing whole sets catches both a manifest that left no note and a note nobody expected.
  EXPECT_EQ(notes_of(mods.manager), expected);
  ASSERT_EQ(mods.manager.packages.size(), 1u);
  EXPECT_EQ(mods.manager.packages.count("good"), 1u);
}

TEST(ModCatalogueScan, InstalledCopyReplacesTheShippedOne) {
  ModsRoot mods;
  // Version 1.0.0 exists in both folders and 0.9.0 in the bundled one alone. The installed copy
  // wins version by version, not for the whole id, so two versions remain and 0.9.0 stays bundled.
  mods.put_bundled("pack", "1.0.0");
  mods.put_bundled("pack", "0.9.0");
  mods.put_installed("pack", "1.0.0");
  mods.scan_clean();
  const auto& versions = mods.manager.packages.at("pack");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions.at("1.0.0").origin, TrelvanV4::MOD_ORIGIN_INSTALLED);
  EXPECT_EQ(versions.at("1.0.0").directory, mods.root() / "installed" / "pack" / "1.0.0");
  EXPECT_EQ(versions.at("0.9.0").origin, TrelvanV4::MOD_ORIGIN_BUNDLED);
}

TEST(ModCatalogueScan, FollowsLinkedFolders) {
  ModsRoot mods;
  mods.put("elsewhere", "linked", "1.0.0", manifest("linked", "1.0.0"));
  fs::create_directories(mods.root() / "installed");
  // The package itself lies under "elsewhere", which is neither the bundled, the installed nor the
  // old packages folder, so the link is the way to it.
  fs::create_directory_symlink(mods.root() / "elsewhere" / "linked", mods.root() / "installed" / "linked");
  mods.scan_clean();
  EXPECT_EQ(mods.manager.packages.count("linked"), 1u);
}

TEST(ModCatalogueScan, AListingErrorFailsAndStopsBeforeTheInstalledFolder) {
  ModsRoot mods;
  // A plain file where the bundled folder belongs makes the listing fail. The bundled folder is
  // read first, so the valid installed package is not reached.
  write_file(mods.root() / "bundled", "not a folder");
  mods.put_installed("pack", "1.0.0");
  std::string error;
  EXPECT_FALSE(mods.manager.scan(&error));
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
  EXPECT_TRUE(mods.manager.packages.empty());
  // scan_root alone keeps what it stored before an error.
  std::string installed_error;
  // Scanning the installed folder by itself succeeds on the same manager, so the package was
  // absent above because of the early stop and not because of its own content.
  EXPECT_TRUE(mods.manager.scan_root(mods.manager.installed_root(), TrelvanV4::MOD_ORIGIN_INSTALLED,
                                     &installed_error));
  EXPECT_EQ(mods.manager.packages.count("pack"), 1u);
}

TEST(ModCatalogueFindSelected, NewestOrExactlyTheChosenVersion) {
  ModsRoot mods;
  // Versions are compared by number: 1.10.0 is newer than 1.9.0, although it sorts before it as
  // text. The same holds for rc.10 and rc.9 below.
  for (const char* v : {"1.10.0", "1.9.0", "1.0.0-beta"}) mods.put_installed("multi", v);
  for (const char* v : {"2.0.0-rc.10", "2.0.0-rc.9"}) mods.put_installed("rc", v);
  mods.put_installed("pre", "2.0.0-rc");
  // A release ranks above its own pre-release, so with no version chosen "pre" yields 2.0.0 and
  // not 2.0.0-rc.
  mods.put_installed("pre", "2.0.0");
  mods.scan_clean();
  // operator[] inserts the id with an empty version map, a state in which find_selected has to
  // return null instead of taking a last element.
  mods.manager.packages["hollow"];  // an id with no versions left
  struct Row {
    const char* id;
    // An empty text means that no version was chosen and the newest is wanted. Other texts must
    // equal a version exactly, so "1.9" does not find 1.9.0.
    const char* chosen;
    const char* found;  // nullptr: none
  };
  const Row rows[] = {
      {"multi", "", "1.10.0"},
      {"multi", "1.9.0", "1.9.0"},
      {"multi", "2.0.0", nullptr},  // no fall-back to another version
      {"multi", "1.9", nullptr},    // exact text only
      {"rc", "", "2.0.0-rc.10"},    // numeric identifiers by value
      {"rc", "2.0.0-rc.9", "2.0.0-rc.9"},
      {"pre", "", "2.0.0"},
      {"hollow", "", nullptr},
      {"absent", "", nullptr},
  };
  for (const Row& row : rows) {
    ModSelection selection;
    selection.version = row.chosen;
    const ModPackage* p = TrelvanV4::find_selected(mods.manager.packages, row.id, selection);
    if (row.found == nullptr) {
      EXPECT_EQ(p, nullptr) << row.id << " " << row.chosen;
    } else {
      ASSERT_NE(p, nullptr) << row.id << " " << row.chosen;
      EXPECT_EQ(p->version, row.found) << row.id << " " << row.chosen;
    }
  }
}

TEST(ModCatalogueMigration, VersionsAlreadyPresentAreDroppedAndTheOldFolderGoes) {
  ModsRoot mods;
  mods.put_bundled("shipped", "1.0.0");
  // The two copies of mine 1.0.0 differ in their description, which shows below that the installed
  // one was kept and not overwritten by the old one.
  mods.put_installed("mine", "1.0.0", "", "description = \"the installed copy\"\n");
  mods.put("packages", "shipped", "1.0.0", manifest("shipped", "1.0.0"));
  mods.put("packages", "mine", "1.0.0", manifest("mine", "1.0.0", "", "description = \"the old copy\"\n"));
  // A loose file in the old catalogue is not a version to migrate, and it must not keep the old
  // folder from being removed.
  write_file(mods.root() / "packages" / "stray.txt", "left by an old build");
  mods.scan_clean();
  EXPECT_FALSE(fs::exists(mods.root() / "packages"));
  EXPECT_EQ(mods.manager.packages.at("mine").at("1.0.0").description, "the installed copy");
  EXPECT_EQ(mods.manager.packages.at("shipped").at("1.0.0").origin, TrelvanV4::MOD_ORIGIN_BUNDLED);
}

TEST(ModCatalogueMigration, MovesOldVersionsIntoTheInstalledFolder) {
  ModsRoot mods;
  mods.put("packages", "old", "1.2.0", manifest("old", "1.2.0"));
  // A file in a subfolder shows that the whole version folder moves and not just its manifest.
  write_file(mods.root() / "packages" / "old" / "1.2.0" / "data" / "payload.bin", "payload");
  mods.scan_clean();
  EXPECT_FALSE(fs::exists(mods.root() / "packages"));
  EXPECT_EQ(read_file(mods.root() / "installed" / "old" / "1.2.0" / "data" / "payload.bin"), "payload");
  // The package is already in the catalogue after the scan that moved it, so migration has to run
  // before the installed folder is read.
  ASSERT_EQ(mods.manager.packages.count("old"), 1u);
  EXPECT_EQ(mods.manager.packages.at("old").at("1.2.0").origin, TrelvanV4::MOD_ORIGIN_INSTALLED);
}

TEST(ModCatalogueMigration, AFailedMoveLeavesTheOldFolderWithANote) {
  ModsRoot mods;
  mods.put("packages", "blocked", "1.0.0", manifest("blocked", "1.0.0"));
  mods.put("packages", "blocked", "2.0.0", manifest("blocked", "2.0.0"));
  mods.put("packages", "fine", "1.0.0", manifest("fine", "1.0.0"));
  // No version folder can be created under a plain file, so both versions of "blocked" fail to
  // move, while "fine" is unaffected.
  write_file(mods.root() / "installed" / "blocked", "a plain file where the id folder belongs");
  std::string error;
  ASSERT_TRUE(mods.manager.scan(&error)) << error;
  const fs::path legacy = mods.root() / "packages";
  std::error_code why;
  // Attempts the same folder creation to obtain the system's own message for the expected note. It
  // must fail, or there would be no reason to compare with.
  fs::create_directories(mods.manager.installed_root() / "blocked", why);
  ASSERT_TRUE(why);
  // The file in the way is listed as well, for the player to remove.
  EXPECT_EQ(mods.manager.scan_notes,
            (std::vector<std::string>{legacy.string() + ": could not migrate 2 package version(s) to " +
                                          mods.manager.installed_root().string() +
                                          "; the old catalog was left in place (" +
                                          (mods.manager.installed_root() / "blocked").string() + ": " +
                                          why.message() + ")",
                                      (mods.manager.installed_root() / "blocked").string() +
                                          ": a file, not a package folder"}));
  EXPECT_TRUE(fs::exists(legacy / "blocked" / "1.0.0" / "manifest.toml"));
  EXPECT_TRUE(fs::exists(legacy / "blocked" / "2.0.0" / "manifest.toml"));
  // What could move did move.
  EXPECT_FALSE(fs::exists(legacy / "fine" / "1.0.0"));
  EXPECT_EQ(mods.manager.packages.count("fine"), 1u);
}

// The installed folder on another file system, where a version folder cannot
// be renamed and is copied: a whole copy takes the version's place and the
// old one goes; a copy that stops part-way (here at a FIFO, which is never
// copied) leaves no version folder and no partial copy, says why, and the
// next start still finds the original whole (a partial copy at the version's
// name once counted as migrated and the original was removed).
TEST(ModCatalogueMigration, ACopyAcrossFileSystemsIsWholeOrAbsent) {
  struct stat shm {};
  if (stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no /dev/shm";
  // A copy that stops says the system's own reason: the library's copy
  // called a write cut short by a full disk an I/O error.
  struct Row {
    const char* what;
    bool stops;
    bool pipe;          // a FIFO among the files stops the copy
    // The limit of 4096 lies below the 8192 bytes of large.bin, so writing that file fails
    // half-way through.
    rlim_t file_limit;  // writes past this many bytes of a file fail (0: none)
    // Text the note must contain. The full-file case runs from the version folder's name to the
    // closing bracket, so the reason must be the system's text and nothing more.
    std::string reason = {};
  } rows[] = {{"the copy completes", false, false, 0},
              {"the copy stops part-way at a FIFO", true, true, 0, "data/pipe"},
              {"the copy stops part-way at a full file", true, false, 4096,
               "1.2.0: " + std::string(std::strerror(EFBIG)) + ")"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ModsRoot mods;
    fs::create_directories(mods.root());
    struct stat here {};
    ASSERT_EQ(stat(mods.root().c_str(), &here), 0);
    // Within one file system a rename would succeed and the copy would not be exercised.
    if (here.st_dev == shm.st_dev) GTEST_SKIP() << "/dev/shm is the same file system as the temporary folder";
    std::string other = "/dev/shm/mods-installed-XXXXXX";
    ASSERT_NE(mkdtemp(other.data()), nullptr);
    // Serves as a scope guard: the folder lies outside the mods root and is removed even when an
    // ASSERT leaves the test early. `other` is declared before the guard, so it still exists when
    // the deleter reads it.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> remove_other(
        &other, [](const std::string* p) { fs::remove_all(*p); });
    fs::create_directory_symlink(other, mods.root() / "installed");
    const fs::path legacy = mods.root() / "packages";
    mods.put("packages", "old", "1.2.0", manifest("old", "1.2.0"));
    write_file(legacy / "old" / "1.2.0" / "data" / "payload.bin", "payload");
    write_file(legacy / "old" / "1.2.0" / "data" / "large.bin", std::string(8192, 'l'));
    if (row.pipe) {
      ASSERT_EQ(mkfifo((legacy / "old" / "1.2.0" / "data" / "pipe").c_str(), 0600), 0);
    }
    // The second start runs on what the first one left. A failed migration must fail again in the
    // same way with the original whole, and a completed one must stay complete without a note.
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start == 0 ? "first start" : "next start");
      std::string error;
      rlimit saved {};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
      // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With
      // the signal ignored, the write fails with EFBIG instead.
      const auto saved_signal = signal(SIGXFSZ, SIG_IGN);
      if (row.file_limit) {
        rlimit small = saved;
        // The hard limit stays as it was, so the process may raise the soft one again afterwards.
        small.rlim_cur = row.file_limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      }
      const bool scanned = mods.manager.scan(&error);
      // Limit and signal apply to the whole process, so they are put back before the scan's result
      // is checked; an ASSERT that returned first would leave them in force for later tests.
      setrlimit(RLIMIT_FSIZE, &saved);
      signal(SIGXFSZ, saved_signal);
      ASSERT_TRUE(scanned) << error;
      std::vector<std::string> in_id;
      std::error_code ec;
      // With the error code a missing "old" folder gives an empty listing instead of an exception.
      // Listing the entries, rather than asking for 1.2.0, also finds a partial copy under another
      // name.
      for (const auto& e : fs::directory_iterator(fs::path(other) / "old", ec)) in_id.push_back(e.path().filename());
      if (!row.stops) {
        EXPECT_EQ(in_id, std::vector<std::string>{"1.2.0"});
        EXPECT_EQ(read_file(fs::path(other) / "old" / "1.2.0" / "data" / "payload.bin"), "payload");
        EXPECT_FALSE(fs::exists(legacy));
        EXPECT_EQ(mods.manager.packages.count("old"), 1u);
        EXPECT_TRUE(mods.manager.scan_notes.empty());
        continue;
      }
      EXPECT_TRUE(in_id.empty()) << in_id.front();
      EXPECT_EQ(read_file(legacy / "old" / "1.2.0" / "data" / "payload.bin"), "payload");
      EXPECT_TRUE(fs::exists(legacy / "old" / "1.2.0" / "manifest.toml"));
      // A version still waiting in the old folder is not loaded from there; it is missing from the
      // catalogue until it has moved.
      EXPECT_EQ(mods.manager.packages.count("old"), 0u);
      ASSERT_EQ(mods.manager.scan_notes.size(), 1u);
      EXPECT_NE(mods.manager.scan_notes[0].find(": could not migrate 1 package version(s) to "), std::string::npos);
      // The bracket opens with the destination of the failed move, so the note says which version
      // stopped it as well as why.
      EXPECT_NE(mods.manager.scan_notes[0].find("(" + (mods.manager.installed_root() / "old" / "1.2.0").string() +
                                                ": "),
                std::string::npos)
          << mods.manager.scan_notes[0];
      EXPECT_NE(mods.manager.scan_notes[0].find(row.reason), std::string::npos) << mods.manager.scan_notes[0];
      // Listed for the page as well, naming no version to remove.
      ASSERT_EQ(mods.manager.load_failures.size(), 1u);
      EXPECT_EQ(mods.manager.load_failures[0].reason, mods.manager.scan_notes[0]);
      EXPECT_EQ(mods.manager.load_failures[0].directory, legacy);
      // Joining the two texts checks both at once: the result is empty just when id and version
      // are both empty.
      EXPECT_EQ(mods.manager.load_failures[0].id + mods.manager.load_failures[0].version, "");
    }
  }
}

TEST(ModCatalogueDeveloperChannel, ABuildWithoutItDropsDeveloperFeatures) {
  ModsRoot mods;
  const std::string dev = "[[feature]]\nid = \"dev\"\nname = \"Dev\"\nchannel = \"developer\"\n";
  // Both features own an option, a resource and a requirement, and "dev" also requires "main".
  // What is left after the scan therefore shows, for each of these kinds, whether entries are
  // dropped by their owner.
  mods.put_installed("mixed", "1.0.0",
                     feature("main") + dev + int_option("main", "a", 0, 9, 1) + int_option("dev", "d", 0, 9, 1) +
                         resource("dev", "tool", "file") + resource("main", "art", "file") +
                         requires_feature("dev", "main") + requirement("dev", "other", "x") +
                         requirement("main", "other", "y"));
  mods.put_installed("devonly", "1.0.0", dev);
  // Has to be set before the scan, because the features are dropped while packages are being
  // loaded.
  mods.manager.developer_channel_available = false;
  mods.scan_clean();
  EXPECT_EQ(mods.manager.packages.count("devonly"), 0u);  // nothing left: skipped without a note
  const ModPackage& p = mods.manager.packages.at("mixed").at("1.0.0");
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "main");
  ASSERT_EQ(p.options.size(), 1u);
  EXPECT_EQ(p.options[0].id, "a");
  ASSERT_EQ(p.resources.size(), 1u);
  EXPECT_EQ(p.resources[0].id, "art");
  // The one constraint belonged to "dev", so it goes with it, although the feature it names,
  // "main", stays.
  EXPECT_TRUE(p.constraints.empty());
  ASSERT_EQ(p.requirements.size(), 1u);
  EXPECT_EQ(p.requirements[0].requires_feature, "y");
  // Targets belong to the package and not to a feature, so they survive.
  EXPECT_EQ(p.targets.size(), 1u);
}

TEST(ModCatalogueDeveloperChannel, StripKeepsOrderAndWhatNoFeatureOwns) {
  ModPackage p;
  // Developer features stand between and after the others, so a removal that skipped or reordered
  // neighbours would show.
  p.features = {{.id = "a"}, {.id = "dev1", .channel = TrelvanV4::MOD_CHANNEL_DEVELOPER}, {.id = "b"},
                {.id = "dev2", .channel = TrelvanV4::MOD_CHANNEL_DEVELOPER}};
  p.options = {{.feature = "dev1", .id = "x"}, {.feature = "b", .id = "y"}, {.feature = "a", .id = "z"}};
  p.patches.resize(2);
  p.patches[0].feature = "dev2";
  p.patches[1].feature = "a";
  p.overlays.resize(1);
  p.overlays[0].feature = "dev1";
  p.plugins = {{.feature = "b", .id = "p1"}, {.feature = "dev2", .id = "p2"}};
  p.dependencies = {{.id = "dep"}};
  p.conflicts = {"enemy"};
  p.derived_discs.resize(1);
  ASSERT_TRUE(TrelvanV4::strip_developer_features(p));
  ASSERT_EQ(p.features.size(), 2u);
  EXPECT_EQ(p.features[0].id, "a");
  EXPECT_EQ(p.features[1].id, "b");
  ASSERT_EQ(p.options.size(), 2u);
  // The options keep their own order, y before z, although their features are listed the other way
  // round, a before b.
  EXPECT_EQ(p.options[0].id, "y");
  EXPECT_EQ(p.options[1].id, "z");
  ASSERT_EQ(p.patches.size(), 1u);
  EXPECT_EQ(p.patches[0].feature, "a");
  EXPECT_TRUE(p.overlays.empty());
  ASSERT_EQ(p.plugins.size(), 1u);
  EXPECT_EQ(p.plugins[0].id, "p1");
  // Dependencies, conflicts and derived discs name no owning feature here, so stripping leaves
  // them alone.
  EXPECT_EQ(p.dependencies.size(), 1u);
  EXPECT_EQ(p.conflicts.size(), 1u);
  EXPECT_EQ(p.derived_discs.size(), 1u);

  ModPackage only_dev;
  only_dev.features = {{.id = "d", .channel = TrelvanV4::MOD_CHANNEL_DEVELOPER}};
  // False tells the caller that no feature is left, and so does a package that had none to begin
  // with, as checked below. This is the case in which the scan above skipped "devonly".
  EXPECT_FALSE(TrelvanV4::strip_developer_features(only_dev));
  ModPackage none;
  EXPECT_FALSE(TrelvanV4::strip_developer_features(none));
}

TEST(ModCatalogueRoot, SetRootEmptiesEverythingButTheNotes) {
  ModsRoot mods;
  mods.put_installed("pack", "1.0.0", "", "description = \"x\"\n");
  // The folder says 1.0.0 and the manifest 1.0.1, which leaves the single note that has to outlive
  // set_root.
  mods.put("installed", "bad", "1.0.0", manifest("bad", "1.0.1"));
  ASSERT_TRUE(mods.manager.scan(nullptr));
  mods.manager.selections["pack"].enabled = true;
  mods.manager.shared_sources["src"] = "/media/disc.bin";
  mods.manager.developer_channel_available = false;
  const fs::path other = mods.scratch("other");
  mods.manager.set_root(other);
  EXPECT_EQ(mods.manager.root, other);
  EXPECT_EQ(mods.manager.installed_root(), other / "installed");
  EXPECT_TRUE(mods.manager.packages.empty());
  EXPECT_TRUE(mods.manager.selections.empty());
  EXPECT_TRUE(mods.manager.shared_sources.empty());
  EXPECT_EQ(mods.manager.scan_notes.size(), 1u);
  // The channel setting is kept as well. A fresh manager starts with true, so the false seen here
  // is the value set above and not a default.
  EXPECT_FALSE(mods.manager.developer_channel_available);
  const ModPackageManager fresh(other);
  EXPECT_TRUE(fresh.developer_channel_available);
  EXPECT_EQ(fresh.root, other);
}

TEST(ModCatalogueScan, RescanKeepsSelectionsAndSources) {
  ModsRoot mods;
  mods.put_installed("pack", "1.0.0");
  mods.scan_clean();
  mods.manager.selections["pack"].version = "1.0.0";
  mods.manager.shared_sources["src"] = "/x";
  // A newer version appears between the scans. The catalogue gains it, but the selection must stay
  // at 1.0.0 and not move on to 2.0.0.
  mods.put_installed("pack", "2.0.0");
  mods.scan_clean();
  EXPECT_EQ(mods.manager.packages.at("pack").size(), 2u);
  EXPECT_EQ(mods.manager.selections.at("pack").version, "1.0.0");
  EXPECT_EQ(mods.manager.shared_sources.size(), 1u);
}

}  // namespace
