// The CD-ROM and disc debug commands: a guest driver's Setloc, Setmode,
// ReadN and DMA channel 3 sequence on an image genisoimage made, read back
// over a real loopback socket and compared with isoinfo and the image's
// bytes; the multi-disc roster and the lid; the edge cases of each listing
// and setter; the register-event trace filled past its capacity.
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_server.h"
#include "debug/debug_loopback_case.h"
#include "debug/debug_server_internal.h"
#include "devices/cdrom.h"
#include "devices/cdrom_harness.h"
#include "devices/disc_fixture.h"
#include "devices/program_output.h"
#include "frontend/host_frame.h"
#include "support/power_on_devices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace cd = cdrom_harness;
using nlohmann::ordered_json;
using Bytes = std::vector<u8>;

constexpr u32 kDest = 0x20000;       // guest RAM the sectors are read into
// Three sectors of 2048 bytes fill guest RAM from 0x20000 up to, but not including, 0x21800.
constexpr u32 kSectorsRead = 3;
// Each DMA channel has 16 bytes of registers, so channel 3 starts at offset 0x30. The address
// register is at +0, the block register at +4 and the control register at +8.
constexpr u32 kMadr3 = DMA_REG_BASE + 16 * DMA_CH_CDROM;

// Runs one command line straight through the dispatcher, without a socket, and copies the reply by
// its length. The newlines at the end are kept, which the tests of exact reply text rely on.
std::string raw(const std::string& line) {
  size_t len = 0;
  const char* text = debug_dispatch_line(line.c_str(), s_commands, &len);
  return std::string(text, len);
}

using debug_test::run;

// Sends one line over the connection and parses the reply with exceptions turned off: text that is
// not JSON comes back as a discarded value, which callers can test with is_discarded().
ordered_json over_socket(int port, const std::string& line) {
  return ordered_json::parse(test_support::debug_request_polled(port, line + "\n"), nullptr, false);
}

// Collects the sequence numbers in listing order, so a comparison catches a wrong order as well as
// a missing or extra record.
std::vector<u64> seqs(const ordered_json& entries) {
  std::vector<u64> out;
  for (const auto& e : entries) out.push_back(e["seq"].get<u64>());
  return out;
}

// The file's first sector and size as isoinfo -l lists them.
bool iso_extent(const std::string& iso, const std::string& listing, const char* name, u32* lba, u32* size) {
  // The listing goes through a file, and a non-zero result from the tool makes the function return
  // false with lba and size left untouched.
  if (program_output::run_to_file({"isoinfo", "-l", "-i", iso}, listing) != 0) return false;
  std::ifstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    // Matches by substring and stops at the first hit, so the name should include its version
    // suffix, as "BIG.DAT;1" does.
    if (line.find(name) == std::string::npos) continue;
    const size_t bracket = line.find('[');
    std::istringstream fields(line.substr(0, bracket));
    std::string tok;
    // Five reads leave the fifth column, the file size, in tok. The sector comes from the number
    // after the bracket: stoul skips leading blanks and stops at the next one, so "[     30 00]"
    // gives 30.
    for (int i = 0; i < 5; ++i) fields >> tok;
    *size = u32(std::stoul(tok));
    *lba = u32(std::stoul(line.substr(bracket + 1)));
    return true;
  }
  return false;
}

// The address is a plain offset into RAM, such as kDest, not a mapped segment address. Copying
// with memcpy avoids any alignment demand on the host pointer.
u32 ram_word(u32 address) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + address, 4);
  return v;
}

