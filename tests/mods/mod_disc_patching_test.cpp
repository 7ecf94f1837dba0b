// The committed plan's disc writes and overlays as the drive reads sectors
// through the mounted-disc layer: on the cooked ISO and the raw Mode 2 BIN of
// one volume, across sector edges, and after a failing guard.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/cdrom/iso_access.h"
#include "mods/mod_disc_extensions.h"
#include "mods/mod_disc_test_support.h"

namespace {

using namespace TrelvanV4;
using namespace mod_disc_test;

class ModDiscPatching : public testing::Test {
 protected:
  void TearDown() override {
    if (disc_) iso_close(disc_);
    ModDiscState::reset();
  }
  // Mounts `image` with patches visible to the reader.
  IsoDisc* mount(const std::string& image) {
    state_.reset();  // before the next state is set up: its end resets the runtime
    state_ = std::make_unique<ModDiscState>(fixture(image));
    mod_runtime_state().disc_patches_enabled = true;
    disc_ = iso_open(fixture(image).c_str());
    EXPECT_NE(disc_, nullptr);
    return disc_;
  }
  std::vector<uint8_t> user(uint32_t lba) {
    std::vector<uint8_t> out(2048);
    EXPECT_EQ(iso_read_sector(disc_, lba, out.data(), 2048), 1);
    return out;
  }
  std::vector<uint8_t> raw(uint32_t lba) {
    std::vector<uint8_t> out(2352);
    EXPECT_EQ(iso_read_raw_sector(disc_, lba, out.data(), 2352), 1);
    return out;
  }

  std::unique_ptr<ModDiscState> state_;
  IsoDisc* disc_ = nullptr;
  const std::vector<uint8_t> iso_ = read_bytes(fixture("game.iso"));
  const std::vector<uint8_t> bin_ = read_bytes(fixture("game.bin"));

