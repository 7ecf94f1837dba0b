// Package archive installation over archives made at test time: Info-ZIP zip
// archives (compared with what unzip extracts), Python zipfile archives, and
// copies with single ZIP fields patched, one row per refusal. After every
// refusal the mods root and the catalogue are as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "core/checksums.h"
#include "mods/manifest_test_support.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_zip_archive.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using TrelvanV4::ModPackage;
using TrelvanV4::ModPackageManager;
using TrelvanV4::ZipEntry;

// Made once per program by fixtures/make_package_archives.py; the folder goes
// away with the program.
struct Archives {
  test_support::TempDir dir{"skarvel-archives"};
  bool made = false;
  Archives() {
    const fs::path script = fs::path(test_paths::source_dir()) / "mods" / "fixtures" / "make_package_archives.py";
    made = config_test::run_python({script.string(), (dir.path() / "out").string()}, dir.path() / "log.txt") == 0;
  }
  fs::path archive(const std::string& name) const { return dir.path() / "out" / "archives" / (name + ".zip"); }
  fs::path unzipped(const std::string& name) const { return dir.path() / "out" / "unzipped" / name; }
};

const Archives& archives() {
  static const Archives a;
  return a;
}

// The text the generator repeats, and the 3000 bytes of it most archives hold.
std::string text_data(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "the package holds a manifest, textures and overlays\n";
  return text.substr(0, bytes);
}

// Every item under `root` with its kind and, for files, size and CRC-32:
// equal listings mean equal trees.
std::string listing(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return "<none>";
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      lines.push_back(rel + " link");
    } else if (it->is_directory()) {
      lines.push_back(rel + "/");
    } else {
      const std::string data = config_test::read_file(it->path());
      lines.push_back(rel + " " + std::to_string(data.size()) + " " +
                      std::to_string(crc32_compute(data.data(), data.size())));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string catalogue(const ModPackageManager& manager) {
  std::string out;
  for (const auto& [id, versions] : manager.packages) {
    for (const auto& [version, package] : versions) {
      out += id + " " + version + " " + package.directory.string() + " " + std::to_string(package.origin) + "\n";
    }
  }
  return out;
}

// One mods root in a private temporary folder.
struct ModsRoot {
  test_support::TempDir dir{"skarvel-mods"};
  ModPackageManager manager{dir.path() / "mods"};
  std::string id = "unset";
  std::string version = "unset";
  std::string error;
  bool install(const std::string& name) { return manager.install_archive(archives().archive(name), &id, &version, &error); }
  fs::path root() const { return manager.root; }
  fs::path staging() const { return manager.root / ".staging"; }
  fs::path installed(const std::string& rel = "") const {
    return rel.empty() ? manager.installed_root() : manager.installed_root() / rel;
  }
};

class ModArchiveInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(archives().made) << "python3 could not make the archives"; }
};

// ---------------------------------------------------------------------------
// The ZIP reading on its own.

