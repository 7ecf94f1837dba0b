// Shared by the resident pack tests: the independent Python reader of a
// cache file and the same listing built from a pack in memory.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "mod_disc_test_support.h"
#include "mods/mod_resident_packs.h"
#include "support/bios_fixtures.h"
#include "support/hex_text.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace resident_test {

namespace fs = std::filesystem;

// What fixtures/read_resident_pack.py prints for a sound file; its own
// message (and "reader failed") when it finds a fault.
inline std::string python_listing(const fs::path& pack_file, const fs::path& scratch) {
  const fs::path script = fs::path(test_paths::source_dir()) / "mods" / "fixtures" / "read_resident_pack.py";
  const fs::path out = scratch / "reader.out";
  const int rc = test_files::run_program({SKARVEL_PYTHON3, script.string(), pack_file.string()}, out);
  const std::string text = test_files::read_text(out);
  return rc == 0 ? text : "reader failed: " + text;
}

// The listing the reader must print for `pack` written under `key`.
inline std::string expected_listing(const PSXResidentPack& pack, const u8 key[32]) {
  using test_support::hex_text;
  std::string s = "header 1 " + std::to_string(pack.files.size()) + " " + std::to_string(pack.derived.size()) + " " +
                  std::to_string(pack.blobs.size()) + " " + hex_text(key, 32) + " " +
                  std::to_string(pack.data.size()) + "\n";
  for (const auto& f : pack.files) {
    s += "file " + std::to_string(f.lba) + " " + std::to_string(f.size) + " " + std::to_string(f.stored_size) + " " +
         std::to_string(f.stock) + " " + std::to_string(f.blob) + "\n";
  }
  for (const auto& d : pack.derived) {
    s += "derived " + std::to_string(d.file) + " " + std::to_string(d.value) + " " + hex_text(d.tag, 16) + " " +
         std::to_string(d.blob) + "\n";
  }
  for (const auto& b : pack.blobs) {
    s += "blob " + std::to_string(b.offset) + " " + std::to_string(b.size) + " " + hex_text(b.sha256, 32) + "\n";
  }
  return s;
}

using mod_disc_test::read_bytes;
inline void write_bytes(const fs::path& p, const std::vector<u8>& bytes) { test_support::write_bytes(p.string(), bytes); }

}  // namespace resident_test
