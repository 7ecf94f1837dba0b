// The session after its bring-up: the frontend variants, the CPU context and
// the guest entry, and both ends of the session, through the program's
// start-up entry in forked children (session_harness.h). The session's end
// steps are counted through the GNU linker's --wrap (tests/host/CMakeLists.txt).
#include <SDL.h>
#include <signal.h>

#include <algorithm>

#include "core/bus.h"
#include "core/scheduler.h"
#include "devices/cdrom/disc_identity.h"
#include "dyncode/fntrace_ring.h"
#include "frontend/audio_pump.h"
#include "frontend/input/pad_config.h"
#include "frontend/present.h"
#include "frontend/sdl_video.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/command_line.h"
#include "host/frontend_control.h"
#include "host/session_hooks.h"
#include "host/session_run.h"
#include "host/startup_settings.h"
#include "state/netplay_glue.h"
#include "state/present_hooks.h"
#include "state/savestate_slots.h"
#include "session_harness.h"

// Calls of the wrapped functions, in order.
std::vector<std::string> g_calls;

#define COUNTED(name, params, args)            \
  extern "C" void __real_##name params;        \
  extern "C" void __wrap_##name params {       \
    g_calls.push_back(#name);                  \
    __real_##name args;                        \
  }
COUNTED(psx_local_mouse_clear, (void), ())
COUNTED(psx_netplay_shutdown, (void), ())
COUNTED(psx_rewind_shutdown, (void), ())
COUNTED(memcard_flush_all, (void), ())
COUNTED(autocompile_shutdown, (void), ())
COUNTED(overlay_autocapture_shutdown, (void), ())
COUNTED(overlay_capture_wait_pending, (void), ())
// The store write answers the capture's hash, which the session end ignores.
extern "C" u64 __real_overlay_capture_write_json(void);
extern "C" u64 __wrap_overlay_capture_write_json(void) {
  g_calls.push_back("overlay_capture_write_json");
  return __real_overlay_capture_write_json();
}
COUNTED(psx_sdl_audio_clear, (void), ())
COUNTED(psx_sdl_audio_close, (void), ())
COUNTED(close_controller, (void), ())
COUNTED(debug_server_shutdown, (void), ())
COUNTED(psx_lobby_clear_launch_pending, (void), ())
COUNTED(psx_clear_return_to_lobby, (void), ())
COUNTED(mod_runtime_end_netplay, (void), ())
COUNTED(psx_lobby_disconnect, (void), ())
#undef COUNTED

extern "C" int __real_psx_lobby_set_ready(int);
extern "C" int __wrap_psx_lobby_set_ready(int on) {
  g_calls.push_back("psx_lobby_set_ready");
  return __real_psx_lobby_set_ready(on);
}
// Save-state loads the session asked for (the slot), and the parity watch
// list it armed (the count).
int g_load_slot_requested = -1;
int g_parity_watch_count = -1;
extern "C" int __real_savestate_request_load(int);
extern "C" int __wrap_savestate_request_load(int slot) {
  g_load_slot_requested = slot;
  return __real_savestate_request_load(slot);
}
extern "C" void __real_parity_trace_config(u32, u32, u32, u32, const u32*, int);
extern "C" void __wrap_parity_trace_config(u32 tcb, u32 trigger, u32 stride, u32 flags, const u32* watch, int count) {
  g_parity_watch_count = count;
  __real_parity_trace_config(tcb, trigger, stride, flags, watch, count);
}

// Set before a run: the renderer start-up chose becomes Vulkan once the GPU
// is initialised, as a build with a Vulkan presenter would have it.
bool g_force_vulkan = false;
extern "C" void __real_gpu_init(void);
extern "C" void __wrap_gpu_init(void) {
  __real_gpu_init();
  if (g_force_vulkan) TrelvanV4::g_session.renderer = HOST_RENDERER_VULKAN;
}
// The window the Vulkan presenter was asked to present to, by its flags (the
// SDL renderer of a fallback makes the window over for OpenGL later).
Uint32 g_vulkan_window_flags = 0;
extern "C" int __real_vk_renderer_init_context(SDL_Window*);
extern "C" int __wrap_vk_renderer_init_context(SDL_Window* window) {
  g_vulkan_window_flags = window ? SDL_GetWindowFlags(window) : 0;
  return __real_vk_renderer_init_context(window);
}

// A disc that passes the online check, so that a netplay start reaches the
// (inert) netplay interface. identify_disc is a C++ function: its linker name
// is wrapped.
bool g_disc_verified_for_netplay = false;
TrelvanV4::DiscIdentity real_identify_disc(const std::string&, const std::string&, u32, bool, bool,
                                           const TrelvanV4::NetplayDiscExpect*) __asm__(
    "__real__ZN9TrelvanV413identify_discERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_jbbPKNS_"
    "17NetplayDiscExpectE");
