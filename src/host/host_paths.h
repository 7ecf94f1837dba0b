// Path rules shared by start-up and the configuration readers: every path a
// configuration file names is taken relative to a base folder and made
// absolute, so later consumers never depend on the working directory.
#pragma once
#include <filesystem>

namespace TrelvanV4 {

// `p` joined to `base` unless `p` has a root directory; a result still
// without one is made absolute against the working directory. Never fails.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p);

// The BIOS image a configured path names. Until start-up's BIOS resolution
// (the same-model search beside the path) is built, the path comes back
// unchanged. Never fails.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace TrelvanV4
