// The memory-card protocol driven through the serial port with its timing,
// byte by byte as a guest card driver runs it, against card files in a
// temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "devices/sio/card_file.h"
#include "devices/sio/card_writeback.h"
#include "devices/sio/sio_internal.h"
#include "frontend/host_osd.h"
#include "memcard_fixture.h"
#include "sio_harness.h"
#include "support/permission_bits.h"

namespace {

using namespace memcard_fixture;

constexpr u32 kSector = MEMCARD_SECTOR_BYTES;

struct CardRun {
  std::vector<u8> rx;
  std::vector<int> ack;
};

CardRun run(SioHarness& h, int port, const std::vector<u8>& bytes) {
  CardRun r;
  for (const SioByteResult& b : sio_run_exchange(h, port, bytes)) {
    r.rx.push_back(b.rx);
    r.ack.push_back(b.ack ? 1 : 0);
  }
  return r;
}

std::vector<u8> read_command(u16 sector) {
  std::vector<u8> b = {0x81, 'R', 0x00, 0x00, u8(sector >> 8), u8(sector)};
  b.resize(6 + 4 + kSector + 2, 0x00);
  return b;
}

std::vector<u8> write_command(u16 sector, const std::vector<u8>& data, u8 checksum) {
  std::vector<u8> b = {0x81, 'W', 0x00, 0x00, u8(sector >> 8), u8(sector)};
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(checksum);
  b.insert(b.end(), {0x00, 0x00, 0x00});
  return b;
}

u8 checksum_of(u16 sector, const std::vector<u8>& data) {
  u8 x = u8((sector >> 8) ^ (sector & 0xFF));
  for (u8 v : data) x ^= v;
  return x;
}

std::vector<int> acks_all_but_last(size_t n) {
  std::vector<int> a(n, 1);
  a.back() = 0;
  return a;
}

class MemcardProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.reset();
    host_osd_reset();
    memcard_init(dir.str().c_str());
    card_read_summary_reset();
    card_data_writes_reset();
  }
  void TearDown() override {
    card_file_set_write_fn(nullptr);
    card_file_set_commit_errno(0);
    card_file_set_commit_delay_ms(0);
    card_file_hold_commits(false);
    card_writeback_set_clock(nullptr);
    chmod(dir.str().c_str(), 0755);
    memcard_init_slots(nullptr, nullptr);
    host_osd_reset();
  }
  std::vector<u8> card_file(int n) { return read_file(dir.path() / ("card" + std::to_string(n) + ".mcd")); }
  std::vector<u8> file_sector(u16 sector) {
    const std::vector<u8> f = card_file(1);
    return std::vector<u8>(f.begin() + sector * kSector, f.begin() + (sector + 1) * kSector);
  }
  // The end code of a write of data to slot 0's sector.
  u8 end_of(u16 sector, const std::vector<u8>& data, u8 checksum_flip = 0) {
    return run(h, 0, write_command(sector, data, u8(checksum_of(sector, data) ^ checksum_flip))).rx.back();
  }
  // A write and, when refused, the game's retry once the card writer thread
  // ended the commit the write started: the last end code.
  u8 end_after_retry(u16 sector, const std::vector<u8>& data) {
    const u8 end = end_of(sector, data);
    if (end == 'G') return end;
    memcard_write_back_settle();
    return end_of(sector, data);
  }
  static std::vector<u8> sector_data(u8 seed) {
    std::vector<u8> d(kSector);
    for (u32 i = 0; i < kSector; ++i) d[i] = u8(seed ^ (i * 7));
    return d;
  }
  TempDir dir;
  SioHarness h;
};

