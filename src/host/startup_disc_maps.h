// What start-up knows of the game's discs from its configuration, keyed by
// the upper-cased file stem of each listed disc file: the serial each disc
// carries and what a netplay session requires of it. Start-up fills them;
// the disc checks and the netplay session glue read them.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devices/cdrom/disc_identity.h"

namespace TrelvanV4 {

struct StartupDiscMaps {
  std::map<std::string, std::string> serial_by_stem;
  // Every serial of the set, as listed: a disc of the set is checked against
  // all of them, whatever its file is called.
  std::vector<std::string> set_serials;
  std::map<std::string, NetplayDiscExpect> expect_by_stem;
  NetplayDiscExpect default_expect;  // the game-wide expectation
};
extern StartupDiscMaps g_startup_disc_maps;

// The key of a disc file: its stem, upper-cased byte by byte (folders and
// extension ignored, so SLUS_123.45.cue and slus_123.45.bin are one disc).
std::string disc_stem_key(const std::filesystem::path& path);

}  // namespace TrelvanV4
