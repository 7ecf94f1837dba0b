// Gamepad profiles of input.ini: fixture files as tables, SDL2 on its dummy
// video driver so input names are SDL's own, the load-time rewrites, the
// lines a rewrite keeps, the refusals of GUIDs, names and paths that would
// change other lines or files, and agreement with the runtime's own reader.
#include "launcher/launcher_pad_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/save_failure.h"
#include "frontend/input/pad_config.h"
#include "launcher/launcher_psx_binds.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) { return test_files::read_text(path); }

// Compared byte for byte with the file written for a missing input.ini, so a changed blank or
// comment line in either place fails MissingFileGetsTheSeedAndDefaultsOnly. The last blank line
// belongs here, since kMapping follows directly.
const std::string kSeed =
    "; Trelvan input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";
// The lines stand in button order, so a line's place, counted from 0, is the index the binding
// calls take: up is 0, circle 5, cross 6, square 7, ls_up 16, rs_right 23. Keys are padded to ten
// columns, and later searches such as "\ncross     = " rely on that width.
const std::string kMapping =
    "[mapping]\n"
    "up        = dpup\ndown      = dpdown\nleft      = dpleft\nright     = dpright\n"
    "triangle  = y\ncircle    = b\ncross     = a\nsquare    = x\n"
    "l1        = leftshoulder\nl2        = lefttrigger\nr1        = rightshoulder\nr2        = righttrigger\n"
    "l3        = leftstick\nr3        = rightstick\nstart     = start\nselect    = back\n"
    "ls_up     = lefty-\nls_down   = lefty+\nls_left   = leftx-\nls_right  = leftx+\n"
    "rs_up     = righty-\nrs_down   = righty+\nrs_left   = rightx-\nrs_right  = rightx+\n\n";
// Places of these keys among the 24 lines of kMapping. The tests write 5 for circle and 7 for
// square directly.
enum { kUp = 0, kLeft = 2, kCross = 6, kLsUp = 16 };
constexpr const char* kGuid = "030000005e0400008e02000010010000";

// The buffer starts uninitialised, so every button passed here, even -1 or 24, depends on the call
// writing a terminated text.
std::string label(const std::string& path, const char* guid, int button) {
  char out[48];
  rui_psx_pad_binds_label(path.c_str(), guid, button, out, sizeof out);
  return out;
}

// Each test gets a folder and an SDL session of its own. The binding calls take a path and no
// handle, so a test that swaps the file on disk must run the init call again before it looks at
// labels.
class PadBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before SDL_Init, which picks its video driver from this variable. The dummy driver needs
    // no display, so the tests also run on a machine without one.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
  std::string path() const { return dir_.str("input.ini"); }
  void load(const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // init reads the file. Binary mode keeps the fixture's line ends as written.
    std::ofstream(path(), std::ios::binary) << text;
    rui_psx_pad_binds_init(path().c_str());
  }
  test_support::TempDir dir_{"skarvel-pad-binds"};
};

TEST_F(PadBinds, MissingFileGetsTheSeedAndDefaultsOnly) {
  ASSERT_EQ(rui_psx_pad_binds_init(path().c_str()), 1);
  EXPECT_EQ(slurp(path()), kSeed + kMapping);
  EXPECT_EQ(rui_psx_pad_binds_known_count(path().c_str()), 0);
  // No section exists for this GUID, so the binding and the deadzone below are the defaults an
  // unknown pad gets.
  EXPECT_EQ(label(path(), kGuid, kCross), "a");
  EXPECT_EQ(rui_psx_pad_binds_deadzone(path().c_str(), kGuid), 10);
}

// `text` (ASCII) as UTF-16 little-endian after its byte-order mark.
std::string utf16(const std::string& text) {
  std::string out = "\xFF\xFE";
  // The zero byte is built by count because appending the literal "\0" would add nothing: as a C
  // string it is empty. Each character becomes two bytes, the character and then zero.
  for (const char c : text) out += std::string(1, c) + std::string(1, '\0');
  return out;
}

