// The CD-ROM controller through its ports under a fake scheduler: response
// and second-response timing, the command table, queueing and acknowledge,
// sector periods with the speed settings, warm routes and load detection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "devices/cdrom_harness.h"
#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"
#include "frontend/frontend_hooks.h"

using namespace cdrom_harness;

namespace {

using Bytes = std::vector<u8>;

// Every test starts from a controller freshly reset onto the fixture game disc with the frame
// counter at zero, so no test depends on the order they run in. Teardown opens a path that does
// not exist, which leaves the controller without a disc instead of holding the fixture image.
class Cdrom : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so missing fixtures are reported once
    // instead of as a string of wrong responses.
    ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
    reset(disc_fixture::path("game.cue").c_str());
    s_frame_count = 0;
  }
  void TearDown() override { cdrom_init("/nonexistent/none.cue"); }
};

// Both times are measured from the cycle the command was written. For GetID the first raise is at
// t + 5000 and the second at t + 33868 + 5000 = t + 38868; acknowledging the first does not
// restart the count.
TEST_F(Cdrom, ResponsesAndSecondResponsesArriveAtTheirTimes) {
  struct Row {
    const char* what;
    u8 cmd;
    u64 second;  // 0: no second response
  } rows[] = {{"Getstat", 0x01, 0}, {"GetID", 0x1A, 33868}, {"Init", 0x0A, 131072}, {"ReadTOC", 0x1E, 30000000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reset(disc_fixture::path("game.cue").c_str());
    const u64 t = now();
    command(r.cmd);
    EXPECT_EQ(run_to_raise(), t + 5000);
    EXPECT_EQ(flags(), 3);
    ack();
    if (r.second) {
      EXPECT_EQ(run_to_raise(), t + r.second + 5000);
      EXPECT_EQ(flags(), 2);
      ack();
    }
    // The window is longer than the slowest second response in the table (30000000), so a stray
    // late one would still be caught. run_to_raise gives 0 when nothing is raised.
    EXPECT_EQ(run_to_raise(40000000), 0u);  // nothing more
  }
}

TEST_F(Cdrom, MaskedFlagsWaitAndTheSchedulerSkipsAMaskedController) {
  command(0x01);
  // The argument is the interrupt mask, in which the CD-ROM is bit 2. With that bit clear, as in 0
  // or 0xFFFFFFFB, the answer is 0xFFFFFFFF for "no event", even though a response is pending.
  EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFBu), 0xFFFFFFFFu);
  EXPECT_EQ(cdrom_cycles_to_irq(4), 5000u);
  // Enable nothing: the flags stay set and are raised once enabled.
  set_index(1);
  cdrom_write(kPort + 2, 0x00);
  run_for(20000);
  EXPECT_TRUE(raises().empty());
  EXPECT_EQ(flags(), 3);
  set_index(1);
  // The value is dropped on purpose: the next read must still show the flags, so reading them does
  // not acknowledge them.
  read_port(3);
  set_index(1);
  EXPECT_EQ(read_port(3), 0xE3);  // flags with bits 5-7 set
  set_index(0);
  EXPECT_EQ(read_port(3), 0x00);  // enable, as stored
  set_index(1);
  // Enabling a flag that is already set raises the interrupt one cycle later, without a second
  // 5000-cycle response delay.
  cdrom_write(kPort + 2, 0x1F);
  const u64 t = now();
  run_to_raise();
  EXPECT_EQ(raises().back(), t + 1);
}

// One command with its expected replies. When second is empty, second_irq is not looked at and
// check_rows demands silence instead.
struct TableRow {
  const char* what;
  u8 cmd;
  Bytes params;
  Bytes first;
  u8 first_irq;
  Bytes second;  // empty: none
  u8 second_irq;
};

// Runs each row on a newly reset controller, so a row that changes the mode, the motor or the
// position cannot affect the next. Parameters go in at index 0 before the command byte, because
// the command uses what is in the FIFO when it is written.
void check_rows(const char* image, const std::vector<TableRow>& rows) {
  for (const TableRow& r : rows) {
    SCOPED_TRACE(r.what);
    reset(image);
    set_index(0);
    for (u8 p : r.params) cdrom_write(kPort + 2, p);
    cdrom_write(kPort + 1, r.cmd);
    const Reply first = take();
    EXPECT_EQ(first.bytes, r.first);
    EXPECT_EQ(first.irq, r.first_irq);
    if (!r.second.empty()) {
      const Reply second = take();
      EXPECT_EQ(second.bytes, r.second);
      EXPECT_EQ(second.irq, r.second_irq);
    } else {
      EXPECT_EQ(run_to_raise(40000000), 0u);
    }
  }
}

