// The CD-ROM's diagnostic rings against a guest driver's sequence: the
// trace, the command and sector histories, the last-sector copy, the sector
// timing records with their window, and the JSON fragments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "devices/cdrom_harness.h"
#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"
#include "devices/program_output.h"

using namespace cdrom_harness;

namespace {

using Bytes = std::vector<u8>;

// Starts each test on a freshly reset controller with empty diagnostics. The clears come after
// reset() because cdrom_init itself leaves a trace record, which would shift the sequence numbers
// the tests compare. The tests then drive commands through the harness and read the rings back
// through the cdrom_debug and cdrom_timing calls.
class CdromHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
    reset(disc_fixture::path("game.cue").c_str());
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
    cdrom_timing_reset();
  }
  void TearDown() override { cdrom_init("/nonexistent/none.cue"); }

  // Takes n data-ready interrupts of a running read, acknowledging each.
  static void take_sectors(int n) {
    // The sector data is left unread: only the interrupt has to be acknowledged for the next one
    // to come through. A read must already be running, or run_to_raise() goes on to its cycle
    // limit.
    for (int i = 0; i < n; ++i) {
      run_to_raise();
      response();
      ack();
    }
  }
};

// Fetches the sector's 2048 user bytes through the ISO reader, so the expected data does not pass
// through the controller under test.
Bytes user_data(u32 lba) {
  PS1::ISOReader r;
  Bytes out(PS1::kUserDataBytes);
  EXPECT_TRUE(r.Open(disc_fixture::path("game.cue")));
  EXPECT_TRUE(r.ReadSector(lba, out.data()));
  return out;
}

