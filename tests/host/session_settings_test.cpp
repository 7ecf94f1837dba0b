// The session settings start-up builds from game.toml, settings.toml and the
// environment: the broken-file move, the environment table, hotkey codes,
// precedence and the overlay-region bounds.
#include "host/session_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <string>

#include "config/game_config.h"
#include "config/toml_file.h"
#include "config/user_settings.h"
#include "core/player_file.h"
#include "devices/sio.h"
#include "host/command_line.h"
#include "host/frontend_control.h"
#include "host/host_startup.h"
#include "host/overlay_region_bounds.h"
#include "host/player_notice.h"
#include "host/startup_settings.h"
#include "state/netplay_disc_expect.h"
#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on. Binary mode keeps the bytes exact, which the
// byte-for-byte comparisons below depend on.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text also proves that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// At namespace scope because the box hook is a plain function with no room for a context pointer.
// Tests that loop over cases must zero it for each case.
int s_boxes = 0;
// The comma expression counts the call and then returns 0, so no dialog opens and a test can check
// how many boxes the player would have seen.
int count_box(int, const char*, const char*) { return ++s_boxes, 0; }

// Sets (or with null unsets) one variable for the scope.
class EnvVar {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; string literals and
  // the rows of the case tables do. A null value is different from an empty one: null removes the
  // variable, while "" leaves it set with no text.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  // The variable is removed, not put back to what it was before the constructor, so two objects
  // for one name must not be nested.
  ~EnvVar() { unsetenv(name_); }
 private:
  const char* name_;
};

// The session and start-up settings are globals, so each test begins with a reset and has its own
// temporary folder. The fixture also swaps the player's message box for a counter, which must be
// taken out again when the test ends.
class SessionSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_settings_reset();
    s_boxes = 0;
    host_player_notice_set_box(count_box);
    // Nothing is created at this path. It only tells the code under test where the program's
    // folder is, so that relative paths in settings.toml, such as "one.mcd", resolve inside the
    // temporary folder.
    exe_ = dir_.str("skarvel");
  }
  void TearDown() override {
    host_player_notice_set_box(nullptr);
    sio_set_multitap_analog(0);  // settings hand it to the serial port
  }
  // Applies `text` as settings.toml; returns what went to standard error.
  std::string apply(const std::string& text, const GameConfig* game = nullptr, HostCommandLine cli = {}) {
    // The file is rewritten on every call, but the session is not reset, so a second call works on
    // top of what the first one left. A test that wants defaults calls session_settings_reset()
    // first.
    write_file(dir_.path() / "settings.toml", text);
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call, and GoogleTest allows one capture per stream at
    // a time. Callers may therefore capture standard output around apply(), but not standard
    // error.
    session_apply_settings_file(dir_.path() / "settings.toml", game, cli, exe_.c_str());
    return ::testing::internal::GetCapturedStderr();
  }
  test_support::TempDir dir_{"session-settings"};
  std::string exe_;
};

TEST_F(SessionSettingsTest, BrokenFileIsSetAsideAndNothingApplies) {
  // A box is expected only when the run is neither headless nor in a hidden context. The message
  // on standard error is expected in all three cases.
  struct Case { int headless; int hidden; int boxes; } cases[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const fs::path bad = dir_.path() / "settings.toml.bad";
  const fs::path bad2 = dir_.path() / "settings.toml.bad.2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headless * 10 + c.hidden);
    // The reset comes before the two flags are set, so that it cannot wipe them.
    session_settings_reset();
    s_boxes = 0;
    g_startup_settings.headless = c.headless;
    g_startup_settings.hidden_context = c.hidden;
    // Each round must find ".bad" taken and ".bad.2" free, because the checks below expect the
    // second name. Without this removal the file from the round before would still hold it.
    fs::remove(bad2);
    write_file(bad, "older broken file\n");
    // The renderer line is valid and stands before the faulty vsync line, so finding the renderer
    // unchanged shows that a file is refused as a whole and not applied up to the error.
    const std::string broken = "[video]\nrenderer = \"software\"\nvsync = \n";
    const std::string err = apply(broken);
    EXPECT_EQ(s_boxes, c.boxes);
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the text, not merely that it contains it.
    EXPECT_EQ(err.rfind("Settings file ignored: settings.toml has a TOML syntax error", 0), 0u) << err;
    EXPECT_NE(err.find("The broken file was preserved as:\n" + bad2.string()), std::string::npos) << err;
    // The broken file is moved, not copied: the old name must be gone while ".bad.2" holds its
    // exact text.
    EXPECT_FALSE(fs::exists(dir_.path() / "settings.toml"));
    EXPECT_EQ(read_file(bad), "older broken file\n");  // the player's first broken file is kept
    EXPECT_EQ(read_file(bad2), broken);
    EXPECT_EQ(g_session_settings.renderer, 1);
  }
}

