// The CD-ROM data path on real images: a guest driver's Setloc, Setmode,
// ReadN and DMA sequence receives a file's bytes exactly as isoinfo extracts
// them; whole-sector mode on raw and cooked images; rereading a sector.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "devices/cdrom_harness.h"
#include "devices/disc_fixture.h"
#include "devices/program_output.h"

using namespace cdrom_harness;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u8>;

// Each test gets a scratch directory of its own for the output of isoinfo. The controller is one
// global machine, so a test begins with reset() on the image it needs, and TearDown hands
// cdrom_init a path where no image exists, so that the next test doesn't start on this one's disc.
class CdromData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/skarvel_cdrom_data_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
  }
  void TearDown() override {
    cdrom_init("/nonexistent/none.cue");
    // The error_code overload keeps a failed removal from throwing. gtest calls TearDown even when
    // SetUp failed, in which case tmp_ may still be empty.
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path tmp_;
};

// Waits for the next data-ready, acknowledges it and pulls the sector by DMA.
Bytes dma_next_sector() {
  run_to_raise();
  EXPECT_EQ(flags(), 1);
  // The response is drained before the acknowledgement, in the order a driver handles a data-ready
  // interrupt.
  response();
  ack();
  // Without the request bit cdrom_dma_ready() stays 0 and the loop below would end at once with
  // nothing read.
  request(0x80);
  const u32 words = cdrom_dma_sector_word_count();
  Bytes out;
  for (u32 i = 0; i < words; ++i) {
    // A sector that runs dry early gives a short result instead of invented bytes, so callers
    // check the size.
    if (!cdrom_dma_ready()) break;
    const u32 w = cdrom_dma_read();
    // A DMA word carries its first byte lowest: 0x04030201 is unpacked as 01, 02, 03, 04.
    for (int b = 0; b < 4; ++b) out.push_back(u8(w >> (8 * b)));
  }
  request(0x00);
  return out;
}

TEST_F(CdromData, DriverSequenceReceivesTheFileIsoinfoExtracts) {
  const std::string iso = disc_fixture::path("game.iso");
  const std::string listing = (tmp_ / "list.txt").string();
  ASSERT_EQ(program_output::run_to_file({"isoinfo", "-l", "-i", iso}, listing), 0);
  u32 lba = 0, size = 0;
  {
    std::ifstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("BIG.DAT;1") == std::string::npos) continue;
      const size_t bracket = line.find('[');
      // The size is the fifth blank-separated field of a listing line, and the extent's LBA is the
      // first number inside the brackets. stoul skips leading blanks and stops at the first
      // non-digit, so "[   24 00]" gives 24.
      std::istringstream fields(line.substr(0, bracket));
      std::string tok;
      for (int i = 0; i < 5; ++i) fields >> tok;
      size = u32(std::stoul(tok));
      lba = u32(std::stoul(line.substr(bracket + 1)));
    }
  }
  // Sector 16 holds the volume descriptor, so a file lies after it; a name that was not found
  // leaves 0 and fails here too.
  ASSERT_GT(lba, 16u);
  // More than 40000 bytes takes at least 20 sectors of 2048, so the loop below covers a sustained
  // stream and not just one delivery.
  ASSERT_GT(size, 40000u);
  const std::string extracted = (tmp_ / "big.dat").string();
  ASSERT_EQ(program_output::run_to_file({"isoinfo", "-i", iso, "-x", "/DATA/BIG.DAT;1"}, extracted), 0);
  const Bytes want = disc_fixture::read_bytes(extracted);
  ASSERT_EQ(want.size(), size);

  for (const char* image : {"game.iso", "game.cue", "game_cdzl.chd"}) {
    SCOPED_TRACE(image);
    reset(disc_fixture::path(image).c_str());
    setloc(lba);
    take();
    command(0x0E, {0x80});
    take();
    command(0x06);
    take();
    Bytes got;
    while (got.size() < size) {
      const Bytes sector = dma_next_sector();
      // This has to be fatal: an empty sector would add nothing to got and the loop would not end.
      ASSERT_EQ(sector.size(), 2048u);
      got.insert(got.end(), sector.begin(), sector.end());
    }
    // The last sector is delivered whole, so its tail past the file's end is cut off. A file of
    // 40001 bytes arrives as 20 sectors, 40960 bytes, of which 40001 are kept.
    got.resize(size);
    EXPECT_EQ(got, want);
    // Pause answers twice, hence the two takes.
    command(0x09);
    take();
    take();
  }
}

