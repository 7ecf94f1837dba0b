#include "core/folder_first_use.h"

#include <sys/stat.h>

#include <cerrno>

namespace TrelvanV4 {

bool folder_make_first_use(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const size_t cut = p.find_last_of('/');
  const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut);
  if (::stat(parent.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return ::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace TrelvanV4
