// The native overlay, autocompile and execution-shortcut debug commands over
// a real loopback socket on a booted machine: the RAM dump of code-written
// pages and its folder's confinement, the loader status with hostile texts,
// the switches and their edges, the block list, the fingerprint file and a
// compile run requested while one runs. Each test works in a temporary
// working directory of its own.
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/vsync_query_hle.h"
#include "debug/debug_server.h"
#include "debug/polled_server.h"
#include "frontend/frontend_hooks.h"
#include "dyncode/data_shards.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_autocompile.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_capture.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/overlay_registry.h"
#include "dyncode/overlay_shadow.h"
#include "support/guest_machine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using polled_server::error_of;
using polled_server::request;

// Guest page size in bytes. The tests name pages by index, so page 0x98 starts at RAM offset
// 0x98000.
constexpr u32 kPage = 0x1000;
constexpr const char* kPython = SKARVEL_PYTHON3;

// The server lives for the whole suite while GoogleTest builds a new fixture object for each test,
// so every test gets a newly booted machine and its own folder. The commands act on process-wide
// state, which is why a test must put back what it changes beyond the switches TearDown resets.
class OverlayCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { polled_server::start(); }
  static void TearDownTestSuite() { polled_server::stop(); }
  // The written-page marks are cleared after the boot, so a dump lists only pages the test writes
  // itself. Relative paths in a request resolve against the process's working directory, which the
  // test and the commands share.
  void SetUp() override {
    m.boot();
    dirty_ram_reset_for_boot();
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // The old working directory comes back here because dir_ is destroyed only after TearDown, and
  // by then the process must have left that folder. The block list, the interrupt suppression and
  // the event step are globals that would otherwise carry over into the next test.
  void TearDown() override {
    fs::current_path(old_cwd_);
    dirty_ram_reset_for_boot();
    overlay_loader_native_block_clear();
    overlay_loader_set_irq_suppress(0, 0);
    g_event_step_conservative = 0;
  }
  // Writes a pattern over whole pages through the core's CD-ROM DMA path,
  // which marks them code-written.
  static void dma_pages(u32 first_page, u32 count, u8 seed) {
    // i * 7 repeats every 256 bytes once cut to u8, so i >> 9 adds one more for each 512 bytes to
    // keep pages apart. With seed 0x11, byte 0 is 0x11, byte 512 is 0x12 and the second page
    // starts at 0x19.
    std::vector<u8> bytes(count * kPage);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(seed + i * 7 + (i >> 9));
    // A fatal assertion in a helper returns from the helper only; the calling test carries on and
    // fails later on its own expectations.
    ASSERT_EQ(dma_host_cdrom_write(first_page * kPage, bytes.data(), u32(bytes.size()), -1), 1);
  }
  // The bytes of a file in the working directory.
  static std::string file_bytes(const fs::path& p) { return test_files::read_text(p); }
  // The address is an offset from the start of RAM, without the 0x80000000 segment bits. The
  // caller keeps address + size within g_psx_ram_size, as nothing is checked here.
  static std::string ram_bytes(u32 address, u32 size) {
    return std::string(reinterpret_cast<const char*>(memory_get_ram_ptr()) + address, size);
  }
  // python3's zlib.crc32 of each file of a folder, as "NAME CRC" lines.
  static std::string python_crcs(const fs::path& folder) {
    // The script prints each CRC with ".bin" added, so a correctly named file gives a line whose
    // two words are equal. The caller splits on white space, which works because the names hold
    // none.
    const std::string script =
        "import os, sys, zlib\n"
        "d = sys.argv[1]\n"
        "for f in sorted(os.listdir(d)):\n"
        "    print(f, '%08X.bin' % (zlib.crc32(open(os.path.join(d, f), 'rb').read()) & 0xFFFFFFFF))\n";
    // The output goes beside the listed folder, not into it, so the listing does not pick up
    // crcs.txt. On failure the returned text still reads as one pair, "<python" and "failed>",
    // which differ and make the caller's comparison fail.
    const fs::path out = fs::current_path() / "crcs.txt";
    if (test_files::run_program({kPython, "-c", script, folder.string()}, out) != 0) return "<python failed>";
    return file_bytes(out);
  }

  GuestMachine m;
  test_support::TempDir dir_{"overlay-commands"};
  fs::path old_cwd_;
};

