// The mod runtime from start-up to the running game: initialisation over a
// mods root, disc fingerprints, the stock-range check of overlays, derived
// discs built by the real xdelta3 decoder (and failing stand-ins for it), and
// the main-executable writes on the core's memory at the entry and after a
// save-state load.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/memory.h"
#include "devices/iso_reader.h"
#include "devices/disc_fixture.h"
#include "dyncode/dyncode_hooks.h"
#include "host/frontend_control.h"
#include "mods/catalogue_test_support.h"
#include "mods/manifest_test_support.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"
#include "support/guest_machine.h"
#include "mods/runtime_test_support.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using config_test::read_file;
using config_test::write_file;

// The game id that the manifests below target and that init passes by default. A package has to
// name it, or "*", to apply to the game being started.
const std::string kGame = "SLUS-00001";

using test_support::ScopedEnv;

using mod_runtime_test::RuntimeReset;

std::string sha256sum(const fs::path& file, const fs::path& scratch) { return manifest_test::sha256sum(file, scratch); }

// Returns the exit status of an outside program such as chdman, dd or xdelta3. Callers compare it
// with 0, so a tool that fails stops the test instead of leaving a missing file to explain later.
int run(const std::vector<std::string>& argv) { return disc_fixture::run_program(argv, true, true); }

// Writes a shell script that stands in for the decoder. Without the executable bits the file
// exists but cannot be started, which tells a decoder that fails to run from one that is missing.
void write_script(const fs::path& path, const std::string& body, bool executable = true) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// A mods root with an executable image beside it.
struct Scene {
  // Must stay the first member: root and exe are built from its path, and members are initialised
  // in the order they are declared.
  test_support::TempDir dir;
  fs::path root = dir.path() / "mods";
  fs::path exe = dir.path() / "game.exe";
  Scene() { write_file(exe, std::string(4096, '\x5a')); }
  // Installs a manifest as installed/<id>/1.0.0/manifest.toml and returns that folder. The version
  // is fixed, so the text passed in should also declare 1.0.0.
  fs::path put(const std::string& id, const std::string& text) const {
    const fs::path folder = root / "installed" / id / "1.0.0";
    write_file(folder / "manifest.toml", text);
    return folder;
  }
  // Starts the runtime over this root. It can be called again after more packages are put in
  // place, which reads the folder anew; selections not yet saved have to be made again.
  bool init(std::string* error = nullptr, const std::string& game = kGame) {
    // The address is the same entry as kEntry further down, the one at which the main-executable
    // writes are decided.
    return mod_runtime_initialize(root.string(), game, 0x80010000, exe.string(), error);
  }
};

// Manifest text for a package with one feature called main. body is added after the feature table,
// so it must open with a table header of its own; a bare key would become part of the feature.
std::string feature_package(const std::string& id, const std::string& body, const std::string& game = kGame,
                            bool on = true) {
  return "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n[[target]]\ngame_id = \"" +
         game + "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = " + (on ? "true" : "false") + "\n" +
         body;
}

// --- initialisation ---------------------------------------------------------

