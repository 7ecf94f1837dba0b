// Netplay mod plans: the lobby's match record (built byte by byte and handed
// over in place of the netplay interface's record through the linker's
// --wrap, tests/mods/CMakeLists.txt), the feature-list text rules, the host's
// plan applied to this machine's catalogue, LAN fingerprints, vanilla
// sessions and the return to the player's own catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/disc_fixture.h"
#include "mods/catalogue_test_support.h"
#include "mods/mod_netplay_plans.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {
// The record the lobby reports; null hands over the real (inert) one.
const void* g_caps = nullptr;
}  // namespace

extern "C" const void* __real_psx_lobby_match_caps(void);
extern "C" const void* __wrap_psx_lobby_match_caps(void) { return g_caps ? g_caps : __real_psx_lobby_match_caps(); }

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using config_test::read_file;
using config_test::write_file;

const std::string kGame = "SLUS-00001";

// A match record in the lobby's layout.
struct Record {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(7184, 0);
  Record& valid(int32_t v) {
    std::memcpy(bytes.data(), &v, 4);
    return *this;
  }
  Record& fingerprint(const std::string& fp) {
    std::memcpy(bytes.data() + 100, fp.data(), std::min<size_t>(fp.size(), 72));
    return *this;
  }
  Record& count(int32_t n) {
    std::memcpy(bytes.data() + 172, &n, 4);
    return *this;
  }
  Record& entry(size_t i, const std::string& id, const std::string& version, const std::string& features) {
    uint8_t* at = bytes.data() + 176 + i * 584;
    std::memcpy(at, id.data(), std::min<size_t>(id.size(), 96));
    std::memcpy(at + 96, version.data(), std::min<size_t>(version.size(), 96));
    std::memcpy(at + 192, features.data(), std::min<size_t>(features.size(), 392));
    return *this;
  }
};

// The lobby reports `record` for one scope.
struct Lobby {
  explicit Lobby(const Record& record) { g_caps = record.bytes.data(); }
  ~Lobby() { g_caps = nullptr; }
};

struct RuntimeReset {
  ~RuntimeReset() {
    RuntimeMods& mods = mod_runtime_state();
    mods.manager.set_root({});
    mod_runtime_install_plan(mods, ModResolution{});
    mods.resolved = ModResolution{};
    mods.initialized = false;
    mods.main_writes_applied = false;
    mods.disc_path.clear();
    mods.disc_sha256.clear();
    mods.effective_disc_path.clear();
    mod_runtime_saved_manager().reset();
    mod_runtime_session_plan_fp_text().clear();
    g_caps = nullptr;
  }
};

std::string package(const std::string& id, const std::string& body, const std::string& targets = "") {
  return "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n[[target]]\ngame_id = \"" +
         kGame + "\"\n" + targets + body;
}
std::string feature(const std::string& id, bool on) { return catalogue_test::feature(id, on); }
const std::string kPatchA = "[[patch]]\nfeature = \"a\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"00\"\nreplace = \"01\"\n";
const std::string kPatchB = "[[patch]]\nfeature = \"b\"\ntarget = \"main_exe\"\naddress = 0x80020004\nexpected = \"00\"\n"
                            "replace_from = { option = \"n\", encoding = \"u8\" }\n";

// One machine: a mods root with packages "p" (features a on, b off with an
// integer option n) and "leg" (a legacy package), an executable image.
struct Machine {
  test_support::TempDir dir;
  fs::path root = dir.path() / "mods";
  fs::path exe = dir.path() / "game.exe";
  explicit Machine(const std::string& extra_id = "", const std::string& extra = "") {
    write_file(exe, std::string(2048, '\x42'));
    put("p", package("p", feature("a", true) + feature("b", false) + catalogue_test::int_option("b", "n", 0, 10, 1) +
                              kPatchA + kPatchB));
    put("leg", "format_version = 1\nid = \"leg\"\nversion = \"1.0.0\"\nname = \"leg\"\n[[target]]\ngame_id = \"" +
                   kGame + "\"\n");
    if (!extra_id.empty()) put(extra_id, extra);
  }
  void put(const std::string& id, const std::string& text) const {
    write_file(root / "installed" / id / "1.0.0" / "manifest.toml", text);
  }
  void start() const {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root.string(), kGame, 0x80010000, exe.string(), &error)) << error;
  }
  std::string state() const { return read_file(root / "state.toml"); }
};