TEST_F(OverlayCommands, DumpWritesEachRunOfWrittenPagesNamedByItsCrc) {
  // Index of the last RAM page, worked out from the current RAM size; 2 MiB gives 0x200000 /
  // 0x1000 - 1 = 511.
  const u32 last = g_psx_ram_size / kPage - 1;
  dma_pages(0x98, 3, 0x11);        // first run
  dma_pages(0x9C, 2, 0x22);        // one clean page between
  dma_pages(last - 1, 2, 0x33);    // a run reaching the last page
  dma_pages(0x40, 1, 0x44);        // below the default start
  // No "lo" is sent, so the default start applies and page 0x40 must be absent from the reply.
  // Neither level of the folder exists yet, so the command has to make both.
  const json r = request(R"({"cmd":"overlay_dump","id":3,"dir":"dumps/nested"})");
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ(r["id"], 3);
  // Expected runs in rising address order. Pages 0x98 to 0x9A join into one region of 0x3000
  // bytes, and the clean page 0x9B keeps 0x9C and 0x9D apart from them. The last run checks that a
  // region still open at the end of RAM is closed and listed.
  struct Want {
    u32 address, size;
  } const want[] = {{0x98000, 3 * kPage}, {0x9C000, 2 * kPage}, {(last - 1) * kPage, 2 * kPage}};
  ASSERT_EQ(r["regions"].size(), 3u) << r.dump();
  std::string expected_crcs;
  for (size_t i = 0; i < 3; ++i) {
    const json& e = r["regions"][i];
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", want[i].address);
    EXPECT_EQ(e["addr"], addr);
    EXPECT_EQ(e["size"], want[i].size);
    const std::string file = e["file"];
    // The file name is the CRC's eight hex digits plus an extension, while the reply's crc32 has a
    // "0x" in front.
    EXPECT_EQ("0x" + file.substr(0, 8), e["crc32"].get<std::string>());
    EXPECT_EQ(file_bytes(fs::path("dumps/nested") / file), ram_bytes(want[i].address, want[i].size)) << file;
  }
  // Each name is python's CRC-32 of the file's own bytes.
  const std::string crcs = python_crcs("dumps/nested");
  std::istringstream in(crcs);
  std::string name, crc;
  int files = 0;
  // An independent CRC is compared with the name, so a wrong CRC routine cannot agree with itself.
  // The count also catches stray files in the folder.
  while (in >> name >> crc) {
    EXPECT_EQ(name, crc);
    ++files;
  }
  EXPECT_EQ(files, 3) << crcs;
}