TEST(ModRuntimeInitialize, TexturePackFoldersNotesAndExecutableHash) {
  // The runtime's state is reached through a free function and not through an object owned by the
  // test, so tests that use it begin with a RuntimeReset, declared ahead of the scene.
  RuntimeReset reset;
  const std::string hd = "[[plugin]]\nfeature = \"main\"\nid = \"psx.hd-textures\"\n"
                         "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n";
  struct Row {
    const char* game;
    const char* folder;
  };
  // Each row pairs a game id with the folder expected for it. An empty id becomes game, the blank
  // and the full stop in "a b.c" each become an underscore, and hyphens and underscores stay. A
  // new Scene per row keeps the folders of earlier rows out of the check.
  for (const Row& row : {Row{"", "game"}, Row{"a b.c", "a_b_c"}, Row{"x-y_z", "x-y_z"}}) {
    Scene s;
    // The packages target "*" because the game id changes with the row; with a fixed target they
    // would not apply to every one.
    s.put("hd", feature_package("hd", hd, "*"));
    s.put("plain", feature_package("plain", "", "*"));
    // A manifest with no more than its format version cannot be used. It must cost one line on the
    // error output and not the whole start-up.
    write_file(s.root / "installed" / "bad" / "1.0.0" / "manifest.toml", "format_version = 9\n");
    {
      // A manager of its own prepares state.toml as an earlier run would have left it. The block
      // ends before start-up, so the runtime can know these choices only from the file.
      ModPackageManager m(s.root);
      ASSERT_TRUE(m.scan());
      ASSERT_TRUE(m.set_feature_enabled("hd", "main", true));
      ASSERT_TRUE(m.set_feature_enabled("plain", "main", true));
      ASSERT_TRUE(m.save_state());
      // A selection whose package this build does not have.
      write_file(s.root / "state.toml", read_file(s.root / "state.toml") + "\n[[package]]\nid = \"gone\"\nenabled = true\n");
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    // The result is kept in a variable until both captures have been read. A failing assertion in
    // between would leave a capture open, and googletest aborts when a second one is started.
    const bool ok = s.init(&error, row.game);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << row.game << ": " << error;
    EXPECT_NE(out.find("trelvan: mod selection kept but inactive: gone is not in this build's mod catalog\n"),
              std::string::npos)
        << out;
    EXPECT_NE(err.find("trelvan: mod manifest ignored: "), std::string::npos) << err;
    const fs::path folder = fs::absolute(s.root / "texture-packs" / row.folder);
    // Its replacements folder, for the player's images; dumps/ comes with the first dump.
    EXPECT_TRUE(fs::is_directory(folder / "replacements")) << row.game;
    EXPECT_FALSE(fs::exists(folder / "dumps")) << row.game;
    // The folder made at start-up is also filled in as the resource path, in absolute form,
    // although nobody chose one.
    EXPECT_EQ(mod_runtime_state().manager.feature_resource_path("hd", "main", "pack"), folder.string()) << row.game;
    // The plain package declares no pack resource, so it is given no folder and the query answers
    // with an empty string.
    EXPECT_EQ(mod_runtime_state().manager.feature_resource_path("plain", "main", "pack"), "");
    // Looks at the first entry under texture-packs, to see that its name on disk is the cleaned
    // one and not the raw game id.
    EXPECT_EQ(fs::directory_iterator(s.root / "texture-packs").operator*().path().filename(), row.folder);
    EXPECT_EQ(mod_runtime_state().exe_sha256, sha256sum(s.exe, s.dir.path()));
  }
}

// A manifest under "installed" that once crashed or stalled every start-up is
// one "ignored" line with its reason; start-up goes on and the chosen
// package is active.
TEST(ModRuntimeInitialize, HostileManifestsAreIgnoredAndTheOthersStillLoad) {
  RuntimeReset reset;
  Scene s;
  s.put("plain", feature_package("plain", "", "*"));
  std::vector<std::string> lines;
  int n = 0;
  for (const manifest_test::HostileManifest& h : manifest_test::hostile_manifests()) {
    // The counter gives each manifest a folder of its own. Its path is part of the expected line,
    // so every manifest has to be reported separately with its own reason.
    const fs::path folder = s.put("hostile" + std::to_string(n++), h.text);
    lines.push_back("trelvan: mod manifest ignored: " + (folder / "manifest.toml").string() + ": " + h.reason + "\n");
  }
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  std::string error;
  const bool ok = s.init(&error);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << error;
  // The lines are searched for one by one, so their order does not matter. The failure message is
  // cut to 200 characters to keep a long path or reason readable.
  for (const std::string& line : lines) EXPECT_NE(err.find(line), std::string::npos) << line.substr(0, 200);
  const ModPackageManager& m = mod_runtime_state().manager;
  // Exactly one package may remain. A bad manifest that was reported but loaded all the same would
  // show up in this count.
  ASSERT_EQ(m.packages.size(), 1u);
  EXPECT_EQ(m.packages.count("plain"), 1u);
}

TEST(ModRuntimeInitialize, ChosenPackFolderIsKept) {
  RuntimeReset reset;
  Scene s;
  s.put("hd", feature_package("hd", "[[plugin]]\nfeature = \"main\"\nid = \"psx.hd-textures\"\n[[resource]]\nfeature = "
                                    "\"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"));
  const fs::path chosen = s.dir.path() / "my-pack";
  fs::create_directories(chosen);
  {
    ModPackageManager m(s.root);
    ASSERT_TRUE(m.scan());
    ASSERT_TRUE(m.set_feature_enabled("hd", "main", true));
    // A path chosen by the player is saved in state.toml. Start-up may fill in a texture folder
    // only where none was chosen.
    ASSERT_TRUE(m.set_feature_resource_path("hd", "main", "pack", chosen.string()));
    ASSERT_TRUE(m.save_state());
  }
  ASSERT_TRUE(s.init());
  EXPECT_EQ(mod_runtime_state().manager.feature_resource_path("hd", "main", "pack"), chosen.string());
  // The default folder is not even created when it has no use.
  EXPECT_FALSE(fs::exists(s.root / "texture-packs"));
}

TEST(ModRuntimeInitialize, BrokenStateLeavesTheRuntimeOff) {
  RuntimeReset reset;
  Scene s;
  s.put("p", feature_package("p", ""));
  // The doubled equals sign makes the file invalid TOML, so initialisation fails as a whole and
  // does not carry on with an empty selection.
  write_file(s.root / "state.toml", "this is = = not toml\n");
  std::string error;
  EXPECT_FALSE(s.init(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(mod_runtime_state().initialized);
  std::string commit_error = "stale";
  // With the runtime off a commit succeeds without making a plan: fingerprint and disc path stay
  // empty, and the game can start unmodified.
  EXPECT_TRUE(mod_runtime_commit(s.exe.string(), &commit_error, true));
  EXPECT_TRUE(mod_runtime_fingerprint().empty());
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
}

// --- commit -----------------------------------------------------------------

TEST(ModRuntimeCommit, PlanErrorsImplicitFeaturesAndPersistence) {
  RuntimeReset reset;
  Scene s;
  // a needs feature f of package b, and b does not switch f on by itself. Enabling a alone must
  // therefore bring in b/f, with a line that says why.
  s.put("a", feature_package("a", "[[requirement]]\nfeature = \"main\"\npackage = \"b\"\nrequires_feature = \"f\"\n"));
  s.put("b", "format_version = 9\nid = \"b\"\nversion = \"1.0.0\"\nname = \"b\"\n[[target]]\ngame_id = \"" + kGame +
                 "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n");
  ASSERT_TRUE(s.init());
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("a", "main", true));
  std::string error;
  testing::internal::CaptureStdout();
  const bool ok = mod_runtime_commit("", &error, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "trelvan: mod feature b/f activated implicitly (required by a/main)\n");
  ASSERT_TRUE(ok) << error;
  const std::string good = mod_runtime_fingerprint();
  // 64 characters is the length of a SHA-256 written in hex.
  ASSERT_EQ(good.size(), 64u);
  const std::string saved = read_file(s.root / "state.toml");
  EXPECT_NE(saved.find("package_id = \"a\""), std::string::npos) << saved;

  // Two plan errors, joined in order; the plan in force stays.
  s.put("p", feature_package("p", "[[plugin]]\nfeature = \"main\"\nid = \"ghost\"\n", kGame, false));
  // Both packages name a plugin that does not exist but start switched off, so the commit before
  // they are enabled still succeeds and gives a plan to compare with.
  s.put("q", feature_package("q", "[[plugin]]\nfeature = \"main\"\nid = \"ghost2\"\n", kGame, false));
  ASSERT_TRUE(s.init());
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("a", "main", true));
  ASSERT_TRUE(mod_runtime_commit("", &error, true));
  // Taken while the plan is good. It is used twice below: it must survive the failed commit, and
  // it must change once a is switched off.
  const std::string before = mod_runtime_fingerprint();
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("p", "main", true));
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("q", "main", true));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mod_runtime_commit("", &error, true));
  testing::internal::GetCapturedStdout();
  // One line for each error, p before q. A failing package does not hide the next one.
  EXPECT_EQ(error, "p/main: trusted plugin is unavailable: ghost\nq/main: trusted plugin is unavailable: ghost2");
  EXPECT_EQ(mod_runtime_state().error, error);
  EXPECT_EQ(mod_runtime_fingerprint(), before);
  // The failed resolution is kept for inspection while the fingerprint still names the last good
  // plan, so the two describe different attempts here.
  EXPECT_FALSE(mod_runtime_state().resolved.ok);
  // Both have to go off again, or every later commit in this test would fail on the same plugins.
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("p", "main", false));
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("q", "main", false));

  // state.toml cannot be written: the choice is in force for this run all
  // the same (never a dead end at Play), and why it is not on file is kept
  // for the launcher to say.
  const std::string state_text = read_file(s.root / "state.toml");
  fs::remove(s.root / "state.toml");
  // A folder with another folder inside takes the place of the file. It cannot be replaced by a
  // rename nor removed as an empty folder, so the save is bound to fail.
  fs::create_directories(s.root / "state.toml" / "blocked");
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("a", "main", false));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(mod_runtime_commit("", &error, true)) << error;
  const std::string said = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // The failed save does not count as a commit error. It is reported through state_unsaved and the
  // error output instead.
  EXPECT_EQ(error, "");
  const std::string unsaved =
      "could not be saved: " + (s.root / "state.toml").string() + ": it is a folder, not a file";
  EXPECT_EQ(mod_runtime_state().state_unsaved, unsaved);
  EXPECT_NE(said.find(unsaved), std::string::npos) << said;
  // Switching a off changed the plan, which shows that the choice took effect although it could
  // not be stored.
  EXPECT_NE(mod_runtime_fingerprint(), before);
  // Without persist (a netplay commit) state.toml is not written at all.
  EXPECT_TRUE(mod_runtime_commit("", &error, false)) << error;
  // The earlier reason is cleared, because a commit that saves nothing has no failed save to tell
  // about.
  EXPECT_EQ(mod_runtime_state().state_unsaved, "");
  EXPECT_TRUE(fs::is_directory(s.root / "state.toml"));
}

