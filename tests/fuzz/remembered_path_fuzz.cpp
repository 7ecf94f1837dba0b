// The remembered BIOS and disc choices ("bios.cfg", "disc.cfg" beside the
// executable): the input is the file. Reading never fails loudly: a path
// comes back absolute, or nothing does. A path read, written back and read
// again names the same file.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/save_failure.h"
#include "fuzz/fuzz_support.h"
#include "host/disc_resolution.h"

namespace {

namespace fs = std::filesystem;

fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return p;
  // "dir/" and "dir" name one folder (a tail like "x/.." leaves the separator).
  if (!c.has_filename() && c.has_parent_path() && c != c.root_path()) c = c.parent_path();
  return c;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {{"relative", text("discs/game.cue\n")},
          {"absolute", text("/opt/skarvel/SCPH1001.BIN\r\n")},
          {"dotted", text("../bios/./SCPH1001.BIN\nsecond line\n")},
          {"empty", text("")},
          {"spaces", text("  my discs/Skarvel (Disc 1).bin  \n")}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string argv0 = [] {
    unsetenv("APPIMAGE");
    return fuzz_scratch_dir() + "/skarvel";
  }();
  for (const char* name : {"bios.cfg", "disc.cfg"}) {
    fuzz_write_file(name, data, size);
    const fs::path read = read_cached_path(argv0.c_str(), name);
    if (read.empty()) continue;
    if (!read.has_root_directory()) fuzz_fail("a remembered path came back relative");
    if (std::string(name) == "disc.cfg") resolve_persisted_disc_path(read, fuzz_scratch_dir());
    if (!write_cached_path(argv0.c_str(), name, read)) {
      // A path holding a line break would read back cut: refused, not cut.
      if (errno == TrelvanV4::kSaveRefusedLineBreak && TrelvanV4::save_value_breaks_line(read.string())) continue;
      fuzz_fail("a remembered path could not be written back");
    }
    const fs::path again = read_cached_path(argv0.c_str(), name);
    if (canonical_or_self(again) != canonical_or_self(read)) fuzz_fail("a remembered path changed when written back");
  }
  // The same file as the disc set of a game of three discs: each slot
  // absolute or empty; written back and read again, the same files in the
  // same slots.
  fuzz_write_file("disc.cfg", data, size);
  const std::vector<fs::path> set = read_cached_disc_set(argv0.c_str(), 3);
  if (set.empty()) return 0;
  if (set.size() < 2 || set.size() > 3) fuzz_fail("a disc set came back with a count no game of three has");
  for (const fs::path& disc : set)
    if (!disc.empty() && !disc.has_root_directory()) fuzz_fail("a disc of the set came back relative");
  if (!write_cached_disc_set(argv0.c_str(), set)) {
    if (errno != TrelvanV4::kSaveRefusedLineBreak) fuzz_fail("a disc set could not be written back");
    return 0;
  }
  const std::vector<fs::path> again = read_cached_disc_set(argv0.c_str(), 3);
  if (again.size() != set.size()) fuzz_fail("a disc set changed its count when written back");
  for (size_t i = 0; i < set.size() && i < again.size(); ++i)
    if (canonical_or_self(again[i]) != canonical_or_self(set[i])) fuzz_fail("a disc of the set changed when written back");
  return 0;
}