// The guest driver: Setloc to the file, Setmode 0x80, ReadN, and each data
// ready answered with a DMA channel 3 block of one sector into kDest onward.
void driver_reads(const std::string& image, u32 lba) {
  // Starting from power-on lets a test call this twice: the second run's read log then holds just
  // its own three reads.
  power_on_devices();
  cd::reset(image.c_str());
  cdrom_set_speed(0);
  cd::setloc(lba);
  cd::take();
  // Setmode 0x80 picks double speed and leaves the sector-size bit clear, so a sector supplies
  // 2048 data bytes, matching the 512-word DMA block below.
  cd::command(0x0E, {0x80});
  cd::take();
  cd::command(0x06);
  cd::take();
  // DPCR has four bits per channel with the enable bit on top: channel 3 gives bit 4 * 3 + 3 = 15,
  // or 0x8000. The OR keeps the settings of the other channels.
  dma_write(DMA_REG_DPCR, dma_get_dpcr() | (1u << (4 * DMA_CH_CDROM + 3)));
  for (u32 k = 0; k < kSectorsRead; ++k) {
    cd::run_to_raise();
    cd::response();
    cd::ack();
    // Bit 7 of the request register makes the sector's data available for reading, so it has to be
    // set before the DMA starts. Writing 0 at the end of the pass drops the request, and the next
    // sector raises it afresh.
    cd::request(0x80);
    dma_write(kMadr3, kDest + k * 2048);
    dma_write(kMadr3 + 4, 0x00010200);  // one block of 512 words
    // The control write starts the transfer, so it comes after the address and block registers are
    // in place.
    dma_write(kMadr3 + 8, DMA_CHCR_BUSY | DMA_CHCR_TRIGGER);
    // The busy bit clears when the block is done. The guard caps the wait at 4096 steps of 64, so
    // a transfer that does not finish cannot hang the test.
    for (int guard = 0; guard < 4096 && (dma_read(kMadr3 + 8) & DMA_CHCR_BUSY); ++guard) dma_advance(64);
    cd::request(0x00);
  }
  cd::command(0x09);  // Pause: no sector is delivered after the last one read
  // Pause gives two responses, an acknowledge and later a completion, hence the two takes.
  cd::take();
  cd::take();
}

// The drive, the instant rate and the turbo flag are global to the process. SetUp remembers the
// last two and TearDown puts them back, and also removes the roster and the disc, so one test's
// settings do not leak into the next.
struct CdromCommands : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(debug_reply_create());
    ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
    char tmpl[] = "/tmp/skarvel_cdrom_cmd_XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and not a string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    rate_ = cdrom_get_instant_rate();
    turbo_ = g_turbo_loads_enabled;
  }
  void TearDown() override {
    cdrom_set_instant_rate(int(rate_));
    g_turbo_loads_enabled = turbo_;
    cdrom_disc_roster_set(nullptr, 0, 0);
    cdrom_init(nullptr);
    // The error_code form of remove_all does not throw on a file system error, so a leftover
    // folder cannot turn cleanup into a failure.
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path tmp_;
  u32 rate_ = 0;
  int turbo_ = 0;
};

