// Path rules shared by start-up and the configuration readers: every path a
// configuration file names is taken relative to a base folder and made
// absolute, so later consumers never depend on the working directory.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

namespace TrelvanV4 {

// `p` unchanged (error cleared) when it has a root directory, else made
// absolute against the working directory; failures come back through `ec`.
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);

// `p` joined to `base` unless `p` has a root directory; a result still
// without one is made absolute against the working directory. Never fails.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p);

// The BIOS image a configured path names: the path itself when it is an
// existing file, else the first dump of the same model (see
// bios_resolution.h) in its folder, then in the "bios" folder inside it;
// else the path unchanged. Never fails.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace TrelvanV4

// "Exists" for runtime lookups: any file-system status but none and not
// found (a folder counts; a dangling link does not).
bool host_path_exists(const std::filesystem::path& p);

// Every runtime file is found relative to the running program's folder, not
// the working directory. None of these throws on a missing file.

// The program's folder: the parent of $APPIMAGE when set and not empty, else
// of the program path (null allowed), each made absolute without resolving
// links; for a bare program name (started through PATH) the running
// executable's folder; "." when none gives one.
std::string exe_dir_from_argv(const char* argv0);
// An existing file or folder for `name`, absolute: the name itself (relative
// names against the working directory), else beside the program, else in the
// nearest folder above the program's that holds it; empty when none does or
// an absolute name does not exist.
std::string resolve_existing_runtime_path(const char* name, const char* argv0);
// The first folder from `start` (a file's own folder when it is a file)
// upward that holds `name`; empty when none.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::string& name);
// A settings path taken as "next to the executable" unless absolute; an empty
// path stays empty.
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& p);

// The running executable's own path, links resolved (the operating system's
// answer: /proc/self/exe here); false when it cannot be had.
bool host_running_executable(std::string* out);
