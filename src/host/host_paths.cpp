// Resolution of configured paths against a base folder.
#include "host/host_paths.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The folder of `p` made absolute without resolving links; empty on failure.
std::string absolute_parent(const char* p) {
  // With the working folder /work, "bin/game" gives "/work/bin".
  std::error_code ec;
  const fs::path abs = TrelvanV4::host_absolute(fs::path(p), ec);
  if (ec) return {};
  return abs.parent_path().string();
}

// The running executable's folder, asked once; empty when the system does
// not say.
const std::string& running_executable_dir() {
  // A static local is initialised once, even with several threads calling; a failed lookup is
  // remembered as empty too.
  static const std::string dir = [] {
    std::string exe;
    return host_running_executable(&exe) ? fs::path(exe).parent_path().string() : std::string();
  }();
  return dir;
}

}  // namespace

namespace TrelvanV4 {

fs::path host_absolute(const fs::path& p, std::error_code& ec) {
  // The early return below never touches the error, so a stale one from the caller would otherwise
  // look like a failure.
  ec.clear();
  if (p.has_root_directory()) return p;
  return fs::absolute(p, ec);
}

// With base "cfg", path "a.toml" and working folder /work, the result is "/work/cfg/a.toml".
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p) {
  std::filesystem::path out = p.has_root_directory() ? p : base / p;
  if (!out.has_root_directory()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(out, ec);
    // On failure the joined relative path is kept, which is how this function avoids reporting
    // errors.
    if (!ec) out = abs;
  }
  return out;
}


}  // namespace TrelvanV4

std::string exe_dir_from_argv(const char* argv0) {
  std::string dir;
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage && *appimage) dir = absolute_parent(appimage);
  // A bare name was found through PATH: it says nothing of where the program
  // lies, and the working folder is not that place.
  if (dir.empty() && argv0 && *argv0) dir = std::strchr(argv0, '/') ? absolute_parent(argv0) : running_executable_dir();
  // Callers can join onto the result without testing it for empty.
  return dir.empty() ? "." : dir;
}

std::string resolve_existing_runtime_path(const char* name, const char* argv0) {
  if (!name || !*name) return {};
  const fs::path p(name);
  std::error_code ec;
  if (host_path_exists(p)) {
    const fs::path abs = TrelvanV4::host_absolute(p, ec);
    return ec ? std::string() : abs.string();
  }
  // A rooted name that does not exist ends here; joining it to another folder would only give the
  // same path back.
  if (p.has_root_directory()) return {};
  const fs::path exe_dir(exe_dir_from_argv(argv0));
  if (host_path_exists(exe_dir / p)) {
    const fs::path abs = TrelvanV4::host_absolute(exe_dir / p, ec);
    return ec ? std::string() : abs.string();
  }
  // find_upward returns the folder that holds the name, not the file, so the name is joined again
  // below.
  const fs::path found = find_upward(exe_dir, name);
  if (found.empty()) return {};
  const fs::path abs = TrelvanV4::host_absolute(found / p, ec);
  return ec ? std::string() : abs.string();
}

// From /opt/a/b it tries /opt/a/b, /opt/a, /opt and then /, and the nearest match wins.
fs::path find_upward(const fs::path& start, const std::string& name) {
  std::error_code ec;
  fs::path dir = TrelvanV4::host_absolute(start, ec);
  if (ec) dir = fs::current_path(ec);
  if (ec) return {};
  // A start that does not exist is treated like a file, so the search begins at its parent.
  if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
  for (;;) {
    if (host_path_exists(dir / name)) return dir;
    const fs::path parent = dir.parent_path();
    // The root is its own parent; without this test the loop would never end.
    if (parent.empty() || parent == dir) return {};
    dir = parent;
  }
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& p) {
  // Resolving an empty path would yield the program's folder itself, turning an unset setting into
  // a real path.
  if (p.empty()) return {};
  return TrelvanV4::host_resolve(fs::path(exe_dir_from_argv(argv0)), p);
}

// The error code overload keeps a failed status from throwing; the answer rests on the file type
// alone.
bool host_path_exists(const fs::path& p) {
  std::error_code ec;
  const fs::file_type t = fs::status(p, ec).type();
  return t != fs::file_type::none && t != fs::file_type::not_found;
}

bool host_running_executable(std::string* out) {
  // Given a null buffer, realpath allocates the result, so it is freed once copied.
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (!resolved) return false;
  if (out) *out = resolved;
  std::free(resolved);
  return true;
}
