// The session harness: the program's start-up entry runs in a forked child
// with its own executable folder (APPIMAGE), working folder and card folder,
// the test BIOS backend registered over a synthetic ROM written out as the
// BIOS file. Its reset-vector function runs a hook the test chooses and ends
// the guest (pc 0). The child writes what the machine holds afterwards into a
// state file the parent reads.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"
#include "host/controller_policy.h"
#include "host/host_startup.h"
#include "host/player_notice.h"
#include "host/session_bringup.h"
#include "support/bios_fixtures.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/synthetic_rom.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace session_harness {

namespace fs = std::filesystem;
using TrelvanV4::g_session;

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct ChildRun {
  bool ended = false;  // false: still running at the harness's limit, then killed
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> state;
  int boxes = 0;
};

inline int s_boxes = 0;
inline int count_box(int, const char*, const char*) { return ++s_boxes; }

// Runs in the guest at the reset vector (child side), then the guest ends.
inline std::function<void(CPUState*)> s_guest_hook;
// Runs in the child just before start-up.
inline std::function<void()> s_child_setup;
// Extra state lines the child writes after start-up returned.
inline std::function<void(std::ostream&)> s_state_hook;
inline u32 s_reset_runs = 0;
inline void reset_vector(CPUState* ctx) {
  ++s_reset_runs;
  if (s_guest_hook) s_guest_hook(ctx);
  ctx->pc = 0;
}

// Discs shared by the cases: made once per program with genisoimage.
class SessionHarness : public ::testing::Test {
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
    // An image of no backend: code of its own (a blank one is no BIOS at all).
    std::string other(SyntheticRom::kSize, '\x5A');
    test_support::stamp_bios_reset_code(other.data());
    write_file(discs_->path() / "other.bin", other);
  }
  static void TearDownTestSuite() { delete discs_; }
  // `notes`, when given, is written as README.TXT beside the boot file.
  static void make_disc(const std::string& name, const std::string& boot, const std::string& notes = "") {
    const fs::path tree = discs_->path() / (name + ".tree");
    write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n");
    write_file(tree / boot, "PS-X EXE" + std::string(4096, '\0'));
    if (!notes.empty()) write_file(tree / "README.TXT", notes);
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
    const int status = test_support::wait_child_bounded(pid, test_support::kChildLimitMs);
    ChildRun r;
    r.ended = status != -1;
    r.status = r.ended ? test_support::exit_status_of(status) : -1;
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
      backend.image.shell_entry = 0;  // no anchors: boot skip and event HLE unavailable
      backend.image.event_return = 0;
      backend.entry(0x1FC00000, reset_vector);
      backend.build();
      backend.activate();
    }
    // A mod choice made before bring-up must not survive into the session.
    psx_mod_set_controller_mode_override(0, 2);
    if (s_child_setup) s_child_setup();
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
       << "\nactual_scale=" << gr_scale() << "\nmount=" << g_session.mount_path
       << "\nreset_runs=" << s_reset_runs << "\n";
    if (s_state_hook) s_state_hook(st);
    st.close();
    _exit(status);
  }

  static inline test_support::TempDir* discs_ = nullptr;
  static inline u32 rom_crc_ = 0;
  test_support::TempDir dir_;
};


inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace session_harness
