#include "launcher/launcher_sidecars.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/atomic_file.h"
#include "config/config_helpers.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "host/host_paths.h"
#include "launcher/launcher_model.h"

namespace TrelvanV4 {

namespace {

// A file kept in the working folder: no folder named for it.
bool working_folder_of(const char* folder) { return !folder || !*folder; }

std::string s_exe_dir_override;

// The first line of the file (at most 1023 bytes) without trailing CR and LF.
bool first_line(const char* path, char out[kLauncherSidecarLineMax]) {
  // A pipe or folder at the path is refused without waiting for a writer.
  FILE* f = player_file_fopen(path, nullptr);
  if (!f) return false;
  const bool got = std::fgets(out, kLauncherSidecarLineMax, f) != nullptr;
  std::fclose(f);
  if (!got) return false;
  size_t n = std::strlen(out);
  const char* nl = static_cast<const char*>(std::memchr(out, '\n', n));
  if (nl) n = size_t(nl - out);
  while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n')) --n;
  out[n] = '\0';
  return text_cut_bom(out) > 0;
}

// The file's first `most` lines, each without its line end (a BOM cut from
// the first); a line too long for the launcher's fields is read as empty, a
// relative one is taken against `folder` (the file's own; the working folder
// for none). False when the file cannot be opened.
bool all_lines(const char* path, const char* folder, size_t most, std::vector<std::string>* out) {
  FILE* f = player_file_fopen(path, nullptr);
  if (!f) return false;
  out->clear();
  char buf[kLauncherSidecarLineMax];
  while (out->size() < most && std::fgets(buf, sizeof buf, f)) {
    size_t n = std::strlen(buf);
    const bool whole = (n > 0 && buf[n - 1] == '\n') || std::feof(f);
    if (!whole) {
      // Past the field's size: the rest of the line is passed over.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      out->emplace_back();
      continue;
    }
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) --n;
    buf[n] = '\0';
    if (out->empty()) text_cut_bom(buf);
    std::string line = buf;
    if (!line.empty() && line[0] != '/' && folder && *folder) line = std::string(folder) + "/" + line;
    out->push_back(line.size() < size_t(kLauncherSidecarLineMax) ? line : std::string());
  }
  std::fclose(f);
  return true;
}

}  // namespace

int lm_try_cached_lines(const char* name, size_t most, std::vector<std::string>* out) {
  if (!name || !*name || !out) return 0;
  if (all_lines(name, nullptr, most, out) && !out->empty()) return 1;
  char dir[kLauncherSidecarLineMax];
  char candidate[kLauncherSidecarLineMax];
  if (lm_running_exe_dir(dir) && lm_cache_candidate_path(dir, name, candidate, sizeof candidate) &&
      all_lines(candidate, dir, most, out) && !out->empty())
    return 1;
  out->clear();
  return 0;
}

int lps_streq_ci(const char* a, const char* b) {
  if (!a || !b) return 0;
  return ascii_lower(a) == ascii_lower(b) ? 1 : 0;
}

int lm_file_opens(const char* path) {
  if (!path || !*path) return 0;
  // Remembered and given media paths are checked at start-up: a pipe there
  // would wait for a writer forever, and a folder is no media. A disc drive's
  // block device is media.
  const PlayerFileOpen opened = player_file_open(path, /*allow_block_device=*/true);
  if (opened.fd < 0) return 0;
  ::close(opened.fd);
  return 1;
}

const char* lm_path_file_name(const char* path) {
  if (!path) return "";
  const char* a = std::strrchr(path, '/');
  const char* b = std::strrchr(path, '\\');
  const char* cut = a > b ? a : b;
  return cut ? cut + 1 : path;
}

int lm_cache_candidate_path(const char* folder, const char* name, char* out, int size) {
  if (!out || size <= 0 || !name || !*name) return 0;
  int n;
  if (std::strchr(name, '/') || std::strchr(name, '\\') || !folder || !*folder)
    n = std::snprintf(out, size_t(size), "%s", name);
  else
    n = std::snprintf(out, size_t(size), "%s/%s", folder, name);
  return (n >= 0 && n < size) ? 1 : 0;
}

void lm_set_exe_dir_override(const char* folder) { s_exe_dir_override = folder ? folder : ""; }

int lm_running_exe_dir(char out[kLauncherSidecarLineMax]) {
  if (!out) return 0;
  std::string exe;
  if (!s_exe_dir_override.empty())
    exe = s_exe_dir_override + "/";
  else if (!host_running_executable(&exe))
    return 0;
  if (exe.size() >= size_t(kLauncherSidecarLineMax)) return 0;
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return 0;
  copy_str(out, kLauncherSidecarLineMax, exe.substr(0, slash).c_str());
  return 1;
}