// Text the library must never see is not TOML: set aside like a syntax error.
TEST_F(SessionSettingsTest, RefusedTextIsSetAside) {
  g_startup_settings.headless = 1;
  // Three texts refused for different reasons: brackets nested 6000 deep, a lone 0xB0 byte that is
  // not valid UTF-8, and a huge array. Each starts with a valid renderer line, so a partial apply
  // would show.
  const std::string rows[] = {
      "[video]\nrenderer = \"software\"\nx = " + std::string(6000, '[') + std::string(6000, ']') + "\n",
      "[video]\nrenderer = \"soft\xB0ware\"\n",
      [] {  // once ten seconds of the library's time at every start
        // The array is well-formed TOML, since a trailing comma is allowed there. It is its bulk,
        // 10000 inline tables in about 60000 bytes, that gets it refused, not its syntax.
        std::string text = "[video]\nrenderer = \"software\"\nx = [";
        for (int i = 0; i < 10000; ++i) text += "{a=1},";
        return text + "]\n";
      }(),
  };
  for (const std::string& text : rows) {
    session_settings_reset();
    g_startup_settings.headless = 1;
    // Frees the first name, so that every row is set aside as ".bad" and not under a numbered
    // name.
    fs::remove(dir_.path() / "settings.toml.bad");
    const std::string err = apply(text);
    EXPECT_NE(err.find("The broken file was preserved as:\n" + (dir_.path() / "settings.toml.bad").string()),
              std::string::npos) << err;
    EXPECT_EQ(read_file(dir_.path() / "settings.toml.bad"), text);
    EXPECT_EQ(g_session_settings.renderer, 1);
  }
}