TEST_F(CdromHistory, DriverSequenceFillsTheTraceAndBothHistories) {
  // LBA 20 is 170 sectors from the disc's address zero, 00:02:20, which is why Setloc's recorded
  // parameters below are 00 02 20 in BCD.
  start_reading(0x80, 20);
  take_sectors(3);
  command(0x09);  // Pause, issued while nothing is unacknowledged
  command(0x01);  // queued behind Pause's first response
  run_to_raise();

  PsxCdCommandRecord* cmds = nullptr;
  // The call returns the count and points cmds at the ring's own storage. Nothing has wrapped
  // here, so the record at index i also carries sequence i.
  const u64 ncmd = cdrom_debug_get_command_history(&cmds);
  ASSERT_EQ(ncmd, 5u);
  // Kind C marks a command that was started at once, Q one that had to wait behind an unfinished
  // response.
  struct Want {
    u8 kind, command;
    Bytes params;
  } want[] = {{'C', 0x0E, {0x80}}, {'C', 0x02, {0x00, 0x02, 0x20}}, {'C', 0x06, {}}, {'C', 0x09, {}}, {'Q', 0x01, {}}};
  for (u64 i = 0; i < ncmd; ++i) {
    SCOPED_TRACE(i);
    const PsxCdCommandRecord& r = cmds[i];
    EXPECT_EQ(r.sequence, i);
    EXPECT_EQ(r.kind, want[i].kind);
    EXPECT_EQ(r.command, want[i].command);
    EXPECT_EQ(Bytes(r.params, r.params + r.param_count), want[i].params);
  }
  EXPECT_EQ(cmds[1].setloc_minute, 0);  // as the controller keeps them, not BCD
  EXPECT_EQ(cmds[1].setloc_second, 2);
  // The parameter byte was 0x20, the stored frame is decimal 20.
  EXPECT_EQ(cmds[1].setloc_frame, 20);
  EXPECT_EQ(cmds[2].response_len, 1);  // ReadN's first response, the status
  EXPECT_EQ(cmds[4].command_queued, 1);

  PsxCdSectorRecord* secs = nullptr;
  // Three sectors were taken, so three records are expected, starting at the Setloc target.
  ASSERT_EQ(cdrom_debug_get_sector_history(&secs), 3u);
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(secs[i].lba, s32(20 + i));
    EXPECT_EQ(secs[i].length, 2048u);
    EXPECT_EQ(secs[i].delivered, 1);
    EXPECT_EQ(secs[i].withheld, 0);
    EXPECT_EQ(secs[i].mode, 0x80);
    // The sample is the first 128 bytes of the sector, not the whole of it.
    EXPECT_EQ(secs[i].sample_bytes, 128);
    const Bytes data = user_data(20 + i);
    EXPECT_EQ(Bytes(secs[i].sample, secs[i].sample + 128), Bytes(data.begin(), data.begin() + 128));
  }

  PsxCdTraceRecord* trace = nullptr;
  const u64 ntrace = cdrom_debug_get_trace(&trace);
  EXPECT_EQ(snapshot().trace_count, ntrace);
  std::string kinds;
  u32 sectors_seen = 0, port_writes = 0;
  for (u64 i = 0; i < ntrace; ++i) {
    const PsxCdTraceRecord& r = trace[i];
    EXPECT_EQ(r.sequence, i);
    // An S record carries the sector's LBA. The counter moves on inside the comparison, so the
    // expected values run 20, 21, 22.
    if (r.kind == 'S') { EXPECT_EQ(r.value, 20 + sectors_seen++); }
    if (r.kind == 'W') {
      ++port_writes;
      // Masking the two low bits maps the four ports of the controller onto their base address.
      EXPECT_EQ(r.arg & ~3u, kPort);
      EXPECT_EQ(r.width, 1);
    }
    // Port accesses and sectors are left out of this string, so that it shows just the order of
    // commands, flags and interrupts.
    if (r.kind == 'C' || r.kind == 'Q' || r.kind == 'F' || r.kind == 'I') kinds += char(r.kind);
  }
  EXPECT_EQ(sectors_seen, 3u);
  EXPECT_GT(port_writes, 10u);
  EXPECT_EQ(kinds.substr(0, 6), "CIFCIF");  // Setmode, Setloc: issued, flagged, raised

  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  cdrom_debug_clear_sector_history();
  // A null pointer is accepted when just the count is wanted.
  EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
  EXPECT_EQ(cdrom_debug_get_command_history(nullptr), 0u);
  EXPECT_EQ(cdrom_debug_get_sector_history(nullptr), 0u);
  // The pointer still refers to the ring's storage after the clear, so this checks that the old
  // records were zeroed and not merely that the count went back to 0.
  EXPECT_EQ(trace[0].sequence, 0u);
  EXPECT_EQ(trace[0].kind, 0);
}

TEST_F(CdromHistory, LastSectorCopyStopsAtTheSectorEnd) {
  // Larger than a sector, so that the 3000-byte request is limited by the sector's end and not by
  // the buffer.
  u8 buf[3000];
  PsxCdLastSectorInfo info{};
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, sizeof buf, buf, &info), 0u) << "nothing read yet";
  start_reading(0x80, 20);
  take_sectors(1);
  const Bytes data = user_data(20);
  struct Case {
    // The copy is the smaller of max and what remains after offset: from 2000 there are 48 bytes
    // left, so asking for 100 gives 48 and asking for 47 gives 47. An offset of 2048 is at the end
    // and gives 0.
    u32 offset, max, copied;
  } cases[] = {{0, 3000, 2048}, {2000, 100, 48}, {2000, 48, 48}, {2000, 47, 47}, {2047, 10, 1}, {2048, 10, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset * 10000 + c.max);
    // The fill lets the check after the copy see that the byte just behind it was not touched.
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(cdrom_debug_copy_last_sector(c.offset, c.max, buf, &info), c.copied);
    EXPECT_EQ(Bytes(buf, buf + c.copied), Bytes(data.begin() + c.offset, data.begin() + c.offset + c.copied));
    EXPECT_EQ(buf[c.copied], 0xEE);
  }
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, &info), 0u);
  EXPECT_EQ(info.delivered_lba, 20);
  EXPECT_EQ(info.last_delivered_len, 2048);
  EXPECT_EQ(info.slot_size, 2048);
  // take_sectors() acknowledged the interrupt but never set the request bit, so the slot's data
  // still counts as unread.
  EXPECT_EQ(info.slot_has_unread, 1u);
  EXPECT_EQ(info.mode_at_last_sector, 0x80);
  EXPECT_EQ(info.raw_read, 1);
  // The info pointer is optional, and leaving it out does not change the copy.
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, buf, nullptr), 10u);
}

