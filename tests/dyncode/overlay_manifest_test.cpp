// Overlay cache formats: `.ranges` manifests (every line rule and the final
// checks), the structural check of one function, cache library names, the
// segment a directory name gives, and the delay-slot check over live RAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_test_text.h"
#include "support/bounded_child.h"
#include "support/guest_machine.h"
#include "support/not_a_file.h"
#include "support/temp_dir.h"

namespace {

using test_support::TempDir;

// Accepted on its own as one function of 0x10 bytes, so when a row joins it to an extra line, that
// line or its position decides the verdict.
const std::string kBase = "F 80100000 12345678\nR 80100000 10\n";

// The count includes the leading '#' but no line ending, so callers can hit a length limit
// exactly. It must be at least 1, because chars - 1 is unsigned and would wrap on 0.
std::string comment(size_t chars) { return "#" + std::string(chars - 1, 'x'); }

struct Parsed {
  bool ok = false;
  int count = 0;
  u64 pair = 0;
  int pair_present = 0;
  int kind = 0;
  u32 segment = 0;
  std::vector<ManifestFunction> fns;
};

// Runs the parser on a real file, because it takes a path. The same name is reused within a
// directory, and opening the stream truncates what the previous call left there.
Parsed parse_text(const TempDir& dir, const std::string& text) {
  const std::string path = dir.str("m.ranges");
  // Binary mode keeps CR and LF bytes exactly as the row spells them, and streaming a std::string
  // also writes embedded NULs. The unnamed stream is closed at the end of this statement, so the
  // text is on disk before the parser opens the file.
  std::ofstream(path, std::ios::binary) << text;
  Parsed p;
  ManifestFunction* fns = parse_manifest(path.c_str(), &p.count, &p.pair, &p.pair_present, &p.kind, &p.segment);
  p.ok = fns != nullptr;
  // The parser hands over a heap array that the caller must free, so the functions are copied out
  // first. A refused manifest gives null: fns stays empty, and the free below does nothing.
  if (fns) p.fns.assign(fns, fns + p.count);
  std::free(fns);
  return p;
}

TEST(OverlayManifestTest, LineRulesAcceptOrRejectTheWholeManifest) {
  TempDir dir;
  std::string seventeen_ranges = "F 80100000 1\n", sixteen_ranges = "F 80100000 1\n";
  // The ranges are 4 bytes long and 8 apart, so they neither overlap nor touch, and the two texts
  // differ just by the seventeenth line at 80100080. That leaves the count as the reason for a
  // refusal.
  for (int i = 0; i < 17; ++i) {
    char r[32];
    std::snprintf(r, sizeof r, "R %08X 4\n", 0x80100000u + u32(i) * 8);
    seventeen_ranges += r;
    if (i < 16) sixteen_ranges += r;
  }
  // Two separate limits are probed here. The part before a CR may have 128 characters, so 128 + CR
  // + 20 passes, while 129 + CR fails although that line is far shorter than the first.
  const std::string before_cr_128 = comment(128) + "\r" + std::string(20, 'y') + "\n";
  const std::string before_cr_129 = comment(129) + "\r\n";
  // The whole line, CR included and LF excluded, may have 159 characters: 128 + 1 + 30 = 159
  // passes and 128 + 1 + 31 = 160 fails. The part before the CR stays at 128 in both, so the total
  // length decides.
  const std::string line_159 = comment(128) + "\r" + std::string(30, 'y') + "\n";
  const std::string line_160 = comment(128) + "\r" + std::string(31, 'y') + "\n";
  // The defaults serve the rejected rows, whose outputs are not compared. Without an S line the
  // expected segment is 0x80000000. The NUL row passes its length of 6 explicitly, since building
  // the string from a plain literal would stop at the NUL.
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    int count = 0;
    u32 segment = 0;
    u64 pair = 0;
    int pair_present = 0;
    int kind = 0;
  } cases[] = {
      {"plain", kBase, true, 1, 0x80000000, 0, 0, 0},
      {"no newline at end", "F 80100000 1\nR 80100000 10", true, 1, 0x80000000, 0, 0, 0},
      {"S 0 means kuseg", "S 0\nF 00100000 1\nR 80100000 10\n", true, 1, 0, 0, 0, 0},
      {"S kseg1", "S a0000000\nF A0100000 1\nR 80100000 10\n", true, 1, 0xA0000000, 0, 0, 0},
      {"S 80000001", "S 80000001\n" + kBase, false},
      {"S after the first F", kBase + "S 80000000\n", false},
      {"two S", "S 80000000\nS 80000000\n" + kBase, false},
      {"entry of another segment", "S 0\n" + kBase, false},
      {"P of 16 digits", "P 0123456789abcdef\n" + kBase, true, 1, 0x80000000, 0x0123456789ABCDEFull, 1, 0},
      {"P of 17 digits", "P 0123456789abcdef0\n" + kBase, false},
      {"two P", "P 1\nP 2\n" + kBase, false},
      {"R before any F is ignored", "R 80200000 4\n" + kBase, true, 1, 0x80000000, 0, 0, 0},
      {"16 R", sixteen_ranges, true, 1, 0x80000000, 0, 0, 0},
      {"17th R", seventeen_ranges, false},
      {"R of length 0", "F 80100000 1\nR 80100000 0\n", false},
      {"comment of 128", comment(128) + "\n" + kBase, true, 1, 0x80000000, 0, 0, 0},
      {"comment of 129", comment(129) + "\n" + kBase, false},
      {"128 before CR", before_cr_128 + kBase, true, 1, 0x80000000, 0, 0, 0},
      {"129 before CR", before_cr_129 + kBase, false},
      {"159-character line", line_159 + kBase, true, 1, 0x80000000, 0, 0, 0},
      {"160-character line", line_160 + kBase, false},
      {"byte 0x80", "# caf\x80\n" + kBase, false},
      {"NUL byte", std::string("# a\0b\n", 6) + kBase, false},
      {"CRLF lines", "F 80100000 1\r\nR 80100000 10\r\n", true, 1, 0x80000000, 0, 0, 0},
      {"lower-case hex and blanks", "\t F 80100000 abcdef01 \nR\t80100000\t10\n", true, 1, 0x80000000, 0, 0, 0},
      {"nine digits", "F 080100000 1\nR 80100000 10\n", false},
      {"missing field", "F 80100000\nR 80100000 10\n", false},
      {"junk after the fields", "F 80100000 1 x\nR 80100000 10\n", false},
      {"not a record letter form", "Fx 1\n" + kBase, true, 1, 0x80000000, 0, 0, 0},
      {"no F", "S 80000000\n# nothing\n", false},
      {"empty file", "", false},
      {"entry outside its ranges", "F 80100100 1\nR 80100000 10\n", false},
      {"last F with a 2-byte range", kBase + "F 80200000 2\nR 80200000 2\n", false},
      {"an earlier F with a 2-byte range", "F 80200000 2\nR 80200000 2\n" + kBase, true, 2, 0x80000000, 0, 0, 0},
      {"two F with one physical entry", kBase + "F 80100000 2\nR 80100000 10\n", false},
      {"F without ranges before a good one", "F 80200000 2\n" + kBase, false},
      {"range past 8 MiB", "F 80100000 1\nR 80100000 10\nR 807FFFF0 20\n", false},
      {"provenance hosted", "# trelvan overlay provenance k=hosted-v1\n" + kBase, true, 1, 0x80000000, 0, 0, 1},
      {"provenance orphan", "# trelvan overlay provenance k=orphan-v1\r\n" + kBase, true, 1, 0x80000000, 0, 0, 2},
      {"provenance unknown", "# trelvan overlay provenance whatever\n" + kBase, true, 1, 0x80000000, 0, 0, -1},
      {"two provenance headers",
       "# trelvan overlay provenance k=hosted-v1\n# trelvan overlay provenance k=hosted-v1\n" + kBase, true, 1,
       0x80000000, 0, 0, -1},
      {"65536 functions", overlay_manifest_functions(65536), true, 65536, 0x80000000, 0, 0, 0},
      {"65537 functions", overlay_manifest_functions(65537), false},
  };
  // Some rows depend on order. A function whose range is 2 bytes long is tolerated when a good one
  // follows, and still counted (count 2), but the same function in last place sinks the manifest.
  // A function with no R line at all is refused even before a good one.
  for (const Case& c : cases) {
    const Parsed p = parse_text(dir, c.text);
    // A wrong verdict ends the test here, because the fields below mean nothing if the parse went
    // the other way. The field checks use EXPECT, so one run can report several mismatches.
    ASSERT_EQ(p.ok, c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(p.count, c.count) << c.what;
    EXPECT_EQ(p.segment, c.segment) << c.what;
    EXPECT_EQ(p.pair, c.pair) << c.what;
    EXPECT_EQ(p.pair_present, c.pair_present) << c.what;
    // Expected kinds are 0 without a provenance header, 1 for hosted-v1, 2 for orphan-v1, and -1
    // for an unknown header or a repeated one, even when both copies agree. A bad header does not
    // reject the manifest.
    EXPECT_EQ(p.kind, c.kind) << c.what;
  }
}

TEST(OverlayManifestTest, FunctionsKeepTheirEntriesCrcsAndRanges) {
  TempDir dir;
  // The first R comes before any F and must not leak into the first function. The range at
  // 80100020 is listed under both functions, which is allowed because their entries differ.
  const Parsed p = parse_text(dir, "R 80000000 4\nF 80100000 DEADBEEF\nR 80100000 10\nR 80100020 8\n"
                                   "F 80100020 1\nR 80100020 8\n");
  ASSERT_TRUE(p.ok);
  // The count has to be right before fns[0] and fns[1] are indexed.
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.fns[0].entry, 0x80100000u);
  EXPECT_EQ(p.fns[0].crc, 0xDEADBEEFu);
  EXPECT_EQ(p.fns[0].valid, 1u);
  ASSERT_EQ(p.fns[0].range_count, 2);
  // Index 1 holding 80100020 also shows that the leading R was dropped; had it been kept, 80100000
  // would sit here instead.
  EXPECT_EQ(p.fns[0].range_start[1], 0x80100020u);
  EXPECT_EQ(p.fns[0].range_len[1], 8u);
  EXPECT_EQ(p.fns[1].range_count, 1);
  // With no file to read, the parser must return null and cope with null output pointers.
  EXPECT_EQ(parse_manifest(dir.str("missing.ranges").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  // Something other than a file under a manifest's name is refused at once.
  for (const test_support::NotAFile& c : test_support::not_a_file_cases()) {
    // The third character of the kind text picks the file name, which keeps the pipe and the
    // folder on different paths in the shared directory.
    const std::string path = dir.str(std::string("odd-") + (c.kind[2] == 'p' ? "pipe" : "folder") + ".ranges");
    ASSERT_TRUE(c.make(path)) << c.kind;
    // In a child of bounded life: a parser that waited on the pipe would hang.
    const test_support::BoundedRun run = test_support::run_bounded(
        [&](int) { return parse_manifest(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr) ? 1 : 0; },
        10000);
    EXPECT_TRUE(run.ended) << c.kind;
    // The child returns 1 if the parser produced a manifest, so 0 means it was refused.
    EXPECT_EQ(run.status, 0) << c.kind;
    EXPECT_TRUE(c.unchanged(path)) << c.kind;
  }
}

TEST(OverlayManifestTest, StructuralCheckOfOneFunction) {
  // Builds a function straight in memory, skipping the parser, so that shapes can be tried without
  // a manifest text. It does not check the number of ranges against the arrays; the lists below
  // have at most two.
  auto fn = [](u32 entry, std::vector<std::pair<u32, u32>> ranges) {
    // Zeroing matters because range_count is used as the index of the next free slot.
    ManifestFunction f = {};
    f.entry = entry;
    f.valid = 1;
    for (const auto& r : ranges) {
      f.range_start[f.range_count] = r.first;
      f.range_len[f.range_count] = r.second;
      ++f.range_count;
    }
    return f;
  };
  ManifestFunction invalid_flag = fn(0x80100000, {{0x80100000, 16}});
  invalid_flag.valid = 0;
  ManifestFunction seventeen = fn(0x80100000, {{0x80100000, 16}});
  // The count alone is raised; one range is filled in and the rest of the arrays stay zero.
  seventeen.range_count = 17;
  // Entries match ranges by physical address, so 00100000 and A0100000 both fall in a range
  // written as 80100000, while the range itself must be in kseg0 form. A 16-byte range there
  // covers words up to 8010000C, so an entry at 80100010 is outside. Ranges may touch (80100000 +
  // 16 = 80100010) but not overlap, and 807FFFF0 + 0x20 = 80800010 runs past the 8 MiB limit.
  struct Case {
    const char* what;
    ManifestFunction f;
    int ok;
  } cases[] = {
      {"kseg0", fn(0x80100000, {{0x80100000, 16}}), 1},
      {"kuseg entry", fn(0x00100000, {{0x80100000, 16}}), 1},
      {"kseg1 entry", fn(0xA0100000, {{0x80100000, 16}}), 1},
      {"entry on the last word", fn(0x8010000C, {{0x80100000, 16}}), 1},
      {"entry past the last word", fn(0x80100010, {{0x80100000, 16}}), 0},
      {"valid flag clear", invalid_flag, 0},
      {"no ranges", fn(0x80100000, {}), 0},
      {"17 ranges", seventeen, 0},
      {"segment 001", fn(0x20100000, {{0x80100000, 16}}), 0},
      {"entry at 8 MiB", fn(0x80800000, {{0x807FFFF0, 16}}), 0},
      {"unaligned entry", fn(0x80100002, {{0x80100000, 16}}), 0},
      {"range written as kuseg", fn(0x80100000, {{0x00100000, 16}}), 0},
      {"last range start 807FFFFC", fn(0x807FFFFC, {{0x807FFFFC, 4}}), 1},
      {"range start 80800000", fn(0x80100000, {{0x80100000, 16}, {0x80800000, 4}}), 0},
      {"unaligned range start", fn(0x80100004, {{0x80100002, 16}}), 0},
      {"length 2", fn(0x80100000, {{0x80100000, 2}}), 0},
      {"length 6", fn(0x80100000, {{0x80100000, 6}}), 0},
      {"past 8 MiB", fn(0x807FFFF0, {{0x807FFFF0, 0x20}}), 0},
      {"overlapping ranges", fn(0x80100000, {{0x80100000, 16}, {0x8010000C, 8}}), 0},
      {"touching ranges", fn(0x80100000, {{0x80100000, 16}, {0x80100010, 8}}), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(man_structurally_valid(&c.f), c.ok) << c.what;
  // A null function counts as invalid and must not be dereferenced.
  EXPECT_EQ(man_structurally_valid(nullptr), 0);
}

TEST(OverlayManifestTest, CacheLibraryNames) {
  // A good name is two fields of exactly eight hex digits joined by '_', an optional third such
  // field, then a lower-case ".so". The first two become region and crc; the third is checked for
  // form but has no output here.
  struct Case {
    const char* name;
    int ok;
    u32 region = 0, crc = 0;
  } cases[] = {
      {"80100000_1234abcd.so", 1, 0x80100000, 0x1234ABCD},
      {"8010ABCD_1234ABCD_00ff00FF.so", 1, 0x8010ABCD, 0x1234ABCD},
      {"80100000-1234abcd.so", 0},
      {"80100000_1234abcd.SO", 0},
      {"80100000_1234abcg.so", 0},
      {"80100000_1234abcd_0000000g.so", 0},
      {"80100000_1234abcd-00000000.so", 0},
      {"80100000_1234abc.so", 0},
      {"80100000_1234abcd0.so", 0},
      {"80100000_1234abcd.ranges", 0},
      {"../00000_1234abcd.so", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    // Reset for each row, so values left by an earlier name cannot satisfy a later comparison.
    u32 region = 0, crc = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &crc), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(region, c.region) << c.name;
    EXPECT_EQ(crc, c.crc) << c.name;
  }
  // Both outputs are optional, so a caller may ask just whether the name is well formed.
  EXPECT_EQ(psx_overlay_cache_name_parse("80100000_1234abcd.so", nullptr, nullptr), 1);
  EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0);
}

TEST(OverlayManifestTest, SegmentComesFromTheHoldingDirectory) {
  // The directory directly above the file decides, compared as a whole name without regard to
  // case, and a doubled slash is skipped. A near miss such as seg-kseg1x, a match one level
  // higher, or no directory at all falls back to 0x80000000.
  struct Case {
    const char* path;
    u32 segment;
  } cases[] = {
      {"/c/tag/seg-kuseg/80100000_00000000.so", 0x00000000},
      {"/c/tag/SEG-KSEG1/80100000_00000000.so", 0xA0000000},
      {"/c/tag/Seg-KUseg//80100000_00000000.so", 0x00000000},
      {"/c/tag/seg-kseg1x/80100000_00000000.so", 0x80000000},
      {"/c/tag/seg_kseg1/80100000_00000000.so", 0x80000000},
      {"/c/seg-kseg1/tag/80100000_00000000.so", 0x80000000},
      {"80100000_00000000.so", 0x80000000},
  };
  for (const Case& c : cases) EXPECT_EQ(overlay_cache_dir_segment(c.path), c.segment) << c.path;
}

class DelaySlotTest : public ::testing::Test {
 protected:
  void SetUp() override { m.boot(); }
  // Writes words directly into the RAM array, low byte first, so 0x03E00008 is stored as 08 00 E0
  // 03. The mask turns a guest address into an array offset and is applied again for each word;
  // addresses are expected to be word-aligned.
  void put(u32 address, std::vector<u32> words) {
    u8* ram = memory_get_ram_ptr();
    for (u32 w : words) {
      const u32 p = address & g_psx_ram_mask;
      for (int b = 0; b < 4; ++b) ram[p + b] = u8(w >> (8 * b));
      address += 4;
    }
  }
  GuestMachine m;
};

TEST_F(DelaySlotTest, ControlTransfersNeedAPlainDelaySlotInsideTheRanges) {
  // The top six bits select the instruction group. 0x04100001 and 0x04020001 both have 1 there and
  // differ in bits 16 to 20 (0x10 against 0x02), so the check has to look beyond the group to
  // accept one and refuse the other.
  constexpr u32 kNop = 0, kJrRa = 0x03E00008, kJ = 0x08000000, kBeq = 0x10000002, kBltzal = 0x04100001;
  constexpr u32 kBeql = 0x50000002, kBc1f = 0x45000002, kRegimmOther = 0x04020001;
  // A jr at 80100000 has its slot at 80100004. A range of length 4 ends just before that slot and
  // fails; adding a second range {80100004, 4} brings the slot back in and passes. The last row
  // needs no words, because 801FFFF0 + 0x20 = 80200010 is refused for its address.
  struct Case {
    const char* what;
    std::vector<u32> words;
    std::vector<std::pair<u32, u32>> ranges;
    int ok;
  } cases[] = {
      {"plain words", {kNop, kNop}, {{0x80100000, 8}}, 1},
      {"jr ra with its slot", {kJrRa, kNop}, {{0x80100000, 8}}, 1},
      {"bltzal with its slot", {kBltzal, kNop}, {{0x80100000, 8}}, 1},
      {"slot past the range", {kJrRa, kNop}, {{0x80100000, 4}}, 0},
      {"slot in the next range", {kJrRa, kNop}, {{0x80100000, 4}, {0x80100004, 4}}, 1},
      {"jump in a delay slot", {kJ, kBeq, kNop}, {{0x80100000, 12}}, 0},
      {"branch-likely", {kBeql, kNop}, {{0x80100000, 8}}, 0},
      {"coprocessor branch", {kBc1f, kNop}, {{0x80100000, 8}}, 0},
      {"other REGIMM", {kRegimmOther, kNop}, {{0x80100000, 8}}, 0},
      {"no ranges", {kNop}, {}, 0},
      {"unaligned start", {kNop, kNop}, {{0x80100002, 4}}, 0},
      {"length 2", {kNop}, {{0x80100000, 2}}, 0},
      {"crosses the end of RAM", {}, {{0x801FFFF0, 0x20}}, 0},
  };
  for (const Case& c : cases) {
    // Clears four words before the row's own are written, more than the longest row uses.
    // Otherwise the branch left at 80100004 by one row could change the result of the next.
    put(0x80100000, {kNop, kNop, kNop, kNop});
    put(0x80100000, c.words);
    // The check takes starts and lengths as two parallel arrays, so the pairs are split in the
    // same order.
    std::vector<u32> starts, lengths;
    for (const auto& r : c.ranges) {
      starts.push_back(r.first);
      lengths.push_back(r.second);
    }
    EXPECT_EQ(ranges_delay_slots_hashed(starts.data(), lengths.data(), int(starts.size())), c.ok) << c.what;
  }
  // The last row left nops at 80100000, so the contents pass and the count decides: 16 is
  // accepted, 17 refused. The repeated range shows that duplicates are allowed here, unlike in the
  // structural check. Both arrays really hold 17 entries, so the larger count stays in bounds.
  std::vector<u32> starts(17, 0x80100000), lengths(17, 4);
  EXPECT_EQ(ranges_delay_slots_hashed(starts.data(), lengths.data(), 16), 1);
  EXPECT_EQ(ranges_delay_slots_hashed(starts.data(), lengths.data(), 17), 0);
}

}  // namespace