TrelvanV4::DiscIdentity wrapped_identify_disc(const std::string&, const std::string&, u32, bool, bool,
                                              const TrelvanV4::NetplayDiscExpect*) __asm__(
    "__wrap__ZN9TrelvanV413identify_discERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_jbbPKNS_"
    "17NetplayDiscExpectE");
TrelvanV4::DiscIdentity wrapped_identify_disc(const std::string& path, const std::string& serial, u32 crc, bool has_crc,
                                              bool compute_crc, const TrelvanV4::NetplayDiscExpect* expect) {
  TrelvanV4::DiscIdentity id = real_identify_disc(path, serial, crc, has_crc, compute_crc, expect);
  if (g_disc_verified_for_netplay) {
    id.netplay_ok = true;
    id.toc_fingerprint = std::string(64, 'a');
  }
  return id;
}

namespace {

using namespace session_harness;

const std::vector<std::string> kShutdownOrder = {
    "psx_local_mouse_clear",        "psx_netplay_shutdown",        "psx_rewind_shutdown",
    "memcard_flush_all",            "autocompile_shutdown",        "overlay_autocapture_shutdown",
    "overlay_capture_wait_pending", "overlay_capture_write_json",  "close_controller",
    "debug_server_shutdown"};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + " ";
  return out;
}

constexpr const char* kGameToml =
    "[game]\nname = \"Skarvel\"\nid = \"SKRV\"\nexe = \"SKARVEL.EXE\"\nload_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n\n[riravuiler]\nseeds = "
    "\"seeds.toml\"\n";

// The guest: n function-entry records, known words around its stack pointer.
constexpr u32 kGuestSp = 0x801FFF00;
constexpr u32 kGuestRa = 0x80012345;
u32 stack_word(u32 i) { return 0xC0DE0000u + i; }

void run_records(CPUState* ctx, u32 records) {
  g_fntrace_seq = 0;
  for (u32 i = 0; i < records; ++i) {
    const PsxFnTraceRecord r{i / 3, 0x80010000 + 4 * i, 0x80020000 + i, i, ~i, 0, 0, 0, kGuestSp - i};
    fntrace_append(&r);
  }
  ctx->r[29] = kGuestSp;
  ctx->r[31] = kGuestRa;
  for (u32 i = 0; i < 40; ++i) ctx->write_word(((kGuestSp & ~3u) - 0x40) + 4 * i, stack_word(i));
}

// What the exit trace must hold, built from the format the file keeps.
std::string expected_trace(u32 records) {
  char line[256];
  std::string t;
  std::snprintf(line, sizeof line,
                "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
                "\"fntrace_seq\": %u,\n  \"tail\": [\n",
                0u, kGuestRa, kGuestSp, records);
  t += line;
  const u32 first = records > 128 ? records - 128 : 0;
  for (u32 i = first; i < records; ++i) {
    std::snprintf(line, sizeof line,
                  "    {\"seq\":%u,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                  i, i / 3, 0x80010000 + 4 * i, 0x80020000 + i, kGuestSp - i, i, ~i, i + 1 < records ? "," : "");
    t += line;
  }
  t += "  ],\n  \"stack\": [\n";
  for (u32 i = 0; i < 40; ++i) {
    std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n",
                  ((kGuestSp & ~3u) - 0x40) + 4 * i, stack_word(i), i + 1 < 40 ? "," : "");
    t += line;
  }
  return t + "  ]\n}\n";
}

class SessionRun : public SessionHarness {
 protected:
  void SetUp() override {
    SessionHarness::SetUp();
    s_guest_hook = nullptr;
    s_child_setup = nullptr;
    s_state_hook = [](std::ostream& st) {
      st << "calls=" << joined(g_calls) << "\nload_slot=" << g_load_slot_requested
         << "\nparity_count=" << g_parity_watch_count << "\n";
    };
  }
  std::vector<std::string> base() const { return {"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios()}; }
  fs::path trace() const { return dir_.path() / "work" / "psx_cps_exit_trace.json"; }
};

TEST_F(SessionRun, HeadlessGuestEndsWithTheExitTrace) {
  for (u32 records : {3u, 200u}) {
    SCOPED_TRACE(records);
    s_guest_hook = [records](CPUState* ctx) { run_records(ctx, records); g_calls.clear(); };
    const ChildRun r = run(base());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state.at("reset_runs"), "1");
    for (const char* line : {"trelvan: headless frontend enabled\n", "trelvan runtime: executing from PC=0xBFC00000\n",
                             "trelvan: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)\n",
                             "trelvan runtime: execution completed, PC=0x00000000\n",
                             "trelvan runtime: [slice diag] slice_fired=0 slice_irq_taken=0 "})
      EXPECT_TRUE(has(r.out, line)) << line << "\n---\n" << r.out;
    EXPECT_FALSE(fs::exists(app() / "psx_cps_exit_trace.json"));
    const std::string text = test_files::read_text(trace());
    EXPECT_EQ(text, expected_trace(records));
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", "import json,sys; json.load(open(sys.argv[1]))",
                                       trace().string()},
                                      dir_.path() / "json.out"),
              0);
    EXPECT_EQ(r.state.at("calls"), joined(kShutdownOrder));
  }
}