TEST_F(ModArchiveInstall, EndRecordSearch) {
  const auto with_signature_at = [](size_t size, std::vector<size_t> offsets) {
    std::vector<uint8_t> b(size, 'c');
    for (size_t at : offsets) {
      b[at] = 0x50;
      b[at + 1] = 0x4B;
      b[at + 2] = 0x05;
      b[at + 3] = 0x06;
    }
    return b;
  };
  struct Row {
    const char* name;
    std::vector<uint8_t> archive;
    bool found;
    size_t offset;
  };
  const size_t big = 22 + 65535 + 100;
  const std::vector<Row> rows = {
      {"an end record alone", with_signature_at(22, {0}), true, 0},
      {"21 bytes", with_signature_at(21, {0}), false, 0},
      {"nothing", {}, false, 0},
      {"a record with no comment", with_signature_at(big, {big - 22}), true, big - 22},
      {"a 65535-byte comment", with_signature_at(big, {big - 22 - 65535}), true, big - 22 - 65535},
      {"a 65536-byte comment", with_signature_at(big, {big - 22 - 65536}), false, 0},
      {"the nearest the end wins", with_signature_at(big, {big - 22 - 500, big - 22 - 100}), true, big - 22 - 100},
      {"a signature within the last 21 bytes is not one", with_signature_at(big, {big - 21}), false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t offset = 12345;
    EXPECT_EQ(TrelvanV4::zip_find_end_record(row.archive, offset), row.found);
    if (row.found) {
      EXPECT_EQ(offset, row.offset);
    }
  }
}

TEST_F(ModArchiveInstall, CentralDirectoryEntries) {
  std::vector<uint8_t> bytes;
  std::vector<ZipEntry> entries;
  std::string error;
  ASSERT_TRUE(TrelvanV4::read_file(archives().archive("zip_default"), bytes, &error)) << error;
  ASSERT_TRUE(TrelvanV4::zip_read_entries(bytes, entries, &error)) << error;
  std::map<std::string, ZipEntry> by_name;
  for (const ZipEntry& e : entries) by_name[e.name] = e;
  ASSERT_EQ(by_name.count("docs/"), 1u);
  EXPECT_TRUE(by_name["docs/"].directory);
  const ZipEntry readme = by_name["docs/readme.txt"];
  const std::string text = text_data(20800);
  EXPECT_FALSE(readme.directory);
  EXPECT_EQ(readme.method, 8);
  EXPECT_EQ(readme.uncompressed_size, text.size());
  EXPECT_LT(readme.compressed_size, readme.uncompressed_size);
  EXPECT_EQ(readme.crc32, crc32_compute(text.data(), text.size()));
  EXPECT_EQ(by_name["data/noise.bin"].method, 0);  // does not compress: stored
  std::vector<uint8_t> data;
  ASSERT_TRUE(TrelvanV4::zip_entry_data(bytes, readme, data, &error)) << error;
  EXPECT_EQ(std::string(data.begin(), data.end()), text);

  ASSERT_TRUE(TrelvanV4::read_file(archives().archive("py_backslash"), bytes, &error));
  ASSERT_TRUE(TrelvanV4::zip_read_entries(bytes, entries, &error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "data/sub/file.txt");

  // An archive that cannot be read on (a file cut short while it is read)
  // stops its entry at the failed read: the pieces handed on stop there.
  struct CutShort final : TrelvanV4::ZipBytes {
    TrelvanV4::ZipMemory whole;
    uint64_t readable;
    CutShort(const std::vector<uint8_t>& b, uint64_t r) : whole(b), readable(r) {}
    uint64_t size() const override { return whole.size(); }
    bool read(uint64_t offset, void* to, size_t n) override {
      return offset + n <= readable && whole.read(offset, to, n);
    }
    std::string name() const override { return "cut.zip"; }
  };
  ASSERT_TRUE(TrelvanV4::read_file(archives().archive("py_big"), bytes, &error));
  ASSERT_TRUE(TrelvanV4::zip_read_entries(bytes, entries, &error)) << error;
  for (const char* name : {"big/stored.bin", "big/deflated.bin"}) {
    SCOPED_TRACE(name);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == name; });
    ASSERT_NE(entry, entries.end());
    CutShort cut(bytes, entry->local_header_offset + entry->compressed_size / 2);
    size_t handed = 0;
    error.clear();
    EXPECT_FALSE(TrelvanV4::zip_entry_stream(cut, *entry, [&](const uint8_t*, size_t n) {
      handed += n;
      return true;
    }, &error));
    EXPECT_EQ(error, "cannot read cut.zip");
    EXPECT_GT(handed, 0u);
    EXPECT_LT(handed, entry->uncompressed_size);
  }

  ASSERT_TRUE(TrelvanV4::read_file(archives().archive("py_empty"), bytes, &error));
  ASSERT_EQ(bytes.size(), 22u);
  entries.resize(3);
  EXPECT_TRUE(TrelvanV4::zip_read_entries(bytes, entries, &error)) << error;
  EXPECT_TRUE(entries.empty());
  bytes.pop_back();
  EXPECT_FALSE(TrelvanV4::zip_read_entries(bytes, entries, &error));
  EXPECT_EQ(error, "not a ZIP archive");
}

