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

namespace {

// The remembered file's first `most` lines, each without its line end (a
// BOM cut from the first). A line too long for any path, or holding a NUL
// (no file name does: the system would cut it there and open another file),
// is read as empty, and the file is read no further than `most` such lines
// could reach. Nothing for a file that is missing, no regular file, or
// unreadable.
std::vector<std::string> remembered_lines(const fs::path& file, size_t most) {
  std::vector<std::string> lines;
  if (!TrelvanV4::player_path_refusal(file.string()).empty()) return lines;
  std::ifstream in(file, std::ios::binary);
  if (!in) return lines;
  // Two extra bytes a line leave room for a carriage return and a line feed: for one line the cap
  // is 16384 + 2 = 16386 bytes.
  size_t budget = most * (kMaxRememberedLine + 2);
  char c = 0;
  // The condition has already read the line's first byte into c, so a line feed that ends the file
  // starts no further line: "a\n" gives one line, "a\n\n" gives two, the second empty.
  while (lines.size() < most && budget > 0 && in.get(c)) {
    std::string line;
    bool names_nothing = false;
    for (;;) {
      --budget;
      if (c == '\n') break;
      // A line that names nothing is still read on to its line feed while the budget lasts, so the
      // next one starts at the right place.
      if (line.size() == kMaxRememberedLine || c == '\0') names_nothing = true;
      if (!names_nothing) line += c;
      if (budget == 0 || !in.get(c)) break;
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (lines.empty()) line.erase(0, TrelvanV4::text_bom_length(line.data(), line.size()));
    // The empty entry stays in the list because a line's position is its disc slot.
    lines.push_back(names_nothing ? std::string() : line);
  }
  return lines;
}

// The path a remembered line names, made absolute against the program's folder.
fs::path remembered_line_path(const char* argv0, const std::string& line) {
  // An empty line stays an empty path instead of being anchored on the folder, so callers can test
  // it with empty().
  return line.empty() ? fs::path() : anchor_on_exe_dir(argv0, line);
}

// The file's text for these paths, one a line, each relative when inside
// the program's folder; false (errno kSaveRefusedLineBreak) when one holds a
// line break, which would read back cut.
bool remembered_text(const char* argv0, const std::vector<fs::path>& paths, std::string* text) {
  const fs::path folder(exe_dir_from_argv(argv0));
  for (const fs::path& path : paths) {
    // An empty path still gets its own line, so later slots keep their number: a, empty, c is
    // stored as three lines with the middle one blank.
    const fs::path stored = path.empty() ? fs::path() : TrelvanV4::relative_to_folder(path, folder);
    if (TrelvanV4::save_value_breaks_line(stored.string())) {
      errno = TrelvanV4::kSaveRefusedLineBreak;
      return false;
    }
    *text += stored.string() + "\n";
  }
  return true;
}

// The whole text is built before the file is touched, so one refused path in a set leaves the old
// file as it was.
bool write_remembered(const char* argv0, const std::string& name, const std::vector<fs::path>& paths) {
  std::string text;
  if (!remembered_text(argv0, paths, &text)) return false;
  const fs::path file = sidecar_cfg_path(argv0, name);
  return TrelvanV4::player_file_holds(file.string(), text) || TrelvanV4::config_write_file_replacing(file, text);
}

}  // namespace

// Asks for one line only, so for a disc.cfg that holds a set it gives the path of the first slot.
fs::path read_cached_path(const char* argv0, const std::string& name) {
  const std::vector<std::string> lines = remembered_lines(sidecar_cfg_path(argv0, name), 1);
  return lines.empty() ? fs::path() : remembered_line_path(argv0, lines[0]);
}

std::vector<fs::path> read_cached_disc_set(const char* argv0, size_t slots) {
  // One line more than the slots is asked for so that a longer file shows itself: with 3 slots and
  // 4 stored lines, 4 > 3 gives nothing, where reading only 3 would look like a match. A shorter
  // set of two or more lines is returned at its own length.
  const std::vector<std::string> lines = remembered_lines(sidecar_cfg_path(argv0, "disc.cfg"), slots + 1);
  // One line is the disc played, not a set; more lines than slots are
  // another set's.
  if (lines.size() < 2 || lines.size() > slots) return {};
  std::vector<fs::path> set;
  for (const std::string& line : lines) set.push_back(remembered_line_path(argv0, line));
  return set;
}

bool write_cached_path(const char* argv0, const std::string& name, const fs::path& path) {
  return write_remembered(argv0, name, {path});
}

bool write_cached_disc_set(const char* argv0, const std::vector<fs::path>& set) {
  return write_remembered(argv0, "disc.cfg", set);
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
  // An earlier result that went through a cue sheet or fell back is not reused, even for the same
  // path. The path is then compared as exact text, so another spelling of the same file is
  // resolved anew.
  const bool to_itself = !earlier.requested_path.empty() && earlier.mount_path == earlier.requested_path &&
                         !earlier.via_cue && !earlier.fell_back;
  if (to_itself && path.string() == earlier.requested_path) return earlier;
  return TrelvanV4::resolve_disc_path(path.string());
}

TrelvanV4::DiscPathResolution resolve_disc_for_check(const std::string& path,
                                                     const TrelvanV4::DiscPathResolution& start) {
  if (!path.empty() && !start.requested_path.empty()) {
    std::error_code ec;
    // A relative path is completed with the working directory first, so "game.bin" opened from
    // /discs can match a stored "/discs/game.bin". If that fails, the text is compared as given.
    const fs::path abs = fs::absolute(path, ec);
    const std::string full = ec ? path : abs.string();
    if (full == start.requested_path || full == start.mount_path) return start;
  }
  return TrelvanV4::resolve_disc_for_identity(path);
}

// Three tests run from the surest to the loosest: the serial the disc boots, the exact path, then
// the stem. Each covers the whole roster before the next begins, so an exact path in slot 2 beats
// an equal stem in slot 0.
int roster_index_for_disc(const std::vector<std::string>& roster, const fs::path& disc,
                          const std::string& boot_serial) {
  const std::vector<std::string>& serials = TrelvanV4::g_startup_disc_maps.set_serials;
  if (const std::string listed = disc_set_serial_booted(boot_serial); !listed.empty()) {
    // The two lists are matched by position, so the index must stay inside both. A serial listed
    // past the roster's end falls through to the file tests.
    for (size_t i = 0; i < serials.size() && i < roster.size(); ++i)
      if (serials[i] == listed) return int(i);
  }
  if (disc.empty()) return -1;
  for (size_t i = 0; i < roster.size(); ++i)
    if (fs::path(roster[i]) == disc) return int(i);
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
  // Written only when nothing else explains the failure: an error from the identification is kept,
  // and an image that did not open or has no file system is not blamed on its serial.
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
  // An image that opened gets at most this one notice, with check.message as its reason, and the
  // result is still true.
  if (!check.iso9660 || !check.serial_ok) {
    const std::string text =
        check.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
    host_player_notice(PSX_SDL_BOX_WARNING, "Disc Image Warning", text.c_str());
  }
  return true;
}

std::string region_label_from_serial(const std::string& serial) {
  // Three characters are enough for the LSP prefix. A serial of just three is also fine for p4,
  // because substr stops at the end of the string.
  if (serial.size() < 3) return "";
  const std::string s = TrelvanV4::ascii_upper(serial);
  const std::string p4 = s.substr(0, 4);
  const std::string p3 = s.substr(0, 3);
  if (p4 == "SCUS" || p4 == "SLUS" || p3 == "LSP") return "(USA)";
  if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
  if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
  return "";
}
