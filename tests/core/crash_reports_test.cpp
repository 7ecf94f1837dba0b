#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/crash_reports.h"
#include "core/fatal_halt.h"
#include "core/file_temporaries.h"
#include "core/memory.h"
#include "core/process_spawn.h"
#include "core/scheduler.h"
#include "debug/debug_server_hooks.h"
#include "devices/memcard.h"
#include "dyncode/overlay_registry.h"
#include "support/bounded_child.h"
#include "support/stubborn_tool.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory per test: the reports land in the working directory.
class CrashReports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("crash_reports_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    psx_crash_trace_set_exit_origin("unknown");
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Runs python3 over a report; the check sees `d` (parsed) and `keys` (the
  // top-level keys in file order).
  bool python_ok(const std::string& file, const std::string& check) const {
    std::string script = path("check.py");
    std::ofstream(script) << "import json,sys\n"
                             "pairs=json.load(open(sys.argv[1]),object_pairs_hook=lambda p: p)\n"
                             "keys=[k for k,_ in pairs]\n"
                             "d=json.load(open(sys.argv[1]))\n"
                          << check << "\n";
    return std::system((std::string(SKARVEL_PYTHON3) + " '" + script + "' '" + file + "'").c_str()) == 0;
  }
  fs::path dir_;
};

// The fixed keys in order; the profile pieces that other subsystems write
// (present only when their writers produce text) sit between "recent_fn" and
// "dispatch_tail", in this order.
const char* kLastRunKeyCheck =
    "fixed=['reason','exit_origin','autocompile_degraded','autocompile_degraded_reason','build','timestamp','frame',"
    "'dispatch_depth','last_func_addr','last_store_pc','interp_unsupported','cpu','ram_peeks','overlay_loader',"
    "'recursion_func','recent_fn','dispatch_tail','unknown_dispatch_tail','segment_misses','dirty_block_tail']\n"
    "optional=['stack_profile','xprobe','ce_profile']\n"
    "assert [k for k in keys if k in fixed]==fixed, keys\n"
    "middle=keys[keys.index('recent_fn')+1:keys.index('dispatch_tail')]\n"
    "assert [k for k in middle if k in optional]==[k for k in optional if k in middle], keys\n"
    "assert all(k in middle for k in keys if k not in fixed), keys";

}  // namespace

TEST_F(CrashReports, LastRunReportKeysPeeksAndEscaping) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  static CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  u8* ram = memory_get_ram_ptr();
  // A JAL at 0x80001000 to 0x80004000 whose return address is 0x80001008.
  const u32 jal = (3u << 26) | (0x80004000u >> 2 & 0x3FFFFFF);
  std::memcpy(ram + 0x1000, &jal, 4);
  ram[0x4000] = 0xAB;
  cpu.r[31] = 0x80001008;
  cpu.r[16] = 0x80002010;
  cpu.pc = 0x80001234;
  cpu.cop0[PSX_COP0_SR] = 0x401;
  debug_cpu_ptr = &cpu;
  psx_crash_trace_set_exit_origin("tcp_quit");
  psx_crash_trace_dump("bad \"thing\"\\ here\nnext");
  debug_cpu_ptr = nullptr;
  EXPECT_TRUE(python_ok(path("psx_last_run_report.json"),
                        std::string(kLastRunKeyCheck) +
                            "\nassert d['reason']=='bad \"thing\"\\\\ herenext', d['reason']"
                            "\nassert d['exit_origin']=='tcp_quit'"
                            "\nassert d['cpu']['pc']=='0x80001234' and d['cpu']['iec']==1 and d['cpu']['im2']==1"
                            "\nassert len(d['cpu']['gpr'])==32 and d['cpu']['gpr'][31]=='0x80001008'"
                            "\np=d['ram_peeks']"
                            "\nassert p['jal_target']['addr']=='0x80004000' and p['jal_target']['len']==64"
                            "\nassert p['jal_target']['hex'].startswith('ab')"
                            "\nassert p['ra']['addr']=='0x80000FE8' and p['ra']['len']==64"
                            "\nassert p['s0']['addr']=='0x80002000' and p['s0']['len']==48"
                            "\nassert p['scratchpad']['len']==1024 and len(p['scratchpad']['hex'])==2048"
                            "\nassert d['overlay_loader']['loads_allowed']==1"
                            // The title counters' members line ends in a comma the report drops.
                            "\nassert d['dispatch_80046264']=={'max_per_frame':0,'cur_frame':4294967295,"
                            "'cur_count':0,'history':[]}, d['dispatch_80046264']"
                            "\nimport re; assert re.match(r'^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$', d['timestamp'])"));
}

