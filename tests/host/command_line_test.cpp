// The command-line parse: options, positional BIOS, the path reader that
// joins words the shell split, netplay and direct-track options.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/title_hooks.h"
#include "state/netplay.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Feeds word lists to host_parse_command_line and checks the settings, refusals and messages that
// come back. The helper parse turns the words into an argv, fills in netplay defaults, captures
// standard error and leaves the outcome in a Parsed, which the table tests compare row by row. The
// fixture makes a temporary folder the current one, because how words are joined into a path
// depends on which files exist. The direct-track settings live outside Parsed, in process-wide
// state, so they are set to known values before a row is parsed.
struct Parsed {
  HostCommandLine cl;
  PsxNetplayConfig net;
  std::list<std::string> texts;
  std::string err;
};

// Parses the words (the program name is added) and keeps what it wrote to
// standard error.
void parse(const std::vector<std::string>& words, Parsed* out) {
  static std::vector<std::string> storage;  // argv texts outlive the parse
  // This overwrites the words of the previous call, and results such as window_title may point
  // into them. A Parsed must therefore be checked before parse is called again.
  storage = words;
  storage.insert(storage.begin(), "skarvel");
  std::vector<char*> argv;
  // Pointers are taken only after the insert above, which moves the strings and would leave
  // earlier pointers stale.
  for (std::string& s : storage) argv.push_back(s.data());
  // As in main, argv ends with a null pointer that the count passed to the parser leaves out.
  argv.push_back(nullptr);
  psx_netplay_config_defaults(&out->net);
  testing::internal::CaptureStderr();
  host_parse_command_line(int(storage.size()), argv.data(), &out->cl, &out->net, &out->texts);
  out->err = testing::internal::GetCapturedStderr();
}

// Building a std::string from null is undefined, so an unset path is shown as "(none)", which the
// tables can compare.
std::string text(const char* s) { return s ? s : "(none)"; }

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    const DirectTrackBoot initial = {0, 2, 0, 1, 0};
    psx_skarvel_set_direct_track(&initial);
  }
  // Runs before dir_ is destroyed, so the temporary folder is no longer the current one by then.
  void TearDown() override { fs::current_path(old_cwd_); }
  static void touch(const std::string& name) { std::ofstream(name) << "x"; }
  test_support::TempDir dir_;
  fs::path old_cwd_;
};

const char kUnexpected[] = "trelvan: ignoring unexpected positional argument after BIOS selection: ";