TEST_F(SessionRun, ReturnToLobbyRequests) {
  const auto ask_lobby = [](CPUState* ctx) {
    run_records(ctx, 1);
    g_calls.clear();
    psx_request_return_to_lobby();
  };
  // Outside lobby mode: the ordinary end, with its trace.
  s_guest_hook = ask_lobby;
  const ChildRun ordinary = run(base());
  ASSERT_EQ(ordinary.status, 0) << ordinary.err;
  EXPECT_TRUE(fs::exists(trace()));
  EXPECT_EQ(ordinary.state.at("calls"), joined(kShutdownOrder));
  fs::remove(trace());

  // In lobby mode: the lobby road, no trace.
  s_child_setup = [] { TrelvanV4::session_set_lobby_mode(true); };
  const ChildRun lobby = run(base());
  s_child_setup = nullptr;
  ASSERT_EQ(lobby.status, 0) << lobby.err;
  EXPECT_FALSE(fs::exists(trace()));
  EXPECT_FALSE(has(lobby.out, "execution completed"));
  EXPECT_EQ(lobby.state.at("calls"),
            joined({"psx_netplay_shutdown", "psx_rewind_shutdown", "memcard_flush_all", "close_controller",
                    "psx_lobby_set_ready", "psx_lobby_clear_launch_pending", "psx_clear_return_to_lobby",
                    "mod_runtime_end_netplay", "psx_lobby_disconnect"}));
}