// Each case writes its bytes to the same input.ini and loads it. The label is asked for pad "abc",
// which has a section of its own in just one case and takes [mapping] otherwise. Healing needs up
// and left both on dpup in one section; left alone on dpup may be a deliberate choice and stays.
TEST_F(PadBinds, LoadRewritesOnlyOldOrHealedFiles) {
  struct Case {
    const char* what;
    std::string text;
    // Not looked at when set_aside is true, since that branch ends with continue before the
    // comparison.
    bool rewritten;
    int button;
    const char* label;
    bool set_aside = false;  // refused unread: moved whole to input.ini.bad, defaults in force
    const char* reason = "UTF-16 text";  // the start of a refusal's reason
  };
  const std::string modern = "[mapping]\nup = dpup\nls_up = lefty-\n";
  const Case cases[] = {
      {"no stick lines: rewritten", "[mapping]\nup = dpup\ncross = b\n", true, kCross, "b"},
      {"stick lines and nothing to heal: left alone", modern, false, kLsUp, "lefty-"},
      {"a probe after leading blanks counts", "[mapping]\n   rs_up = righty-\n", false, kUp, "dpup"},
      {"up and left both dpup: left healed", "[mapping]\nup = dpup\nleft = dpup\nls_up = lefty-\n", true, kLeft,
       "dpleft"},
      {"left dpup while up is moved: not healed", "[mapping]\nup = a\nleft = dpup\nls_up = lefty-\n", false, kLeft,
       "dpup"},
      {"healing in a device section", "[mapping.abc]\nup = dpup\nleft = dpup\nls_up = lefty-\n", true, kLeft,
       "dpleft"},
      {"an editor's byte-order mark and CRLF ends: left alone",
       "\xEF\xBB\xBF[mapping]\r\nup = dpup\r\nls_up = lefty-\r\ncross = b\r\n", false, kCross, "b"},
      {"a marked file healed: its one [mapping] rewritten",
       "\xEF\xBB\xBF[mapping]\r\nup = dpup\r\nleft = dpup\r\nls_up = lefty-\r\ncross = y\r\n", true, kCross, "y"},
      // Never read as holding nothing, with a [mapping] of UTF-8 added.
      {"UTF-16 text: set aside, the defaults in force", utf16("[mapping]\nup = dpup\ncross = b\n"), false, kCross,
       "a", true},
      // Two files joined: read up to the first NUL, the rest would be lost.
      {"UTF-8 then UTF-16 text: set aside", "[mapping]\nup = dpup\n" + utf16("cross = b\n"), false, kCross, "a", true,
       "text with a NUL byte past its start"},
      {"UTF-8 then another file's mark: set aside", "[mapping]\nup = dpup\n\xEF\xBB\xBF[mapping]\ncross = b\n", false,
       kCross, "a", true, "text with a byte-order mark past its start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path(), std::ios::binary) << c.text;
    // The file's time is moved back an hour so that a rewrite shows even if it puts back the same
    // bytes, or falls within the file system's time step of the first write.
    fs::last_write_time(path(), fs::last_write_time(path()) - std::chrono::hours(1));
    // Read back rather than computed, as the file system may round the time it was given.
    const auto stamp = fs::last_write_time(path());
    testing::internal::CaptureStderr();
    rui_psx_pad_binds_init(path().c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.set_aside) {
      EXPECT_FALSE(fs::exists(path()));
      EXPECT_EQ(slurp(path() + ".bad"), c.text);
      // Matches the start of the message up to the reason, so wording that follows the reason can
      // change without failing here.
      EXPECT_NE(said.find("Gamepad bindings not read, defaults used: \"" + path() + "\" is " + c.reason),
                std::string::npos) << said;
      EXPECT_EQ(label(path(), "abc", c.button), c.label);
      // The next change starts a file of its own.
      EXPECT_EQ(rui_psx_pad_binds_remember(path().c_str(), "g1", "Pad", 10), 1);
      // A NUL here would mean that some of the refused UTF-16 text had been carried into the new
      // file.
      EXPECT_EQ(slurp(path()).find('\0'), std::string::npos);
      EXPECT_EQ(slurp(path() + ".bad"), c.text);
      // Clears the moved file so that the next case starts without one and its .bad can only be
      // its own.
      fs::remove(path() + ".bad");
      continue;
    }
    // Both sides are booleans: the bytes must differ exactly when the case expects a rewrite. The
    // time check below then catches a needless write of equal bytes.
    EXPECT_EQ(slurp(path()) != c.text, c.rewritten);
    if (!c.rewritten) {
      EXPECT_EQ(fs::last_write_time(path()), stamp);
    }
    EXPECT_EQ(label(path(), "abc", c.button), c.label);
    const std::string text = slurp(path());
    size_t sections = 0;
    // "[mapping.abc]" does not match, as the search includes the closing bracket. In the device
    // section case the fixture has no [mapping] at all, so the one counted was added by the
    // rewrite.
    for (size_t at = text.find("[mapping]"); at != std::string::npos; at = text.find("[mapping]", at + 1)) ++sections;
    EXPECT_EQ(sections, 1u) << text;
  }
}

// One fixture holds the odd inputs together: a source list, two words for unbound, mixed case in
// section, key value and GUID, deadzones outside 0 to 100, a flag that is neither 0 nor 1, and a
// name given twice. Reads are checked first, then the text after one rewrite.
TEST_F(PadBinds, ValuesSectionsAndLimitsAsRead) {
  load(
      "; top comment\n"
      "[controller]\n"
      "# kept comment\n"
      "enabled = true\n"
      "\n"
      "[mapping]\n"
      "; lost comment\n"
      "up = dpup, lefty-\n"
      "cross = none\n"
      "circle = Disabled\n"
      "ls_up = lefty-\n"
      "[MAPPING.ABC]\n"
      "deadzone = 250\n"
      "square = LeftShoulder\n"
      "[mapping.def]\n"
      "deadzone = -5\n"
      "name_custom = 7\n"
      "name = First\n"
      "name = Second\n"
      "[gamepads]\n"
      "ABC = Pad One\n"
      "[other]\n"
      "x = y\n");
  const std::string p = path();
  EXPECT_EQ(label(p, "", kUp), "dpup");
  // Unbound in [mapping], as the game reads it.
  EXPECT_EQ(label(p, "", kCross), "(unbound)");
  EXPECT_EQ(label(p, "", 5), "(unbound)");
  EXPECT_EQ(label(p, "def", kCross), "(unbound)") << "a pad's map starts as [mapping]";
  EXPECT_EQ(label(p, "abc", 7), "leftshoulder");
  EXPECT_EQ(label(p, "ABC", 7), "leftshoulder");
  // 250 is brought down to 100, and -5 for the other pad up to 0.
  EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "abc"), 100);
  EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "def"), 0);
  // Any nonzero flag counts as custom: the file's 7 reads as 1 and is written back as 1 below.
  EXPECT_EQ(rui_psx_pad_binds_name_is_custom(p.c_str(), "def"), 1);
  EXPECT_EQ(rui_psx_pad_binds_name_is_custom(p.c_str(), "abc"), 0);
  char name[64];
  rui_psx_pad_binds_name(p.c_str(), "def", name, sizeof name);
  // The first of the two name lines wins.
  EXPECT_STREQ(name, "First");
  rui_psx_pad_binds_name(p.c_str(), "abc", name, sizeof name);
  // This pad has no name line in its section; the name comes from [gamepads], whose key differs in
  // case.
  EXPECT_STREQ(name, "Pad One");
  rui_psx_pad_binds_name(p.c_str(), "zzz", name, sizeof name);
  // The buffer still held "Pad One", so an empty text shows that the call clears it for an unknown
  // pad.
  EXPECT_STREQ(name, "");
  for (int b : {-1, 24}) EXPECT_EQ(label(p, "abc", b), "(unbound)") << b;

  // Any rewrite: the first source alone, "none" for unbound, other sections
  // and their comments kept, managed comments and blank lines gone.
  EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), "abc", nullptr, -1), 1);
  const std::string text = slurp(p);
  // [other] stood last in the fixture. The rewrite puts unmanaged sections first and the managed
  // ones after them, from [gamepads] on.
  EXPECT_EQ(text.substr(0, text.find("[gamepads]")),
            "; top comment\n[controller]\n# kept comment\nenabled = true\n[other]\nx = y\n");
  EXPECT_NE(text.find("\nup        = dpup\n"), std::string::npos);
  EXPECT_NE(text.find("\ncircle    = none\ncross     = none\n"), std::string::npos);
  EXPECT_EQ(text.find("lost comment"), std::string::npos);
  // The name that was in the [mapping.def] section is now listed here, and the GUIDs are written
  // in lower case.
  EXPECT_NE(text.find("[gamepads]\nabc = Pad One\ndef = First\n\n[mapping]\n"), std::string::npos);
  EXPECT_NE(text.find("[mapping.abc]\ndeadzone  = 100\nname_custom = 0\nup        = dpup\n"), std::string::npos);
  EXPECT_NE(text.find("[mapping.def]\ndeadzone  = 0\nname_custom = 1\n"), std::string::npos);
}

