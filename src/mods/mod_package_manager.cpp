// Whole-file reads, SHA-256 hash texts and the safe relative-name test shared by
// the manifest reader, the archive installer and the resolver.
#include "mods/mod_package_manager.h"

#include <fstream>

#include "core/checksums.h"

namespace TrelvanV4 {

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (!in || size < 0) return fail("cannot read " + path.string());
  if (static_cast<uint64_t>(size) > kModReadFileMaxBytes) return fail("archive is too large");
  bytes.resize(static_cast<size_t>(size));
  in.seekg(0, std::ios::beg);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return fail("cannot read " + path.string());
  return true;
}

std::string fingerprint_text(std::string_view text) {
  u8 digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

bool safe_archive_name(std::string_view name) {
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty() || name.size() > kModSafeNameMaxBytes) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (name.size() >= 2 && letter && name[1] == ':') return false;
  // Normalisation folds "a/../b" to "b"; a ".." that climbs above the start,
  // a lone ".", or a trailing separator survives it and is refused here.
  for (const std::filesystem::path& part : std::filesystem::path(name).lexically_normal()) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

}  // namespace TrelvanV4