// The overlay lines read the loader's getters: each key keeps its meaning.
TEST_F(CrashReports, OverlayLoaderLinesCarryTheLoaderCounters) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const OverlayLoaderStats saved = g_overlay_stats;
  g_overlay_stats.registered = 2;
  g_overlay_stats.region_count = 3;
  g_overlay_stats.resident_crc = 0x1234ABCD;
  g_overlay_stats.file_found = 1;
  g_overlay_stats.libraries_registered = 4;
  g_overlay_stats.invalidations = 5;
  g_overlay_stats.revalidations = 6;
  g_overlay_stats.stale_blocked = 7;
  g_overlay_stats.native_dispatches = 8;
  g_overlay_stats.fallbacks = 9;
  psx_crash_trace_dump("overlay");
  g_overlay_stats = saved;
  EXPECT_TRUE(python_ok(path("psx_last_run_report.json"),
                        "o=d['overlay_loader']\n"
                        "assert list(o)==['inprogress','load_freeze','resimulating','loads_allowed','active',"
                        "'valid_count','registered','regions_checked','last_crc','last_file_found','loads',"
                        "'invalidations','revalidations','stale_blocked','disp_native','disp_interp'], list(o)\n"
                        "assert (o['valid_count'],o['registered'],o['regions_checked'],o['last_crc'],"
                        "o['last_file_found'])==(2,2,3,'0x1234ABCD',1), o\n"
                        "assert (o['loads'],o['invalidations'],o['revalidations'],o['stale_blocked'],"
                        "o['disp_native'],o['disp_interp'])==(4,5,6,7,8,9), o"));
}

TEST_F(CrashReports, JalTargetEmptyWhenCallSiteIsNotAJump) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  static CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  u8* ram = memory_get_ram_ptr();
  const u32 addiu = 0x24020001;
  std::memcpy(ram + 0x1100, &addiu, 4);
  cpu.r[31] = 0x80001108;
  debug_cpu_ptr = &cpu;
  psx_crash_trace_dump("x");
  debug_cpu_ptr = nullptr;
  EXPECT_TRUE(python_ok(path("psx_last_run_report.json"),
                        "p=d['ram_peeks']['jal_target']\nassert p=={'addr':'0x00000000','len':0,'hex':''}, p"));
  psx_crash_trace_dump("");
  EXPECT_TRUE(python_ok(path("psx_last_run_report.json"), "assert d['reason']=='(unknown)'\nassert d['cpu'] is None"));
}

TEST_F(CrashReports, NormalExitLeavesAtexitReport) {
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(3);
        psx_crash_trace_install_handlers();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(python_ok(path("psx_last_run_report.json"),
                        "assert d['reason']=='atexit'\nassert d['exit_origin']=='unknown'"));
}