// The reader takes the longest join of words that names an existing file. With "a b" and "a b c"
// on disk, the words a, b, c give "a b c", while a, b, x, c give "a b" and a message each for x
// and c. If no join exists, the first word is taken alone. A BIOS given by option replaces a
// positional one silently, but a second positional word is reported.
TEST_F(CommandLine, PathReaderJoinsWordsTheShellSplit) {
  touch("SCPH 1001.BIN");
  touch("a b");
  touch("a b c");
  touch("bios.bin");
  const struct {
    std::vector<std::string> words;
    std::string bios, disc, err;
  } cases[] = {
      {{"--bios", "SCPH", "1001.BIN", "--disc", "x"}, "SCPH 1001.BIN", "x", ""},
      {{"--bios", "bios.bin", "extra"}, "bios.bin", "(none)", std::string(kUnexpected) + "extra\n"},
      {{"--bios", "a", "b", "c"}, "a b c", "(none)", ""},
      {{"--bios", "a", "b", "x", "c"}, "a b", "(none)", std::string(kUnexpected) + "x\n" + kUnexpected + "c\n"},
      {{"--bios", "--game", "g.toml", "--disc", "x"}, "(none)", "x", ""},  // refused; --game read as itself
      {{"--bios", "missing", "words"}, "missing", "(none)", std::string(kUnexpected) + "words\n"},
      {{"--disc", "a", "b", "c", "--bios", "bios.bin"}, "bios.bin", "a b c", ""},
      {{"first.bin", "--bios", "bios.bin"}, "bios.bin", "(none)", ""},
      {{"first.bin", "second.bin"}, "first.bin", "(none)", std::string(kUnexpected) + "second.bin\n"},
      {{"--bios"}, "(none)", "(none)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Parsed p;
    parse(c.words, &p);
    EXPECT_EQ(text(p.cl.bios_path), c.bios);
    EXPECT_EQ(p.cl.bios_chosen, c.bios != "(none)");
    EXPECT_EQ(text(p.cl.disc_path), c.disc);
    EXPECT_EQ(p.err, c.err);
  }
}

TEST_F(CommandLine, OptionsTable) {
  const std::string long_bind(100, 'b');
  const struct {
    std::vector<std::string> words;
    std::function<void(const Parsed&)> check;
  } cases[] = {
      {{"--renderer", "foo"}, [](const Parsed& p) { EXPECT_EQ(p.cl.renderer, -1); EXPECT_FALSE(p.cl.bios_chosen); }},
      {{"--renderer", "opengl"}, [](const Parsed& p) { EXPECT_EQ(p.cl.renderer, 1); }},
      {{"--renderer", "vulkan", "--renderer", "software"}, [](const Parsed& p) { EXPECT_EQ(p.cl.renderer, 0); }},
      {{"--net-slot"},
       [](const Parsed& p) {
         // An option without its value changes nothing: netplay stays off and the slot keeps its
         // default.
         EXPECT_EQ(p.net.enabled, 0);
         EXPECT_EQ(p.net.local_slot, 0);
         EXPECT_EQ(p.cl.refusal, "--net-slot is missing its value");
       }},
      // A value that is itself an option is refused; the option acts.
      {{"--memcard-dir", "--headless"},
       [](const Parsed& p) {
         EXPECT_EQ(p.cl.memcard_dir, nullptr);
         EXPECT_TRUE(p.cl.switches.headless);
         EXPECT_EQ(p.cl.refusal, "--memcard-dir is missing its value (the next word, --headless, is an option)");
       }},
      {{"--renderer", "--fast-forward", "--window-title", "--x", "--game"},
       [](const Parsed& p) {
         EXPECT_EQ(p.cl.renderer, -1);
         EXPECT_TRUE(p.cl.switches.fast_forward);
         EXPECT_EQ(p.cl.window_title, nullptr);
         // Three options lack a value here, --renderer, --window-title and --game, and the first
         // refusal is the one kept.
         EXPECT_EQ(p.cl.refusal, "--renderer is missing its value (the next word, --fast-forward, is an option)");
       }},
      // A word with one dash is a value (a number below zero, a lone dash).
      {{"--direct-skater", "-1", "--window-title", "-"},
       [](const Parsed& p) {
         EXPECT_STREQ(p.cl.window_title, "-");
         // "-1" passes as a value here; its range is a separate matter, and a skater below zero
         // leaves the setting as it was.
         EXPECT_EQ(p.cl.refusal, "");
       }},
      {{"--net-slot", "3", "--net-input-player", "1", "--net-delay", "4"},
       [](const Parsed& p) {
         // Netplay is switched on by giving one of its options a value, without --netplay.
         EXPECT_EQ(p.net.enabled, 1);
         EXPECT_EQ(p.net.local_slot, 3);
         EXPECT_EQ(p.net.input_player, 1);
         EXPECT_EQ(p.net.delay, 4);
       }},
      {{"--net-bind", long_bind, "--net-peer", "10.0.0.2:7777"},
       [&](const Parsed& p) {
         // The 100 characters are cut to the first 63 rather than refused.
         EXPECT_EQ(std::string(p.net.bind), long_bind.substr(0, 63));
         EXPECT_STREQ(p.net.peer, "10.0.0.2:7777");
         EXPECT_EQ(p.net.enabled, 1);
       }},
      {{"--net-session-id", "4294967295"}, [](const Parsed& p) { EXPECT_EQ(p.net.session_id, 0xFFFFFFFFu); }},
      {{"--netplay"}, [](const Parsed& p) { EXPECT_EQ(p.net.enabled, 1); }},
      {{"--headless-opengl"},
       [](const Parsed& p) {
         EXPECT_TRUE(p.cl.switches.headless);
         EXPECT_TRUE(p.cl.switches.headless_opengl);
       }},
      {{"--headless", "--hidden-window", "--fast-forward"},
       [](const Parsed& p) {
         EXPECT_TRUE(p.cl.switches.headless);
         // The implication runs one way: --headless-opengl sets headless too, but --headless does
         // not set headless_opengl.
         EXPECT_FALSE(p.cl.switches.headless_opengl);
         EXPECT_TRUE(p.cl.switches.hidden_window);
         EXPECT_TRUE(p.cl.switches.fast_forward);
       }},
      {{"--netplay-query", "room"}, [](const Parsed& p) { EXPECT_TRUE(p.cl.launcher); EXPECT_FALSE(p.cl.bios_chosen); }},
      {{"--netplay-query"},
       [](const Parsed& p) {
         EXPECT_FALSE(p.cl.launcher);
         EXPECT_EQ(p.cl.refusal, "--netplay-query is missing its value");
       }},
      {{"--launcher", "--no-launcher", "--verify-menu"},
       [](const Parsed& p) {
         // A later --no-launcher does not undo --launcher.
         EXPECT_TRUE(p.cl.launcher);
         EXPECT_TRUE(p.cl.verify_menu);
       }},
      {{"--debug-port", "4370"}, [](const Parsed& p) { EXPECT_FALSE(p.cl.bios_chosen); EXPECT_EQ(p.err, ""); }},
      {{"--window-title", "My Game", "--game", "g.toml", "--memcard-dir", "cards", "-x", "--unknown"},
       [](const Parsed& p) {
         EXPECT_STREQ(p.cl.window_title, "My Game");
         EXPECT_STREQ(p.cl.game_path, "g.toml");
         EXPECT_STREQ(p.cl.memcard_dir, "cards");
         // Unknown options are skipped without a refusal and are not mistaken for a positional
         // BIOS.
         EXPECT_FALSE(p.cl.bios_chosen);
         EXPECT_EQ(p.cl.refusal, "");
       }},
      {{"--direct-skater", "16", "--direct-players", "3"},
       [](const Parsed&) {
         // 16 and 3 are just past the highest accepted values, 15 and 2, so the initial skater 0
         // and single player remain.
         EXPECT_EQ(psx_skarvel_get_direct_track()->skater, 0);
         EXPECT_EQ(psx_skarvel_get_direct_track()->players, 1);
       }},
      {{"--direct-skater", "15", "--direct-players", "2"},
       [](const Parsed&) {
         EXPECT_EQ(psx_skarvel_get_direct_track()->skater, 15);
         EXPECT_EQ(psx_skarvel_get_direct_track()->players, 2);
         EXPECT_EQ(psx_skarvel_get_direct_track()->course, 2);
       }},
      {{"--direct-skater", "-1"}, [](const Parsed&) { EXPECT_EQ(psx_skarvel_get_direct_track()->skater, 0); }},
      {{"--direct-track", "africa"},
       [](const Parsed& p) {
         EXPECT_TRUE(p.cl.direct_track);
         EXPECT_EQ(p.err, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // Set again for each row, or the skater 15 stored by one row would still be there when the
    // "-1" row expects 0.
    const DirectTrackBoot initial = {0, 2, 0, 1, 0};
    psx_skarvel_set_direct_track(&initial);
    Parsed p;
    parse(c.words, &p);
    c.check(p);
  }
}

// With a null netplay config, --net-peer must still swallow "host:1"; otherwise that word would be
// taken as the BIOS in place of bios.bin.
TEST_F(CommandLine, NetplayOptionsWithoutARequestAreConsumed) {
  static std::string words[] = {"skarvel", "--net-peer", "host:1", "bios.bin"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
  HostCommandLine cl;
  std::list<std::string> texts;
  host_parse_command_line(4, argv, &cl, nullptr, &texts);
  EXPECT_STREQ(cl.bios_path, "bios.bin");
}

}  // namespace
