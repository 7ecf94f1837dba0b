// `.ranges` manifests: whatever the file holds, the parser either refuses it
// or returns functions that keep every promise the loader relies on: at most
// 65,536 of them, entries of the manifest's segment, the last one
// structurally sound, every entry inside its own ranges below 8 MiB, and no
// two with the same physical entry.
#include <cstdlib>
#include <set>
#include <string>

#include "dyncode/overlay_cache.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void check(const ManifestFunction* fns, int count, u32 segment) {
  if (count < 1 || count > OVERLAY_MANIFEST_MAX_FUNCTIONS) fuzz_fail("function count out of range");
  if (segment != 0 && segment != 0x80000000u && segment != 0xA0000000u) fuzz_fail("segment out of range");
  if (!man_structurally_valid(&fns[count - 1])) fuzz_fail("last function not sound");
  std::set<u32> entries;
  for (int i = 0; i < count; ++i) {
    const ManifestFunction& f = fns[i];
    if ((f.entry & 0xE0000000u) != segment) fuzz_fail("entry of another segment");
    if (f.range_count < 1 || f.range_count > OVERLAY_MAX_RANGES) fuzz_fail("range count out of range");
    const u32 e = f.entry & 0x1FFFFFFFu;
    bool inside = false;
    for (int r = 0; r < f.range_count; ++r) {
      const u64 s = f.range_start[r] & 0x1FFFFFFFu, end = s + f.range_len[r];
      if (f.range_len[r] == 0 || s >= OVERLAY_PHYS_LIMIT || end > OVERLAY_PHYS_LIMIT) fuzz_fail("range past 8 MiB");
      inside = inside || (s <= e && e < end);
    }
    if (!inside) fuzz_fail("entry outside its ranges");
    if (!entries.insert(e).second) fuzz_fail("two functions share a physical entry");
  }
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  return {{"plain", text("# trelvan overlay provenance k=hosted-v1\nS 80000000\nP 0123456789abcdef\n"
                         "F 80100000 DEADBEEF\nR 80100000 10\nR 80100020 8\nF 80100020 1\nR 80100020 8\n")},
          {"kuseg", text("S 0\r\nF 00100000 1\r\nR 80100000 10\r\n")},
          {"kseg1", text("S A0000000\nR 80000000 4\nF A0200000 2\nR 80200000 4\n")}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write_file("m.ranges", data, size);
  int count = 0, present = 0, kind = 0;
  u64 pair = 0;
  u32 segment = 0;
  ManifestFunction* fns = parse_manifest(path.c_str(), &count, &pair, &present, &kind, &segment);
  if (fns) {
    check(fns, count, segment);
    if (kind < -1 || kind > 2) fuzz_fail("provenance kind out of range");
    if (!present && pair != 0) fuzz_fail("pair id without a P line");
  }
  std::free(fns);
  return 0;
}