// Reads three sectors as a guest would and then looks at the same reads through each history
// command, with the ISO file, isoinfo and guest RAM as independent references.
TEST_F(CdromCommands, RealReadsShowInEveryHistory) {
  const std::string iso = disc_fixture::path("game.iso");
  u32 lba = 0, size = 0;
  ASSERT_TRUE(iso_extent(iso, (tmp_ / "list.txt").string(), "BIG.DAT;1", &lba, &size));
  // The file must be longer than the 6144 bytes read, so that the three sectors lie wholly inside
  // it.
  ASSERT_GT(size, kSectorsRead * 2048);
  const Bytes image = disc_fixture::read_bytes(iso);
  debug_loopback_case([&] { driver_reads(iso, lba); },
                      [&](int port) -> std::string {
                        const u32 last = lba + kSectorsRead - 1;
                        // The later checks take the last delivered sector to be lba + 2. One more
                        // sector arriving before Pause took effect would shift the histories and
                        // the dump.
                        if (cdrom_get_delivered_lba() != s32(last)) return "driver read past the file's third sector";
                        const ordered_json hist = over_socket(port, R"({"cmd":"cdrom_sector_history","id":1,"count":3})");
                        if (hist.is_discarded()) return "sector history is not JSON";
                        std::vector<s32> lbas;
                        for (const auto& e : hist["entries"]) lbas.push_back(e["lba"].get<s32>());
                        // The sector history lists the newest first: a file at sector 30 gives 32,
                        // 31, 30.
                        if (lbas != std::vector<s32>{s32(last), s32(lba + 1), s32(lba)})
                          return "sector history LBAs " + hist["entries"].dump();
                        const ordered_json log = over_socket(port, R"({"cmd":"cd_read_log","id":2,"tail":3})");
                        if (log.is_discarded() || log["entries"].size() != kSectorsRead) return "read log " + log.dump();
                        for (u32 k = 0; k < kSectorsRead; ++k) {
                          const auto& e = log["entries"][k];
                          // The three read-log entries carry the same LBA, the one given to
                          // Setloc, and differ in their destination. The log runs oldest first, so
                          // entry k must show kDest + k * 2048: 0x00020000, 0x00020800,
                          // 0x00021000.
                          if (e["lba"] != lba || e["size"] != 2048) return "read log entry " + e.dump();
                          char dest[16];
                          std::snprintf(dest, sizeof dest, "0x%08X", kDest + k * 2048);
                          if (e["dest"] != dest) return "read log dest " + e.dump();
                        }
                        const ordered_json dump =
                            over_socket(port, R"({"cmd":"cdrom_sector_dump","id":3,"len":2048})");
                        std::string want;
                        char two[3];
                        for (u32 i = 0; i < 2048; ++i) {
                          // The ISO holds 2048 bytes per sector, so sector number times 2048 is
                          // the file offset. The dump, asked for without an LBA, shows the last
                          // sector read, in lower-case hex.
                          std::snprintf(two, sizeof two, "%02x", image[size_t(last) * 2048 + i]);
                          want += two;
                        }
                        if (dump["len"] != 2048 || dump["hex"] != want) return "sector dump differs from the ISO";
                        if (dump["last"]["lba"] != last) return "sector dump's LBA";
                        const ordered_json cmds = over_socket(port, R"({"cmd":"cdrom_command_history","id":4})");
                        bool setloc_seen = false;
                        for (const auto& e : cmds["entries"]) {
                          if (e["cmd"] != "0x02") continue;
                          u8 msf[3];
                          // Setloc takes an absolute disc time, which starts 150 frames (two
                          // seconds at 75 per second) before sector 0. Sector 24 becomes frame
                          // 174, or 00:02:24, sent as the BCD bytes 0x00, 0x02, 0x24.
                          cd_sectors_to_bcd_msf(lba + 150, msf);
                          ordered_json params = ordered_json::array();
                          for (u8 b : msf) {
                            char hex[8];
                            std::snprintf(hex, sizeof hex, "0x%02X", b);
                            params.push_back(hex);
                          }
                          // This is an assignment, not an OR, so the verdict comes from the last
                          // Setloc in the listing.
                          setloc_seen = e["params"] == params && e["param_count"] == 3 && e["kind"] == "exec";
                        }
                        if (!setloc_seen) return "command history lacks Setloc's parameters " + cmds.dump();
                        // With count 1 and newest 1 the reply holds the final DMA block, the one
                        // that went to kDest + 2 * 2048 = 0x21000. Its first 16 words are compared
                        // with what RAM holds there now.
                        const ordered_json dma =
                            over_socket(port, R"({"cmd":"dma_cdrom_history","id":5,"count":1,"newest":1})");
                        if (dma.is_discarded() || dma["entries"].size() != 1) return "DMA history " + dma.dump();
                        const auto& words = dma["entries"][0]["first_words"];
                        if (words.size() != 16) return "first words " + words.dump();
                        for (u32 i = 0; i < 16; ++i) {
                          char hex[16];
                          std::snprintf(hex, sizeof hex, "0x%08X", ram_word(kDest + (kSectorsRead - 1) * 2048 + 4 * i));
                          if (words[i] != hex) return "first words differ from guest RAM " + words.dump();
                        }
                        // Line replies read to the end of the connection parse as one value.
                        const ordered_json timing = over_socket(port, R"({"cmd":"cdrom_timing_dump","id":7})");
                        if (timing.is_discarded() || timing["entries"].empty()) return "timing dump " + timing.dump();
                        for (const char* line : {R"({"cmd":"imask_trace","id":8})", R"({"cmd":"cdrom_bursts","id":9})",
                                                 R"({"cmd":"load_transitions","id":10})", R"({"cmd":"cdrom_timing","id":11})"})
                          if (over_socket(port, line).is_discarded()) return std::string("not JSON: ") + line;
                        const ordered_json state = over_socket(port, R"({"cmd":"cdrom_state","id":6})");
                        if (state["has_disc"] != 1 || state["last_sector"]["lba"] != last) return "cdrom_state";
                        return "";
                      });
}