TEST_F(PadBinds, CapturedInputsBecomeSdlTokens) {
  rui_psx_pad_binds_init(path().c_str());
  struct Case {
    // Type 1 is a button and 2 an axis, with SDL's numbers as index; other types unbind. A
    // direction of 0 counts as plus. Numbers past SDL's names differ by type: axis 6 is still
    // stored, as "axis+", while button 21, one past touchpad, unbinds.
    int type, index, direction;
    const char* label;
    const char* file;  // the pad's line in input.ini
  };
  // Unbound: the label says so, the file "none".
  const Case cases[] = {
      {2, 1, -1, "lefty-", "lefty-"}, {2, 1, 1, "lefty+", "lefty+"}, {2, 0, 0, "leftx+", "leftx+"},
      {2, 5, -1, "righttrigger-", "righttrigger-"}, {2, 6, 1, "axis+", "axis+"}, {2, -1, 1, "axis+", "axis+"},
      {1, 0, 0, "a", "a"}, {1, 20, 0, "touchpad", "touchpad"}, {1, 21, 0, "(unbound)", "none"},
      {1, -1, 0, "(unbound)", "none"}, {0, 0, 0, "(unbound)", "none"}, {3, 0, 0, "(unbound)", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.index << " " << c.direction);
    EXPECT_EQ(rui_psx_pad_binds_set(path().c_str(), kGuid, kCross, c.type, c.index, c.direction), 1);
    EXPECT_EQ(label(path(), kGuid, kCross), c.label);
    const std::string text = slurp(path());
    // The search starts at "[mapping." with its dot, because [mapping] comes earlier and has a
    // cross line too.
    EXPECT_NE(text.find(std::string("\ncross     = ") + c.file + "\n", text.find("[mapping.")), std::string::npos);
    // Loading again makes the next label come from the file instead of from what the set call left
    // in memory.
    rui_psx_pad_binds_init(path().c_str());
    EXPECT_EQ(label(path(), kGuid, kCross), c.label);
  }
  EXPECT_EQ(rui_psx_pad_binds_reset(path().c_str(), kGuid), 1);
  // The last case left cross unbound, so "a" can only come from the reset.
  EXPECT_EQ(label(path(), kGuid, kCross), "a");
  for (int button : {-1, 24}) {
    const std::string before = slurp(path());
    // A return of 1 does not mean that a binding was stored: buttons just outside 0 to 23 are
    // ignored and still give 1.
    EXPECT_EQ(rui_psx_pad_binds_set(path().c_str(), kGuid, button, 1, 0, 0), 1);
    EXPECT_EQ(slurp(path()), before) << button;
  }
}