TEST_F(SessionRun, ExitHaltStopsThroughTheFatalHalt) {
  const ChildRun r = run(base(), {{"PSX_EXIT_HALT", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out + r.err, "top-level dispatch returned PC=0 (abnormal boot exit — inspect live)")) << r.err;
  EXPECT_TRUE(fs::exists(trace()));
}

TEST_F(SessionRun, EnvironmentAndPlan) {
  write_file(app() / "game.toml", kGameToml);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    const char* load_slot;
    const char* parity;
    std::vector<std::string> out_parts;
  };
  const std::vector<Case> cases = {
      {"slot 12, watch of eight", {{"PSX_LOAD_SLOT", "12"}, {"PSX_PARITY_TRACE", "1"},
                                   {"PSX_PARITY_WATCH", "1,2,,3,4,5,6,7,8"}}, "-1", "6",
       {"trelvan: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)\n",
        "trelvan: device-event trace ARMED\n"}},
      {"slot 3, default watch, HLE wish", {{"PSX_LOAD_SLOT", "3"}, {"PSX_PARITY_TRACE", "yes"},
                                           {"PSX_BIOS_HLE", "1"}}, "3", "6",
       {"trelvan: bios_hle kernel-call tier unavailable on SESSIONTEST (no DeliverEvent anchor); kernel calls stay LLE\n",
        "trelvan: BIOS boot-skip unavailable on SESSIONTEST (no shell entry anchor); playing the real intro\n",
        "bios_boot=LLE (real intro)  image=SESSIONTEST\n"}},
      {"slot 11 edge, no trace", {{"PSX_LOAD_SLOT", "11"}, {"PSX_PARITY_TRACE", "0"}}, "11", "-1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun r = run(base(), c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state.at("load_slot"), c.load_slot);
    EXPECT_EQ(r.state.at("parity_count"), c.parity);
    // A slot in range is queued and said so; 12 is never asked for.
    if (std::string(c.load_slot) == "-1") {
      EXPECT_FALSE(has(r.out, "PSX_LOAD_SLOT")) << r.out;
    } else {
      EXPECT_TRUE(has(r.out, std::string("trelvan: PSX_LOAD_SLOT=") + c.load_slot + " staged\n")) << r.out;
    }
    for (const auto& part : c.out_parts) EXPECT_TRUE(has(r.out, part)) << part << "\n---\n" << r.out;
  }
}

// Save-state slots, rewind and a start-up load are set up only for a game
// with an entry address, which names the slot files. A disc set's slots are
// the disc's the drive holds: a --disc start's, whatever settings.toml
// remembers, so a state saved on disc 2 is never offered on disc 1.
TEST_F(SessionRun, SaveSlotsOnlyForAGameWithAnEntryAddress) {
  struct Case {
    const char* name;
    const char* entry;
    const char* disc;       // a disc of the two-disc set, or nullptr: a one-disc game
    const char* slot_file;  // slot 0's file name, "" when the slots are not set up
    const char* load_slot;
    const char* offered;    // slot 0 holds a save
  };
  const std::string with_entry = "entry_pc = \"80010000\"";
  const auto state = s_state_hook;
  s_state_hook = [state](std::ostream& st) {
    state(st);
    char path[600];
    st << "slot_file=" << (savestate_slot_path(0, path, sizeof path) ? fs::path(path).filename().string() : "")
       << "\nslot_path=" << (savestate_slot_path(0, path, sizeof path) ? path : "")
       << "\noffered=" << savestate_slot_exists(0) << "\n";
  };
  fs::copy_file(disc("pal"), app() / "disc1.iso");
  fs::copy_file(disc("ntsc"), app() / "disc2.iso");
  const Case cases[] = {
      {"one disc", "80010000", nullptr, "state_80010000_slot00.pst", "3", "0"},
      {"no entry address", "0", nullptr, "", "-1", "0"},
      {"disc 2 named, disc 1 remembered", "80010000", "disc2.iso", "state_80010000_disc2_slot00.pst", "3", "0"},
      {"disc 1 after a save on disc 2", "80010000", "disc1.iso", "state_80010000_disc1_slot00.pst", "3", "0"},
      {"disc 2 again", "80010000", "disc2.iso", "state_80010000_disc2_slot00.pst", "3", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string toml = kGameToml;
    toml.replace(toml.find(with_entry), with_entry.size(),
                 std::string("entry_pc = \"") + c.entry + "\"" +
                     (c.disc ? "\ndiscs = [\"disc1.iso\", \"disc2.iso\"]" : ""));
    write_file(app() / "game.toml", toml);
    write_file(app() / "settings.toml", "[disc]\npath = \"disc1.iso\"\nselected = 1\n");
    std::vector<std::string> args = base();
    if (c.disc) args[3] = (app() / c.disc).string();
    const ChildRun r = run(args, {{"PSX_LOAD_SLOT", "3"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.state.at("slot_file"), c.slot_file);
    EXPECT_EQ(r.state.at("load_slot"), c.load_slot);
    EXPECT_EQ(r.state.at("offered"), c.offered);
    // What a state saved on this start leaves: the next rows look for it.
    if (c.disc && std::string(c.disc) == "disc2.iso") write_file(r.state.at("slot_path"), "a saved state");
  }
}

// The card folder settings.toml names lies on a medium that is gone: the
// cards say so, a state saved says why it was not written, and after a
// second start nothing has been made under the bare mount point.
TEST_F(SessionRun, ACardFolderOnAMediumGoneIsMadeNeitherByASaveNorTheNextStart) {
  write_file(app() / "game.toml", kGameToml);
  const fs::path mount = dir_.path() / "media" / "stick";
  fs::create_directories(mount);
  const std::string cards = (mount / "skarvel" / "cards").string();
  write_file(app() / "settings.toml", "[memcard]\ndir = \"" + cards + "\"\n");
  s_guest_hook = [](CPUState* ctx) {
    if (savestate_request_save(2) == 1) savestate_poll(ctx, 0xBFC00000);
  };
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const ChildRun r = run({"--disc", disc("pal"), "--bios", bios()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "memory card 1 (" + cards + "/card1.mcd) not created: its folder is gone\n")) << r.err;
    EXPECT_TRUE(has(r.err, "savestate: folder " + cards + " not made: its folder is gone\n")) << r.err;
    EXPECT_TRUE(has(r.out, "savestate: SAVE FAILED slot 2 @ pc=0xBFC00000 -> " + cards +
                               "/scph1001/state_80010000_slot02.pst: its folder is gone\n"))
        << r.out;
    EXPECT_TRUE(fs::is_empty(mount)) << "nothing under the bare mount point";
  }
  s_guest_hook = nullptr;
}

// A card folder the player named right under a medium's mount point, the
// medium gone and the mount point left as an empty folder: the start that
// plays makes the folder and blank cards in it (its parent is there), and
// says so before the game writes its saves there; the next start finds them
// and says nothing. Named in settings.toml and by --memcard-dir, whose
// folder is made at the game's card set-up too; in a box where a window is.
// A named folder that is there but holds no card (a folder an earlier
// start or the player made) gets blank cards, said the same way.
TEST_F(SessionRun, ACardFolderTheStartHadToMakeIsSaid) {
  write_file(app() / "game.toml", kGameToml);
  struct Row {
    const char* name;
    bool option;        // --memcard-dir, else settings.toml's [memcard] dir
    bool headless;      // no window: no box, standard error only
    bool folder_there;  // the folder is there, with no card in it
  };
  const Row rows[] = {{"settings.toml, headless", false, true, false},
                      {"--memcard-dir, windowed", true, false, false},
                      {"--memcard-dir, the folder there with no card", true, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path mount = dir_.path() / (row.option ? row.folder_there ? "mnt_there" : "mnt_option" : "mnt_settings");
    fs::create_directories(mount);
    const std::string folder = (mount / "cards").string();
    if (row.folder_there) fs::create_directories(folder);
    write_file(app() / "settings.toml", row.option ? "" : "[memcard]\ndir = \"" + folder + "\"\n");
    std::vector<std::string> args = {"--disc", disc("pal"), "--bios", bios()};
    if (row.option) args.insert(args.begin(), {"--memcard-dir", folder});
    const std::string said = "Memory cards made blank: Memory card folder " + folder +
                             (row.folder_there ? " held no memory card: made blank cards there."
                                               : " was not there: made it, with blank cards.");
    int boxes[2] = {};
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      const ChildRun r = run(args, {}, true, row.headless);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(has(r.err, said), start == 0) << r.err;
      boxes[start] = r.boxes;
      EXPECT_EQ(fs::file_size(folder + "/card1.mcd"), 131072u);
      EXPECT_EQ(fs::file_size(folder + "/card2.mcd"), 131072u);
    }
    // The first start's box is this one: the second start shows every other.
    EXPECT_EQ(boxes[0] - boxes[1], row.headless ? 0 : 1);
  }
}

TEST_F(SessionRun, NetplayAgainstTheInertInterfaceRefuses) {
  const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios(), "--netplay"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.state.at("reset_runs"), "0");
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Why a netplay session ended reaches the player once, at the end of the run:
// from the soft exit outside lobby mode, from the lobby road in lobby mode
// (the start-failure text after a failed start there).
TEST_F(SessionRun, NetplayEndTellsItsReasonOnce) {
  const std::string no_library = "trelvan: This build has no netplay: it was built without the netplay library.\n";
  const std::string link_stall = "trelvan: The match ended: could not connect to the other player in time.\n";
  const std::vector<std::string> lobby_calls = {"psx_lobby_set_ready", "psx_lobby_clear_launch_pending",
                                                "psx_clear_return_to_lobby", "mod_runtime_end_netplay",
                                                "psx_lobby_disconnect"};
  struct Case {
    const char* name;
    bool lobby, netplay;
    const char* guest_exit;  // the soft exit the guest takes; null: none
    int status;
    std::string told;  // the reason line, or empty: no reason line at all
    bool lobby_road;
  };
  const std::vector<Case> cases = {
      {"failed start outside lobby mode", false, true, nullptr, 1, "", false},
      {"failed start in lobby mode", true, true, nullptr, 0, no_library, true},
      {"link stall in lobby mode", true, false, "netplay_link_stall", 0, link_stall, true},
      {"window close in lobby mode", true, false, "sdl_window_close", 0, "", true},
      {"link stall outside lobby mode", false, false, "netplay_link_stall", 0, link_stall, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool lobby = c.lobby;
    s_child_setup = [lobby] {
      g_disc_verified_for_netplay = true;
      TrelvanV4::session_set_lobby_mode(lobby);
    };
    const char* reason = c.guest_exit;
    s_guest_hook = [reason](CPUState*) {
      g_calls.clear();
      if (reason) netplay_soft_exit(reason);
    };
    std::vector<std::string> args = base();
    if (c.netplay) args.push_back("--netplay");
    const ChildRun r = run(args);
    s_child_setup = nullptr;
    s_guest_hook = nullptr;
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.netplay) {
      EXPECT_TRUE(has(r.err, "trelvan: netplay start failed (-1) — ")) << r.err;
    }
    if (c.told.empty()) {
      EXPECT_FALSE(has(r.err, "trelvan: The match ended")) << r.err;
      EXPECT_FALSE(has(r.err, "trelvan: This build")) << r.err;
    } else {
      EXPECT_EQ(count_of(r.err, c.told), 1u) << r.err;
    }
    if (c.lobby_road) {
      EXPECT_FALSE(fs::exists(trace()));
      const std::string calls = r.state.at("calls");
      EXPECT_TRUE(has(calls, joined(lobby_calls))) << calls;
    }
    if (c.netplay) {
      EXPECT_EQ(r.state.at("reset_runs"), "0");
    }
    std::error_code ec;
    fs::remove(trace(), ec);
  }
}

// What the windowed frontend set up, written by the guest while it runs.
void write_frontend_state(CPUState*) {
  std::ofstream st("window.txt");
  const Uint32 flags = sdl_window ? SDL_GetWindowFlags(sdl_window) : 0;
  st << "title=" << (sdl_window ? SDL_GetWindowTitle(sdl_window) : "") << "\nhidden="
     << ((flags & SDL_WINDOW_HIDDEN) ? 1 : 0) << "\nvulkan_window=" << ((g_vulkan_window_flags & SDL_WINDOW_VULKAN) ? 1 : 0)
     << "\nvulkan_presenter=" << g_host_control.vulkan_presenter_active;
  int w = 0, h = 0;
  if (g_sdl_renderer) SDL_RenderGetLogicalSize(g_sdl_renderer, &w, &h);
  st << "\nlogical=" << w << "x" << h << "\nstaging=" << g_present_pixels_capacity << "\n";
  st << "gl=" << g_session.gl_active << "\nbackend=" << gr_backend() << "\ncpu_present=" << g_session.force_cpu_present
     << "\nsdl_renderer=" << (g_sdl_renderer != nullptr) << "\naudio_rate=" << g_audio_host_rate
     << "\ndeadzone=" << g_pad_deadzone << "\nanti_deadzone=" << g_pad_anti_deadzone
     << "\nfullscreen_mode=" << g_startup_settings.fullscreen_mode << "," << g_window_fullscreen.mode << "\n";
  for (int p = 0; p < 2; ++p)
    st << "slot" << p << "=" << g_players[p].kind << "," << g_players[p].mode << "," << g_players[p].deadzone << ","
       << g_players[p].guid << "\nsio" << p << "=" << sio_get_pad_connected(p) << "\n";
}

TEST_F(SessionRun, WindowedSoftwareSessionOnRealSdl) {
  // The player's pads, deadzones and audio rate reach the frontend; the
  // game's anti-deadzone too. The chosen exclusive mode is what the hotkey
  // and the pause menu return to, though a hidden window starts windowed.
  write_file(app() / "settings.toml",
             "[video]\nrenderer = \"software\"\nfullscreen = 2\n[audio]\nfrequency = 48000\n[controller]\np1_device = "
             "\"Keyboard\"\np1_mode = \"digital\"\np2_device = \"none\"\ndeadzone = 4000\np1_deadzone = 32767\np2_deadzone = 0\n");
  write_file(app() / "game.toml", std::string(kGameToml) + "\n[controller]\nanti_deadzone = 8000\n");
  s_guest_hook = write_frontend_state;
  s_state_hook = [](std::ostream& st) {
    st << "released=" << (sdl_window == nullptr && g_sdl_renderer == nullptr && g_sdl_present_texture == nullptr &&
                          g_present_pixels == nullptr)
       << "\n";
  };
  const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios(),
                          "--window-title", "Skarvel Test Window", "--hidden-window"},
                         {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, true, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.state.at("released"), "1");
  const std::string window = test_files::read_text(dir_.path() / "work" / "window.txt");
  EXPECT_TRUE(has(window, "title=Skarvel Test Window\n")) << window;
  EXPECT_TRUE(has(window, "hidden=1\n"));
  EXPECT_TRUE(has(window, "logical=640x480\n"));
  EXPECT_TRUE(has(window, "staging=368640\n")) << window;
  EXPECT_TRUE(has(window, "audio_rate=48000\n"));
  EXPECT_TRUE(has(window, "fullscreen_mode=2,0\n")) << window;
  EXPECT_TRUE(has(window, "deadzone=4000\nanti_deadzone=8000\n"));
  EXPECT_TRUE(has(window, "slot0=1,2,32767,\nsio0=1\n"));
  // Player 2's 0 % is none, not player 1's nor the shared one.
  EXPECT_TRUE(has(window, "slot1=0,1,-1,\nsio1=0\n")) << window;
}

// The OpenGL context on real SDL: llvmpipe brings it up under the offscreen
// driver; a GL version Mesa is told it cannot reach makes creating the 3.3
// context fail while the window itself opens. A window falls back to the
// software presenter; the hidden validation refuses.
struct GlCase {
  const char* name;
  const char* driver;
  bool headless_gl, context_fails;
  int status;
  std::string line;
  std::vector<std::string> window;
};

class SessionRunGl : public SessionRun {
 protected:
  void check(const GlCase& c) {
    SCOPED_TRACE(c.name);
    write_file(app() / "settings.toml", "[video]\nrenderer = \"opengl\"\n");
    std::error_code ec;
    fs::remove(dir_.path() / "work" / "window.txt", ec);
    s_guest_hook = write_frontend_state;
    s_state_hook = [](std::ostream& st) {
      st << "released=" << (sdl_window == nullptr && g_sdl_renderer == nullptr && g_sdl_present_texture == nullptr)
         << "\n";
    };
    std::vector<std::pair<std::string, std::string>> env = {{"SDL_VIDEODRIVER", c.driver},
                                                            {"SDL_AUDIODRIVER", "dummy"}};
    if (c.context_fails) env.push_back({"MESA_GL_VERSION_OVERRIDE", "3.0"});
    std::vector<std::string> args = {"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios()};
    args.push_back(c.headless_gl ? "--headless-opengl" : "--hidden-window");
    const ChildRun r = run(args, env, true, false);
    s_guest_hook = nullptr;
    s_state_hook = nullptr;
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, c.line)) << r.out << r.err;
    EXPECT_EQ(r.state.at("released"), "1");
    EXPECT_EQ(r.state.at("reset_runs"), c.status == 0 ? "1" : "0");
    EXPECT_FALSE(has(r.out, "headless frontend enabled"));
    const std::string window = test_files::read_text(dir_.path() / "work" / "window.txt");
    for (const auto& part : c.window) EXPECT_TRUE(has(window, part)) << part << "\n---\n" << window;
  }
};

TEST_F(SessionRunGl, WindowContextOnRealSdl) {
  for (const GlCase& c : {
           GlCase{"context fails", "offscreen", false, true, 0, "trelvan: GL context creation failed (",
                  {"gl=0\nbackend=0\ncpu_present=1\nsdl_renderer=1\n", "logical=640x480\n", "staging=368640\n"}},
           GlCase{"llvmpipe", "offscreen", false, false, 0, "trelvan: OpenGL context created (",
                  {"gl=1\nbackend=1\ncpu_present=0\nsdl_renderer=0\n"}},
       })
    check(c);
}

// The hidden validation never falls back to a software run.
TEST_F(SessionRunGl, HiddenValidationOnRealSdl) {
  for (const GlCase& c : {
           GlCase{"llvmpipe", "offscreen", true, false, 0,
                  "trelvan: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n",
                  {"gl=1\nbackend=1\n"}},
           GlCase{"context fails", "offscreen", true, true, 1,
                  "trelvan: hidden OpenGL validation unavailable; refusing fallback\n", {}},
           // The dummy video driver has no OpenGL: the validation window cannot exist.
           GlCase{"no OpenGL driver", "dummy", true, false, 1, "trelvan: hidden OpenGL window failed: ", {}},
       })
    check(c);
}

TEST(SessionFrontendRules, MatchDisplayScale) {
  struct Case {
    int height, reference, scale;
  };
  for (const Case& c : {Case{1080, 240, 5}, Case{2160, 240, 9}, Case{240, 240, 1}, Case{241, 240, 2},
                        Case{1080, 0, 5}, Case{100000, 240, 32}, Case{0, 240, 1}}) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(TrelvanV4::session_match_display_scale(c.height, c.reference), c.scale);
  }
}

