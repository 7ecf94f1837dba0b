// Disc identity: resolves the chosen path, inspects the mounted image's table
// of contents with a private reader, and reads the data file (or the CHD's
// sectors) itself for the descriptor, the boot serial and the CRC.
#include "devices/cdrom/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "config/config_helpers.h"
#include "core/player_file.h"
#include "devices/cdrom/iso_access.h"
#include "devices/cue_sheet.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"

namespace TrelvanV4 {

// The content scan reads at most this much; only the CRC reads everything.
constexpr u64 kScanBytes = 16u * 1024 * 1024;
constexpr u32 kScanSectors = 8192;
constexpr size_t kCrcChunkBytes = 1024 * 1024;
constexpr u32 kSystemCnfBytes = 4096;
// Sector 16 of a raw image (user data at 24) and of a cooked image.
constexpr long long kRawDescriptorOffset = 16 * 2352 + 24;
constexpr long long kCookedDescriptorOffset = 16 * 2048;
constexpr size_t kNetplayTextBytes = 160;

static bool is_primary_descriptor(const u8* d) {
  return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1;
}

static std::string volume_id_of(const u8* descriptor) {
  std::string id(reinterpret_cast<const char*>(descriptor + 40), 32);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
  return id;
}

static std::string region_from_serial(const std::string& serial) {
  if (serial.size() < 4) return "";
  std::string p = serial.substr(0, 4);
  for (char& c : p) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char* prefix;
    const char* region;
  };
  static const Row kRows[] = {
      {"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},    {"SLES", "PAL"},
      {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"}, {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"},
      {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"},
  };
  for (const Row& r : kRows)
    if (p == r.prefix) return r.region;
  return "";
}

static std::string scan_boot_serial(const u8* bytes, size_t size) {
  static const char kKey[] = "cdrom:";
  constexpr size_t kKeyLen = 6;
  constexpr size_t kMaxCollected = 33;  // collecting stops once more than 32 are held
  if (size < 7) return "";
  // The scan covers up to 16 MiB: find each colon with memchr and test the
  // five letters before it, rather than comparing at every byte.
  size_t from = kKeyLen - 1;
  while (from + 2 <= size) {
    const void* colon = std::memchr(bytes + from, ':', size - from - 1);
    if (!colon) break;
    const size_t pos = size_t(static_cast<const u8*>(colon) - bytes) - (kKeyLen - 1);
    from = pos + kKeyLen;
    bool hit = true;
    for (size_t k = 0; k + 1 < kKeyLen && hit; ++k)
      hit = std::tolower(bytes[pos + k]) == kKey[k];
    if (!hit) continue;
    size_t p = pos + kKeyLen;
    while (p < size && (bytes[p] == '\\' || bytes[p] == '/')) ++p;
    std::string collected;
    while (p < size && collected.size() < kMaxCollected) {
      const u8 c = bytes[p];
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      collected.push_back(char(c));
      ++p;
    }
    const size_t slash = collected.find_last_of("\\/");
    if (slash != std::string::npos) collected = collected.substr(slash + 1);
    std::string name;
    for (char c : collected)
      if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
        name.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    if (name.size() < 9) continue;
    bool ok = true;
    for (size_t i = 0; i < 4; ++i) ok = ok && std::isalpha(static_cast<unsigned char>(name[i]));
    for (size_t i = 4; i < 9; ++i) ok = ok && std::isdigit(static_cast<unsigned char>(name[i]));
    if (ok) return name.substr(0, 4) + "-" + name.substr(4, 5);
  }
  return "";
}

// Where `s` first stands in the buffer, or -1.
static long long buffer_find(const std::vector<u8>& buf, const std::string& s) {
  if (s.empty() || s.size() > buf.size()) return -1;
  const std::boyer_moore_horspool_searcher searcher(s.begin(), s.end());
  const auto at = std::search(buf.begin(), buf.end(), searcher);
  return at == buf.end() ? -1 : (long long)(at - buf.begin());
}

// The boot serial may be the expected one; else the expected serial's text
// anywhere in the scanned data is accepted too (a re-release can boot under
// its old name), and where it stands is recorded for the player.
static void find_serial(const std::vector<u8>& buf, const std::string& expected, size_t sector_bytes,
                        DiscIdentity& id) {
  std::string s = expected;
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string f = s;
  // ABCD-12345 is also spelled as its boot file name ABCD_123.45, and the
  // boot serial read is always the first spelling.
  if (s.size() == 10 && s[4] == '-') f = s.substr(0, 4) + "_" + s.substr(5, 3) + "." + s.substr(8, 2);
  const bool file_form = s.size() == 11 && s[4] == '_' && s[8] == '.';
  const std::string dash_form = file_form ? s.substr(0, 4) + "-" + s.substr(5, 3) + s.substr(9, 2) : s;
  if (id.boot_serial == dash_form) {
    id.serial_found = true;
    return;
  }
  for (const std::string& spelling : {s, f}) {
    const long long at = buffer_find(buf, spelling);
    if (at < 0) continue;
    id.serial_found = true;
    id.serial_found_as = spelling;
    id.serial_found_sector = at / (long long)sector_bytes;
    return;
  }
}

static std::string hex_digest(const u8 digest[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Table of contents, then the fingerprint; the reader is open.
static void inspect_toc(PS1::ISOReader& reader, DiscIdentity& id) {
  u8 pvd[PS1::kUserDataBytes];
  if (reader.ReadSector(PS1::kPrimaryVolumeDescriptorLBA, pvd) && is_primary_descriptor(pvd)) {
    std::vector<u8> cnf(kSystemCnfBytes);
    const u32 n = reader.ReadFile("SYSTEM.CNF", cnf.data(), kSystemCnfBytes);
    if (n > 0) id.boot_serial = scan_boot_serial(cnf.data(), n);
  }
  id.track_count = s32(reader.TrackCount());
  if (id.track_count < 1) id.track_count = 1;
  id.leadout_lba = reader.GetSectorCount();
  std::string text = "trelvan-toc-v1\ntracks=" + std::to_string(id.track_count) +
                     "\nleadout=" + std::to_string(id.leadout_lba) + "\n";
  for (s32 n = 1; n <= id.track_count; ++n) {
    text += "t=" + std::to_string(n) + ",a=" + (reader.TrackIsAudio(n) ? "1" : "0") +
            ",start=" + std::to_string(reader.TrackStartLBA(n)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(n)) +
            "\n";
  }
  u8 digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  id.toc_fingerprint = hex_digest(digest);
}

// The boot serial's region when the disc named a known one; otherwise the
// expected serial's stands in (the session still needs a video standard),
// marked as not read.
static void settle_region(DiscIdentity& id) {
  const std::string read = region_from_serial(id.boot_serial);
  id.region_read = !read.empty();
  id.region = id.region_read ? read : id.expected_region;
}

// `sector_bytes`: the scan's bytes per disc sector (2352 for a raw image,
// 2048 for a cooked one or the CHD's user data).
static void serial_steps(DiscIdentity& id, const std::vector<u8>& scan, const std::string& expected_serial,
                         size_t sector_bytes) {
  if (id.boot_serial.empty()) id.boot_serial = scan_boot_serial(scan.data(), scan.size());
  if (id.serial_requested) find_serial(scan, expected_serial, sector_bytes, id);
}

static void finish_crc(DiscIdentity& id, u32 running, u32 expected_crc) {
  id.crc32 = ~running;
  id.crc_computed = true;
  if (id.crc_requested) id.crc_matches = id.crc32 == expected_crc;
}

static bool read_at(std::FILE* f, long long offset, u8* dst, size_t n) {
  return fseeko(f, off_t(offset), SEEK_SET) == 0 && std::fread(dst, 1, n, f) == n;
}

static void inspect_data_file(const DiscPathResolution& res, DiscIdentity& id, const std::string& expected_serial,
                              u32 expected_crc, bool compute_crc) {
  // A cue sheet that could not be used and left no track file to fall back
  // to: its own text is no disc, and the player is told why the sheet was
  // not used (over its caps, files missing) rather than that no disc header
  // was found in it.
  if (!res.via_cue && !res.fell_back && !res.notice.empty() && TrelvanV4::path_has_extension_ci(res.data_path, ".cue")) {
    id.error = res.notice;
    return;
  }
  // The data file may be a disc in a drive (a block device); a FIFO named in
  // a cue sheet is refused without waiting for a writer.
  std::FILE* f = player_file_fopen(res.data_path, nullptr, /*allow_block_device=*/true);
  if (!f) {
    id.error = !res.notice.empty() ? res.notice : "Could not open the disc image or its CUE-referenced BIN file.";
    return;
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  id.opened = true;
  long long size = 0;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  if (size < 0) size = 0;

  u8 pvd[PS1::kUserDataBytes];
  if (size > kRawDescriptorOffset + 2047 && read_at(f, kRawDescriptorOffset, pvd, sizeof pvd))
    id.iso9660 = is_primary_descriptor(pvd);
  const size_t sector_bytes = id.iso9660 ? PS1::kRawSectorBytes : PS1::kUserDataBytes;
  if (!id.iso9660 && size >= kCookedDescriptorOffset + 2048 && read_at(f, kCookedDescriptorOffset, pvd, sizeof pvd))
    id.iso9660 = is_primary_descriptor(pvd);
  if (!id.iso9660) {
    id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    settle_region(id);
    return;
  }
  id.volume_id = volume_id_of(pvd);
  // Larger than any CD (the data file, or a sheet's files together):
  // refused before a fingerprint reads it all.
  if (std::string why = disc_size_refusal(res); !why.empty()) {
    id.error = std::move(why);
    settle_region(id);
    return;
  }

  std::vector<u8> scan(size_t(u64(size) < kScanBytes ? u64(size) : kScanBytes));
  if (!read_at(f, 0, scan.data(), scan.size())) {
    id.error = "The ISO header is present, but the image could not be scanned.";
  } else {
    serial_steps(id, scan, expected_serial, sector_bytes);
  }
  settle_region(id);

  if (!compute_crc) return;
  // A pass that ends before the size measured above (a read error, a file cut
  // short meanwhile) has no fingerprint of the disc: it is a failure, as an
  // undecodable CHD sector is, never a CRC of part of the image.
  const char* kCrcFailure = "The disc image opened, but it could not be read to its end.";
  if (fseeko(f, 0, SEEK_SET) != 0) {
    id.error = kCrcFailure;
    return;
  }
  std::vector<u8> chunk(kCrcChunkBytes);
  u32 crc = 0xFFFFFFFFu;
  long long total = 0;
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    if (n == 0) break;
    crc = crc32_update(crc, chunk.data(), n);
    total += (long long)n;
  }
  if (std::ferror(f) || total < size) {
    id.crc_computed = false;
    id.error = kCrcFailure;
    return;
  }
  finish_crc(id, crc, expected_crc);
}

static void inspect_chd(const std::string& path, DiscIdentity& id, const std::string& expected_serial,
                        u32 expected_crc, bool compute_crc) {
  PS1::ISOReader reader;
  if (!reader.Open(path)) {
    id.error = "Could not open or decode the CHD disc image.";
    return;
  }
  id.opened = true;
  u8 pvd[PS1::kUserDataBytes];
  if (!reader.ReadSector(PS1::kPrimaryVolumeDescriptorLBA, pvd) || !is_primary_descriptor(pvd)) {
    id.error = "No ISO9660 CD001 header was found in the CHD data track.";
    settle_region(id);
    return;
  }
  id.iso9660 = true;
  id.volume_id = volume_id_of(pvd);

  const u32 count = reader.GetSectorCount();
  const u32 scan_sectors = count < kScanSectors ? count : kScanSectors;
  std::vector<u8> scan(size_t(scan_sectors) * PS1::kUserDataBytes);
  bool scanned = true;
  for (u32 lba = 0; lba < scan_sectors && scanned; ++lba)
    scanned = reader.ReadSector(lba, scan.data() + size_t(lba) * PS1::kUserDataBytes);
  if (!scanned)
    id.error = "The CHD header is present, but its data track could not be scanned.";
  else
    serial_steps(id, scan, expected_serial, PS1::kUserDataBytes);
  settle_region(id);

  if (!compute_crc) return;
  u8 raw[PS1::kRawSectorBytes];
  u32 crc = 0xFFFFFFFFu;
  for (u32 lba = 0; lba < count; ++lba) {
    if (!reader.ReadRawSector(lba, raw)) {
      id.crc_computed = false;
      id.error = "The CHD opened, but a raw sector could not be decoded.";
      return;
    }
    crc = crc32_update(crc, raw, sizeof raw);
  }
  finish_crc(id, crc, expected_crc);
}

static bool is_chd_path(const std::string& path) {
  if (path.size() < 4) return false;
  return TrelvanV4::ascii_lower(path.substr(path.size() - 4)) == ".chd";
}

// The chosen path resolved (a bare track file to its cue, a broken cue to a
// track file), then the table of contents and the content checks. True when
// a CHD was inspected.
static bool inspect_resolved(const DiscPathResolution& res, DiscIdentity& id, const std::string& expected_serial,
                             u32 expected_crc, bool compute_crc) {
  id.via_cue = res.via_cue;
  id.fell_back = res.fell_back;
  id.cue_substituted = res.cue_substituted;
  {
    PS1::ISOReader reader;
    if (reader.Open(res.mount_path)) {
      id.toc_opened = true;
      inspect_toc(reader, id);
    } else if (id.error.empty()) {
      id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    }
  }
  if (is_chd_path(res.mount_path)) {
    inspect_chd(res.mount_path, id, expected_serial, expected_crc, compute_crc);
    return true;
  }
  inspect_data_file(res, id, expected_serial, expected_crc, compute_crc);
  return false;
}

DiscPathResolution resolve_disc_for_identity(const std::string& path) {
  // Nothing is resolved or opened for a path that names no file: a FIFO
  // would hold the first open for ever.
  if (!player_path_refusal(path, /*allow_block_device=*/true).empty()) {
    DiscPathResolution res;
    res.requested_path = res.mount_path = res.data_path = path;
    return res;
  }
  return resolve_disc_path(path);
}

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, u32 expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  return identify_resolved_disc(resolve_disc_for_identity(path), expected_serial, expected_crc, has_expected_crc,
                                compute_crc, expect);
}

DiscIdentity identify_resolved_disc(const DiscPathResolution& res, const std::string& expected_serial,
                                    u32 expected_crc, bool has_expected_crc, bool compute_crc,
                                    const NetplayDiscExpect* expect) {
  DiscIdentity id;
  id.serial_requested = !expected_serial.empty();
  id.expected_region = region_from_serial(expected_serial);
  id.crc_requested = has_expected_crc;
  const std::string refusal = player_path_refusal(res.requested_path, /*allow_block_device=*/true);
  bool chd = false;
  if (!refusal.empty()) {
    id.error = refusal + ".";
  } else {
    chd = inspect_resolved(res, id, expected_serial, expected_crc, compute_crc);
  }
  if (!chd && !id.opened && !id.toc_opened && !expect) id.netplay_ok = false;
  // Every image kind, CHD included, meets the same track, lead-out and
  // fingerprint checks.
  if (expect) apply_netplay_disc_expect(id, *expect);
  return id;
}

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
  id.netplay_ok = true;
  id.netplay_error.clear();
  char text[kNetplayTextBytes];
  auto fail = [&](const char* message) {
    id.netplay_ok = false;
    id.netplay_error = message;
  };
  if (!id.toc_opened) return fail("Disc TOC could not be opened for netplay.");
  if (expect.require_cue && (id.fell_back || !id.via_cue))
    return fail("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  if (expect.required_tracks > 0 && id.track_count != expect.required_tracks) {
    std::snprintf(text, sizeof text,
                  "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  id.track_count, expect.required_tracks);
    return fail(text);
  }
  if (expect.has_required_leadout && id.leadout_lba != expect.required_leadout_lba) {
    std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout_lba,
                  expect.required_leadout_lba);
    return fail(text);
  }
  if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint)
    return fail("Disc TOC fingerprint does not match this build's required dump.");
}

char disc_region_letter(IsoDisc* disc) {
  std::vector<u8> cnf(kSystemCnfBytes);
  const u32 n = iso_read_volume_file(disc, "SYSTEM.CNF", cnf.data(), kSystemCnfBytes);
  const std::string region = region_from_serial(scan_boot_serial(cnf.data(), n));
  if (region == "PAL") return 'E';
  if (region == "NTSC-J") return 'I';
  return 'A';
}

}  // namespace TrelvanV4