  std::vector<uint8_t> iso_bytes(uint64_t at, size_t n) const {
    return std::vector<uint8_t>(iso_.begin() + ptrdiff_t(at), iso_.begin() + ptrdiff_t(at + n));
  }
  std::vector<uint8_t> bin_bytes(uint64_t at, size_t n) const {
    return std::vector<uint8_t>(bin_.begin() + ptrdiff_t(at), bin_.begin() + ptrdiff_t(at + n));
  }
};

TEST_F(ModDiscPatching, AUserWriteOnTheCookedImageAndARawWriteOnTheBin) {
  // Cooked: sector 16's volume identifier area.
  mount("game.iso");
  const uint64_t at = 16 * 2048 + 40;
  commit_disc_plan({disc_write(MOD_PATCH_DISC_USER, at, iso_bytes(at, 3), {'M', 'O', 'D'})});
  std::vector<uint8_t> want = iso_bytes(16 * 2048, 2048);
  std::memcpy(want.data() + 40, "MOD", 3);
  EXPECT_EQ(user(16), want);
  EXPECT_EQ(user(17), iso_bytes(17 * 2048, 2048));

  // Raw: the sector header itself can be rewritten in raw space.
  iso_close(disc_);
  mount("game.cue");
  const uint64_t raw_at = 20 * 2352 + 12;
  commit_disc_plan({disc_write(MOD_PATCH_DISC_RAW, raw_at, bin_bytes(raw_at, 2), {0xAB, 0xCD})});
  std::vector<uint8_t> want_raw = bin_bytes(20 * 2352, 2352);
  want_raw[12] = 0xAB;
  want_raw[13] = 0xCD;
  EXPECT_EQ(raw(20), want_raw);
  EXPECT_EQ(raw(21), bin_bytes(21 * 2352, 2352));
  // A raw write is not seen by a cooked read: that pass is in user space.
  EXPECT_EQ(user(20), iso_bytes(20 * 2048, 2048));
}

TEST_F(ModDiscPatching, AForm1RawSectorAlsoGetsItsUserPassAndNoOtherSectorKindDoes) {
  mount("game.cue");
  const uint64_t at = 18 * 2048 + 100;
  commit_disc_plan({disc_write(MOD_PATCH_DISC_USER, at, iso_bytes(at, 2), {0x11, 0x22})},
                   {disc_overlay(MOD_PATCH_DISC_USER, 18 * 2048 + 2040, std::vector<uint8_t>(8, 0x77))});
  std::vector<uint8_t> want = bin_bytes(18 * 2352, 2352);
  want[24 + 100] = 0x11;
  want[24 + 101] = 0x22;
  std::fill(want.begin() + 24 + 2040, want.begin() + 24 + 2048, 0x77);
  EXPECT_EQ(raw(18), want);
  std::vector<uint8_t> want_user(want.begin() + 24, want.begin() + 24 + 2048);
  EXPECT_EQ(user(18), want_user);

  // The same bytes in buffers of other sector kinds: no user pass.
  struct Row {
    const char* name;
    size_t change_at;
    uint8_t value;
    uint32_t length;
    bool user_pass;
  };
  const Row rows[] = {
      {"Form 1", 18, 0x08, 2352, true},
      {"Form 1 in a buffer just long enough", 18, 0x08, 2072, true},
      {"a buffer one byte short of the user area", 18, 0x08, 2071, false},
      {"Form 2", 18, 0x28, 2352, false},
      {"Mode 1", 15, 0x01, 2352, false},
      {"mode 0", 15, 0x00, 2352, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> buffer = bin_bytes(18 * 2352, 2352);
    buffer[row.change_at] = row.value;
    const std::vector<uint8_t> before = buffer;
    mod_runtime_patch_disc_sector(18, 1, buffer.data(), row.length);
    EXPECT_EQ(buffer[24 + 100], row.user_pass ? 0x11 : before[24 + 100]);
    EXPECT_EQ(buffer[24 + 2047], row.user_pass ? 0x77 : before[24 + 2047]);
  }
  EXPECT_FALSE(mod_runtime_state().disc_plan_rejected);
}

TEST_F(ModDiscPatching, WritesAcrossASectorEdgeNeverApplyAndOverlaysLandInParts) {
  mount("game.iso");
  const uint64_t edge = 21 * 2048;
  // The spanning write's guard is wrong on purpose: it is never checked.
  std::vector<uint8_t> overlay(2048 + 20);
  for (size_t i = 0; i < overlay.size(); ++i) overlay[i] = uint8_t(0xC0 ^ i);
  commit_disc_plan(
      {disc_write(MOD_PATCH_DISC_USER, edge - 2, {1, 2, 3, 4}, {9, 9, 9, 9}),
       disc_write(MOD_PATCH_DISC_USER, edge - 4, iso_bytes(edge - 4, 2), {0xEE, 0xEF}),  // the last bytes inside
       disc_write(MOD_PATCH_DISC_USER, edge, iso_bytes(edge, 1), {0xE0})},               // the first byte of the next
      {disc_overlay(MOD_PATCH_DISC_USER, 22 * 2048 - 10, overlay)});                     // sectors 21, 22 and 23
  std::vector<uint8_t> s20 = iso_bytes(20 * 2048, 2048), s21 = iso_bytes(21 * 2048, 2048),
                       s22(overlay.begin() + 10, overlay.begin() + 2058), s23 = iso_bytes(23 * 2048, 2048);
  s20[2044] = 0xEE;
  s20[2045] = 0xEF;
  s21[0] = 0xE0;
  std::copy(overlay.begin(), overlay.begin() + 10, s21.begin() + 2038);
  std::copy(overlay.begin() + 2058, overlay.end(), s23.begin());
  EXPECT_EQ(user(20), s20);
  EXPECT_EQ(user(21), s21);
  EXPECT_EQ(user(22), s22);
  EXPECT_EQ(user(23), s23);
  EXPECT_EQ(user(24), iso_bytes(24 * 2048, 2048));
  EXPECT_FALSE(mod_runtime_state().disc_plan_rejected);
}

TEST_F(ModDiscPatching, SparseFieldsAndPlanOrder) {
  mount("game.iso");
  const uint64_t at = 19 * 2048 + 8;
  ModResolution::Write sparse = disc_write(MOD_PATCH_DISC_USER, at, iso_bytes(at, 8), {});
  sparse.fields = {{1, {0xA1, 0xA2}}, {6, {0xA6}}};
  // A later write at the same place wins.
  commit_disc_plan({sparse, disc_write(MOD_PATCH_DISC_USER, at + 2, iso_bytes(at + 2, 1), {0xB2})});
  std::vector<uint8_t> want = iso_bytes(19 * 2048, 2048);
  want[8 + 1] = 0xA1;
  want[8 + 2] = 0xB2;
  want[8 + 6] = 0xA6;
  EXPECT_EQ(user(19), want);
}

TEST_F(ModDiscPatching, NothingIsPatchedBeforeTheReaderMaySeeModsOrWithoutAPlan) {
  mount("game.iso");
  const uint64_t at = 17 * 2048;
  commit_disc_plan({disc_write(MOD_PATCH_DISC_USER, at, iso_bytes(at, 1), {0x5A})});
  mod_runtime_state().disc_patches_enabled = false;
  EXPECT_EQ(user(17), iso_bytes(at, 2048));
  mod_runtime_state().disc_patches_enabled = true;
  EXPECT_EQ(user(17)[0], 0x5A);
  mod_runtime_state().initialized = false;
  EXPECT_EQ(user(17), iso_bytes(at, 2048));
  mod_runtime_state().initialized = true;
  // Null buffers and zero lengths are passed by.
  mod_runtime_patch_disc_sector(17, 0, nullptr, 2048);
  std::vector<uint8_t> buffer = iso_bytes(at, 2048);
  mod_runtime_patch_disc_sector(17, 0, buffer.data(), 0);
  EXPECT_EQ(buffer, iso_bytes(at, 2048));
}

TEST_F(ModDiscPatching, AFailedGuardIsReportedOnceAndEndsAllPatching) {
  mount("game.cue");
  const uint64_t bad = 22 * 2048 + 7;
  std::vector<uint8_t> wrong = iso_bytes(bad, 3);
  wrong[2] ^= 0xFF;
  commit_disc_plan({disc_write(MOD_PATCH_DISC_USER, 22 * 2048, iso_bytes(22 * 2048, 1), {0x01}),
                    disc_write(MOD_PATCH_DISC_USER, bad, wrong, {0, 0, 0}),
                    disc_write(MOD_PATCH_DISC_USER, 23 * 2048, iso_bytes(23 * 2048, 1), {0x02})});
  testing::internal::CaptureStderr();
  // Sector 22's good write is not applied either: its pass is refused whole.
  EXPECT_EQ(raw(22), bin_bytes(22 * 2352, 2352));
  EXPECT_EQ(user(23), iso_bytes(23 * 2048, 2048));
  EXPECT_EQ(raw(22), bin_bytes(22 * 2352, 2352));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("trelvan: disc mod plan ") + kFingerprint +
                " rejected at LBA 22+9 (expected-byte guard failed; disc overlay disabled)\n");
  EXPECT_TRUE(mod_runtime_state().disc_plan_rejected);
  uint32_t size = 0;
  EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", nullptr, 0, &size), 0);
}

}  // namespace