std::string selections_text() { return catalogue_test::dump(mod_runtime_state().manager.selections); }

// --- text rules -------------------------------------------------------------

TEST(ModNetplayText, FeatureListsAndTokens) {
  struct Wants {
    const char* list;
    const char* feature;
    bool wanted;
  };
  for (const Wants& r : {Wants{"", "anything", true}, Wants{"a", "a", true}, Wants{"b,a", "a", true},
                         Wants{"b=a~1", "a", false}, Wants{"b=x~a", "a", false}, Wants{"ab", "a", false},
                         Wants{"a=n~1+m~2,c", "c", true}, Wants{",a", "a", true}, Wants{"a,", "", true}}) {
    EXPECT_EQ(feat_csv_wants(r.list, r.feature), r.wanted) << r.list << " / " << r.feature;
  }
  struct Split {
    const char* token;
    const char* name;
    const char* value;
  };
  for (const Split& r : {Split{"f", "f", ""}, Split{"f=", "f", ""}, Split{"f=a~1", "f", "a~1"},
                         Split{"f=a~x=y", "f", "a~x=y"}, Split{"=v", "", "v"}, Split{"", "", ""}}) {
    std::string name = "stale", value = "stale";
    feat_token_split(r.token, name, value);
    EXPECT_EQ(name, r.name) << r.token;
    EXPECT_EQ(value, r.value) << r.token;
  }
}

TEST(ModNetplayRecord, TextsStayInsideTheirFields) {
  Record r;
  r.valid(1).count(1).entry(0, std::string(96, 'i'), std::string(96, 'v'), std::string(392, 'f'));
  std::memcpy(r.bytes.data() + 100, std::string(72, 'x').data(), 72);
  PsxLobbyMatchCaps caps;
  std::memcpy(&caps, r.bytes.data(), sizeof caps);
  EXPECT_EQ(lobby_text(caps.plan_fingerprint), std::string(72, 'x'));
  EXPECT_EQ(lobby_text(caps.packages[0].id), std::string(96, 'i'));
  EXPECT_EQ(lobby_text(caps.packages[0].version), std::string(96, 'v'));
  EXPECT_EQ(lobby_text(caps.packages[0].features), std::string(392, 'f'));
  r.entry(1, "q", "", "");
  std::memcpy(&caps, r.bytes.data(), sizeof caps);
  EXPECT_EQ(lobby_text(caps.packages[1].id), "q");
  EXPECT_EQ(lobby_text(caps.packages[1].version), "");
}

// --- the host's plan --------------------------------------------------------