TEST_F(MemcardProtocolTest, ReadingSector0OfAFreshCard) {
  const CardRun r = run(h, 0, read_command(0));
  std::vector<u8> expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00};
  const std::vector<u8> file = card_file(1);
  expect.insert(expect.end(), file.begin(), file.begin() + kSector);
  expect.push_back(0x00);  // sector 0 already ends with its own XOR byte
  expect.push_back('G');
  EXPECT_EQ(r.rx, expect);
  EXPECT_EQ(r.rx[10], 'M');
  EXPECT_EQ(r.rx[11], 'C');
  EXPECT_EQ(r.ack, acks_all_but_last(expect.size()));
  EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(MemcardProtocolTest, SectorsPastTheCardReadAsFFWithEndCodeFF) {
  struct Row {
    u16 sector;
    u8 checksum, end;
  };
  const Row rows[] = {{0x3FF, 0x03 ^ 0xFF, 'G'}, {0x400, 0x04, 0xFF}, {0xFFFF, 0x00, 0xFF}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sector);
    const CardRun r = run(h, 0, read_command(row.sector));
    EXPECT_EQ(r.rx[8], row.sector >> 8);
    EXPECT_EQ(r.rx[9], row.sector & 0xFF);
    EXPECT_EQ(std::vector<u8>(r.rx.begin() + 10, r.rx.begin() + 10 + kSector), std::vector<u8>(kSector, 0xFF));
    EXPECT_EQ(r.rx[138], row.checksum);
    EXPECT_EQ(r.rx[139], row.end);
    EXPECT_EQ(r.ack[139], 0);
  }
}

TEST_F(MemcardProtocolTest, AWriteWithAWrongChecksumIsRefusedAndStillClearsFlag) {
  const std::vector<u8> before = card_file(1);
  std::vector<u8> data(kSector);
  for (u32 i = 0; i < kSector; ++i) data[i] = u8(i * 3);
  const u16 sector = 0x0040;
  const CardRun r = run(h, 0, write_command(sector, data, u8(checksum_of(sector, data) ^ 1)));
  std::vector<u8> expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x40};
  expect.resize(expect.size() + 127, 0x00);
  expect.insert(expect.end(), {0x00, 0x5C, 0x5D, 'N'});
  EXPECT_EQ(r.rx, expect);
  EXPECT_EQ(r.ack, acks_all_but_last(expect.size()));
  EXPECT_EQ(card_file(1), before);
  int dirty = -1;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0);
  EXPECT_EQ(run(h, 0, {0x81, 'S'}).rx[1], 0x00) << "FLAG after the first write sequence";
  EXPECT_EQ(run(h, 1, {0x81, 'S'}).rx[1], 0x08) << "the other port's card keeps its FLAG";
}

// The end code of a write under each fault, through the protocol byte by
// byte: a card that could not be written answers the bad-sector code (so the
// game reports its own save error), the player is told with the reason each
// time, the old file stays as it was, and once the fault clears the next
// writes put every stored sector in the file. A failure the writer thread
// finds after the end code (a disk that breaks at the sync) fails the next
// write, which is then written and waited for.
TEST_F(MemcardProtocolTest, EndCodesOfAWriteUnderEachFault) {
  enum Fault { kNone, kBadChecksum, kPastTheCard, kFullDisk, kReadOnlyFolder, kSyncFails };
  struct Row {
    const char* what;
    Fault fault;
    u8 end;         // the write's end code under the fault
    const char* said;  // the player's message; "" none
    bool stored;    // the write's sector reaches the file once the fault clears
  };
  const Row rows[] = {
      {"good", kNone, 'G', "", true},
      {"bad checksum", kBadChecksum, 'N', "", false},
      {"sector past the card", kPastTheCard, 0xFF, "", false},
      {"full disk", kFullDisk, 0xFF, "Memory card 1 not saved: No space left on device", true},
      {"read-only folder", kReadOnlyFolder, 0xFF, "Memory card 1 not saved: Permission denied", true},
      {"sync fails after the end code", kSyncFails, 'G', "Memory card 1 not saved: Input/output error", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    memcard_init(dir.str().c_str());
    host_osd_reset();
    const std::vector<u8> before = card_file(1);
    const u16 sector = r.fault == kPastTheCard ? 0x400 : 0x0101;
    // Bytes of the row's own: a write of the bytes a sector already holds
    // changes nothing and is answered 'G' at once.
    const std::vector<u8> data = sector_data(u8(0x3C + r.fault));
    std::optional<test_support::PermissionBitsEnforced> enforced;
    if (r.fault == kFullDisk) fail_card_writes_after(kSector);
    if (r.fault == kReadOnlyFolder) {
      enforced.emplace();
      ASSERT_TRUE(enforced->active());
      ASSERT_EQ(chmod(dir.str().c_str(), 0555), 0);
    }
    if (r.fault == kSyncFails) card_file_set_commit_errno(EIO);

    EXPECT_EQ(end_of(sector, data, r.fault == kBadChecksum ? 1 : 0), r.end);
    memcard_write_back_settle();
    memcard_poll_write_back();
    EXPECT_STREQ(host_osd_message_text(nullptr), r.said);
    if (r.fault != kNone) {
      EXPECT_EQ(card_file(1), before) << "the old card file is unchanged";
    }
    int dirty = -1;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, r.said[0] ? 1 : 0);
    if (r.said[0]) {
      // Told for every failing write, not once: a later save fails on screen too.
      host_osd_reset();
      EXPECT_EQ(end_of(0x0102, sector_data(u8(0x5A + r.fault))), 0xFF);
      memcard_write_back_settle();
      memcard_poll_write_back();
      EXPECT_STREQ(host_osd_message_text(nullptr), r.said);
      EXPECT_EQ(card_file(1), before);
    }

    card_file_set_write_fn(nullptr);
    card_file_set_commit_errno(0);
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    enforced.reset();
    EXPECT_EQ(end_after_retry(0x0103, sector_data(u8(0x77 + r.fault))), 'G');
    EXPECT_EQ(end_of(0x0104, sector_data(u8(0x99 + r.fault))), 'G');
    memcard_write_back_settle();
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
    if (r.stored) {
      EXPECT_EQ(file_sector(sector), data);
    } else if (r.fault != kPastTheCard) {
      EXPECT_EQ(file_sector(sector), std::vector<u8>(before.begin() + sector * kSector,
                                                     before.begin() + (sector + 1) * kSector));
    }
    EXPECT_EQ(file_sector(0x0103), sector_data(u8(0x77 + r.fault)));
    EXPECT_EQ(file_sector(0x0104), sector_data(u8(0x99 + r.fault)));
    EXPECT_TRUE(stray_files(dir.path(), {"card1.mcd", "card2.mcd"}).empty()) << "temporary left behind";
  }
}