TEST(ModRuntimeCommit, DiscHashedOnlyWhenThePathChanges) {
  RuntimeReset reset;
  Scene s;
  ASSERT_TRUE(s.init());
  const fs::path disc = s.dir.path() / "disc.iso";
  write_file(disc, std::string(4096, 'a'));
  std::string error;
  ASSERT_TRUE(mod_runtime_commit(disc.string(), &error, true)) << error;
  const std::string first = mod_runtime_state().disc_sha256;
  EXPECT_EQ(first, sha256sum(disc, s.dir.path()));
  // New content under the same path. The next commit still reports the first hash, so the path
  // alone decides whether a disc is read again, and changed bytes go unnoticed.
  write_file(disc, std::string(4096, 'b'));
  ASSERT_TRUE(mod_runtime_commit(disc.string(), &error, true)) << error;
  EXPECT_EQ(mod_runtime_state().disc_sha256, first);
  const fs::path other = s.dir.path() / "other.iso";
  // The copy has the same bytes as the rewritten disc, but its path is new, so it is hashed and
  // the result now differs from the first one.
  fs::copy_file(disc, other);
  ASSERT_TRUE(mod_runtime_commit(other.string(), &error, true)) << error;
  EXPECT_EQ(mod_runtime_state().disc_sha256, sha256sum(other, s.dir.path()));
  // An image that cannot be hashed leaves an empty hash and is not reported.
  ASSERT_TRUE(mod_runtime_commit((s.dir.path() / "absent.iso").string(), &error, true)) << error;
  EXPECT_EQ(mod_runtime_state().disc_sha256, "");
}

TEST(ModRuntimeCommit, NetplayCommitNeedsVerifiedResources) {
  RuntimeReset reset;
  Scene s;
  // The resource declares neither size nor hash. Alone that is allowed, but under netplay there is
  // nothing to check the player's file against.
  s.put("p", feature_package("p", "[[resource]]\nfeature = \"main\"\nid = \"extra\"\nlabel = \"Extra\"\nformat = \"file\"\n"));
  const fs::path file = s.dir.path() / "extra.dat";
  write_file(file, "payload");
  ASSERT_TRUE(s.init());
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("p", "main", true));
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_resource_path("p", "main", "extra", file.string()));
  std::string error;
  // The last argument is false for a netplay commit. The error names the feature and the resource,
  // and no plan is in force since none was committed before.
  EXPECT_FALSE(mod_runtime_commit("", &error, false));
  EXPECT_EQ(error, "p/main: netplay requires a verified size and SHA-256 for resource extra");
  EXPECT_TRUE(mod_runtime_fingerprint().empty());
  // The same selection passes as an ordinary commit, so only the netplay rule was in the way.
  EXPECT_TRUE(mod_runtime_commit("", &error, true)) << error;
}

// The import cache folder media preparers are handed.
std::string g_import_dir;

TEST(ModRuntimeCommit, ImportCacheFolderFromTheEnvironment) {
  RuntimeReset reset;
  // Registration goes into a table shared by the whole process, so it runs once even if the test
  // is repeated. The lambda captures nothing and reports through the global string.
  static const bool registered = mod_register_media_preparer(
      "test.runtime-import", [](const ModPrepareContext& c, std::map<std::string, fs::path>&, std::string&) {
        g_import_dir = c.import_dir.string();
        return true;
      });
  ASSERT_TRUE(registered || mod_media_preparers().count("test.runtime-import") == 1);
  Scene s;
  // The prepare key must match the id registered above, otherwise the preparer would not be called
  // and no folder would be recorded.
  s.put("p", "format_version = 9\nid = \"p\"\nversion = \"1.0.0\"\nname = \"p\"\nprepare = \"test.runtime-import\"\n"
             "[[target]]\ngame_id = \"" + kGame + "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n");
  ASSERT_TRUE(s.init());
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("p", "main", true));
  struct Row {
    const char* xdg;  // null: unset
    const char* home;
    std::string folder;  // "": no cache folder, the preparer refused unrun
  };
  // An empty or relative value names no folder; with none the imports have
  // no folder, never one in the shared temporary folder.
  for (const Row& r : {Row{"/x", "/h", "/x/trelvan/imports"}, Row{"/x/", "/h", "/x/trelvan/imports"},
                       Row{nullptr, "/h", "/h/.cache/trelvan/imports"}, Row{"", "/h", "/h/.cache/trelvan/imports"},
                       Row{"x", "/h", "/h/.cache/trelvan/imports"}, Row{nullptr, nullptr, ""}, Row{"", "", ""},
                       Row{nullptr, "h", ""}}) {
    SCOPED_TRACE(std::string(r.xdg ? r.xdg : "(unset)") + " " + (r.home ? r.home : "(unset)"));
    ScopedEnv xdg("XDG_CACHE_HOME", r.xdg);
    ScopedEnv home("HOME", r.home);
    // Replaced only if the preparer runs, so finding this text afterwards proves that it was
    // refused before the call.
    g_import_dir = "not run";
    std::string error;
    // An expected folder also means an expected success; a row without one must fail and leave the
    // message below.
    EXPECT_EQ(mod_runtime_prepare_resources(s.dir.path() / "disc.iso", &error), !r.folder.empty()) << error;
    EXPECT_EQ(g_import_dir, r.folder.empty() ? "not run" : r.folder);
    EXPECT_EQ(error, r.folder.empty() ? "p: no cache folder for its imports (XDG_CACHE_HOME and HOME name no absolute "
                                        "folder)"
                                      : "");
  }
}

// --- disc fingerprints ------------------------------------------------------

