// IPS, IPS32 and BPS patches written by the project's own writer of the
// published formats (CRCs from zlib), applied through ips_apply, bps_apply and
// the rom_patch_apply router; refusals leave nothing allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/rom_patch.h"
#include "launcher/rom_patch_cases.h"
#include "support/bps_writer.h"
#include "support/temp_dir.h"

namespace {

using rom_patch_cases::Case;
using test_support::TempDir;

using ApplyFn = int (*)(const u8*, size_t, const u8*, size_t, u8**, size_t*);

void expect_row(ApplyFn apply, const Case& c, const std::vector<u8>& patch) {
  u8* out = reinterpret_cast<u8*>(1);  // must be replaced either way
  size_t size = 99;
  const int ok = apply(c.source.data(), c.source.size(), patch.data(), patch.size(), &out, &size);
  ASSERT_EQ(ok, c.ok ? 1 : 0) << c.name;
  if (!c.ok) {
    EXPECT_EQ(out, nullptr) << c.name;
    EXPECT_EQ(size, 0u) << c.name;
    return;
  }
  ASSERT_NE(out, nullptr) << c.name;
  EXPECT_EQ(std::vector<u8>(out, out + size), c.expected) << c.name;
  std::free(out);
}

TEST(RomPatch, IpsTable) {
  TempDir dir;
  for (const Case& c : rom_patch_cases::ips_cases()) {
    const std::vector<u8> patch = rom_patch_cases::write_patch(c.json, dir.path());
    ASSERT_FALSE(patch.empty()) << c.name;
    expect_row(ips_apply, c, patch);
    expect_row(rom_patch_apply, c, patch);
  }
}

TEST(RomPatch, BpsTable) {
  TempDir dir;
  for (const Case& c : rom_patch_cases::bps_cases()) {
    const std::vector<u8> patch = rom_patch_cases::write_patch(c.json, dir.path());
    ASSERT_FALSE(patch.empty()) << c.name;
    expect_row(bps_apply, c, patch);
    expect_row(rom_patch_apply, c, patch);
    // The IPS applier never takes a BPS patch.
    expect_row(ips_apply, Case{c.name + " as IPS", c.json, c.source, false, {}}, patch);
  }
}

// Targets of 2 MiB and more are written into huge-page memory: the sizes
// around that edge and one past several huge pages (the allocation rounded
// up) come out whole, and a refusal at that size frees and reports nothing.
TEST(RomPatch, BpsLargeTargetsAroundTheHugePageEdge) {
  constexpr size_t kHuge = size_t(2) << 20;
  constexpr size_t kFresh = 16;
  // The source read up to the last kFresh bytes, which the patch carries.
  auto writer_for = [](size_t size, const std::vector<u8>& target) {
    test_support::BpsWriter w(size, size);
    w.action(test_support::kBpsSourceRead, size - kFresh);
    w.action(test_support::kBpsTargetRead, kFresh);
    for (size_t i = size - kFresh; i < size; ++i) w.byte(target[i]);
    return w;
  };
  for (size_t size : {kHuge - 1, kHuge, kHuge + 1, 5 * kHuge + 3}) {
    std::vector<u8> source(size);
    for (size_t i = 0; i < size; ++i) source[i] = u8(i * 7 + (i >> 11));
    std::vector<u8> target = source;
    for (size_t i = size - kFresh; i < size; ++i) target[i] = u8(0xA5 ^ i);
    test_support::BpsWriter writer = writer_for(size, target);
    const std::string name = "size " + std::to_string(size);
    expect_row(bps_apply, Case{name, "", source, true, target}, writer.finish(source, target));
    // The same actions closed with another target's CRC.
    std::vector<u8> other = target;
    other.back() ^= 1;
    test_support::BpsWriter wrong = writer_for(size, target);
    expect_row(bps_apply, Case{name + " with another target's CRC", "", source, false, {}}, wrong.finish(source, other));
  }
}

// A source the patch was not made for is refused on both sides of the size
// from which its checksum runs beside the build: here only the source's CRC
// tells, since the byte changed is one the target takes from the patch.
TEST(RomPatch, BpsWrongSourceRefusedWhetherCheckedAtOnceOrBesideTheBuild) {
  constexpr size_t kFresh = 16;
  for (size_t size : {ROM_PATCH_BPS_THREADED_SOURCE - 1, ROM_PATCH_BPS_THREADED_SOURCE}) {
    std::vector<u8> source(size);
    for (size_t i = 0; i < size; ++i) source[i] = u8(i * 5 + (i >> 9));
    std::vector<u8> target = source;
    for (size_t i = size - kFresh; i < size; ++i) target[i] = u8(0x3C ^ i);
    test_support::BpsWriter writer(size, size);
    writer.action(test_support::kBpsSourceRead, size - kFresh);
    writer.action(test_support::kBpsTargetRead, kFresh);
    for (size_t i = size - kFresh; i < size; ++i) writer.byte(target[i]);
    const std::vector<u8> patch = writer.finish(source, target);
    const std::string name = "size " + std::to_string(size);
    expect_row(bps_apply, Case{name, "", source, true, target}, patch);
    std::vector<u8> other_source = source;
    other_source.back() ^= 1;
    expect_row(bps_apply, Case{name + " on another source", "", other_source, false, {}}, patch);
  }
}

// The output cap's edge: the last byte it allows is written, the next refused
// (the refusal rows are in the table).
TEST(RomPatch, IpsLastByteUnderTheCap) {
  TempDir dir;
  const std::string json =
      "{\"format\":\"ips32\",\"records\":[{\"offset\":" + std::to_string(ROM_PATCH_OUTPUT_MAX - 1) +
      ",\"data\":\"5a\"}]}";
  const std::vector<u8> patch = rom_patch_cases::write_patch(json, dir.path());
  const std::vector<u8> src = rom_patch_cases::pattern(16);
  u8* out = nullptr;
  size_t size = 0;
  ASSERT_EQ(ips_apply(src.data(), src.size(), patch.data(), patch.size(), &out, &size), 1);
  EXPECT_EQ(size, ROM_PATCH_OUTPUT_MAX);
  EXPECT_EQ(out[size - 1], 0x5A);
  EXPECT_EQ(out[16], 0);
  EXPECT_EQ(out[size - 2], 0);
  EXPECT_EQ(std::memcmp(out, src.data(), src.size()), 0);
  std::free(out);
}

// Refusals of the caller's own arguments and of patches too short for their
// magic; each row names the argument at fault.
TEST(RomPatch, RefusesBadArgumentsAndShortPatches) {
  const std::vector<u8> src = rom_patch_cases::pattern(8);
  const std::string eof_only = "PATCHEOF";
  struct Row {
    const char* name;
    std::string patch;
    bool null_source, null_out;
    ApplyFn apply;
    int expected;
  } rows[] = {
      {"ips_minimal", eof_only, false, false, ips_apply, 1},
      {"ips_null_out", eof_only, false, true, ips_apply, 0},
      {"ips_null_source_with_size", eof_only, true, false, ips_apply, 0},
      {"ips_seven_bytes", "PATCHEO", false, false, ips_apply, 0},
      {"ips_four_bytes", "PATC", false, false, ips_apply, 0},
      {"ips32_eight_bytes", "IPS32EEO", false, false, ips_apply, 0},
      {"ips32_minimal", "IPS32EEOF", false, false, ips_apply, 1},
      {"ips_wrong_magic", "PATCXEOF", false, false, ips_apply, 0},
      {"bps_eighteen_bytes", "BPS1" + std::string(14, '\x80'), false, false, bps_apply, 0},
      {"bps_wrong_magic", "BPS2" + std::string(20, '\x80'), false, false, bps_apply, 0},
      {"bps_bad_patch_crc", "BPS1" + std::string(20, '\x80'), false, false, bps_apply, 0},
      {"router_unknown", "XXXXXXXXXX", false, false, rom_patch_apply, 0},
  };
  for (const Row& r : rows) {
    u8* out = nullptr;
    size_t size = 0;
    const int ok = r.apply(r.null_source ? nullptr : src.data(), src.size(),
                           reinterpret_cast<const u8*>(r.patch.data()), r.patch.size(), r.null_out ? nullptr : &out,
                           r.null_out ? nullptr : &size);
    EXPECT_EQ(ok, r.expected) << r.name;
    if (ok) {
      EXPECT_EQ(std::vector<u8>(out, out + size), src) << r.name;
    } else {
      EXPECT_EQ(out, nullptr) << r.name;
    }
    std::free(out);
  }
  u8* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(ips_apply(src.data(), src.size(), nullptr, 8, &out, &size), 0);
  EXPECT_EQ(bps_apply(src.data(), src.size(), nullptr, 30, &out, &size), 0);
}

TEST(RomPatch, DetectFormatNeedsItsMagicBytes) {
  struct Row {
    std::string bytes;
    int expected;
  } rows[] = {
      {"BPS", ROM_PATCH_UNKNOWN},   {"BPS1", ROM_PATCH_BPS},     {"BPS1x", ROM_PATCH_BPS},
      {"PATC", ROM_PATCH_UNKNOWN},  {"PATCH", ROM_PATCH_IPS},    {"IPS3", ROM_PATCH_UNKNOWN},
      {"IPS32", ROM_PATCH_IPS32},   {"PATCX", ROM_PATCH_UNKNOWN}, {"PAT", ROM_PATCH_UNKNOWN},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const u8*>(r.bytes.data()), r.bytes.size()), r.expected) << r.bytes;
  EXPECT_EQ(ips_detect_format(nullptr, 8), ROM_PATCH_UNKNOWN);
}

}  // namespace