// ---------------------------------------------------------------------------
// Installs.

// Info-ZIP archives install the tree unzip extracts, and so do entries
// larger than the installer's pieces (stored, and deflated to more than one).
TEST_F(ModArchiveInstall, InfoZipArchivesInstallWhatUnzipExtracts) {
  for (const char* name :
       {"zip_default", "zip_store", "zip_best", "zip_no_folders", "zip_pipe", "zip_comment", "py_big"}) {
    SCOPED_TRACE(name);
    ModsRoot mods;
    ASSERT_TRUE(mods.install(name)) << mods.error;
    EXPECT_EQ(mods.id, "demo");
    EXPECT_EQ(mods.version, "1.0.0");
    const fs::path target = mods.installed("demo/1.0.0");
    const fs::path diff_out = mods.dir.path() / "diff.txt";
    EXPECT_EQ(test_files::run_program({"/usr/bin/diff", "-r", target.string(), archives().unzipped(name).string()},
                                      diff_out),
              0)
        << config_test::read_file(diff_out);
    EXPECT_EQ(listing(target), listing(archives().unzipped(name)));
    EXPECT_EQ(catalogue(mods.manager), "demo 1.0.0 " + target.string() + " 1\n");
    EXPECT_EQ(mods.manager.packages["demo"]["1.0.0"].features.size(), 1u);
    EXPECT_EQ(listing(mods.staging()), "");  // the staging root stays, empty
  }
}

struct InstalledRow {
  const char* archive;
  std::vector<std::pair<std::string, std::string>> files;  // path below the package folder, contents
  std::vector<std::string> absent;
};

TEST_F(ModArchiveInstall, ArchivesThatInstall) {
  const std::string data = text_data(3000);
  const std::string long_name = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(110, 'f');
  const std::vector<InstalledRow> rows = {
      {"py_basic", {{"data.txt", data}}, {}},
      {"py_backslash", {{"data/sub/file.txt", data}}, {"data\\sub\\file.txt"}},
      {"py_dot_names", {{"ok/x", "x"}, {"ok/y", "y"}, {"b", "b"}}, {"a"}},
      {"py_zip64", {{"data.txt", data}}, {}},
      {"py_repeated", {{"data.txt", "later"}}, {}},
      {"py_comment", {}, {}},
      {"py_name_512", {{long_name, "long"}}, {}},
      {"py_directory_to_end", {{"data.txt", data}}, {}},
      {"py_comment_field_to_end", {{"data.txt", data}}, {}},
      {"py_4096_entries", {{"many/0000", ""}, {"many/4094", ""}}, {"many/4095"}},
      // A symbolic link is stored as its text and installed as a plain file.
      {"zip_symlink", {{"link", "target.txt"}, {"target.txt", "target data\n"}}, {}},
  };
  for (const InstalledRow& row : rows) {
    SCOPED_TRACE(row.archive);
    ModsRoot mods;
    ASSERT_TRUE(mods.install(row.archive)) << mods.error;
    const fs::path target = mods.installed("demo/1.0.0");
    EXPECT_TRUE(fs::exists(target / "manifest.toml"));
    for (const auto& [path, contents] : row.files) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / path))) << path;
      EXPECT_EQ(config_test::read_file(target / path), contents) << path;
    }
    for (const std::string& path : row.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(target / path))) << path;
  }
}

struct RefusalRow {
  const char* archive;
  std::string message;
  bool before_writing;  // refused before the staging root is made
};

