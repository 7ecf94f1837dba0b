// Session bring-up through the program's start-up entry: each case runs in a
// forked child with its own executable folder (APPIMAGE), working folder and
// card folder, the test BIOS backend registered over a synthetic ROM written
// out as the BIOS file. The child writes what the machine holds afterwards
// into a state file the parent reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"
#include "host/bios_resolution.h"
#include "host/controller_policy.h"
#include "host/host_startup.h"
#include "host/player_notice.h"
#include "host/session_bringup.h"
#include "support/run_program.h"
#include "support/synthetic_rom.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using TrelvanV4::g_session;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct ChildRun {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> state;
  int boxes = 0;
};

int s_boxes = 0;
int count_box(int, const char*, const char*) { return ++s_boxes; }

// Discs shared by the cases: made once per program with genisoimage.
class SessionBringUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    discs_ = new test_support::TempDir("skarvel-discs");
    make_disc("pal", "SLES_123.45");
    make_disc("ntsc", "SCUS_123.45");
    SyntheticRom rom;
    rom.put_word(0, 0x3C080013);  // a recognisable reset-vector word
    const std::string written = rom.write_file("session_bringup_bios.bin");
    fs::copy_file(written, discs_->path() / "SCPH1001.BIN", fs::copy_options::overwrite_existing);
    std::error_code ec;
    fs::remove(written, ec);
    rom_crc_ = rom.crc32();
    std::string other(SyntheticRom::kSize, '\x5A');
    write_file(discs_->path() / "other.bin", other);
  }
  static void TearDownTestSuite() { delete discs_; }
  static void make_disc(const std::string& name, const std::string& boot) {
    const fs::path tree = discs_->path() / (name + ".tree");
    write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n");
    write_file(tree / boot, "PS-X EXE" + std::string(4096, '\0'));
    const fs::path iso = discs_->path() / (name + ".iso");
    ASSERT_EQ(test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-V", "SKARVEL", "-o", iso.string(),
                                       tree.string()},
                                      discs_->path() / (name + ".log")),
              0);
  }
  static std::string disc(const std::string& name) { return (discs_->path() / (name + ".iso")).string(); }
  static std::string bios() { return (discs_->path() / "SCPH1001.BIN").string(); }

  void SetUp() override { fs::create_directories(app()); }
  fs::path app() const { return dir_.path() / "app"; }
  fs::path cards() const { return dir_.path() / "cards"; }

  // Runs start-up with args (after the program name) in a child.
  ChildRun run(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& env = {},
          bool register_bios = true, bool headless = true) {
    fs::create_directories(app());
    fs::create_directories(dir_.path() / "work");
    const fs::path out = dir_.path() / "out.txt", err = dir_.path() / "err.txt",
                   state = dir_.path() / "state.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) child(args, env, register_bios, headless, out, err, state);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = test_files::read_text(out);
    r.err = test_files::read_text(err);
    std::istringstream in(test_files::read_text(state));
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) r.state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    r.boxes = std::atoi(r.state["boxes"].c_str());
    return r;
  }

  [[noreturn]] void child(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& env,
                          bool register_bios, bool headless, const fs::path& out, const fs::path& err,
                          const fs::path& state) {
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "PSX_", 4) == 0) {
        const std::string name(*e, std::strchr(*e, '=') - *e);
        unsetenv(name.c_str());
        e = environ - 1;
      }
    }
    setenv("APPIMAGE", (app() / "skarvel.AppImage").c_str(), 1);
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (chdir((dir_.path() / "work").c_str()) != 0) _exit(90);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    host_player_notice_set_box(count_box);
    if (register_bios) {
      static TestBackend& backend = TestBackend::create("SESSIONTEST");
      backend.image.rom_size = SyntheticRom::kSize;
      backend.image.rom_crc32 = rom_crc_;
      backend.build();
      psx_bios_register(backend.backend());
    }
    // A mod choice made before bring-up must not survive into the session.
    psx_mod_set_controller_mode_override(0, 2);
    std::vector<std::string> argv_text{(app() / "skarvel").string()};
    if (headless) argv_text.push_back("--headless");
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int status = host_main(static_cast<int>(argv_text.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    std::ofstream st(state);
    st << "boxes=" << s_boxes << "\n";
    for (int p = 0; p < 2; ++p) {
      const auto& pad = g_session.pads[p];
      st << "pad" << p << ".kind=" << pad.kind << "\npad" << p << ".name=" << pad.name << "\npad" << p
         << ".mode=" << pad.mode << "\npad" << p << ".connected=" << sio_get_pad_connected(p) << "\npad" << p
         << ".analog=" << sio_get_pad_analog(p) << "\npad" << p
         << ".config_capable=" << int(g_sio_pads[p].config_capable) << "\noverride" << p << "="
         << host_controller_mode_override(p) << "\n";
    }
    st << "pal=" << g_gpu.video_mode << "\nhas_disc=" << cdrom_has_disc() << "\nroster=" << cdrom_disc_roster_count()
       << "\nselected=" << cdrom_disc_selected() << "\nroster1=" << (cdrom_disc_roster_path(1) ? cdrom_disc_roster_path(1) : "")
       << "\nroster2=" << (cdrom_disc_roster_path(2) ? cdrom_disc_roster_path(2) : "")
       << "\nrenderer=" << g_session.renderer << "\nrequested_scale=" << g_session.requested_scale
       << "\nactual_scale=" << g_session.actual_scale << "\nmount=" << g_session.mount_path << "\n";
    st.close();
    _exit(status);
  }

  static test_support::TempDir* discs_;
  static u32 rom_crc_;
  test_support::TempDir dir_;
};

