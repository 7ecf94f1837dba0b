// Donor media: the player's own disc image, file or N64 ROM that a package
// needs but cannot ship, loaded into one shared buffer, normalised and
// proven against the size and hash its manifest declares.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/large_pages.h"
#include "core/player_file.h"
#include "devices/iso_reader.h"
#include "mods/mod_package_manager.h"

namespace TrelvanV4 {

namespace {

// Offsets inside the primary volume descriptor (ISO 9660).
constexpr size_t kDescriptorStandardId = 1;
constexpr size_t kDescriptorVersion = 6;
constexpr size_t kDescriptorVolumeSpaceLE = 80;
constexpr size_t kDescriptorVolumeSpaceBE = 84;
constexpr size_t kDescriptorBlockSize = 128;
// The descriptor itself sits at sector 16, so a shorter data track cannot
// hold a volume.
constexpr uint32_t kMinDataTrackSectors = 17;
constexpr size_t kRawModeByte = 15;

struct MediaFailure {
  const char* text;
};

[[noreturn]] void fail(const char* text) { throw MediaFailure{text}; }

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t read_be32(const uint8_t* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

bool iso9660_2048_volume(const uint8_t* pvd) {
  static constexpr uint8_t kBlockSize2048[4] = {0x00, 0x08, 0x08, 0x00};
  return pvd[0] == 1 && std::memcmp(pvd + kDescriptorStandardId, "CD001", 5) == 0 && pvd[kDescriptorVersion] == 1 &&
         std::memcmp(pvd + kDescriptorBlockSize, kBlockSize2048, 4) == 0;
}

std::vector<uint8_t> load_disc(const std::filesystem::path& path, int64_t size) {
  PS1::ISOReader reader;
  if (!reader.Open(path.string())) fail("cannot open donor disc");
  uint8_t pvd[PS1::kUserDataBytes];
  read_disc_sector(reader, PS1::kPrimaryVolumeDescriptorLBA, pvd);
  if (!iso9660_2048_volume(pvd)) fail("donor disc is not a 2048-byte ISO9660 volume");

  const uint32_t sectors = reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
  const uint32_t volume_space = read_le32(pvd + kDescriptorVolumeSpaceLE);
  if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 ||
      read_be32(pvd + kDescriptorVolumeSpaceBE) != volume_space || volume_space < sectors ||
      sectors < kMinDataTrackSectors || size != int64_t(sectors) * PS1::kUserDataBytes) {
    fail("donor data-track size does not match");
  }

  // Filled sector by sector into capacity reserved once; nothing is zeroed
  // first only to be overwritten.
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(size));
  host_advise_large_pages(bytes.data(), bytes.capacity());  // hundreds of MiB
  uint8_t sector[PS1::kUserDataBytes];
  for (uint32_t lba = 0; lba < sectors; ++lba) {
    read_disc_sector(reader, lba, sector);
    bytes.insert(bytes.end(), sector, sector + sizeof sector);
  }
  return bytes;
}

// Reads up to `length` bytes, through interrupted calls; the count read.
size_t read_fully(int fd, uint8_t* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, out + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

std::vector<uint8_t> load_file(const std::filesystem::path& path, int64_t size) {
  // Only a regular file is opened, never in a way that waits (a pipe), and
  // it is measured through the open handle, so the file checked is the file
  // read.
  const PlayerFileOpen opened = player_file_open(path.string());
  const int fd = opened.fd;
  if (fd < 0 || int64_t(opened.size) != size) {
    if (fd >= 0) close(fd);
    fail("donor file size does not match");
  }
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closer{fd};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // The file may have changed since it was measured: exactly `size` bytes
  // and then its end.
  uint8_t extra = 0;
  if (read_fully(fd, bytes.data(), bytes.size()) != bytes.size() || read_fully(fd, &extra, 1) != 0) {
    fail("cannot read complete donor file");
  }
  return bytes;
}

// The ROM's first word tells how it was dumped; every form is brought to
// big-endian.
void n64_to_big_endian(std::vector<uint8_t>& rom) {
  const uint8_t* h = rom.data();
  if (h[0] == 0x80 && h[1] == 0x37 && h[2] == 0x12 && h[3] == 0x40) return;
  if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
    for (size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
    return;
  }
  if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
    for (size_t i = 0; i + 3 < rom.size(); i += 4) {
      std::swap(rom[i], rom[i + 3]);
      std::swap(rom[i + 1], rom[i + 2]);
    }
    return;
  }
  fail("unrecognized N64 ROM byte order");
}

std::vector<uint8_t> load_media_bytes(const std::filesystem::path& path, std::string_view format, int64_t size) {
  if (format == "psx-disc") return load_disc(path, size);
  if (format == "file") return load_file(path, size);
  if (format == "n64-rom") {
    if (size < kModN64RomMinBytes || size > kModN64RomMaxBytes || size % 4 != 0) fail("invalid N64 ROM size");
    std::vector<uint8_t> rom = load_file(path, size);
    n64_to_big_endian(rom);
    return rom;
  }
  fail("unsupported donor media format");
}

}  // namespace

void read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
  uint8_t raw[PS1::kRawSectorBytes];
  if (reader.ReadRawSector(lba, raw)) {
    const uint8_t mode = raw[kRawModeByte];
    if (mode != 1 && mode != 2) throw std::runtime_error("donor volume contains a non-data sector");
    std::memcpy(out, raw + (mode == 1 ? PS1::kMode1UserDataOffset : PS1::kMode2UserDataOffset),
                PS1::kUserDataBytes);
    return;
  }
  // Cooked images keep only the user data.
  if (!reader.ReadSector(lba, out)) throw std::runtime_error("cannot read donor volume sector");
}

bool load_mod_media(const std::filesystem::path& path, std::string_view format, int64_t size,
                    std::string_view sha256, std::shared_ptr<const std::vector<uint8_t>>& data,
                    std::string* error) {
  data.reset();
  if (error) error->clear();
  auto refuse = [&](const char* text) {
    if (error) *error = text;
    return false;
  };
  // Both are checked before anything is opened: a bad identity never
  // touches the player's files.
  if (!valid_media_identity(size, sha256)) return refuse("invalid donor size or SHA-256");
  std::vector<uint8_t> bytes;
  try {
    bytes = load_media_bytes(path, format, size);
  } catch (const MediaFailure& failure) {
    return refuse(failure.text);
  } catch (const std::bad_alloc&) {
    return refuse("cannot read complete donor file");
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (fingerprint_text(view) != sha256) return refuse("donor SHA-256 does not match");
  data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return true;
}

}  // namespace TrelvanV4
