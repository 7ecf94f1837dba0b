// Whole-file reads, SHA-256 hash texts of bytes and of files read in pieces,
// and the safe relative-name test shared by the manifest reader, the archive
// installer and the resolver.
#include "mods/mod_package_manager.h"

#include <algorithm>
#include <fstream>

#include "core/checksums.h"
#include "core/player_file.h"
#include "core/utf8_fit.h"

namespace TrelvanV4 {

namespace {

std::string hex_of_sha256(const u8 digest[32]) { return hex_bytes(std::vector<uint8_t>(digest, digest + 32)); }

}  // namespace

bool open_bounded(const std::filesystem::path& path, std::ifstream& in, uint64_t& size, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  // Only a regular file (links followed) is opened: a FIFO left in a package
  // folder would block the open until some writer came, hanging the scan.
  if (!player_path_refusal(path.string()).empty()) return fail("cannot open " + path.string());
  in.open(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (!in || end < 0) return fail("cannot read " + path.string());
  if (static_cast<uint64_t>(end) > kModReadFileMaxBytes) return fail("archive is too large");
  in.seekg(0, std::ios::beg);
  size = static_cast<uint64_t>(end);
  return true;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error) {
  std::ifstream in;
  uint64_t size = 0;
  if (!open_bounded(path, in, size, error)) return false;
  bytes.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    if (error) *error = "cannot read " + path.string();
    return false;
  }
  return true;
}

std::string fingerprint_text(std::string_view text) {
  u8 digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  return hex_of_sha256(digest);
}

bool fingerprint_file(const std::filesystem::path& path, std::string& text, uint64_t& size, std::string* error) {
  std::ifstream in;
  if (!open_bounded(path, in, size, error)) return false;
  std::vector<char> piece(kModFingerprintPieceBytes);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  for (uint64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    if (!in.read(piece.data(), static_cast<std::streamsize>(n))) {
      if (error) *error = "cannot read " + path.string();
      return false;
    }
    psx_sha256_update(&ctx, piece.data(), n);
    left -= n;
  }
  u8 digest[32];
  psx_sha256_final(&ctx, digest);
  text = hex_of_sha256(digest);
  return true;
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

std::string mod_shown_name(std::string_view name) {
  const size_t keep = utf8_fit(name.data(), name.size(), kModShownNameMaxBytes);
  std::string shown(name.substr(0, keep));
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  if (keep < name.size()) shown += "...";
  return shown;
}

}  // namespace TrelvanV4
