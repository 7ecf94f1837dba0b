// The guest-range digest check on a booted machine, against Python's hashlib
// over the same RAM bytes: chunk edges, several ranges in order, empty
// ranges, and every refusal (reversed range, wrong text, missing arguments).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"
#include "mods/mod_resident_packs.h"
#include "mods/mod_services.h"
#include "support/guest_machine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kRamBase = 0x80000000u;

class ResidentGuestRangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    for (u32 i = 0; i < 0x4000; ++i) psx_mod_write_byte(kRamBase + 0x10000 + i, u8(i * 31 + (i >> 7)));
  }

  // hashlib's digest over the RAM bytes of the ranges (physical offsets).
  std::string hashlib_digest(const std::vector<GuestRange>& ranges) {
    const std::string ram = dir.str("ram.bin");
    FILE* f = std::fopen(ram.c_str(), "wb");
    std::fwrite(memory_get_ram_ptr(), 1, 0x200000, f);
    std::fclose(f);
    std::vector<std::string> args{SKARVEL_PYTHON3, "-c",
                                  "import hashlib,sys\n"
                                  "r=open(sys.argv[1],'rb').read()\n"
                                  "h=hashlib.sha256()\n"
                                  "for a in sys.argv[2:]:\n"
                                  "  s,e=(int(x,16)&0x1fffffff for x in a.split(':'))\n"
                                  "  h.update(r[s:e])\n"
                                  "print(h.hexdigest(),end='')\n",
                                  ram};
    for (const GuestRange& g : ranges) {
      char a[32];
      std::snprintf(a, sizeof a, "%x:%x", g.start, g.end);
      args.push_back(a);
    }
    const std::string out = dir.str("digest.txt");
    if (test_files::run_program(args, out) != 0) return "python failed";
    return test_files::read_text(out);
  }

  GuestMachine m;
  test_support::TempDir dir{"resident-guest"};
};

TEST_F(ResidentGuestRangesTest, AgreesWithHashlibOverTheSameBytes) {
  const u32 a = kRamBase + 0x10000;
  const std::vector<std::vector<GuestRange>> rows = {
      {{a, a + 1}},
      {{a, a + 255}},
      {{a, a + 256}},  // exactly one chunk
      {{a, a + 257}},  // one byte into the next
      {{a + 3, a + 0x3FFD}},
      {{a + 0x2000, a + 0x2100}, {a, a + 0x10}},  // ranges in the given order
      {{a, a}, {a + 5, a + 9}},                   // an empty range adds nothing
      {{a, a}},
  };
  for (const std::vector<GuestRange>& ranges : rows) {
    const std::string digest = hashlib_digest(ranges);
    ASSERT_EQ(digest.size(), 64u) << digest;
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges.data(), u32(ranges.size()), digest.c_str()), 1)
        << std::hex << ranges[0].start << ".." << ranges[0].end;
    std::string changed = digest;
    changed[63] = changed[63] == '0' ? '1' : '0';
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges.data(), u32(ranges.size()), changed.c_str()), 0);
  }
  // The guest changing one byte changes the answer.
  const std::vector<GuestRange> one{{a, a + 0x100}};
  const std::string before = hashlib_digest(one);
  psx_mod_write_byte(a + 0xFF, u8(psx_mod_read_byte(a + 0xFF) ^ 1));
  EXPECT_EQ(psx_resident_guest_ranges_match(one.data(), 1, before.c_str()), 0);
}

TEST_F(ResidentGuestRangesTest, RefusesMalformedQuestions) {
  const u32 a = kRamBase + 0x10000;
  const std::vector<GuestRange> good{{a, a + 64}};
  const std::string digest = hashlib_digest(good);
  ASSERT_EQ(psx_resident_guest_ranges_match(good.data(), 1, digest.c_str()), 1);

  std::string upper = digest;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string rows[] = {upper, digest.substr(0, 63), digest + "0", digest + " ", ""};
  for (const std::string& text : rows) {
    EXPECT_EQ(psx_resident_guest_ranges_match(good.data(), 1, text.c_str()), 0) << text;
  }
  EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 1, digest.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(good.data(), 0, digest.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(good.data(), 1, nullptr), 0);
  // A range ending one byte before it starts, even after a sound one.
  const std::vector<GuestRange> reversed{{a, a + 64}, {a + 10, a + 9}};
  EXPECT_EQ(psx_resident_guest_ranges_match(reversed.data(), 2, digest.c_str()), 0);
}

}  // namespace
