// Resolution of configured paths against a base folder.
#include "host/host_paths.h"

#include <system_error>

namespace TrelvanV4 {

std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p) {
  std::filesystem::path out = p.has_root_directory() ? p : base / p;
  if (!out.has_root_directory()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(out, ec);
    if (!ec) out = abs;
  }
  return out;
}

std::filesystem::path resolve_bios_rom(const std::filesystem::path& path) { return path; }

}  // namespace TrelvanV4
