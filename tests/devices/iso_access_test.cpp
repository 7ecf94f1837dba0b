// The mounted-disc layer: a pass-through to the image reader on real images,
// and the mod runtime's extents, audio table and patches through a fake.
#include "devices/cdrom/iso_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/cdrom/cd_bcd.h"
#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"

namespace {

// ---- fake mod runtime ----
struct FakeMods {
  // Zero means that no extent is appended, so an extent can never start at sector 0 in this fake.
  u32 extent_start = 0;
  u32 extent_count = 0;
  std::vector<u32> table;  // start LBAs of table tracks 2..N, then the lead-out
  s32 redirect_to = -1;    // table sectors: read this stock LBA instead
  int patch_calls = 0;
  int extent_calls = 0;
  u32 last_patch_lba = 0, last_patch_len = 0;
  // -1 until the first patch, then 1 for a raw sector and 0 for user data.
  int last_patch_raw = -1;
};
// Global because the provider is a set of plain functions without a context argument. SetUp resets
// it for each test.
FakeMods g_fake;

// The size is the track count by a coincidence that must hold: the table leaves out track 1 but
// adds the lead-out. Four entries mean tracks 1 to 4.
s32 fake_cdda_track_count() { return g_fake.table.empty() ? 0 : s32(g_fake.table.size()); }
// Track 0 asks for the lead-out. With {1000, 1200, 1400, 1600}, track 2 gives 1000, track 4 gives
// 1400, and track 5 would reach the lead-out's slot and gives 0. The empty check comes first
// because size() - 1 would wrap around.
u32 fake_cdda_track_start(s32 t) {
  if (g_fake.table.empty()) return 0;
  if (t == 0) return g_fake.table.back();
  if (t >= 2 && size_t(t - 2) < g_fake.table.size() - 1) return g_fake.table[size_t(t - 2)];
  return 0;
}
u32 fake_extent_start() { return g_fake.extent_start; }
// The disc grows to the extent's end but never shrinks. With 81 stock sectors, an extent of 20 at
// 381 gives 401.
u32 fake_sector_count(u32 stock) {
  const u32 end = g_fake.extent_start + g_fake.extent_count;
  return g_fake.extent_start && end > stock ? end : stock;
}
// Records its arguments and flips bits of the first byte only. Since it is an XOR, patching a
// sector twice would restore the byte, so a doubled call fails the tests as a missing one does.
void fake_patch(u32 lba, int raw, u8* sector, u32 length) {
  ++g_fake.patch_calls;
  g_fake.last_patch_lba = lba;
  g_fake.last_patch_raw = raw;
  g_fake.last_patch_len = length;
  sector[0] ^= 0x5A;
}
// Returns 0 for a sector outside the table, 1 when it filled the buffer, and 2 when the caller
// should read the stock sector stored in *stock. The lead-out itself is outside: 1599 is served,
// 1600 is not.
int fake_read_cdda(u32 lba, u8* dst, u32, s32* stock) {
  if (g_fake.table.empty() || lba < g_fake.table.front() || lba >= g_fake.table.back()) return 0;
  if (g_fake.redirect_to >= 0) {
    *stock = g_fake.redirect_to;
    return 2;
  }
  std::memset(dst, 0x33, ISO_RAW_BYTES);
  return 1;
}
// Counts the call before any check, so a test can tell that the layer never asked.
int fake_read_extent(u32 lba, int raw, u8* dst, u32) {
  ++g_fake.extent_calls;
  if (!g_fake.extent_start || lba < g_fake.extent_start || lba >= g_fake.extent_start + g_fake.extent_count) return 0;
  // The stored 2336 bytes carry the LBA's low byte; the header is the layer's.
  if (raw) {
    // Filler that is neither sync nor header, so the test sees whether the layer writes all 16
    // bytes itself.
    std::memset(dst, 0xEE, 16);
    std::memset(dst + 16, u8(lba), ISO_RAW_BYTES - 16);
  } else {
    std::memset(dst, u8(lba), ISO_USER_BYTES);
  }
  return 1;
}
// Filled by position, so the order must follow the members of IsoModProvider.
const IsoModProvider kFake = {fake_cdda_track_count, fake_cdda_track_start, fake_extent_start, fake_sector_count,
                              fake_patch,            fake_read_cdda,        fake_read_extent};

class IsoAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
    g_fake = FakeMods{};
  }
  // The provider outlives a disc handle, so it is removed here; otherwise the test without mods
  // would depend on the order of the tests.
  void TearDown() override { iso_set_mod_provider(nullptr); }
  // The check here does not stop the test, so callers assert the handle again before using it.
  // They also close it.
  IsoDisc* open(const char* name) {
    IsoDisc* d = iso_open(disc_fixture::path(name).c_str());
    EXPECT_NE(d, nullptr) << name;
    return d;
  }
};