TEST_F(Cdrom, CommandTableWithADisc) {
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(disc_fixture::path("game.cue")));
  // Disc times count from 150 sectors before LBA 0, at 75 sectors a second and 4500 a minute. An
  // end of 4650 would give 4650 / 4500 = 1 minute and (4650 / 75) % 60 = 2 seconds; GetTD returns
  // no frame part.
  const u32 end = reader.GetSectorCount() + 150;
  const u32 t2 = reader.TrackStartLBA(2) + 150;
  const Bytes none;
  // The first byte is the status. In this table the rows that fail answer with interrupt 5 and bit
  // 0 set (0x03), some with an error code after it. GetTD with 0, 0xAA or no parameter gives the
  // end of the disc. GetlocP before a read gives 00:01:74, which is 1 x 75 + 74 = 149, one sector
  // before LBA 0.
  check_rows(disc_fixture::path("game.cue").c_str(), {
      {"Getstat", 0x01, {}, {0x02}, 3, none, 0},
      {"Setloc", 0x02, {0x00, 0x02, 0x10}, {0x02}, 3, none, 0},
      {"Play track 2", 0x03, {0x02}, {0x82}, 3, none, 0},
      {"Play data track", 0x03, {0x01}, {0x03, 0x10}, 5, none, 0},
      {"Play track 4 (none)", 0x03, {0x04}, {0x03, 0x10}, 5, none, 0},
      {"MotorOn while on", 0x07, {}, {0x03, 0x20}, 5, none, 0},
      {"Stop", 0x08, {}, {0x02}, 3, {0x00}, 2},
      {"Pause", 0x09, {}, {0x02}, 3, {0x02}, 2},
      {"Init", 0x0A, {}, {0x02}, 3, {0x02}, 2},
      {"Mute", 0x0B, {}, {0x02}, 3, none, 0},
      {"Demute", 0x0C, {}, {0x02}, 3, none, 0},
      {"Setfilter", 0x0D, {0x01, 0x02}, {0x02}, 3, none, 0},
      {"Setmode", 0x0E, {0x80}, {0x02}, 3, none, 0},
      {"Getparam", 0x0F, {}, {0x02, 0x00, 0x00, 0x00, 0x00}, 3, none, 0},
      {"GetlocL before any read", 0x10, {}, {0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0}, 3, none, 0},
      {"GetlocP before any read", 0x11, {}, {0x01, 0x01, 0, 0, 0, 0x00, 0x01, 0x74}, 3, none, 0},
      {"GetTN", 0x13, {}, {0x02, 0x01, 0x03}, 3, none, 0},
      {"GetTD 0xAA", 0x14, {0xAA}, {0x02, cd_bcd(end / 4500), cd_bcd((end / 75) % 60)}, 3, none, 0},
      {"GetTD 0", 0x14, {0x00}, {0x02, cd_bcd(end / 4500), cd_bcd((end / 75) % 60)}, 3, none, 0},
      {"GetTD none", 0x14, {}, {0x02, cd_bcd(end / 4500), cd_bcd((end / 75) % 60)}, 3, none, 0},
      {"GetTD 2", 0x14, {0x02}, {0x02, cd_bcd(t2 / 4500), cd_bcd((t2 / 75) % 60)}, 3, none, 0},
      {"SeekL", 0x15, {}, {0x42}, 3, {0x22}, 2},
      {"SeekP", 0x16, {}, {0x42}, 3, {0x22}, 2},
      {"Test 0x20", 0x19, {0x20}, {0x94, 0x09, 0x19, 0xC0}, 3, none, 0},
      {"Test 0x21", 0x19, {0x21}, {0x02}, 3, none, 0},
      {"GetID", 0x1A, {}, {0x02}, 3, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}, 2},
      {"ReadTOC", 0x1E, {}, {0x02}, 3, {0x02}, 2},
      {"unknown 0x00", 0x00, {}, {0x03}, 5, none, 0},
      {"unknown 0x1F", 0x1F, {}, {0x03}, 5, none, 0},
      {"unknown 0x12", 0x12, {}, {0x03}, 5, none, 0},
  });
}

