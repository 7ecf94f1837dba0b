// Session bring-up through the program's start-up entry, each case in a
// forked child (session_harness.h).
#include <sys/stat.h>

#include "config/game_options.h"
#include "frontend/host_frame.h"
#include "geometry/precision_shadow_hooks.h"
#include "host/bios_resolution.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "host/startup_disc_maps.h"
#include "host/startup_settings.h"
#include "state/savestate_slots.h"
#include "launcher/zenity_standin.h"
#include "session_harness.h"
#include "support/bios_fixtures.h"

namespace {

// What the session's plugins do when they are activated (child side).
std::function<void()> s_plugins;

}  // namespace

// Plugin activation, wrapped.
extern "C" {
// The linker's wrap option sends calls of mod_runtime_activate_plugins to the __wrap_ name and
// keeps the real function under __real_. Both need C linkage, since the option works on the plain
// symbol names.
void __real_mod_runtime_activate_plugins(void);
void __wrap_mod_runtime_activate_plugins(void) {
  // The test's choices are made before the real activation runs. The function is empty in tests
  // that set none, and calling an empty std::function would throw, hence the check.
  if (s_plugins) s_plugins();
  __real_mod_runtime_activate_plugins();
}
}

namespace {

using namespace session_harness;
// The extra game lines stand directly under the [game] keys, so bare keys in them belong to that
// table. The runtime text comes last and may therefore open tables of its own, such as [video] or
// [[runtime.warm_cd_routes]], without taking keys away from another table.
std::string game_toml(const std::string& game_extra, const std::string& runtime) {
  return "[game]\nname = \"Skarvel\"\nid = \"SKRV\"\nexe = \"SKARVEL.EXE\"\nload_address = \"80010000\"\n"
         "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n" +
         game_extra + "\n[riravuiler]\nseeds = \"seeds.toml\"\n\n[runtime]\n" + runtime;
}

// A game whose one disc is disc1.iso beside the executable.
std::string game_on_disc1(const std::string& runtime) { return game_toml("disc = \"disc1.iso\"\n", runtime); }

// Adds to the harness a start that differs from case to case only in its [video] lines, for the
// tests that follow one setting from game.toml to the part that reads it.
class SessionBringUp : public SessionHarness {
 protected:
  // Start-up of the game on disc1.iso whose game.toml holds these [video] lines.
  ChildRun run_with_video(const std::string& video) {
    // Tests call this once for each of their rows in the same tree, and copy_file without an
    // overwrite option fails on an existing target, so the disc is copied the first time only.
    if (!fs::exists(app() / "disc1.iso")) fs::copy_file(disc("pal"), app() / "disc1.iso");
    // The [video] header ends the empty [runtime] table, so the lines handed in are read as video
    // keys.
    write_file(app() / "game.toml", game_on_disc1("[video]\n" + video));
    return run({"--memcard-dir", cards().string(), "--disc", (app() / "disc1.iso").string(), "--bios", bios()});
  }
};

// Each row is a start that must end with status 1 before a memory card is created or a renderer is
// requested. The rows share one temporary tree, so what a row leaves behind must not change the
// next one.
TEST_F(SessionBringUp, RefusalsEndWithStatusOneBeforeAnyDevice) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool register_bios, headless;
    std::vector<std::string> err_parts;
    // Notice boxes expected from the child. Headless rows expect 0; a windowed row expects 1 where
    // a notice comes up, and 0 where the missing or cancelled disc dialog is the whole story.
    int boxes = 0;
    // Variables set for the child. PATH decides which file dialog it finds, and
    // SKARVEL_PROJECT_ROOT where it looks for a code generator project.
    std::vector<std::pair<std::string, std::string>> env = {};
    const char* absent = nullptr;  // a line the case must not print
    bool built = false;            // the project's game is built
  };
  const std::string card_dir = cards().string();
  // A plain start says how to reach the launcher the notices send the player to.
  static constexpr const char* kHowToOpenTheLauncher =
      "To open the launcher, start this program with --launcher and PSX_FORCE_IMGUI_LAUNCHER=1 in its "
      "environment, as `make run` in the source checkout does.";
  // A plain open of a FIFO for reading blocks until a writer comes, so a start that opened this
  // path to check the image would hang instead of ending with status 1.
  const fs::path fifo = dir_.path() / "SCPH1001.BIN";
  const fs::path folder = dir_.path() / "bios-folder.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder);
  // A code generator project: the files that mark its folder (its
  // game.toml is the game's configuration then).
  const fs::path project = dir_.path() / "project";
  // Together with trelvan_cli.py below, this makes the folder a project. The rows about a wrong
  // SKARVEL_PROJECT_ROOT name a folder without these two files, a path that does not exist, and
  // this game.toml itself.
  write_file(project / "game.toml", game_toml("", ""));
  write_file(project / "trelvan" / "trelvan_cli.py", "");
  // The desktop's file dialog: none on PATH, or a stand-in that answers a
  // disc request with PICKED_DISC and cancels everything else.
  const std::string no_picker = (dir_.path() / "no-picker").string();
  // An empty folder used as the whole PATH means that no zenity can be found.
  fs::create_directories(no_picker);
  const fs::path picker = dir_.path() / "picker";
  // The script looks for "disc image" in its arguments, which carry the dialog's title. When
  // PICKED_DISC is unset, or the title asks for a BIOS, it falls through to exit 1, the answer of
  // a cancelled dialog.
  write_file(picker / "zenity",
             "#!/bin/sh\ncase \"$*\" in *\"disc image\"*) [ -n \"$PICKED_DISC\" ] && echo \"$PICKED_DISC\" && exit 0;; "
             "esac\nexit 1\n");
  // Without execute permission the script would not be run from PATH, and the rows with a
  // cancelled dialog would turn into rows without one.
  fs::permissions(picker / "zenity", fs::perms::owner_all);
  // A row with register_bios false starts as the setup host, which has no game or BIOS code
  // linked; the others have a BIOS backend and fail on the disc or the BIOS they are given. Rows
  // that leave the last members out expect no box, no extra variables, no absent line and no built
  // game.
  const std::vector<Case> cases = {
      {"no disc, headless", {"--memcard-dir", card_dir}, true, true,
       {"trelvan: headless — cannot prompt for 'Select Trelvan disc image (.cue / .bin / .img / .iso / .car / "
        ".chd)'.\n  Supply it on the command line:  --disc <path>",
        "trelvan: no disc image selected; exiting.\n"}},
      {"no disc, windowed, no file dialog", {"--memcard-dir", card_dir}, true, false,
       {"trelvan: no graphical file picker could be shown (zenity) — 'Select Trelvan disc image", "--disc <path>",
        "trelvan: no disc image selected; exiting.\n"},
       0, {{"PATH", no_picker}}},
      {"no disc, windowed, the dialog cancelled", {"--memcard-dir", card_dir}, true, false,
       {"trelvan: no disc image selected; exiting.\n"}, 0, {{"PATH", picker.string()}}, "no graphical file picker"},
      // The disc picked goes on to the BIOS, whose dialog is cancelled here.
      {"no disc, windowed, a disc picked", {"--memcard-dir", card_dir}, true, false,
       {"Trelvan requires a PlayStation BIOS.", "trelvan: no BIOS selected; exiting.\n"}, 1,
       {{"PATH", picker.string()}, {"PICKED_DISC", disc("pal")}}, "no disc image selected"},
      // The setup host asked for a disc and got none: its own warning still says what to do.
      {"setup host, no disc, the dialog cancelled", {"--memcard-dir", card_dir}, false, false,
       {"This executable is the first-run setup host", "trelvan: no disc image selected; exiting.\n"}, 1,
       {{"PATH", picker.string()}, {"SKARVEL_PROJECT_ROOT", project.string()}}},
      // Nothing forwards to a built game: the notice says what the player
      // can do, and names the built game only when it is there.
      {"setup host in its project, game not built", {"--memcard-dir", card_dir, "--disc", disc("pal")}, false, true,
       {"Setup host — the game is not built here: This executable is the first-run setup host",
        "use Generate & rebuild there. When the build succeeds, the launcher restarts into the built game.",
        kHowToOpenTheLauncher},
       0, {{"SKARVEL_PROJECT_ROOT", project.string()}}, "no BIOS selected"},
      {"setup host in its project, game built", {"--memcard-dir", card_dir, "--disc", disc("pal")}, false, true,
       {"The game built from your disc is:\n" + (project / "build-release" / "Skarvel").string() +
            "\n\nStart that executable to play.",
        "start this setup host with SKARVEL_FORCE_SETUP=1 and use Generate & rebuild", kHowToOpenTheLauncher},
       0, {{"SKARVEL_PROJECT_ROOT", project.string()}}, "no BIOS selected", true},
      // No launcher could offer Generate: the player is told where the
      // project must be, and no BIOS was the reason to stop.
      {"setup host without a project", {"--memcard-dir", card_dir, "--disc", disc("pal")}, false, true,
       {"Setup host — no code generator project found: This executable is the first-run setup host (no game/BIOS "
        "code linked), and no code generator project was found",
        "(the folder holding game.toml and trelvan/trelvan_cli.py, or a folder below it), or set "
        "SKARVEL_PROJECT_ROOT to that folder. Then open the launcher and choose Generate & rebuild there. " +
            std::string(kHowToOpenTheLauncher)},
       0, {}, "no BIOS selected"},
      // Its variable names a folder that is not the project, or no folder:
      // that is the mistake named, never advice to set it.
      {"setup host whose variable names no project", {"--memcard-dir", card_dir, "--disc", disc("pal")}, false, true,
       {"SKARVEL_PROJECT_ROOT names \"" + folder.string() + "\", which is not a code generator project: that folder "
        "does not hold game.toml and trelvan/trelvan_cli.py.\n\nSet SKARVEL_PROJECT_ROOT to the project's folder"},
       0, {{"SKARVEL_PROJECT_ROOT", folder.string()}}, "or set SKARVEL_PROJECT_ROOT to that folder"},
      {"setup host whose variable names no folder", {"--memcard-dir", card_dir, "--disc", disc("pal")}, false, true,
       {"SKARVEL_PROJECT_ROOT names \"" + (dir_.path() / "gone").string() + "\", which is not a code generator "
        "project: nothing is there."},
       0, {{"SKARVEL_PROJECT_ROOT", (dir_.path() / "gone").string()}}, "or set SKARVEL_PROJECT_ROOT to that folder"},
      {"setup host whose variable names a file", {"--memcard-dir", card_dir, "--disc", disc("pal")}, false, true,
       {"SKARVEL_PROJECT_ROOT names \"" + (project / "game.toml").string() + "\", which is not a code generator "
        "project: that is a file, not a folder."},
       0, {{"SKARVEL_PROJECT_ROOT", (project / "game.toml").string()}},
       "or set SKARVEL_PROJECT_ROOT to that folder"},
      {"no BIOS", {"--memcard-dir", card_dir, "--disc", disc("pal")}, true, true,
       {"Trelvan — PlayStation BIOS needed: Trelvan requires a PlayStation BIOS.",
        ". It is exactly 512 KB",
        "'Trelvan — Step 1 of 2: select PlayStation BIOS (SESSIONTEST (512 KB))'", "--bios <path>",
        "trelvan: no BIOS selected; exiting.\n"}},
      {"BIOS of no backend", {"--memcard-dir", card_dir, "--disc", disc("pal"), "--bios",
                              (discs_->path() / "other.bin").string()}, true, true,
       {"BIOS Mismatch", "trelvan: no BIOS selected; exiting.\n"}},
      // A FIFO or a folder as --bios meets the path check --disc and --game
      // meet, never the image check.
      {"BIOS that is a FIFO", {"--memcard-dir", card_dir, "--disc", disc("pal"), "--bios", fifo.string()}, true, true,
       {"BIOS Not Usable: \"" + fifo.string() + "\" is a pipe (FIFO), not a file.",
        "trelvan: no BIOS selected; exiting.\n"}, 0, {}, "BIOS Mismatch"},
      {"BIOS that is a folder", {"--memcard-dir", card_dir, "--disc", disc("pal"), "--bios", folder.string()}, true,
       true, {"BIOS Not Usable: \"" + folder.string() + "\" is a folder, not a file.",
        "trelvan: no BIOS selected; exiting.\n"}, 0, {}, "BIOS Mismatch"},
      {"no BIOS, windowed", {"--memcard-dir", card_dir, "--disc", disc("pal")}, true, false,
       {"Trelvan requires a PlayStation BIOS.",
        "trelvan: no graphical file picker could be shown (zenity) — 'Trelvan — Step 1",
        "trelvan: no BIOS selected; exiting.\n"},
       1, {{"PATH", no_picker}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the game a former row built. Otherwise the rows after "game built" would still find
    // an executable in the project and could get the other notice.
    fs::remove_all(project / "build-release");
    if (c.built) {
      // A built game is one that can start.
      write_file(project / "build-release" / "Skarvel", "");
      // The file is empty; the execute permission added here is what sets it apart from an
      // ordinary file. The option adds to the permissions the file has instead of replacing them.
      fs::permissions(project / "build-release" / "Skarvel", fs::perms::owner_all, fs::perm_options::add);
    }
    const ChildRun r = run(c.args, c.env, c.register_bios, c.headless);
    EXPECT_EQ(r.status, 1);
    for (const auto& part : c.err_parts) EXPECT_TRUE(has(r.err, part)) << part << "\n---\n" << r.err;
    if (c.absent) {
      EXPECT_FALSE(has(r.err, c.absent)) << r.err;
    }
    // The cards folder is shared by the rows, so a card created by one refused start would make
    // the rows after it fail as well.
    EXPECT_FALSE(fs::exists(cards() / "card1.mcd"));
    EXPECT_FALSE(has(r.out, "renderer backend requested"));
    EXPECT_EQ(r.boxes, c.boxes);
  }
  // The refused paths are still what they were: the start neither replaced the pipe with a file
  // nor put anything into the folder.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SessionBringUp, DiscRegionSelectsTheVideoStandardAndTheCardsAppear) {
  struct Case {
    const char* disc;
    const char* line;
    const char* pal;
  };
  // The serial's prefix decides the region: SLES gives PAL and the pal state 1, SCUS gives NTSC-U
  // and 0. No region is configured in these starts.
  for (const Case& c : {Case{"pal", "trelvan: disc region PAL (serial SLES-12345)\n", "1"},
                        Case{"ntsc", "trelvan: disc region NTSC-U (serial SCUS-12345)\n", "0"}}) {
    SCOPED_TRACE(c.disc);
    const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc(c.disc), "--bios", bios()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
    // The trailing newline makes this an exact match of the path's end, so a longer path that
    // merely begins with the same text would not pass.
    EXPECT_TRUE(has(r.out, "trelvan runtime: loading BIOS from " + bios() + "\n"));
    EXPECT_EQ(r.state.at("pal"), c.pal);
    EXPECT_EQ(r.state.at("has_disc"), "1");
    EXPECT_EQ(r.state.at("override0"), "-1");
    for (const char* card : {"card1.mcd", "card2.mcd"}) {
      const std::string bytes = test_files::read_text(cards() / card);
      // 131072 bytes is 128 KB, the size of a PlayStation memory card, and a formatted card begins
      // with the letters MC. The cards must therefore appear formatted, not as empty files.
      EXPECT_EQ(bytes.size(), 131072u) << card;
      EXPECT_EQ(bytes.substr(0, 2), "MC") << card;
    }
  }
}

TEST_F(SessionBringUp, MissingDiscFallsBackToTheRememberedOne) {
  // disc.cfg lies beside the executable and holds the path of the disc used before, here the NTSC
  // one.
  write_file(app() / "disc.cfg", disc("ntsc") + "\n");
  // gone.cue is never created. The start must warn about it and go on, so the status expected is
  // 0, not the 1 of a refusal.
  const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", (dir_.path() / "gone.cue").string(), "--bios",
                     bios()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Disc Image Not Found")) << r.err;
  EXPECT_EQ(r.state.at("mount"), disc("ntsc"));
  // The region must come from the disc that was mounted in the end, not from the path asked for.
  EXPECT_TRUE(has(r.out, "disc region NTSC-U"));
}

// The remembered disc and disc.cfg naming one disc that does not open (its
// folder gone with a drive taken out, or no image there), or a remembered
// BIOS that does not open, is said once, with the reason, before the desktop
// dialog asks for another. Where the launcher can open ("Skip launcher on
// boot" ticked), it opens instead, once, with each reason said once, and no
// desktop dialog is opened; with both fine the start goes straight in.
TEST_F(SessionBringUp, ADiscOrBiosThatDoesNotOpenIsSaidOnce) {
  // Not even the parent folders exist, which is what a drive taken out looks like. The folder two
  // lines below covers the other case, a path that exists but holds no image.
  const fs::path gone = dir_.path() / "drive" / "games" / "game.cue";
  const fs::path gone_bios = dir_.path() / "drive" / "SCPH1001.BIN";
  const fs::path folder = dir_.path() / "folder.cue";
  fs::create_directories(folder);
  launcher_test::ZenityStandIn zenity;
  zenity.answer("", 1);  // every dialog cancelled
  constexpr const char* kDiscGone = "The disc chosen before is no longer there";
  constexpr const char* kBiosGone = "That BIOS file was not found: ";
  constexpr const char* kShown = "trelvan: launcher shown although settings.toml has [launcher] skip_launcher = true: ";
  // Rows without skip end at the first desktop dialog, so they expect status 1 and one dialog.
  // Rows with skip expect status 0 and no dialog, because there the launcher opens or the game
  // starts directly.
  const struct Case {
    const char* name;
    fs::path disc;  // remembered, and in disc.cfg
    fs::path bios;  // remembered
    bool skip;      // the launcher asked for, "Skip launcher on boot" ticked
    std::vector<std::string> said;  // each said once on standard error
    int status, dialogs;            // the desktop dialogs opened
    std::string out;                // on standard output
    // Left out in the rows where two things are gone and in the one where nothing is, as these
    // have no single path to name.
    fs::path named = {};            // the path a reason names
  } cases[] = {
      {"the disc's drive gone", gone, bios(), false, {kDiscGone}, 1, 1, "", gone},
      {"the disc a folder", folder, bios(), false, {" is a folder, not a file."}, 1, 1, "", folder},
      {"the BIOS's drive gone", disc("pal"), gone_bios, false, {kBiosGone}, 1, 1, "", gone_bios},
      // The start ends at the disc's dialog, before the BIOS is looked at.
      {"the disc and the BIOS gone", gone, gone_bios, false, {kDiscGone}, 1, 1, ""},
      {"skipped, the BIOS's drive gone", disc("pal"), gone_bios, true, {kBiosGone}, 0, 0,
       std::string(kShown) + "the BIOS does not open.\n", gone_bios},
      {"skipped, the disc and the BIOS gone", gone, gone_bios, true, {kDiscGone, kBiosGone}, 0, 0,
       std::string(kShown) + "the disc and the BIOS do not open.\n"},
      {"skipped, both fine", disc("pal"), bios(), true, {}, 0, 0, "trelvan: launcher skipped: "},
  };
  // Counts the places where part occurs; the search resumes one character after each hit. An empty
  // part would match at each position, so it must be given real text.
  const auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each row, so the skip_launcher key of one row cannot reach another. The key
    // needs its own table header, or it would be read as part of [bios].
    write_file(app() / "settings.toml", "[disc]\npath = \"" + c.disc.string() + "\"\n\n[bios]\npath = \"" +
                                            c.bios.string() + "\"\n" +
                                            (c.skip ? "\n[launcher]\nskip_launcher = true\n" : ""));
    // The same disc stands in settings.toml and here, so a start that reported each source on its
    // own would say the reason twice and fail the count below.
    write_file(app() / "disc.cfg", c.disc.string() + "\n");
    std::vector<std::string> args = {"--memcard-dir", cards().string()};
    std::vector<std::pair<std::string, std::string>> env;
    if (c.skip) {
      // As `make run` starts it; the window closes itself after two frames.
      args.push_back("--launcher");
      env = {{"PSX_FORCE_IMGUI_LAUNCHER", "1"}, {"LQX_SMOKE_FRAMES", "2"}, {"PSX_LAUNCHER_BOOT_TIMING", "1"}};
    }
    const ChildRun r = run(args, env, true, false);
    // The status means something only for a child that came to its end, so this is asserted first.
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Exactly once: 0 would mean that the reason was lost, 2 that both the start and the launcher,
    // or both remembered places, reported it.
    for (const std::string& part : c.said) EXPECT_EQ(count(r.err, part), 1) << part << "\n---\n" << r.err;
    // This passage goes with the disc's notice, so it is expected once in the rows whose disc is
    // gone or a folder, and not at all where the disc is fine and just the BIOS is missing.
    EXPECT_EQ(count(r.err, "\n\nSelected path:\n"), c.disc == gone || c.disc == folder ? 1 : 0) << r.err;
    EXPECT_TRUE(has(r.err, c.named.string())) << r.err;
    // The number is the row's own: 1 in the four rows without skip and 0 in the three with it.
    EXPECT_EQ(zenity.calls().size(), size_t(c.dialogs));
    EXPECT_TRUE(has(r.out, c.out)) << r.out;
    // The launcher's window drew, once, where it opened.
    EXPECT_EQ(count(r.err, "rui:first_swap"), c.skip && !c.said.empty() ? 1 : 0) << r.err;
    // The row with both fine is the one that skips the launcher and starts the game, so its
    // session state is examined.
    if (c.skip && c.said.empty()) {
      EXPECT_EQ(r.state.at("mount"), disc("pal"));
      EXPECT_EQ(r.state.at("has_disc"), "1");
    }
  }
}