// Walks disc_select through its states in order: no roster, a report, a refused number, a real
// change, and then the lid. Each step depends on the selection left by the one before it.
TEST_F(CdromCommands, DiscRosterOverTheSocket) {
  // Disc 2 lives in a folder whose name holds a quote and a backslash.
  const fs::path odd = tmp_ / "disc \"two\" \\ b";
  fs::create_directories(odd);
  fs::copy_file(disc_fixture::path("single.cue"), odd / "single.cue");
  // The cue sheet and its data file are copied together, so that disc 2 can be opened from the odd
  // folder.
  fs::copy_file(disc_fixture::path("data.bin"), odd / "data.bin");
  const std::string one = disc_fixture::path("game.cue");
  const std::string two = (odd / "single.cue").string();
  debug_loopback_case(
      [&] {
        power_on_devices();
        cdrom_init(one.c_str());
      },
      [&](int port) -> std::string {
        const ordered_json none = over_socket(port, R"({"cmd":"disc_select","id":1})");
        if (none["ok"] != false || none["error"] != "no multi-disc roster registered") return "no roster " + none.dump();
        const char* paths[] = {one.c_str(), two.c_str()};
        cdrom_disc_roster_set(paths, 2, 1);
        // Discs are numbered from 1, and n = 0 asks for the roster without changing the selection.
        // The path comparison also proves that the quote and backslash survive JSON escaping.
        const ordered_json report = over_socket(port, R"({"cmd":"disc_select","id":2,"n":0})");
        if (report.is_discarded() || report["ok"] != true || report["selected"] != 1) return "report " + report.dump();
        if (report["discs"] != ordered_json::array({one, two})) return "roster paths " + report["discs"].dump();
        // A number past the roster is refused, yet the reply still gives the count, the paths and
        // the unchanged selection.
        const ordered_json refused = over_socket(port, R"({"cmd":"disc_select","id":3,"n":5})");
        if (refused["ok"] != false || refused["count"] != 2 || refused["selected"] != 1 ||
            refused["discs"].size() != 2)
          return "refused " + refused.dump();
        const ordered_json chosen = over_socket(port, R"({"cmd":"disc_select","id":4,"n":2})");
        if (chosen["ok"] != true || chosen["selected"] != 2) return "select 2 " + chosen.dump();
        // Reinserting opens the lid first, so the reply and the cdrom_state after it both report
        // no disc. One gives it as false, the other as 0.
        const ordered_json lid = over_socket(port, R"({"cmd":"cd_reinsert","id":5})");
        if (lid.is_discarded() || lid["has_disc"] != false) return "reinsert " + lid.dump();
        const ordered_json state = over_socket(port, R"({"cmd":"cdrom_state","id":6})");
        if (state["has_disc"] != 0) return "cdrom_state while the lid is open " + state.dump();
        return "";
      });
}