// With no disc the status is 0x10, and commands that need one fail with bit 0 added. GetID
// differs: its first reply succeeds and the failure comes as the second, with interrupt 5. GetTN
// still succeeds and reports tracks 1 to 1.
TEST_F(Cdrom, CommandTableWithoutADisc) {
  const Bytes none;
  check_rows("/nonexistent/none.cue", {
      {"Getstat", 0x01, {}, {0x10}, 3, none, 0},
      {"ReadN", 0x06, {}, {0x11}, 5, none, 0},
      {"ReadS", 0x1B, {}, {0x11}, 5, none, 0},
      {"Play", 0x03, {0x02}, {0x11}, 5, none, 0},
      {"SeekL", 0x15, {}, {0x15}, 5, none, 0},
      {"GetTD", 0x14, {0x01}, {0x11, 0x80}, 5, none, 0},
      {"GetTN", 0x13, {}, {0x10, 0x01, 0x01}, 3, none, 0},
      {"GetID", 0x1A, {}, {0x10}, 3, {0x18, 0x80}, 5},
      {"Init", 0x0A, {}, {0x10}, 3, {0x10}, 2},
  });
}

TEST_F(Cdrom, GetIdNamesTheRegionOfTheBootSerial) {
  // The fixture disc boots SLUS_123.45: NTSC-U.
  command(0x1A);
  // This takes the one-byte status reply; the region letter is the last of the eight bytes in the
  // second reply.
  take();
  EXPECT_EQ(take().bytes[7], 'A');
}

// While any interrupt flag is set, a new command is held and not run. There is room for one, so a
// later command replaces the held one together with its parameters.
TEST_F(Cdrom, QueuedCommandWaitsForTheFullAcknowledge) {
  setloc(20);  // INT3 pending, unacknowledged
  run_to_raise();
  command(0x0E, {0x80});  // queued
  EXPECT_EQ(read_port(0) & 0x80, 0x80);
  command(0x0F);  // replaces it
  EXPECT_EQ(read_port(0) & 0x88, 0x88);  // busy, parameters emptied
  // An acknowledge clears just the bits written. Flags 3 less bit 0 leaves 2, so the queued
  // command must keep waiting and the busy bit stays up.
  ack(0x01);                             // INT3 = 0b011: bit 1 still set
  EXPECT_EQ(flags(), 2);
  EXPECT_EQ(read_port(0) & 0x80, 0x80);
  ack(0x02);
  EXPECT_EQ(read_port(0) & 0x80, 0x00);
  const Reply r = take();
  // The second byte is the mode. It would be 0x80 if the replaced Setmode had run.
  EXPECT_EQ(r.bytes, (Bytes{0x02, 0x00, 0x00, 0x00, 0x00}));  // Getparam, Setmode never ran
  // A 17th parameter is ignored; acknowledge bit 0x40 empties the FIFO.
  set_index(0);
  for (int i = 0; i < 17; ++i) cdrom_write(kPort + 2, u8(i));
  // Bit 3 means the parameter FIFO is empty and bit 4 that it has room. Both are clear when it is
  // full and both set when it is empty.
  EXPECT_EQ(read_port(0) & 0x18, 0x00);
  ack(0x40);
  EXPECT_EQ(read_port(0) & 0x18, 0x18);
  // Reading past the response returns 0.
  command(0x01);
  run_to_raise();
  EXPECT_EQ(read_port(1), 0x02);
  EXPECT_EQ(read_port(1), 0x00);
}

TEST_F(Cdrom, SecondResponseIsCancelledByANewCommand) {
  command(0x1A);
  take();
  command(0x01);  // before GetID's second response
  EXPECT_EQ(take().bytes, Bytes{0x02});
  // GetID's second response would have been raised 38868 cycles after its command, well inside
  // this window.
  EXPECT_EQ(run_to_raise(100000), 0u);
}

// ---- reading --------------------------------------------------------------------