TEST(ModRuntimeDiscHash, CueBinAndChdHashLikeTheBin) {
  const std::string dir = disc_fixture::dir();
  ASSERT_FALSE(dir.empty());
  test_support::TempDir tmp;
  const fs::path bin = disc_fixture::path("data.bin");
  // Sheet, raw image and CHD are three forms of one disc, so all must give the hash of the raw
  // bytes. Hashing the sheet's text or the compressed file would give one disc several
  // fingerprints.
  const std::string expected = sha256sum(bin, tmp.path());
  ASSERT_EQ(expected.size(), 64u);
  const fs::path chd = tmp.path() / "single.chd";
  ASSERT_EQ(run({"chdman", "createcd", "-i", disc_fixture::path("single.cue"), "-o", chd.string()}), 0);
  for (const fs::path& p : {fs::path(disc_fixture::path("single.cue")), bin, chd}) {
    std::string hash, error;
    EXPECT_TRUE(sha256_file(p, hash, &error)) << p << ": " << error;
    EXPECT_EQ(hash, expected) << p;
  }
  std::string hash = "x", error;
  // An empty path means no disc and is no error: the call succeeds and clears the hash, replacing
  // the x put there beforehand.
  EXPECT_TRUE(sha256_file("", hash, &error));
  EXPECT_EQ(hash, "");
  struct Refusal {
    fs::path path;
    std::string message;
  };
  const fs::path bogus_chd = tmp.path() / "bogus.chd";
  write_file(bogus_chd, "not a chd");
  // Larger than a CD, alone or as a sheet's files together: refused by the
  // disc check's cap before a byte is hashed (sparse files).
  const fs::path big = tmp.path() / "big.bin", audio = tmp.path() / "audio.bin", sheet = tmp.path() / "big.cue";
  write_file(big, "");
  // One sector more than the limit: with kMaxCdSectors at 450000, as the message below implies,
  // 2352 * 450001 is 1058402352 bytes. Resizing sets the length without writing that much data.
  fs::resize_file(big, 2352ull * (PS1::kMaxCdSectors + 1));
  write_file(audio, "");
  // The first file is named by its full path and the second relative to the sheet. The audio track
  // alone is exactly at the limit, so only adding up both files shows that the disc is too large.
  write_file(sheet, "FILE \"" + bin.string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                    "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  fs::resize_file(audio, 2352ull * PS1::kMaxCdSectors);
  for (const Refusal& r :
       {Refusal{tmp.path() / "absent.bin", "cannot fingerprint image: "},
        Refusal{bogus_chd, "cannot decode image fingerprint: "},
        Refusal{tmp.path(), "cannot finish fingerprinting image: "},
        Refusal{big, "cannot fingerprint image: The disc image holds 450001 sectors, more than a CD can address"},
        Refusal{sheet, "cannot fingerprint image: The disc image's 2 track files hold "}}) {
    EXPECT_FALSE(sha256_file(r.path, hash, &error)) << r.path;
    // Only the start of each message is compared, since some of them go on with details that
    // depend on the system or on the fixture.
    EXPECT_EQ(error.rfind(r.message, 0), 0u) << error;
    EXPECT_EQ(hash, "");
  }
}

// --- stock overlay range ----------------------------------------------------

ModResolution::Overlay user_overlay(uint64_t address, size_t length, const std::string& sha) {
  ModResolution::Overlay o;
  o.target = MOD_PATCH_DISC_USER;
  o.address = address;
  // The length of the data sets how much of the stock disc is checked. The bytes are only the
  // replacement, while the expected hash is that of the stock bytes in the same range.
  o.data.assign(length, 0xEE);
  o.expected_sha256 = sha;
  o.package_id = "p";
  o.feature_id = "main";
  return o;
}

TEST(ModRuntimeStockOverlay, CookedRawMode2Mode1AndChdAllPass) {
  const std::string dir = disc_fixture::dir();
  ASSERT_FALSE(dir.empty());
  test_support::TempDir tmp;
  const fs::path iso = disc_fixture::path("game.iso");
  // 3000 bytes from user offset 0x9F00: crosses the boundary of sectors 19 and 20.
  const fs::path cut = tmp.path() / "cut.bin";
  // Offset 40704 is byte 1792 of sector 19. The 3000 bytes take 256 from that sector, all 2048 of
  // sector 20 and 696 of sector 21, so a reader that fails to skip the raw headers between sectors
  // gives another hash.
  ASSERT_EQ(run({"dd", "if=" + iso.string(), "of=" + cut.string(), "bs=1", "skip=40704", "count=3000"}), 0);
  const std::string sha = sha256sum(cut, tmp.path());
  ASSERT_EQ(sha.size(), 64u);
  const fs::path chd = tmp.path() / "mode1.chd";
  ASSERT_EQ(run({"chdman", "createcd", "-i", disc_fixture::path("mode1.cue"), "-o", chd.string()}), 0);
  const fs::path game_chd = tmp.path() / "game.chd";
  ASSERT_EQ(run({"chdman", "createcd", "-i", disc_fixture::path("game.cue"), "-o", game_chd.string()}), 0);
  // One overlay serves every image below, because its address counts user data only and does not
  // depend on how an image stores its sectors.
  const ModResolution::Overlay good = user_overlay(40704, 3000, sha);
  for (const fs::path& disc : {iso, fs::path(disc_fixture::path("data.bin")), fs::path(disc_fixture::path("mode1.bin")),
                               fs::path(disc_fixture::path("single.cue")), fs::path(disc_fixture::path("mode1.cue")),
                               chd, game_chd}) {
    std::string error;
    EXPECT_TRUE(mod_check_stock_overlay(disc, good, &error)) << disc << ": " << error;
  }
  // One changed stock byte.
  const fs::path changed = tmp.path() / "changed.iso";
  fs::copy_file(iso, changed);
  {
    std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
    // The last byte of the range, at 43703. A check that stopped one byte short would still pass.
    f.seekp(40704 + 2999);
    f.put('\x7f');
  }
  std::string error;
  EXPECT_FALSE(mod_check_stock_overlay(changed, good, &error));
  EXPECT_EQ(error, "p/main: stock overlay range checksum failed");
}

TEST(ModRuntimeStockOverlay, CookedImageOfRawLengthIsReadCooked) {
  // 147 cooked sectors are exactly 128 raw ones: only the missing sync
  // pattern shows it is cooked.
  test_support::TempDir tmp;
  // 147 * 2048 and 128 * 2352 are both 301056, so the file size alone fits either layout.
  std::string bytes(147 * 2048, '\0');
  // The first term repeats every 256 bytes and would make all sectors alike. Adding the sector
  // number sets neighbouring sectors apart, so reading the wrong one is noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 2048);
  const fs::path iso = tmp.path() / "small.iso";
  write_file(iso, bytes);
  // Starts 100 bytes into the last sector and takes the remaining 1948, ending exactly at the end
  // of the image.
  write_file(tmp.path() / "cut.bin", bytes.substr(146 * 2048 + 100, 1948));
  const std::string sha = sha256sum(tmp.path() / "cut.bin", tmp.path());
  std::string error;
  EXPECT_TRUE(mod_check_stock_overlay(iso, user_overlay(146 * 2048 + 100, 1948, sha), &error)) << error;
  // The last byte of the image is in range; one more is not.
  EXPECT_FALSE(mod_check_stock_overlay(iso, user_overlay(146 * 2048 + 100, 1949, sha), &error));
  EXPECT_EQ(error, "overlay expected range exceeds stock image");
}

TEST(ModRuntimeStockOverlay, RefusalsName) {
  const std::string dir = disc_fixture::dir();
  ASSERT_FALSE(dir.empty());
  test_support::TempDir tmp;
  // The sheet has a FILE line without a name, after a track that belongs to no file. It opens and
  // can be read, yet it leads to no image.
  write_file(tmp.path() / "nofile.cue", "TRACK 01 MODE2/2352\n  FILE\n");
  write_file(tmp.path() / "bad.chd", "nope");
  // The number of sectors comes from the fixture, so the first address past the end, sectors *
  // 2048, stays right if the fixture changes.
  const uint32_t sectors = static_cast<uint32_t>(std::stoul(disc_fixture::facts()["data_sectors"]));
  struct Row {
    fs::path disc;
    uint64_t address;
    std::string message;
  };
  for (const Row& r : {
           Row{tmp.path() / "absent.iso", 0, "cannot open stock image range: " + (tmp.path() / "absent.iso").string()},
           Row{tmp.path() / "absent.cue", 0, "cannot open disc CUE: " + (tmp.path() / "absent.cue").string()},
           Row{tmp.path() / "nofile.cue", 0, "disc CUE has no source file: " + (tmp.path() / "nofile.cue").string()},
           Row{tmp.path() / "bad.chd", 0, "cannot open stock CHD range: " + (tmp.path() / "bad.chd").string()},
           Row{disc_fixture::path("data.bin"), uint64_t(sectors) * 2048, "overlay expected range exceeds stock image"},
       }) {
    std::string error;
    EXPECT_FALSE(mod_check_stock_overlay(r.disc, user_overlay(r.address, 16, std::string(64, '0')), &error)) << r.disc;
    EXPECT_EQ(error, r.message);
  }
  const fs::path chd = tmp.path() / "single.chd";
  ASSERT_EQ(run({"chdman", "createcd", "-i", disc_fixture::path("single.cue"), "-o", chd.string()}), 0);
  std::string error;
  // The last sector of the CHD reads; the first past it is refused.
  const std::string last(64, '0');
  // The checksum error is the expected result here: to get that far, the last 16 bytes had to be
  // in range and read. The next call starts one byte past them and is refused for its range.
  EXPECT_FALSE(mod_check_stock_overlay(chd, user_overlay(uint64_t(sectors) * 2048 - 16, 16, last), &error));
  EXPECT_EQ(error, "p/main: stock overlay range checksum failed");
  EXPECT_FALSE(mod_check_stock_overlay(chd, user_overlay(uint64_t(sectors) * 2048, 16, last), &error));
  EXPECT_EQ(error, "overlay expected range exceeds stock CHD");
}

// --- derived discs ----------------------------------------------------------

// A stock disc, a derived image of it and the VCDIFF patch between them.
struct DerivedScene : Scene {
  // The paths can use dir because the base Scene is built before these members.
  fs::path stock = dir.path() / "stock.bin";
  fs::path derived = dir.path() / "derived.bin";
  fs::path patch;
  std::string patch_sha, derived_sha;
  uint64_t derived_size = 0;

  // Makes the ordinary scene: a copy of the stock disc, a changed image of it, then the patch and
  // the package by way of finish. A size of 0 declares the real output size.
  bool make(uint64_t declared_size = 0) {
    fs::copy_file(disc_fixture::path("data.bin"), stock);
    std::string bytes = read_file(stock);
    // XOR with a value other than zero always changes the byte. A stride of 4099 is no multiple of
    // the sector size, so the changes fall at different places within the sectors.
    for (size_t i = 0; i < bytes.size(); i += 4099) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    // Three more raw sectors make the output longer than the source, so a decoder that only edited
    // the stock image would not be enough.
    bytes += std::string(2352 * 3, '\x11');
    write_file(derived, bytes);
    return finish(declared_size);
  }
  // Expects stock and derived to be in place. It encodes the patch, hashes it, writes the manifest
  // and only then starts the runtime, which has to find the manifest there.
  bool finish(uint64_t declared_size) {
    const fs::path folder = root / "installed" / "dd" / "1.0.0";
    fs::create_directories(folder);
    patch = folder / "p.vcdiff";
    // Encodes with stock as the source, so the patch gives the right image only when it is decoded
    // against the same bytes.
    if (run({"xdelta3", "-e", "-f", "-s", stock.string(), derived.string(), patch.string()}) != 0) return false;
    patch_sha = sha256sum(patch, dir.path());
    derived_sha = sha256sum(derived, dir.path());
    derived_size = fs::file_size(derived);
    // This older manifest format has no feature table, which is why the package as a whole is
    // enabled below and not a feature of it.
    put("dd", "format_version = 1\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"dd\"\n[[target]]\ngame_id = \"" + kGame +
                  "\"\n[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" + patch_sha +
                  "\"\noutput_size = " + std::to_string(declared_size ? declared_size : derived_size) +
                  "\noutput_sha256 = \"" + derived_sha + "\"\n");
    if (!init()) return false;
    return mod_runtime_state().manager.set_enabled("dd", true);
  }
  // The file is named after the fingerprint of the resolved plan, so the path is meaningful only
  // once a commit has resolved one.
  fs::path cache_file() const { return root / "cache" / (mod_runtime_state().resolved.fingerprint + ".bin"); }
  // Files in the cache folder other than finished images.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code the iterator becomes the end iterator when the folder does not exist, so
    // a run that made no cache gives an empty list and not an exception.
    for (const auto& e : fs::directory_iterator(root / "cache", ec))
      if (e.path().extension() != ".bin") out.push_back(e.path().filename().string());
    return out;
  }
};