TEST_F(OverlayCommands, DumpStartsEndsAndConfinesItsFolder) {
  const u32 last = g_psx_ram_size / kPage - 1;
  // Only the last page is written, so a row can list one region at most.
  dma_pages(last, 1, 0x55);
  // This path lies under the working directory, so the row shows that the absolute form itself is
  // turned down, wherever it leads.
  const std::string outside = (dir_.path() / "abs").string();
  // "lo" is sent once as a quoted decimal and otherwise as a bare number, and both must be read. A
  // refused folder gives no error: the reply still lists the region, and only the writing is left
  // out.
  struct Row {
    std::string line;
    size_t regions;
    const char* folder;  // made in the working directory, or null
  } const rows[] = {
      // lo at the last page lists it; one past the end of RAM lists nothing.
      {R"({"cmd":"overlay_dump","id":1,"lo":")" + std::to_string(last * kPage) + R"(","dir":"a"})", 1, "a"},
      {R"({"cmd":"overlay_dump","id":1,"lo":)" + std::to_string(g_psx_ram_size) + R"(,"dir":"b"})", 0, "b"},
      // A folder outside the working directory is neither made nor written.
      {R"({"cmd":"overlay_dump","id":1,"lo":0,"dir":")" + outside + R"("})", 1, nullptr},
      {R"({"cmd":"overlay_dump","id":1,"lo":0,"dir":"c/../d"})", 1, nullptr},
      // Nor through a symbolic link on the way.
      {R"({"cmd":"overlay_dump","id":1,"lo":0,"dir":"link/e"})", 1, nullptr},
  };
  // The link's target exists before the requests run, so link/e could be made if links were
  // followed. A missing target would let that row pass for the wrong reason.
  fs::create_directory(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", "link");
  for (const Row& row : rows) {
    const json r = request(row.line);
    ASSERT_EQ(error_of(r), "") << row.line;
    ASSERT_EQ(r["regions"].size(), row.regions) << row.line << " -> " << r.dump();
    if (row.folder) {
      ASSERT_TRUE(fs::is_directory(row.folder)) << row.line;
      if (row.regions) {
        EXPECT_TRUE(fs::exists(fs::path(row.folder) / r["regions"][0]["file"].get<std::string>()));
      }
    } else {
      // All the refused places are checked after each refused row. For "c/../d" neither the folder
      // stepped through nor the final one may appear.
      EXPECT_FALSE(fs::exists(outside)) << row.line;
      EXPECT_FALSE(fs::exists("c")) << row.line;
      EXPECT_FALSE(fs::exists("d")) << row.line;
      EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere")) << row.line;
    }
  }
  // No written page at all: an empty list, the folder still made (the
  // default start, the default folder).
  dirty_ram_reset_for_boot();
  const json r = request(R"({"cmd":"overlay_dump","id":2})");
  EXPECT_EQ(r["regions"], json::array());
  EXPECT_TRUE(fs::is_directory("overlays"));
  EXPECT_TRUE(fs::is_empty("overlays"));
}

TEST_F(OverlayCommands, LoaderStatusEscapesItsTexts) {
  struct Row {
    std::string root, game, msg;
  } const rows[] = {
      {"cache\"q\\b\tt", "GAME\"1\\\t", "said \"hi\" \\ \x01 end"},
      {"plain/cache", "SLUS_000.01", "loaded 3 libraries"},
      {std::string(511, '"'), std::string(63, '\t'), std::string(255, '\x02')},
  };
  // Ten regions are stored but the reply lists eight, and the entry at index 7 being 0x8000 shows
  // that they are the first eight.
  g_overlay_stats.region_count = 10;
  for (int i = 0; i < 10; ++i) g_overlay_stats.regions[i] = 0x1000u * u32(i + 1);
  for (const Row& row : rows) {
    overlay_cache_set_location(row.root.c_str(), row.game.c_str(), 0);
    loader_log("%s", row.msg.c_str());
    const json r = request(R"({"cmd":"overlay_loader_status","id":9})");
    ASSERT_EQ(error_of(r), "") << row.root;
    const std::string dir = r["cache_dir"], game = r["game_id"], msg = r["last_msg"];
    // Only the third row has a root this long; its texts outgrow the reply's buffers once escaped,
    // apart from the game name.
    if (row.root.size() < 100) {
      EXPECT_EQ(dir, row.root);
      EXPECT_EQ(game, row.game);
      EXPECT_EQ(msg, row.msg);
    } else {
      // Cut at an escape boundary within 768, 384 and 512 bytes.
      EXPECT_EQ(dir, std::string(383, '"'));
      EXPECT_EQ(game, row.game);
      EXPECT_EQ(msg, std::string(511 / 6, '\x02'));
    }
    EXPECT_EQ(r["checked"].size(), 8u);
    EXPECT_EQ(r["checked"][7], "0x00008000");
    EXPECT_TRUE(r.contains("image_warm_pending"));
    EXPECT_TRUE(r.contains("irq_skip_nested"));
  }
  // Both are process-wide and outlast the test, so they are emptied by hand.
  g_overlay_stats = {};
  overlay_cache_set_location("", "", 0);
}

TEST_F(OverlayCommands, InterruptCheckSwitches) {
  // With nothing pending and nothing enabled, a check that does run has no interrupt to deliver,
  // and the loops below only move the counter.
  i_stat = 0;
  i_mask = 0;
  struct Row {
    int n;
    int ratelimit;
    u64 suppressed;  // of 16 native interrupt checks: all but one in n run
  } const rows[] = {{0, 1, 0}, {1, 1, 0}, {2, 2, 8}, {8, 8, 14}, {16, 16, 15}};
  // Each request must restart the count: the row for 8 expects 14, the 16 checks less the 2 that
  // run, and not 8 + 14 from the rows so far. An n of 0 is taken as 1, which suppresses nothing.
  for (const Row& row : rows) {
    const json r = request(R"({"cmd":"overlay_irq_ratelimit","id":1,"n":)" + std::to_string(row.n) + "}");
    EXPECT_EQ(r["irq_suppress"], 1);
    EXPECT_EQ(r["ratelimit"], row.ratelimit) << row.n;
    for (int i = 0; i < 16; ++i) overlay_ci_wrapper(&m.ctx, 0);
    u64 suppressed = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, row.suppressed) << row.n;
  }
  // Plain suppression drops every check, so five calls count five. The reply to the off command
  // gives that count, which also shows the 15 from the last row were cleared.
  EXPECT_EQ(request(R"({"cmd":"overlay_irq_suppress_on","id":1})")["irq_suppress"], 1);
  for (int i = 0; i < 5; ++i) overlay_ci_wrapper(&m.ctx, 0);
  const json off = request(R"({"cmd":"overlay_irq_suppress_off","id":1})");
  EXPECT_EQ(off["irq_suppress"], 0);
  EXPECT_EQ(off["was_suppressed"], 5);
  int on = 1;
  overlay_loader_get_irq_suppress(&on, nullptr, nullptr);
  EXPECT_EQ(on, 0);
}