// Period of the first sector and of a later one, as the countdown holds them.
struct Periods {
  u32 first, later;
};

// Starts a read at LBA 20 with the given settings and takes two countdowns: one straight after
// ReadN, before any time passes, and one once the first sector is delivered.
Periods read_periods(u8 mode, int divisor, int rate) {
  reset(disc_fixture::path("game.cue").c_str());
  cdrom_set_speed(divisor);
  cdrom_set_instant_rate(rate);
  command(0x0E, {mode});
  take();
  setloc(20);
  take();
  command(0x06);
  Periods p{snapshot().sector_countdown, 0};
  // Step event by event up to the first delivery; the countdown then holds
  // the next period.
  while (cdrom_get_delivered_lba() != 20) {
    const u32 e = cdrom_cycles_to_irq(0xFFFFFFFFu);
    // An event due now reports 0 cycles, so at least one is run to keep the loop moving. Flags are
    // acknowledged on the way, because an unacknowledged response would hold back the sector.
    run_for(e ? e : 1);
    if (flags()) ack();
  }
  p.later = snapshot().sector_countdown;
  return p;
}

// At hardware pace the first sector takes two periods, and a divisor shortens both: 451584 / 4 =
// 112896. Mode bits 0x40 and 0x08 switch the divisor off. Divisor 0 selects the instant rate, with
// 564480 / rate for first and later sectors alike: 564480 / 32 = 17640. Rate 4096 would give 137,
// so the floor of 500 applies.
TEST_F(Cdrom, SectorPeriodsFollowSpeedDivisorAndInstantRate) {
  struct Row {
    const char* what;
    u8 mode;
    int divisor, rate;
    u32 first, later;
  } rows[] = {
      {"single", 0x00, 1, 32, 903168, 451584},
      {"double", 0x80, 1, 32, 451584, 225792},
      {"divisor 4 single", 0x00, 4, 32, 225792, 112896},
      {"divisor 4 double", 0x80, 4, 32, 112896, 56448},
      {"divisor 4, XA mode", 0x40, 4, 32, 903168, 451584},
      {"divisor 4, filter, double", 0x88, 4, 32, 451584, 225792},
      {"instant rate 32", 0x80, 0, 32, 17640, 17640},
      {"instant rate 4096", 0x80, 0, 4096, 500, 500},
      {"instant rate above range", 0x80, 0, 9999, 500, 500},
      {"instant rate 0 clamps to 1", 0x80, 0, 0, 564480, 564480},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Periods p = read_periods(r.mode, r.divisor, r.rate);
    EXPECT_EQ(p.first, r.first);
    EXPECT_EQ(p.later, r.later);
  }
  cdrom_set_instant_rate(5000);
  EXPECT_EQ(cdrom_get_instant_rate(), 4096u);
  cdrom_set_instant_rate(-3);
  EXPECT_EQ(cdrom_get_instant_rate(), 1u);
}

TEST_F(Cdrom, HardwarePaceRaisesEachSectorOnTime) {
  setloc(20);
  take();
  const u64 t = now();
  command(0x06);
  take();
  std::vector<u64> at;
  for (int i = 0; i < 4; ++i) {
    at.push_back(run_to_raise());
    EXPECT_EQ(flags(), 1);
    EXPECT_EQ(response(), Bytes{0x22});
    ack();
  }
  EXPECT_EQ(at[0], t + 903168 + 5000);
  // The 5000-cycle response delay is the same for each sector, so it cancels out and the spacing
  // is exactly one period.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(at[i] - at[i - 1], 451584u);
  EXPECT_EQ(cdrom_get_delivered_lba(), 23);
  EXPECT_EQ(cdrom_get_setloc_lba(), 20);
}

TEST_F(Cdrom, DeferredDataReadyComes500CyclesAfterTheFullAcknowledge) {
  command(0x0E, {0x80});
  take();
  setloc(20);
  take();
  command(0x06);
  run_to_raise();  // INT3 of ReadN, left unacknowledged
  // At double speed the second sector is not due until 451584 + 225792 = 677376 cycles after the
  // command, so just one sector is waiting here.
  run_for(451584);  // the first sector falls due behind it
  EXPECT_EQ(snapshot().data_ready_waiting, 1);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu) < 0xFFFFFFFFu, true);
  response();
  const u64 a = now();
  ack();
  // The held sector waits 500 cycles after the acknowledge and then takes the usual 5000 to raise:
  // a + 5500.
  EXPECT_EQ(run_to_raise(), a + 500 + 5000);
  EXPECT_EQ(flags(), 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 20);
}