// cmp -s prints nothing and returns 0 only when both length and bytes agree. Large images are
// compared without being loaded into the test.
bool files_equal(const fs::path& a, const fs::path& b) { return run({"cmp", "-s", a.string(), b.string()}) == 0; }

TEST(ModRuntimeDerivedDisc, BuildsCachesAndReuses) {
  RuntimeReset reset;
  ScopedEnv env("TRELVAN_XDELTA3", "/usr/bin/xdelta3");
  DerivedScene s;
  ASSERT_TRUE(s.make());
  testing::internal::CaptureStdout();
  std::string error;
  const bool ok = mod_runtime_commit(s.stock.string(), &error, true);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << error;
  // Read after the commit, because the fingerprint in the name is settled there.
  const fs::path cached = s.cache_file();
  EXPECT_EQ(out, "trelvan: building derived disc for dd...\ntrelvan: cached derived disc " + cached.string() + "\n");
  EXPECT_TRUE(files_equal(cached, s.derived));
  EXPECT_EQ(mod_runtime_effective_disc_path(), cached.string());
  EXPECT_TRUE(s.leftovers().empty());
  EXPECT_TRUE(fs::exists(s.root / "state.toml"));

  // The cached image is trusted by size: the decoder is no longer runnable.
  const fs::path stub = s.dir.path() / "xdelta3-stub";
  // The stub cannot be started, so any attempt to build the disc again would fail the commit.
  write_script(stub, "exit 0\n", false);
  ScopedEnv gone("TRELVAN_XDELTA3", stub.c_str());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_commit(s.stock.string(), &error, true)) << error;
  // Without a building line no decoding took place; the same cached path is used as before.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mod_runtime_effective_disc_path(), cached.string());
}