// A medium that takes a card's bytes and refuses the sync, at once or late (a
// failing SD card, a share over quota), under a game that saves one sector a
// frame with the frame hook between, and writes a refused sector again up to
// three times before it gives up. Every save either ends in the game's own
// failure or is in the file, and each failed save is told on screen. Once the
// medium works again one save puts in the file every sector the game heard
// 'G' for. Each save is longer than the slowest failure takes to be found.
TEST_F(MemcardProtocolTest, SavesOnAMediumWhoseSyncsFailEndInTheGamesFailureOrInTheFile) {
  constexpr int kSaveSectors = 32;
  constexpr int kTriesPerSector = 4;
  constexpr int kSavesWhileFailing = 2;
  const char* const told = "Memory card 1 not saved: Input/output error";
  auto next_frame = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    memcard_poll_write_back();
  };
  auto osd_says = [](const char* text) {
    if (std::strcmp(host_osd_message_text(nullptr), text) == 0) return true;
    for (int i = 0; i < kOsdNoticesWaiting; ++i)
      if (std::strcmp(host_osd_waiting_text(i), text) == 0) return true;
    return false;
  };
  const int fail_after_ms[] = {0, 40, 200};
  for (int delay : fail_after_ms) {
    SCOPED_TRACE(delay);
    memcard_init(dir.str().c_str());
    card_file_set_commit_errno(EIO);
    card_file_set_commit_delay_ms(delay);
    std::vector<std::pair<u16, std::vector<u8>>> heard_good;  // every sector answered 'G'
    for (int save = 0; save <= kSavesWhileFailing; ++save) {
      SCOPED_TRACE(save);
      const bool medium_works = save == kSavesWhileFailing;
      if (medium_works) {
        card_file_set_commit_errno(0);
        card_file_set_commit_delay_ms(0);
      }
      host_osd_reset();
      std::vector<std::pair<u16, std::vector<u8>>> saved;
      bool failed = false;
      for (int i = 0; i < kSaveSectors && !failed; ++i) {
        const u16 sector = u16(0x0080 + save * kSaveSectors + i);
        const std::vector<u8> data = sector_data(u8(delay + 37 * save + i));
        u8 end = 0;
        for (int t = 0; t < kTriesPerSector && end != 'G'; ++t) {
          end = end_of(sector, data);
          next_frame();
          // A working medium's commit ends in its own time: the retry after
          // it hears 'G'.
          if (medium_works) memcard_write_back_settle();
        }
        failed = end != 'G';
        if (!failed) saved.emplace_back(sector, data);
      }
      heard_good.insert(heard_good.end(), saved.begin(), saved.end());
      memcard_write_back_settle();
      memcard_poll_write_back();
      EXPECT_EQ(failed, !medium_works) << "the save ends in the game's own failure";
      if (failed) {
        EXPECT_TRUE(osd_says(told)) << "the failed save is told";
      } else {
        for (const auto& [sector, data] : saved) EXPECT_EQ(file_sector(sector), data) << sector;
      }
    }
    for (const auto& [sector, data] : heard_good) EXPECT_EQ(file_sector(sector), data) << sector;
    int dirty = -1;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
    EXPECT_TRUE(stray_files(dir.path(), {"card1.mcd", "card2.mcd"}).empty()) << "temporary left behind";
  }
}