TEST_F(CrashReports, FatalHaltWritesBothReportsAndExits) {
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(3);
        psx_crash_trace_install_handlers();
        freeze_heartbeat_start("unit-test");
        psx_fatal_halt("GPU: unknown GP0 command 0xF5");
      },
      ::testing::ExitedWithCode(1), "FATAL: GPU: unknown GP0 command 0xF5");
  // The exit handler must leave the fatal report in place.
  EXPECT_TRUE(python_ok(path("psx_last_run_report.json"), "assert d['reason']=='GPU: unknown GP0 command 0xF5'"));
  std::string dump;
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string name = e.path().filename().string();
    if (name.rfind("psx_freeze_dump_unit-test_", 0) == 0) dump = e.path().string();
  }
  ASSERT_FALSE(dump.empty());
  EXPECT_TRUE(python_ok(
      dump,
      "assert keys==['backend','wall_clock_epoch','frame_count','psx_cycle_count','current_func','last_store_pc',"
      "'total_checks','dispatch_count','in_exception','exception_entries','exception_reentry_blocks','sio_stat',"
      "'sio_ctrl','sio_card_active','i_stat','i_mask','mc_max_state','tx_writes','dirty_ram_blocks',"
      "'dirty_ram_insns','dirty_pump_max_gap_insns','dirty_pump_count','tcp_send_stall_ms','tcp_clients_dropped',"
      "'bail_first','bail_resolved','bail_flattened','bail_anomaly','present_slow_count',"
      "'present_vsync_disabled','wedge_kind','wedge_kind_name','caps','heartbeat_ring','wtrace_all','wtrace',"
      "'frame_history','sio_pc_trace','thread_trace','restore_trace','fn_entry','dirty_block','main_stack','cpu',"
      "'scratchpad','ram_peeks'], keys\n"
      "assert d['backend']=='unit-test' and d['wedge_kind']==4 and d['wedge_kind_name']=='fatal'\n"
      "assert d['cpu']['pc']=='0x00000000' and len(d['scratchpad'])==2048"));
}

TEST_F(CrashReports, FreezeDumpIsWrittenOncePerProcess) {
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(3);
        const int first = freeze_heartbeat_fatal_dump("one");
        const int second = freeze_heartbeat_fatal_dump("two");
        std::_Exit(first == 1 && second == 0 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  int dumps = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) ++dumps;
  }
  EXPECT_EQ(dumps, 1);
}

TEST_F(CrashReports, FreezeDumpEscapesTheBackendName) {
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(3);
        freeze_heartbeat_start("back\"end\\x");
        std::_Exit(freeze_heartbeat_fatal_dump("one") == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  std::string dump;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dump = e.path().string();
  }
  ASSERT_FALSE(dump.empty());
  EXPECT_TRUE(python_ok(dump, "assert d['backend']=='back\"end\\\\x', d['backend']"));
}

TEST_F(CrashReports, TrapCrashWritesCrashFile) {
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(3);
        trap_crash("BREAK at 0x80010000");
      },
      ::testing::ExitedWithCode(1), "BREAK at 0x80010000");
  std::ifstream in(path("psx_crash.txt"));
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "BREAK at 0x80010000\n");
}

TEST_F(CrashReports, CrashSignalWritesReportAndReraises) {
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(3);
        psx_crash_trace_install_handlers();
        raise(SIGSEGV);
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(python_ok(path("psx_last_run_report.json"), "assert d['reason']=='signal_11'"));
}

// Deep guest nesting on the host stack, without end: each frame keeps a
// buffer live across the call so no frame can be folded away.
volatile int g_recursion_stop = 0;
__attribute__((noinline)) int overflow_stack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (g_recursion_stop) return frame[0];
  return overflow_stack(depth + 1) + frame[0];
}