TEST_F(IsoAccess, WithoutModsEveryAnswerIsTheReaders) {
  const char* names[] = {"game.cue", "game.iso", "game_none.chd", "game_cdzl.chd"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(disc_fixture::path(name)));
    IsoDisc* d = open(name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iso_sector_count(d), r.GetSectorCount());
    EXPECT_EQ(iso_cdda_sector_count(d), r.GetSectorCount());
    EXPECT_EQ(iso_track_count(d), r.TrackCount());
    EXPECT_EQ(iso_cdda_track_count(d), r.TrackCount());
    // Runs from track 0 to one past the last, so the answers for tracks that do not exist must
    // agree too.
    for (s32 t = 0; t <= s32(r.TrackCount()) + 1; ++t) {
      EXPECT_EQ(iso_track_start_lba(d, t), r.TrackStartLBA(t)) << t;
      EXPECT_EQ(iso_track_pregap_lba(d, t), r.TrackPregapLBA(t)) << t;
      EXPECT_EQ(iso_track_is_audio(d, t), r.TrackIsAudio(t) ? 1 : 0) << t;
      EXPECT_EQ(iso_cdda_track_start_lba(d, t), r.TrackStartLBA(t)) << t;
      EXPECT_EQ(iso_cdda_track_pregap_lba(d, t), r.TrackPregapLBA(t)) << t;
      EXPECT_EQ(iso_cdda_track_is_audio(d, t), r.TrackIsAudio(t) ? 1 : 0) << t;
    }
    std::vector<u8> a(ISO_RAW_BYTES), b(ISO_RAW_BYTES);
    // Sectors 0 to 40 are read one by one, then every 37th: 77, 114 and so on.
    for (u32 lba = 0; lba <= r.GetSectorCount(); lba += (lba < 40 ? 1 : 37)) {
      const bool ok = r.ReadSector(lba, b.data());
      ASSERT_EQ(iso_read_sector(d, lba, a.data(), ISO_USER_BYTES), ok ? 1 : 0) << lba;
      if (ok) {
        ASSERT_EQ(std::memcmp(a.data(), b.data(), ISO_USER_BYTES), 0) << lba;
      }
      const bool raw_ok = r.ReadRawSector(lba, b.data());
      ASSERT_EQ(iso_read_raw_sector(d, lba, a.data(), ISO_RAW_BYTES), raw_ok ? 1 : 0) << lba;
      if (raw_ok) {
        ASSERT_EQ(a, b) << lba;
      }
      // Without an audio table a CD audio read must act like a raw read, down to failing on the
      // cooked image.
      ASSERT_EQ(iso_read_cdda_sector(d, lba, a.data(), ISO_RAW_BYTES), raw_ok ? 1 : 0) << lba;
      if (raw_ok) {
        ASSERT_EQ(a, b) << lba;
      }
    }
    iso_close(d);
  }
}