TEST_F(OverlayCommands, EventGranularityIdleSkipAndShortcutSwitches) {
  // The rows run in order and build on each other. The mode is compared exactly: "Conservative"
  // counts as normal, and the row before it sets the switch to 1 so that the drop to 0 shows.
  struct Row {
    const char* line;
    const char* reply;  // "" when refused
    int conservative;
  } const rows[] = {
      {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"conservative"})", "conservative", 1},
      {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"normal"})", "normal", 0},
      {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"conservative"})", "conservative", 1},
      {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"Conservative"})", "normal", 0},
      {R"({"cmd":"overlay_native_event_granularity","id":1})", "", 0},
  };
  for (const Row& row : rows) {
    const json r = request(row.line);
    if (row.reply[0])
      EXPECT_EQ(r["event_granularity"], row.reply) << row.line;
    else
      EXPECT_EQ(error_of(r), "missing mode (conservative|normal)");
    EXPECT_EQ(g_event_step_conservative, row.conservative) << row.line;
  }

  const s32 was = g_idle_skip_enabled;
  g_idle_skip_enabled = -1;
  // An enable of 2 leaves the switch alone: it stays -1 in the first row and 1 after the row that
  // turned it on. Such a request serves as a query.
  const struct {
    int enable;
    int after;
  } idle[] = {{2, -1}, {-1, -1}, {1, 1}, {2, 1}, {0, 0}};
  for (const auto& row : idle) {
    const json r = request(R"({"cmd":"idle_skip","id":1,"enable":)" + std::to_string(row.enable) + "}");
    EXPECT_EQ(r["enabled"], row.after) << row.enable;
    EXPECT_EQ(g_idle_skip_enabled, row.after);
    EXPECT_TRUE(r.contains("last_quantum"));
  }
  g_idle_skip_enabled = was;

  psx_vsync_query_hle_reset();
  json v = request(R"({"cmd":"vsync_query_hle","id":1,"enable":1,"horizon":2,"extra":1})");
  EXPECT_EQ(v["enabled"], 1);
  EXPECT_EQ(v["extra_horizon_enabled"], 1);
  // The horizon flag is recorded, not judged. What matters is that the next request, which sends
  // only "enable", leaves it and the extra flag as they were.
  const int horizon = v["horizon_enabled"];
  v = request(R"({"cmd":"vsync_query_hle","id":1,"enable":0})");
  EXPECT_EQ(v["enabled"], 0);
  EXPECT_EQ(v["horizon_enabled"], horizon);
  EXPECT_EQ(v["extra_horizon_enabled"], 1);
  psx_vsync_query_hle_reset();

  json d = request(R"({"cmd":"data_shards","id":1,"enable":1})");
  EXPECT_EQ(d["enabled"], 1);
  EXPECT_EQ(request(R"({"cmd":"data_shards","id":1,"enable":7})")["enabled"], 1);
  EXPECT_EQ(request(R"({"cmd":"data_shards","id":1,"enable":0})")["enabled"], 0);
  EXPECT_TRUE(d.contains("poison_stale"));

  EXPECT_EQ(error_of(request(R"({"cmd":"overlay_static_entries","id":1})")),
            "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

TEST_F(OverlayCommands, NativeBlockListClearsFirstAndStopsAtItsCapacity) {
  for (u32 a : {0x80011000u, 0x80012000u, 0x80013000u}) overlay_loader_native_block_add(a);
  // The three earlier entries go before the new address is added, so the one request leaves a
  // count of 1. Addresses are kept without their segment bits: 0x80012345 is listed as 0x00012345.
  json r = request(R"({"cmd":"overlay_native_block","id":1,"clear":1,"addr":"0x80012345"})");
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["hits"], 0);
  EXPECT_EQ(r["blocked"], json::array({"0x00012345"}));
  // A duplicate is not listed twice; the 64th is the last accepted.
  r = request(R"({"cmd":"overlay_native_block","id":1,"addr":"A0012345"})");
  EXPECT_EQ(r["count"], 1);
  // Adds 62 addresses, which with the one already held makes 63. The next request fills the last
  // slot, index 63, and the one after it is dropped without an error while the list stays as it
  // was.
  for (u32 i = 1; i < 63; ++i) overlay_loader_native_block_add(0x00100000u + i * 4);
  r = request(R"({"cmd":"overlay_native_block","id":1,"addr":"0x00200000"})");
  EXPECT_EQ(r["count"], 64);
  EXPECT_EQ(r["blocked"][63], "0x00200000");
  r = request(R"({"cmd":"overlay_native_block","id":1,"addr":"0x00200004"})");
  EXPECT_EQ(r["count"], 64);
  EXPECT_EQ(r["blocked"].size(), 64u);
  EXPECT_EQ(r["blocked"][63], "0x00200000");
}