TEST_F(CdromCommands, ListingsAndSettersAtTheirEdges) {
  const std::string iso = disc_fixture::path("game.iso");
  // Sectors 24, 25 and 26 are read, which is what the history table below expects.
  driver_reads(iso, 24);
  // Sector 16 is the volume descriptor the driver did not read; sector 25 was.
  struct HistoryCase {
    const char* args;
    std::vector<s32> lbas;
  };
  // An LBA given as a string is read as hex, with or without 0x, while a bare number is decimal:
  // "19" and 25 both mean sector 25, and "10" means 16. A count of 1 returns the newest sector,
  // 26.
  const HistoryCase history[] = {
      {R"("count":1)", {26}},
      {R"("lba":"10")", {}},
      {R"("lba":"19")", {25}},
      {R"("lba":25)", {25}},
      {R"("lba":"0x1A")", {26}},
  };
  for (const HistoryCase& c : history) {
    SCOPED_TRACE(c.args);
    const ordered_json j = run(std::string(R"({"cmd":"cdrom_sector_history","id":1,)") + c.args + "}");
    ASSERT_FALSE(j.is_discarded());
    std::vector<s32> lbas;
    for (const auto& e : j["entries"]) lbas.push_back(e["lba"].get<s32>());
    EXPECT_EQ(lbas, c.lbas);
  }
  driver_reads(iso, 16);
  // The same "10" that found nothing above now finds sector 16, so the earlier empty list came
  // from the history and not from a failure to read the number.
  EXPECT_EQ(run(R"({"cmd":"cdrom_sector_history","id":1,"lba":"10"})")["entries"][0]["lba"], 16);

  struct DumpCase {
    const char* args;
    u32 len;
  };
  // The dump is cut to what remains of the 2048-byte sector: offset 2047 leaves 1 byte, 2048 and
  // 3000 leave none, and a len of 2340 becomes 2048. A negative offset still gives the 4 bytes
  // asked for, a len of 0 is raised to 1, and a missing len means 128.
  const DumpCase dumps[] = {{R"("offset":3000)", 0},  {R"("offset":-7,"len":4)", 4}, {R"("len":0)", 1},
                            {R"("len":1)", 1},       {R"("len":2340)", 2048},       {R"("offset":2047)", 1},
                            {R"("offset":2048)", 0}, {"", 128}};
  for (const DumpCase& c : dumps) {
    SCOPED_TRACE(c.args);
    const ordered_json j = run(std::string(R"({"cmd":"cdrom_sector_dump","id":1,)") + c.args + "}");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["len"], c.len);
    EXPECT_EQ(j["hex"].get<std::string>().size(), 2 * c.len);
  }

  run(R"({"cmd":"cdrom_command_history_clear","id":1})");
  // Compared as raw text, which also fixes the key order and the single newline at the end. The
  // total goes back to 0 along with the entries.
  EXPECT_EQ(raw(R"({"cmd":"cdrom_command_history","id":9})"),
            R"({"id":9,"ok":true,"total":0,"oldest":0,"entries":[],"emitted":0})" "\n");
  run(R"({"cmd":"cdrom_sector_history_clear","id":1})");
  EXPECT_EQ(run(R"({"cmd":"cdrom_sector_history","id":1})")["total"], 0);

  // The timing window: "reset" 2 leaves it, 1 restarts it.
  const std::string before = raw(R"({"cmd":"cdrom_timing","id":1})");
  ASSERT_FALSE(ordered_json::parse(before, nullptr, false).is_discarded()) << before;
  EXPECT_EQ(before.substr(before.size() - 3), "}\n\n");
  EXPECT_EQ(raw(R"({"cmd":"cdrom_timing","id":1,"reset":2})"), before);
  // The replies can differ only if the window held something to clear, which the driver's reads
  // above provide.
  EXPECT_NE(raw(R"({"cmd":"cdrom_timing","id":1,"reset":1})"), before);
  const ordered_json timing = run(R"({"cmd":"cdrom_timing_dump","id":1,"lba_lo":17,"lba_hi":17})");
  ASSERT_FALSE(timing.is_discarded());
  for (const auto& e : timing["entries"]) EXPECT_EQ(e["lba"], 17);

  struct SetterCase {
    const char* line;
    const char* key;
    int want;
  };
  // Known starting values, so that the first row of each setter shows a real change or a real
  // refusal to change.
  cdrom_set_instant_rate(100);
  g_turbo_loads_enabled = 0;
  // The order of the rows matters, as each starts from the value the previous one left. The rate
  // is capped at 4096, stays there for 0 and -3, and is just reported when n is missing. For
  // turbo_loads, 2 does not switch it on and -1 does not switch it off.
  const SetterCase setters[] = {
      {R"({"cmd":"cdrom_instant_rate","id":1,"n":9999})", "instant_max_per_frame", 4096},
      {R"({"cmd":"cdrom_instant_rate","id":1,"n":0})", "instant_max_per_frame", 4096},
      {R"({"cmd":"cdrom_instant_rate","id":1,"n":-3})", "instant_max_per_frame", 4096},
      {R"({"cmd":"cdrom_instant_rate","id":1,"n":1})", "instant_max_per_frame", 1},
      {R"({"cmd":"cdrom_instant_rate","id":1})", "instant_max_per_frame", 1},
      {R"({"cmd":"turbo_loads","id":1,"n":2})", "enabled", 0},
      {R"({"cmd":"turbo_loads","id":1,"n":1})", "enabled", 1},
      {R"({"cmd":"turbo_loads","id":1,"n":-1})", "enabled", 1},
      {R"({"cmd":"turbo_loads","id":1,"n":0})", "enabled", 0},
      {R"({"cmd":"warm_cd_route","id":1,"enable":1})", "enabled", 1},
      {R"({"cmd":"warm_cd_route","id":1,"enable":2})", "enabled", 1},
      {R"({"cmd":"warm_cd_route","id":1,"enable":0})", "enabled", 0},
  };
  for (const SetterCase& c : setters) {
    SCOPED_TRACE(c.line);
    const std::string text = raw(c.line);
    const ordered_json j = ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text;
    EXPECT_EQ(j[c.key], c.want);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << "an empty line follows";
  }

  const ordered_json over = run(R"({"cmd":"cd_overwrite","id":1})");
  EXPECT_EQ(over.dump(), R"({"id":1,"ok":true,"overwrites":0,"first":{"prev_int":0,"new_int":0,"frame":0},)"
                         R"("last":{"prev_int":0,"new_int":0,"frame":0}})");
  for (const char* line : {R"({"cmd":"cdrom_bursts","id":1,"count":500})", R"({"cmd":"load_transitions","id":1,"count":600})",
                           R"({"cmd":"cd_read_log","id":1,"tail":-1,"lba_lo":16,"lba_hi":16})"}) {
    SCOPED_TRACE(line);
    const std::string text = raw(line);
    const ordered_json j = ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text;
    // Even when more entries are requested than the history can hold, the reply must close its
    // array and object and end with an empty line.
    EXPECT_EQ(text.substr(text.size() - 4), "]}\n\n");
  }
  EXPECT_LE(run(R"({"cmd":"load_transitions","id":1,"count":600})")["edges"].size(), kLoadTransitionCapacity);
  EXPECT_LE(run(R"({"cmd":"cdrom_bursts","id":1,"count":500})")["bursts"].size(), CDROM_BURSTS_MAX);
  const ordered_json log = run(R"({"cmd":"cd_read_log","id":1,"tail":-1,"lba_lo":16,"lba_hi":16})");
  // A tail of -1 sets no limit. The three reads are logged under their Setloc sector, 16, so the
  // 16 to 16 range finds all three although two of them delivered sectors 17 and 18. For the same
  // reason a lower bound of 25 finds none.
  ASSERT_EQ(log["entries"].size(), kSectorsRead);
  EXPECT_EQ(run(R"({"cmd":"cd_read_log","id":1,"tail":-1,"lba_lo":25})")["entries"].size(), 0u);
  EXPECT_EQ(run(R"({"cmd":"cd_read_log","id":1,"tail":-1,"max_entries":2})")["entries"].size(), 2u);
}