TEST_F(IsoAccess, RefusalsLeaveTheBufferAndTheProviderAlone) {
  ASSERT_EQ(iso_set_mod_provider(&kFake), 1);
  IsoDisc* d = open("game.cue");
  ASSERT_NE(d, nullptr);
  struct Case {
    const char* what;
    // The three read functions share one signature, so one table can hold each at its exact
    // minimum length and one byte below.
    int (*fn)(IsoDisc*, u32, u8*, u32);
    u32 length;
    bool null_disc, null_dst;
    int result;
  } cases[] = {
      {"user 2047", iso_read_sector, 2047, false, false, 0},
      {"user 2048", iso_read_sector, 2048, false, false, 1},
      {"raw 2351", iso_read_raw_sector, 2351, false, false, 0},
      {"raw 2352", iso_read_raw_sector, 2352, false, false, 1},
      {"cdda 2351", iso_read_cdda_sector, 2351, false, false, 0},
      {"cdda 2352", iso_read_cdda_sector, 2352, false, false, 1},
      {"user null disc", iso_read_sector, 2048, true, false, 0},
      {"raw null dst", iso_read_raw_sector, 2352, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_fake.extent_calls = g_fake.patch_calls = 0;
    // A known fill shows any byte written by a refused read.
    std::vector<u8> buf(ISO_RAW_BYTES, 0xC7);
    EXPECT_EQ(c.fn(c.null_disc ? nullptr : d, 16, c.null_dst ? nullptr : buf.data(), c.length), c.result);
    if (c.result == 0) {
      // Arguments must be checked before the provider is asked, not after.
      EXPECT_EQ(g_fake.extent_calls, 0);
      EXPECT_EQ(g_fake.patch_calls, 0);
      EXPECT_EQ(buf, std::vector<u8>(ISO_RAW_BYTES, 0xC7));
    }
  }
  iso_close(d);
  // A null handle: no sectors, one track, zeros for track queries.
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_track_count(nullptr), 1u);
  EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
  EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
  EXPECT_EQ(iso_open("/nonexistent/disc.cue"), nullptr);
  EXPECT_EQ(iso_open(nullptr), nullptr);
  iso_close(nullptr);
  IsoModProvider partial = kFake;
  // A provider lacking even one function is refused as a whole.
  partial.read_disc_extent = nullptr;
  EXPECT_EQ(iso_set_mod_provider(&partial), 0);
}

TEST_F(IsoAccess, RawReadOfACookedImageFails) {
  IsoDisc* d = open("game.iso");
  ASSERT_NE(d, nullptr);
  std::vector<u8> buf(ISO_RAW_BYTES);
  // A cooked image stores 2048 bytes a sector, without sync or header, so there is nothing raw to
  // return. The buffer is large enough, so length is not the cause.
  EXPECT_EQ(iso_read_raw_sector(d, 16, buf.data(), ISO_RAW_BYTES), 0);
  EXPECT_EQ(iso_read_cdda_sector(d, 16, buf.data(), ISO_RAW_BYTES), 0);
  EXPECT_EQ(iso_read_sector(d, 16, buf.data(), ISO_USER_BYTES), 1);
  iso_close(d);
}

TEST_F(IsoAccess, AppendedExtentIsOneMoreDataTrackWithPressedHeaders) {
  ASSERT_EQ(iso_set_mod_provider(&kFake), 1);
  IsoDisc* d = open("single.cue");
  ASSERT_NE(d, nullptr);
  // Taken before the extent is set, since the count includes the extent afterwards.
  const u32 stock = iso_sector_count(d);
  g_fake.extent_start = stock + 300;  // past 99:59:74 would not fit BCD; this does
  g_fake.extent_count = 20;
  const u32 e = g_fake.extent_start;
  EXPECT_EQ(iso_track_count(d), 2u);
  EXPECT_EQ(iso_track_start_lba(d, 2), e);
  EXPECT_EQ(iso_track_pregap_lba(d, 2), e);
  EXPECT_EQ(iso_track_is_audio(d, 2), 0);
  EXPECT_EQ(iso_track_start_lba(d, 1), 0u);
  EXPECT_EQ(iso_sector_count(d), e + 20);

  std::vector<u8> raw(ISO_RAW_BYTES);
  // The last sector of the extent, 19 behind its start.
  const u32 lba = e + 19;
  ASSERT_EQ(iso_read_raw_sector(d, lba, raw.data(), raw.size()), 1);
  const u8 sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(std::memcmp(raw.data() + 1, sync + 1, 11), 0);  // byte 0 carries the fake's patch
  u8 msf[3];
  // Header addresses count from two seconds before LBA 0, hence the 150. With 81 stock sectors,
  // LBA 400 becomes 550, which is 00:07:25.
  cd_sectors_to_bcd_msf(lba + 150, msf);
  EXPECT_EQ(raw[12], msf[0]);
  EXPECT_EQ(raw[13], msf[1]);
  EXPECT_EQ(raw[14], msf[2]);
  EXPECT_EQ(raw[15], 2);
  // Patches come last, in raw coordinates: byte 0 flipped by the fake.
  EXPECT_EQ(raw[0], 0x5A);
  EXPECT_EQ(g_fake.last_patch_raw, 1);
  EXPECT_EQ(g_fake.last_patch_len, ISO_RAW_BYTES);
  EXPECT_EQ(raw[16], u8(lba));

  std::vector<u8> user(ISO_USER_BYTES);
  ASSERT_EQ(iso_read_sector(d, e, user.data(), user.size()), 1);
  // The fake fills the sector with the LBA's low byte, and only byte 0 is patched. For an extent
  // at 381 that is 0x7D, patched to 0x27.
  EXPECT_EQ(user[0], u8(e) ^ 0x5A);
  EXPECT_EQ(user[1], u8(e));
  EXPECT_EQ(g_fake.last_patch_raw, 0);
  EXPECT_EQ(g_fake.last_patch_len, ISO_USER_BYTES);
  EXPECT_EQ(g_fake.last_patch_lba, e);
  // The first sector behind the extent and the gap before it read as failures.
  g_fake.patch_calls = 0;
  EXPECT_EQ(iso_read_sector(d, e + 20, user.data(), user.size()), 0);
  // The first of the 300 sectors between the stock disc and the extent, which belong to neither.
  EXPECT_EQ(iso_read_sector(d, stock, user.data(), user.size()), 0);
  EXPECT_EQ(g_fake.patch_calls, 0);
  iso_close(d);
}