test_support::TempDir* SessionBringUp::discs_ = nullptr;
u32 SessionBringUp::rom_crc_ = 0;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SessionBringUp, RefusalsEndWithStatusOneBeforeAnyDevice) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool register_bios, headless;
    std::vector<std::string> err_parts;
    int boxes = 0;
  };
  const std::string card_dir = cards().string();
  const std::vector<Case> cases = {
      {"no disc, headless", {"--memcard-dir", card_dir}, true, true,
       {"trelvan: headless — cannot prompt for 'Select Trelvan disc image (.cue / .bin / .img / .iso / .car / "
        ".chd)'.\n  Supply it on the command line:  --disc <path>",
        "trelvan: no disc image selected; exiting.\n"}},
      {"no disc, windowed", {"--memcard-dir", card_dir}, true, false,
       {"trelvan: no graphical file picker on this platform — 'Select Trelvan disc image", "--disc <path>",
        "trelvan: no disc image selected; exiting.\n"}},
      {"setup host", {"--memcard-dir", card_dir, "--disc", disc("pal")}, false, true,
       {"Setup host — finish Generate & rebuild: This executable is the first-run setup host",
        "trelvan: no BIOS selected; exiting.\n"}},
      {"no BIOS", {"--memcard-dir", card_dir, "--disc", disc("pal")}, true, true,
       {"Trelvan — PlayStation BIOS needed: Trelvan requires a PlayStation BIOS.",
        std::string(". Usually named ") + bios_expected_file_name() + " and exactly 512 KB",
        "'Trelvan — Step 1 of 2: select PlayStation BIOS (SESSIONTEST (512 KB))'", "--bios <path>",
        "trelvan: no BIOS selected; exiting.\n"}},
      {"BIOS of no backend", {"--memcard-dir", card_dir, "--disc", disc("pal"), "--bios",
                              (discs_->path() / "other.bin").string()}, true, true,
       {"BIOS Mismatch", "trelvan: no BIOS selected; exiting.\n"}},
      {"no BIOS, windowed", {"--memcard-dir", card_dir, "--disc", disc("pal")}, true, false,
       {"Trelvan requires a PlayStation BIOS.", "trelvan: no graphical file picker on this platform — 'Trelvan — Step 1",
        "trelvan: no BIOS selected; exiting.\n"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun r = run(c.args, {}, c.register_bios, c.headless);
    EXPECT_EQ(r.status, 1);
    for (const auto& part : c.err_parts) EXPECT_TRUE(has(r.err, part)) << part << "\n---\n" << r.err;
    EXPECT_FALSE(fs::exists(cards() / "card1.mcd"));
    EXPECT_FALSE(has(r.out, "renderer backend requested"));
    EXPECT_EQ(r.boxes, c.boxes);
  }
}

TEST_F(SessionBringUp, DiscRegionSelectsTheVideoStandardAndTheCardsAppear) {
  struct Case {
    const char* disc;
    const char* line;
    const char* pal;
  };
  for (const Case& c : {Case{"pal", "trelvan: disc region PAL (serial SLES-12345)\n", "1"},
                        Case{"ntsc", "trelvan: disc region NTSC-U (serial SCUS-12345)\n", "0"}}) {
    SCOPED_TRACE(c.disc);
    const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc(c.disc), "--bios", bios()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
    EXPECT_TRUE(has(r.out, "trelvan runtime: loading BIOS from " + bios() + "\n"));
    EXPECT_EQ(r.state.at("pal"), c.pal);
    EXPECT_EQ(r.state.at("has_disc"), "1");
    EXPECT_EQ(r.state.at("override0"), "-1");
    for (const char* card : {"card1.mcd", "card2.mcd"}) {
      const std::string bytes = test_files::read_text(cards() / card);
      EXPECT_EQ(bytes.size(), 131072u) << card;
      EXPECT_EQ(bytes.substr(0, 2), "MC") << card;
    }
  }
}

TEST_F(SessionBringUp, MissingDiscFallsBackToTheRememberedOne) {
  write_file(app() / "disc.cfg", disc("ntsc") + "\n");
  const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", (dir_.path() / "gone.cue").string(), "--bios",
                     bios()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Disc Image Not Found")) << r.err;
  EXPECT_EQ(r.state.at("mount"), disc("ntsc"));
  EXPECT_TRUE(has(r.out, "disc region NTSC-U"));
}

std::string game_toml(const std::string& game_extra, const std::string& runtime) {
  return "[game]\nname = \"Skarvel\"\nid = \"SKRV\"\nexe = \"SKARVEL.EXE\"\nload_address = \"80010000\"\n"
         "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n" +
         game_extra + "\n[riravuiler]\nseeds = \"seeds.toml\"\n\n[runtime]\n" + runtime;
}

TEST_F(SessionBringUp, GameConfigRosterRoutesAndDiscSpeed) {
  fs::copy_file(disc("pal"), app() / "disc1.iso");
  fs::copy_file(disc("ntsc"), app() / "disc2.iso");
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
  EXPECT_EQ(r.state.at("selected"), "2");
  EXPECT_TRUE(has(r.out, "trelvan: warm CD route armed at LBA 100 (3 entries, 8 sectors/frame)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "trelvan: warm CD route armed at LBA 200 (1 entries, 32 sectors/frame)\n"));
  EXPECT_TRUE(has(r.out, "trelvan: disc speed divisor=0 (applied post-BIOS, instant budget 24/frame)\n")) << r.out;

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
  for (const Case& c : {Case{"My Pad", "2", "My Pad", "1"}, Case{"none", "0", "", "0"}}) {
    SCOPED_TRACE(c.device);
    write_file(app() / "settings.toml", std::string("[controller]\np2_device = \"") + c.device +
                                            "\"\np2_mode = \"digital\"\np1_mode = \"analog\"\n");
    const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state.at("pad1.kind"), c.kind);
    EXPECT_EQ(r.state.at("pad1.name"), c.name);
    EXPECT_EQ(r.state.at("pad1.connected"), c.connected);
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
  for (const Case& c : {Case{40, 1, 32, "trelvan: supersampling 40x clamped to 32x (opengl maximum)\n"},
                        Case{32, 1, 32, ""}, Case{33, 1, 32, "trelvan: supersampling 33x clamped to 32x (opengl maximum)\n"},
                        Case{8, 0, 4, "trelvan: supersampling 8x clamped to 4x (software maximum)\n"},
                        Case{4, 0, 4, ""}, Case{5, 2, 4, "trelvan: supersampling 5x clamped to 4x (vulkan maximum)\n"},
                        Case{0, 1, 1, ""}, Case{-3, 0, 1, ""}, Case{1, 0, 1, ""}}) {
    SCOPED_TRACE(c.asked);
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
    std::vector<std::string> out_parts, absent;
    const char* requested;
  };
  const std::vector<Case> cases = {
      {"windowed opengl 32", "[video]\nrenderer = \"opengl\"\nsupersampling = 32\n", {}, false,
       {"trelvan: renderer backend requested: opengl\n"}, {"clamped"}, "32"},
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
    EXPECT_EQ(r.state.at("requested_scale"), c.requested);
  }
}

}  // namespace
