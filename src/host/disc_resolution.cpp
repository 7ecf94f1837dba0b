// Disc resolution, checks and remembered paths (see disc_resolution.h).
#include "host/disc_resolution.h"

#include <cerrno>
#include <fstream>

#include "config/atomic_file.h"
#include "config/config_helpers.h"
#include "config/user_settings.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "devices/cdrom/disc_identity.h"
#include "devices/disc_path.h"
#include "host/host_paths.h"
#include "host/player_notice.h"
#include "host/startup_disc_maps.h"
#include "state/netplay_disc_expect.h"

namespace fs = std::filesystem;

namespace {

// A remembered line longer than this is no path this system could open.
constexpr size_t kMaxRememberedLine = 16384;

}  // namespace

fs::path sidecar_cfg_path(const char* argv0, const std::string& name) {
  return fs::path(exe_dir_from_argv(argv0)) / name;
}

fs::path read_cached_path(const char* argv0, const std::string& name) {
  const fs::path file = sidecar_cfg_path(argv0, name);
  if (!TrelvanV4::player_path_refusal(file.string()).empty()) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string line;
  char c = 0;
  while (in.get(c) && c != '\n') {
    // No file name holds a NUL: such a line names nothing (the system would
    // cut it there and open another file).
    if (line.size() == kMaxRememberedLine || c == '\0') return {};
    line += c;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  line.erase(0, TrelvanV4::text_bom_length(line.data(), line.size()));
  if (line.empty()) return {};
  return anchor_on_exe_dir(argv0, line);
}

bool write_cached_path(const char* argv0, const std::string& name, const fs::path& path) {
  const fs::path stored = TrelvanV4::relative_to_folder(path, fs::path(exe_dir_from_argv(argv0)));
  const fs::path file = sidecar_cfg_path(argv0, name);
  if (TrelvanV4::save_value_breaks_line(stored.string())) {
    errno = TrelvanV4::kSaveRefusedLineBreak;
    return false;
  }
  const std::string text = stored.string() + "\n";
  return TrelvanV4::player_file_holds(file.string(), text) || TrelvanV4::config_write_file_replacing(file, text);
}

fs::path normalize_disc_path_for_launch(const fs::path& path) {
  if (path.empty()) return {};
  return TrelvanV4::resolve_disc_path(path.string()).mount_path;
}

TrelvanV4::DiscPathResolution resolve_persisted_disc(const fs::path& stored, const fs::path& base) {
  if (stored.empty()) return {};
  return TrelvanV4::resolve_disc_path(TrelvanV4::host_resolve(base, stored).string());
}

fs::path resolve_persisted_disc_path(const fs::path& stored, const fs::path& base) {
  return resolve_persisted_disc(stored, base).mount_path;
}

TrelvanV4::DiscPathResolution resolve_disc_path_again(const fs::path& path,
                                                      const TrelvanV4::DiscPathResolution& earlier) {
  const bool to_itself = !earlier.requested_path.empty() && earlier.mount_path == earlier.requested_path &&
                         !earlier.via_cue && !earlier.fell_back;
  if (to_itself && path.string() == earlier.requested_path) return earlier;
  return TrelvanV4::resolve_disc_path(path.string());
}

TrelvanV4::DiscPathResolution resolve_disc_for_check(const std::string& path,
                                                     const TrelvanV4::DiscPathResolution& start) {
  if (!path.empty() && !start.requested_path.empty()) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    const std::string full = ec ? path : abs.string();
    if (full == start.requested_path || full == start.mount_path) return start;
  }
  return TrelvanV4::resolve_disc_for_identity(path);
}

int roster_index_for_disc(const std::vector<std::string>& roster, const fs::path& disc) {
  if (disc.empty()) return -1;
  const std::string key = TrelvanV4::disc_stem_key(disc);
  for (size_t i = 0; i < roster.size(); ++i) {
    if (TrelvanV4::disc_stem_key(roster[i]) == key) return int(i);
  }
  return -1;
}

DiscImageCheck validate_disc_image(const std::string& path, const std::string& fallback_serial,
                                   const TrelvanV4::DiscPathResolution* resolved) {
  const std::string expected = expected_serial_for_disc(path, fallback_serial);
  const TrelvanV4::DiscIdentity id =
      resolved ? TrelvanV4::identify_resolved_disc(*resolved, expected, 0, false, false, nullptr)
               : TrelvanV4::identify_disc(path, expected, 0, false, false, nullptr);
  DiscImageCheck check;
  check.opened = id.opened;
  check.iso9660 = id.iso9660;
  check.serial_ok = expected.empty() || id.serial_found;
  check.message = id.error;
  if (check.opened && check.iso9660 && !check.serial_ok && check.message.empty()) {
    check.message = "The disc header is readable, but it does not contain the expected game ID " +
                    TrelvanV4::ascii_upper(expected) +
                    " in the early disc metadata.";
  }
  return check;
}

std::string disc_not_found_text(const DiscImageCheck& check, const std::string& path) {
  return check.opened ? std::string() : check.message + "\n\nSelected path:\n" + path;
}

bool validate_disc_for_launch(const std::string& path, const std::string& fallback_serial,
                              const TrelvanV4::DiscPathResolution* resolved) {
  const DiscImageCheck check = validate_disc_image(path, fallback_serial, resolved);
  if (!check.opened) {
    host_player_notice(PSX_SDL_BOX_WARNING, kDiscNotFoundTitle, disc_not_found_text(check, path).c_str());
    return false;
  }
  if (!check.iso9660 || !check.serial_ok) {
    const std::string text =
        check.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
    host_player_notice(PSX_SDL_BOX_WARNING, "Disc Image Warning", text.c_str());
  }
  return true;
}

std::string region_label_from_serial(const std::string& serial) {
  if (serial.size() < 3) return "";
  const std::string s = TrelvanV4::ascii_upper(serial);
  const std::string p4 = s.substr(0, 4);
  const std::string p3 = s.substr(0, 3);
  if (p4 == "SCUS" || p4 == "SLUS" || p3 == "LSP") return "(USA)";
  if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
  if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
  return "";
}