TEST(SessionFrontendRules, StagingScale) {
  EXPECT_EQ(TrelvanV4::session_staging_scale(6, false), 4);
  EXPECT_EQ(TrelvanV4::session_staging_scale(4, false), 4);
  EXPECT_EQ(TrelvanV4::session_staging_scale(3, false), 3);
  EXPECT_EQ(TrelvanV4::session_staging_scale(6, true), 1);
  EXPECT_EQ(TrelvanV4::session_staging_scale(0, false), 1);
}

TEST(SessionEnd, ShutdownRuntimeOrder) {
  g_calls.clear();
  shutdown_runtime();
  EXPECT_EQ(joined(g_calls), joined(kShutdownOrder));
}

}  // namespace

namespace {

using namespace session_harness;

// A private X server of the given screen; the display name, or "" when it
// did not start. Stopped by the destructor.
class XServer {
 public:
  explicit XServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
            "-ac", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t got = 0, n = 0;
    while (got < static_cast<ssize_t>(sizeof buf) - 1 && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0) {
      got += n;
      if (std::memchr(buf, '\n', static_cast<size_t>(got))) break;
    }
    close(fds[0]);
    const std::string number(buf, std::strcspn(buf, "\n"));
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The software renderer above 1x on a real X window, as the player starts
// it: the start's 4x and the game's switch to 3x each fill the whole window
// with the picture, not its top-left corner.
void present_red_and_read(std::ostream& st, const char* when) {
  gpu_write_gp1(0x08000001);  // 320 wide
  gpu_write_gp1(0x05000000);
  gpu_write_gp1(0x07000000 | 16 | (16 + 240) << 10);
  gpu_write_gp1(0x03000000);
  gpu_write_gp0(0x020000F8);  // a red fill over the shown 320 x 240
  gpu_write_gp0(0);
  gpu_write_gp0(240u << 16 | 320u);
  psx_present_frame();
  u8* px = nullptr;
  int w = 0, h = 0;
  if (!psx_sdl_read_target_rgb24(g_sdl_renderer, &px, &w, &h)) return;
  st << when << "=" << w << "x" << h << " scale " << gr_scale();
  // Three pixels in from each edge: the smoothing at the picture's own edge
  // is not what is looked at.
  for (const auto& [x, y] : {std::pair{3, 3}, {w / 2, h / 2}, {w - 4, h - 4}, {w - 4, 3}, {3, h - 4}}) {
    const u8* p = px + (static_cast<size_t>(y) * w + x) * 3;
    st << (p[0] > 200 && p[1] < 40 && p[2] < 40 ? " red" : " not red");
  }
  st << "\n";
  std::free(px);
}

TEST_F(SessionRun, SoftwareAboveOneXFillsARealWindow) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is needed";
  const XServer x("1920x1440x24");
  ASSERT_FALSE(x.display().empty());
  write_file(app() / "settings.toml",
             "[video]\nrenderer = \"software\"\ninternal_resolution = \"1080p\"\nwindow_width = 1920\n");
  s_guest_hook = [](CPUState*) {
    std::ofstream st("window.txt");
    present_red_and_read(st, "start");
    psx_engine_set_resolution(720);
    present_red_and_read(st, "switch");
  };
  const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios()},
                         {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, true,
                         false);
  s_guest_hook = nullptr;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string window = test_files::read_text(dir_.path() / "work" / "window.txt");
  EXPECT_TRUE(has(window, "start=1920x1440 scale 4 red red red red red\n")) << window;
  EXPECT_TRUE(has(window, "switch=1920x1440 scale 3 red red red red red\n")) << window;
}