TEST_F(CrashReports, StackOverflowStillLeavesTheReport) {
  struct Case {
    const char* name;
    bool on_fiber;
  } cases[] = {{"host thread stack", false}, {"guest-thread fiber", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("psx_last_run_report.json"));
    EXPECT_EXIT(
        {
          if (chdir(dir_.c_str()) != 0) std::_Exit(3);
          psx_crash_trace_install_handlers();
          if (c.on_fiber) {
            psx_fiber_convert_thread();
            PsxFiber* f = psx_fiber_create(PSX_FIBER_MIN_STACK, [](void*) { overflow_stack(0); }, nullptr);
            if (!f) std::_Exit(5);
            psx_fiber_switch(f);
          } else {
            overflow_stack(0);
          }
          std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(python_ok(path("psx_last_run_report.json"), "assert d['reason']=='signal_11'"));
  }
}

// Every signal that asks the run to end, right after a save the game was
// told had succeeded (the card's commit still on its way to the file): a
// normal exit, the card file holding the sector, no temporary left, and the
// report naming the signal. A closed terminal (SIGHUP) and Ctrl+Backslash
// (SIGQUIT) once killed the run and lost the sector. A signal the starter
// ignores (nohup) stays ignored: no request, the run goes on. A repeat of the
// signal (a closed terminal sends SIGHUP twice, microseconds apart; a script
// may send SIGTERM again 1 ms later, or while the exit commits the card) once
// took the default action before the exit: it is absorbed. Only a repeat
// long after the first, to a run that never acted on it, ends the run at once.
TEST_F(CrashReports, TerminationSignalTakesTheNormalExitPath) {
  enum Repeat { kOnce, kAtOnce, kAfterAMillisecond, kDuringTheExit, kLongAfterToAStuckRun };
  struct Case {
    int sig;
    const char* origin;
    bool ignored;  // the starter ignores it (nohup): the run goes on, the report says a plain exit
    Repeat repeat = kOnce;
  } cases[] = {{SIGTERM, "signal_sigterm", false},
               {SIGINT, "signal_sigint", false},
               {SIGHUP, "signal_sighup", false},
               {SIGQUIT, "signal_sigquit", false},
               {SIGUSR1, "signal_soft", false},
               {SIGHUP, "unknown", true},
               {SIGHUP, "signal_sighup", false, kAtOnce},
               {SIGHUP, "signal_sighup", false, kAfterAMillisecond},
               {SIGTERM, "signal_sigterm", false, kAfterAMillisecond},
               {SIGTERM, "signal_sigterm", false, kDuringTheExit},
               {SIGQUIT, "signal_sigquit", false, kDuringTheExit},
               {SIGTERM, "", false, kLongAfterToAStuckRun}};
  constexpr u32 kSector = 100;
  static int s_repeat_sig = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + ", repeat " + std::to_string(c.repeat));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cards");
    if (c.repeat == kLongAfterToAStuckRun)
      test_support::write_stubborn_tool((dir_ / "tools" / "stubborn").string(), (dir_ / "pids").string());
    const test_support::BoundedRun run = test_support::run_bounded([&](int) {
      if (chdir(dir_.c_str()) != 0) return 3;
      if (c.ignored) signal(c.sig, SIG_IGN);
      psx_crash_trace_install_handlers();
      memcard_init("cards");
      // The session's own order: the cards' exit flush is registered after
      // the handlers, so it runs before the report is written.
      std::atexit([] { memcard_flush_all(); });
      // Registered last, so it runs first: the repeat comes as the exit
      // begins, with the card's commit still to come.
      s_repeat_sig = c.sig;
      if (c.repeat == kDuringTheExit) std::atexit([] { raise(s_repeat_sig); });
      u8 sector[MEMCARD_SECTOR_BYTES];
      std::memset(sector, 0x5A, sizeof sector);
      if (memcard_write_sector(0, kSector, sector) != 0 || memcard_write_back(0) != 0) return 4;
      raise(c.sig);
      if (c.repeat == kAtOnce) raise(c.sig);
      if (c.repeat == kAfterAMillisecond) {
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
        raise(c.sig);
      }
      if (c.repeat == kLongAfterToAStuckRun) {
        // The run never acts on the request; the player asks again a few
        // seconds later and means it. A launcher job's tool (one that
        // ignores SIGTERM, with a grandchild) is not left running on its own.
        ProcessSpawn tool;
        tool.argv = {(dir_ / "tools" / "stubborn").string()};
        tool.stoppable = true;
        pid_t tool_pid = 0;
        if (process_spawn(tool, &tool_pid, nullptr) != 0 ||
            !test_support::stubborn_tool_started((dir_ / "pids").string()))
          return 9;
        const auto asked = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(5200)) {
          struct timespec step = {0, 50000000};
          nanosleep(&step, nullptr);
        }
        raise(c.sig);
        return 8;
      }
      if (c.ignored) {
        if (psx_crash_trace_exit_requested()) return 7;
        std::exit(0);
      }
      if (!psx_crash_trace_exit_requested()) return 5;
      psx_crash_trace_poll_exit_request();
      return 6;
    });
    ASSERT_TRUE(run.ended);
    if (c.repeat == kLongAfterToAStuckRun) {
      EXPECT_EQ(run.status, 128 + c.sig);
      EXPECT_TRUE(test_support::stubborn_tool_gone((dir_ / "pids").string()));
      continue;
    }
    EXPECT_EQ(run.status, 0);
    std::ifstream card(dir_ / "cards" / "card1.mcd", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(card)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), size_t(MEMCARD_IMAGE_BYTES));
    EXPECT_EQ(bytes.substr(kSector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES),
              std::string(MEMCARD_SECTOR_BYTES, '\x5A'));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "cards")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
    EXPECT_TRUE(python_ok(path("psx_last_run_report.json"),
                          std::string("assert d['reason']=='atexit'\nassert d['exit_origin']=='") + c.origin +
                              "', d['exit_origin']"));
  }
}