TEST_F(ModArchiveInstall, RefusalsLeaveEverythingAsItWas) {
  const std::string long_name = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(111, 'f');
  const std::vector<RefusalRow> rows = {
      {"py_short", "not a ZIP archive", true},
      {"py_comment_too_far", "ZIP end record is missing", true},
      {"py_4097_entries", "ZIP central directory is invalid", true},
      {"py_directory_past_end", "ZIP central directory is invalid", true},
      {"py_record_signature", "ZIP entry record is invalid", true},
      {"py_one_entry_too_many", "ZIP entry record is invalid", true},
      {"zip_encrypted", "encrypted ZIP entries are not supported", true},
      {"py_encrypted_flag", "encrypted ZIP entries are not supported", true},
      {"zip_bzip2", "ZIP compression method is not supported", true},
      {"py_lzma", "ZIP compression method is not supported", true},
      {"py_method_99", "ZIP compression method is not supported", true},
      {"py_comment_field_past_end", "ZIP entry name is truncated", true},
      {"py_unsafe_parent", "unsafe ZIP path: ../evil", true},
      {"py_unsafe_absolute", "unsafe ZIP path: /abs", true},
      {"py_unsafe_backslash_start", "unsafe ZIP path: /abs", true},
      {"py_unsafe_drive", "unsafe ZIP path: C:x", true},
      {"py_unsafe_dot", "unsafe ZIP path: .", true},
      {"py_unsafe_dot_folder", "unsafe ZIP path: ./", true},
      {"py_unsafe_climb", "unsafe ZIP path: a/../../b", true},
      {"py_unsafe_trailing_dot", "unsafe ZIP path: a/.", true},
      {"py_unsafe_trailing_slashes", "unsafe ZIP path: a//", true},
      // Names are quoted with control bytes blanked and cut after 120 bytes.
      {"py_unsafe_nul", "unsafe ZIP path: ok name", true},
      {"py_unsafe_escape", "unsafe ZIP path: / [2J  fake line", true},
      {"py_name_513", "unsafe ZIP path: " + long_name.substr(0, 120) + "...", true},
      {"py_sizes_over_limit", "expanded archive exceeds the size limit", true},
      {"py_empty", "archive root does not contain manifest.toml", true},
      {"py_manifest_in_folder", "archive root does not contain manifest.toml", true},
      {"py_manifest_folder", "archive root does not contain manifest.toml", true},
      // Which of two is the package's cannot be told: neither is taken.
      {"py_two_manifests", "archive root holds manifest.toml 2 times: it cannot be told which is the package's", true},
      {"py_local_offset_wrap", "ZIP local entry is invalid", false},
      {"py_local_signature", "ZIP local entry is invalid", false},
      {"py_payload_past_end", "ZIP entry payload is invalid", false},
      // The payload may reach the archive's last byte (then the CRC fails).
      {"py_payload_to_end", "ZIP entry checksum failed: data.txt", false},
      {"py_stored_sizes_differ", "stored ZIP entry has inconsistent size", false},
      {"py_deflate_one_more", "cannot inflate ZIP entry: data.txt", false},
      {"py_deflate_one_less", "cannot inflate ZIP entry: data.txt", false},
      // At the size limit the walk accepts; the entry then fails to expand.
      {"py_sizes_at_limit", "cannot inflate ZIP entry: data.txt", false},
      {"py_bad_crc", "ZIP entry checksum failed: data.txt", false},
      {"py_bad_crc_long_name", "ZIP entry checksum failed: " + long_name.substr(0, 120) + "...", false},
      // Entries larger than a piece are refused after pieces of them (and of
      // the entries before them) were written: the staging folder goes.
      {"py_big_stored_bad_crc", "ZIP entry checksum failed: big/stored.bin", false},
      {"py_big_deflated_bad_crc", "ZIP entry checksum failed: big/deflated.bin", false},
      {"py_big_deflated_cut", "cannot inflate ZIP entry: big/deflated.bin", false},
      {"py_big_stored_cut", "ZIP entry payload is invalid", false},
  };
  // A mods root already holding another package.
  ModsRoot shared;
  ASSERT_TRUE(shared.install("py_other_package")) << shared.error;
  const std::string tree_before = listing(shared.root());
  const std::string catalogue_before = catalogue(shared.manager);
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.archive);
    ModsRoot fresh;
    EXPECT_FALSE(fresh.install(row.archive));
    EXPECT_EQ(fresh.error, row.message);
    EXPECT_EQ(fresh.id, "unset");
    EXPECT_EQ(fresh.version, "unset");
    EXPECT_EQ(listing(fresh.root()), row.before_writing ? "<none>" : ".staging/\n");
    EXPECT_TRUE(fresh.manager.packages.empty());

    shared.error.clear();
    EXPECT_FALSE(shared.install(row.archive));
    EXPECT_EQ(shared.error, row.message);
    EXPECT_EQ(listing(shared.root()), tree_before);
    EXPECT_EQ(catalogue(shared.manager), catalogue_before);
  }
}