TEST(ModRuntimeDerivedDisc, ChdStockBuildsTheSameImageAsItsBin) {
  RuntimeReset reset;
  ScopedEnv env("TRELVAN_XDELTA3", "/usr/bin/xdelta3");
  DerivedScene s;
  ASSERT_TRUE(s.make());
  const fs::path chd = s.dir.path() / "stock.chd";
  ASSERT_EQ(run({"chdman", "createcd", "-i", disc_fixture::path("single.cue"), "-o", chd.string()}), 0);
  std::string error;
  testing::internal::CaptureStdout();
  // The patch was made from the raw image, yet the sheet is given as the disc. The decoder has to
  // receive the track's data and not the text of the sheet.
  const bool from_bin = mod_runtime_commit(disc_fixture::path("single.cue"), &error, true);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(from_bin) << error;
  const std::string bin_image = read_file(s.cache_file());
  // Removes the first result, otherwise the second commit could take it from the cache and the CHD
  // would not be put to the test.
  fs::remove_all(s.root / "cache");
  testing::internal::CaptureStdout();
  const bool from_chd = mod_runtime_commit(chd.string(), &error, true);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(from_chd) << error;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole images.
  EXPECT_TRUE(read_file(s.cache_file()) == bin_image);
  EXPECT_TRUE(files_equal(s.cache_file(), s.derived));
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(ModRuntimeDerivedDisc, FailingDecodersLeaveNothingBehind) {
  RuntimeReset reset;
  DerivedScene s;
  {
    ScopedEnv env("TRELVAN_XDELTA3", "/usr/bin/xdelta3");
    ASSERT_TRUE(s.make());
  }
  const fs::path tools = s.dir.path() / "tools";
  fs::create_directories(tools);
  // The last argument is the output file.
  const std::string last = "for a; do out=$a; done\n";
  struct Row {
    const char* label;
    std::string script;
    bool executable;
    std::string message;
  };
  // Writes 100 bytes and ends with status 0. The decoder counts as successful here, and only the
  // size declared in the manifest gives the wrong output away.
  const std::string wrong_size = last + "head -c 100 /dev/zero > \"$out\"\n";
  for (const Row& r : {
           Row{"exit 1", last + "echo partial > \"$out\"\nexit 1\n", true, "trusted xdelta3 decoder failed"},
           Row{"killed", last + "echo partial > \"$out\"\nkill -9 $$\n", true, "trusted xdelta3 decoder failed"},
           Row{"wrong size", wrong_size, true, "dd: derived disc has the wrong output size"},
           Row{"not executable", "exit 0\n", false, "trusted xdelta3 decoder failed"},
       }) {
    const fs::path decoder = tools / (std::string(r.label) + ".sh");
    // The script for this row is written anew, and its mode follows the row: the last case has a
    // harmless body and fails only because it may not be executed.
    write_script(decoder, r.script, r.executable);
    ScopedEnv env("TRELVAN_XDELTA3", decoder.c_str());
    std::string error;
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit(s.stock.string(), &error, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << r.label;
    EXPECT_EQ(error, r.message) << r.label;
    EXPECT_EQ(out, "trelvan: building derived disc for dd...\n") << r.label;
    // The first two scripts leave a partial file before they fail. It must be gone, and below no
    // finished image may exist that a later commit would take from the cache.
    EXPECT_TRUE(s.leftovers().empty()) << r.label;
    EXPECT_FALSE(fs::exists(s.cache_file())) << r.label;
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty()) << r.label;
  }
  // Missing decoder: named, and beside the executable when the variable is empty.
  {
    ScopedEnv env("TRELVAN_XDELTA3", (tools / "none").c_str());
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(s.stock.string(), &error, true));
    EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + (tools / "none").string());
  }
  {
    // An empty variable counts as not set. The decoder is then looked for beside the executable,
    // which in this scene is the temporary folder itself.
    ScopedEnv env("TRELVAN_XDELTA3", "");
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(s.stock.string(), &error, true));
    EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + (s.dir.path() / "xdelta3").string());
    // The same commit now succeeds through a script that hands its arguments on to the real
    // decoder, so the path named in the error is the one really used.
    write_script(s.dir.path() / "xdelta3", "exec /usr/bin/xdelta3 \"$@\"\n");
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit(s.stock.string(), &error, true);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << error;
    EXPECT_TRUE(files_equal(s.cache_file(), s.derived));
    // Leaves no cached image for the cases below, which have to reach the decoder or the patch
    // check.
    fs::remove_all(s.root / "cache");
  }
  // A wrong source decodes (checksums off under -n) into the wrong image.
  {
    ScopedEnv env("TRELVAN_XDELTA3", "/usr/bin/xdelta3");
    std::string error;
    testing::internal::CaptureStdout();
    // The decoder reports no error for this source, so the hash of the output declared in the
    // manifest is what refuses the image.
    const bool ok = mod_runtime_commit(disc_fixture::path("mode1.bin"), &error, true);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "dd: derived disc checksum failed");
    EXPECT_TRUE(s.leftovers().empty());
  }
  // A patch file changed after installation.
  {
    // The manifest still has the hash of the old patch. It is compared at every build, so a file
    // that was right at installation is not taken on faith.
    write_file(s.patch, "changed");
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(s.stock.string(), &error, true));
    EXPECT_EQ(error, "dd: derived-disc patch checksum failed");
  }
}