// A medium that hangs its syncs while a card is failing: a write waits for
// the commit holding it at most a frame and is refused, the game's retries
// are refused without writing the card again while that commit runs, and
// the retry after it succeeded hears 'G' with the sector in the file. The
// exit's flush of a card whose commit hangs ends, and says so. A hung
// commit while the card is not failing is said on screen after 3 s.
TEST_F(MemcardProtocolTest, WhileACardFailsAWriteHearsGOnlyOnceACommitHoldingItSucceeded) {
  const std::vector<u8> before = card_file(1);
  card_file_set_commit_errno(EIO);
  ASSERT_EQ(end_of(0x0101, sector_data(0x11)), 'G') << "the failure is not known yet";
  memcard_write_back_settle();
  card_file_set_commit_errno(0);
  card_file_hold_commits(true);

  for (int retry = 0; retry < 3; ++retry) {
    SCOPED_TRACE(retry);
    EXPECT_EQ(end_of(0x0102, sector_data(0x22)), 0xFF) << "answered without waiting for the hung commit";
    EXPECT_EQ(card_file(1), before);
    EXPECT_EQ(stray_files(dir.path(), {"card1.mcd", "card2.mcd"}).size(), 1u)
        << "a retry does not write the card again while its commit runs";
  }
  memcard_flush_all();
  ASSERT_NE(memcard_unsaved_note(), nullptr);
  EXPECT_NE(std::strstr(memcard_unsaved_note(), "card 1: the medium did not answer in time"), nullptr)
      << memcard_unsaved_note();

  card_file_hold_commits(false);
  memcard_write_back_settle();
  EXPECT_EQ(end_of(0x0102, sector_data(0x22)), 'G');
  EXPECT_EQ(file_sector(0x0101), sector_data(0x11));
  EXPECT_EQ(file_sector(0x0102), sector_data(0x22));
  EXPECT_EQ(memcard_unsaved_note(), nullptr) << "the card is saved after all";
  EXPECT_EQ(end_of(0x0103, sector_data(0x33)), 'G') << "the card is the writer thread's again";
  memcard_write_back_settle();
  EXPECT_EQ(file_sector(0x0103), sector_data(0x33));
  EXPECT_TRUE(stray_files(dir.path(), {"card1.mcd", "card2.mcd"}).empty()) << "temporary left behind";

  // A sync that never answers while the card is not failing: the game hears
  // 'G', and once the commit has waited 3 s it is said on screen, once.
  static std::atomic<u64> now{1000};
  card_writeback_set_clock([] { return now.load(); });
  const char* const stalled = "Memory card 1 still saving: the medium has not answered for 3 s";
  host_osd_reset();
  card_file_hold_commits(true);
  EXPECT_EQ(end_of(0x0104, sector_data(0x44)), 'G');
  now += 2999;
  memcard_poll_write_back();
  EXPECT_STREQ(host_osd_message_text(nullptr), "") << "not yet 3 s";
  now += 1;
  memcard_poll_write_back();
  EXPECT_STREQ(host_osd_message_text(nullptr), stalled);
  host_osd_reset();
  now += 60000;
  EXPECT_EQ(end_of(0x0105, sector_data(0x55)), 'G');
  memcard_poll_write_back();
  EXPECT_STREQ(host_osd_message_text(nullptr), "") << "said once while it lasts";
  card_file_hold_commits(false);
  memcard_write_back_settle();
  memcard_poll_write_back();
  EXPECT_EQ(file_sector(0x0105), sector_data(0x55));
  // A later stall is said again.
  card_file_hold_commits(true);
  EXPECT_EQ(end_of(0x0106, sector_data(0x66)), 'G');
  now += 3000;
  memcard_poll_write_back();
  EXPECT_STREQ(host_osd_message_text(nullptr), stalled);
  card_file_hold_commits(false);
  memcard_write_back_settle();
}