TEST_F(PadBinds, NamesCustomFlagsAndDeadzones) {
  const std::string p = path();
  rui_psx_pad_binds_init(p.c_str());
  EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), "g1", "Gamepad", 30), 1);
  char name[64] = "x";
  rui_psx_pad_binds_name(p.c_str(), "g1", name, sizeof name);
  // "Gamepad" is not kept as a name, though the deadzone passed with it is. The buffer began as
  // "x", so the empty text was written by the call.
  EXPECT_STREQ(name, "");
  EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "g1"), 30);
  EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), "g1", "Pad", -1), 1);
  // For remember, -1 keeps the stored deadzone. For save_profile below, the same -1 puts it back
  // to 10.
  EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "g1"), 30);
  EXPECT_EQ(rui_psx_pad_binds_rename(p.c_str(), "g1", "Mine"), 1);
  EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), "g1", "Device name", 200), 1);
  rui_psx_pad_binds_name(p.c_str(), "g1", name, sizeof name);
  // The rename marked the name as custom, so the device's own name no longer replaces it. The
  // deadzone in the same call is still taken, cut from 200 to 100.
  EXPECT_STREQ(name, "Mine");
  EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "g1"), 100);
  EXPECT_EQ(rui_psx_pad_binds_save_profile(p.c_str(), "g1", "", 0, -1), 1);
  EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "g1"), 10);
  EXPECT_EQ(rui_psx_pad_binds_name_is_custom(p.c_str(), "g1"), 0);
  EXPECT_EQ(rui_psx_pad_binds_save_profile(p.c_str(), "g1", "Saved", 5, 101), 1);
  EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "g1"), 100);
  // The flag passed was 5 and reads back as 1.
  EXPECT_EQ(rui_psx_pad_binds_name_is_custom(p.c_str(), "g1"), 1);

  // Known pads and their display names, in slot order.
  EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), "0123456789abcdef", nullptr, -1), 1);
  EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), "short", nullptr, -1), 1);
  EXPECT_EQ(rui_psx_pad_binds_known_count(p.c_str()), 3);
  struct Known {
    int index;
    int ok;
    const char* guid;
    const char* name;
  };
  // A pad without a name is shown as "Controller", with the last eight characters of its GUID if
  // that is long enough. The literal is split after \xA6 because a hex escape runs on through
  // every hex digit, and would swallow "89abcdef".
  const Known known[] = {{0, 1, "g1", "Saved"},
                         {1, 1, "0123456789abcdef", "Controller \xE2\x80\xA6" "89abcdef"},
                         {2, 1, "short", "Controller"},
                         {3, 0, "", ""},
                         {-1, 0, "", ""}};
  for (const Known& k : known) {
    char g[40] = "", n[64] = "";
    EXPECT_EQ(rui_psx_pad_binds_known_at(p.c_str(), k.index, g, sizeof g, n, sizeof n), k.ok) << k.index;
    EXPECT_STREQ(g, k.guid);
    EXPECT_STREQ(n, k.name);
  }

  // Deleting an unknown pad writes nothing; the only named pad takes
  // [gamepads] with it.
  EXPECT_EQ(rui_psx_pad_binds_delete(p.c_str(), "nobody"), 1);
  // Moved back an hour so that a write by the second delete would show in the file's time.
  fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(p);
  EXPECT_EQ(rui_psx_pad_binds_delete(p.c_str(), "nobody"), 1);
  EXPECT_EQ(fs::last_write_time(p), stamp);
  // Deletes "g1": GUIDs match in either case.
  EXPECT_EQ(rui_psx_pad_binds_delete(p.c_str(), "G1"), 1);
  EXPECT_EQ(slurp(p).find("\n[gamepads]\n"), std::string::npos);
  EXPECT_EQ(slurp(p).find("[mapping.g1]"), std::string::npos);
  EXPECT_EQ(rui_psx_pad_binds_known_count(p.c_str()), 2);
  // The freed slot is the next new pad's.
  EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), "newpad", "New", -1), 1);
  char g[40] = "";
  rui_psx_pad_binds_known_at(p.c_str(), 0, g, sizeof g, nullptr, 0);
  EXPECT_STREQ(g, "newpad");
}