TEST_F(CdromHistory, TimingRecordsFollowEachSectorToItsInterrupt) {
  start_reading(0x80, 20);
  // The baseline is taken after ReadN's response, before the first sector; before + 1 is thus the
  // second sector, LBA 21.
  const u64 before = cdrom_timing_total();
  take_sectors(2);
  ASSERT_EQ(cdrom_timing_total(), before + 2);
  PsxCdTimingRecord r{};
  ASSERT_EQ(cdrom_timing_record(before + 1, &r), 1);
  EXPECT_EQ(r.lba, 21);
  EXPECT_EQ(r.flags, CDROM_TIMING_DELIVERED | CDROM_TIMING_ARMED | CDROM_TIMING_RAISED);
  EXPECT_EQ(r.delivered, r.scheduled);
  EXPECT_EQ(r.armed, r.delivered);
  // On an idle controller the data-ready is armed in the cycle of delivery and reaches the
  // interrupt controller 5000 cycles later.
  EXPECT_EQ(r.raised, r.delivered + 5000);
  EXPECT_EQ(cdrom_timing_record(before + 1, nullptr), 0);
  EXPECT_EQ(cdrom_timing_record(before + 2, &r), 0) << "not written yet";

  // Behind an unacknowledged interrupt the sector's data-ready is deferred;
  // the next sector's replaces it.
  run_to_raise();
  // A double-speed sector takes 225792 cycles, so two more sectors arrive while the interrupt just
  // raised stays unacknowledged.
  run_for(2 * 225792);
  response();
  // Acknowledging takes no guest time here, so this is also the cycle of the ack() below.
  const u64 acked = now();
  ack();
  const u64 total = cdrom_timing_total();
  // Of the two sectors that arrived meanwhile, total - 2 is the earlier. It was deferred, then
  // lost its place to total - 1, which is deferred but not replaced.
  ASSERT_EQ(cdrom_timing_record(total - 2, &r), 1);
  EXPECT_EQ(r.flags & (CDROM_TIMING_DEFERRED | CDROM_TIMING_REPLACED), CDROM_TIMING_DEFERRED | CDROM_TIMING_REPLACED);
  ASSERT_EQ(cdrom_timing_record(total - 1, &r), 1);
  EXPECT_EQ(r.flags & (CDROM_TIMING_DEFERRED | CDROM_TIMING_REPLACED), CDROM_TIMING_DEFERRED);
  // The deferred data-ready is armed 500 cycles after the acknowledgement and raised 5000 after
  // that.
  EXPECT_EQ(run_to_raise(), acked + 500 + 5000);
  // The record has to be fetched again: the copy in r was made before the interrupt was armed and
  // raised.
  ASSERT_EQ(cdrom_timing_record(total - 1, &r), 1);
  EXPECT_EQ(r.armed, acked + 500);
  EXPECT_EQ(r.raised, acked + 500 + 5000);
}

