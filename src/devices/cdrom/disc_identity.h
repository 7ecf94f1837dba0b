// Disc identity: what a chosen disc image is, without running it: whether it
// opens, its ISO 9660 volume, boot serial and region, a fingerprint of its
// table of contents, optionally its CRC-32, and whether it satisfies what a
// netplay session requires of the disc.
#pragma once
#include <string>

#include "core/psx_types.h"
#include "devices/disc_path.h"

struct IsoDisc;

namespace TrelvanV4 {

struct DiscIdentity {
  bool opened = false;    // the data file (or the CHD) opened for the content checks
  bool iso9660 = false;   // a primary volume descriptor was found
  std::string volume_id;  // trailing spaces and tabs removed
  std::string boot_serial;  // ABCD-12345
  // "NTSC-U", "PAL", "NTSC-J" or empty: the boot serial's region, else the
  // expected serial's (`region_read` says which).
  std::string region;
  bool region_read = false;      // the region is the boot serial's, read from the disc
  std::string expected_region;   // the expected serial's region, or empty
  bool serial_requested = false;
  bool serial_found = false;
  // When the expected serial was found in the scanned data rather than as
  // the boot serial: the spelling found ("ABCD_123.45" or "ABCD-12345") and
  // the sector of the image it stands in; else empty and -1.
  std::string serial_found_as;
  long long serial_found_sector = -1;
  bool crc_computed = false;
  u32 crc32 = 0;
  bool crc_requested = false;
  bool crc_matches = false;
  bool via_cue = false;
  bool fell_back = false;
  bool cue_substituted = false;
  bool toc_opened = false;
  s32 track_count = 0;
  u32 leadout_lba = 0;
  std::string toc_fingerprint;  // 64 lowercase hex digits
  bool netplay_ok = true;
  std::string netplay_error;
  std::string error;  // the last inspection step that stopped, for the player
};

struct NetplayDiscExpect {
  bool require_cue = false;
  s32 required_tracks = 0;  // 0 or less: any
  bool has_required_leadout = false;
  u32 required_leadout_lba = 0;
  std::string required_disc_fp;  // empty: any
};

// Never fails; every problem is recorded in the result.
DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, u32 expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* expect);
// The resolution identify_disc inspects: a path that names no regular file
// or block device is not resolved (nothing is opened for it).
DiscPathResolution resolve_disc_for_identity(const std::string& path);
// The same for a disc whose path was already resolved (start-up resolves the
// chosen disc once and hands the answer on; a search through a folder of
// sheets is not made again).
DiscIdentity identify_resolved_disc(const DiscPathResolution& resolution, const std::string& expected_serial,
                                    u32 expected_crc, bool has_expected_crc, bool compute_crc,
                                    const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

// The region letter a drive reports for a mounted disc, from the boot serial
// of its SYSTEM.CNF: 'A' NTSC-U (also without a serial), 'E' PAL, 'I' NTSC-J.
char disc_region_letter(IsoDisc* disc);

}  // namespace TrelvanV4