TEST_F(OverlayCommands, DumpsSwitchesAndProbeReplyAsJson) {
  const char* const lines[] = {
      R"({"cmd":"overlay_candidates","id":1})",
      R"({"cmd":"overlay_candidates","id":1,"pc":"0x80012000"})",
      R"({"cmd":"overlay_candidates","id":1,"pc":"0x80012000","lazy":1})",
      R"({"cmd":"overlay_native_ring","id":1})",
      R"({"cmd":"overlay_shadow_dump","id":1})",
      R"({"cmd":"overlay_shadow_detail","id":1})",
      R"({"cmd":"overlay_rescan","id":1})",
  };
  for (const char* line : lines) EXPECT_EQ(error_of(request(line)), "") << line;
  // These checks pick requests by their index in the list above, so new lines belong at its end.
  // With "lazy" set, "candidates" is an object holding "entries" instead of an array.
  EXPECT_TRUE(request(lines[0])["candidates"].is_array());
  EXPECT_TRUE(request(lines[2])["candidates"].contains("entries"));
  EXPECT_TRUE(request(lines[3])["ring"].contains("recent"));

  // Each switch is turned both ways and read back by a second route, the getter or the shadow
  // dump. The order ends with native execution on and diff mode off.
  EXPECT_EQ(request(R"({"cmd":"overlay_native_off","id":1})")["native_exec"], 0);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  EXPECT_EQ(request(R"({"cmd":"overlay_native_on","id":1})")["native_exec"], 1);
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  EXPECT_EQ(request(R"({"cmd":"overlay_diff_on","id":1})")["diff_mode"], 1);
  EXPECT_EQ(request(R"({"cmd":"overlay_shadow_dump","id":1})")["shadow"]["diff_mode"], 1);
  EXPECT_EQ(request(R"({"cmd":"overlay_diff_off","id":1})")["diff_mode"], 0);
  EXPECT_EQ(request(R"({"cmd":"overlay_shadow_dump","id":1})")["shadow"]["diff_mode"], 0);

  // A probe address that has seen no execution reports a count of 0 and a ci of -2. The request
  // without an address shows that the probe stays set from one command to the next.
  const json p = request(R"({"cmd":"overlay_cps_probe","id":1,"addr":"0x80012345"})");
  EXPECT_EQ(p["probe_pc"], "0x00012345");
  EXPECT_EQ(p["count"], 0);
  EXPECT_EQ(p["ci"], -2);
  EXPECT_EQ(request(R"({"cmd":"overlay_cps_probe","id":1})")["probe_pc"], "0x00012345");
  EXPECT_EQ(error_of(request(R"({"cmd":"overlay_capture_dump","id":1})")), "");
}