TEST_F(ModArchiveInstall, AMissingArchiveIsNamed) {
  ModsRoot mods;
  const fs::path missing = mods.dir.path() / "missing.tarrow";
  EXPECT_FALSE(mods.manager.install_archive(missing, nullptr, nullptr, &mods.error));
  EXPECT_EQ(mods.error, "cannot open " + missing.string());
  EXPECT_FALSE(fs::exists(mods.root()));
}

// Failures of the file system name the step and end with the system's reason.
struct SystemFailureRow {
  const char* name;
  const char* archive;
  std::function<void(const ModsRoot&)> prepare;
  std::string message;  // the step's text, or the whole message when `exact`
  bool exact;
  std::string listing_after;  // of the mods root, when it is a folder
};

TEST_F(ModArchiveInstall, FileSystemFailuresNameTheStep) {
  const std::vector<SystemFailureRow> rows = {
      {"the mods root is a file", "py_basic", [](const ModsRoot& m) { config_test::write_file(m.root(), "x"); },
       "cannot create install staging root: ", false, ""},
      {"a file, then an entry below it", "py_file_then_folder", nullptr,
       "cannot create archive parent directory: ", false, ".staging/\n"},
      {"a file, then a folder below it", "py_folder_below_file", nullptr, "cannot create archive directory: ", false,
       ".staging/\n"},
      {"a folder, then a file of its name", "py_file_over_folder", nullptr, "cannot extract archive entry: x", true,
       ".staging/\n"},
      // A file where the package's own folder belongs is set aside (the scan
      // lists it); one where the installed folder belongs is not.
      {"the installed folder is a file", "py_basic",
       [](const ModsRoot& m) { config_test::write_file(m.root() / "installed", "x"); },
       "cannot create package directory: ", false, ".staging/\ninstalled 1 2363233923\n"},
  };
  for (const SystemFailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    ModsRoot mods;
    if (row.prepare) row.prepare(mods);
    EXPECT_FALSE(mods.install(row.archive));
    if (row.exact) {
      EXPECT_EQ(mods.error, row.message);
    } else {
      EXPECT_EQ(mods.error.rfind(row.message, 0), 0u) << mods.error;
      EXPECT_GT(mods.error.size(), row.message.size()) << "no reason given";
    }
    if (fs::is_directory(mods.root())) {
      EXPECT_EQ(listing(mods.root()), row.listing_after);
    }
    EXPECT_TRUE(mods.manager.packages.empty());
  }
}