// A settings.toml that cannot be read is reported and left where it is: no
// ".bad", nothing applied, and no save replaces it.
TEST_F(SessionSettingsTest, UnreadableFileIsLeftAlone) {
  g_startup_settings.headless = 1;
  const fs::path path = dir_.path() / "settings.toml";
  // The comment line alone holds max_bytes characters, so the whole text is 32 bytes over the
  // limit. It is otherwise valid TOML, which leaves its size as the only reason to refuse it.
  const std::string big = "[video]\nrenderer = \"software\"\n#" + std::string(kTomlSettingsLimits.max_bytes, 'c') + "\n";
  struct Row {
    const char* name;
    // Each row builds its own kind of object at the same path. Opening a FIFO to read normally
    // waits for a writer, and there is none here, so a reader that simply opened the path would
    // hang the test.
    std::function<void()> make;
    std::string reason;
  } rows[] = {
      {"a folder", [&] { fs::create_directory(path); }, "is a folder, not a file"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "is a pipe (FIFO), not a file"},
      {"far too large",
       [&] { write_file(path, big); },
       fmt::format("{} bytes, larger than the {} bytes any such file needs", big.size(), kTomlSettingsLimits.max_bytes)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_settings_reset();
    g_startup_settings.headless = 1;
    // remove_all is used because the row before may have left a folder, a FIFO or a file, and
    // because it does not mind a missing path.
    fs::remove_all(path);
    r.make();
    // Type and size are noted before the call and compared afterwards, to show that the object was
    // left in place. The size is taken only for a regular file, as it has no portable meaning for
    // a folder or a FIFO.
    const fs::file_type type = fs::symlink_status(path).type();
    const uintmax_t size = type == fs::file_type::regular ? fs::file_size(path) : 0;
    ::testing::internal::CaptureStderr();
    session_apply_settings_file(path, nullptr, HostCommandLine{}, exe_.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The whole output is compared, so any extra line on standard error fails the test as well.
    EXPECT_EQ(err, "Settings file not read: settings.toml could not be read, so ALL settings in it were ignored this "
                   "run.\n\n" + path.string() + ": " + r.reason + "\n\nThe file was left as it is.\n");
    EXPECT_EQ(fs::symlink_status(path).type(), type);
    if (type == fs::file_type::regular) { EXPECT_EQ(fs::file_size(path), size); }
    EXPECT_FALSE(fs::exists(dir_.path() / "settings.toml.bad"));
    EXPECT_EQ(g_session_settings.renderer, 1);
    // A save over it is refused too.
    const UserSettings on_file = load_user_settings(path);
    // The failed read is recorded in the UserSettings value itself. A later save is given that
    // value and must refuse, otherwise defaults would be written over a file whose contents were
    // never seen.
    EXPECT_TRUE(on_file.read_failed);
    EXPECT_FALSE(user_settings_file_replaceable(path, on_file));
    EXPECT_FALSE(save_user_settings(path, on_file));
    EXPECT_EQ(fs::symlink_status(path).type(), type);
  }
  fs::remove_all(path);
}

// Card 2 chosen as card 1's file (the same path, one relative to the
// program's folder, a link, a hard link) is not taken from settings.toml:
// the card before stays, and the reason is said and kept for the launcher.
// A card folder whose card2.mcd is card1.mcd is said where it is chosen on
// the command line. Other files, made or not, are taken.
TEST_F(SessionSettingsTest, Card2OnCard1sFileIsNotTaken) {
  // One real file is reached by four spellings: its full path, its bare name, a symbolic link and
  // a hard link. The hard link has a path of its own that resolves to itself, so comparing
  // resolved paths would not be enough to catch it.
  const fs::path one = dir_.path() / "one.mcd";
  write_file(one, "card");
  ASSERT_EQ(symlink(one.c_str(), (dir_.path() / "link.mcd").c_str()), 0);
  ASSERT_EQ(link(one.c_str(), (dir_.path() / "hard.mcd").c_str()), 0);
  write_file(dir_.path() / "other.mcd", "card");
  struct Row {
    const char* what;
    std::string card2;  // as written in settings.toml
    bool refused;
  };
  const Row rows[] = {
      {"the same path", one.string(), true},
      {"relative to the program's folder", "one.mcd", true},
      {"a link to it", (dir_.path() / "link.mcd").string(), true},
      {"a hard link", (dir_.path() / "hard.mcd").string(), true},
      {"another file", (dir_.path() / "other.mcd").string(), false},
      {"a missing file", (dir_.path() / "missing.mcd").string(), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    session_settings_reset();
    // Drops any notes still waiting, so that the check at the end of the row sees only what this
    // row produced.
    player_file_take_notes();
    // A path that no row names, so that finding it afterwards proves the earlier choice was kept
    // and not replaced or cleared.
    g_session_paths.card2 = dir_.path() / "before.mcd";
    const std::string err =
        apply("[memcard]\ncard1 = \"" + one.string() + "\"\ncard2 = \"" + r.card2 + "\"\n");
    EXPECT_EQ(g_session_paths.card1, one);
    // Joining with an absolute path gives that absolute path, so one expression serves both ways
    // card 2 is written in the rows.
    EXPECT_EQ(g_session_paths.card2, r.refused ? dir_.path() / "before.mcd" : dir_.path() / r.card2);
    const std::string said = "Memory card 2 not taken, the card before kept: settings.toml card2 \"" + r.card2 +
                             "\" is the same file as the other card";
    // The message must appear exactly when the card is refused, so a false alarm on another or a
    // missing file also fails.
    EXPECT_EQ(err.find(said) != std::string::npos, r.refused) << err;
    EXPECT_EQ(player_file_take_notes(), r.refused ? said : "");
  }

  // Card 1, or the card folder, that puts the cards on one file is refused
  // the same way: what was chosen before it stays.
  const fs::path two = dir_.path() / "two.mcd";
  write_file(two, "card");
  const fs::path cards = dir_.path() / "cards";
  write_file(cards / "card2.mcd", "card");
  struct Other {
    const char* what;
    std::string memcard;  // the [memcard] keys
    // These are put in the session before the file is applied. As the file's only key is refused
    // in both rows, all three must come out unchanged.
    fs::path card1, card2, folder;  // before the file; card 1 and the folder are kept
    std::string said;
  };
  const Other others[] = {
      {"card1 names card 2's file", "card1 = \"two.mcd\"\n", dir_.path() / "before.mcd", two, {},
       "Memory card 1 not taken, the card before kept: settings.toml card1 \"two.mcd\" is the same file as the "
       "other card"},
      {"the folder's card 2 is card 1's file", "dir = \"" + cards.string() + "\"\n", cards / "card2.mcd", {},
       dir_.path() / "old-cards",
       "Memory card folder not taken, the folder before kept: settings.toml [memcard] dir \"" + cards.string() +
           "\": a card there is the same file as the other card"},
  };
  for (const Other& r : others) {
    SCOPED_TRACE(r.what);
    session_settings_reset();
    player_file_take_notes();
    g_session_paths.card1 = r.card1;
    g_session_paths.card2 = r.card2;
    g_session_paths.memcard_dir = r.folder;
    const std::string err = apply("[memcard]\n" + r.memcard);
    EXPECT_EQ(g_session_paths.card1, r.card1);
    EXPECT_EQ(g_session_paths.card2, r.card2);
    EXPECT_EQ(g_session_paths.memcard_dir, r.folder);
    EXPECT_NE(err.find(r.said), std::string::npos) << err;
    EXPECT_EQ(player_file_take_notes(), r.said);
  }

  // The command line's card folder.
  for (bool shared : {true, false}) {
    // The same call runs on a folder whose second card is a link to the first, and on a folder
    // that has no second card file at all. Only the shared one may produce a message.
    SCOPED_TRACE(shared);
    session_settings_reset();
    const fs::path cards = dir_.path() / (shared ? "shared" : "apart");
    fs::create_directories(cards);
    write_file(cards / "card1.mcd", "card");
    if (shared) {
      // The link's target is relative and resolves from the folder that holds the link, so it
      // points at the card1.mcd beside it.
      ASSERT_EQ(symlink("card1.mcd", (cards / "card2.mcd").c_str()), 0);
    }
    HostCommandLine cli;
    // The command line keeps a bare character pointer, so this string has to live until the option
    // has been applied.
    const std::string folder = cards.string();
    cli.memcard_dir = folder.c_str();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The option succeeds in both cases: a shared card is reported and left out, but it does not
    // make the folder itself fail.
    EXPECT_TRUE(host_apply_memcard_dir_option(cli, exe_.c_str(), true));
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, !shared ? "" : "trelvan: --memcard-dir: memory card 2 (" + (cards / "card2.mcd").string() +
                                      ") is the same file as the other card (" + (cards / "card1.mcd").string() +
                                      "); memory card 2 is left out\n");
  }
}

TEST_F(SessionSettingsTest, RendererSupersamplingAndTheFovScale) {
  GameConfig offers;
  offers.runtime.offer_vulkan = 1;
  GameConfig plain;
  testing::internal::CaptureStdout();
  // The same file gives different results depending on the game passed in: without the offer the
  // renderer stays at 1 and a line on standard output says why, with it the renderer becomes 2.
  apply("[video]\nrenderer = \"vulkan\"\n", &plain);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("does not offer Vulkan"), std::string::npos);
  EXPECT_EQ(g_session_settings.renderer, 1);
  apply("[video]\nrenderer = \"vulkan\"\n", &offers);
  EXPECT_EQ(g_session_settings.renderer, 2);

  // A resolution is planted first so the next check can see it cleared: a supersampling value
  // taken from the file sets internal_resolution to 0.
  g_session_settings.internal_resolution = 720;
  apply("[video]\nsupersampling = 4\n");
  EXPECT_EQ(g_session_settings.supersampling, 4);
  EXPECT_EQ(g_session_settings.internal_resolution, 0);

  // A refused file value falls back to 1.0, while a refused environment value falls back to the
  // file's 2.0. The upper bound of 8 is included and 0 is not. A trailing space is accepted, "2.5
  // " giving 2.5, but a trailing letter is not. A variable set to "" counts as a bad value, not as
  // unset.
  struct Case { const char* file; const char* env; double want; const char* err; } cases[] = {
      {"8.0", nullptr, 8.0, ""},
      {"8.001", nullptr, 1.0, "fov_scale 8.001 ignored (must be > 0 and <= 8)"},
      {"0.0", nullptr, 1.0, "fov_scale 0 ignored"},
      {"nan", nullptr, 1.0, "ignored (must be > 0 and <= 8)"},
      {"2.0", "2.5 ", 2.5, ""},
      {"2.0", "8", 8.0, ""},
      {"2.0", "2.5x", 2.0, "PSX_GTE_FOV_SCALE=\"2.5x\" ignored (must be a number > 0 and <= 8)"},
      {"2.0", "9", 2.0, "PSX_GTE_FOV_SCALE=\"9\" ignored"},
      {"2.0", "", 2.0, "PSX_GTE_FOV_SCALE=\"\" ignored"},
      {"2.0", "-1", 2.0, "PSX_GTE_FOV_SCALE=\"-1\" ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + (c.env ? c.env : "(unset)"));
    session_settings_reset();
    // The variable must be set before the file is applied, because apply() is the only step that
    // runs here and the result already includes the override.
    EnvVar env("PSX_GTE_FOV_SCALE", c.env);
    const std::string err = apply(std::string("[video]\nfov_scale = ") + c.file + "\n");
    EXPECT_DOUBLE_EQ(g_session_settings.fov_scale, c.want);
    // An empty expectation is strict: an accepted value must leave standard error completely
    // empty.
    if (*c.err) {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// A key the reader does not take keeps its default and is said where the
// player reads what was not read; past six keys the rest are counted.
TEST_F(SessionSettingsTest, KeysNotTakenAreSaid) {
  // The second file has seven bad values: six are named and vsync becomes the "1 more", although
  // it stands before fullscreen in the file. The order of the message is therefore not the order
  // of the file. A refused supersampling of 0 leaves the default of 1.
  const struct Row {
    std::string file;
    const char* said;
    int supersampling;  // the key beside, taken
  } rows[] = {
      {"[video]\ntexture_filtering = 1\nsupersampling = 2\n",
       "Settings not taken, defaults kept: settings.toml [video] texture_filtering = 1 is not a value it takes", 2},
      {"[video]\nrenderer = 1\nsupersampling = 0\nwindow_width = 639\nantialiasing = 1\ntexture_filtering = 1\n"
       "vsync = 1\nfullscreen = true\n",
       "Settings not taken, defaults kept: settings.toml [video] renderer = 1, [video] supersampling = 0, [video] "
       "window_width = 639, [video] antialiasing = 1, [video] texture_filtering = 1, [video] fullscreen = true and 1 "
       "more are not values they take",
       1},
      {"[video]\ntexture_filtering = \"bilinear\"\nsupersampling = 3\n", "", 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    session_settings_reset();
    player_file_take_notes();
    apply(r.file);
    EXPECT_EQ(player_file_take_notes(), r.said);
    EXPECT_EQ(g_session_settings.supersampling, r.supersampling);
  }
}

TEST_F(SessionSettingsTest, HotkeyPadCodes) {
  // The rows sit on the edges of the accepted codes: 0 to 26 and 100 to 111 pass at both ends, 27
  // and 112 just outside do not, and 1001 passes while 1000 does not.
  struct Case { int32_t value; bool kept; } cases[] = {
      {0, true}, {1, true}, {26, true}, {27, false}, {99, false}, {100, true}, {111, true},
      {112, false}, {1000, false}, {1001, true}, {-1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(session_hotkey_pad_or_default(c.value, 1272), c.kept ? c.value : 1272);
  }
  // Three of the four codes are refused, and each field has a default of its own: 1272, 2040 and
  // 1528. The fourth, 1001, is accepted, so one bad key does not spoil the one beside it.
  apply("[hotkeys]\nrewind_pad = 1000\nsave_state_menu_pad = 27\nfast_forward_pad = 112\n"
        "fast_forward_toggle_pad = 1001\n");
  // The host frame reads these very fields: a refused code falls back to
  // the default shortcut, not to unbound.
  EXPECT_EQ(g_startup_settings.pad_hotkey_rewind, 1272);
  EXPECT_EQ(g_startup_settings.pad_hotkey_savestate_menu, 2040);
  EXPECT_EQ(g_startup_settings.pad_hotkey_turbo, 1528);
  EXPECT_EQ(g_startup_settings.pad_hotkey_turbo_toggle, 1001);
  apply("[hotkeys]\nrewind_pad = 26\nsave_state_menu_pad = 111\n");
  EXPECT_EQ(g_startup_settings.pad_hotkey_rewind, 26);
  EXPECT_EQ(g_startup_settings.pad_hotkey_savestate_menu, 111);
}

TEST_F(SessionSettingsTest, EnvironmentTable) {
  // The member pointer names the field that a variable should reach, so one loop covers several
  // fields. For the interpolation rate, 60 and 89 are refused and keep the earlier 75, while 90
  // and the special value 0 are taken.
  struct Case { const char* name; const char* value; int HostStartupSettings::*field; int want; } cases[] = {
      {"PSX_FRAME_INTERPOLATION_FPS", "60", &HostStartupSettings::frame_interpolation_rate, 75},
      {"PSX_FRAME_INTERPOLATION_FPS", "89", &HostStartupSettings::frame_interpolation_rate, 75},
      {"PSX_FRAME_INTERPOLATION_FPS", "90", &HostStartupSettings::frame_interpolation_rate, 90},
      {"PSX_FRAME_INTERPOLATION_FPS", "120", &HostStartupSettings::frame_interpolation_rate, 120},
      {"PSX_FRAME_INTERPOLATION_FPS", "0", &HostStartupSettings::frame_interpolation_rate, 0},
      {"PSX_FRAME_INTERPOLATION", "1", &HostStartupSettings::frame_interpolation, 1},
      {"PSX_LOW_LATENCY_INPUT", "0", &HostStartupSettings::low_latency_input, 0},
      {"PSX_VSYNC", "-1", &HostStartupSettings::vsync, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    session_settings_reset();
    // 75 is not the value of any row, so finding it afterwards can only mean that the variable was
    // refused.
    g_startup_settings.frame_interpolation_rate = 75;
    EnvVar env(c.name, c.value);
    session_apply_env_overrides();
    EXPECT_EQ(g_startup_settings.*c.field, c.want);
  }
  // Unset, empty and anything here that begins with 0 mean off, even "0yes", while "yes" means on.
  // The value is not read as a plain number.
  struct Headless { const char* value; bool on; } headless[] = {
      {nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
  for (const Headless& h : headless) {
    SCOPED_TRACE(h.value ? h.value : "(unset)");
    EnvVar env("PSX_HEADLESS", h.value);
    EXPECT_EQ(session_env_headless(), h.on);
  }
}

// Each stage writes a different value, 0, then -1, then 1, and the result is checked after each
// one, so a stage that did nothing would be noticed. The order of the calls is what gives the
// environment the last word.
TEST_F(SessionSettingsTest, VsyncPrecedenceGameThenSettingsThenEnvironment) {
  GameConfig game;
  game.runtime.vsync = 0;
  testing::internal::CaptureStdout();
  session_apply_game_config(game);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_startup_settings.vsync, 0);
  apply("[video]\nvsync = \"adaptive\"\n", &game);
  EXPECT_EQ(g_startup_settings.vsync, -1);
  EnvVar env("PSX_VSYNC", "1");
  session_apply_env_overrides();
  EXPECT_EQ(g_startup_settings.vsync, 1);
}

// The game's split-screen viewport and sprite anchor reach the control API's
// record, which the widescreen refresh reads, and the session agrees with it.
TEST_F(SessionSettingsTest, GameViewportAndSpriteAnchorReachTheControlApi) {
  struct Case {
    const char* viewport;
    const char* renderer;
    s32 split, projection;
  } cases[] = {
      {"vertical_split", "projection", 1, 1},
      {"vertical_split", "native_wide", 1, 0},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewport);
    // The control record is a global apart from the session, and the last row expects zeros.
    // Without this reset it could not tell a cleared flag from one left by the row before.
    host_control_reset();
    GameConfig game;
    game.local_viewport = c.viewport;
    game.local_viewport_renderer = c.renderer;
    game.sprite_anchor_addr = 0x80012340u;
    game.hud_sprt_squash = true;
    testing::internal::CaptureStdout();
    session_apply_game_config(game);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_host_control.viewport_vertical_split, c.split);
    EXPECT_EQ(g_host_control.viewport_projection, c.projection);
    EXPECT_EQ(g_host_control.sprite_anchor_addr, 0x80012340u);
    EXPECT_EQ(g_host_control.sprite_squash, 1);
    // The same choice is held in two places, as an integer in the control record and as a flag in
    // the session, and both must follow the game's strings.
    EXPECT_EQ(g_session_settings.netplay_vertical_split, c.split != 0);
    EXPECT_EQ(g_session_settings.netplay_viewport_projection, c.projection != 0);
  }
  host_control_reset();
}

TEST_F(SessionSettingsTest, IdleSkipLine) {
  // The suffix appears whenever the variable is set, even to "", which turns the skip off although
  // the game configured it on. Only an unset variable leaves the choice to the game.
  struct Case { const char* env; uint8_t configured; const char* line; } cases[] = {
      {nullptr, 1, "trelvan: idle_skip enabled\n"},
      {nullptr, 0, "trelvan: idle_skip disabled\n"},
      {"1x", 0, "trelvan: idle_skip enabled (environment override)\n"},
      {"0", 1, "trelvan: idle_skip disabled (environment override)\n"},
      {"", 1, "trelvan: idle_skip disabled (environment override)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EnvVar env("PSX_IDLE_SKIP", c.env);
    GameConfig game;
    game.runtime.idle_skip = c.configured;
    testing::internal::CaptureStdout();
    session_apply_game_config(game);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(c.line), std::string::npos);
  }
}

TEST_F(SessionSettingsTest, OverlayRegionBounds) {
  // The floor comes from the environment, else the game's configured floor, else the end of the
  // text: 0x80010000 + 0x50000 is 0x80060000, which becomes 0x60000. A text end of exactly 0x10000
  // is not used and the preset 0x98000 stays, yet exactly 0x10000 from the environment is. A
  // refused source falls through to the next one.
  struct Case {
    const char* name;
    uint32_t load, size;
    bool has_floor;
    uint32_t floor;
    const char* env;
    uint32_t want_floor, want_lo;
  } cases[] = {
      {"text end exactly 0x10000", 0x80000000, 0x10000, false, 0, nullptr, 0x98000, 0x10000},
      {"text end from the image", 0x80010000, 0x50000, false, 0, nullptr, 0x60000, 0x10000},
      {"text start above the low bound", 0x80020000, 0x40000, false, 0, nullptr, 0x60000, 0x20000},
      {"configured floor wins", 0x80010000, 0x50000, true, 0x800A0000, nullptr, 0xA0000, 0x10000},
      {"configured floor below 0x10000 ignored", 0x80010000, 0x50000, true, 0xFFFF, nullptr, 0x60000, 0x10000},
      {"environment wins over both", 0x80010000, 0x50000, true, 0x800A0000, "0x100000", 0x100000, 0x10000},
      {"environment 0xFFFF ignored", 0x80010000, 0x50000, true, 0x800A0000, "0xFFFF", 0xA0000, 0x10000},
      {"environment exactly 0x10000", 0x80010000, 0x50000, false, 0, "65536", 0x10000, 0x10000},
      {"environment empty ignored", 0x80010000, 0x50000, false, 0, "", 0x60000, 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both globals are set again for every row, because a bound that is not replaced keeps its old
    // value, as the first row expects for both of them.
    g_overlay_region_floor = 0x98000;
    g_text_image_lo = 0x10000;
    EnvVar env("PSX_OVERLAY_REGION_FLOOR", c.env);
    GameConfig game;
    game.load_address = c.load;
    game.text_size = c.size;
    game.runtime.has_overlay_region_floor = c.has_floor;
    game.runtime.overlay_region_floor = c.floor;
    testing::internal::CaptureStdout();
    session_apply_overlay_bounds(game);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_overlay_region_floor, c.want_floor);
    EXPECT_EQ(g_text_image_lo, c.want_lo);
    char line[128];
    // The label says "game text end" whichever source supplied the floor. The width of 5 is only a
    // minimum, so 0x100000 still prints in full.
    std::snprintf(line, sizeof line, "trelvan: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                  c.want_floor, c.want_lo);
    EXPECT_EQ(out, line);
  }
}

TEST_F(SessionSettingsTest, DiscRosterAndPadModeLock) {
  GameConfig game;
  game.discs = {"Disc1/slus_1.cue", "Disc2/SLUS_2.cue"};
  game.disc_serials = {"SLUS-00001", "SLUS-00002"};
  // The locked mode must win over the file below, which asks for analog on port 1 and for an
  // analog multitap: the pad stays digital and the multitap flag stays false.
  game.runtime.lock_mode = 1;
  game.runtime.p1_mode = kPadModeDigital;
  game.runtime.p2_mode = kPadModeDigital;
  game.players = 5;
  game.runtime.has_p2_device = 1;
  game.runtime.p2_device = "keyboard";
  game.runtime.has_deadzone = 1;
  game.runtime.deadzone = 1000;
  game.runtime.legacy_pad_config = 1;
  testing::internal::CaptureStdout();
  session_apply_game_config(game);
  testing::internal::GetCapturedStdout();
  apply("[disc]\nselected = 9\n[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n", &game);
  // Disc numbers count from 1 and are brought into the range of the list: 9 of two discs becomes
  // 2, and 0 further down becomes 1.
  EXPECT_EQ(g_session_paths.selected_disc, 2);
  EXPECT_EQ(g_session_paths.disc_path.filename().string(), "SLUS_2.cue");
  EXPECT_EQ(g_session_settings.pad_mode[0], kPadModeDigital);
  EXPECT_FALSE(g_session_settings.multitap_analog);
  EXPECT_EQ(g_startup_settings.player_count, 2);
  EXPECT_EQ(g_session_settings.player_device[1], "keyboard");
  EXPECT_EQ(g_session_settings.global_deadzone, 1000);
  EXPECT_EQ(sio_get_legacy_cfg(), 1);
  apply("[disc]\nselected = 0\n", &game);
  EXPECT_EQ(g_session_paths.selected_disc, 1);
}

// The two per-disc maps: serials and netplay expectations keyed by the
// upper-cased stem; a disc past the end of a list falls back to the game's.
TEST_F(SessionSettingsTest, DiscMapsFromTheGameConfiguration) {
  GameConfig game;
  game.discs = {"Disc1/skarvel_a.cue", "Disc2/SKARVEL_B.cue", "Disc3/skarvel_c.cue"};
  // Three discs but only two serials and two fingerprints, so that the third disc tests what
  // happens past the end of both lists.
  game.disc_serials = {"SLUS-00001", "SLUS-00002"};
  game.required_disc_fps = {"fp-a", "fp-b"};
  game.required_disc_fp = "fp-game";
  game.require_cue = 1;
  game.required_tracks = 3;
  game.has_required_leadout = 1;
  game.required_leadout_lba = 1234;
  testing::internal::CaptureStdout();
  session_apply_game_config(game);
  testing::internal::GetCapturedStdout();
  struct Case {
    const char* disc;
    const char* serial;
    const char* fp;
  } cases[] = {
      {"/elsewhere/SKARVEL_A.bin", "SLUS-00001", "fp-a"},
      {"skarvel_b.cue", "SLUS-00002", "fp-b"},
      {"x/skarvel_c.cue", "", "fp-game"},
      {"other.cue", "", "fp-game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disc);
    EXPECT_EQ(expected_serial_for_disc(c.disc, "SLUS-99999"), c.serial);
    const NetplayDiscExpect e = netplay_expect_for_disc(c.disc);
    EXPECT_EQ(e.required_disc_fp, c.fp);
    EXPECT_TRUE(e.require_cue);
    EXPECT_EQ(e.required_tracks, 3);
    EXPECT_TRUE(e.has_required_leadout);
    EXPECT_EQ(e.required_leadout_lba, 1234u);
  }
  // A game without a disc list leaves nothing of the previous one.
  testing::internal::CaptureStdout();
  // Applying a configuration must replace the maps, not add to them. With no serials listed, the
  // lookup returns the caller's fallback for a disc that had its own serial a moment ago.
  session_apply_game_config(GameConfig{});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(expected_serial_for_disc("skarvel_a.cue", "SLUS-99999"), "SLUS-99999");
  EXPECT_EQ(netplay_expect_for_disc("skarvel_a.cue").required_disc_fp, "");
}

}  // namespace