TEST(ModRuntimeDerivedDisc, ExpandingPatchStopsAtTheDeclaredSize) {
  RuntimeReset reset;
  DerivedScene s;
  // Does not use make, because this test needs a derived image of its own; finish only needs the
  // two files to be there.
  fs::copy_file(disc_fixture::path("data.bin"), s.stock);
  // 64 MiB from a few KB of patch, declared as 1 MiB.
  {
    std::ofstream out(s.derived, std::ios::binary);
    // A single repeated byte packs extremely well, which is how a small patch can unfold into 64
    // MiB.
    const std::string block(1 << 20, '\x33');
    for (int i = 0; i < 64; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  {
    ScopedEnv env("TRELVAN_XDELTA3", "/usr/bin/xdelta3");
    // Declares an output of 1 MiB while the patch really produces 64 MiB.
    ASSERT_TRUE(s.finish(uint64_t(1) << 20));
  }
  // Confirms that the patch is small, so its own size gives no warning of what it unfolds into.
  ASSERT_LT(fs::file_size(s.patch), 64u * 1024);
  const fs::path sizes = s.dir.path() / "written.txt";
  const fs::path wrapper = s.dir.path() / "measuring-xdelta3";
  // Runs the real decoder, then notes how large its output had grown before the runtime can remove
  // it. The status is saved first, since stat would overwrite it, and is passed on at the end.
  write_script(wrapper, "for a; do out=$a; done\n/usr/bin/xdelta3 \"$@\"\nrc=$?\nstat -c %s \"$out\" > " +
                            sizes.string() + "\nexit $rc\n");
  ScopedEnv env("TRELVAN_XDELTA3", wrapper.c_str());
  std::string error;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = mod_runtime_commit(s.stock.string(), &error, true);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  // The error is that of a failed decoder and not of a wrong size, so the decoder was cut off
  // while writing and not measured after it had finished.
  EXPECT_EQ(error, "trusted xdelta3 decoder failed");
  const std::string written = read_file(sizes);
  ASSERT_FALSE(written.empty());
  // The file may reach the declared size but not pass it, so the patch cannot fill the disk.
  EXPECT_LE(std::stoull(written), uint64_t(1) << 20);
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(ModRuntimeDerivedDisc, DecoderSeesNoInputAndNoInheritedDescriptors) {
  test_support::TempDir tmp;
  const fs::path fds = tmp.path() / "fds.txt";
  const fs::path args = tmp.path() / "args.txt";
  const fs::path decoder = tmp.path() / "probe";
  // The script lists its open descriptors, adds a line if standard input has anything to read, and
  // writes its own path and arguments one per line.
  write_script(decoder, "ls /proc/self/fd > " + fds.string() + "\nif read line; then echo got >> " + fds.string() +
                            "; fi\nprintf '%s\\n' \"$0\" \"$@\" > " + args.string() + "\nexit 0\n");
  // A descriptor opened like this is normally inherited by a started program. It would appear in
  // the list, so the decoder must be started with it closed.
  const int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 3);
  const fs::path cwd = fs::current_path();
  // The decoder and its files are given by bare names, which resolve only from this folder. The
  // arguments checked at the end are full paths, so the names are made absolute before the decoder
  // starts.
  fs::current_path(tmp.path());
  std::string error;
  const bool ok = run_xdelta_decode("probe", "src.bin", "p.vcdiff", "out.bin", 1 << 20, &error);
  // The working folder belongs to the whole process, so it is put back before any assertion can
  // leave the test.
  fs::current_path(cwd);
  ::close(leaked);
  ASSERT_TRUE(ok) << error;
  // ls itself opens one descriptor (3) to list the folder; nothing above it,
  // and standard input gives nothing to read.
  EXPECT_EQ(read_file(fds), "0\n1\n2\n3\n");
  EXPECT_EQ(read_file(args), (tmp.path() / "probe").string() + "\n-f\n-n\n-d\n-s\n" + (tmp.path() / "src.bin").string() +
                                 "\n" + (tmp.path() / "p.vcdiff").string() + "\n" + (tmp.path() / "out.bin").string() + "\n");
}

// --- main-executable writes -------------------------------------------------

constexpr u32 kEntry = 0x80010000;

// A committed plan with main_exe writes over booted guest memory.
struct WritesScene : Scene {
  GuestMachine machine;
  // Boots the guest before the commit. The function returns void because the ASSERT macros need
  // that, and a failure in here ends only this function, not the test that called it.
  void boot_and_commit(const std::string& body) {
    machine.boot("rom.bin");
    put("w", feature_package("w", body));
    ASSERT_TRUE(init());
    std::string error;
    ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  }
};

// One write for the manifest. expected and replacement are bytes in hex and equally long in all
// uses here; the address is added without quotes, so TOML reads it as a number.
std::string exe_write(const std::string& address, const std::string& expected, const std::string& replacement) {
  return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected +
         "\"\nreplace = \"" + replacement + "\"\n";
}

// Sets guest memory from the host side, one byte at a time, to stage what the guards will find.
void poke(u32 address, const std::vector<u8>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + static_cast<u32>(i), bytes[i]);
}
// Reads back through the guest's own byte access, so a test sees what the running program would
// see.
std::vector<u8> peek(u32 address, size_t n) {
  std::vector<u8> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<u8>(psx_read_byte(address + static_cast<u32>(i))));
  return out;
}