// The scale the OpenGL renderer runs at once its window is up, from what
// settings.toml and the environment ask: "display" measures the display the
// game window opens on, a height is the smallest scale reaching it, and the
// pause menu's Sharpness (a height with its supersampling) comes back as it
// was chosen. One X server and one window run per row, so rows run side by
// side.
struct GlScaleCase {
  const char* screen;
  const char* video;  // settings.toml's [video] lines after the renderer
  const char* env;    // PSX_INTERNAL_RESOLUTION, "" for none
  int scale;          // the renderer's own, read in the game
};
class GlScaleAtStart : public SessionRun, public ::testing::WithParamInterface<GlScaleCase> {};

TEST_P(GlScaleAtStart, OnARealDisplay) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is needed";
  const GlScaleCase& c = GetParam();
  write_file(app() / "settings.toml", std::string("[video]\nrenderer = \"opengl\"\n") + c.video);
  const XServer x(c.screen);
  ASSERT_FALSE(x.display().empty());
  s_guest_hook = [](CPUState*) {
    std::ofstream("window.txt") << "gl=" << g_session.gl_active << " scale=" << gr_scale() << "\n";
  };
  std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}};
  if (*c.env) env.emplace_back("PSX_INTERNAL_RESOLUTION", c.env);
  const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios(),
                          "--hidden-window"},
                         env, true, false);
  s_guest_hook = nullptr;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test_files::read_text(dir_.path() / "work" / "window.txt"),
            "gl=1 scale=" + std::to_string(c.scale) + "\n")
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    SessionRun, GlScaleAtStart,
    ::testing::Values(GlScaleCase{"1920x1080x24", "internal_resolution = \"display\"\n", "", 5},
                      GlScaleCase{"3840x2160x24", "internal_resolution = \"display\"\n", "", 9},
                      GlScaleCase{"320x240x24", "internal_resolution = \"display\"\n", "", 1},
                      GlScaleCase{"3840x2160x24", "internal_resolution = 960\nsupersampling = 4\n", "", 4},
                      GlScaleCase{"3840x2160x24", "internal_resolution = 720\n", "", 3},
                      GlScaleCase{"3840x2160x24", "internal_resolution = 1080\n", "", 5},
                      GlScaleCase{"1920x1080x24", "supersampling = 8\n", "", 8},
                      GlScaleCase{"1920x1080x24", "internal_resolution = \"display\"\n", "720p", 3},
                      GlScaleCase{"1920x1080x24", "internal_resolution = 720\n", "display", 5}));