TEST_F(PadBinds, ASeventeenthPadIsNotStored) {
  // cross is set to b so that the label for pad16 at the end shows which map it falls back to; the
  // built-in default would give "a". The ls_up line keeps the load from rewriting the file.
  load("[mapping]\ncross = b\nls_up = lefty-\n");
  const std::string p = path();
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), ("pad" + std::to_string(i)).c_str(), "P", -1), 1);
  EXPECT_EQ(rui_psx_pad_binds_known_count(p.c_str()), 16);
  const std::string before = slurp(p);
  // Each call that could add a pad is tried with the table full. All return 1 and leave the file
  // as it was, so callers cannot learn from the result that nothing was stored.
  EXPECT_EQ(rui_psx_pad_binds_set(p.c_str(), "pad16", kCross, 1, 3, 0), 1);
  EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), "pad16", "Late", 50), 1);
  EXPECT_EQ(rui_psx_pad_binds_save_profile(p.c_str(), "pad16", "Late", 1, 50), 1);
  EXPECT_EQ(rui_psx_pad_binds_rename(p.c_str(), "pad16", "Late"), 1);
  EXPECT_EQ(slurp(p), before);
  EXPECT_EQ(rui_psx_pad_binds_known_count(p.c_str()), 16);
  EXPECT_EQ(label(p, "pad16", kCross), "b");
  EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "pad16"), 10);
}