TEST_F(CdromCommands, TraceWindowAndCapacity) {
  power_on_devices();
  cdrom_init(nullptr);
  // Cleared after the power-on and init calls, so that the numbering of the writes below starts at
  // 0.
  cdrom_debug_clear_trace();
  // Each port write adds one record, giving sequences 0 to 99. Asking for the last 10 must
  // therefore list 90 to 99, oldest first.
  for (int k = 0; k < 100; ++k) cdrom_write(cd::kPort, 0);
  ASSERT_EQ(cdrom_debug_get_trace(nullptr), 100u);
  const ordered_json j = run(R"({"cmd":"cdrom_trace_dump","id":1,"count":10})");
  ASSERT_FALSE(j.is_discarded());
  std::vector<u64> want;
  for (u64 s = 90; s < 100; ++s) want.push_back(s);
  EXPECT_EQ(seqs(j["entries"]), want);
  EXPECT_EQ(j["entries"][0]["kind"], "write");
  EXPECT_EQ(j["entries"][0]["addr"], "0x1F801800");

  // Past the capacity: the oldest held is total - 65536 and every listed
  // slot holds its own sequence.
  const u64 total = CDROM_TRACE_RECORDS + 5000;
  // Starts at 100 because those records already exist, and ends with 70536 in total. The ring
  // keeps 65536 of them, so the oldest one left is 5000.
  for (u64 k = 100; k < total; ++k) cdrom_write(cd::kPort, 0);
  ASSERT_EQ(cdrom_debug_get_trace(nullptr), total);
  // A full ring, a count above the capacity (cut to 65536) and a short tail. For 3 the listing
  // runs from 70533 to 70535.
  for (int count : {65536, 70000, 3}) {
    SCOPED_TRACE(count);
    const ordered_json all = run(R"({"cmd":"cdrom_trace_dump","id":1,"count":)" + std::to_string(count) + "}");
    ASSERT_FALSE(all.is_discarded());
    EXPECT_EQ(all["oldest"], 5000);
    const u64 n = count > 65536 ? 65536 : u64(count);
    const std::vector<u64> got = seqs(all["entries"]);
    ASSERT_EQ(got.size(), n);
    EXPECT_EQ(got.front(), total - n);
    EXPECT_EQ(got.back(), total - 1);
    EXPECT_EQ(all["emitted"], n);
  }
  // A slot overwritten under the walk (its sequence is not the expected one)
  // is left out, never printed as another record.
  PsxCdTraceRecord* ring = nullptr;
  cdrom_debug_get_trace(&ring);
  // Writes into the live ring: sequence 70534 sits in slot 70534 % 65536 = 4998 and now claims to
  // be 70543. The listing must then show 70533 and 70535 with a gap between them.
  ring[(total - 2) % CDROM_TRACE_RECORDS].sequence = total + 7;
  EXPECT_EQ(seqs(run(R"({"cmd":"cdrom_trace_dump","id":1,"count":3})")["entries"]),
            (std::vector<u64>{total - 3, total - 1}));
  cdrom_debug_clear_trace();
  EXPECT_EQ(run(R"({"cmd":"cdrom_trace_dump","id":1})")["total"], 0);
}

}  // namespace