TEST(ModNetplayCommit, HostPlanAppliedOrRefusedWithCatalogueRestored) {
  RuntimeReset reset;
  Machine m;
  m.start();
  std::string error;
  ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  const std::string player_state = m.state();
  const std::string player_plan = mod_runtime_fingerprint();
  const std::string before = selections_text();
  const std::string host(64, 'h');
  struct Row {
    const char* label;
    Record record;
    std::string message;
  };
  std::vector<Row> rows = {
      {"no fingerprint", Record().valid(1).count(1).entry(0, "p", "", "a"), "Netplay mod plan is missing its fingerprint."},
      {"version not installed", Record().valid(1).fingerprint(host).count(1).entry(0, "p", "9.9.9", "a"), "*"},
      {"package not installed", Record().valid(1).fingerprint(host).count(1).entry(0, "ghost", "", "a"),
       "ghost is not installed"},
      {"unknown feature", Record().valid(1).fingerprint(host).count(1).entry(0, "p", "", "a,zz=n~1"),
       "p: unknown netplay feature zz"},
      {"setting without '~'", Record().valid(1).fingerprint(host).count(1).entry(0, "p", "", "a,b=n"),
       "p/b: malformed option in netplay mod plan"},
      {"setting beginning with '~'", Record().valid(1).fingerprint(host).count(1).entry(0, "p", "", "a,b=~4"),
       "p/b: malformed option in netplay mod plan"},
      {"option refused", Record().valid(1).fingerprint(host).count(1).entry(0, "p", "", "a,b=n~11"), "*"},
      {"unknown option", Record().valid(1).fingerprint(host).count(1).entry(0, "p", "", "a,b=zz~1"), "*"},
      {"plan differs from the host's", Record().valid(1).fingerprint(host).count(1).entry(0, "p", "", "a,b=n~4"),
       "this machine resolves the session's mods differently from the host (host hhhhhhhhhhhhhhhh, here "},
  };
  for (const Row& r : rows) {
    Lobby lobby(r.record);
    std::string message;
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit_for_netplay("", &message);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << r.label;
    if (r.message != "*") {
      EXPECT_EQ(message.substr(0, r.message.size()), r.message) << r.label << ": " << message;
    }
    EXPECT_FALSE(message.empty()) << r.label;
    EXPECT_EQ(selections_text(), before) << r.label;
    EXPECT_EQ(mod_runtime_session_plan_fp(), "") << r.label;
    EXPECT_EQ(mod_runtime_fingerprint(), player_plan) << r.label;
    EXPECT_FALSE(mod_runtime_saved_manager().has_value()) << r.label;
    // Without an error string the outcome is the same.
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", nullptr)) << r.label;
    EXPECT_EQ(selections_text(), before) << r.label;
  }
  // The message ends with 16 characters of each fingerprint.
  {
    Lobby lobby(rows.back().record);
    std::string message;
    mod_runtime_commit_for_netplay("", &message);
    const std::string suffix = message.substr(message.find(", here ") + 7);
    EXPECT_EQ(suffix.size(), 17u) << message;
    EXPECT_EQ(suffix.back(), ')');
  }
  EXPECT_EQ(m.state(), player_state);
}

