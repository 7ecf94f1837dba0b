// What a session expects of the mounted disc image, looked up in start-up's
// per-disc maps by the image's upper-cased file stem.
#pragma once
#include <string>

#include "devices/cdrom/disc_identity.h"

// With no per-disc serials configured, the fallback; otherwise the serial
// listed for this disc, and an empty serial (nothing expected) for a disc
// that is not listed.
std::string expected_serial_for_disc(const std::string& disc_path, const std::string& fallback_serial);
// The serial of the game's disc set (its `disc_serials`) that `boot_serial`
// names, as listed; empty when it names none or no set is listed. A listed
// serial may be spelled as its boot file name (ABCD_123.45).
std::string disc_set_serial_booted(const std::string& boot_serial);
// The game-wide expectation, with the fingerprint text of this disc's entry
// when the disc is listed.
TrelvanV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path);