TEST_F(PadBinds, RefusedInputChangesNothing) {
  const std::string p = path();
  rui_psx_pad_binds_init(p.c_str());
  // Names: control characters become blanks, so no line or section is added.
  EXPECT_EQ(rui_psx_pad_binds_rename(p.c_str(), "g1", "Evil\n[mapping]\nup = a\r\t"), 1);
  char name[64];
  rui_psx_pad_binds_name(p.c_str(), "g1", name, sizeof name);
  EXPECT_STREQ(name, "Evil [mapping] up = a  ");
  // Reading the file again is the real check: had the line break survived, the name's "[mapping]"
  // and "up = a" would now be parsed as lines of their own.
  rui_psx_pad_binds_init(p.c_str());
  EXPECT_EQ(label(p, "", kUp), "dpup");
  EXPECT_EQ(rui_psx_pad_binds_known_count(p.c_str()), 1);
  // A name is cut to 63 characters.
  EXPECT_EQ(rui_psx_pad_binds_rename(p.c_str(), "g1", std::string(80, 'n').c_str()), 1);
  rui_psx_pad_binds_name(p.c_str(), "g1", name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(63, 'n'));

  // GUIDs that could not be one section header or key.
  const std::string before = slurp(p);
  // A GUID is written both inside a "[mapping.guid]" header and as the key of a "guid = name"
  // line. A bracket would break the first, "=" would split the second, a leading "#" or ";" would
  // make it a comment, and a line break would start a new line.
  const char* const bad_guids[] = {"", "a b", "a]b", "a[b", "a=b", "#a", ";a", "a\nb", "a\x7f", nullptr};
  for (const char* guid : bad_guids) {
    EXPECT_EQ(rui_psx_pad_binds_remember(p.c_str(), guid, "X", 5), 1);
    EXPECT_EQ(rui_psx_pad_binds_set(p.c_str(), guid, kCross, 1, 3, 0), 1);
    EXPECT_EQ(slurp(p), before) << (guid ? guid : "(null)");
  }
  // Out-texts: a null pointer or a size of 0 is left alone; a small one is cut.
  char small[4] = "zzz";
  rui_psx_pad_binds_label(p.c_str(), "", kLsUp, small, 0);
  EXPECT_STREQ(small, "zzz");
  rui_psx_pad_binds_label(p.c_str(), "", kLsUp, nullptr, 4);
  rui_psx_pad_binds_label(p.c_str(), "", kLsUp, small, 4);
  // Four bytes hold three characters of "lefty-" and the terminator.
  EXPECT_STREQ(small, "lef");

  // Paths: 1023 characters is the longest the store keeps; one more is
  // refused, since cut it would name the 1023-character file.
  std::string folder = dir_.str();
  while (folder.size() < 1023 - 210) folder += "/" + std::string(200, 'd');
  fs::create_directories(folder);
  // The extra 1 taken off is for the slash.
  const std::string edge = folder + "/" + std::string(1023 - folder.size() - 1, 'f');
  const std::string over = edge + "g";
  ASSERT_EQ(edge.size(), 1023u);
  EXPECT_EQ(rui_psx_pad_binds_init(edge.c_str()), 1);
  const std::string edge_text = slurp(edge);
  ASSERT_FALSE(edge_text.empty());
  EXPECT_EQ(rui_psx_pad_binds_init(over.c_str()), 0);
  EXPECT_EQ(rui_psx_pad_binds_remember(over.c_str(), "g2", "Other", 50), 1);
  // Had the path been cut to 1023 characters, the pad "g2" would have landed in this file.
  EXPECT_EQ(slurp(edge), edge_text);
  EXPECT_FALSE(fs::exists(over));
  EXPECT_EQ(rui_psx_pad_binds_init(p.c_str()), 1);
  EXPECT_EQ(rui_psx_pad_binds_known_count(p.c_str()), 1);

  // A file that could not be read (a folder at its name) is not written
  // over, and the reason given is that, never an error number left from
  // before ("the write failed" for none).
  const std::string unread = dir_.str("unread.ini");
  fs::create_directories(unread);
  testing::internal::CaptureStderr();
  rui_psx_pad_binds_init(unread.c_str());
  testing::internal::GetCapturedStderr();
  // A stale error number is planted here, so the check of errno below passes only if the refusal
  // sets its own.
  errno = ENOENT;
  // Returns 0, unlike the refused GUIDs above, which give 1.
  EXPECT_EQ(rui_psx_pad_binds_remember(unread.c_str(), "g3", "Pad", 10), 0);
  EXPECT_EQ(errno, TrelvanV4::kSaveRefusedUnread);
  EXPECT_TRUE(fs::is_directory(unread));
  rui_psx_pad_binds_init(p.c_str());
}