// A Vulkan window opens on a real X display (Mesa's software Vulkan device);
// this build's Vulkan presenter reports itself unavailable, so the session
// falls back to the software presenter and still runs.
TEST_F(SessionRun, VulkanPresenterFallsBackToSoftwareOnRealX) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is needed";
  const XServer x("640x480x24");
  ASSERT_FALSE(x.display().empty());
  g_force_vulkan = true;
  s_guest_hook = write_frontend_state;
  s_state_hook = [](std::ostream& st) {
    st << "released=" << (sdl_window == nullptr && g_sdl_renderer == nullptr && g_present_pixels == nullptr) << "\n";
  };
  const ChildRun r = run({"--memcard-dir", cards().string(), "--disc", disc("pal"), "--bios", bios(),
                          "--hidden-window"},
                         {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, true,
                         false);
  g_force_vulkan = false;
  s_guest_hook = nullptr;
  s_state_hook = nullptr;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.state.at("released"), "1");
  const std::string window = test_files::read_text(dir_.path() / "work" / "window.txt");
  EXPECT_TRUE(has(window, "vulkan_window=1\nvulkan_presenter=0\n")) << window;
  EXPECT_TRUE(has(window, "gl=0\nbackend=0\ncpu_present=1\nsdl_renderer=1\n")) << window;
  EXPECT_TRUE(has(window, "logical=640x480\n")) << window;
}

}  // namespace
