#include "core/folder_first_use.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TrelvanV4 {

namespace {

std::string trimmed(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// 0 when `p` is a folder, -1 when nothing holds its name and its parent is
// a folder this process may add to (it may be made), else the errno a make
// would leave (a read-only medium's EROFS, EACCES).
int look(const std::string& p) {
  if (p.empty()) return ENOENT;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const size_t cut = p.find_last_of('/');
  const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut);
  if (::stat(parent.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // With the process's own (effective) rights, as the make would have.
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return -1;
}

}  // namespace

bool folder_make_first_use(const std::string& path, bool* made) {
  if (made) *made = false;
  const std::string p = trimmed(path);
  const int found = look(p);
  if (found == 0) return true;
  if (found > 0) {
    errno = found;
    return false;
  }
  if (::mkdir(p.c_str(), 0755) == 0) {
    if (made) *made = true;
    return true;
  }
  return errno == EEXIST;
}

int folder_first_use_refusal(const std::string& path) {
  const int found = look(trimmed(path));
  return found < 0 ? 0 : found;
}

const char* folder_first_use_reason(int err) {
  return err == ENOENT ? "its folder is gone" : std::strerror(err ? err : EIO);
}

}  // namespace TrelvanV4