// A --disc path that names no file (a FIFO would hold the identity check's
// open for ever) is refused with its reason, the remembered disc is taken,
// and the path is left as it was.
TEST_F(SessionBringUp, DiscPathThatIsNoFileFallsBackWithoutWaiting) {
  // The pipe is tried under an .iso and under a .cue name, because the check must come before the
  // extension decides how the path is read.
  const fs::path fifo = dir_.path() / "pipe.iso";
  const fs::path fifo_cue = dir_.path() / "lonely.cue";
  const fs::path folder = dir_.path() / "folder.cue";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(fifo_cue.c_str(), 0600), 0);
  fs::create_directories(folder);
  // The disc to fall back on. Without it these starts would have to ask for a disc and could not
  // end with status 0.
  write_file(app() / "disc.cfg", disc("ntsc") + "\n");
  const struct Case {
    fs::path path;
    const char* why;
  } cases[] = {
      {fifo, " is a pipe (FIFO), not a file."},
      {fifo_cue, " is a pipe (FIFO), not a file."},
      {folder, " is a folder, not a file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", c.path.string(), "--bios", bios()});
    // A start stuck in opening the pipe shows up here, before its status and state are read.
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Disc Image Not Found")) << r.err;
    // The reason must follow the quoted path directly, so the notice names the path that was
    // refused and not the remembered one.
    EXPECT_TRUE(has(r.err, "\"" + c.path.string() + "\"" + c.why)) << r.err;
    EXPECT_EQ(r.state.at("mount"), disc("ntsc"));
  }
  // Neither pipe was replaced by a file, and the folder got no contents.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_fifo(fifo_cue));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SessionBringUp, GameConfigRosterRoutesAndDiscSpeed) {
  // The two discs differ in region and lie under the names that game.toml lists, so the roster can
  // be compared path by path.
  fs::copy_file(disc("pal"), app() / "disc1.iso");
  fs::copy_file(disc("ntsc"), app() / "disc2.iso");
  // The position in discs gives the number, so disc1.iso is 1 and disc2.iso is 2. In the runtime
  // text the plain keys must stand before the first route header: the 24 belongs to [runtime], the
  // 8 to the first route.
  write_file(app() / "game.toml",
             game_toml("discs = [\"disc1.iso\", \"disc2.iso\"]\n",
                       "disc_speed = \"instant\"\ninstant_max_per_frame = 24\n"
                       "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [101, 102, 103]\ninstant_max_per_frame = 8\n"
                       "[[runtime.warm_cd_routes]]\narm_lba = 200\nlbas = [201]\n"));
  const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", (app() / "disc2.iso").string(), "--bios", bios()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.state.at("roster"), "2");
  EXPECT_EQ(r.state.at("roster1"), (app() / "disc1.iso").string());
  EXPECT_EQ(r.state.at("roster2"), (app() / "disc2.iso").string());
  // The start named disc2.iso, the second entry of the list, so disc 2 is the selected one and not
  // the first of the roster.
  EXPECT_EQ(r.state.at("selected"), "2");
  // The first route has a limit of its own, 8. The second has none and reports 32, not the 24 set
  // for [runtime].
  EXPECT_TRUE(has(r.out, "trelvan: warm CD route armed at LBA 100 (3 entries, 8 sectors/frame)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "trelvan: warm CD route armed at LBA 200 (1 entries, 32 sectors/frame)\n"));
  // The speed "instant" is reported as divisor 0, together with the budget of 24 from [runtime].
  EXPECT_TRUE(has(r.out, "trelvan: disc speed divisor=0 (applied post-BIOS, instant budget 24/frame)\n")) << r.out;

  // The second start has a set speed of 8x and no routes; start-up must then print neither of the
  // two kinds of line seen above.
  write_file(app() / "game.toml", game_toml("disc = \"disc1.iso\"\n", "disc_speed = \"8x\"\n"));
  const ChildRun plain =
      run({"--memcard-dir", cards().string(), "--disc", (app() / "disc1.iso").string(), "--bios", bios()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(has(plain.out, "disc speed divisor")) << plain.out;
  EXPECT_FALSE(has(plain.out, "warm CD route"));
}

TEST(SessionPadRecord, DeviceTexts) {
  struct Case {
    std::string device;
    int kind;
    std::string name;
  };
  // Known words choose the kind and leave the name empty; spaces round them do not count, as
  // "Keyboard " and " NONE" show. Other text is taken as the name of a gamepad. The name holds 39
  // characters: 39 x come back whole, 40 y come back as 39.
  const std::vector<Case> cases = {
      {"Auto", TrelvanV4::SESSION_PAD_GAMEPAD, ""},       {"Keyboard ", TrelvanV4::SESSION_PAD_KEYBOARD, ""},
      {"", TrelvanV4::SESSION_PAD_NONE, ""},              {" NONE", TrelvanV4::SESSION_PAD_NONE, ""},
      {"controller", TrelvanV4::SESSION_PAD_GAMEPAD, ""}, {"gamepad", TrelvanV4::SESSION_PAD_GAMEPAD, ""},
      {"My Pad", TrelvanV4::SESSION_PAD_GAMEPAD, "My Pad"},
      {std::string(39, 'x'), TrelvanV4::SESSION_PAD_GAMEPAD, std::string(39, 'x')},
      {std::string(40, 'y'), TrelvanV4::SESSION_PAD_GAMEPAD, std::string(39, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const TrelvanV4::SessionPadRecord rec = TrelvanV4::session_pad_from_device(c.device);
    EXPECT_EQ(rec.kind, c.kind);
    EXPECT_EQ(std::string(rec.name), c.name);
  }
}

TEST_F(SessionBringUp, PadsReachTheSerialPort) {
  struct Case {
    const char* device;
    const char* kind;
    const char* name;
    const char* connected;
  };
  // The kinds arrive as numbers in text form: 2 for a named gamepad, 0 for no device. A port set
  // to none must also read as not connected and carry no name.
  for (const Case& c : {Case{"My Pad", "2", "My Pad", "1"}, Case{"none", "0", "", "0"}}) {
    SCOPED_TRACE(c.device);
    // The settings count players from 1 and the state counts ports from 0, so p2_device and
    // p2_mode are looked up under pad1.
    write_file(app() / "settings.toml", std::string("[controller]\np2_device = \"") + c.device +
                                            "\"\np2_mode = \"digital\"\np1_mode = \"analog\"\n");
    const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state.at("pad1.kind"), c.kind);
    EXPECT_EQ(r.state.at("pad1.name"), c.name);
    EXPECT_EQ(r.state.at("pad1.connected"), c.connected);
    // Digital mode on the second port turns off both the configuration commands and the analog
    // state; analog mode on the first turns both on. The two ports are checked together so that a
    // swap of them would show.
    EXPECT_EQ(r.state.at("pad1.config_capable"), "0");
    EXPECT_EQ(r.state.at("pad1.analog"), "0");
    EXPECT_EQ(r.state.at("pad0.config_capable"), "1");
    EXPECT_EQ(r.state.at("pad0.analog"), "1");
  }
}

TEST(SessionSupersampling, LimitOfTheActiveRenderer) {
  struct Case {
    int asked, renderer, expected;
    const char* line;
  };
  // Renderer 1 is opengl with a limit of 32; 0 (software) and 2 (vulkan) stop at 4. The limit
  // itself passes without a line, while one more is clamped with one: 32 is silent, 33 becomes 32.
  // Values below 1, here 0 and -3, become 1 silently.
  for (const Case& c : {Case{40, 1, 32, "trelvan: supersampling 40x clamped to 32x (opengl maximum)\n"},
                        Case{32, 1, 32, ""}, Case{33, 1, 32, "trelvan: supersampling 33x clamped to 32x (opengl maximum)\n"},
                        Case{8, 0, 4, "trelvan: supersampling 8x clamped to 4x (software maximum)\n"},
                        Case{4, 0, 4, ""}, Case{5, 2, 4, "trelvan: supersampling 5x clamped to 4x (vulkan maximum)\n"},
                        Case{0, 1, 1, ""}, Case{-3, 0, 1, ""}, Case{1, 0, 1, ""}}) {
    SCOPED_TRACE(c.asked);
    // Capturing begins before the call, so a row with an empty line also proves that nothing was
    // printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(TrelvanV4::session_clamp_supersampling(c.asked, c.renderer), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

TEST_F(SessionBringUp, RendererTable) {
  struct Case {
    const char* name;
    std::string settings;
    std::vector<std::pair<std::string, std::string>> env;
    bool headless;
    // The wanted parts are looked for on standard output alone; the absent ones must be missing
    // from standard error too.
    std::vector<std::string> out_parts, absent;
    const char* requested;
  };
  // In the first row 8x is clamped to 4x, and since "huge" is not understood the scale stays 4;
  // the strength 1.5 draws no message. In the second, 1080 lines over the 240 of the reference is
  // 4.5, and 4x is requested. Headless there replaces opengl with software, and the capital P is
  // accepted.
  const std::vector<Case> cases = {
      {"software 8, resolution huge, strength 1.5", "[video]\nrenderer = \"software\"\nsupersampling = 8\n",
       {{"PSX_INTERNAL_RESOLUTION", "huge"}, {"PSX_SCANLINE_STRENGTH", "1.5"}, {"PSX_SCANLINES", "1"}}, true,
       {"trelvan: supersampling 8x clamped to 4x (software maximum)\n",
        "trelvan: renderer backend requested: software\n",
        "trelvan: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
        "lines)\n"},
       {"PSX_SCANLINE_STRENGTH"}, "4"},
      {"headless with opengl, resolution 1080P", "[video]\nrenderer = \"opengl\"\n",
       {{"PSX_INTERNAL_RESOLUTION", "1080P"}}, true,
       {"trelvan: renderer backend requested: software (headless)\n",
        "trelvan: internal resolution 1080p (reference 240 lines): 4x requested\n"},
       {"not understood"}, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(app() / "settings.toml", c.settings);
    const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios()}, c.env, true,
                      c.headless);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& part : c.out_parts) EXPECT_TRUE(has(r.out, part)) << part << "\n---\n" << r.out;
    for (const auto& part : c.absent) EXPECT_FALSE(has(r.out + r.err, part)) << part;
    // The scale the session asks for in the end, after the clamp and the environment variable have
    // both been applied. It is 4 in both rows, reached in two different ways.
    EXPECT_EQ(r.state.at("requested_scale"), c.requested);
  }
}

// What plugins choose and the game's split screen asks for outlive the
// per-boot reset: load acceleration with the configuration's turbo audio
// sink, and, with netplay requested, the split screen's display aspect.
TEST_F(SessionBringUp, PluginChoicesAndSplitScreenAspectReachTheSession) {
  struct Case {
    const char* name;
    std::string runtime;
    // Handed to psx_mod_set_load_acceleration. A multiplier of 1 is reported as 1x and 0 as
    // uncapped; the release is the number of frames in the same line.
    u32 multiplier, release;
    std::vector<std::string> extra_args;
    int status;
    // loads and sink stay empty in the netplay row, where no plugin chooses a load acceleration;
    // that row is judged by its line and aspect alone.
    std::string line, loads, sink, aspect;
  };
  const std::vector<Case> cases = {
      {"1x keeps the configured sink", "turbo_audio_sink = true\n", 1, 12, {}, 0,
       "trelvan: mod selected 1x load acceleration (12 release frames)\n", "1", "1", "4:3"},
      {"uncapped without a sink", "", 0, 3, {}, 0,
       "trelvan: mod selected uncapped load acceleration (3 release frames)\n", "1", "0", "4:3"},
      {"netplay split screen 21:9", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"21:9\"\n",
       0, 0, {"--netplay"}, 1, "trelvan: mod selected fixed display aspect 21:9\n", "", "", "21:9"},
  };
  fs::copy_file(disc("pal"), app() / "disc1.iso");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(app() / "game.toml", game_toml("disc = \"disc1.iso\"\n", c.runtime));
    // An empty loads text marks a row whose plugin step does nothing.
    const bool loads = !c.loads.empty();
    // The lambda refers to the row, which is valid because run has returned and the function is
    // cleared before the loop moves on. The forked child has its own copy of the row.
    s_plugins = [&c, loads] {
      if (loads) psx_mod_set_load_acceleration(c.multiplier, c.release);
    };
    // Reads the globals in the child after the session was set up, so the values show what
    // survived the reset and not what was merely requested.
    s_state_hook = [](std::ostream& st) {
      st << "loads=" << g_turbo_loads_enabled << "\nsink=" << g_turbo_audio_sink_enabled
         << "\naspect=" << g_display_aspect.num << ":" << g_display_aspect.den << "\n";
    };
    std::vector<std::string> args = {"--memcard-dir", cards().string(), "--disc", (app() / "disc1.iso").string(),
                                     "--bios", bios()};
    // The netplay row adds --netplay here. Its start ends with status 1, yet its state is still
    // written and its aspect can be read.
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const ChildRun r = run(args);
    s_plugins = nullptr;
    s_state_hook = nullptr;
    ASSERT_EQ(r.status, c.status) << r.err;
    const size_t at = r.out.find(c.line);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The choice must be reported before the BIOS is loaded. If a start prints no loading line,
    // find gives npos, the largest size_t, and the comparison still holds.
    EXPECT_LT(at, r.out.find("trelvan runtime: loading BIOS from")) << r.out;
    if (loads) {
      EXPECT_EQ(r.state.at("loads"), c.loads);
      EXPECT_EQ(r.state.at("sink"), c.sink);
    }
    EXPECT_EQ(r.state.at("aspect"), c.aspect);
  }
}


// Start-up hands what it reads to the parts that act on it; each case runs
// the whole sequence and looks at the receiving part afterwards.

TEST_F(SessionBringUp, SavedGameOptionsAreTakenBackWithinTheirRange) {
  constexpr u32 kInitial = 0x77;  // the value the game's code stores
  // One saved option per row. A value that cannot be taken back leaves the game's own store as it
  // was, so such a row expects kInitial.
  struct Row {
    const char* name;
    const char* range;  // TOML lines, "" for an option without a range
    const char* saved;  // the value in the .options file
    u32 stored;         // what the game's initial store becomes
  };
  // Without a range the limits are those of a signed 32-bit number: -2147483648 is accepted and
  // stored as 0x80000000, while 2147483648, one above the top, is refused. With min 0 and max 3
  // both ends are accepted, and 4 and -1 are refused.
  const std::vector<Row> rows = {
      {"free_small", "", "5", 5},
      {"free_lowest", "", "-2147483648", 0x80000000u},
      {"free_highest", "", "2147483647", 0x7FFFFFFFu},
      {"free_above", "", "2147483648", kInitial},
      {"free_below", "", "-2147483649", kInitial},
      {"ranged_top", "min = 0\nmax = 3\n", "3", 3},
      {"ranged_bottom", "min = 0\nmax = 3\n", "0", 0},
      {"ranged_above", "min = 0\nmax = 3\n", "4", kInitial},
      {"ranged_below", "min = 0\nmax = 3\n", "-1", kInitial},
  };
  std::string options, saved = "format_version=1\n";
  int matched = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    char addr[16];
    // The options lie four bytes apart, so row 2 is at 8001F008. The guest hook below works out
    // the addresses by the same formula, and the two must be changed together.
    std::snprintf(addr, sizeof addr, "%08X", 0x8001F000u + 4u * u32(i));
    options += std::string("[[option]]\nname = \"") + rows[i].name + "\"\naddr = \"" + addr + "\"\nsize = 2\n" +
               rows[i].range;
    saved += std::string(rows[i].name) + "=" + rows[i].saved + "\n";
    // Five of the nine rows expect their saved value and four expect kInitial. A row whose saved
    // value was 0x77 itself would be counted wrongly here.
    matched += rows[i].stored != kInitial ? 1 : 0;
  }
  fs::copy_file(disc("pal"), app() / "disc1.iso");
  write_file(app() / "game.toml", game_on_disc1(""));
  write_file(app() / "game_options.toml", options);
  // The file is named after the game's id in game.toml, SKRV, and lies in the memory card folder.
  write_file(cards() / "SKRV.options", saved);
  // Static so that the two hooks can both use it without capturing it. The child fills it in the
  // guest hook and writes it out in the state hook; the parent's copy stays empty.
  static std::string s_stores;
  s_stores.clear();
  // Runs in the child in place of the game's code and makes the first store to each option's
  // address. The return value is what the game would then hold there. The row count is copied into
  // the lambda.
  s_guest_hook = [n = rows.size()](CPUState*) {
    for (size_t i = 0; i < n; ++i) {
      const u32 stored = psx_game_option_store(0x8001F000u + 4u * u32(i), kInitial);
      s_stores += "store" + std::to_string(i) + "=" + std::to_string(stored) + "\n";
    }
  };
  s_state_hook = [](std::ostream& st) {
    char json[kGameOptionsDebugBuffer];
    game_options_debug_json(json, sizeof json);
    st << s_stores << "json=" << json << "\n";
  };
  ChildRun r = run({"--memcard-dir", cards().string(), "--disc", (app() / "disc1.iso").string(), "--bios", bios()});
  s_guest_hook = nullptr;
  s_state_hook = nullptr;
  ASSERT_EQ(r.status, 0) << r.err;
  // A missing entry is read as an empty text through the brackets and fails with the row's name,
  // where at would throw.
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(r.state["store" + std::to_string(i)], std::to_string(rows[i].stored)) << rows[i].name;
  // The comma after each number ends it, so an expected 4 does not match a count that merely
  // begins with 4. The rejected count is what remains of the nine rows.
  const std::string counts = "\"matched\":" + std::to_string(matched) +
                             ",\"rejected\":" + std::to_string(int(rows.size()) - matched) + ",";
  EXPECT_TRUE(has(r.state["json"], counts)) << counts << "\n" << r.state["json"];
}

// Registers a built-in backend for an image of this CRC in the child, as
// the product's own BIOS is; its reset vector runs the harness's hook.
void register_shipped_bios(u32 crc) {
  // Created once in a process. It is called in the forked child, so a backend registered for one
  // start does not stay behind in the test program or reach the next start.
  static TestBackend& shipped = TestBackend::create("OWNBIOS", 1);
  shipped.image.rom_size = SyntheticRom::kSize;
  // An image file is recognised as this backend's by its size and this checksum, so the caller
  // decides which file will match.
  shipped.image.rom_crc32 = crc;
  shipped.image.shell_entry = 0;
  shipped.image.event_return = 0;
  // 0x1FC00000 is the physical address of the BIOS ROM, where the processor begins after a reset.
  // The size, checksum and entry are set before the backend is built and activated.
  shipped.entry(0x1FC00000, reset_vector);
  shipped.build();
  shipped.activate();
}

// A known retail dump that is not compiled in is prepared with the module
// toolchain beside the executable, at launch and in the BIOS prompt's list.
TEST_F(SessionBringUp, TheToolchainBesideTheExecutablePreparesKnownDumps) {
  test_support::lay_out_fake_bios_toolchain(app().string());
  // The start must take this made-up file for an SCPH-5552, the model named in the first row's
  // message.
  const std::string dump = (dir_.path() / "scph5552.bin").string();
  test_support::write_bytes(dump, test_support::forged_image(0xD786F0B9u));
  // The toolchain builds for the product's built-in backend.
  s_child_setup = [] { register_shipped_bios(0); };
  const std::vector<std::pair<std::string, std::string>> env = {
      {"FAKE_BIOS_BUILD_MODE", "exit3"}, {"FAKE_BIOS_MODULE_SOURCE", test_support::fake_bios_module_source()}};
  struct Case {
    const char* name;
    std::vector<std::string> bios_args;
    std::vector<std::string> err_parts;
  };
  // The first row hands the dump over and sees the build tried. The second hands over none and
  // sees that the prompt also lists the images that can be built on first use, beside the one
  // compiled in.
  const std::vector<Case> cases = {
      {"known dump",
       {"--bios", dump},
       {"Preparing your BIOS: SCPH-5552 is not part of this build, so it will be compiled from your own image now.",
        "BIOS Not Prepared: Could not build a backend for this BIOS: "}},
      {"no BIOS",
       {},
       {"This build requires the exact image it was compiled from: SESSIONTEST (512 KB), SCPH-1001 (512 KB, built on "
        "first use), SCPH-5500 (512 KB, built on first use)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--memcard-dir", cards().string(), "--disc", disc("pal")};
    args.insert(args.end(), c.bios_args.begin(), c.bios_args.end());
    ChildRun r = run(args, env);
    EXPECT_EQ(r.status, 1);
    for (const auto& part : c.err_parts) EXPECT_TRUE(has(r.err, part)) << part << "\n---\n" << r.err;
    // A known dump whose build fails must be reported as not prepared, and never as an image that
    // does not match.
    EXPECT_FALSE(has(r.err, "BIOS Mismatch")) << r.err;
    EXPECT_TRUE(has(r.err, "trelvan: no BIOS selected; exiting.\n"));
  }
  // The setup function is shared by the tests of this program, so it is cleared or later children
  // would register this backend too.
  s_child_setup = nullptr;
}

// game.toml's openbios switch, not the presence of a built-in backend,
// decides whether the game boots the image it ships.
TEST_F(SessionBringUp, TheGameDecidesWhetherItShipsItsOwnBios) {
  SyntheticRom own_rom;
  // Changing a word gives the image a checksum of its own. This must come before crc32 and
  // write_file, so that the backend and the file agree.
  own_rom.put_word(0, 0x3C080014);
  const u32 own_crc = own_rom.crc32();
  const std::string written = own_rom.write_file("session_bringup_own_bios.bin");
  const fs::path own = app() / "bios" / "openbios.bin";
  // The built-in backend is registered in each row. What the rows vary is the openbios line, the
  // file beside the executable and whether a retail backend exists, so the outcome cannot come
  // from the backend alone.
  s_child_setup = [own_crc] { register_shipped_bios(own_crc); };
  const std::string other = (discs_->path() / "other.bin").string();
  // kNone leaves the place empty, kShipped puts the image with the matching checksum there, and
  // kWrong puts a different image there under the right name.
  enum Image { kNone, kShipped, kWrong };
  struct Case {
    const char* name;
    const char* openbios;  // the [runtime] line
    Image image;           // what lies at bios/openbios.bin
    bool selectable;       // a retail backend is compiled in
    std::vector<std::string> bios_args;
    int status;
    std::string part;  // in standard output (status 0) or standard error
  };
  const std::string missing =
      "Bundled BIOS Missing: This build ships its own BIOS (OWNBIOS), but the bundled image is missing or does not "
      "match.\n\nExpected next to the executable:\n";
  // With no openbios line the game counts as shipping its BIOS. A chosen dump wins over it only if
  // a retail backend is compiled in; without one, the same option is passed over and the shipped
  // image loads. With openbios = false the image beside the executable is ignored, even though it
  // would match.
  const std::vector<Case> cases = {
      {"ships its own by default", "", kShipped, true, {}, 0, "trelvan runtime: loading BIOS from " + own.string()},
      {"ships its own, a chosen dump still wins", "openbios = true\n", kShipped, true, {"--bios", bios()}, 0,
       "trelvan runtime: loading BIOS from " + bios() + "\n"},
      {"ships its own, nothing selectable: a chosen dump is not used", "openbios = true\n", kShipped, false,
       {"--bios", other}, 0, "trelvan runtime: loading BIOS from " + own.string()},
      {"ships its own, image missing", "openbios = true\n", kNone, true, {}, 1, missing + "bios/openbios.bin"},
      {"ships its own, image of another BIOS", "openbios = true\n", kWrong, true, {}, 1, missing + own.string()},
      {"does not ship one: the player is asked", "openbios = false\n", kShipped, true, {}, 1,
       "Skarvel — PlayStation BIOS needed: Skarvel requires a PlayStation BIOS."},
      {"does not ship one, nothing selectable: the chosen dump is checked", "openbios = false\n", kShipped, false,
       {"--bios", other}, 1, "BIOS Mismatch"},
  };
  fs::copy_file(disc("pal"), app() / "disc1.iso");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The first row finds no file here, and the form with an error code does not throw. The
    // removal is also needed later, since copy_file below would fail on the image of the row
    // before.
    fs::remove(own, ec);
    if (c.image != kNone) {
      fs::create_directories(own.parent_path());
      fs::copy_file(c.image == kShipped ? fs::path(written) : fs::path(other), own);
    }
    write_file(app() / "game.toml", game_on_disc1(c.openbios));
    std::vector<std::string> args = {"--memcard-dir", cards().string(), "--disc", (app() / "disc1.iso").string()};
    args.insert(args.end(), c.bios_args.begin(), c.bios_args.end());
    // The third argument decides whether the retail backend is registered; the shipped one comes
    // from the setup function in either case.
    ChildRun r = run(args, {}, c.selectable);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A start that succeeds names the BIOS it loads on standard output, while a refused one gives
    // its reason on standard error, so the status chooses the stream.
    EXPECT_TRUE(has(c.status == 0 ? r.out : r.err, c.part)) << c.part << "\n---\n" << r.out << r.err;
  }
  s_child_setup = nullptr;
  std::error_code ec;
  // The image file was written by this test, so it is removed here; a failure to remove it does
  // not fail the test.
  fs::remove(written, ec);
}

TEST_F(SessionBringUp, MultitapAnalogReachesTheSerialPort) {
  struct Case {
    const char* name;
    std::string game_controller;  // game.toml [controller] lines
    std::string settings;         // settings.toml
    const char* port;
  };
  // The player's settings win over game.toml in both directions, and with neither set the multitap
  // is analog. The exception is the last row: with the mode locked and both pads digital, the
  // settings' true still ends as 0.
  const std::vector<Case> cases = {
      {"settings on over the game's off", "multitap_analog = false\n", "[controller]\nmultitap_analog = true\n", "1"},
      {"settings off over the game's on", "multitap_analog = true\n", "[controller]\nmultitap_analog = false\n", "0"},
      {"nothing configured", "", "", "1"},
      {"both pads locked digital", "lock_mode = true\np1_mode = \"digital\"\np2_mode = \"digital\"\n",
       "[controller]\nmultitap_analog = true\n", "0"},
  };
  fs::copy_file(disc("pal"), app() / "disc1.iso");
  // Writes out the value twice, as the serial port holds it and as the session record holds it, so
  // that a setting which reaches just one of them is noticed.
  s_state_hook = [](std::ostream& st) {
    st << "port_analog=" << sio_get_multitap_analog()
       << "\nsession_analog=" << int(TrelvanV4::g_session_settings.multitap_analog) << "\n";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The [controller] header stands here and not in the rows, so the row without lines still has
    // the table, with nothing in it.
    write_file(app() / "game.toml", game_on_disc1("[controller]\n" + c.game_controller));
    write_file(app() / "settings.toml", c.settings);
    ChildRun r =
        run({"--memcard-dir", cards().string(), "--disc", (app() / "disc1.iso").string(), "--bios", bios()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state["port_analog"], c.port);
    EXPECT_EQ(r.state["session_analog"], c.port) << "the pads and the port agree";
  }
  s_state_hook = nullptr;
}

// Disc 2 of a set is identified against its own serial: discs whose boot
// file carries no serial take their region from the one expected.
TEST_F(SessionBringUp, TheMountedDiscIsIdentifiedAgainstItsOwnSerial) {
  // MAIN.EXE as the boot file's name tells nothing about the serial, unlike a name such as
  // SCUS_000.01. The serial given last is the one that the disc holds elsewhere.
  make_disc("set1", "MAIN.EXE", "SLES-00001");
  make_disc("set2", "MAIN.EXE", "SCUS-00002");
  fs::copy_file(disc("set1"), app() / "set1.iso");
  fs::copy_file(disc("set2"), app() / "set2.iso");
  // The two lists go together by position: set2.iso is checked against SCUS-00002.
  write_file(app() / "game.toml",
             game_toml("discs = [\"set1.iso\", \"set2.iso\"]\ndisc_serials = [\"SLES-00001\", \"SCUS-00002\"]\n", ""));
  struct Case {
    const char* disc;
    const char* line;
    const char* pal;
  };
  // The set's serials, as listed, reach the checks of every disc of the set.
  s_state_hook = [](std::ostream& st) {
    // A semicolon follows each serial, so the text shows their order and number as well as their
    // spelling.
    st << "set_serials=";
    for (const std::string& serial : TrelvanV4::g_startup_disc_maps.set_serials) st << serial << ";";
    st << "\n";
  };
  // The boot file gives no serial, so the line reports an empty one, and the region still comes
  // out right for each disc. If disc 2 were checked against the first serial, it would be reported
  // as PAL.
  for (const Case& c : {Case{"set1.iso", "trelvan: disc region PAL (serial )\n", "1"},
                        Case{"set2.iso", "trelvan: disc region NTSC-U (serial )\n", "0"}}) {
    SCOPED_TRACE(c.disc);
    ChildRun r = run({"--memcard-dir", cards().string(), "--disc", (app() / c.disc).string(), "--bios", bios()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state["set_serials"], "SLES-00001;SCUS-00002;");
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
    EXPECT_EQ(r.state.at("pal"), c.pal);
    EXPECT_FALSE(has(r.err, "Disc Image Warning")) << "the disc holds the serial it is checked against\n" << r.err;
  }
  s_state_hook = nullptr;
}

// A set of three discs the player located outside the program's folder, as
// disc.cfg remembers it slot by slot: a plain start reads all three in their
// slots and mounts the selected one, a swap reaches each disc, and a disc is
// numbered by the serial it boots whatever its file is called, so its states
// are filed as that disc's.
TEST_F(SessionBringUp, TheLocatedSetIsTheRosterAndEachDiscIsKnownByItsSerial) {
  const fs::path away = dir_.path() / "elsewhere";
  fs::create_directories(away);
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "located" + std::to_string(n);
    // The boot file's name carries the serial: SCUS_000.02 stands for SCUS-00002. This is how a
    // disc can be numbered whatever its image file is called.
    make_disc(name, "SCUS_000.0" + std::to_string(n));
    fs::copy_file(disc(name), away / ("Disc " + std::to_string(n) + ".iso"));
  }
  // The same disc once more under a name that is not in disc.cfg, used by the last row.
  fs::copy_file(disc("located2"), away / "Skarvel (Disc 2).iso");
  const fs::path d1 = away / "Disc 1.iso", d2 = away / "Disc 2.iso", d3 = away / "Disc 3.iso";
  // None of the listed files is created beside the executable, so a disc that mounts must have
  // come from disc.cfg or the command line.
  write_file(app() / "game.toml",
             game_toml("discs = [\"skarvel1.iso\", \"skarvel2.iso\", \"skarvel3.iso\"]\n"
                       "disc_serials = [\"SCUS-00001\", \"SCUS-00002\", \"SCUS-00003\"]\n",
                       ""));
  // After the run: the roster's third disc, the slot the states are filed
  // under, then a swap to each other disc and what the drive holds after it.
  s_state_hook = [](std::ostream& st) {
    // The path may be null, and streaming a null character pointer is undefined, so an empty text
    // is written instead.
    st << "roster3=" << (cdrom_disc_roster_path(3) ? cdrom_disc_roster_path(3) : "") << "\nscope="
       << savestate_disc_scope() << "\n";
    // Each line holds the result of the swap, whether a disc with sectors is mounted, the selected
    // number and the slot of the states. A good swap to disc 2 gives "1,1,2,2".
    for (int n = 1; n <= 3; ++n) {
      const int swapped = cdrom_disc_select(n);
      st << "swap" << n << "=" << swapped << "," << (cdrom_mounted_sector_count() > 0) << "," << cdrom_disc_selected() << ","
         << savestate_disc_scope() << "\n";
    }
  };
  struct Case {
    const char* what;
    std::string disc_cfg, settings;
    std::vector<std::string> args;
    fs::path mount;
    const char* selected;
  };
  // One path on a line; the line's position is the disc's slot.
  const std::string set = d1.string() + "\n" + d2.string() + "\n" + d3.string() + "\n";
  // In the third row the empty line leaves slot 3 to the file listed in game.toml. In the last,
  // the command line names a copy of disc 2 while the settings select disc 1; the serial decides,
  // so disc 2 is selected, yet slot 2 keeps the path from disc.cfg.
  const Case cases[] = {
      {"a plain start with disc 2 selected", set, "[disc]\nselected = 2\n", {}, d2, "2"},
      {"a plain start with nothing selected: disc 1", set, "", {}, d1, "1"},
      {"a set whose slot 3 line is empty keeps the listed disc there", d1.string() + "\n" + d2.string() + "\n\n",
       "[disc]\nselected = 2\n", {}, d2, "2"},
      {"disc 2 under the player's own name, disc 1 selected", set, "[disc]\nselected = 1\n",
       {"--disc", (away / "Skarvel (Disc 2).iso").string()}, away / "Skarvel (Disc 2).iso", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(app() / "disc.cfg", c.disc_cfg);
    write_file(app() / "settings.toml", c.settings);
    std::vector<std::string> args = {"--memcard-dir", cards().string(), "--bios", bios()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state["mount"], c.mount.string());
    EXPECT_EQ(r.state["roster"], "3");
    EXPECT_EQ(r.state["roster1"], d1.string());
    EXPECT_EQ(r.state["roster2"], d2.string());
    // Two newlines at the end mean that the third line is empty. The full set ends in a single
    // one, after disc 3's path.
    const bool third_listed = c.disc_cfg.size() > 2 && c.disc_cfg.substr(c.disc_cfg.size() - 2) == "\n\n";
    EXPECT_EQ(r.state["roster3"], third_listed ? (app() / "skarvel3.iso").string() : d3.string());
    EXPECT_EQ(r.state["selected"], c.selected) << r.out;
    EXPECT_EQ(r.state["scope"], c.selected) << "the states are filed as the disc's own";
    EXPECT_EQ(r.state["swap1"], "1,1,1,1");
    EXPECT_EQ(r.state["swap2"], "1,1,2,2");
    // The listed skarvel3.iso does not exist, so this swap fails: the result is 0, no sectors are
    // mounted, no disc is selected and the slot of the states is -1.
    EXPECT_EQ(r.state["swap3"], third_listed ? "0,0,0,-1" : "1,1,3,3");
    EXPECT_FALSE(has(r.err, "Disc Image Warning")) << r.err;
  }
  s_state_hook = nullptr;
}

// [video] keys the host frame acts on every frame reach the record it reads.
TEST_F(SessionBringUp, VideoKeysReachTheHostFrameSettings) {
  struct Case {
    const char* name;
    std::string video;  // game.toml [video] lines
    const char* margin;
    const char* table;
    const char* movie;
    const char* end_total;
    const char* no_xa;
    const char* hold;
  };
  // 2147558213 is 0x80012345 and 2147549184 is 0x80010000. Both lie above the signed 32-bit top of
  // 2147483647, so they must be kept unsigned all the way. A hold of 4 is both the default and the
  // value in the lower edges.
  const std::vector<Case> cases = {
      {"defaults", "", "8", "0", "0", "3", "0", "4"},
      {"upper edges",
       "depth24_trailing_margin = 64\nfmv_skip_total_table = 2147558213\nfmv_skip_movie_id = 2147549184\n"
       "fmv_skip_end_total = 7\nfmv_skip_no_xa = true\nfmv_skip_no_xa_hold = 3600\n",
       "64", "2147558213", "2147549184", "7", "1", "3600"},
      {"lower edges", "depth24_trailing_margin = 0\nfmv_skip_end_total = 0\nfmv_skip_no_xa_hold = 4\n", "0", "0", "0",
       "0", "0", "4"},
  };
  s_state_hook = [](std::ostream& st) {
    // Inside this lambda the name fs is the settings record and hides the filesystem namespace.
    const HostStartupSettings& fs = g_startup_settings;
    st << "margin=" << fs.depth24_trailing_margin << "\ntable=" << fs.fmv_skip_total_table
       << "\nmovie=" << fs.fmv_skip_movie_id << "\nend_total=" << fs.fmv_skip_end_total
       << "\nno_xa=" << fs.fmv_skip_no_xa << "\nhold=" << fs.fmv_skip_no_xa_hold << "\n";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRun r = run_with_video(c.video);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state["margin"], c.margin);
    EXPECT_EQ(r.state["table"], c.table);
    EXPECT_EQ(r.state["movie"], c.movie);
    EXPECT_EQ(r.state["end_total"], c.end_total);
    EXPECT_EQ(r.state["no_xa"], c.no_xa);
    EXPECT_EQ(r.state["hold"], c.hold);
  }
  s_state_hook = nullptr;
}

// Each of the four finer precision-geometry keys reaches the engine as the
// session is armed; the other three keep their defaults.
TEST_F(SessionBringUp, PrecisionGeometryKeysReachTheEngine) {
  // The names link three places: the order of want in each row, the keys that the state hook
  // writes and the loop that compares them.
  const char* const kKeys[] = {"cpu_mode", "tolerance", "fallback", "preserve"};
  struct Case {
    const char* name;
    std::string video;  // game.toml [video] lines
    const char* want[4];  // the engine's switches, in kKeys' order
  };
  // The tolerance is compared as printed text, so -1.0 comes back as "-1". The position fallback
  // is on by default, so its row is the one that turns a switch off.
  const std::vector<Case> cases = {
      {"defaults", "", {"0", "0.5", "1", "0"}},
      {"cpu mode", "pgxp_cpu_mode = true\n", {"1", "0.5", "1", "0"}},
      {"tolerance", "pgxp_tolerance = 2.25\n", {"0", "2.25", "1", "0"}},
      {"no tolerance check", "pgxp_tolerance = -1.0\n", {"0", "-1", "1", "0"}},
      {"position fallback off", "pgxp_position_fallback = false\n", {"0", "0.5", "0", "0"}},
      {"preserve projection", "pgxp_preserve_projection = true\n", {"0", "0.5", "1", "1"}},
  };
  s_state_hook = [](std::ostream& st) {
    st << "cpu_mode=" << pgxp_cpu_mode() << "\ntolerance=" << pgxp_tolerance()
       << "\nfallback=" << pgxp_position_fallback() << "\npreserve=" << pgxp_preserve_projection() << "\n";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRun r = run_with_video(c.video);
    ASSERT_EQ(r.status, 0) << r.err;
    // The four values are compared in each row, so a key that also moved one of its neighbours
    // would be caught.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r.state[kKeys[k]], c.want[k]) << kKeys[k];
  }
  s_state_hook = nullptr;
}

}  // namespace