// A crash on one thread while another writes the report (or the main thread
// is inside exit(), writing it from the exit handler, or a second thread
// crashes at the same moment): the report on disk is always whole JSON, and
// a run that ended by the crash leaves the crash's report, never an ordinary
// one finished after it nor none at all. Both once composed into one buffer
// and left a torn file; a second crashing thread took the default action
// halfway through the first one's report.
TEST_F(CrashReports, ACrashDuringAnotherThreadsReportLeavesWholeJson) {
  enum Other { kWriterLoops, kMainThreadExits, kSecondThreadCrashes };
  struct Case {
    const char* name;
    Other other;
  } cases[] = {{"another thread writing reports", kWriterLoops},
               {"the main thread inside exit()", kMainThreadExits},
               {"two threads crashing at once", kSecondThreadCrashes}};
  constexpr int kRuns = 12;
  for (const Case& c : cases) {
    for (int i = 0; i < kRuns; ++i) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(i));
      // An older run's report, which must not survive as this run's.
      std::ofstream(path("psx_last_run_report.json")) << "{\"reason\": \"older run\"}\n";
      const test_support::BoundedRun run = test_support::run_bounded([&](int) {
        if (chdir(dir_.c_str()) != 0) return 3;
        psx_crash_trace_install_handlers();
        static std::atomic<int> s_written{0};
        if (c.other == kWriterLoops) {
          std::thread([] {
            for (;;) {
              psx_crash_trace_dump("loop");
              s_written.fetch_add(1);
            }
          }).detach();
          while (s_written.load() < 3) {
          }
          raise(SIGSEGV);
          return 4;
        }
        if (c.other == kSecondThreadCrashes) {
          for (int t = 0; t < 2; ++t) {
            std::thread([] {
              s_written.fetch_add(1);
              while (s_written.load() < 2) {
              }
              raise(SIGSEGV);
            }).detach();
          }
          for (;;) pause();
        }
        std::thread([] {
          while (s_written.load() == 0) {
          }
          raise(SIGSEGV);
        }).detach();
        s_written.store(1);
        std::exit(0);
      });
      ASSERT_TRUE(run.ended);
      const bool crashed = run.status == 128 + SIGSEGV;
      EXPECT_TRUE(crashed || (c.other == kMainThreadExits && run.status == 0)) << run.status;
      EXPECT_TRUE(python_ok(path("psx_last_run_report.json"),
                            crashed ? "assert d['reason']=='signal_11', d['reason']"
                                    : "assert d['reason'] in ('signal_11','atexit'), d['reason']"));
    }
  }
}