TEST_F(ModArchiveInstall, InstallingAVersionTwice) {
  ModsRoot mods;
  ASSERT_TRUE(mods.install("py_basic")) << mods.error;
  const std::string tree = listing(mods.root());
  const std::string cat = catalogue(mods.manager);
  // The same archive, and another archive of the same id and version.
  for (const char* again : {"py_basic", "py_demo_again"}) {
    SCOPED_TRACE(again);
    EXPECT_FALSE(mods.install(again));
    EXPECT_EQ(mods.error, "package version is already installed");
    EXPECT_EQ(listing(mods.root()), tree);
    EXPECT_EQ(catalogue(mods.manager), cat);
  }
  // What stands at the version's place but was not loaded is replaced by the
  // same archive installed again; a link there is moved, never followed.
  const fs::path target = mods.installed("demo/1.0.0");
  const fs::path outside = mods.dir.path() / "outside";
  config_test::write_file(outside / "manifest.toml", "a folder the player keeps elsewhere");
  const std::string outside_tree = listing(outside);
  const struct {
    const char* label;
    std::function<void()> occupy;
  } rows[] = {
      {"a manifest that no longer reads", [&] { config_test::write_file(target / "manifest.toml", "format_version = 0\n"); }},
      {"a link to a folder elsewhere", [&] { fs::remove_all(target); fs::create_directory_symlink(outside, target); }},
      {"a file", [&] { fs::remove_all(target); config_test::write_file(target, "not a folder"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.occupy();
    ASSERT_TRUE(mods.manager.scan(&mods.error)) << mods.error;
    EXPECT_TRUE(mods.manager.packages.empty());
    ASSERT_TRUE(mods.install("py_basic")) << mods.error;
    EXPECT_EQ(listing(mods.root()), tree);
    EXPECT_EQ(catalogue(mods.manager), cat);
    EXPECT_TRUE(mods.manager.load_failures.empty());
    EXPECT_EQ(listing(outside), outside_tree);
  }
}

fs::path staging_folder_of(const ModsRoot& mods, const std::string& archive) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(TrelvanV4::read_file(archives().archive(archive), bytes, nullptr));
  return mods.staging() / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
}

// What a crashed install leaves in the staging root is cleared by the next
// install of any archive, never followed; nothing outside goes with it.
TEST_F(ModArchiveInstall, LeftoverStagingPathIsClearedAtTheNextInstall) {
  struct Row {
    const char* name;
    std::string archive;  // whose staging path the leftover takes
    std::function<void(const fs::path& leftover, const fs::path& outside)> leave;
  };
  auto half_extracted = [](const fs::path& leftover, const fs::path&) {
    config_test::write_file(leftover / "deep" / "partial.bin", "left by an interrupted run");
  };
  const Row rows[] = {
      {"a half-extracted folder of the same archive", "py_basic", half_extracted},
      {"a half-extracted folder of an archive never retried", "py_other_package", half_extracted},
      {"a file", "py_basic", [](const fs::path& leftover, const fs::path&) { config_test::write_file(leftover, "x"); }},
      {"a link to a folder outside", "py_other_package",
       [](const fs::path& leftover, const fs::path& outside) { fs::create_directory_symlink(outside, leftover); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ModsRoot mods;
    const fs::path outside = mods.dir.path() / "outside";
    config_test::write_file(outside / "keep.txt", "not the installer's");
    const fs::path leftover = staging_folder_of(mods, row.archive);
    fs::create_directories(leftover.parent_path());
    row.leave(leftover, outside);
    ASSERT_TRUE(mods.install("py_basic")) << mods.error;
    EXPECT_EQ(listing(mods.staging()), "");
    EXPECT_EQ(mods.manager.packages.count("demo"), 1u);
    EXPECT_EQ(listing(outside), "keep.txt 19 " + std::to_string(crc32_compute("not the installer's", 19)) + "\n");
  }
}

// A staging folder another run holds locked is in use, not stale: refused
// and left alone; other archives still install.
TEST_F(ModArchiveInstall, StagingFolderInUseBlocksTheSameArchive) {
  ModsRoot mods;
  const fs::path busy = staging_folder_of(mods, "py_basic");
  config_test::write_file(busy / "partial.bin", "being written");
  const int fd = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A lock taken through another open file description, as another process's would be.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(mods.install("py_basic"));
  EXPECT_EQ(mods.error, "this archive is being installed by another run; staging path " + busy.string());
  EXPECT_EQ(config_test::read_file(busy / "partial.bin"), "being written");
  EXPECT_FALSE(fs::exists(mods.installed()));
  ASSERT_TRUE(mods.install("py_other_package")) << mods.error;
  EXPECT_EQ(config_test::read_file(busy / "partial.bin"), "being written");
  ::close(fd);
  ASSERT_TRUE(mods.install("py_basic")) << mods.error;
  EXPECT_EQ(listing(mods.staging()), "");
}

TEST_F(ModArchiveInstall, RefusedManifestsCreateNothingOutsideTheRoot) {
  for (const char* name : {"py_bad_version", "py_bad_manifest"}) {
    SCOPED_TRACE(name);
    ModsRoot mods;
    EXPECT_FALSE(mods.install(name));
    // The manifest reader's message, naming the staged manifest.
    const std::string staged = (mods.staging() / "install-").string();
    EXPECT_EQ(mods.error.rfind(staged, 0), 0u) << mods.error;
    EXPECT_NE(mods.error.find("/manifest.toml: "), std::string::npos) << mods.error;
    EXPECT_EQ(listing(mods.dir.path()), "mods/\nmods/.staging/\n");
    EXPECT_TRUE(mods.manager.packages.empty());
  }
}

// Each manifest that crashed or stalled the TOML library is the install's
// refusal, naming the staged manifest; the mods root and the catalogue stay
// as they were.
TEST_F(ModArchiveInstall, HostileManifestsAreRefused) {
  ModsRoot mods;
  ASSERT_TRUE(mods.install("py_other_package")) << mods.error;
  const std::string tree_before = listing(mods.root());
  const std::string catalogue_before = catalogue(mods.manager);
  int n = 0;
  for (const manifest_test::HostileManifest& h : manifest_test::hostile_manifests()) {
    SCOPED_TRACE(h.label);
    const std::string tag = std::to_string(n++);
    const fs::path manifest = mods.dir.path() / ("tree" + tag) / "manifest.toml";
    config_test::write_file(manifest, h.text);
    const fs::path archive = mods.dir.path() / ("hostile" + tag + ".tarrow");
    ASSERT_EQ(test_files::run_program({"/usr/bin/zip", "-q", "-j", archive.string(), manifest.string()},
                                      mods.dir.path() / "zip.log"),
              0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(TrelvanV4::read_file(archive, bytes, nullptr));
    const fs::path staged =
        mods.staging() / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size()))) / "manifest.toml";
    mods.error.clear();
    EXPECT_FALSE(mods.manager.install_archive(archive, &mods.id, &mods.version, &mods.error));
    EXPECT_EQ(mods.error, staged.string() + ": " + h.reason);
    EXPECT_EQ(listing(mods.root()), tree_before);
    EXPECT_EQ(catalogue(mods.manager), catalogue_before);
  }
}

TEST_F(ModArchiveInstall, DeveloperChannelFeatures) {
  ModsRoot off;
  off.manager.developer_channel_available = false;
  EXPECT_FALSE(off.install("py_developer_only"));
  EXPECT_EQ(off.error, "this package contains only developer-channel features, which are not available in this build");
  EXPECT_EQ(listing(off.root()), ".staging/\n");
  ASSERT_TRUE(off.install("py_developer_mixed")) << off.error;
  const ModPackage& mixed = off.manager.packages["demo"]["1.0.0"];
  ASSERT_EQ(mixed.features.size(), 1u);
  EXPECT_EQ(mixed.features[0].id, "main");

  ModsRoot on;
  ASSERT_TRUE(on.install("py_developer_only")) << on.error;
  EXPECT_EQ(on.manager.packages["demo"]["1.0.0"].features.size(), 1u);
}

TEST_F(ModArchiveInstall, CataloguesTheInstalledVersionOverAnEarlierEntry) {
  ModsRoot mods;
  ModPackage stale;
  stale.id = "demo";
  stale.version = "1.0.0";
  stale.origin = TrelvanV4::MOD_ORIGIN_BUNDLED;
  stale.directory = "/nowhere";
  mods.manager.packages["demo"]["1.0.0"] = stale;
  mods.manager.packages["demo"]["0.9.0"] = stale;
  // Out pointers may all be null.
  ASSERT_TRUE(mods.manager.install_archive(archives().archive("py_basic"), nullptr, nullptr, nullptr));
  const fs::path target = mods.installed("demo/1.0.0");
  EXPECT_EQ(catalogue(mods.manager), "demo 0.9.0 /nowhere 0\ndemo 1.0.0 " + target.string() + " 1\n");
  // A later scan finds the same package where the install put it.
  ModPackageManager rescan(mods.root());
  ASSERT_TRUE(rescan.scan());
  EXPECT_EQ(catalogue(rescan), "demo 1.0.0 " + target.string() + " 1\n");
}

}  // namespace