// Distance counts from the last delivered sector, in either direction. From 20, both 36 and 4 are
// 16 away and take the short delay, while 37 is 17 away and takes the long one.
TEST_F(Cdrom, SeekAndPauseDelays) {
  struct Row {
    const char* what;
    u32 from, to;
    u8 cmd;
    u32 delay;
  } rows[] = {
      {"far seek", 20, 37, 0x15, 1806336},
      {"near seek at 16", 20, 36, 0x15, 2048},
      {"near SeekP", 20, 4, 0x16, 2048},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reset(disc_fixture::path("game.cue").c_str());
    setloc(r.from);
    take();
    command(0x06);
    take();
    run_to_raise();  // sector r.from delivered
    ack();
    command(0x09);  // pause, so the seek starts from a still head
    take();
    take();
    setloc(r.to);
    take();
    command(r.cmd);
    // Read before any cycles run, so the countdown still holds its full starting value.
    EXPECT_EQ(snapshot().cycles_to_second_response, r.delay);
  }
  // Pause while reading at LBA L: 1124584 + L x 42596 / 4500, doubled at single speed.
  for (u8 mode : {u8(0x00), u8(0x80)}) {
    SCOPED_TRACE(int(mode));
    reset(disc_fixture::path("game.cue").c_str());
    command(0x0E, {mode});
    take();
    setloc(100);
    take();
    command(0x06);
    take();
    run_to_raise();
    ack();
    const s64 lba = 101;  // the read position
    command(0x09);
    // The division truncates before the doubling: 101 x 42596 / 4500 = 956, giving 1125540 at
    // double speed and 2251080 at single.
    const u32 want = u32((1124584 + lba * 42596 / 4500) * (mode ? 1 : 2));
    EXPECT_EQ(snapshot().cycles_to_second_response, want);
  }
  // Idle pause: 5000.
  reset(disc_fixture::path("game.cue").c_str());
  command(0x09);
  EXPECT_EQ(snapshot().cycles_to_second_response, 5000u);
}

// About 29.9 million cycles of the ReadTOC remain when the boost cuts the wait to 4096. The boost
// itself lasts 180 calls of cdrom_savestate_boost_vblank, however many cycles pass, and further
// calls leave it at 0 instead of wrapping.
TEST_F(Cdrom, PostLoadBoostShortensAPendingReadToc) {
  command(0x1E);
  take();
  run_for(100000);
  const u64 x = now();
  cdrom_accelerate_after_savestate();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180u);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
  EXPECT_EQ(run_to_raise(), x + 4096 + 5000);
  EXPECT_EQ(flags(), 2);
  ack();
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
  for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0u);
  cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0u);
}

TEST_F(Cdrom, LocationReportsAndSetlocRules) {
  setloc(20);
  take();
  command(0x06);
  take();
  run_to_raise();
  ack();
  const u64 r21 = run_to_raise();
  ack();  // sectors 20 and 21 delivered, position 22
  command(0x10);
  // GetlocL describes the last delivered sector: LBA 21 + 150 = 171 = 2 x 75 + 21, so 00:02:21 in
  // BCD. GetlocP below gives the read position instead, one sector further on.
  EXPECT_EQ(take().bytes, (Bytes{0x00, 0x02, 0x21, 0x02, 0x00, 0x00, 0x08, 0x00}));
  command(0x11);
  EXPECT_EQ(take().bytes, (Bytes{0x01, 0x01, 0x00, 0x00, 0x22, 0x00, 0x02, 0x22}));
  // Two parameters change nothing.
  command(0x02, {0x00, 0x05});
  take();
  EXPECT_EQ(cdrom_get_setloc_lba(), 20);
  // Setloc to the running position and ReadN: the stream goes on.
  setloc(22);
  take();
  command(0x06);
  take();
  // Timed from sector 21, not from the new ReadN, which shows that the sector timer was never
  // restarted.
  EXPECT_EQ(run_to_raise(), r21 + 451584);
  EXPECT_EQ(cdrom_get_delivered_lba(), 22);
  ack();
  // Elsewhere: the stream restarts with a first-sector delay.
  setloc(40);
  take();
  const u64 t = now();
  command(0x06);
  take();
  EXPECT_EQ(run_to_raise(), t + 903168 + 5000);
  EXPECT_EQ(cdrom_get_delivered_lba(), 40);
}