TEST_F(OverlayCommands, FingerprintFileParsesAndStaysInsideTheWorkingDirectory) {
  u32 regs[OVERLAY_FP_REGS] = {};
  regs[4] = 0x1234;
  // Two records are logged, which is the entry count that each accepted file must hold.
  overlay_fp_log(0x80012000u, regs, &m.ctx, 1);
  overlay_fp_log(0x80012000u, regs, &m.ctx, 0);
  fs::create_directory("sub");
  // A player's memory card the client names is refused and kept byte for byte.
  fs::create_directory("cards");
  // The card lies inside the working directory, so keeping to that folder is not enough to explain
  // its refusal. The stream is a temporary, so the file is closed and complete before the first
  // request.
  const std::string card(128 * 1024, '\x5A');
  std::ofstream("cards/card1.mcd", std::ios::binary) << card;
  struct Row {
    std::string path;
    int entries;  // -1 refused
    const char* file;
  } const rows[] = {
      {"cards/card1.mcd", -1, nullptr},
      {"", 2, "overlay_fp.json"},  // the default name
      {"sub/fp.json", 2, "sub/fp.json"},
      {"tab\there.json", 2, "tab\there.json"},
      {"../fp.json", -1, nullptr},
      {(dir_.path() / "abs.json").string(), -1, nullptr},
      {"missing/fp.json", -1, nullptr},
  };
  for (const Row& row : rows) {
    // An empty path stands for a request with no "path" key at all. "sub" was made beforehand and
    // "missing" was not: unlike the RAM dump, this command makes no folders.
    const std::string line = row.path.empty()
                                 ? std::string(R"({"cmd":"overlay_fp_dump","id":1})")
                                 : R"({"cmd":"overlay_fp_dump","id":1,"path":")" + row.path + R"("})";
    const json r = request(line);
    if (row.entries < 0) {
      // A refused or failed write is no success, as its siblings answer.
      EXPECT_EQ(r["ok"], false) << row.path;
      EXPECT_EQ(error_of(r), "overlay_fp file open failed") << row.path;
      EXPECT_FALSE(r.contains("entries")) << row.path;
      continue;
    }
    ASSERT_EQ(error_of(r), "") << row.path;
    EXPECT_EQ(r["entries"], row.entries) << row.path;
    EXPECT_EQ(r["file"], row.file);
    // Python parses the file as a second opinion on the JSON, and the length it prints must match
    // the two logged records.
    const fs::path out = dir_.path() / "py.txt";
    EXPECT_EQ(test_files::run_program({kPython, "-c", "import json,sys; print(len(json.load(open(sys.argv[1]))))", row.file}, out), 0);
    EXPECT_EQ(file_bytes(out), "2\n");
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "abs.json"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "fp.json"));
  EXPECT_EQ(file_bytes("cards/card1.mcd"), card);
  overlay_fp_reset();
}