TEST_F(CdromHistory, TimingRingKeeps4096Records) {
  // At the instant rate 4096 the 4100 sectors needed to wrap the ring take little guest time.
  cdrom_set_speed(0);
  cdrom_set_instant_rate(4096);
  start_reading(0x00, 20);
  while (cdrom_timing_total() < 4100) take_sectors(1);
  const u64 total = cdrom_timing_total();
  PsxCdTimingRecord r{};
  // The ring holds sequences total - 4096 to total - 1. With a total of 4100 that is 4 to 4099: 3
  // has been overwritten, and 4100 is not written yet.
  struct Case {
    u64 sequence;
    int held;
  } cases[] = {{total - 1, 1}, {total - 4096, 1}, {total - 4097, 0}, {total, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(cdrom_timing_record(c.sequence, &r), c.held) << total - c.sequence;
  // The last case in the table is a miss, so the oldest held record is read once more before its
  // sequence is checked.
  EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
  EXPECT_EQ(r.sequence, total - 4096);
}

// True when the fragment, wrapped in braces, parses as JSON and its keys equal the comma-separated
// list in the same order. Python keeps the document's key order, and a parse error gives a nonzero
// exit status just as a mismatch does.
bool json_keys_are(const std::string& members, const std::string& keys) {
  const std::string code =
      "import json, sys\n"
      "keys = list(json.loads(sys.argv[1]).keys())\n"
      "sys.exit(0 if keys == sys.argv[2].split(',') else 1)\n";
  return program_output::run_to_file({"python3", "-c", code, "{" + members + "}", keys}, "/dev/null") == 0;
}

TEST_F(CdromHistory, JsonFragmentsParseWithTheirMembersInOrder) {
  start_reading(0x80, 20);
  take_sectors(3);
  char buf[4096];
  cdrom_timing_stats_json(buf, sizeof buf);
  EXPECT_TRUE(json_keys_are(
      buf,
      "stream_starts,records,dropped,data_sectors,schedule_exact,schedule_early,schedule_late,late_cycles_avg,"
      "late_cycles_max,late_bins,irq_armed,arm_delay_avg,arm_delay_max,intc_exposed,exposure_delay_avg,"
      "exposure_delay_max,exposure_over_1x_sector,pended,lost,dma_refills,data_span_cycles,window_cycles,"
      "read_start_count,read_start_cycles,pause_count,pause_cycles,seek_count,seek_cycles,motor_count,motor_cycles,"
      "stop_count,stop_cycles,latency_upper_cycles"))
      << buf;
  const std::string stats = buf;
  // With three sectors read at an undisturbed pace the counts are exact: three records, none
  // dropped, each delivered on schedule.
  EXPECT_NE(stats.find("\"records\":3,\"dropped\":0,\"data_sectors\":3,\"schedule_exact\":3"), std::string::npos);
  EXPECT_NE(stats.find("\"irq_armed\":3,\"arm_delay_avg\":0"), std::string::npos);
  EXPECT_NE(stats.find("\"intc_exposed\":3,\"exposure_delay_avg\":5000"), std::string::npos);
  EXPECT_NE(stats.find("\"read_start_count\":1"), std::string::npos);
  const int n = cdrom_warm_route_stats_json(buf, sizeof buf);
  // The return value is the length of the text without its terminator.
  EXPECT_EQ(n, int(std::strlen(buf)));
  EXPECT_TRUE(json_keys_are(buf,
                            "configured,enabled,armed,active,routes,active_route,arm_lba,route_entries,next_entry,rate,"
                            "matches,mismatches,sectors,consumer_waits,consumer_wait_cycles"))
      << buf;
  // A size of 0 must not write even a terminator, which the marker would reveal.
  buf[0] = 'x';
  cdrom_timing_stats_json(buf, 0);
  EXPECT_EQ(buf[0], 'x');
  cdrom_timing_stats_json(nullptr, 100);
  EXPECT_EQ(cdrom_get_dataready_fires(), 3u);
}

// The command log line of a netplay CD bisection run (written only while the
// netplay interface reports one, which this build's never does).
// Start-up's controller reset also starts the diagnostics afresh: the rings
// hold only what happens from then on (the reset's own trace record).
TEST_F(CdromHistory, InitEmptiesTheDiagnosticRings) {
  start_reading(0x80, 20);
  take_sectors(3);
  command(0x09);
  run_to_raise();
  // The rings must hold something first, or finding them empty after the init would prove nothing.
  // The trace needs more than one record because the init leaves one of its own.
  ASSERT_GT(cdrom_debug_get_command_history(nullptr), 0u);
  ASSERT_GT(cdrom_debug_get_sector_history(nullptr), 0u);
  ASSERT_GT(cdrom_timing_total(), 0u);
  ASSERT_GT(cdrom_debug_get_trace(nullptr), 1u);

  cdrom_init(disc_fixture::path("game.cue").c_str());
  PsxCdTraceRecord* trace = nullptr;
  PsxCdCommandRecord* commands = nullptr;
  PsxCdSectorRecord* sectors = nullptr;
  ASSERT_EQ(cdrom_debug_get_trace(&trace), 1u);
  EXPECT_EQ(trace[0].kind, 'N');
  EXPECT_EQ(trace[1].kind, 0) << "the earlier records are gone, not just uncounted";
  EXPECT_EQ(cdrom_debug_get_command_history(&commands), 0u);
  // The count is 0, yet the pointer is still set to the ring's storage, so the first record can be
  // inspected for leftovers.
  EXPECT_EQ(commands[0].kind, 0);
  EXPECT_EQ(cdrom_debug_get_sector_history(&sectors), 0u);
  EXPECT_EQ(sectors[0].lba, 0);
  EXPECT_EQ(cdrom_timing_total(), 0u);
  PsxCdTimingRecord t{};
  EXPECT_EQ(cdrom_timing_record(0, &t), 0);
}

TEST_F(CdromHistory, CommandLogLineNamesTheCommandAndTheDriveState) {
  setloc(20);
  take();
  char line[512];
  const u8 setloc_params[3] = {0x00, 0x02, 0x20};
  // The formatter is called directly, since cd_command_log() writes nothing in this build.
  ASSERT_GT(cd_command_log_line(line, sizeof line, "ISSUE", 0x02, setloc_params, 3), 0);
  const std::string l = line;
  // The cycle count is checked in the prefix; the value after csv= is left open.
  const std::string head = "trelvan: rb cd-cmd ISSUE sim=0 cyc=" + std::to_string(now()) + " csv=";
  EXPECT_EQ(l.substr(0, head.size()), head) << l;
  // Parameters are printed as the raw BCD bytes. The seek target 00:02:20 gives LBA 2 * 75 + 20 -
  // 150 = 20.
  EXPECT_NE(l.find(" cmd=02 n=3 params=00,02,20 stat=02 rn=1 resp=02 irq_f=00 mode=00 reading=0 pend=0/0 "
                   "pend_cmd=02 seek=00:02:20 lba=20 rMSF=00:00:00 tracks=0 td_lba=-1 resim=0\n"),
            std::string::npos)
      << l;
  // The tracks field is filled for command 0x13 and td_lba for 0x14; otherwise they stay 0 and -1.
  // Track 2 starts at 156, while track 0, 0xAA and a missing parameter give the disc's end, 531.
  struct Case {
    u8 command;
    Bytes params;
    const char* tail;
  } cases[] = {
      {0x13, {}, " params=- "},
      {0x13, {}, " tracks=3 td_lba=-1 "},
      {0x14, {0x02}, " tracks=0 td_lba=156 "},
      {0x14, {0x00}, " td_lba=531 "},
      {0x14, {0xAA}, " td_lba=531 "},  // the lead-out: the disc's end, as GetTD answers
      {0x14, {}, " td_lba=531 "},
  };
  for (const Case& c : cases) {
    // An empty vector may hand over a null pointer; with a count of 0 the line shows a dash for
    // the parameters.
    cd_command_log_line(line, sizeof line, "DONE", c.command, c.params.data(), s32(c.params.size()));
    EXPECT_NE(std::string(line).find(c.tail), std::string::npos) << line;
  }
  cd_command_log("ISSUE", 0x01, nullptr, 0);  // no bisection run: nothing written
}

}  // namespace