TEST_F(CdromData, WholeSectorModeOnRawAndCookedImages) {
  const Bytes bin = disc_fixture::read_bytes(disc_fixture::path("data.bin"));
  const Bytes iso = disc_fixture::read_bytes(disc_fixture::path("game.iso"));
  const u32 lba = 18;
  // Raw: the 2340 bytes from raw offset 12, 585 words.
  reset(disc_fixture::path("single.cue").c_str());
  command(0x0E, {0xA0});
  take();
  setloc(lba);
  take();
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);  // empty ring, whole-sector mode
  command(0x06);
  take();
  Bytes got = dma_next_sector();
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
  ASSERT_EQ(got.size(), 2340u);
  // A raw sector is 2352 bytes and starts with 12 sync bytes, which are not delivered: 12 + 2340 =
  // 2352. For LBA 18 the comparison starts at 18 * 2352 + 12 = 42348.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bin.begin() + lba * 2352 + 12));

  // Cooked: the BCD address and mode 2, eight zeros, then the user data.
  reset(disc_fixture::path("game.iso").c_str());
  command(0x0E, {0xA0});
  take();
  setloc(lba);
  take();
  command(0x06);
  take();
  got = dma_next_sector();
  ASSERT_EQ(got.size(), 2060u);  // 515 words
  // Disc addresses count from 150 sectors before LBA 0. LBA 18 becomes 168, that is 00:02:18, and
  // the header carries it as BCD 00 02 18.
  const u32 a = lba + 150;
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 12),
            (Bytes{cd_bcd(a / 4500), cd_bcd((a / 75) % 60), cd_bcd(a % 75), 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(std::equal(got.begin() + 12, got.end(), iso.begin() + lba * 2048));

  // Plain mode: 2048 bytes, 512 words.
  reset(disc_fixture::path("game.iso").c_str());
  // No Setmode follows this reset, so the count also shows that cdrom_init dropped the 0xA0 set
  // above.
  EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
}

// Init resets the mode byte to 0x20: a driver that set mode 0 (or double
// speed) reads whole 2340-byte sectors again after Init.
TEST_F(CdromData, InitSetsWholeSectorMode) {
  const Bytes bin = disc_fixture::read_bytes(disc_fixture::path("data.bin"));
  const u32 lba = 18;
  struct Case {
    const char* name;
    u8 mode;
    bool init;
    u8 mode_after;
    size_t bytes;
    u32 offset;  // of the delivered bytes in the raw sector
  };
  // User data starts 24 bytes into a raw mode 2 sector, after 12 bytes of sync, 4 of header and 8
  // of subheader; whole-sector reads start right after the sync.
  const Case cases[] = {
      {"Setmode 0: user data only", 0x00, false, 0x00, 2048, 24},
      {"Setmode 0 then Init", 0x00, true, 0x20, 2340, 12},
      {"Setmode 0x80 then Init: single speed too", 0x80, true, 0x20, 2340, 12},
      {"Setmode 0xA0 then Init", 0xA0, true, 0x20, 2340, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(disc_fixture::path("single.cue").c_str());
    command(0x0E, {c.mode});
    take();
    if (c.init) {
      command(0x0A);
      // Init answers with INT3 first and INT2 on completion; both must be taken before the next
      // command's response can be.
      EXPECT_EQ(take().irq, 3);
      EXPECT_EQ(take().irq, 2);
    }
    command(0x0F);  // Getparam: status, mode, 0, file, channel
    const Reply param = take();
    ASSERT_GE(param.bytes.size(), 2u);
    EXPECT_EQ(param.bytes[1], c.mode_after);
    setloc(lba);
    take();
    command(0x06);
    take();
    const Bytes got = dma_next_sector();
    // Fatal, because a longer result would make the comparison run over the wrong span of the
    // image.
    ASSERT_EQ(got.size(), c.bytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bin.begin() + lba * 2352 + c.offset));
    command(0x09);
    take();
    take();
  }
}

TEST_F(CdromData, RequestBitRereadsTheSectorAndGatesTheFifo) {
  const Bytes iso = disc_fixture::read_bytes(disc_fixture::path("game.iso"));
  reset(disc_fixture::path("game.iso").c_str());
  command(0x0E, {0x80});
  take();
  setloc(16);
  take();
  command(0x06);
  take();
  run_to_raise();
  response();
  ack();
  // Request bit clear: the port reads 0 and shows no data.
  EXPECT_EQ(read_port(0) & 0x40, 0);
  EXPECT_EQ(read_port(2), 0);
  EXPECT_EQ(cdrom_dma_ready(), 0);
  request(0x80);
  EXPECT_EQ(read_port(0) & 0x40, 0x40);
  Bytes first;
  for (int i = 0; i < 8; ++i) first.push_back(read_port(2));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), iso.begin() + 16 * 2048));
  // Dropping and setting the request bit rewinds to the sector's first byte. Eight bytes were
  // already read, yet the second pass gets the full 2048 from the start instead of going on at
  // byte 8.
  request(0x00);
  request(0x80);
  Bytes again;
  for (int i = 0; i < 2048; ++i) again.push_back(read_port(2));
  EXPECT_TRUE(std::equal(again.begin(), again.end(), iso.begin() + 16 * 2048));
  EXPECT_EQ(read_port(0) & 0x40, 0);  // exhausted
  EXPECT_EQ(read_port(2), 0);
  EXPECT_EQ(cdrom_dma_read(), 0u);
}

TEST_F(CdromData, UnreadableSectorsArriveAsZeros) {
  reset(disc_fixture::path("game.iso").c_str());
  command(0x0E, {0x80});
  take();
  setloc(100000);  // past the end
  take();
  command(0x06);
  take();
  // The drive still raises data-ready for such a sector and counts it as delivered, so a driver
  // waiting for it does not hang.
  const Bytes got = dma_next_sector();
  EXPECT_EQ(got, Bytes(2048, 0));
  EXPECT_EQ(cdrom_get_delivered_lba(), 100000);
}

}  // namespace