TEST_F(OverlayCommands, CompileRunRequestedWhileOneRunsStartsNothing) {
  // The command only has to outlast the next few requests, so that the second one finds the first
  // still running.
  autocompile_configure("sleep 30", nullptr);
  json r = request(R"({"cmd":"autocompile_run","id":1})");
  EXPECT_EQ(r["started"], 1);
  EXPECT_EQ(r["backend"], "gcc");
  r = request(R"({"cmd":"autocompile_run","id":1})");
  EXPECT_EQ(r["started"], 0);
  EXPECT_EQ(r["backend"], "gcc");
  const json s = request(R"({"cmd":"autocompile_status","id":1})");
  EXPECT_EQ(s["compile"]["state"], "running");
  EXPECT_EQ(s["autocapture"]["wedged"], 0);
  EXPECT_TRUE(s["autocapture"].contains("gate"));
  // The run is ended before the command is emptied. Otherwise the last request could answer 0
  // because a run was still active and not because no command is set.
  autocompile_shutdown();
  autocompile_configure("", "");
  r = request(R"({"cmd":"autocompile_run","id":1})");
  EXPECT_EQ(r["started"], 0);  // no command configured
}

// Time moves only when the test sets this, so the millisecond counts in the replies can be
// compared exactly.
u64 s_clock_ms = 7000000;
int test_clock(u64* ms) {
  *ms = s_clock_ms;
  return 1;
}

// Last: the capture store's game start, once made, stays for the process.
TEST_F(OverlayCommands, AutocaptureIsWedgedPastThirtySecondsWithoutASample) {
  // The clock is replaced before the sample is taken, so the sample's time and the later readings
  // share one time base.
  autocompile_set_clock(test_clock);
  ASSERT_EQ(overlay_capture_set_path((dir_.path() / "captures.json").c_str()), 1);
  overlay_capture_set_enabled(1);
  fntrace_restore_game_started(1);
  dma_pages(0x98, 1, 0x66);  // the first transfer after the start
  ASSERT_EQ(overlay_capture_game_started(), 1u);
  overlay_autocapture_set_enabled(1);
  // Moves the frame counter far ahead so that the tick finds a sample due.
  s_frame_count += 1000000;
  overlay_autocapture_tick();
  const u64 sampled = s_clock_ms;
  // The limit itself, 30000 ms, is not yet wedged; one millisecond more is. The last row keeps
  // that age with autocapture off, which must not count as wedged.
  struct Row {
    u64 after_ms;
    int enabled;
    int wedged;
  } const rows[] = {{0, 1, 0}, {30000, 1, 0}, {30001, 1, 1}, {30001, 0, 0}};
  for (const Row& row : rows) {
    s_clock_ms = sampled + row.after_ms;
    overlay_autocapture_set_enabled(row.enabled);
    const json r = request(R"({"cmd":"autocompile_status","id":1})");
    EXPECT_EQ(r["autocapture_enabled"], row.enabled);
    EXPECT_EQ(r["autocapture"]["ms_since_sample"], row.after_ms);
    EXPECT_EQ(r["autocapture"]["wedged"], row.wedged) << row.after_ms;
    EXPECT_EQ(r["autocapture"]["capture_active"], 1);
  }
  // Sampling stops first, then pending captures are waited for, because the capture file lies in
  // the temporary folder that goes away with the fixture.
  overlay_autocapture_set_enabled(0);
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  overlay_capture_set_enabled(0);
  fntrace_restore_game_started(0);
  autocompile_set_clock(nullptr);
}

}  // namespace
