// Disc expectation lookups (see netplay_disc_expect.h).
#include "state/netplay_disc_expect.h"

#include "host/startup_disc_maps.h"

std::string expected_serial_for_disc(const std::string& disc_path, const std::string& fallback_serial) {
  const auto& serials = TrelvanV4::g_startup_disc_maps.serial_by_stem;
  if (serials.empty()) return fallback_serial;
  const auto it = serials.find(TrelvanV4::disc_stem_key(disc_path));
  return it == serials.end() ? std::string() : it->second;
}

TrelvanV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path) {
  const TrelvanV4::StartupDiscMaps& maps = TrelvanV4::g_startup_disc_maps;
  TrelvanV4::NetplayDiscExpect expect = maps.default_expect;
  const auto it = maps.expect_by_stem.find(TrelvanV4::disc_stem_key(disc_path));
  if (it != maps.expect_by_stem.end()) expect.required_disc_fp = it->second.required_disc_fp;
  return expect;
}