TEST_F(PadBinds, SiblingPathsAreRefusedNotCut) {
  struct Case {
    const char* base;
    const char* file;
    // Counts the terminator: "/cfg/input.ini" is 14 characters, so 15 fits and 14 is refused with
    // an empty text, not a shortened path.
    int size;
    int ok;
    const char* out;
  };
  const Case cases[] = {
      {"/cfg/keybinds.ini", "input.ini", 64, 1, "/cfg/input.ini"},
      {"/cfg/keybinds.ini", "input.ini", 15, 1, "/cfg/input.ini"},  // exactly fits
      {"/cfg/keybinds.ini", "input.ini", 14, 0, ""},                // one short
      {"keybinds.ini", "input.ini", 64, 1, "input.ini"},
      {nullptr, "input.ini", 64, 1, "input.ini"},
      {"/cfg/", "input.ini", 64, 1, "/cfg/input.ini"},
      {"/cfg/keybinds.ini", "", 64, 0, ""},
      {"/cfg/keybinds.ini", nullptr, 64, 0, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    // Filled with a nonzero byte so that the empty text expected from a refusal must have been
    // written by the call.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(rui_pad_binds_sibling_path(c.base, c.file, out, c.size), c.ok) << c.size;
    EXPECT_STREQ(out, c.out);
  }
  char keep[4] = "abc";
  EXPECT_EQ(rui_pad_binds_sibling_path("/a/b", "c", keep, 0), 0);
  EXPECT_STREQ(keep, "abc");
}

// Stores are taken per layout, and there are four. PSX, SNES, N64 and kExtra1 use them up, so
// kExtra2 gets none, is reported on stderr and has no file written.
TEST_F(PadBinds, AFifthLayoutFindsNoStore) {
  static const char* const kKeys[] = {"fire"};
  static const char* const kTokens[] = {"a"};
  static const RuiPadBindSpec kExtra1 = {kKeys, kTokens, 1, 0, 10, 0, "; one\n", nullptr, 0};
  static const RuiPadBindSpec kExtra2 = {kKeys, kTokens, 1, 0, 10, 0, "; two\n", nullptr, 0};
  const std::string snes = dir_.str("snes.ini"), n64 = dir_.str("n64.ini"), one = dir_.str("one.ini"),
                    two = dir_.str("two.ini");
  // Takes the PSX store first, so the count to four also holds when this test runs alone.
  rui_psx_pad_binds_init(path().c_str());
  ASSERT_EQ(rui_pad_binds_init(&kSnesPadSpec, snes.c_str()), 1);
  ASSERT_EQ(rui_pad_binds_init(&kN64PadSpec, n64.c_str()), 1);
  ASSERT_EQ(rui_pad_binds_init(&kExtra1, one.c_str()), 1);
  EXPECT_NE(slurp(snes).find("[mapping]\nup          = dpup\n"), std::string::npos);
  EXPECT_NE(slurp(n64).find("\ndpad_up     = dpup\n"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rui_pad_binds_init(&kExtra2, two.c_str()), 0);
  EXPECT_EQ(rui_pad_binds_remember(&kExtra2, two.c_str(), "g", "n", 5), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] no free store for spec "), std::string::npos);
  EXPECT_NE(err.find(" raise RUI_PAD_MAX_STORES\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(two));
  // The pad is unknown, so this is the layout's own default; PSX gives 10 in the same situation.
  EXPECT_EQ(rui_pad_binds_deadzone(&kN64PadSpec, n64.c_str(), "g"), 15);
  // N64's d-pad is at 4..7: heals there.
  std::ofstream(n64, std::ios::binary) << "[mapping]\ndpad_up = dpup\ndpad_left = dpup\n";
  // This layout already has its store, so loading it again works although none is free. Index 6
  // below is dpad_left, healed from dpup.
  rui_pad_binds_init(&kN64PadSpec, n64.c_str());
  char out[48];
  rui_pad_binds_label(&kN64PadSpec, n64.c_str(), "", 6, out, sizeof out);
  EXPECT_STREQ(out, "dpleft");
}

// The launcher's input.ini read by the runtime's reader, and the runtime's
// own file for a missing one read by the launcher, give the same sources.
TEST_F(PadBinds, TheRuntimeReaderAgrees) {
  const std::string p = path();
  rui_psx_pad_binds_init(p.c_str());
  // Cross gets an axis, circle a button, and a second pad one moved and one unbound input, so the
  // comparison covers sources that differ from the defaults.
  EXPECT_EQ(rui_psx_pad_binds_set(p.c_str(), kGuid, kCross, 2, 1, -1), 1);
  EXPECT_EQ(rui_psx_pad_binds_set(p.c_str(), kGuid, 5, 1, 3, 0), 1);
  EXPECT_EQ(rui_psx_pad_binds_set(p.c_str(), "ffff", kUp, 1, 14, 0), 1);
  EXPECT_EQ(rui_psx_pad_binds_set(p.c_str(), "ffff", kCross, 0, 0, 0), 1);  // unbound
  EXPECT_EQ(rui_psx_pad_binds_save_profile(p.c_str(), kGuid, "Pad", 1, 40), 1);
  auto compare = [&](const char* guid) {
    const PsxPadMap& map = guid ? g_device_pad_maps.at(guid) : g_default_pad_map;
    for (int b = 0; b < 24; ++b) {
      const std::string l = label(p, guid ? guid : "", b);
      const PsxButtonMap* row = nullptr;
      for (const PsxButtonMap& m : map)
        if (std::string(m.name) == kPsxPadSpec.key_names[b]) row = &m;
      ASSERT_NE(row, nullptr) << kPsxPadSpec.key_names[b];
      // "(unbound)" is the launcher's display text, so it is turned into the file's word before
      // parsing. Both sides then go through the runtime's types, and kind and index are compared
      // instead of spelling.
      const std::vector<PsxButtonSource> want = parse_source_list(l == "(unbound)" ? "none" : l);
      // An assertion, because the loop below indexes row->sources by the size of want.
      ASSERT_EQ(row->sources.size(), want.size()) << kPsxPadSpec.key_names[b];
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(row->sources[i].kind, want[i].kind) << kPsxPadSpec.key_names[b];
        EXPECT_EQ(row->sources[i].index, want[i].index) << kPsxPadSpec.key_names[b];
      }
    }
  };
  testing::internal::CaptureStdout();
  // The argument is a program path; input.ini is looked for beside it, and no file called
  // "program" is created here.
  load_input_config(dir_.str("program").c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_device_pad_maps.count(kGuid), 1u);
  compare(nullptr);
  compare(kGuid);
  compare("ffff");

  // An empty folder, so that the runtime finds no input.ini and writes its own.
  test_support::TempDir other{"skarvel-pad-binds-rt"};
  testing::internal::CaptureStdout();
  load_input_config((other.str() + "/program").c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fs::exists(other.str("input.ini")));
  const std::string runtime_text = slurp(other.str("input.ini"));
  fs::copy_file(other.str("input.ini"), p, fs::copy_options::overwrite_existing);
  rui_psx_pad_binds_init(p.c_str());
  EXPECT_EQ(slurp(p), runtime_text);  // read, not rewritten
  // The runtime's default map now comes from its own file, and the launcher's labels from the copy
  // just loaded.
  compare(nullptr);
}

}  // namespace
