// The catalogue of mod packages over one mods root. For now it offers only
// what needs no catalogue state: reading and validating one manifest.toml,
// and the file, hash-text and archive-name helpers that the manifest reader,
// the archive installer and the resolver share.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_package.h"

namespace TrelvanV4 {

class ModPackageManager {
 public:
  // Fills `out` from `manifest` and validates it. On a refusal returns false
  // and stores "<manifest path>: <reason>" in `error`; `out` is then
  // unspecified and the caller drops it. Never throws for content.
  static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);
};

// The most a single file read whole (archive, overlay payload) may hold.
inline constexpr uint64_t kModReadFileMaxBytes = 0x10000000;

// Reads the whole file into `bytes`; false with "cannot open <path>",
// "archive is too large" or "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);
// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string fingerprint_text(std::string_view text);
// The same hash text of a file's bytes, read through one buffer of this many
// bytes so a file that is only verified is never held whole (a fresh buffer of
// the whole file costs more to fill than hashing it). Its size goes to `size`.
// Files past kModReadFileMaxBytes and failures are refused as by read_file.
inline constexpr size_t kModFingerprintPieceBytes = size_t(1) << 20;
bool fingerprint_file(const std::filesystem::path& path, std::string& text, uint64_t& size, std::string* error);

// The longest relative name an archive entry or a manifest may use.
inline constexpr size_t kModSafeNameMaxBytes = 512;
// A relative name that stays inside its folder: no absolute or drive-letter
// start, no "." / ".." / empty component once normalised, no NUL byte (the
// system would stop at it and open another path than the one checked).
bool safe_archive_name(std::string_view name);

}  // namespace TrelvanV4