TEST(ModNetplayCommit, TwoMachinesOverTwoDumpsAgree) {
  const std::string fixtures = disc_fixture::dir();
  ASSERT_FALSE(fixtures.empty());
  RuntimeReset reset;
  const std::string iso = disc_fixture::path("game.iso");
  const std::string bin = disc_fixture::path("data.bin");

  // The host: b on with n = 3 (its player's choice), a cooked ISO.
  Machine host;
  host.start();
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("p", "b", true));
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_option("p", "b", "n", "3"));
  ASSERT_TRUE(mod_runtime_state().manager.set_enabled("leg", true));
  std::string error;
  ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(iso, &error)) << error;
  const std::string host_fp = mod_runtime_session_plan_fp();
  ASSERT_EQ(host_fp.size(), 64u);
  EXPECT_EQ(host_fp, mod_runtime_plan_fingerprint_portable());

  // The guest: the same packages over the raw BIN of that disc, its player
  // with b off and a off.
  Machine guest;
  guest.start();
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("p", "a", false));
  ASSERT_TRUE(mod_runtime_commit(bin, &error, true)) << error;
  const std::string guest_state = guest.state();
  const std::string guest_player = selections_text();
  const std::string guest_plan = mod_runtime_fingerprint();

  // The record cut short (options left out) does not match the host.
  {
    Lobby lobby(Record().valid(1).fingerprint(host_fp).count(2).entry(0, "p", "1.0.0", "a,b").entry(1, "leg", "", ""));
    EXPECT_FALSE(mod_runtime_commit_for_netplay(bin, &error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host " + host_fp.substr(0, 16) +
                         ", here " + error.substr(error.size() - 17, 16) + ")");
    EXPECT_NE(error.substr(error.size() - 17, 16), host_fp.substr(0, 16));
    EXPECT_EQ(selections_text(), guest_player);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_EQ(mod_runtime_fingerprint(), guest_plan);
  }
  // The whole record commits, twice in a row: the catalogue parked is the
  // player's from before the first.
  const Record full =
      Record().valid(1).fingerprint(host_fp).count(2).entry(0, "p", "1.0.0", "a,b=n~3").entry(1, "leg", "", "");
  for (int round = 0; round < 2; ++round) {
    Lobby lobby(full);
    ASSERT_TRUE(mod_runtime_commit_for_netplay(bin, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), host_fp);
    ASSERT_TRUE(mod_runtime_saved_manager().has_value());
    EXPECT_EQ(catalogue_test::dump(mod_runtime_saved_manager()->selections), guest_player);
    EXPECT_EQ(guest.state(), guest_state);
  }
  // The end of the session brings the player's catalogue back, nothing committed.
  testing::internal::CaptureStdout();
  mod_runtime_end_netplay();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "trelvan: mods cleared for netplay (vanilla session)\n");
  EXPECT_EQ(selections_text(), guest_player);
  EXPECT_FALSE(mod_runtime_saved_manager().has_value());
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  EXPECT_EQ(mod_runtime_fingerprint(), "");
  EXPECT_TRUE(mod_runtime_state().resolved.ok);
  EXPECT_EQ(guest.state(), guest_state);
  // Nothing parked: the end does nothing more.
  testing::internal::CaptureStdout();
  mod_runtime_end_netplay();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ModNetplayCommit, RecordEdgesAndVanillaSessions) {
  RuntimeReset reset;
  Machine m;
  m.start();
  std::string error;
  ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  ASSERT_FALSE(mod_runtime_fingerprint().empty());
  const std::string state = m.state();
  // Package count 0: the host plays without mods.
  {
    Lobby lobby(Record().valid(1).fingerprint(std::string(64, 'h')).count(0));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "trelvan: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(mod_runtime_fingerprint(), "");
    EXPECT_FALSE(mod_runtime_saved_manager().has_value());
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  }
  // A count past the record's 12 entries reads 12: the thirteenth is not
  // looked at (it would name a package that is not installed).
  {
    Record r = Record().valid(1).fingerprint(std::string(64, 'h')).count(1000);
    for (size_t i = 0; i < 12; ++i) r.entry(i, "p", "", "a");
    Lobby lobby(r);
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_EQ(error.rfind("this machine resolves the session's mods differently from the host (host hhhhhhhhhhhhhhhh", 0),
              0u)
        << error;
    r.count(12).entry(11, "ghost", "", "");
    Lobby lobby2(r);
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_EQ(error, "ghost is not installed");
  }
  // The inert record takes the direct path.
  ASSERT_TRUE(mod_runtime_commit_for_netplay("", &error)) << error;
  EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_plan_fingerprint_portable());
  EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
  EXPECT_EQ(m.state(), state);
}