// The end code waits for the whole card in a temporary beside its file; the
// card writer thread then puts it in place.
TEST_F(MemcardProtocolTest, AGoodWriteIsInTheFileOnceWrittenBackAndReadsBack) {
  std::vector<u8> data(kSector);
  for (u32 i = 0; i < kSector; ++i) data[i] = u8(0xA5 ^ i);
  const u16 sector = 0x0123;
  const std::vector<u8> bytes = write_command(sector, data, checksum_of(sector, data));
  // Everything up to and including the checksum byte, then look at the file.
  const std::vector<u8> head(bytes.begin(), bytes.end() - 3);
  const u32 ctrl = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE;
  SioHarness::write(SIO_REG_CTRL, ctrl);
  for (u8 b : head) {
    SioHarness::write(SIO_REG_DATA, b);
    h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
    SioHarness::read(SIO_REG_DATA);
    SioHarness::write(SIO_REG_CTRL, ctrl | SIO_CTRL_ACKNOWLEDGE);
  }
  memcard_write_back_settle();
  const std::vector<u8> file = card_file(1);
  EXPECT_EQ(std::vector<u8>(file.begin() + sector * kSector, file.begin() + (sector + 1) * kSector), data);
  std::vector<u8> tail_rx;
  for (int i = 0; i < 3; ++i) {
    SioHarness::write(SIO_REG_DATA, 0x00);
    h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
    tail_rx.push_back(u8(SioHarness::read(SIO_REG_DATA)));
  }
  SioHarness::write(SIO_REG_CTRL, 0);
  EXPECT_EQ(tail_rx, (std::vector<u8>{0x5C, 0x5D, 'G'}));
  // Read back through the protocol.
  const CardRun r = run(h, 0, read_command(sector));
  EXPECT_EQ(std::vector<u8>(r.rx.begin() + 10, r.rx.begin() + 10 + kSector), data);
  EXPECT_EQ(r.rx[1], 0x00);
}

TEST_F(MemcardProtocolTest, WritesPastTheCardEndWithFFAndStoreNothing) {
  const std::vector<u8> before = card_file(1);
  const std::vector<u8> data(kSector, 0x11);
  const CardRun r = run(h, 0, write_command(0x400, data, checksum_of(0x400, data)));
  EXPECT_EQ(r.rx.back(), 0xFF);
  EXPECT_EQ(card_file(1), before);
}