// Setloc to the arm LBA arms a route, and Setloc to its first entry starts it. Repeating the
// current entry changes nothing, and the route stays active after its last entry until a Setloc
// goes elsewhere. That counts as a mismatch, while matches counts the start and not each entry: it
// is still 1 after both were reached.
TEST_F(Cdrom, WarmRouteArmsMatchesAndEnds) {
  const u32 lbas[2] = {1016, 1032};
  cdrom_register_warm_route(-1, lbas, 2, 64);   // refused: negative arm
  cdrom_register_warm_route(1000, nullptr, 2, 64);
  cdrom_register_warm_route(1000, lbas, 0, 64);
  cdrom_register_warm_route(1000, lbas, 65, 64);
  char json[512];
  cdrom_warm_route_stats_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"configured\":0"), std::string::npos);
  cdrom_register_warm_route(1000, lbas, 2, 64);
  struct Step {
    u32 lba;
    const char* expect;
  } steps[] = {
      {1000, "\"armed\":1,\"active\":0"},
      {1016, "\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":1000,\"route_entries\":2,"
             "\"next_entry\":1,\"rate\":64,\"matches\":1,\"mismatches\":0"},
      {1016, "\"next_entry\":1"},
      {1032, "\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":1000,\"route_entries\":2,\"next_entry\":2"},
      {2000, "\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,\"arm_lba\":1000,\"route_entries\":2,"
             "\"next_entry\":0,\"rate\":64,\"matches\":1,\"mismatches\":1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.lba);
    setloc(s.lba);
    take();
    cdrom_warm_route_stats_json(json, sizeof json);
    // This is a plain substring search, so the expected pieces depend on the order of the keys in
    // the JSON.
    EXPECT_NE(std::string(json).find(s.expect), std::string::npos) << json;
  }
  // While a route runs its rate sets the period.
  setloc(1000);
  take();
  setloc(1016);
  take();
  command(0x06);
  EXPECT_EQ(snapshot().sector_countdown, 564480u / 64);
  cdrom_warm_route_set_enabled(0);
  cdrom_warm_route_stats_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"enabled\":0,\"armed\":0,\"active\":0"), std::string::npos) << json;
  // Seventeen routes: the last is refused.
  for (int i = 0; i < 16; ++i) cdrom_register_warm_route(3000 + i, lbas, 2, 1);
  cdrom_warm_route_stats_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"routes\":16"), std::string::npos) << json;
}

TEST_F(Cdrom, LoadInProgressWhileReadingAndThirtyFramesAfter) {
  EXPECT_EQ(cdrom_load_in_progress(), 0);
  s_frame_count = 100;
  command(0x0E, {0x80});
  take();
  setloc(20);
  take();
  command(0x06);
  take();
  // Reading counts as loading from the moment ReadN is accepted, before a sector has been raised.
  EXPECT_EQ(cdrom_load_in_progress(), 1);
  run_to_raise();
  ack();
  command(0x09);
  take();
  take();
  EXPECT_EQ(cdrom_get_burst_total(), 1u);
  PsxCdReadBurst b[2];
  ASSERT_EQ(cdrom_get_bursts(b, 2), 1);
  EXPECT_EQ(b[0].first_frame, 100u);
  EXPECT_GE(b[0].sectors, 1);
  EXPECT_EQ(cdrom_get_bursts(b, 0), 0);
  struct Row {
    u64 frame;
    // The frame counter stood at 100 during the read. Frame 130 is exactly 30 later and still
    // counts as loading; 131 does not.
    int loading;
  } rows[] = {{100, 1}, {130, 1}, {131, 0}};
  for (const Row& r : rows) {
    s_frame_count = r.frame;
    EXPECT_EQ(cdrom_load_in_progress(), r.loading) << r.frame;
  }
}

}  // namespace