TEST(ModRuntimeMainWrites, AllOrNoneAtTheEntry) {
  RuntimeReset reset;
  WritesScene s;
  s.boot_and_commit(exe_write("0x80020000", "0102", "A1A2") + exe_write("0x80020010", "0304", "B3B4"));
  const std::string fp = mod_runtime_fingerprint();
  ASSERT_EQ(fp.size(), 64u);
  poke(0x80020000, {1, 2});
  // The first write's guard holds, but here the second byte is 9 where 4 is expected. The message
  // therefore names 0x80020011, one byte past the start of the second write.
  poke(0x80020010, {3, 9});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fntrace_record(nullptr, kEntry + 4);  // not the entry: nothing
  // 0xA0010000 and 0x80010000 differ only in their segment and are the same physical address,
  // 0x00010000.
  fntrace_record(nullptr, 0xA0010000);  // the entry through another segment
  fntrace_record(nullptr, kEntry);      // already decided: nothing more
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "trelvan: mod plan " + fp + " rejected at 0x80020011 (expected-byte guard failed; booting unmodified)\n");
  // The bytes of the first write are untouched although its own guard held. All guards are checked
  // before anything is written, so no half of a plan gets in.
  EXPECT_EQ(peek(0x80020000, 2), (std::vector<u8>{1, 2}));
  // The flag says that the entry has been decided, not that bytes were written: it is true after a
  // refusal as well.
  EXPECT_TRUE(mod_runtime_state().main_writes_applied);

  // A new commit re-arms the entry; with every guard holding, all apply.
  std::string error;
  // Nothing in the selection changed, so the plan and its fingerprint are the same; only the
  // decision at the entry is open again.
  ASSERT_TRUE(mod_runtime_commit("", &error, true));
  poke(0x80020010, {3, 4});
  // Taken after the test has set up memory, so that a change can come only from applying the plan.
  const u32 generation = g_dirty_ram_code_gen;
  testing::internal::CaptureStdout();
  fntrace_record(nullptr, kEntry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "trelvan: applied mod plan " + fp + "\n");
  EXPECT_EQ(peek(0x80020000, 2), (std::vector<u8>{0xA1, 0xA2}));
  EXPECT_EQ(peek(0x80020010, 2), (std::vector<u8>{0xB3, 0xB4}));
  // Compiled code must see the patched instructions as new code.
  EXPECT_NE(g_dirty_ram_code_gen, generation) << "compiled-code checks see new code";
  // The dirty map is asked by physical address: 0x80020010 without its segment is 0x00020010.
  EXPECT_TRUE(dirty_ram_is_dirty(0x00020010));
}

// Calls the entry and the save-state hook at each stage where there is nothing to apply. None of
// them may print or fail, since an unmodified game passes through them too.
TEST(ModRuntimeMainWrites, NothingPrintedWithoutPlanOrWrites) {
  RuntimeReset reset;
  WritesScene s;
  s.machine.boot("rom.bin");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fntrace_record(nullptr, kEntry);  // not initialised
  ASSERT_TRUE(s.init());
  fntrace_record(nullptr, kEntry);  // before any commit
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  mod_runtime_on_savestate_loaded();  // no plan: nothing
  // True with nothing written: without a plan there is nothing left for the entry to decide.
  EXPECT_TRUE(mod_runtime_state().main_writes_applied);
}

// After a load the guard is wider than at the entry: a byte may be the expected one or already the
// replacement. Success writes the plan and closes the entry; refusal writes nothing and opens it
// again.
TEST(ModRuntimeMainWrites, SaveStateLoadCases) {
  RuntimeReset reset;
  WritesScene s;
  s.boot_and_commit(exe_write("0x80020000", "0102", "A1A2"));
  const std::string fp = mod_runtime_fingerprint();
  const std::string reapplied = "trelvan: reapplied mod plan " + fp + " after savestate restore\n";
  // The address is that of the second byte, because in the refused rows the first byte is still
  // acceptable and the 7 is neither 02 nor A2.
  const std::string rejected =
      "trelvan: mod plan " + fp + " rejected after savestate restore at 0x80020001 (expected-byte guard failed)\n";
  struct Row {
    const char* label;
    bool applied_before;      // main_writes_applied when the state loads
    std::vector<u8> memory;   // the loaded state's bytes at the write
    std::string out, err;
    std::vector<u8> after;
    bool applied_after;
  };
  // In the mixed row the bytes are A1 and 02, one from each side, and the result is the full A1
  // A2. The rows with 1 and 7 keep their memory and leave the flag false whichever way it stood
  // before.
  for (const Row& r : {
           Row{"before the entry, memory from before the writes", false, {1, 2}, reapplied, "", {0xA1, 0xA2}, true},
           Row{"before the entry, memory from after the writes", false, {0xA1, 0xA2}, reapplied, "", {0xA1, 0xA2}, true},
           Row{"before the entry, a mix of both", false, {0xA1, 2}, reapplied, "", {0xA1, 0xA2}, true},
           Row{"before the entry, foreign memory", false, {1, 7}, "", rejected, {1, 7}, false},
           Row{"applied, memory from after the writes", true, {0xA1, 0xA2}, reapplied, "", {0xA1, 0xA2}, true},
           Row{"applied, a state from before the executable loaded", true, {1, 7}, "", rejected, {1, 7}, false},
       }) {
    // Set by hand to stand for the moment of loading, so each row starts from a known state and
    // not from the result of the row before.
    mod_runtime_state().main_writes_applied = r.applied_before;
    poke(0x80020000, r.memory);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Goes in through the frontend's hook, which shows that a load in the frontend really reaches
    // the mod runtime. The case after this loop calls the runtime directly.
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.label;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.label;
    EXPECT_EQ(peek(0x80020000, 2), r.after) << r.label;
    EXPECT_EQ(mod_runtime_state().main_writes_applied, r.applied_after) << r.label;
  }
  // Refused at the entry, then a state whose memory fails the guard: nothing
  // written, and the entry decides again.
  poke(0x80020000, {1, 9});
  testing::internal::CaptureStderr();
  fntrace_record(nullptr, kEntry);
  testing::internal::GetCapturedStderr();
  // The refusal at the entry has closed the decision, which is the starting point the next load
  // has to undo.
  ASSERT_TRUE(mod_runtime_state().main_writes_applied);
  // A1 would pass as an already written byte, but 7 matches neither side, so the load is refused.
  poke(0x80020000, {0xA1, 7});
  testing::internal::CaptureStderr();
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), rejected);
  EXPECT_EQ(peek(0x80020000, 2), (std::vector<u8>{0xA1, 7}));
  EXPECT_FALSE(mod_runtime_state().main_writes_applied);
  // Memory as the executable leaves it. Since the refused load opened the entry again, the plan
  // can still be applied when the game gets there.
  poke(0x80020000, {1, 2});
  testing::internal::CaptureStdout();
  fntrace_record(nullptr, kEntry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "trelvan: applied mod plan " + fp + "\n");
  EXPECT_EQ(peek(0x80020000, 2), (std::vector<u8>{0xA1, 0xA2}));
}

TEST(ModRuntimeDiscPatches, EnabledOnlyOnceInitialised) {
  RuntimeReset reset;
  // Before initialisation the call has no effect and is not remembered: after init the patches are
  // still off, and only a second call switches them on.
  mod_runtime_enable_disc_patches();
  EXPECT_FALSE(mod_runtime_state().disc_patches_enabled);
  Scene s;
  ASSERT_TRUE(s.init());
  EXPECT_FALSE(mod_runtime_state().disc_patches_enabled);
  mod_runtime_enable_disc_patches();
  EXPECT_TRUE(mod_runtime_state().disc_patches_enabled);
}

}  // namespace