TEST(ModNetplayCommit, EntriesInOrderAndSettlingStops) {
  RuntimeReset reset;
  Machine m("two", package("two", feature("x", false) + feature("y", false) +
                                      catalogue_test::int_option("y", "k", 0, 9, 0)));
  // "loop": x requires y, so switching x on switches y on and switching y off
  // switches x off again: a host wanting x alone changes something every round.
  m.put("loop", package("loop", feature("x", false) + feature("y", false) + catalogue_test::requires_feature("x", "y")));
  m.start();
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("loop", "y", false));  // a stored selection
  std::string error;
  {
    Lobby lobby(Record().valid(1).fingerprint(std::string(64, 'h')).count(1).entry(0, "loop", "", "x"));
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
    // The commit went on to the fingerprint check.
    EXPECT_EQ(error.rfind("this machine resolves the session's mods differently", 0), 0u) << error;
  }
  // Two entries for one package: both applied in order, the later one last.
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("p", "a", false));
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("two", "y", true));
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_option("two", "y", "k", "5"));
  const std::string expected = mod_runtime_plan_fingerprint_portable();
  ASSERT_EQ(expected.size(), 64u);
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("two", "y", false));
  const Record two = Record().valid(1).fingerprint(expected).count(2).entry(0, "two", "", "x").entry(1, "two", "", "y=k~5");
  {
    Lobby lobby(two);
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", &error)) << error;
    EXPECT_FALSE(mod_runtime_state().manager.feature_enabled("two", "x"));
    EXPECT_TRUE(mod_runtime_state().manager.feature_enabled("two", "y"));
    EXPECT_EQ(mod_runtime_state().manager.feature_option_value("two", "y", "k"), "5");
  }
  // A setting ending in '~' hands the option the empty value (an integer
  // option refuses it with the catalogue's own message).
  {
    Lobby lobby(Record().valid(1).fingerprint(expected).count(1).entry(0, "two", "", "y=k~"));
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("malformed"), std::string::npos) << error;
  }
}

TEST(ModNetplayCommit, LanPlanWithoutPortableFingerprint) {
  const std::string fixtures = disc_fixture::dir();
  ASSERT_FALSE(fixtures.empty());
  RuntimeReset reset;
  test_support::TempDir tmp;
  const std::string iso = disc_fixture::path("game.iso");
  std::string disc_sha;
  {
    // sha256sum of the ISO, the hash the package is made for.
    const fs::path out = tmp.path() / "sum.txt";
    ASSERT_EQ(test_files::run_program({"/usr/bin/sha256sum", iso}, out), 0);
    disc_sha = read_file(out).substr(0, 64);
  }
  // A package made for this one dump: without the disc hash it resolves to nothing.
  Machine m;
  m.put("dump", "format_version = 9\nid = \"dump\"\nversion = \"1.0.0\"\nname = \"dump\"\n[[target]]\ngame_id = \"" +
                    kGame + "\"\ndisc_sha256 = \"" + disc_sha + "\"\n" + feature("main", true));
  m.start();
  ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("dump", "main", true));
  const std::string before = selections_text();
  std::string error;
  EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(iso, &error));
  EXPECT_EQ(error, "LAN mods did not produce a verified content fingerprint.");
  EXPECT_EQ(mod_runtime_fingerprint().size(), 64u);  // the new plan stays committed
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  EXPECT_EQ(selections_text(), before);
  EXPECT_FALSE(mod_runtime_saved_manager().has_value());
  EXPECT_FALSE(fs::exists(m.root / "state.toml"));

  // A session fingerprint this machine cannot reproduce: no suffix.
  mod_runtime_set_session_plan_fp(std::string(64, 'h'));
  EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
  EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
  EXPECT_FALSE(mod_runtime_commit(iso, &error, false));
  EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
  mod_runtime_set_session_plan_fp("");
  EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
}

TEST(ModNetplayCommit, ClearForNetplayAndNegotiationSwitch) {
  RuntimeReset reset;
  std::string error = "stale";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));  // not initialised: nothing printed
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(error, "");
  mod_runtime_set_netplay_content_negotiation(true);
  EXPECT_TRUE(mod_runtime_netplay_content_negotiation());
  mod_runtime_set_netplay_content_negotiation(false);
  EXPECT_FALSE(mod_runtime_netplay_content_negotiation());
  // Not initialised: a netplay commit has nothing to do.
  mod_runtime_set_session_plan_fp("abc");
  EXPECT_TRUE(mod_runtime_commit_for_direct_netplay("", &error));
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), "");
}

}  // namespace
