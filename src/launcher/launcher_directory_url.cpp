// The file URL of a folder, for the desktop's file manager: the path made
// absolute and normalised, then percent-encoded byte by byte so that names
// with blanks or UTF-8 open the folder they name.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_url.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

void launcher_percent_encode(std::string_view bytes, std::string_view keep, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (c != 0 && keep.find(ch) != std::string_view::npos)) {
      *out += ch;
    } else {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 0x0F];
    }
  }
}

namespace {

bool fail(char* out, size_t size, const std::string& why) {
  if (size) std::snprintf(out, size, "%s", why.c_str());
  return false;
}

}  // namespace

bool launcher_directory_url(const char* folder, char* out, size_t size) {
  if (size) out[0] = '\0';
  if (!folder || !folder[0]) return fail(out, size, "No folder selected.");
  fs::path absolute;
  try {
    std::error_code ec;
    absolute = fs::absolute(fs::path(folder), ec);
    if (ec) return fail(out, size, ec.message());
  } catch (const std::exception& e) {
    return fail(out, size, std::string("Invalid folder path: ") + e.what());
  }
  std::error_code ec;
  const fs::file_status st = fs::status(absolute, ec);
  if (ec) return fail(out, size, ec.message());
  if (!fs::is_directory(st)) return fail(out, size, "The selected folder does not exist.");

  const std::string path = absolute.lexically_normal().string();
  std::string url = path.rfind("//", 0) == 0 ? "file:" : path.rfind('/', 0) == 0 ? "file://" : "file:///";
  // A drive letter's colon stays bare so the URL still names the drive.
  size_t from = 0;
  if (path.size() >= 3 && path[1] == ':' && path[2] == '/') {
    launcher_percent_encode(std::string_view(path).substr(0, 1), "/", &url);
    url += ':';
    from = 2;
  }
  launcher_percent_encode(std::string_view(path).substr(from), "/", &url);
  // A cut URL would open some other folder; refuse instead.
  if (url.size() >= size) return fail(out, size, "The folder path is too long.");
  std::snprintf(out, size, "%s", url.c_str());
  return true;
}

}  // namespace TrelvanV4