TEST_F(MemcardProtocolTest, TheIdentityCommand) {
  const CardRun r = run(h, 0, {0x81, 'S', 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(r.rx, (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  EXPECT_EQ(r.ack, acks_all_but_last(8));
}

TEST_F(MemcardProtocolTest, AbsentCardsAndUnknownCommandsAreNotAcknowledged) {
  ASSERT_EQ(memcard_rebind_path(1, ""), 0);
  EXPECT_EQ(run(h, 1, {0x81, 'R'}).ack, (std::vector<int>{0, 0}));
  const CardRun r = run(h, 0, {0x81, 'X', 0x00});
  EXPECT_EQ(r.rx, (std::vector<u8>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(r.ack, (std::vector<int>{1, 0, 0}));
  // A pad may follow a finished card exchange in the same selection.
  sio_connect_pad(0);
  const CardRun p = run(h, 0, {0x81, 'S', 0, 0, 0, 0, 0, 0, 0x01, 0x42});
  EXPECT_EQ(p.rx[9], 0x41);
}

TEST_F(MemcardProtocolTest, DeselectingInTheMiddleOfAReadEndsTheTransaction) {
  std::vector<u8> partial = read_command(0);
  partial.resize(20);
  run(h, 0, partial);
  EXPECT_EQ(sio_card_protocol_active(), 0);
  const CardRun r = run(h, 0, read_command(0));
  EXPECT_EQ(r.rx[1], 0x08);
  EXPECT_EQ(r.rx[10], 'M');
  EXPECT_EQ(r.rx.back(), 'G');
  EXPECT_EQ(card_read_summary_get(nullptr), 1u);
}

TEST_F(MemcardProtocolTest, TheReadSummaryHolds32ReadsUntilReset) {
  for (u16 i = 0; i < 33; ++i) run(h, i & 1, read_command(i));
  CardReadSummaryRecord* recs = nullptr;
  ASSERT_EQ(card_read_summary_get(&recs), 32u);
  ASSERT_NE(recs, nullptr);
  EXPECT_EQ(recs[0].sector, 0);
  EXPECT_EQ(recs[0].cmd, 'R');
  EXPECT_EQ(recs[0].bytes_sent, 128);
  EXPECT_EQ(recs[0].chk, 0x00);
  EXPECT_EQ(recs[0].first16[0], 'M');
  EXPECT_EQ(recs[31].sector, 31);
  EXPECT_EQ(recs[31].slot, 1);
  EXPECT_EQ(recs[31].seq, 31u);
  card_read_summary_set_dest(0x80100000u);
  EXPECT_EQ(recs[31].dest, 0x80100000u);
  card_read_summary_reset();
  EXPECT_EQ(card_read_summary_get(nullptr), 0u);
  run(h, 0, read_command(5));
  EXPECT_EQ(card_read_summary_get(&recs), 1u);
  EXPECT_EQ(recs[0].sector, 5);
  EXPECT_EQ(recs[0].seq, 0u);
}

TEST_F(MemcardProtocolTest, TheDataWriteWatchFindsTheStoreOfAByteReadFromTheCard) {
  // Read sector 0 up to its second data byte ("C"); the guest's DATA read arms the watch.
  std::vector<u8> partial = read_command(0);
  partial.resize(12);
  run(h, 0, partial);
  EXPECT_EQ(card_data_writes_check(0x80010000u, 0x12345600u, 4), 0) << "another value";
  EXPECT_EQ(card_data_writes_check(0x80010004u, 'C', 1), 1);
  EXPECT_EQ(card_data_writes_check(0x80010004u, 'C', 1), 0) << "disarmed";
  CardDataWriteRecord* ring = nullptr;
  u64 total = 0;
  int index = -1;
  EXPECT_EQ(card_data_writes_get(&ring, &total, &index), 1u);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(ring[0].address, 0x80010004u);
  EXPECT_EQ(ring[0].value, u32('C'));
  EXPECT_EQ(ring[0].card_state, 10);
  EXPECT_EQ(ring[0].index, 2);
  EXPECT_EQ(ring[0].width, 1);
  EXPECT_EQ(ring[0].slot, 0);
  card_data_writes_reset();
  EXPECT_EQ(card_data_writes_get(nullptr, &total, nullptr), 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(card_data_writes_check(0x80010004u, 'C', 1), 0);
  // The ring keeps the newest 4096 records.
  for (u32 i = 0; i < CARD_DATA_WRITES_CAP + 5; ++i) {
    card_data_writes_arm(u8(i), 10, 0, 0);
    card_data_writes_check(i, i, 4);
  }
  EXPECT_EQ(card_data_writes_get(&ring, &total, &index), u64(CARD_DATA_WRITES_CAP));
  EXPECT_EQ(total, CARD_DATA_WRITES_CAP + 5u);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(ring[4].seq, u64(CARD_DATA_WRITES_CAP + 4));
}

TEST_F(MemcardProtocolTest, ThePresentIsHeldOnlyWhileACardExchangeRuns) {
  EXPECT_EQ(sio_hold_present_for_card(), 0);
  const u32 ctrl = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT;
  SioHarness::write(SIO_REG_CTRL, ctrl);
  SioHarness::write(SIO_REG_DATA, 0x81);
  h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
  ASSERT_EQ(sio_card_protocol_active(), 1);
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  EXPECT_EQ(sio_hold_present_for_card(), 1) << "no progress yet, not timed out";
  SioHarness::write(SIO_REG_CTRL, 0);
  EXPECT_EQ(sio_hold_present_for_card(), 0);
}

}  // namespace