int lm_try_cached_rom_name(const char* name, char out[kLauncherSidecarLineMax], char* gone) {
  if (!name || !*name || !out) return 0;
  char line[kLauncherSidecarLineMax];
  const auto opens = [&](const char* remembered) {
    if (lm_file_opens(remembered)) return true;
    if (gone && !gone[0] && remembered[0]) copy_str(gone, kLauncherSidecarLineMax, remembered);
    return false;
  };
  if (first_line(name, line) && opens(line)) {
    copy_str(out, kLauncherSidecarLineMax, line);
    return 1;
  }
  char dir[kLauncherSidecarLineMax];
  char candidate[kLauncherSidecarLineMax];
  if (lm_running_exe_dir(dir) && lm_cache_candidate_path(dir, name, candidate, sizeof candidate) &&
      first_line(candidate, line) && opens(line)) {
    copy_str(out, kLauncherSidecarLineMax, line);
    return 1;
  }
  return 0;
}

namespace {

int write_sidecar_text(const char* folder, const char* name, const char* value) {
  if (!name || !*name) {
    errno = EINVAL;
    return 0;
  }
  char path[kLauncherSidecarPathMax];
  int n;
  if (!folder || !*folder) {
    n = std::snprintf(path, sizeof path, "%s", name);
  } else {
    const size_t len = std::strlen(folder);
    const bool ends_sep = folder[len - 1] == '/' || folder[len - 1] == '\\';
    n = std::snprintf(path, sizeof path, "%s%s%s", folder, ends_sep ? "" : "/", name);
  }
  if (n < 0 || n >= int(sizeof path)) {
    errno = ENAMETOOLONG;
    return 0;
  }
  // Only a change is written: nothing at the name already means no value,
  // and a file holding the line already holds it.
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, ec).type();
  if (!value || !*value) {
    if (type == std::filesystem::file_type::not_found) return 1;
    // Only a regular file of ours is removed. A link is the player's way of
    // keeping the file elsewhere: an empty file says no value through it as
    // none does (a link in the working folder is replaced, as below). A FIFO,
    // device or folder under the name is left as it is, and said.
    if (type == std::filesystem::file_type::symlink) {
      const std::filesystem::file_type target = std::filesystem::status(path, ec).type();
      if (target == std::filesystem::file_type::not_found) return 1;  // a link to nothing holds no value
      if (target == std::filesystem::file_type::regular) {
        if (player_file_holds(path, "")) return 1;
        return (working_folder_of(folder) ? config_write_file_replacing_name(path, "")
                                          : config_write_file_replacing(path, ""))
                   ? 1
                   : 0;
      }
    }
    if (type != std::filesystem::file_type::regular) {
      struct stat st {};
      errno = ::stat(path, &st) == 0 ? save_refused_kind(st.st_mode) : errno;
      return 0;
    }
    std::filesystem::remove(path, ec);
    if (ec) errno = ec.value();
    return ec ? 0 : 1;
  }
  // The working folder is wherever the program was started (a shared or
  // downloads folder): a link there named like these files is nobody's way
  // of keeping them elsewhere, so it is replaced, never written through.
  const std::string text = std::string(value) + "\n";
  const bool working_folder = working_folder_of(folder);
  if ((!working_folder || type == std::filesystem::file_type::regular) && player_file_holds(path, text)) return 1;
  return (working_folder ? config_write_file_replacing_name(path, text) : config_write_file_replacing(path, text)) ? 1
                                                                                                                   : 0;
}

}  // namespace

int lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value) {
  if (value && save_value_breaks_line(value)) {
    errno = kSaveRefusedLineBreak;
    return 0;
  }
  return write_sidecar_text(folder, name, value);
}

int lm_write_sidecar_lines_in_dir(const char* folder, const char* name, const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (save_value_breaks_line(lines[i])) {
      errno = kSaveRefusedLineBreak;
      return 0;
    }
    if (i) text += '\n';
    text += lines[i];
  }
  return write_sidecar_text(folder, name, text.c_str());
}

int lm_working_folder_is(const char* folder) {
  if (!folder || !*folder) return 0;
  struct stat here {}, there {};
  return ::stat(".", &here) == 0 && ::stat(folder, &there) == 0 && here.st_dev == there.st_dev &&
                 here.st_ino == there.st_ino
             ? 1
             : 0;
}

}  // namespace TrelvanV4
