// Disc expectation lookups (see netplay_disc_expect.h).
#include "state/netplay_disc_expect.h"

#include "host/startup_disc_maps.h"

#include <cctype>

std::string expected_serial_for_disc(const std::string& disc_path, const std::string& fallback_serial) {
  const auto& serials = TrelvanV4::g_startup_disc_maps.serial_by_stem;
  if (serials.empty()) return fallback_serial;
  // The path is reduced to the same stem key the map is indexed by, so directory and letter case
  // don't affect the match.
  const auto it = serials.find(TrelvanV4::disc_stem_key(disc_path));
  return it == serials.end() ? std::string() : it->second;
}

namespace {

// A serial's letters and digits, upper-cased: ABCD-12345 and abcd_123.45 are one.
std::string serial_key(const std::string& serial) {
  std::string key;
  // The cast keeps negative char values out of isalnum, where they would be undefined, and the
  // 0x80 test drops letters that only a locale would accept.
  for (char c : serial)
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      key.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  return key;
}

}  // namespace

std::string disc_set_serial_booted(const std::string& boot_serial) {
  const std::string key = serial_key(boot_serial);
  // Without this return, a serial with no letters or digits would match a listed one whose key is
  // empty too.
  if (key.empty()) return {};
  for (const std::string& listed : TrelvanV4::g_startup_disc_maps.set_serials)
    if (serial_key(listed) == key) return listed;
  return {};
}

TrelvanV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path) {
  const TrelvanV4::StartupDiscMaps& maps = TrelvanV4::g_startup_disc_maps;
  TrelvanV4::NetplayDiscExpect expect = maps.default_expect;
  const auto it = maps.expect_by_stem.find(TrelvanV4::disc_stem_key(disc_path));
  // Only the fingerprint is replaced, even by an empty one; the other fields keep their game-wide
  // values.
  if (it != maps.expect_by_stem.end()) expect.required_disc_fp = it->second.required_disc_fp;
  return expect;
}