// Every file written at exit or on a crash, with a link to an outside file
// and then a FIFO planted at its fixed name: the outside file is unchanged,
// the planted thing is still there, and the program ends at once (a FIFO
// waited on would hold the child until the bound kills it).
TEST_F(CrashReports, FilesWrittenAtExitNeverFollowALinkNorWaitOnAFifo) {
  struct Writer {
    const char* name;
    std::function<std::vector<std::string>()> names;  // the names it may write
    std::function<void()> run;                        // in the child, in dir_
    int status;                                       // how the child ends
  };
  const long long now = static_cast<long long>(time(nullptr));
  const Writer writers[] = {
      {"last-run report at exit", [] { return std::vector<std::string>{"psx_last_run_report.json"}; },
       [] {
         psx_crash_trace_install_handlers();
         std::exit(0);
       },
       0},
      {"last-run report from the crash handler", [] { return std::vector<std::string>{"psx_last_run_report.json"}; },
       [] {
         psx_crash_trace_install_handlers();
         raise(SIGSEGV);
       },
       128 + SIGSEGV},
      {"trap crash file", [] { return std::vector<std::string>{"psx_crash.txt"}; },
       [] { trap_crash("BREAK at 0x80010000"); }, 1},
      {"freeze dump",
       [now] {
         // Its name carries the clock: every second the child may see.
         std::vector<std::string> names;
         for (long long t = now - 1; t <= now + 60; ++t) {
           char name[128];
           if (freeze_dump_format_path(name, sizeof name, "plant-test", t, 0)) names.push_back(name);
         }
         return names;
       },
       [] {
         freeze_heartbeat_start("plant-test");
         std::_Exit(freeze_heartbeat_fatal_dump("planted") == 0 ? 0 : 2);
       },
       0},
  };
  const char* kinds[] = {"link", "fifo"};
  for (const Writer& w : writers) {
    for (const char* kind : kinds) {
      SCOPED_TRACE(std::string(w.name) + ", " + kind);
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      const fs::path outside = dir_.parent_path() / ("outside_" + std::string(w.name) + ".txt");
      { std::ofstream(outside) << "outside file\n"; }
      const std::vector<std::string> names = w.names();
      for (const std::string& n : names) {
        if (std::strcmp(kind, "link") == 0) {
          fs::create_symlink(outside, dir_ / n);
        } else {
          ASSERT_EQ(mkfifo((dir_ / n).c_str(), 0600), 0);
        }
      }
      const test_support::BoundedRun run = test_support::run_bounded([&](int) {
        if (chdir(dir_.c_str()) != 0) return 3;
        w.run();
        return 4;
      });
      ASSERT_TRUE(run.ended);
      EXPECT_EQ(run.status, w.status);
      std::ifstream in(outside);
      std::stringstream ss;
      ss << in.rdbuf();
      EXPECT_EQ(ss.str(), "outside file\n");
      for (const std::string& n : names) {
        const fs::file_status st = fs::symlink_status(dir_ / n);
        EXPECT_TRUE(std::strcmp(kind, "link") == 0 ? fs::is_symlink(st) : fs::is_fifo(st)) << n;
      }
      // No temporary is left beside them.
      for (const auto& e : fs::directory_iterator(dir_)) {
        EXPECT_FALSE(temp_name_is_ours(e.path().filename().c_str(), "")) << e.path();
      }
      fs::remove(outside);
    }
  }
}

TEST(FreezeDumpPath, FormatsAndRefuses) {
  char buf[128];
  EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000LL, 0), 1);
  EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_0.json");
  char tiny[16];
  EXPECT_EQ(freeze_dump_format_path(tiny, sizeof tiny, "psx-runtime", 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(nullptr, 10, "x", 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 0), 0);
}

TEST(FreezeDumpPolicy, OneDumpPerClassAndEpisodes) {
  PsxFreezeDumpPolicy p{};
  EXPECT_EQ(freeze_dump_policy_observe(nullptr, 2, 0), 0);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 1), 0);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 4, 0), 0);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 1);
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(p.dumps_written, 1u);
  // Same episode: no further dumps.
  EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 0);
  // Nineteen healthy observations keep the episode; the twentieth ends it.
  for (int i = 0; i < 19; ++i) freeze_dump_policy_observe(&p, 0, 0);
  EXPECT_EQ(p.in_episode, 1u);
  freeze_dump_policy_observe(&p, 0, 0);
  EXPECT_EQ(p.in_episode, 0u);
  // Kinds 2, 3 and 5 are exhausted now; kind 1 keeps its own budget.
  for (u32 kind : {2u, 3u, 5u}) {
    EXPECT_EQ(freeze_dump_policy_observe(&p, kind, 0), 0) << kind;
    for (int i = 0; i < 20; ++i) freeze_dump_policy_observe(&p, 0, 0);
  }
  EXPECT_EQ(p.dumps_suppressed, 3u);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
  // Three failures exhaust kind 1.
  freeze_dump_policy_record_result(&p, 0);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
  freeze_dump_policy_record_result(&p, 0);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
  freeze_dump_policy_record_result(&p, 0);
  EXPECT_EQ(p.kind1_exhausted, 1u);
  EXPECT_EQ(p.dumps_failed, 3u);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0);
}

TEST(FreezeDumpPolicy, KindOneInsideAnotherEpisode) {
  PsxFreezeDumpPolicy p{};
  EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 1);
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
  EXPECT_EQ(p.episode_kind, 1u);
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0);
}