TEST_F(IsoAccess, AudioTableReplacesTheStockListAndIsNeverPatched) {
  ASSERT_EQ(iso_set_mod_provider(&kFake), 1);
  IsoDisc* d = open("game.cue");
  ASSERT_NE(d, nullptr);
  // Three audio entries: tracks 2..4, lead-out 1600.
  g_fake.table = {1000, 1200, 1400, 1600};
  const u32 n = 4;
  EXPECT_EQ(iso_cdda_track_count(d), n);
  // Track 0 must answer 0 although the provider gives the lead-out for it; the lead-out shows up
  // as the sector count instead.
  struct Row {
    s32 track;
    int audio;
    u32 start;
  } rows[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 1000}, {3, 1, 1200}, {4, 1, 1400}, {5, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.track);
    EXPECT_EQ(iso_cdda_track_is_audio(d, r.track), r.audio);
    EXPECT_EQ(iso_cdda_track_start_lba(d, r.track), r.start);
    // The table holds no pregaps, so both positions are the same.
    EXPECT_EQ(iso_cdda_track_pregap_lba(d, r.track), r.start);
  }
  EXPECT_EQ(iso_cdda_sector_count(d), 1600u);
  // The data view keeps the stock tracks.
  EXPECT_EQ(iso_track_count(d), 3u);

  std::vector<u8> buf(ISO_RAW_BYTES);
  g_fake.patch_calls = 0;
  ASSERT_EQ(iso_read_cdda_sector(d, 1000, buf.data(), buf.size()), 1);
  // Byte 0 is compared as well, so a patch on CD audio would show here.
  EXPECT_EQ(buf, std::vector<u8>(ISO_RAW_BYTES, 0x33));
  EXPECT_EQ(iso_read_cdda_sector(d, 1600, buf.data(), buf.size()), 0);
  EXPECT_EQ(iso_read_cdda_sector(d, 999, buf.data(), buf.size()), 0);

  PS1::ISOReader r;
  ASSERT_TRUE(r.Open(disc_fixture::path("game.cue")));
  const u32 audio_lba = r.TrackStartLBA(2) + 10;
  std::vector<u8> want(ISO_RAW_BYTES);
  ASSERT_TRUE(r.ReadRawSector(audio_lba, want.data()));
  g_fake.redirect_to = s32(audio_lba);
  // The table sector 1599 must now return the stock sector that the reader fetched directly.
  ASSERT_EQ(iso_read_cdda_sector(d, 1599, buf.data(), buf.size()), 1);
  EXPECT_EQ(buf, want);
  EXPECT_EQ(g_fake.patch_calls, 0);
  iso_close(d);
}

}  // namespace
